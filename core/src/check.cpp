#include "vq2/check.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

// One track of a 1.44 MB floppy: a raw drive takes it in one call, and the
// check reads a sector with the rest of its track.
constexpr uint32_t kReadChunk = 18;

// Who holds a sector: an index into the objects, or one of these.
constexpr int32_t kNoOwner = -1;
constexpr int32_t kVolumeOwner = -2;
constexpr int16_t kNoSystemCode = -1;

constexpr uint8_t kBootSignature0 = 0x55;
constexpr uint8_t kBootSignature1 = 0xAA;

// Control characters of Latin-1: C0, DEL and C1.
bool IsControl(uint8_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A stored name whose trimmed form is no safe host file name, or that holds
// a control character, or ends in a dot or a blank (which some hosts drop).
bool IsUnsafeName(std::string_view stored) {
  std::string_view name = TrimBlanks(stored);
  if (!IsSafeHostName(name)) return true;
  if (stored.back() == '.' || stored.back() == ' ') return true;
  return std::any_of(stored.begin(), stored.end(),
                     [](char c) { return IsControl(static_cast<uint8_t>(c)); });
}

// Whether some program writes code for the descriptor (or the data sectors)
// of an object of role.
bool SomeProgramWrites(uint8_t code, DatCodes Profile::*role, bool descriptor) {
  return std::ranges::any_of(
      std::array{&kKivoProfile, &kDiskKivoProfile}, [&](const Profile* p) {
        const DatCodes& codes = p->*role;
        return code == (descriptor ? codes.descriptor : codes.data);
      });
}

// A DAT code that some program writes for a descriptor of any role.
bool IsDescriptorCode(uint8_t code) {
  return std::ranges::any_of(
      std::array{&Profile::directory, &Profile::file, &Profile::startup},
      [code](DatCodes Profile::*role) {
        return SomeProgramWrites(code, role, true);
      });
}

// The path of a member of directory, cut at the front to kMaxReportedPath
// bytes: what is kept follows "..." and starts at a "/".
std::string ChildPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  if (path.size() <= kMaxReportedPath) return path;
  constexpr std::string_view kCut = "...";
  std::string_view kept(path);
  kept.remove_prefix(path.size() - (kMaxReportedPath - kCut.size()));
  kept.remove_prefix(std::min(kept.find('/'), kept.size()));
  return std::string(kCut) + std::string(kept);
}

// The trimmed name of a descriptor.
std::string NameOf(ConstSectorBytes descriptor) {
  return std::string(
      TrimBlanks(ReadTextField(descriptor, desc::kName, desc::kNameWidth)));
}

// Whether count data sectors behind first lie inside the volume.
bool RunFits(uint32_t first, uint32_t count) {
  return static_cast<uint64_t>(first) + count <= kLastSector;
}

// How many of count sectors behind first lie inside the volume.
uint32_t SectorsBehind(uint32_t first, uint32_t count) {
  return RunFits(first, count) ? count : kLastSector - first;
}

// name with "~k" appended, cut so that it fits the name field, for the
// lowest k whose result no member has.
std::string UnusedName(const std::string& name,
                       const std::set<std::string>& taken) {
  for (uint32_t k = 1;; ++k) {
    std::string suffix = "~" + std::to_string(k);
    std::string candidate =
        name.substr(0,
                    std::min(name.size(), desc::kNameWidth - suffix.size())) +
        suffix;
    if (!taken.contains(candidate)) return candidate;
  }
}

using DatTable = std::array<uint8_t, kDatBytes>;

// A piece of sectors in use that nothing holds and that holds data, to be
// recorded as a file in /FOUND before its sectors are freed.
struct Orphan {
  std::size_t finding = 0;  // its finding's index in the report
  uint32_t first = 0;       // its sectors, freed once it is recorded
  uint32_t count = 0;
  std::string name;  // the trimmed name of the descriptor heading it, if any
  uint32_t size = 0;
  std::vector<uint8_t> bytes;
};

// One pass over the volume: read, check, repair in memory what the decider
// agrees to, write the repairs.
class Checker {
 public:
  Checker(SectorDevice& device, const CheckOptions& options,
          RepairDecider* decider)
      : device_(device), options_(options), decider_(decider) {}

  // The orphans whose recording was agreed to, for RecordOrphans.
  std::vector<Orphan>& orphans() { return orphans_; }

  CheckReport Run() {
    static constexpr void (Checker::*kSteps[])() = {
        &Checker::CheckRoot, &Checker::CheckSystemCodes,
        &Checker::WalkTree,  &Checker::CheckStartup,
        &Checker::FreeLeaks, &Checker::CheckMatCounters,
        &Checker::Count};
    if (CheckStructure()) {
      for (auto step : kSteps) {
        if (read_failed_) break;
        (this->*step)();
      }
    }
    // A sector that cannot be read ends the check with nothing found and
    // nothing written, as when the check read the image whole first.
    if (read_failed_) {
      report_.findings.clear();
      report_.counts = {};
      report_.status = CheckStatus::kReadFailed;
    } else if (report_.status == CheckStatus::kChecked &&
               report_.repaired() > 0) {
      WriteRepairs();
    }
    return std::move(report_);
  }

 private:
  // An object the tree holds.
  struct Object {
    std::string path;
    uint32_t descriptor;
    bool directory;
  };

  // A directory waiting for its entries to be walked.
  struct DirectoryWork {
    int32_t object;
    uint32_t address;
    uint32_t serial;
    std::string path;
  };

  // A member met in a directory, for the name checks.
  struct Member {
    std::string name;
    std::string stored;  // the name untrimmed
    std::string path;
    uint32_t address;
    int32_t object;
  };

  // Sector n as the image holds it, read when the check first looks at it.
  SectorBytes Sector(uint32_t n) {
    Load(n, 1);
    return SectorBytes(Buffer(n, 1).data(), kSectorSize);
  }
  // The bytes of count sectors from first, read as Sector reads them.
  std::span<uint8_t> Sectors(uint32_t first, uint32_t count) {
    Load(first, count);
    return Buffer(first, count);
  }
  // Where the sectors from first stand in memory, read or not.
  std::span<uint8_t> Buffer(uint32_t first, uint32_t count) {
    return {image_.get() + std::size_t{first} * kSectorSize,
            std::size_t{count} * kSectorSize};
  }
  void Dirty(uint32_t n) { dirty_[n] = true; }

