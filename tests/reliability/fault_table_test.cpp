// A fault at every transfer of every changing operation. Each operation runs
// once on a healthy busy volume to learn its transfers; then, for each read
// and each write it makes, once more on a fresh copy with that transfer
// failing once, failing from then on, or cut off by a power failure. The
// volume is then mounted again from what reached the medium ("rebooted")
// and judged:
//   - a success is no false one: the medium holds the fault-free result;
//   - a refusal leaves the medium as it was;
//   - every object is as it was before or as the operation leaves it
//     (absent is a state), so nothing the operation did not target is lost
//     or changed, and no object is left half made or half gone;
//   - the checker, repairing nothing, finds no entry that names what is no
//     object's, no sector held twice and no name twice;
//   - the checker, repairing everything, leaves a volume a second check
//     calls clean, every object still as before or after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "check_fixture.h"
#include "run.h"
#include "test_support.h"
#include "vq2/check.h"
#include "vq2/defrag.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/format.h"
#include "vq2/lookup.h"
#include "vq2/move.h"
#include "vq2/startup.h"
#include "vq2/text.h"
#include "vq2/undelete.h"
#include "vq2/volume.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::BusyVolume;
using test::CheckPattern;
using test::FailingDevice;
using test::Fault;
using test::FixedServices;
using test::MemoryDevice;
using test::RecordingDevice;
using test::Transfer;

using Image = std::vector<uint8_t>;

// --- The checker's findings, by name ---------------------------------------

