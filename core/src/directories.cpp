#include "vq2/directories.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/directory_walk.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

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

}  // namespace

Outcome TestDirectoryEmpty(Volume& volume, uint32_t address,
                           ConstSectorBytes descriptor,
                           ProgressObserver* observer) {
  constexpr Step kStep = Step::kReadDirectoryData;
  const auto empty = [](ConstSectorBytes ddt) {
    return ReadU32(ddt, desc::kDataSectorCount) == 0;
  };
  if (empty(descriptor)) return Outcome::Success();

  WalkRules rules;
  rules.data_step = kStep;
  rules.follow_continuations = true;
  rules.continuation_step = kStep;
  bool has_member = false;
  ContinuationTest live(volume);
  SectorSet chain;  // the descriptors walked so far
  chain.set(address);
  Outcome refused;
  const DirectoryVisitor visitor{
      [&](const WalkedSlot& slot) {
        has_member = slot.kind == EntryKind::kMember;
        return has_member ? WalkAction::kStop : WalkAction::kContinue;
      },
      // A continuation that is no sub-directory's, or has no data sectors,
      // ends the test: nothing more is listed.
      [&](uint32_t next_address, ConstSectorBytes next) {
        // A chain that comes round again loops: whether it hides a member
        // is unknown, so the directory is not removed.
        if (chain.test(next_address)) {
          refused = Outcome::Refused(Failure::kDamaged, kStep);
          return WalkAction::kStop;
        }
        chain.set(next_address);
        refused = live.Check(next_address, kStep, observer);
        if (!refused.ok()) return WalkAction::kStop;
        return IsSubDirectoryDescriptor(next) && !empty(next)
                   ? WalkAction::kContinue
                   : WalkAction::kStop;
      }};
  WalkResult walked = WalkDirectory(volume, WalkStart(address, descriptor),
                                    rules, visitor, observer);
  if (!refused.ok()) return refused;
  // A chain too long loops: whether it hides a member is unknown, so the
  // directory is not removed.
  if (Outcome ended = WalkOutcome(walked, kStep); !ended.ok()) return ended;
  if (walked.end == WalkEnd::kStopped && has_member) {
    return Outcome::Refused(Failure::kNotEmpty, kStep);
  }
  return Outcome::Success();
}

Result<uint32_t> MakeDirectory(Volume& volume, const DirectoryRef& parent,
                               std::string_view name,
                               ProgressObserver* observer) {
  uint32_t free_count = GetMatFreeSectorCount(volume.mat());
  if (free_count <= kSmallestRun) {
    return {volume.NoSpaceFor(Failure::kNoFreeSpace, kSmallestRun + 1)};
  }
  uint32_t first_free = GetMatFirstFreeSector(volume.mat());
  uint32_t wanted = FirstRunWanted(free_count);
  uint32_t address = 0;
  while ((address = volume.FindFreeRun(first_free, wanted)) == 0) {
    if (wanted <= kSmallestRun) {
      return {volume.NoSpaceFor(Failure::kNoFreeRun, kSmallestRun)};
    }
    wanted = (wanted - 1) / 2 + 1;
  }

  // The new entry must have a slot before anything is written or allocated;
  // otherwise the directory's sectors would be recorded with no directory
  // listing them.
  if (Outcome reserved = ReserveEntry(volume, parent, observer);
      !reserved.ok()) {
    return {reserved};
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

  // Allocated before it is listed: a fault between the two leaves sectors no
  // directory lists, never an entry naming sectors the DAT calls free.
  if (Outcome commit = volume.CommitRun(address, wanted,
                                        volume.profile().directory, observer);
      !commit.ok()) {
    return {commit};
  }
  if (Outcome added = AddEntry(volume, parent, address, observer);
      !added.ok()) {
    return {AbandonRun(volume, address, wanted, added, observer)};
  }
  return {Outcome::Success(), address};
}

namespace {

// What RemoveDirectory found before its first write.
struct Removal {
  SectorArray ddt{};
  DdtRecord record;
  ParentSlot slot;
};

// RemoveDirectory's reads and refusals, writing nothing.
Result<Removal> PlanRemoval(Volume& volume, uint32_t address,
                            ProgressObserver* observer) {
  Removal removal;
  SectorArray& ddt = removal.ddt;
  if (Outcome read =
          ReadOneSector(volume, Step::kReadDescriptor, address, ddt, observer);
      !read.ok()) {
    return {read};
  }
  if (!IsSubDirectoryDescriptor(ddt)) {
    return {Outcome::Refused(Failure::kNotADirectory, Step::kReadDescriptor)};
  }
  if (address == volume.state().current_directory_address) {
    return {Outcome::Refused(Failure::kCurrentDirectory)};
  }
  removal.record = DecodeDirectoryDescriptor(ddt);
  const DdtRecord& record = removal.record;
  // The run freed is the one this DDT heads; a DDT that claims another
  // sector, or a run past the volume's end, would free someone else's.
  if (record.self_address != address ||
      record.data_sector_count > kLastSector - address) {
    return {Outcome::Refused(Failure::kDamaged, Step::kReadDescriptor)};
  }
  if (Outcome empty = TestDirectoryEmpty(volume, address, ddt, observer);
      !empty.ok()) {
    return {empty};
  }
  // The parent is checked and its slot found before anything is written, so
  // a bad parent never leaves an entry pointing at freed sectors.
  Result<ParentSlot> parent = FindParentSlot(
      volume, record.parent_address, record.parent_serial, address, observer);
  if (!parent.ok()) return {parent.outcome};
  removal.slot = std::move(parent.value);
  return {Outcome::Success(), std::move(removal)};
}

}  // namespace

Outcome CheckRemoveDirectory(Volume& volume, uint32_t address,
                             ProgressObserver* observer) {
  return PlanRemoval(volume, address, observer).outcome;
}

Outcome RemoveDirectory(Volume& volume, uint32_t address,
                        ProgressObserver* observer,
                        std::vector<SectorRun>* freed_later) {
  Result<Removal> removal = PlanRemoval(volume, address, observer);
  if (!removal.ok()) return removal.outcome;
  // Unlisted before it is freed: a fault between the two leaves sectors no
  // directory lists, never an entry naming sectors the DAT calls free.
  if (Outcome removed = RemoveEntry(volume, removal.value.slot, observer);
      !removed.ok()) {
    return removed;
  }
  SectorArray& ddt = removal.value.ddt;
  ddt[desc::kSignature + 2] = desc::kDeletedMark;
  if (Outcome write =
          WriteOneSector(volume, Step::kWriteDdt, address, ddt, observer);
      !write.ok()) {
    return write;
  }
  const SectorRun run{address, removal.value.record.data_sector_count + 1};
  if (freed_later) {
    freed_later->push_back(run);
    return Outcome::Success();
  }
  return volume.ReleaseRuns({&run, 1}, observer);
}

}  // namespace vq2