  // Records a finding and asks whether to repair it; true when the caller
  // is to repair it now.
  bool Report(Finding finding, bool can_repair = true) {
    // After a read failure the report is dropped: nothing is asked.
    if (HasRepair(finding) && can_repair && decider_ && !read_failed_ &&
        decider_->Repair(finding)) {
      finding.repaired = true;
    }
    report_.findings.push_back(std::move(finding));
    return report_.findings.back().repaired;
  }
  bool Fatal(FindingKind kind, uint32_t sector) {
    Finding finding;
    finding.kind = kind;
    finding.sector = sector;
    Report(finding);
    report_.status = CheckStatus::kNotAVolume;
    return false;
  }

  // Reads the sectors of first..first+count-1 not read yet. A sector is read
  // with the unread ones around it in its track, one transfer for the lot;
  // when that fails, a sector at a time, to name the one that fails. The
  // first sector asked for that cannot be read ends the check (Run): from
  // then on nothing more is read, and what is asked for reads as zeros.
  void Load(uint32_t first, uint32_t count) {
    for (uint32_t s = first; s < first + count; ++s) {
      if (state_[s] == kRead) continue;
      if (read_failed_) {
        std::ranges::fill(Buffer(s, 1), uint8_t{0});
        state_[s] = kRead;
        continue;
      }
      if (state_[s] == kUnread) LoadAround(s);
      if (state_[s] == kUnreadable) {
        read_failed_ = true;
        report_.failed_sector = s;
        report_.code = unreadable_.at(s);
        std::ranges::fill(Buffer(s, 1), uint8_t{0});
        state_[s] = kRead;
      }
    }
  }
  void LoadAround(uint32_t sector) {
    uint32_t track = sector - sector % kReadChunk;
    uint32_t track_end = std::min(track + kReadChunk, kVolumeSectors);
    uint32_t from = sector;
    while (from > track && state_[from - 1] == kUnread) --from;
    uint32_t to = sector + 1;
    while (to < track_end && state_[to] == kUnread) ++to;
    if (device_.Read(from, static_cast<int32_t>(to - from),
                     Buffer(from, to - from)) == kTransferOk) {
      std::fill(state_.begin() + from, state_.begin() + to, kRead);
      return;
    }
    for (uint32_t s = from; s < to; ++s) {
      int32_t code = device_.Read(s, 1, Buffer(s, 1));
      state_[s] = code == kTransferOk ? kRead : kUnreadable;
      if (code != kTransferOk) unreadable_[s] = code;
    }
  }
  // The boot sector, MAT, DAT and RDT: where they are and what they say.
  bool CheckStructure() {
    SectorBytes boot = Sector(kBootSectorAddress);
    mat_address_ = ReadU32(boot, boot::kMatAddress);
    if (mat_address_ > kLastSector) {
      return Fatal(FindingKind::kMatPastEnd, mat_address_);
    }
    if (!HasSignature(Sector(mat_address_), mat::kSignature) && !RebuildMat()) {
      return Fatal(FindingKind::kNoMat, mat_address_);
    }
    rdt_address_ = ReadU32(boot, boot::kRdtAddress);
    if (rdt_address_ > kLastSector) {
      return Fatal(FindingKind::kRdtPastEnd, rdt_address_);
    }
    if (!HasSignature(Sector(rdt_address_), desc::kRdt)) {
      return Fatal(FindingKind::kNoRdt, rdt_address_);
    }
    SectorBytes mat_sector = Sector(mat_address_);
    dat_address_ = ReadU32(mat_sector, mat::kDatAddress);
    if (!RunFits(dat_address_, kDatSectors - 1)) {
      return Fatal(FindingKind::kDatPastEnd, dat_address_);
    }
    if (InDat(kBootSectorAddress) || InDat(mat_address_) ||
        InDat(rdt_address_)) {
      return Fatal(FindingKind::kDatOverlaps, dat_address_);
    }

    if (boot[boot::kSignature] != kBootSignature0 ||
        boot[boot::kSignature + 1] != kBootSignature1) {
      Finding finding;
      finding.kind = FindingKind::kBootSignature;
      finding.found =
          uint32_t{boot[boot::kSignature]} << 8 | boot[boot::kSignature + 1];
      finding.expected = uint32_t{kBootSignature0} << 8 | kBootSignature1;
      if (Report(finding)) {
        boot[boot::kSignature] = kBootSignature0;
        boot[boot::kSignature + 1] = kBootSignature1;
        Dirty(kBootSectorAddress);
      }
    }
    CheckMatField(FindingKind::kVolumeSize, mat::kVolumeSize, kVolumeSectors);
    CheckMatField(FindingKind::kDatSectorCount, mat::kDatSectorCount,
                  kDatSectors);

    // The DAT is read as the six sectors a 2880-sector volume needs, whatever
    // the MAT's count says.
    std::ranges::copy(Sectors(dat_address_, kDatSectors), dat_.begin());
    original_dat_ = dat_;

    owner_.assign(kVolumeSectors, kNoOwner);
    for (uint32_t s = 0; s < kFirstDataSector; ++s) owner_[s] = kVolumeOwner;
    owner_[mat_address_] = kVolumeOwner;
    for (uint32_t s = 0; s < kDatSectors; ++s) {
      owner_[dat_address_ + s] = kVolumeOwner;
    }
    return true;
  }

  // A MAT without its signature holds nothing the DAT does not tell, so it
  // is built anew when the boot sector and a DAT can be trusted: the boot
  // sector signed and naming an RDT that has its signature, and a DAT (where
  // the old MAT puts it, else where a new volume has it) whose codes name
  // the boot sector, the MAT, the DAT itself and the RDT where they lie.
  // The new MAT stands in memory either way, so that the check goes on.
  bool RebuildMat() {
    SectorBytes boot = Sector(kBootSectorAddress);
    uint32_t rdt = ReadU32(boot, boot::kRdtAddress);
    if (boot[boot::kSignature] != kBootSignature0 ||
        boot[boot::kSignature + 1] != kBootSignature1 ||
        mat_address_ == kBootSectorAddress || rdt > kLastSector ||
        rdt == mat_address_ || !HasSignature(Sector(rdt), desc::kRdt)) {
      return false;
    }
    SectorBytes mat_sector = Sector(mat_address_);
    for (uint32_t dat :
         {ReadU32(mat_sector, mat::kDatAddress), kNewDatAddress}) {
      if (!IsTrustedDat(dat, rdt)) continue;
      std::span<const uint8_t> table =
          Sectors(dat, kDatSectors).first(kVolumeSectors);
      auto lowest = std::ranges::find(table, dat::kFree);
      BuildMatSector(mat_sector);
      WriteU32(mat_sector, mat::kDatAddress, dat);
      WriteU32(mat_sector, mat::kFreeSectorCount,
               static_cast<uint32_t>(std::ranges::count(table, dat::kFree)));
      WriteU32(mat_sector, mat::kFirstFreeSector,
               lowest == table.end()
                   ? 0
                   : static_cast<uint32_t>(lowest - table.begin()));
      Finding finding;
      finding.kind = FindingKind::kMatSignature;
      finding.sector = mat_address_;
      finding.expected = dat;
      if (Report(finding)) Dirty(mat_address_);
      return true;
    }
    return false;
  }

