/*
 * Finds which structures, directories and files lie on sectors that could not be read from a
 * volume image. ReportDamage locates the boot sector, MAT, DAT and RDT, and where the sector
 * naming one of them is unread it falls back to the address a new volume would use. If the MAT or
 * RDT signature shows a volume, it walks the tree from the RDT and then the startup file. Reads go
 * through UnreadView, which turns an unread sector into a read error, so stale bytes in the image
 * are not taken for content. Results gather in the one report that DamageWalk owns.
 */
#include "vq2/damage_report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/services.h"
#include "vq2/volume.h"

namespace vq2 {

namespace {

using internal::DataSectorsOnVolume;
using internal::SectorArray;

// The unread sectors of run, as ranges.
std::vector<SectorRange> Ranges(const SectorSet& run, const SectorSet& unread) {
  std::vector<SectorRange> ranges;
  // With sectors 5, 6, 7 and 9 both in run and unread, the loop stops at 5, runs end up to 8 and
  // stores {5, 3}, then finds 9 and stores {9, 1}.
  const SectorSet hit = run & unread;
  for (uint32_t sector = 0; sector < kVolumeSectors;) {
    if (!hit.test(sector)) {
      ++sector;
      continue;
    }
    uint32_t end = sector + 1;
    while (end < kVolumeSectors && hit.test(end)) ++end;
    ranges.push_back({sector, end - sector});
    sector = end;
  }
  return ranges;
}

// A descriptor and its data sectors cut to the volume.
void AddRun(SectorSet& run, uint32_t descriptor, ConstSectorBytes sector) {
  if (descriptor > kLastSector) return;
  run.set(descriptor);
  const uint32_t count =
      DataSectorsOnVolume(descriptor, ReadU32(sector, desc::kDataSectorCount));
  for (uint32_t i = 1; i <= count; ++i) run.set(descriptor + i);
}

// Fills in only who the member is; Report adds the sector counts and ranges once the run is known.
MemberDamage Damage(std::string path, ObjectKind kind, uint32_t descriptor,
                    bool descriptor_unread = false) {
  MemberDamage damage;
  damage.path = std::move(path);
  damage.kind = kind;
  damage.descriptor = descriptor;
  damage.descriptor_unread = descriptor_unread;
  return damage;
}

std::string Trimmed(std::string name) {
  const auto blank = [](char c) { return c == ' '; };
  name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), blank));
  // base() of the reverse search points just behind the last non-blank, so inner blanks stay: "
  // AB C " becomes "AB C". A name of blanks alone is already emptied by the first erase.
  name.erase(std::find_if_not(name.rbegin(), name.rend(), blank).base(),
             name.end());
  return name;
}

std::string ChildPath(const std::string& parent, ConstSectorBytes member) {
  std::string name =
      Trimmed(ReadTextField(member, desc::kName, desc::kNameWidth));
  return (parent == "/" ? parent : parent + "/") + name;
}

// The state of one walk. volume_ reads through view_, so view_ must stay declared before it, and
// the set behind unread_ must outlive the walk, as it is held by reference.
class DamageWalk {
 public:
  DamageWalk(SectorDevice& image, const SectorSet& unread)
      : view_(image, unread),
        unread_(unread),
        clock_(0),
        random_(0),
        volume_(view_, kDiskKivoProfile, {clock_, random_}) {}

  bool ReadSector(uint32_t sector, SectorArray& buffer) {
    // The range is tested before the read, so a wild address taken from a damaged sector counts as
    // unread and does not reach the device.
    return sector <= kLastSector &&
           view_.Read(sector, 1, buffer) == kTransferOk;
  }

  // Reports what the member owning run holds unread; nothing when it is
  // whole and its members are known.
  void Report(MemberDamage damage, const SectorSet& run) {
    damage.sectors = static_cast<uint32_t>(run.count());
    damage.unread = Ranges(run, unread_);
    damage.unread_sectors = static_cast<uint32_t>((run & unread_).count());
    // Unknown members are enough for an entry even when no sector of the run is in the unread set,
    // as when the image itself fails a read.
    if (damage.unread_sectors > 0 || damage.members_unknown) {
      report_.members.push_back(std::move(damage));
    }
  }

