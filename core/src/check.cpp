#include "vq2/check.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "vq2/descriptors.h"
#include "vq2/layout.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

// One track of a 1.44 MB floppy: a raw drive takes it in one call.
constexpr uint32_t kReadChunk = 18;

// Who holds a sector: an index into the objects, or one of these.
constexpr int32_t kNoOwner = -1;
constexpr int32_t kVolumeOwner = -2;
constexpr int16_t kNoSystemCode = -1;

constexpr uint8_t kBootSignature0 = 0x55;
constexpr uint8_t kBootSignature1 = 0xAA;

// Control characters of Latin-1: C0, DEL and C1.
bool IsControl(uint8_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// A name that cannot stand as one component of a host path.
bool IsUnsafeName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return true;
  return std::any_of(name.begin(), name.end(), [](char c) {
    return c == '/' || IsControl(static_cast<uint8_t>(c));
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

// One pass over the volume: read, check, repair in memory what the decider
// agrees to, write the repairs.
class Checker {
 public:
  Checker(SectorDevice& device, const CheckOptions& options,
          RepairDecider* decider)
      : device_(device), options_(options), decider_(decider) {}

  CheckReport Run() {
    if (ReadAll() && CheckStructure()) {
      CheckRoot();
      CheckSystemCodes();
      WalkTree();
      CheckStartup();
      FreeLeaks();
      CheckMatCounters();
      Count();
      if (report_.repaired() > 0) WriteRepairs();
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
    std::string path;
    uint32_t address;
    int32_t object;
  };

  SectorBytes Sector(uint32_t n) {
    return SectorBytes(image_.data() + std::size_t{n} * kSectorSize,
                       kSectorSize);
  }
  void Dirty(uint32_t n) { dirty_[n] = true; }

  // Records a finding and asks whether to repair it; true when the caller
  // is to repair it now.
  bool Report(Finding finding, bool can_repair = true) {
    if (HasRepair(finding) && can_repair && decider_ &&
        decider_->Repair(finding)) {
      finding.repaired = true;
    }
    report_.findings.push_back(finding);
    return finding.repaired;
  }
  bool Fatal(FindingKind kind, uint32_t sector) {
    Finding finding;
    finding.kind = kind;
    finding.sector = sector;
    Report(finding);
    report_.status = CheckStatus::kNotAVolume;
    return false;
  }

  bool ReadAll() {
    image_.assign(kImageSize, 0);
    for (uint32_t first = 0; first < kVolumeSectors; first += kReadChunk) {
      uint32_t count = std::min(kReadChunk, kVolumeSectors - first);
      std::span<uint8_t> chunk(image_.data() + std::size_t{first} * kSectorSize,
                               count * kSectorSize);
      if (device_.Read(first, static_cast<int32_t>(count), chunk) ==
          kTransferOk) {
        continue;
      }
      // Once more a sector at a time, to name the one that fails.
      for (uint32_t s = first; s < first + count; ++s) {
        int32_t code = device_.Read(s, 1, Sector(s));
        if (code != kTransferOk) {
          report_.status = CheckStatus::kReadFailed;
          report_.failed_sector = s;
          report_.code = code;
          return false;
        }
      }
    }
    return true;
  }

  // The boot sector, MAT, DAT and RDT: where they are and what they say.
  bool CheckStructure() {
    SectorBytes boot = Sector(kBootSectorAddress);
    mat_address_ = ReadU32(boot, boot::kMatAddress);
    if (mat_address_ > kLastSector) {
      return Fatal(FindingKind::kMatPastEnd, mat_address_);
    }
    if (!HasSignature(Sector(mat_address_), mat::kSignature)) {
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
    auto dat_bytes = image_.begin() +
                     static_cast<std::ptrdiff_t>(dat_address_ * kSectorSize);
    std::copy_n(dat_bytes, kDatBytes, dat_.begin());
    original_dat_ = dat_;

    owner_.assign(kVolumeSectors, kNoOwner);
    for (uint32_t s = 0; s < kFirstDataSector; ++s) owner_[s] = kVolumeOwner;
    owner_[mat_address_] = kVolumeOwner;
    for (uint32_t s = 0; s < kDatSectors; ++s) {
      owner_[dat_address_ + s] = kVolumeOwner;
    }
    return true;
  }

  bool InDat(uint32_t sector) const {
    return sector >= dat_address_ && sector < dat_address_ + kDatSectors;
  }
  // The boot sector, the MAT and the DAT: no object may take them.
  bool IsFixedStructure(uint32_t sector) const {
    return sector == kBootSectorAddress || sector == mat_address_ ||
           InDat(sector);
  }

  void CheckMatField(FindingKind kind, std::size_t offset, uint32_t expected) {
    SectorBytes mat_sector = Sector(mat_address_);
    uint32_t found = ReadU32(mat_sector, offset);
    if (found == expected) return;
    Finding finding;
    finding.kind = kind;
    finding.sector = mat_address_;
    finding.found = found;
    finding.expected = expected;
    if (Report(finding)) {
      WriteU32(mat_sector, offset, expected);
      Dirty(mat_address_);
    }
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
    CheckRunFree("/", false, rdt_address_, root_count_,
                 options_.profile.directory);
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
                              true, options_.profile.directory)) {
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
    if (entry > kLastSector) {
      finding.kind = FindingKind::kEntryPastEnd;
      if (Report(finding)) clear();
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
      if (Report(finding)) {
        clear();
      } else {
        HoldWeakly(entry, deleted ? count : 0);
      }
      return;
    }

    std::string name = NameOf(descriptor);
    finding.path = ChildPath(work.path, name);
    uint32_t self = ReadU32(descriptor, desc::kSelfAddress);
    std::optional<uint32_t> shared;
    if (self != entry) {
      finding.kind = FindingKind::kEntryWrongSelf;
      finding.found = self;
    } else if (!RunFits(entry, count)) {
      finding.kind = FindingKind::kRunPastEnd;
      finding.found = count;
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
    if (Report(finding)) {
      clear();
    } else {
      Keep(entry, directory, count, name, finding.path, false, members);
    }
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
    members.push_back({name, path, entry, id});
    const DatCodes& codes =
        directory ? options_.profile.directory : options_.profile.file;
    // A descriptor another object holds is that object's to walk and mend.
    bool own_descriptor = owner_[entry] == kNoOwner;
    if (whole) {
      HoldRun(entry, count, id);
      CheckRunFree(path, false, entry, count, codes);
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
      WalkFileChain(id, path, false, entry, codes);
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

  // Sectors of a whole object's run that the DAT calls free.
  void CheckRunFree(const std::string& path, bool startup, uint32_t first,
                    uint32_t count, const DatCodes& codes) {
    Finding finding;
    finding.kind = FindingKind::kRunFree;
    finding.path = path;
    finding.startup_file = startup;
    for (uint32_t s = first; s <= first + count; ++s) {
      if (system_code_[s] != kNoSystemCode || dat_[s] != dat::kFree) continue;
      if (finding.count++ == 0) finding.sector = s;
    }
    if (finding.count == 0 || !Report(finding)) return;
    for (uint32_t s = first; s <= first + count; ++s) {
      if (system_code_[s] != kNoSystemCode || dat_[s] != dat::kFree) continue;
      dat_[s] = s == first ? codes.descriptor : codes.data;
    }
  }

  void WalkFileChain(int32_t id, const std::string& path, bool startup,
                     uint32_t first, const DatCodes& codes) {
    uint32_t descriptor = first;
    for (uint32_t steps = 0; steps < kVolumeSectors; ++steps) {
      uint32_t next = ReadU32(Sector(descriptor), desc::kNextDescriptor);
      if (next == 0 || !FollowContinuation(id, path, startup, descriptor, next,
                                           false, codes)) {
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
                          const DatCodes& codes) {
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
        CheckRunFree(path, startup, next, count, codes);
        return true;
      }
    }
    if (Report(finding)) {
      WriteU32(Sector(from), desc::kNextDescriptor, 0);
      Dirty(from);
    }
    return false;
  }

  // Unsafe names are noted; of members with one name, the later ones are
  // findings, renamed with "~1", "~2" ... to a name no member has.
  void CheckNames(const std::vector<Member>& members) {
    std::set<std::string> taken;
    for (const Member& member : members) taken.insert(member.name);
    std::set<std::string> seen;
    for (const Member& member : members) {
      if (IsUnsafeName(member.name)) {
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
      if (Report(finding, owner_[member.address] == member.object)) {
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
        CheckRunFree(name, true, address, count, options_.profile.startup);
        WalkFileChain(id, name, true, address, options_.profile.startup);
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

  // Each stretch of sectors in use that nothing holds is one finding.
  void FreeLeaks() {
    if (tree_incomplete_) return;
    uint32_t s = 0;
    while (s < kVolumeSectors) {
      if (!Leaked(s)) {
        ++s;
        continue;
      }
      uint32_t first = s;
      while (s < kVolumeSectors && Leaked(s)) ++s;
      Finding finding;
      finding.kind = FindingKind::kLeak;
      finding.sector = first;
      finding.count = s - first;
      if (Report(finding)) {
        std::fill(dat_.begin() + first, dat_.begin() + s, dat::kFree);
      }
    }
  }

  void CheckMatCounters() {
    uint32_t free_count = static_cast<uint32_t>(
        std::count(dat_.begin(), dat_.begin() + kVolumeSectors, dat::kFree));
    CheckMatField(FindingKind::kMatFreeCount, mat::kFreeSectorCount,
                  free_count);
    auto lowest_free =
        std::find(dat_.begin(), dat_.begin() + kVolumeSectors, dat::kFree);
    uint32_t lowest = lowest_free == dat_.begin() + kVolumeSectors
                          ? 0
                          : static_cast<uint32_t>(lowest_free - dat_.begin());
    // The allocator searches from the first free sector upwards (from 0
    // when it is 0), so only one that lies past a free sector loses space.
    uint32_t first_free = GetMatFirstFreeSector(Sector(mat_address_));
    if (first_free > kLastSector ||
        (first_free != 0 && lowest != 0 && lowest < first_free)) {
      CheckMatField(FindingKind::kMatFirstFree, mat::kFirstFreeSector, lowest);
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
    report_.written = true;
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

  std::vector<uint8_t> image_;
  std::vector<bool> dirty_ = std::vector<bool>(kVolumeSectors, false);
  std::array<uint8_t, kDatBytes> dat_{};
  std::array<uint8_t, kDatBytes> original_dat_{};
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
  CheckReport report = Checker(device, options, decider).Run();
  if (report.status != CheckStatus::kChecked || !report.written) return report;
  CheckReport again = Checker(device, options, nullptr).Run();
  report.counts = again.counts;
  if (again.status != CheckStatus::kChecked) {
    report.status = again.status;
    report.failed_sector = again.failed_sector;
    report.code = again.code;
  }
  std::copy_if(again.findings.begin(), again.findings.end(),
               std::back_inserter(report.errors_after_repair), IsError);
  return report;
}

}  // namespace vq2