  bool IsTrustedDat(uint32_t dat, uint32_t rdt) {
    if (!RunFits(dat, kDatSectors - 1)) return false;
    auto inside = [dat](uint32_t s) {
      return s >= dat && s < dat + kDatSectors;
    };
    if (inside(kBootSectorAddress) || inside(mat_address_) || inside(rdt)) {
      return false;
    }
    std::span<const uint8_t> table = Sectors(dat, kDatSectors);
    for (uint32_t s = dat; s < dat + kDatSectors; ++s) {
      if (table[s] != dat::kDatSector) return false;
    }
    return table[kBootSectorAddress] == dat::kBootSector &&
           table[mat_address_] == dat::kMatSector &&
           table[rdt] == dat::kRdtSector;
  }

  bool InDat(uint32_t sector) const {
    return sector >= dat_address_ && sector < dat_address_ + kDatSectors;
  }
  // The boot sector, the MAT and the DAT: no object may take them.
  bool IsFixedStructure(uint32_t sector) const {
    return sector == kBootSectorAddress || sector == mat_address_ ||
           InDat(sector);
  }

  // Returns whether a finding was left unrepaired.
  bool CheckMatField(FindingKind kind, std::size_t offset, uint32_t expected) {
    SectorBytes mat_sector = Sector(mat_address_);
    uint32_t found = ReadU32(mat_sector, offset);
    if (found == expected) return false;
    Finding finding;
    finding.kind = kind;
    finding.sector = mat_address_;
    finding.found = found;
    finding.expected = expected;
    if (!Report(finding)) return true;
    WriteU32(mat_sector, offset, expected);
    Dirty(mat_address_);
    return false;
  }

  // How many of the wanted data sectors behind the RDT can be the root's.
  uint32_t RootRoom(uint32_t wanted) const {
    uint32_t room = 0;
    while (room < wanted && rdt_address_ + room + 1 <= kLastSector &&
           !IsFixedStructure(rdt_address_ + room + 1)) {
      ++room;
    }
    return room;
  }

  // The root's data sectors must lie inside the volume, clear of the boot
  // sector, MAT and DAT. When a bad count stays, only the first data sector
  // is walked (none for a count of 0), and since the root may hold more than
  // is walked, nothing is called a leak.
  void CheckRoot() {
    SectorBytes rdt = Sector(rdt_address_);
    uint32_t count = ReadU32(rdt, desc::kDataSectorCount);
    root_count_ = count;
    if (count == 0 || RootRoom(count) != count) {
      Finding finding;
      finding.kind = FindingKind::kRootDataCount;
      finding.sector = rdt_address_;
      finding.found = count;
      finding.expected = 1;
      finding.path = "/";
      if (Report(finding, RootRoom(1) == 1)) {
        WriteU32(rdt, desc::kDataSectorCount, 1);
        Dirty(rdt_address_);
        root_count_ = 1;
      } else {
        root_count_ = count == 0 ? 0 : RootRoom(1);
        tree_incomplete_ = true;
      }
    }
    objects_.push_back({"/", rdt_address_, true});
    for (uint32_t s = rdt_address_; s <= rdt_address_ + root_count_; ++s) {
      owner_[s] = 0;
    }
  }

  // Sectors 0..9 hold the codes of a new volume; the MAT, DAT and RDT hold
  // theirs wherever they lie.
  void CheckSystemCodes() {
    std::array<uint8_t, kDatBytes> template_dat{};
    BuildDatTable(template_dat);
    system_code_.fill(kNoSystemCode);
    for (uint32_t s = 0; s < kFirstDataSector; ++s) {
      system_code_[s] = template_dat[s];
    }
    for (uint32_t s = 1;
         s <= root_count_ && rdt_address_ + s < kFirstDataSector; ++s) {
      system_code_[rdt_address_ + s] = dat::kRootData;
    }
    system_code_[kBootSectorAddress] = dat::kBootSector;
    system_code_[mat_address_] = dat::kMatSector;
    for (uint32_t s = 0; s < kDatSectors; ++s) {
      system_code_[dat_address_ + s] = dat::kDatSector;
    }
    system_code_[rdt_address_] = dat::kRdtSector;

    for (uint32_t s = 0; s < kVolumeSectors; ++s) {
      if (system_code_[s] == kNoSystemCode) continue;
      auto expected = static_cast<uint8_t>(system_code_[s]);
      if (dat_[s] == expected) continue;
      Finding finding;
      finding.kind = FindingKind::kSystemCode;
      finding.sector = s;
      finding.found = dat_[s];
      finding.expected = expected;
      if (Report(finding)) dat_[s] = expected;
    }
    CheckRunCodes("/", false, rdt_address_, root_count_, &Profile::directory,
                  false);
  }

  void WalkTree() {
    walked_.assign(kVolumeSectors, false);
    walked_[rdt_address_] = true;
    data_walked_.assign(kVolumeSectors, kNotWalked);
    queue_.push_back(
        {0, rdt_address_, ReadU32(Sector(rdt_address_), desc::kSerial), "/"});
    while (!queue_.empty()) {
      DirectoryWork work = std::move(queue_.front());
      queue_.pop_front();
      WalkDirectory(work);
    }
  }

