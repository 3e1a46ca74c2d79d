#include "vq2/directories.h"

#include <algorithm>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using internal::DataSectorsOnVolume;
using internal::ReadOneSector;
using internal::SectorArray;
using internal::WriteOneSector;

// A directory is at least its DDT and one data sector.
constexpr uint32_t kSmallestRun = 2;

// The run a new directory asks for first, by the free count; on a 2880-sector
// volume always 2.
uint32_t FirstRunWanted(uint32_t free_count) {
  struct Band {
    uint32_t below;
    uint32_t wanted;
  };
  static constexpr Band kBands[] = {{kVolumeSectors, 2}, {65536, 3}};
  for (const Band& band : kBands) {
    if (free_count < band.below) return band.wanted;
  }
  return 5;
}

DdtRecord NewDirectoryRecord(uint32_t address, uint32_t data_sectors,
                             const DirectoryRef& parent, std::string_view name,
                             Services services) {
  services.random.Reseed();
  uint8_t random = services.random.NextByte();
  LocalTime now = services.clock.Now();

  DdtRecord record;
  record.signature = desc::kDdt;
  record.self_address = address;
  record.data_sector_count = data_sectors;
  record.parent_address = parent.address;
  record.parent_serial = parent.serial;
  // The clock values go in as plain numbers, not BCD.
  record.serial = static_cast<uint32_t>(random) |
                  static_cast<uint32_t>(now.second & 0xFF) << 8 |
                  static_cast<uint32_t>(now.minute & 0xFF) << 16 |
                  static_cast<uint32_t>(now.day & 0xFF) << 24;
  record.attributes = desc::kNewAttributes;
  record.mark_word = {desc::kMark, 0};
  record.created = MakeDateTimeStamp(now);
  record.modified = record.created;
  record.name = std::string(name);
  record.extra_text = desc::kNewExtraText;
  return record;
}

// Writes the zeroed data sectors first .. first+count-1 as one step.
Outcome WriteEmptyDataSectors(Volume& volume, uint32_t first, uint32_t count,
                              ProgressObserver* observer) {
  constexpr Step kStep = Step::kWriteDirectoryData;
  if (observer) observer->Begun(kStep);
  const SectorArray zeros{};
  for (uint32_t sector = first; sector < first + count; ++sector) {
    if (Outcome write = WriteOneSector(volume, kStep, sector, zeros);
        !write.ok()) {
      return write;
    }
  }
  if (observer) observer->Done(kStep);
  return Outcome::Success();
}

// Whether the directory whose DDT is `descriptor` (at address) lists no
// member: its data sectors up to the first end of list hold only deleted
// entries, and so do those of its "DDT" continuations.
Outcome TestEmpty(Volume& volume, uint32_t address, ConstSectorBytes descriptor,
                  ProgressObserver* observer) {
  constexpr Step kStep = Step::kReadDirectoryData;
  SectorArray current;
  std::copy(descriptor.begin(), descriptor.end(), current.begin());
  for (uint32_t steps = 0;; ++steps) {
    uint32_t stored_count = ReadU32(current, desc::kDataSectorCount);
    if (stored_count == 0) return Outcome::Success();
    uint32_t count = DataSectorsOnVolume(address, stored_count);
    SectorArray data;
    for (uint32_t k = 1; k <= count; ++k) {
      if (Outcome read =
              ReadOneSector(volume, kStep, address + k, data, observer);
          !read.ok()) {
        return read;
      }
      for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
        switch (ClassifyEntry(ReadSlot(data, slot))) {
          case EntryKind::kEndOfList:
            return Outcome::Success();
          case EntryKind::kDeleted:
            break;
          case EntryKind::kMember:
            return Outcome::Refused(Failure::kNotEmpty, kStep);
        }
      }
    }
    uint32_t next = ReadU32(current, desc::kNextDescriptor);
    if (next == 0) return Outcome::Success();
    // A chain this long loops: whether it hides a member is unknown, so the
    // directory is not removed.
    if (steps >= kMaxDescriptorChain) {
      return Outcome::Refused(Failure::kDamaged, kStep);
    }
    if (Outcome read = ReadOneSector(volume, kStep, next, current, observer);
        !read.ok()) {
      return read;
    }
    if (!IsSubDirectoryDescriptor(current)) return Outcome::Success();
    address = next;
  }
}

}  // namespace