struct KindName {
  FindingKind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {
    {FindingKind::kMatPastEnd, "MatPastEnd"},
    {FindingKind::kNoMat, "NoMat"},
    {FindingKind::kRdtPastEnd, "RdtPastEnd"},
    {FindingKind::kNoRdt, "NoRdt"},
    {FindingKind::kDatPastEnd, "DatPastEnd"},
    {FindingKind::kDatOverlaps, "DatOverlaps"},
    {FindingKind::kBootSignature, "BootSignature"},
    {FindingKind::kVolumeSize, "VolumeSize"},
    {FindingKind::kDatSectorCount, "DatSectorCount"},
    {FindingKind::kRootDataCount, "RootDataCount"},
    {FindingKind::kSystemCode, "SystemCode"},
    {FindingKind::kEntryPastEnd, "EntryPastEnd"},
    {FindingKind::kEntryNoDescriptor, "EntryNoDescriptor"},
    {FindingKind::kEntryDeleted, "EntryDeleted"},
    {FindingKind::kEntryWrongSelf, "EntryWrongSelf"},
    {FindingKind::kRunPastEnd, "RunPastEnd"},
    {FindingKind::kSharedSector, "SharedSector"},
    {FindingKind::kNoDataSectors, "NoDataSectors"},
    {FindingKind::kWrongParent, "WrongParent"},
    {FindingKind::kRunFree, "RunFree"},
    {FindingKind::kChainLoop, "ChainLoop"},
    {FindingKind::kChainDeadEnd, "ChainDeadEnd"},
    {FindingKind::kChainShared, "ChainShared"},
    {FindingKind::kDuplicateName, "DuplicateName"},
    {FindingKind::kUnsafeName, "UnsafeName"},
    {FindingKind::kStartupPastEnd, "StartupPastEnd"},
    {FindingKind::kStartupNoFile, "StartupNoFile"},
    {FindingKind::kStartupListed, "StartupListed"},
    {FindingKind::kStartupShared, "StartupShared"},
    {FindingKind::kLeak, "Leak"},
    {FindingKind::kMatFreeCount, "MatFreeCount"},
    {FindingKind::kMatFirstFree, "MatFirstFree"},
    {FindingKind::kMatSignature, "MatSignature"},
    {FindingKind::kMemberCode, "MemberCode"},
    {FindingKind::kCountPastSize, "CountPastSize"},
    {FindingKind::kOrphanData, "OrphanData"},
    {FindingKind::kListedTwice, "ListedTwice"},
};
static_assert(std::size(kKindNames) == std::size(kFindingRules));

const char* NameOf(FindingKind kind) {
  for (const KindName& row : kKindNames) {
    if (row.kind == kind) return row.name;
  }
  return "?";
}

// What no single fault may leave: an entry or pointer naming what is no
// whole object of its own (free sectors, no descriptor, a deleted one,
// another's), a sector two objects hold, a name twice in one directory.
// Sectors in use that nothing holds, and the MAT's counters, are what a
// fault may leave; the repairs bring them in line.
constexpr FindingKind kNeverLeft[] = {
    FindingKind::kEntryPastEnd,   FindingKind::kEntryNoDescriptor,
    FindingKind::kEntryDeleted,   FindingKind::kEntryWrongSelf,
    FindingKind::kRunPastEnd,     FindingKind::kSharedSector,
    FindingKind::kWrongParent,    FindingKind::kRunFree,
    FindingKind::kChainLoop,      FindingKind::kChainDeadEnd,
    FindingKind::kChainShared,    FindingKind::kDuplicateName,
    FindingKind::kStartupPastEnd, FindingKind::kStartupNoFile,
    FindingKind::kStartupListed,  FindingKind::kStartupShared,
};

std::string Describe(const std::vector<Finding>& findings) {
  std::ostringstream text;
  for (const Finding& f : findings) {
    text << "\n  " << NameOf(f.kind) << " sector " << f.sector << " holder "
         << f.holder << " path \"" << f.path << "\"";
  }
  return text.str();
}

// An image read where it lies, for the checks and read-backs that write
// nothing (and a copy of the image for each would cost more than the run).
class ReadOnlyDevice final : public SectorDevice {
 public:
  explicit ReadOnlyDevice(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    if (count < 1 || first > kLastSector) return kTransferRefused;
    const std::size_t offset = std::size_t{first} * kSectorSize;
    const std::size_t wanted = static_cast<std::size_t>(count) * kSectorSize;
    const std::size_t moved =
        std::min({wanted, buffer.size(), bytes_.size() - offset});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), moved,
                buffer.begin());
    return moved == wanted ? kTransferOk : 75;
  }
  int32_t Write(uint32_t first, int32_t, std::span<const uint8_t>) override {
    ADD_FAILURE() << "a write to sector " << first << " of a read-only image";
    return kTransferRefused;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Checks image, repairing nothing.
CheckReport Check(const Image& image) {
  ReadOnlyDevice medium(image);
  return CheckVolume(medium, CheckOptions{}, nullptr);
}

// Checks image with every repair; repaired takes the image as left.
CheckReport CheckAndRepair(const Image& image, Image& repaired) {
  MemoryDevice medium(image);
  RepairAll all;
  CheckReport report = CheckVolume(medium, CheckOptions{}, &all);
  repaired = std::move(medium.bytes);
  return report;
}

// --- What the volume holds, as the core reads it back -----------------------

// One object reachable from the root, or the startup file.
struct Object {
  enum Kind : uint8_t { kFile, kDirectory, kUnreadable } kind = kUnreadable;
  std::vector<uint8_t> bytes;        // a file's
  std::vector<std::string> members;  // a directory's, in slot order; a
                                     // sub-directory's name ends in "/"
  Outcome read;                      // kUnreadable: why
  friend bool operator==(const Object&, const Object&) = default;
};

// Objects by path: "/", "/DOCS/", "/DOCS/B.TXT"; the startup file as
// "startup NAME".
using Objects = std::map<std::string, Object>;

std::string Describe(const std::optional<Object>& object) {
  if (!object) return "absent";
  std::ostringstream text;
  switch (object->kind) {
    case Object::kFile:
      text << "a file of " << object->bytes.size() << " bytes";
      break;
    case Object::kDirectory:
      text << "a directory of [";
      for (const std::string& m : object->members) text << " " << m;
      text << " ]";
      break;
    case Object::kUnreadable:
      text << "unreadable (failure " << static_cast<int>(object->read.failure)
           << ", step " << static_cast<int>(object->read.step) << ")";
      break;
  }
  return text.str();
}

Object Unreadable(const Outcome& why) {
  return {Object::kUnreadable, {}, {}, why};
}

Object FileAt(Volume& volume, uint32_t address) {
  Result<FileCopy> copy = ReadFileForCopy(volume, address, "copy");
  if (!copy.ok()) return Unreadable(copy.outcome);
  return {Object::kFile, std::move(copy.value.bytes), {}, {}};
}

// Reads every object of the volume on image through the core, as the next
// program to mount it sees them.
Objects ReadBack(const Image& image) {
  ReadOnlyDevice medium(image);
  FixedServices fixed;
  Volume volume(medium, kKivoProfile, fixed.services());
  Objects objects;
  if (!volume.Mount().ok()) return objects;
  // The directories on the way down: one listed twice is read twice, one
  // that lists itself or a directory above it is a loop.
  std::vector<uint32_t> above;
  std::function<void(uint32_t, const std::string&)> walk =
      [&](uint32_t address, const std::string& path) {
        Object& directory = objects[path];
        if (std::find(above.begin(), above.end(), address) != above.end()) {
          directory.read = Outcome::Refused(Failure::kDamaged);
          return;
        }
        above.push_back(address);
        struct Up {
          std::vector<uint32_t>& above;
          ~Up() { above.pop_back(); }
        } up{above};
        std::vector<UnreadableMember> unreadable;
        Result<std::vector<ListRow>> rows =
            ListDirectory(volume, address, &unreadable);
        if (!rows.ok()) {
          directory.read = rows.outcome;
          return;
        }
        directory.kind = Object::kDirectory;
        for (const ListRow& row : rows.value) {
          const std::string name(TrimBlanks(row.name));
          if (row.kind == MemberKind::kDirectory) {
            directory.members.push_back(name + "/");
            walk(row.address, path + name + "/");
          } else {
            directory.members.push_back(name);
            // A member that is neither, such as a deleted descriptor.
            objects[path + name] =
                row.kind == MemberKind::kFile
                    ? FileAt(volume, row.address)
                    : Unreadable(Outcome::Refused(Failure::kNotAFile,
                                                  Step::kReadMember));
          }
        }
        for (const UnreadableMember& member : unreadable) {
          directory.members.push_back("@" + std::to_string(member.address));
        }
      };
  walk(volume.state().rdt_address, "/");
  if (uint32_t startup = volume.state().startup_fdt_address; startup != 0) {
    Result<FdtRecord> fdt = ReadFileDescriptor(volume, startup, true);
    objects["startup " + std::string(TrimBlanks(fdt.value.name))] =
        fdt.ok() ? FileAt(volume, startup) : Unreadable(fdt.outcome);
  }
  return objects;
}

std::optional<Object> Find(const Objects& objects, const std::string& path) {
  auto it = objects.find(path);
  if (it == objects.end()) return std::nullopt;
  return it->second;
}

// Whether is, a directory, holds only members it held before or will hold
// after: what a tree operation stopped part way leaves in each directory it
// changes, some of its members gone or come.
bool PartWay(const std::optional<Object>& is, const std::optional<Object>& was,
             const std::optional<Object>& will_be) {
  if (!is || is->kind != Object::kDirectory) return false;
  auto holds = [](const std::optional<Object>& object,
                  const std::string& member) {
    return object && object->kind == Object::kDirectory &&
           std::find(object->members.begin(), object->members.end(), member) !=
               object->members.end();
  };
  return std::all_of(is->members.begin(), is->members.end(),
                     [&](const std::string& member) {
                       return holds(was, member) || holds(will_be, member);
                     });
}

// Every object of now is as it was before the operation or as the operation
// leaves it, being absent counting as either; nothing else is there. With
// in_part, a directory may also be part way (PartWay).
::testing::AssertionResult EachObjectBeforeOrAfter(const Objects& now,
                                                   const Objects& before,
                                                   const Objects& after,
                                                   bool in_part = false) {
  std::set<std::string> paths;
  for (const Objects* objects : {&now, &before, &after}) {
    for (const auto& [path, object] : *objects) paths.insert(path);
  }
  ::testing::AssertionResult result = ::testing::AssertionSuccess();
  bool ok = true;
  for (const std::string& path : paths) {
    std::optional<Object> is = Find(now, path);
    std::optional<Object> was = Find(before, path);
    std::optional<Object> will_be = Find(after, path);
    if (is == was || is == will_be) continue;
    if (in_part && PartWay(is, was, will_be)) continue;
    if (ok) result = ::testing::AssertionFailure();
    ok = false;
    result << "\n  " << path << " is " << Describe(is) << "; it was "
           << Describe(was) << " and would be " << Describe(will_be);
  }
  return result;
}

// The objects the repairs leave, with /FOUND taken out: the check records
// there the data a fault left that nothing holds, such as a deleted file's
// sectors not yet freed. Each thing in it must be a readable file.
::testing::AssertionResult WithoutFound(Objects& objects) {
  const std::string found = "/FOUND/";
  for (auto it = objects.begin(); it != objects.end();) {
    if (it->first.rfind(found, 0) != 0) {
      ++it;
      continue;
    }
    if (it->first != found && it->second.kind != Object::kFile) {
      return ::testing::AssertionFailure()
             << it->first << " in /FOUND is " << Describe(it->second);
    }
    it = objects.erase(it);
  }
  if (auto root = objects.find("/"); root != objects.end()) {
    std::erase(root->second.members, "FOUND/");
  }
  return ::testing::AssertionSuccess();
}

// --- The operations ------------------------------------------------------

// Mounts a volume over device, as each vq2 command does, and runs body on
// it; a failed mount read ends it.
Outcome OnVolume(SectorDevice& device,
                 const std::function<Outcome(Volume&)>& body) {
  FixedServices fixed;
  Volume volume(device, kKivoProfile, fixed.services());
  if (Outcome mounted = volume.Mount(); !mounted.ok()) return mounted;
  return body(volume);
}

HostBytesSource Host(std::vector<uint8_t> bytes) {
  return [bytes = std::move(bytes)] { return HostFileBytes{bytes}; };
}

// The lookup vq2 makes before it makes a member: fine when the name is not
// there. A name a fault made appear would be a fault of the lookup.
Outcome NameIsFree(Volume& volume, const std::string& path) {
  MemberResult found = FindMemberNamed(volume, path);
  if (found.ok()) {
    ADD_FAILURE() << path << " found";
    return Outcome::Refused(Failure::kNotFound, Step::kReadMember);
  }
  return found.outcome.failure == Failure::kNotFound ? Outcome::Success()
                                                     : found.outcome;
}

// The file a path names, as vq2 looks it up.
Result<uint32_t> FileNamed(Volume& volume, const std::string& path) {
  MemberResult found = FindMemberNamed(volume, path);
  if (!found.ok()) return {found.outcome};
  if (!IsFileDescriptor(found.value.descriptor)) {
    return {Outcome::Refused(Failure::kNotAFile, Step::kReadMember)};
  }
  return {Outcome::Success(), found.value.address};
}

// The directory a path names, as vq2 resolves it: one it cannot read is
// not found.
Outcome ResolveParent(Volume& volume, const std::string& path,
                      DirectoryRef& parent) {
  std::optional<DirectoryRef> found = ResolveDirectoryRef(volume, path);
  if (!found) return Outcome::Refused(Failure::kNotFound);
  parent = *found;
  return Outcome::Success();
}

const std::vector<uint8_t> kNewBytes = CheckPattern(1500, 9);

RecordRequest NewFile(const DirectoryRef& parent, const std::string& name) {
  return {Host(kNewBytes), static_cast<uint32_t>(kNewBytes.size()), name,
          parent, kKivoProfile.file};
}

const BusyVolume& Busy() {
  static const BusyVolume* busy = new BusyVolume();
  return *busy;
}

// The busy volume after a change made without faults.
Image BusyAfter(const std::function<Outcome(Volume&)>& change) {
  MemoryDevice medium(Busy().image());
  EXPECT_TRUE(OnVolume(medium, change).ok());
  return medium.bytes;
}

struct Operation {
  const char* name;
  std::function<Image()> fixture;
  std::function<Outcome(SectorDevice&)> run;
  bool reads = true;  // whether it reads at all
  // What else a fault may leave, where one write cannot make the change
  // whole: a finding of a kind kNeverLeft holds that this says it may.
  std::function<bool(const Finding&)> may_leave = nullptr;
  bool keeps_objects = false;  // it moves sectors only
  // A tree operation, many objects made or removed: a fault may leave it
  // done in part, each object whole or absent.
  bool in_part = false;
};

// The host folder put -r records: two files, and a folder holding one.
const std::filesystem::path& HostTree() {
  static const test::TempDir* dir = [] {
    auto* made = new test::TempDir();
    const std::filesystem::path tree = made->path() / "TREE";
    std::filesystem::create_directories(tree / "INNER");
    test::WriteFileBytes(tree / "ONE.TXT", CheckPattern(700, 5));
    test::WriteFileBytes(tree / "TWO.BIN", CheckPattern(1100, 6));
    test::WriteFileBytes(tree / "INNER" / "THREE.TXT", CheckPattern(90, 7));
    return made;
  }();
  static const std::filesystem::path tree = dir->path() / "TREE";
  return tree;
}

// Runs vq2 with args over device, as the rows above run the core's
// operations over it: IMAGE stands for an image file whose transfers all go
// to device instead. A success is Success; any failure is told as the
// device's failed transfer, which the table's device is the cause of.
Outcome Vq2Over(SectorDevice& device, const std::vector<std::string>& args) {
  static const test::TempDir* dir = new test::TempDir();
  const std::filesystem::path image = dir->path() / "v.img";
  if (!std::filesystem::exists(image)) {
    test::WriteFileBytes(image, Busy().image());
  }
  std::vector<std::string> words;
  for (const std::string& arg : args) {
    words.push_back(arg == "IMAGE" ? image.string() : arg);
  }
  const int status = test::Vq2OnDevice(words, [&device](SectorDevice&) {
                       return std::make_unique<RecordingDevice>(device);
                     }).status;
  if (status == 0) return Outcome::Success();
  return Outcome::TransferFailed(Step::kWriteDat, 5);
}

// The sub-directory the move takes from /DOCS into the root.
constexpr uint32_t kSub = 18;

const Operation kOperations[] = {
    {"MakeDirectory", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         DirectoryRef docs;
         if (Outcome o = ResolveParent(volume, "/DOCS/", docs); !o.ok()) {
           return o;
         }
         if (Outcome o = NameIsFree(volume, "/DOCS/NEW"); !o.ok()) return o;
         return MakeDirectory(volume, docs, "NEW").outcome;
       });
     }},
    {"RemoveDirectory",
     // SUB emptied first.
     [] {
       return BusyAfter([](Volume& volume) {
         return DeleteFile(volume, Busy().file("/DOCS/SUB/C.BIN").fdt);
       });
     },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         uint32_t sub = ResolveDirectory(volume, "/DOCS/SUB");
         if (sub == 0) return Outcome::Refused(Failure::kNotFound);
         return RemoveDirectory(volume, sub);
       });
     }},
    {"RecordFile", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         DirectoryRef docs;
         if (Outcome o = ResolveParent(volume, "/DOCS/", docs); !o.ok()) {
           return o;
         }
         if (Outcome o = NameIsFree(volume, "/DOCS/NEW.TXT"); !o.ok()) {
           return o;
         }
         return RecordFile(volume, NewFile(docs, "NEW.TXT")).outcome;
       });
     }},
    // As vq2 put --replace: the new file takes the old one's slot.
    {"ReplaceFile", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         DirectoryRef docs;
         if (Outcome o = ResolveParent(volume, "/DOCS/", docs); !o.ok()) {
           return o;
         }
         Result<uint32_t> old = FileNamed(volume, "/DOCS/B.TXT");
         if (!old.ok()) return old.outcome;
         return ReplaceFile(volume, old.value, NewFile(docs, "B.TXT")).outcome;
       });
     }},
    {"DeleteFile", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         Result<uint32_t> file = FileNamed(volume, "/DOCS/B.TXT");
         if (!file.ok()) return file.outcome;
         return DeleteFile(volume, file.value);
       });
     }},
    {"RenameFile", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         Result<uint32_t> file = FileNamed(volume, "/A.TXT");
         if (!file.ok()) return file.outcome;
         if (Outcome o = NameIsFree(volume, "/Z.TXT"); !o.ok()) return o;
         return RenameFile(volume, file.value, "Z.TXT");
       });
     }},
    {"SaveStartupFile",
     // The busy volume's startup file deleted first.
     [] {
       return BusyAfter(
           [](Volume& volume) { return DeleteStartupFile(volume); });
     },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         return SaveStartupFile(volume, Host(kNewBytes),
                                static_cast<uint32_t>(kNewBytes.size()),
                                "START.COM")
             .outcome;
       });
     }},
    {"DeleteStartupFile", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return OnVolume(
           device, [](Volume& volume) { return DeleteStartupFile(volume); });
     }},
    // Two directories change, one write each: the member is listed in the
    // new one before the old one lets it go, so that a fault between leaves
    // it listed twice, never not at all; the check then keeps one listing.
    {"MoveMember", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         DirectoryRef docs;
         DirectoryRef root;
         if (Outcome o = ResolveParent(volume, "/DOCS/", docs); !o.ok()) {
           return o;
         }
         if (Outcome o = ResolveParent(volume, "/", root); !o.ok()) return o;
         MemberResult sub = FindMemberNamed(volume, "/DOCS/SUB");
         if (!sub.ok()) return sub.outcome;
         EXPECT_EQ(sub.value.address, kSub);
         if (Outcome o = NameIsFree(volume, "/SUB"); !o.ok()) return o;
         return MoveMember(volume, sub.value.address, docs, root, "SUB");
       });
     },
     true,
     [](const Finding& finding) {
       return (finding.kind == FindingKind::kSharedSector ||
               finding.kind == FindingKind::kWrongParent) &&
              finding.sector == kSub;
     }},
    // A directory moved is listed at its copy before its members record the
    // copy as their parent.
    {"Defragment",
     // /A.TXT deleted first, leaving a gap at the start.
     [] {
       return BusyAfter([](Volume& volume) {
         return DeleteFile(volume, Busy().file("/A.TXT").fdt);
       });
     },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         Result<DefragPlan> plan = PlanDefrag(volume);
         if (!plan.ok()) return plan.outcome;
         EXPECT_FALSE(plan.value.moves.empty());
         return Defragment(volume, plan.value);
       });
     },
     true,
     [](const Finding& finding) {
       return finding.kind == FindingKind::kWrongParent;
     },
     true},
    // The run committed and the descriptor restored before the slot names
    // it: a fault leaves at worst sectors nothing lists.
    {"UndeleteFile",
     // /DOCS/B.TXT deleted first.
     [] {
       return BusyAfter([](Volume& volume) {
         return DeleteFile(volume, Busy().file("/DOCS/B.TXT").fdt);
       });
     },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         return Undelete(volume, {Busy().file("/DOCS/B.TXT").fdt}).outcome;
       });
     }},
    // The members are linked into the directory while nothing lists it; its
    // own slot, written last, brings it back whole.
    {"UndeleteDirectory",
     // /DOCS/SUB emptied and removed first.
     [] {
       return BusyAfter([](Volume& volume) {
         if (Outcome o = DeleteFile(volume, Busy().file("/DOCS/SUB/C.BIN").fdt);
             !o.ok()) {
           return o;
         }
         return RemoveDirectory(volume, kSub);
       });
     },
     [](SectorDevice& device) {
       return OnVolume(device, [](Volume& volume) {
         Result<UndeleteReport> undone = Undelete(volume, {kSub});
         EXPECT_TRUE(!undone.ok() || undone.value.restored.size() == 2);
         return undone.outcome;
       });
     }},
    // vq2 put -r: a folder of files and a folder, made and recorded one by
    // one, each run committed before the slot that names it.
    {"PutTree", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return Vq2Over(device,
                      {"put", "-r", "IMAGE", HostTree().string(), "/DOCS/"});
     },
     true, nullptr, false, true},
    // vq2 rm -r: every member unlinked, then all the runs freed in one DAT
    // and one MAT write; a fault before that leaves sectors nothing holds.
    {"RemoveTree", [] { return Busy().image(); },
     [](SectorDevice& device) {
       return Vq2Over(device, {"rm", "-r", "IMAGE", "/DOCS"});
     },
     true, nullptr, false, true},
    {"FormatVolume", [] { return Image(kImageSize, 0); },
     [](SectorDevice& device) {
       FixedServices fixed;
       return FormatVolume(device, {"FAULTS", "FRESH"}, fixed.services());
     },
     false},
};