  // The data sectors of the directory and its continuations, slot by slot
  // up to the first end of list; a continuation is followed only when no
  // end of list came before it.
  void WalkDirectory(const DirectoryWork& work) {
    std::vector<Member> members;
    uint32_t descriptor = work.address;
    for (uint32_t steps = 0; steps < kVolumeSectors; ++steps) {
      uint32_t count =
          descriptor == rdt_address_
              ? root_count_
              : SectorsBehind(descriptor, ReadU32(Sector(descriptor),
                                                  desc::kDataSectorCount));
      bool ended = false;
      for (uint32_t k = 1; k <= count && !ended; ++k) {
        uint32_t data = descriptor + k;
        // Its entries were met, held and reported where it was walked
        // first; only its end of list still counts.
        if (data_walked_[data] != kNotWalked) {
          ended = data_walked_[data] == kWalkedToEnd;
          continue;
        }
        data_walked_[data] = kWalkedThrough;
        for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
          uint32_t entry = ReadSlot(Sector(data), slot);
          if (entry == dir::kEndOfList) {
            data_walked_[data] = kWalkedToEnd;
            ended = true;
            break;
          }
          if (entry == dir::kDeletedEntry) continue;
          WalkEntry(work, data, static_cast<uint32_t>(slot), entry, members);
        }
      }
      if (ended) break;
      uint32_t next = ReadU32(Sector(descriptor), desc::kNextDescriptor);
      if (next == 0 ||
          !FollowContinuation(work.object, work.path, false, descriptor, next,
                              true, &Profile::directory)) {
        break;
      }
      descriptor = next;
    }
    CheckNames(members);
  }

  void WalkEntry(const DirectoryWork& work, uint32_t holder, uint32_t slot,
                 uint32_t entry, std::vector<Member>& members) {
    Finding finding;
    finding.sector = entry;
    finding.holder = holder;
    finding.slot = slot;
    finding.path = work.path;
    auto clear = [&] {
      WriteSlot(Sector(holder), slot, dir::kDeletedEntry);
      Dirty(holder);
    };
    // A data sector that starts as a descriptor is one, whatever else its
    // run claims it for: clearing its slots would destroy that object, so
    // what its slots name is reported and left for a person.
    const bool holder_is_descriptor =
        HasSignature(Sector(holder), desc::kFdt) ||
        HasSignature(Sector(holder), desc::kDdt);
    if (entry > kLastSector) {
      finding.kind = FindingKind::kEntryPastEnd;
      if (Report(std::move(finding), !holder_is_descriptor)) clear();
      return;
    }
    SectorBytes descriptor = Sector(entry);
    bool directory = HasSignature(descriptor, desc::kDdt);
    uint32_t count = ReadU32(descriptor, desc::kDataSectorCount);
    if (!directory && !HasSignature(descriptor, desc::kFdt)) {
      bool deleted =
          HasSignature(descriptor, "DDE") || HasSignature(descriptor, "FDE");
      finding.kind = deleted ? FindingKind::kEntryDeleted
                             : FindingKind::kEntryNoDescriptor;
      if (deleted) finding.path = ChildPath(work.path, NameOf(descriptor));
      if (Report(std::move(finding), !holder_is_descriptor)) {
        clear();
      } else {
        HoldWeakly(entry, deleted ? count : 0);
      }
      return;
    }

    std::string name = NameOf(descriptor);
    finding.path = ChildPath(work.path, name);
    uint32_t self = ReadU32(descriptor, desc::kSelfAddress);
    if (self == entry && !directory) {
      count = CheckCountPastSize(entry, count, finding);
    }
    std::optional<uint32_t> shared;
    if (self != entry) {
      finding.kind = FindingKind::kEntryWrongSelf;
      finding.found = self;
    } else if (!RunFits(entry, count)) {
      finding.kind = FindingKind::kRunPastEnd;
      finding.found = count;
    } else if (IsListedAlready(entry)) {
      finding.kind = FindingKind::kListedTwice;
      finding.other_path = HolderPath(entry);
    } else if ((shared = FirstHeld(entry, count))) {
      finding.kind = FindingKind::kSharedSector;
      finding.shared = *shared;
      finding.other_path = HolderPath(*shared);
    } else if (directory && count == 0) {
      finding.kind = FindingKind::kNoDataSectors;
    } else {
      CheckParent(work, entry, finding);
      Keep(entry, directory, count, name, finding.path, true, members);
      return;
    }
    if (Report(finding, !holder_is_descriptor)) {
      clear();
    } else {
      Keep(entry, directory, count, name, finding.path, false, members);
    }
  }

  // A file of one descriptor whose count reaches past what its size needs,
  // into a sector another object holds or a descriptor at its own address:
  // that claim is the better one, and the count is the damage. Returns the
  // count the file is checked with: the trimmed one, whatever the answer, so
  // that the other claim is met whole in every mode; the sectors cut off
  // stay held (weakly) while the count is not repaired.
  uint32_t CheckCountPastSize(uint32_t entry, uint32_t count, Finding finding) {
    SectorBytes descriptor = Sector(entry);
    uint32_t needed = SectorsForFile(ReadU32(descriptor, desc::kFileSize)) - 1;
    if (ReadU32(descriptor, desc::kNextDescriptor) != 0 || needed >= count) {
      return count;
    }
    uint32_t last = entry + SectorsBehind(entry, count);
    for (uint32_t s = entry + needed + 1; s <= last; ++s) {
      if (owner_[s] == kNoOwner && !SitsAtItsOwnAddress(s)) continue;
      finding.kind = FindingKind::kCountPastSize;
      finding.found = count;
      finding.expected = needed;
      finding.shared = s;
      finding.other_path = HolderPath(s);
      if (Report(finding)) {
        WriteU32(descriptor, desc::kDataSectorCount, needed);
        Dirty(entry);
      } else {
        for (uint32_t cut = entry + needed + 1; cut <= last; ++cut) {
          weak_[cut] = true;
        }
      }
      return needed;
    }
    return count;
  }

  bool IsListedAlready(uint32_t entry) const {
    int32_t owner = owner_[entry];
    return owner >= 0 &&
           objects_[static_cast<std::size_t>(owner)].descriptor == entry;
  }

  bool SitsAtItsOwnAddress(uint32_t sector) {
    SectorBytes bytes = Sector(sector);
    return (HasSignature(bytes, desc::kFdt) || IsDirectoryDescriptor(bytes)) &&
           ReadU32(bytes, desc::kSelfAddress) == sector;
  }

  void CheckParent(const DirectoryWork& work, uint32_t entry, Finding finding) {
    SectorBytes descriptor = Sector(entry);
    uint32_t parent = ReadU32(descriptor, desc::kParentAddress);
    uint32_t serial = ReadU32(descriptor, desc::kParentSerialLow);
    if (parent == work.address && serial == work.serial) return;
    finding.kind = FindingKind::kWrongParent;
    finding.found = parent;
    finding.expected = work.address;
    finding.found_serial = serial;
    finding.expected_serial = work.serial;
    if (Report(finding)) {
      WriteU32(descriptor, desc::kParentAddress, work.address);
      WriteU32(descriptor, desc::kParentSerialLow, work.serial);
      Dirty(entry);
    }
  }

  // A listed object stays. A whole one holds its run and has the run's DAT
  // codes checked; one kept with a finding only keeps its sectors from being
  // freed (it holds them weakly, so that it does not make the objects met
  // after it findings). A file's continuations are followed and a directory
  // is walked either way, unless its descriptor is another object's.
  void Keep(uint32_t entry, bool directory, uint32_t count,
            const std::string& name, const std::string& path, bool whole,
            std::vector<Member>& members) {
    auto id = static_cast<int32_t>(objects_.size());
    objects_.push_back({path, entry, directory});
    listed_.emplace(entry, path);
    members.push_back(
        {name, ReadTextField(Sector(entry), desc::kName, desc::kNameWidth),
         path, entry, id});
    DatCodes Profile::*role = directory ? &Profile::directory : &Profile::file;
    // A descriptor another object holds is that object's to walk and mend.
    bool own_descriptor = owner_[entry] == kNoOwner;
    if (whole) {
      HoldRun(entry, count, id);
      CheckRunCodes(path, false, entry, count, role);
    } else {
      HoldWeakly(entry, count);
    }
    if (!own_descriptor) return;
    if (directory) {
      if (!walked_[entry]) {
        walked_[entry] = true;
        queue_.push_back(
            {id, entry, ReadU32(Sector(entry), desc::kSerial), path});
      }
    } else {
      WalkFileChain(id, path, false, entry, role);
    }
  }

  void HoldRun(uint32_t first, uint32_t count, int32_t id) {
    uint32_t last = first + SectorsBehind(first, count);
    for (uint32_t s = first; s <= last; ++s) {
      if (owner_[s] == kNoOwner) owner_[s] = id;
    }
  }

  // What a damaged entry or pointer that stays names, kept from being freed.
  void HoldWeakly(uint32_t first, uint32_t count) {
    uint32_t last = first + SectorsBehind(first, count);
    for (uint32_t s = first; s <= last; ++s) weak_[s] = true;
  }

  std::optional<uint32_t> FirstHeld(uint32_t first, uint32_t count) const {
    for (uint32_t s = first; s <= first + count; ++s) {
      if (owner_[s] != kNoOwner) return s;
    }
    return std::nullopt;
  }

  std::string HolderPath(uint32_t sector) const {
    int32_t owner = owner_[sector];
    return owner >= 0 ? objects_[static_cast<std::size_t>(owner)].path
                      : std::string();
  }

  // The DAT codes of a whole object's run: sectors the DAT calls free
  // (kRunFree), and, with member_codes, sectors whose code no program writes
  // for an object of role (kMemberCode). Either is set to the profile's code.
  void CheckRunCodes(const std::string& path, bool startup, uint32_t first,
                     uint32_t count, DatCodes Profile::*role,
                     bool member_codes = true) {
    const DatCodes& codes = options_.profile.*role;
    auto expected = [&](uint32_t s) {
      return s == first ? codes.descriptor : codes.data;
    };
    auto is_free = [&](uint32_t s) { return dat_[s] == dat::kFree; };
    auto is_foreign = [&](uint32_t s) {
      return member_codes && dat_[s] != dat::kFree &&
             !SomeProgramWrites(dat_[s], role, s == first);
    };
    for (FindingKind kind : {FindingKind::kRunFree, FindingKind::kMemberCode}) {
      auto wrong = [&](uint32_t s) {
        return system_code_[s] == kNoSystemCode &&
               (kind == FindingKind::kRunFree ? is_free(s) : is_foreign(s));
      };
      Finding finding;
      finding.kind = kind;
      finding.path = path;
      finding.startup_file = startup;
      for (uint32_t s = first; s <= first + count; ++s) {
        if (!wrong(s)) continue;
        if (finding.count++ == 0) {
          finding.sector = s;
          finding.found = dat_[s];
          finding.expected = expected(s);
        }
      }
      if (finding.count == 0 || !Report(finding)) continue;
      for (uint32_t s = first; s <= first + count; ++s) {
        if (wrong(s)) dat_[s] = expected(s);
      }
    }
  }

  void WalkFileChain(int32_t id, const std::string& path, bool startup,
                     uint32_t first, DatCodes Profile::*role) {
    uint32_t descriptor = first;
    for (uint32_t steps = 0; steps < kVolumeSectors; ++steps) {
      uint32_t next = ReadU32(Sector(descriptor), desc::kNextDescriptor);
      if (next == 0 || !FollowContinuation(id, path, startup, descriptor, next,
                                           false, role)) {
        return;
      }
      descriptor = next;
    }
  }

  // Checks the continuation next named by the descriptor at from; a good
  // one is held by the object and true returned. A bad one is a finding
  // whose repair sets from's NextDescriptor to 0.
  bool FollowContinuation(int32_t id, const std::string& path, bool startup,
                          uint32_t from, uint32_t next, bool directory,
                          DatCodes Profile::*role) {
    Finding finding;
    finding.sector = next;
    finding.holder = from;
    finding.path = path;
    finding.startup_file = startup;
    uint32_t count = 0;
    if (next > kLastSector) {
      finding.kind = FindingKind::kChainDeadEnd;
    } else if (owner_[next] == id) {
      finding.kind = FindingKind::kChainLoop;
    } else {
      SectorBytes descriptor = Sector(next);
      count = ReadU32(descriptor, desc::kDataSectorCount);
      bool signature_ok = directory ? IsDirectoryDescriptor(descriptor)
                                    : HasSignature(descriptor, desc::kFdt);
      std::optional<uint32_t> shared;
      if (!signature_ok || ReadU32(descriptor, desc::kSelfAddress) != next ||
          !RunFits(next, count)) {
        finding.kind = FindingKind::kChainDeadEnd;
      } else if ((shared = FirstHeld(next, count))) {
        finding.kind = owner_[*shared] == id ? FindingKind::kChainLoop
                                             : FindingKind::kChainShared;
        finding.shared = *shared;
        finding.other_path = HolderPath(*shared);
      } else {
        HoldRun(next, count, id);
        // What codes a continuation's run is given no operation here
        // writes, so only free ones are findings.
        CheckRunCodes(path, startup, next, count, role, false);
        return true;
      }
    }
    if (Report(finding)) {
      WriteU32(Sector(from), desc::kNextDescriptor, 0);
      Dirty(from);
    }
    return false;
  }

  // Unsafe names and later members of a name already met are notices; the
  // later ones are renamed with "~1", "~2" ... to a name no member has only
  // when the options ask for it.
  void CheckNames(const std::vector<Member>& members) {
    std::set<std::string> taken;
    for (const Member& member : members) taken.insert(member.name);
    std::set<std::string> seen;
    for (const Member& member : members) {
      if (IsUnsafeName(member.stored)) {
        Finding note;
        note.kind = FindingKind::kUnsafeName;
        note.sector = member.address;
        note.path = member.path;
        Report(note);
      }
      if (seen.insert(member.name).second) continue;
      Finding finding;
      finding.kind = FindingKind::kDuplicateName;
      finding.sector = member.address;
      finding.path = member.path;
      finding.new_name = UnusedName(member.name, taken);
      // A descriptor another object holds is not renamed through this entry.
      if (Report(finding, options_.rename_duplicates &&
                              owner_[member.address] == member.object)) {
        WriteTextField(Sector(member.address), desc::kName, desc::kNameWidth,
                       finding.new_name);
        Dirty(member.address);
        taken.insert(finding.new_name);
      }
    }
  }

  // The startup pointer names a whole FDT that no directory lists.
  void CheckStartup() {
    SectorBytes boot = Sector(kBootSectorAddress);
    uint32_t address = ReadU32(boot, boot::kStartupFdtAddress);
    if (address == 0) return;
    Finding finding;
    finding.sector = address;
    uint32_t count = 0;
    std::optional<uint32_t> shared;
    if (address > kLastSector) {
      finding.kind = FindingKind::kStartupPastEnd;
    } else {
      SectorBytes descriptor = Sector(address);
      count = ReadU32(descriptor, desc::kDataSectorCount);
      auto listed = listed_.find(address);
      if (!HasSignature(descriptor, desc::kFdt) ||
          ReadU32(descriptor, desc::kSelfAddress) != address ||
          !RunFits(address, count)) {
        finding.kind = FindingKind::kStartupNoFile;
      } else if (listed != listed_.end()) {
        finding.kind = FindingKind::kStartupListed;
        finding.other_path = listed->second;
      } else if ((shared = FirstHeld(address, count))) {
        finding.kind = FindingKind::kStartupShared;
        finding.shared = *shared;
        finding.other_path = HolderPath(*shared);
      } else {
        std::string name = NameOf(descriptor);
        auto id = static_cast<int32_t>(objects_.size());
        objects_.push_back({name, address, false});
        HoldRun(address, count, id);
        CheckRunCodes(name, true, address, count, &Profile::startup);
        WalkFileChain(id, name, true, address, &Profile::startup);
        return;
      }
    }
    if (Report(finding)) {
      WriteU32(boot, boot::kStartupFdtAddress, 0);
      Dirty(kBootSectorAddress);
    } else if (finding.kind == FindingKind::kStartupNoFile ||
               finding.kind == FindingKind::kStartupShared) {
      bool descriptor = HasSignature(Sector(address), desc::kFdt) ||
                        HasSignature(Sector(address), "FDE");
      HoldWeakly(address, descriptor ? count : 0);
    }
  }

  bool Leaked(uint32_t s) const {
    return dat_[s] != dat::kFree && owner_[s] == kNoOwner && !weak_[s];
  }

  // Sectors in use that nothing holds, in stretches, each split before a
  // whole file descriptor at its own address ("FDT", or "FDE": deleted but
  // whole), which takes its data sectors with it. A piece whose data sectors
  // hold only the fill byte of new data sectors (zeros may be a file's
  // bytes) is a leak, freed by the repair; one that holds data is an orphan,
  // which only the recording in /FOUND frees.
  void FreeLeaks() {
    if (tree_incomplete_) return;
    uint32_t s = 0;
    while (s < kVolumeSectors) {
      if (!Leaked(s)) {
        ++s;
        continue;
      }
      uint32_t end = s;
      while (end < kVolumeSectors && Leaked(end)) ++end;
      while (s < end) s = ReportUnheld(s, end);
    }
  }

  // The count of the whole file descriptor at sector, when it lies at its
  // own address with its run before end.
  std::optional<uint32_t> HeadedRun(uint32_t sector, uint32_t end) {
    SectorBytes bytes = Sector(sector);
    if (!HasSignature(bytes, desc::kFdt) && !HasSignature(bytes, "FDE")) {
      return std::nullopt;
    }
    uint32_t count = ReadU32(bytes, desc::kDataSectorCount);
    if (ReadU32(bytes, desc::kSelfAddress) != sector || count >= end - sector) {
      return std::nullopt;
    }
    return count;
  }

  // Reports the piece of unheld sectors that starts at first, before end;
  // returns where the next one starts.
  uint32_t ReportUnheld(uint32_t first, uint32_t end) {
    Orphan orphan;
    orphan.first = first;
    uint32_t data = first;
    std::optional<uint32_t> headed = HeadedRun(first, end);
    uint32_t next = first + 1;
    if (headed) {
      next = first + *headed + 1;
      data = first + 1;
      SectorBytes descriptor = Sector(first);
      orphan.name = NameOf(descriptor);
      orphan.size = std::min(ReadU32(descriptor, desc::kFileSize),
                             static_cast<uint32_t>(*headed * kSectorSize));
    } else {
      while (next < end && !HeadedRun(next, end)) ++next;
      // A sector coded as a descriptor held the lost descriptor, not data.
      if (IsDescriptorCode(dat_[first])) data = first + 1;
      orphan.size = static_cast<uint32_t>((next - data) * kSectorSize);
    }
    std::span<const uint8_t> held = Sectors(data, next - data);
    bool holds_data = std::ranges::any_of(
        held, [](uint8_t byte) { return byte != kNewDataFill; });
    Finding finding;
    finding.kind = holds_data ? FindingKind::kOrphanData : FindingKind::kLeak;
    finding.sector = first;
    finding.count = next - first;
    if (Report(finding)) {
      if (holds_data) {
        orphan.finding = report_.findings.size() - 1;
        orphan.count = next - first;
        orphan.bytes.assign(held.begin(), held.begin() + orphan.size);
        orphans_.push_back(std::move(orphan));
      } else {
        std::fill(dat_.begin() + first, dat_.begin() + next, dat::kFree);
      }
    }
    return next;
  }

  static uint32_t FreeCount(const DatTable& table) {
    return static_cast<uint32_t>(
        std::count(table.begin(), table.begin() + kVolumeSectors, dat::kFree));
  }
  // The lowest free sector, or 0 when none is free.
  static uint32_t LowestFree(const DatTable& table) {
    auto lowest =
        std::find(table.begin(), table.begin() + kVolumeSectors, dat::kFree);
    return lowest == table.begin() + kVolumeSectors
               ? 0
               : static_cast<uint32_t>(lowest - table.begin());
  }
  // The allocator searches from the first free sector upwards (from 0 when
  // it is 0), so only one that lies past a free sector loses space.
  static bool SkipsFreeSpace(uint32_t first_free, uint32_t lowest) {
    return first_free > kLastSector ||
           (first_free != 0 && lowest != 0 && lowest < first_free);
  }

  // The MAT's counters are judged on the DAT as read, as every other
  // finding is: what the repairs change in the DAT the MAT follows when they
  // are written (FollowDat), and is no finding of its own.
  void CheckMatCounters() {
    CheckMatField(FindingKind::kMatFreeCount, mat::kFreeSectorCount,
                  FreeCount(original_dat_));
    uint32_t lowest = LowestFree(original_dat_);
    if (SkipsFreeSpace(GetMatFirstFreeSector(Sector(mat_address_)), lowest)) {
      first_free_left_ = CheckMatField(FindingKind::kMatFirstFree,
                                       mat::kFirstFreeSector, lowest);
    }
  }

  // Moves the MAT's free count by as many sectors as the repairs freed or
  // took, so that a count left wrong stays as wrong as it was, and its
  // first free sector down to the lowest free one when it would skip it,
  // unless that finding was left.
  void FollowDat() {
    SectorBytes mat_sector = Sector(mat_address_);
    uint32_t count = ReadU32(mat_sector, mat::kFreeSectorCount);
    uint32_t followed = count + FreeCount(dat_) - FreeCount(original_dat_);
    if (followed != count) {
      WriteU32(mat_sector, mat::kFreeSectorCount, followed);
      Dirty(mat_address_);
    }
    uint32_t lowest = LowestFree(dat_);
    if (!first_free_left_ &&
        SkipsFreeSpace(GetMatFirstFreeSector(mat_sector), lowest)) {
      WriteU32(mat_sector, mat::kFirstFreeSector, lowest);
      Dirty(mat_address_);
    }
  }

  void Count() {
    for (const Object& object : objects_) {
      ++(object.directory ? report_.counts.directories : report_.counts.files);
    }
    report_.counts.free_sectors = static_cast<uint32_t>(
        std::count(dat_.begin(), dat_.begin() + kVolumeSectors, dat::kFree));
    report_.counts.used_sectors = kVolumeSectors - report_.counts.free_sectors;
  }

  bool WriteSector(uint32_t first, uint32_t count,
                   std::span<const uint8_t> bytes) {
    // Said of the check when it tries a write, not when it means to: the
    // repairs agreed to can leave every sector as it was.
    report_.written = true;
    int32_t code = device_.Write(first, static_cast<int32_t>(count), bytes);
    if (code == kTransferOk) return true;
    report_.status = CheckStatus::kWriteFailed;
    report_.failed_sector = first;
    report_.code = code;
    return false;
  }

  // Marks in use first, unpoints next, frees last, so that a fault between
  // two writes leaves at worst sectors in use that nothing holds. Of the
  // unpointing writes the root's descriptor goes last: a new data-sector
  // count can bring its continuations into every walk, and what they list
  // was repaired as the walk with that count found it.
  void WriteRepairs() {
    FollowDat();
    std::array<uint8_t, kDatBytes> marked = original_dat_;
    for (std::size_t i = 0; i < kDatBytes; ++i) {
      if (dat_[i] != dat::kFree) marked[i] = dat_[i];
    }
    if (marked != original_dat_ &&
        !WriteSector(dat_address_, kDatSectors, marked)) {
      return;
    }
    for (uint32_t s = 0; s < kVolumeSectors; ++s) {
      if (!dirty_[s] || s == mat_address_ || s == rdt_address_) continue;
      if (!WriteSector(s, 1, Sector(s))) return;
    }
    if (dirty_[rdt_address_] &&
        !WriteSector(rdt_address_, 1, Sector(rdt_address_))) {
      return;
    }
    if (dat_ != marked && !WriteSector(dat_address_, kDatSectors, dat_)) {
      return;
    }
    if (dirty_[mat_address_]) {
      WriteSector(mat_address_, 1, Sector(mat_address_));
    }
  }

  SectorDevice& device_;
  const CheckOptions& options_;
  RepairDecider* decider_;
  CheckReport report_;

  // What was read of the image, at each sector's place; a sector is read
  // only when the check looks at it, so most of it is never written.
  enum SectorState : uint8_t { kUnread, kRead, kUnreadable };
  std::unique_ptr<uint8_t[]> image_ =
      std::make_unique_for_overwrite<uint8_t[]>(kImageSize);
  std::vector<SectorState> state_ =
      std::vector<SectorState>(kVolumeSectors, kUnread);
  std::map<uint32_t, int32_t> unreadable_;  // sector: the device's code
  bool read_failed_ = false;
  std::vector<bool> dirty_ = std::vector<bool>(kVolumeSectors, false);
  DatTable dat_{};
  DatTable original_dat_{};
  bool first_free_left_ = false;
  std::vector<Orphan> orphans_;
  std::array<int16_t, kVolumeSectors> system_code_{};
  std::vector<int32_t> owner_;
  std::vector<bool> weak_ = std::vector<bool>(kVolumeSectors, false);
  std::map<uint32_t, std::string> listed_;  // descriptor: path, as listed
  std::vector<Object> objects_;
  std::vector<bool> walked_;
  // Each directory data sector is walked once in a check. On a damaged
  // volume the runs of many directories can cover the same sectors (a
  // thousand directories of 2879 data sectors each); walking them for each
  // directory again took minutes and gigabytes of findings.
  enum DataWalk : uint8_t { kNotWalked, kWalkedThrough, kWalkedToEnd };
  std::vector<DataWalk> data_walked_;
  std::deque<DirectoryWork> queue_;

  uint32_t mat_address_ = 0;
  uint32_t dat_address_ = 0;
  uint32_t rdt_address_ = 0;
  uint32_t root_count_ = 0;
  bool tree_incomplete_ = false;
};