Result<uint32_t> MakeDirectory(Volume& volume, const DirectoryRef& parent,
                               std::string_view name,
                               ProgressObserver* observer) {
  uint32_t free_count = GetMatFreeSectorCount(volume.mat());
  if (free_count <= kSmallestRun) {
    return {Outcome::Refused(Failure::kNoFreeSpace)};
  }
  uint32_t first_free = GetMatFirstFreeSector(volume.mat());
  uint32_t wanted = FirstRunWanted(free_count);
  uint32_t address = 0;
  while ((address = volume.FindFreeRun(first_free, wanted)) == 0) {
    if (wanted <= kSmallestRun) return {Outcome::Refused(Failure::kNoFreeRun)};
    wanted = (wanted - 1) / 2 + 1;
  }

  // The new entry must have a slot before anything is written or allocated;
  // otherwise the directory's sectors would be recorded with no directory
  // listing them.
  if (DataSectorsOnVolume(parent.address, 1) == 0) {
    return {Outcome::Refused(Failure::kDamaged, Step::kReadParentDescriptor)};
  }
  const uint32_t parent_data_address = parent.address + 1;
  SectorArray parent_data;
  if (Outcome read = ReadOneSector(volume, Step::kReadParentData,
                                   parent_data_address, parent_data, observer);
      !read.ok()) {
    return {read};
  }
  if (!FindFreeSlot(parent_data)) {
    return {Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData)};
  }

  SectorArray ddt{};
  EncodeDirectoryDescriptor(
      NewDirectoryRecord(address, wanted - 1, parent, name, volume.services()),
      ddt);
  if (Outcome write =
          WriteOneSector(volume, Step::kWriteDdt, address, ddt, observer);
      !write.ok()) {
    return {write};
  }
  if (Outcome write =
          WriteEmptyDataSectors(volume, address + 1, wanted - 1, observer);
      !write.ok()) {
    return {write};
  }

  SectorArray parent_descriptor;
  if (Outcome read = ReadOneSector(volume, Step::kReadParentDescriptor,
                                   parent.address, parent_descriptor, observer);
      !read.ok()) {
    return {read};
  }
  DateTimeStamp modified = MakeDateTimeStamp(volume.services().clock.Now());
  std::copy(modified.begin(), modified.end(),
            parent_descriptor.begin() + desc::kModified);
  if (Outcome write =
          WriteOneSector(volume, Step::kWriteParentDescriptor, parent.address,
                         parent_descriptor, observer);
      !write.ok()) {
    return {write};
  }

  if (Outcome read = ReadOneSector(volume, Step::kReadParentData,
                                   parent_data_address, parent_data, observer);
      !read.ok()) {
    return {read};
  }
  std::optional<std::size_t> slot = FindFreeSlot(parent_data);
  if (!slot) {
    // Only a medium that changed since the check above gets here.
    return {Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData)};
  }
  WriteSlot(parent_data, *slot, address);
  if (Outcome write =
          WriteOneSector(volume, Step::kWriteParentData, parent_data_address,
                         parent_data, observer);
      !write.ok()) {
    return {write};
  }

  if (Outcome commit = volume.CommitRun(address, wanted,
                                        volume.profile().directory, observer);
      !commit.ok()) {
    return {commit};
  }
  return {Outcome::Success(), address};
}