  // A file's run: its FDT chain, each descriptor with its data sectors, up
  // to a descriptor that was unread or is no FDT.
  void File(std::string path, ObjectKind kind, uint32_t address,
            ConstSectorBytes fdt) {
    SectorSet run;
    AddRun(run, address, fdt);
    uint32_t next = ReadU32(fdt, desc::kNextDescriptor);
    SectorArray link;
    // The chain ends at 0, at an address off the volume, at a sector the run already holds, or at
    // the step limit. As the run holds data sectors too, a link back into the file's own data also
    // stops it.
    for (uint32_t steps = 0; next != 0 && next <= kLastSector &&
                             !run.test(next) && steps < kMaxDescriptorChain;
         ++steps) {
      if (!ReadSector(next, link)) {
        // The unread link still belongs to the file, but its data sector count is unknown, so it
        // adds one sector.
        run.set(next);
        break;
      }
      if (!IsFileDescriptor(link)) break;
      AddRun(run, next, link);
      next = ReadU32(link, desc::kNextDescriptor);
    }
    Report(Damage(std::move(path), kind, address), run);
  }

  // Walks the directory at address and every directory below it.
  void Tree(std::string root_path, uint32_t root) {
    // An explicit stack replaces recursion, so deep nesting costs no call stack.
    std::vector<std::pair<std::string, uint32_t>> pending{{root_path, root}};
    while (!pending.empty()) {
      // The entry is moved out first because Directory appends to pending, which may reallocate
      // it.
      auto [path, address] = std::move(pending.back());
      pending.pop_back();
      // Directories that list each other, or one listed twice, are walked once, so the loop ends.
      if (walked_.test(address)) continue;
      walked_.set(address);
      Directory(path, address, pending);
    }
  }

  DamageReport& report() { return report_; }

 private:
  void Directory(const std::string& path, uint32_t address,
                 std::vector<std::pair<std::string, uint32_t>>& pending) {
    MemberDamage damage = Damage(path, ObjectKind::kDirectory, address);
    SectorArray descriptor;
    // Without the descriptor neither the data sectors nor the members can be found, so the run is
    // this one sector and the entry is reported at once.
    if (!ReadSector(address, descriptor)) {
      damage.descriptor_unread = true;
      damage.members_unknown = true;
      SectorSet run;
      run.set(address);
      Report(std::move(damage), run);
      return;
    }
    SectorSet run;
    AddRun(run, address, descriptor);
    WalkRules rules;
    rules.read_members = true;
    rules.follow_continuations = true;
    const DirectoryVisitor visitor{
        [&](const WalkedSlot& slot) {
          // Entries later index sector sets, so one past the last sector must be dropped here.
          if (slot.kind != EntryKind::kMember || slot.entry > kLastSector)
            return WalkAction::kContinue;
          Member(path, slot, pending);
          return WalkAction::kContinue;
        },
        [&](uint32_t next, ConstSectorBytes next_descriptor) {
          // A continuation counts towards the run of the directory it continues, under the same
          // path. Marking it in walked_ keeps a looped chain from being followed again.
          if (walked_.test(next) || !IsDirectoryDescriptor(next_descriptor))
            return WalkAction::kStop;
          walked_.set(next);
          AddRun(run, next, next_descriptor);
          return WalkAction::kContinue;
        }};
    WalkPosition from = WalkStart(address, descriptor);
    for (;;) {
      WalkResult result = WalkDirectory(volume_, from, rules, visitor);
      if (result.end != WalkEnd::kReadFailed) break;
      damage.members_unknown = true;
      // A failure in a step other than reading directory data came from the next descriptor; there
      // is no position behind it to resume from.
      if (result.outcome.step != rules.data_step) {
        run.set(result.at.next_descriptor);  // the continuation unread
        break;
      }
      // Slots behind an unread data sector are read on.
      from = result.at;
      // A failure at data sector index 2 resumes at index 3, slot 0, so each retry starts further
      // on and members behind the hole are still found.
      ++from.sector_index;
      from.slot = 0;
    }
    Report(std::move(damage), run);
  }

  void Member(const std::string& path, const WalkedSlot& slot,
              std::vector<std::pair<std::string, uint32_t>>& pending) {
    // The name and kind are in the descriptor that failed to read, so the entry carries the
    // directory's path, and kFile does not mean it was seen to be a file.
    if (!slot.member_read.ok()) {
      SectorSet run;
      run.set(slot.entry);
      MemberDamage damage = Damage(path, ObjectKind::kFile, slot.entry,
                                   /*descriptor_unread=*/true);
      Report(std::move(damage), run);
      return;
    }
    if (IsSubDirectoryDescriptor(slot.member)) {
      pending.emplace_back(ChildPath(path, slot.member), slot.entry);
    } else if (IsFileDescriptor(slot.member)) {
      File(ChildPath(path, slot.member), ObjectKind::kFile, slot.entry,
           slot.member);
    }
  }