// The operations move at most this many sectors a call, as the desktop
// programs' image store and the raw drive take them, so that the long runs
// (a file's data, a new volume's data sectors) are several transfers.
constexpr int32_t kSectorsPerCall = 63;

// A medium in memory that takes kSectorsPerCall sectors a call.
struct Medium {
  explicit Medium(Image image = {}) : memory(std::move(image)) {
    calls.max_sectors = kSectorsPerCall;
  }
  MemoryDevice memory;
  RecordingDevice calls{memory};
};

// An operation as it runs without faults.
struct Baseline {
  Image before;
  Objects objects_before;
  Image after;
  Objects objects_after;
  std::size_t reads = 0;
  std::size_t writes = 0;
};

const Baseline& BaselineOf(const Operation& operation) {
  static std::map<const Operation*, Baseline> baselines;
  auto [it, made] = baselines.try_emplace(&operation);
  Baseline& base = it->second;
  if (!made) return base;
  base.before = operation.fixture();
  base.objects_before = ReadBack(base.before);
  Medium medium(base.before);
  EXPECT_EQ(operation.run(medium.calls), Outcome::Success());
  for (const Transfer& t : medium.calls.transfers) {
    EXPECT_LE(t.count, kSectorsPerCall);
    ++(t.kind == Transfer::kRead ? base.reads : base.writes);
  }
  base.after = medium.memory.bytes;
  base.objects_after = ReadBack(base.after);
  return base;
}