constexpr char kFoundDirectory[] = "FOUND";

// The name an orphan is recorded under: its descriptor's name when that is
// a safe host name no member of /FOUND has, else the lowest FILEnnnn.REC
// that none has.
std::string FoundName(const std::set<std::string>& taken,
                      const Orphan& orphan) {
  if (!orphan.name.empty() && !IsUnsafeName(orphan.name) &&
      !taken.contains(orphan.name)) {
    return orphan.name;
  }
  for (uint32_t k = 1;; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%04u.REC", k);
    if (!taken.contains(name)) return name;
  }
}

// /FOUND, made in the root when the root has no member of that name.
Result<DirectoryRef> FoundDirectory(Volume& volume) {
  DirectoryRef root{volume.state().rdt_address,
                    ReadU32(volume.rdt(), desc::kSerial)};
  const std::string path = "/" + std::string(kFoundDirectory);
  MemberResult found = FindMemberNamed(volume, path);
  if (found.outcome.failure == Failure::kNotFound) {
    Result<uint32_t> made = MakeDirectory(volume, root, kFoundDirectory);
    if (!made.ok()) return {made.outcome};
    found = FindMemberNamed(volume, path);
  }
  if (!found.ok()) return {found.outcome};
  if (!IsDirectoryDescriptor(found.value.descriptor)) {
    return {Outcome::Refused(Failure::kNotADirectory)};
  }
  return {
      Outcome::Success(),
      {found.value.address, ReadU32(found.value.descriptor, desc::kSerial)}};
}