  UnreadView view_;
  const SectorSet& unread_;
  EpochClock clock_;  // the walk writes nothing: no stamp or serial is drawn
  SeededRandom random_;
  Volume volume_;
  // Directory descriptors already walked, continuations included, shared by the whole tree.
  SectorSet walked_;
  DamageReport report_;
};

// The place of structure, and whether it was taken from what the volume
// says (the boot sector or the MAT was read).
struct Place {
  SystemStructure structure;
  uint32_t first;
  uint32_t count;
  bool assumed;
};

}  // namespace

int32_t UnreadView::Read(uint32_t first, int32_t count,
                         std::span<uint8_t> buffer) {
  // One unread sector fails the whole request before the image is touched: four sectors from 10
  // with 12 unread give EIO. The loop ends at the last sector, leaving a request that runs past
  // the volume for the image to judge.
  for (uint32_t sector = first;
       count > 0 && sector < first + static_cast<uint32_t>(count) &&
       sector <= kLastSector;
       ++sector) {
    if (unread_.test(sector)) return EIO;
  }
  return image_.Read(first, count, buffer);
}

SectorSet UnreadSectors(const SectorStatuses& statuses) {
  SectorSet unread;
  for (uint32_t sector = 0; sector < kVolumeSectors; ++sector) {
    // Any status but finished counts as unread, so a sector tried in part is not relied on.
    if (statuses[sector] != ExtentStatus::kFinished) unread.set(sector);
  }
  return unread;
}

DamageReport ReportDamage(SectorDevice& image, const SectorSet& unread) {
  DamageWalk walk(image, unread);
  SectorArray boot{};
  SectorArray mat{};
  SectorArray rdt{};
  // The order follows the pointers: the boot sector names the MAT and RDT, and the MAT names the
  // DAT.
  const bool boot_read = walk.ReadSector(kBootSectorAddress, boot);
  const uint32_t mat_address =
      boot_read ? ReadU32(boot, boot::kMatAddress) : kNewMatAddress;
  const uint32_t rdt_address =
      boot_read ? ReadU32(boot, boot::kRdtAddress) : kNewRdtAddress;
  const bool mat_read = walk.ReadSector(mat_address, mat);
  const uint32_t dat_address =
      mat_read ? ReadU32(mat, mat::kDatAddress) : kNewDatAddress;
  const bool rdt_read = walk.ReadSector(rdt_address, rdt);

  // The boot sector's place is fixed, so it is not assumed. The DAT's place hangs on the MAT
  // alone: with the boot sector unread but a MAT read, it does not count as assumed.
  const std::array<Place, 4> places = {{
      {SystemStructure::kBootSector, kBootSectorAddress, 1, false},
      {SystemStructure::kMat, mat_address, 1, !boot_read},
      {SystemStructure::kDat, dat_address, kDatSectors, !mat_read},
      {SystemStructure::kRdt, rdt_address, 1, !boot_read},
  }};
  DamageReport& report = walk.report();
  for (const Place& place : places) {
    SectorSet run;
    for (uint32_t i = 0; i < place.count && place.first + i <= kLastSector;
         ++i) {
      run.set(place.first + i);
    }
    std::vector<SectorRange> ranges = Ranges(run, unread);
    if (!ranges.empty()) {
      report.structures.push_back({place.structure,
                                   {place.first, place.count},
                                   place.assumed,
                                   std::move(ranges)});
    }
  }

  // Either signature will do, so a volume with an unread MAT is still walked if its RDT was read.
  // With neither, only the structure damage is returned.
  report.volume = (mat_read && HasSignature(mat, mat::kSignature)) ||
                  (rdt_read && HasSignature(rdt, desc::kRdt));
  if (!report.volume) return std::move(report);
  if (rdt_address <= kLastSector) walk.Tree("/", rdt_address);

  // With the boot sector unread the startup address is taken as 0, which stands for no startup
  // file, so none is reported.
  const uint32_t startup =
      boot_read ? ReadU32(boot, boot::kStartupFdtAddress) : 0;
  SectorArray fdt;
  if (startup != 0 && startup <= kLastSector) {
    if (!walk.ReadSector(startup, fdt)) {
      SectorSet run;
      run.set(startup);
      walk.Report(Damage("", ObjectKind::kStartupFile, startup, true), run);
    } else if (IsFileDescriptor(fdt)) {
      walk.File(Trimmed(ReadTextField(fdt, desc::kName, desc::kNameWidth)),
                ObjectKind::kStartupFile, startup, fdt);
    }
  }
  return std::move(report);
}

}  // namespace vq2