// --- The table -----------------------------------------------------------

struct FaultCase {
  const Operation* operation;
  Fault::Mode mode;
  Fault::Counts counts;
};

std::string NameOf(const FaultCase& c) {
  static constexpr const char* kModes[] = {"Once", "FromThenOn", "PowerCut"};
  return std::string(c.operation->name) + "_" + kModes[c.mode] +
         (c.counts == Fault::kReads ? "AtEachRead" : "AtEachWrite");
}
void PrintTo(const FaultCase& c, std::ostream* out) { *out << NameOf(c); }

std::vector<FaultCase> AllCases() {
  std::vector<FaultCase> cases;
  for (const Operation& operation : kOperations) {
    for (Fault::Mode mode :
         {Fault::kOnce, Fault::kFromThenOn, Fault::kPowerCut}) {
      for (Fault::Counts counts : {Fault::kReads, Fault::kWrites}) {
        if (counts == Fault::kReads && !operation.reads) continue;
        cases.push_back({&operation, mode, counts});
      }
    }
  }
  return cases;
}

// How the runs of one case ended.
struct Tally {
  int runs = 0;
  int succeeded = 0;
  int refused = 0;
  int failed = 0;
  int no_volume = 0;  // the medium no longer read as a volume (formatter)
  int repaired = 0;   // the checker found the volume in error
  std::map<std::string, int> kinds;  // runs with a finding of that kind