// Records each orphan's bytes as a file in /FOUND through the volume's own
// operations (the copy's run committed and listed before anything is
// freed), then frees the orphan's sectors. An orphan that cannot be
// recorded (no room, /FOUND full or a file) stays in use and unrepaired; a
// failed transfer ends the recording with kWriteFailed.
// Passes every transfer on, and tells whether any write was made.
class WriteWatch final : public SectorDevice {
 public:
  explicit WriteWatch(SectorDevice& device) : device_(device) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    return device_.Read(first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    wrote_ = true;
    return device_.Write(first, count, buffer);
  }
  int32_t MaxSectorsPerTransfer() const override {
    return device_.MaxSectorsPerTransfer();
  }
  bool wrote() const { return wrote_; }

 private:
  SectorDevice& device_;
  bool wrote_ = false;
};

void RecordOrphans(SectorDevice& device, const CheckOptions& options,
                   std::vector<Orphan>& orphans, CheckReport& report) {
  Volume volume(device, options.profile, options.services);
  // A transfer the medium failed ends the recording; a refusal leaves the
  // orphan, and so does a transfer the device refused before any access
  // (kTransferRefused): the damaged volume asked for a sector it does not
  // have, which says nothing of the medium.
  auto failed = [&report](const Outcome& outcome) {
    if (outcome.failure != Failure::kTransfer ||
        outcome.code == kTransferRefused) {
      return false;
    }
    report.status = CheckStatus::kWriteFailed;
    report.code = outcome.code;
    return true;
  };
  auto leave = [&](std::size_t from) {
    for (std::size_t i = from; i < orphans.size(); ++i) {
      report.findings[orphans[i].finding].repaired = false;
    }
  };
  Outcome mounted = volume.Mount();
  Result<DirectoryRef> found =
      mounted.ok() ? FoundDirectory(volume) : Result<DirectoryRef>{mounted};
  // The names /FOUND has, read once.
  Result<std::vector<ListRow>> rows =
      found.ok() ? ListDirectory(volume, found.value.address)
                 : Result<std::vector<ListRow>>{found.outcome};
  if (!rows.ok()) {
    failed(rows.outcome);
    return leave(0);
  }
  std::set<std::string> taken;
  for (const ListRow& row : rows.value) taken.emplace(TrimBlanks(row.name));
  for (std::size_t i = 0; i < orphans.size(); ++i) {
    const Orphan& orphan = orphans[i];
    std::string name = FoundName(taken, orphan);
    std::vector<uint8_t> bytes = orphan.bytes;
    RecordRequest request{[bytes] { return HostFileBytes{bytes}; }, orphan.size,
                          name, found.value, options.profile.file};
    Result<uint32_t> recorded = RecordFile(volume, request);
    if (!recorded.ok()) {
      if (failed(recorded.outcome)) return leave(i);
      report.findings[orphan.finding].repaired = false;
      continue;
    }
    taken.insert(name);
    report.findings[orphan.finding].new_name =
        "/" + std::string(kFoundDirectory) + "/" + name;
    // Recorded: a failure to free leaves the sectors in use, which the
    // check after the repairs finds again.
    if (failed(volume.ReleaseRun(orphan.first, orphan.count))) return;
  }
}