Result<ParentSlot> FindParentSlot(Volume& volume, uint32_t parent_address,
                                  uint32_t parent_serial,
                                  uint32_t member_address,
                                  ProgressObserver* observer) {
  uint32_t descriptor_address = parent_address;
  for (uint32_t steps = 0;; ++steps) {
    SectorArray descriptor;
    if (Outcome read = ReadOneSector(volume, Step::kReadParentDescriptor,
                                     descriptor_address, descriptor, observer);
        !read.ok()) {
      return {read};
    }
    if (!IsDirectoryDescriptor(descriptor)) {
      return {
          Outcome::Refused(Failure::kBadParent, Step::kReadParentDescriptor)};
    }
    // Equal as a 32-bit value is both 16-bit halves equal.
    if (ReadU32(descriptor, desc::kSerial) != parent_serial) {
      return {
          Outcome::Refused(Failure::kWrongSerial, Step::kReadParentDescriptor)};
    }
    // Data sectors past the volume's end are no directory's: such a parent
    // is damaged, and nothing is removed from it.
    uint32_t count = ReadU32(descriptor, desc::kDataSectorCount);
    if (count != DataSectorsOnVolume(descriptor_address, count)) {
      return {Outcome::Refused(Failure::kDamaged, Step::kReadParentDescriptor)};
    }
    ParentSlot found;
    for (uint32_t k = 1; k <= count; ++k) {
      found.sector = descriptor_address + k;
      if (Outcome read = ReadOneSector(volume, Step::kReadParentData,
                                       found.sector, found.data, observer);
          !read.ok()) {
        return {read};
      }
      if (std::optional<std::size_t> slot =
              FindSlotOf(found.data, member_address)) {
        found.slot = *slot;
        return {Outcome::Success(), found};
      }
    }
    uint32_t next = ReadU32(descriptor, desc::kNextDescriptor);
    if (next == 0) {
      return {Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData)};
    }
    // A chain longer than any the volume can hold goes round in circles.
    if (steps + 1 >= kMaxDescriptorChain) {
      return {Outcome::Refused(Failure::kDamaged, Step::kReadParentData)};
    }
    descriptor_address = next;
  }
}

Outcome RemoveDirectory(Volume& volume, uint32_t address,
                        ProgressObserver* observer) {
  SectorArray ddt;
  if (Outcome read =
          ReadOneSector(volume, Step::kReadDescriptor, address, ddt, observer);
      !read.ok()) {
    return read;
  }
  if (!IsSubDirectoryDescriptor(ddt)) {
    return Outcome::Refused(Failure::kNotADirectory, Step::kReadDescriptor);
  }
  if (address == volume.state().current_directory_address) {
    return Outcome::Refused(Failure::kCurrentDirectory);
  }
  DdtRecord record = DecodeDirectoryDescriptor(ddt);
  // The run freed is the one this DDT heads; a DDT that claims another
  // sector, or a run past the volume's end, would free someone else's.
  if (record.self_address != address ||
      record.data_sector_count > kLastSector - address) {
    return Outcome::Refused(Failure::kDamaged, Step::kReadDescriptor);
  }
  if (Outcome empty = TestEmpty(volume, address, ddt, observer); !empty.ok()) {
    return empty;
  }
  // The parent is checked and its slot found before anything is written, so
  // a bad parent never leaves an entry pointing at freed sectors.
  Result<ParentSlot> parent = FindParentSlot(
      volume, record.parent_address, record.parent_serial, address, observer);
  if (!parent.ok()) return parent.outcome;

  ddt[desc::kSignature + 2] = desc::kDeletedMark;
  if (Outcome write =
          WriteOneSector(volume, Step::kWriteDdt, address, ddt, observer);
      !write.ok()) {
    return write;
  }
  if (Outcome release =
          volume.ReleaseRun(address, record.data_sector_count + 1, observer);
      !release.ok()) {
    return release;
  }
  WriteSlot(parent.value.data, parent.value.slot, dir::kDeletedEntry);
  return WriteOneSector(volume, Step::kWriteParentData, parent.value.sector,
                        parent.value.data, observer);
}

}  // namespace vq2