  std::string Summary(const std::string& name) const {
    std::ostringstream text;
    text << "[  faults  ] " << name << ": " << runs << " runs, " << succeeded
         << " succeeded, " << refused << " refused, " << failed << " failed";
    if (no_volume > 0) text << ", " << no_volume << " left no volume";
    text << "; " << repaired << " needed a repair";
    const char* separator = ": ";
    for (const auto& [kind, count] : kinds) {
      text << separator << kind << " " << count;
      separator = ", ";
    }
    return text.str();
  }
};

class FaultTableTest : public ::testing::TestWithParam<FaultCase> {};

TEST(FaultTableBaselineTest,
     EveryOperationChangesAHealthyVolumeIntoAHealthyOne) {
  for (const Operation& operation : kOperations) {
    SCOPED_TRACE(operation.name);
    const Baseline& base = BaselineOf(operation);
    EXPECT_GT(base.writes, 0u);
    EXPECT_EQ(base.reads > 0, operation.reads);
    EXPECT_NE(base.before, base.after);
    // The formatter starts from a blank medium, which holds no volume.
    if (operation.keeps_objects) {
      EXPECT_EQ(base.objects_before, base.objects_after);
    } else if (operation.reads) {
      EXPECT_NE(base.objects_before, base.objects_after);
    }
    for (const Image* image : {&base.before, &base.after}) {
      if (image == &base.before && !operation.reads) continue;
      CheckReport report = Check(*image);
      EXPECT_EQ(report.status, CheckStatus::kChecked);
      EXPECT_EQ(report.errors(), 0u) << Describe(report.findings);
    }
  }
}