// Whether the repairs left a sector that two objects claim.
bool LeavesSharedSectors(const CheckReport& report) {
  return std::any_of(
      report.findings.begin(), report.findings.end(), [](const Finding& f) {
        return !f.repaired && (f.kind == FindingKind::kSharedSector ||
                               f.kind == FindingKind::kChainShared ||
                               f.kind == FindingKind::kStartupShared);
      });
}

}  // namespace

const FindingRule& RuleOf(FindingKind kind) {
  for (const FindingRule& rule : kFindingRules) {
    if (rule.kind == kind) return rule;
  }
  // Every kind has a row; a test walks them all.
  return kFindingRules.front();
}

bool IsError(const Finding& finding) {
  return RuleOf(finding.kind).severity != Severity::kNote;
}

bool HasRepair(const Finding& finding) {
  return RuleOf(finding.kind).repair != RepairAction::kNone;
}

bool RepairAll::Repair(const Finding& /*finding*/) { return true; }

bool RepairSafe::Repair(const Finding& finding) {
  return RuleOf(finding.kind).safe;
}

uint32_t CheckReport::errors() const {
  return static_cast<uint32_t>(
      std::count_if(findings.begin(), findings.end(), IsError));
}

uint32_t CheckReport::notes() const {
  return static_cast<uint32_t>(findings.size()) - errors();
}

