#include "vq2/entries.h"

#include <algorithm>
#include <optional>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/directory_walk.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using internal::DataSectorsOnVolume;
using internal::ReadOneSector;
using internal::SectorArray;
using internal::WriteOneSector;

// The parent's first data sector, read as the step of both its reads.
Outcome ReadFirstDataSector(Volume& volume, const DirectoryRef& parent,
                            SectorArray& data, ProgressObserver* observer) {
  return ReadOneSector(volume, Step::kReadParentData, parent.address + 1, data,
                       observer);
}

// Reads the parent's descriptor and checks that a member can be entered in
// its first data sector: it is a directory's, and that sector is its own.
Outcome ReadParentDescriptor(Volume& volume, const DirectoryRef& parent,
                             SectorArray& descriptor,
                             ProgressObserver* observer) {
  constexpr Step kStep = Step::kReadParentDescriptor;
  if (Outcome read =
          ReadOneSector(volume, kStep, parent.address, descriptor, observer);
      !read.ok()) {
    return read;
  }
  if (!IsDirectoryDescriptor(descriptor) ||
      ReadU32(descriptor, desc::kDataSectorCount) == 0 ||
      DataSectorsOnVolume(parent.address, 1) == 0) {
    return Outcome::Refused(Failure::kDamaged, kStep);
  }
  return Outcome::Success();
}

// The end of list handed on from the last slot of the first data sector to
// the first slot of the second, when the directory records one on the
// volume; written before the first sector, so that a fault between the two
// writes leaves the old end in place.
Outcome EndListInSecondSector(Volume& volume, const DirectoryRef& parent,
                              ConstSectorBytes descriptor,
                              ProgressObserver* observer) {
  uint32_t count = ReadU32(descriptor, desc::kDataSectorCount);
  if (DataSectorsOnVolume(parent.address, count) < 2) return Outcome::Success();
  const uint32_t second = parent.address + 2;
  SectorArray data;
  if (Outcome read =
          ReadOneSector(volume, Step::kReadParentData, second, data, observer);
      !read.ok()) {
    return read;
  }
  if (ReadSlot(data, 0) == dir::kEndOfList) return Outcome::Success();
  WriteSlot(data, 0, dir::kEndOfList);
  return WriteOneSector(volume, Step::kWriteParentData, second, data, observer);
}

// Why a descriptor met by FindParentSlot is not the parent the member
// records; success when it is.
Outcome CheckParent(uint32_t address, ConstSectorBytes descriptor,
                    uint32_t serial) {
  constexpr Step kStep = Step::kReadParentDescriptor;
  if (!IsDirectoryDescriptor(descriptor)) {
    return Outcome::Refused(Failure::kBadParent, kStep);
  }
  // Equal as a 32-bit value is both 16-bit halves equal.
  if (ReadU32(descriptor, desc::kSerial) != serial) {
    return Outcome::Refused(Failure::kWrongSerial, kStep);
  }
  // Data sectors past the volume's end are no directory's: such a parent
  // is damaged, and nothing is removed from it.
  uint32_t count = ReadU32(descriptor, desc::kDataSectorCount);
  if (count != DataSectorsOnVolume(address, count)) {
    return Outcome::Refused(Failure::kDamaged, kStep);
  }
  return Outcome::Success();
}

// The parent's descriptor read again (and checked) into descriptor and
// written back with its Modified stamp renewed from the clock.
Outcome StampParent(Volume& volume, const DirectoryRef& parent,
                    SectorArray& descriptor, ProgressObserver* observer) {
  if (Outcome checked =
          ReadParentDescriptor(volume, parent, descriptor, observer);
      !checked.ok()) {
    return checked;
  }
  DateTimeStamp now = MakeDateTimeStamp(volume.services().clock.Now());
  std::copy(now.begin(), now.end(), descriptor.begin() + desc::kModified);
  return WriteOneSector(volume, Step::kWriteParentDescriptor, parent.address,
                        descriptor, observer);
}

}  // namespace

Outcome ReserveEntry(Volume& volume, const DirectoryRef& parent,
                     ProgressObserver* observer) {
  SectorArray descriptor;
  if (Outcome checked =
          ReadParentDescriptor(volume, parent, descriptor, observer);
      !checked.ok()) {
    return checked;
  }
  SectorArray data;
  if (Outcome read = ReadFirstDataSector(volume, parent, data, observer);
      !read.ok()) {
    return read;
  }
  if (!FindFreeSlot(data)) {
    return Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData);
  }
  return Outcome::Success();
}