TEST_P(FaultTableTest, NoFaultLeavesWhatACheckCannotRepair) {
  const FaultCase& c = GetParam();
  const Operation& operation = *c.operation;
  const Baseline& base = BaselineOf(operation);
  const std::size_t total =
      c.counts == Fault::kReads ? base.reads : base.writes;
  ASSERT_GT(total, 0u);
  // A formatter's fault may leave no volume at all; a volume it left is
  // judged against the one it makes.
  const bool formats = !operation.reads;
  const Objects& objects_before =
      formats ? base.objects_after : base.objects_before;

  Tally tally;
  Medium medium;
  for (std::size_t n = 1; n <= total; ++n) {
    const Fault fault{c.counts, c.mode, n};
    SCOPED_TRACE(::testing::Message() << operation.name << ", " << fault);
    medium.memory.bytes = base.before;
    medium.calls.transfers.clear();
    FailingDevice device(medium.calls, fault);
    const Outcome outcome = operation.run(device);
    ASSERT_FALSE(device.failed.empty()) << "the fault was never met";
    ++tally.runs;

    // What the operation said, against what reached the medium.
    const Image& image = medium.memory.bytes;
    if (outcome.ok()) {
      ++tally.succeeded;
      EXPECT_TRUE(test::BytesEqual(image, base.after))
          << " (reported success, but the medium differs from the result)";
    } else if (outcome.failure == Failure::kTransfer) {
      ++tally.failed;
      EXPECT_EQ(outcome.code, 5) << "the code the device failed with";
    } else {
      ++tally.refused;
      EXPECT_TRUE(test::BytesEqual(image, base.before))
          << " (refused, but the medium changed)";
    }

    // Rebooted: what the next program to mount the medium sees.
    CheckReport plain = Check(image);
    if (formats && plain.status == CheckStatus::kNotAVolume) {
      EXPECT_FALSE(outcome.ok());
      ++tally.no_volume;
      continue;
    }
    EXPECT_EQ(plain.status, CheckStatus::kChecked);
    EXPECT_TRUE(EachObjectBeforeOrAfter(ReadBack(image), objects_before,
                                        base.objects_after, operation.in_part))
        << " (as left by the fault)";
    std::set<std::string> kinds;
    for (const Finding& finding : plain.findings) {
      EXPECT_TRUE(std::find(std::begin(kNeverLeft), std::end(kNeverLeft),
                            finding.kind) == std::end(kNeverLeft) ||
                  (operation.may_leave && operation.may_leave(finding)))
          << "the check finds " << NameOf(finding.kind) << ":"
          << Describe(plain.findings);
      kinds.insert(NameOf(finding.kind));
    }
    if (plain.errors() == 0) continue;
    ++tally.repaired;
    for (const std::string& kind : kinds) ++tally.kinds[kind];

    // Repaired, then checked again.
    Image repaired;
    CheckReport repair = CheckAndRepair(image, repaired);
    EXPECT_EQ(repair.status, CheckStatus::kChecked);
    EXPECT_TRUE(repair.written);
    EXPECT_TRUE(repair.errors_after_repair.empty())
        << Describe(repair.errors_after_repair);
    CheckReport again = Check(repaired);
    EXPECT_EQ(again.status, CheckStatus::kChecked);
    EXPECT_EQ(again.errors(), 0u) << Describe(again.findings);
    Objects left = ReadBack(repaired);
    EXPECT_TRUE(WithoutFound(left));
    EXPECT_TRUE(EachObjectBeforeOrAfter(left, objects_before,
                                        base.objects_after, operation.in_part))
        << " (after the repairs)";
  }
  std::cout << tally.Summary(NameOf(c)) << "\n";
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultTableTest,
                         ::testing::ValuesIn(AllCases()),
                         [](const auto& row) { return NameOf(row.param); });