uint32_t CheckReport::repaired() const {
  return static_cast<uint32_t>(
      std::count_if(findings.begin(), findings.end(),
                    [](const Finding& f) { return f.repaired; }));
}

CheckReport CheckVolume(SectorDevice& device, const CheckOptions& options,
                        RepairDecider* decider) {
  Checker checker(device, options, decider);
  CheckReport report = checker.Run();
  if (report.status == CheckStatus::kChecked && !checker.orphans().empty()) {
    if (LeavesSharedSectors(report)) {
      // Recording writes /FOUND and its parent's stamp; a sector two
      // objects still claim may be one of them, and a write there changes
      // the other object too. The orphans stay in use, unrecorded.
      for (const Orphan& orphan : checker.orphans()) {
        report.findings[orphan.finding].repaired = false;
      }
    } else {
      WriteWatch watched(device);
      RecordOrphans(watched, options, checker.orphans(), report);
      report.written = report.written || watched.wrote();
    }
  }
  if (report.status != CheckStatus::kChecked || !report.written) return report;
  CheckReport again = Checker(device, options, nullptr).Run();
  report.counts = again.counts;
  if (again.status != CheckStatus::kChecked) {
    report.status = again.status;
    report.failed_sector = again.failed_sector;
    report.code = again.code;
  }
  std::copy_if(std::make_move_iterator(again.findings.begin()),
               std::make_move_iterator(again.findings.end()),
               std::back_inserter(report.errors_after_repair), IsError);
  return report;
}

}  // namespace vq2