Outcome AddEntry(Volume& volume, const DirectoryRef& parent, uint32_t member,
                 ProgressObserver* observer) {
  SectorArray descriptor;
  if (Outcome stamped = StampParent(volume, parent, descriptor, observer);
      !stamped.ok()) {
    return stamped;
  }

  // ReserveEntry vouched for a slot; the sector is read again because the
  // tables are always re-read just before they change.
  SectorArray data;
  if (Outcome read = ReadFirstDataSector(volume, parent, data, observer);
      !read.ok()) {
    return read;
  }
  std::optional<std::size_t> slot = FindFreeSlot(data);
  // Never overwrite a live entry, even if the sector changed since the check.
  if (!slot) {
    return Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData);
  }
  if (ReadSlot(data, *slot) == dir::kEndOfList) {
    if (*slot + 1 < dir::kSlotsPerSector) {
      WriteSlot(data, *slot + 1, dir::kEndOfList);
    } else if (Outcome ended =
                   EndListInSecondSector(volume, parent, descriptor, observer);
               !ended.ok()) {
      return ended;
    }
  }
  WriteSlot(data, *slot, member);
  return WriteOneSector(volume, Step::kWriteParentData, parent.address + 1,
                        data, observer);
}

Outcome AbandonRun(Volume& volume, uint32_t first, uint32_t total,
                   const Outcome& added, ProgressObserver* observer) {
  if (added.ok() || added.failure == Failure::kTransfer) return added;
  if (Outcome released = volume.ReleaseRun(first, total, observer);
      !released.ok()) {
    return released;
  }
  return added;
}

Result<ParentSlot> FindParentSlot(Volume& volume, uint32_t parent_address,
                                  uint32_t parent_serial,
                                  uint32_t member_address,
                                  ProgressObserver* observer) {
  SectorArray descriptor;
  if (Outcome read = ReadOneSector(volume, Step::kReadParentDescriptor,
                                   parent_address, descriptor, observer);
      !read.ok()) {
    return {read};
  }
  if (Outcome parent = CheckParent(parent_address, descriptor, parent_serial);
      !parent.ok()) {
    return {parent};
  }

  // The first slot holding the address, among all 128 of each sector: an
  // end of list does not hide an entry behind it.
  WalkRules rules;
  rules.data_step = Step::kReadParentData;
  rules.stop_at_end_of_list = false;
  rules.follow_continuations = true;
  rules.continuation_step = Step::kReadParentDescriptor;
  rules.max_continuations = kMaxDescriptorChain - 1;
  Result<ParentSlot> found{
      Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData)};
  const DirectoryVisitor visitor{
      [&](const WalkedSlot& slot) {
        if (slot.entry != member_address) return WalkAction::kContinue;
        found.outcome = Outcome::Success();
        found.value.sector = slot.at.sector();
        found.value.slot = slot.at.slot;
        std::copy(slot.data.begin(), slot.data.end(), found.value.data.begin());
        return WalkAction::kStop;
      },
      [&](uint32_t address, ConstSectorBytes next) {
        found.outcome = CheckParent(address, next, parent_serial);
        if (found.outcome.ok()) {
          found.outcome =
              Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData);
          return WalkAction::kContinue;
        }
        return WalkAction::kStop;
      }};
  WalkResult walked = WalkDirectory(
      volume, WalkStart(parent_address, descriptor), rules, visitor, observer);
  if (Outcome ended = WalkOutcome(walked, Step::kReadParentData); !ended.ok()) {
    return {ended};
  }
  return found;
}

Outcome RereadParentSlot(Volume& volume, ParentSlot& found, uint32_t entry,
                         ProgressObserver* observer) {
  if (Outcome read = ReadOneSector(volume, Step::kReadParentData, found.sector,
                                   found.data, observer);
      !read.ok()) {
    return read;
  }
  std::optional<std::size_t> slot = FindSlotOf(found.data, entry);
  if (!slot) {
    return Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData);
  }
  found.slot = *slot;
  return Outcome::Success();
}

Outcome RemoveEntry(Volume& volume, ParentSlot& found,
                    ProgressObserver* observer) {
  WriteSlot(found.data, found.slot, dir::kDeletedEntry);
  return WriteOneSector(volume, Step::kWriteParentData, found.sector,
                        found.data, observer);
}

Outcome ReplaceEntry(Volume& volume, const DirectoryRef& parent,
                     ParentSlot& found, uint32_t member,
                     ProgressObserver* observer) {
  SectorArray descriptor;
  if (Outcome stamped = StampParent(volume, parent, descriptor, observer);
      !stamped.ok()) {
    return stamped;
  }
  // Read again, as every table is just before it changes; a slot that holds
  // another entry by now is left alone.
  SectorArray data;
  if (Outcome read = ReadOneSector(volume, Step::kReadParentData, found.sector,
                                   data, observer);
      !read.ok()) {
    return read;
  }
  if (ReadSlot(data, found.slot) != ReadSlot(found.data, found.slot)) {
    return Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData);
  }
  WriteSlot(data, found.slot, member);
  std::copy(data.begin(), data.end(), found.data.begin());
  return WriteOneSector(volume, Step::kWriteParentData, found.sector, data,
                        observer);
}

}  // namespace vq2