// --- Read-only commands under a read that fails once -------------------------

// A read that fails once and works when tried again is the commonest fault of
// a worn floppy. A command that reads only may fail then, but it must never
// succeed with other words than it prints without the fault: a listing of
// the wrong thing, a copy of another file, a search that missed a member.

// A tree the read-only commands walk: /D holds a file and /D/E, /D/E holds a
// file; the root holds a file and the startup file.
class ReadFaultTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = (dir_.path() / "v.img").string();
    Ok({"mkfs", image_});
    const std::string host = (dir_.path() / "host").string();
    test::WriteFileBytes(host, std::vector<uint8_t>(1300, 0x5A));
    Ok({"mkdir", "-p", image_, "/D/E"});
    Ok({"put", image_, host, "/D/F"});
    Ok({"put", image_, host, "/D/E/G"});
    Ok({"put", image_, host, "/R"});
    Ok({"startup", image_, "set", host, "BOOT.BIN"});
  }

  void Ok(const std::vector<std::string>& args) {
    test::Vq2Result result = test::Vq2(args);
    ASSERT_EQ(result.status, 0) << result;
  }

  // What a run left: its status and streams, and the host files get wrote.
  struct Run {
    int status;
    std::string out;
    std::map<std::string, std::vector<uint8_t>> copies;
  };

  // Runs args (IMAGE and OUT standing for the image and a fresh folder)
  // over a device that fails the read fail_at once (0: none); reads takes
  // how many reads reached the device.
  Run RunWithFault(const std::vector<std::string>& args, std::size_t fail_at,
                   std::size_t& reads) {
    const std::filesystem::path out = dir_.path() / "out";
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    std::vector<std::string> words{"vq2"};
    for (const std::string& arg : args) {
      words.push_back(arg == "IMAGE" ? image_
                      : arg == "OUT" ? out.string()
                                     : arg);
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    reads = 0;
    cli::Environment environment{{in_, out_, err_}, fixed_.services()};
    environment.image_device = [&reads, fail_at](SectorDevice& image) {
      return std::make_unique<FailingDevice>(
          image, [&reads, fail_at](const Transfer& transfer) {
            if (transfer.kind != Transfer::kRead) return false;
            return ++reads == fail_at;
          });
    };
    out_.str("");
    err_.str("");
    Run run{cli::Run(static_cast<int>(argv.size()), argv.data(), environment),
            out_.str(),
            {}};
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(out)) {
      const std::string name =
          std::filesystem::relative(entry.path(), out).string();
      run.copies[name] = entry.is_regular_file()
                             ? test::ReadFileBytes(entry.path())
                             : std::vector<uint8_t>{};
    }
    return run;
  }

  test::TempDir dir_;
  std::string image_;
  FixedServices fixed_;
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ReadFaultTableTest, AReadThatFailsOnceNeverYieldsAnotherSuccess) {
  const std::vector<std::vector<std::string>> commands = {
      {"info", "IMAGE"},
      {"ls", "IMAGE"},
      {"ls", "IMAGE", "/D"},
      {"ls", "IMAGE", "/D/F"},
      {"ls", "IMAGE", "/D/*"},
      {"ls", "-R", "IMAGE"},
      {"ls", "--json", "IMAGE", "/D"},
      {"find", "IMAGE", "/D/*"},
      {"find", "-r", "IMAGE", "/*"},
      {"get", "IMAGE", "/D/F", "OUT"},
      {"get", "IMAGE", "/D/E/G", "OUT"},
      {"get", "-r", "IMAGE", "/D", "OUT"},
      {"get", "-r", "IMAGE", "/", "OUT"},
      {"startup", "IMAGE", "info"},
      {"check", "-n", "IMAGE"},
  };
  for (const std::vector<std::string>& args : commands) {
    std::string said;
    for (const std::string& arg : args) said += " " + arg;
    std::size_t reads = 0;
    const Run clean = RunWithFault(args, 0, reads);
    ASSERT_EQ(clean.status, 0) << said << ": " << err_.str();
    ASSERT_GT(reads, 0u) << said;
    const std::size_t clean_reads = reads;
    for (std::size_t nth = 1; nth <= clean_reads; ++nth) {
      const Run faulty = RunWithFault(args, nth, reads);
      // The fault was met: the run read as far as the read that failed.
      EXPECT_GE(reads, nth) << said << ", read " << nth;
      if (faulty.status != 0) {
        EXPECT_FALSE(err_.str().empty()) << said << ", read " << nth;
        continue;
      }
      EXPECT_EQ(faulty.out, clean.out) << said << ", read " << nth;
      EXPECT_EQ(faulty.copies, clean.copies) << said << ", read " << nth;
    }
  }
}

}  // namespace
}  // namespace vq2
