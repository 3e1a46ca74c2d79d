// Harness "change": up to four changing operations on a patched volume,
// picked and parameterised by the input: make and remove a directory,
// record a file, replace one (record the new, then delete the old, as
// `vq2 put --replace` does), delete, rename, save and delete the startup
// file, change the current directory; each on a member the volume holds or,
// when asked, on any sector. A device fault can be injected at the n-th
// transfer.
//
// Asserts, besides that nothing crashes or hangs, on a volume the checker
// calls clean (and that hides nothing behind an end of list): after each
// operation that meets no fault no slot points at free sectors and a
// success did what it says; after the last the checker still calls the
// volume clean; an operation that meets a fault leaves at worst sectors in
// use that nothing holds (the run is committed before a slot names it, the
// slot cleared before the run is released). Strict() adds that no operation
// reads more than kReadBudget sectors.
//
// Input: the seed volume u8 (seed_volumes.h), flags u8 (bit 0: disk_kivo's
// profile; bit 1: once a transfer has failed, every later one fails; bits 2-3:
// the device's transfer size, kTransferSizes), fail_at u16 (the n-th transfer
// fails; 0 none), a count byte (1 + count % 4 operations), per operation: kind
// u8, pick u8, parameter u16, name (length byte, at most 64 bytes); then
// patches. The kind's low four bits choose the operation (modulo 9); bit 4
// makes a recorded file's length parameter * 23; bit 5 gives RecordFile a
// length other than the host file's; bit 6 passes the name unchecked; bit 7
// aims at the sector parameter % 2880 instead of a member.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/startup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/volume.h"

namespace vq2::fuzz {
namespace {

using Image = std::vector<uint8_t>;

constexpr std::size_t kMaxDirectories = 32;

enum class Operation : uint8_t {
  kMakeDirectory,
  kRemoveDirectory,
  kRecordFile,
  kReplaceFile,
  kDeleteFile,
  kRenameFile,
  kSaveStartup,
  kDeleteStartup,
  kChangeDirectory,
};
constexpr uint8_t kOperations = 9;

constexpr uint8_t kLargeLength = 0x10;
constexpr uint8_t kLengthMismatch = 0x20;
constexpr uint8_t kRawName = 0x40;
constexpr uint8_t kRawAddress = 0x80;

struct Request {
  Operation operation;
  uint8_t kind;
  uint8_t pick;
  uint16_t parameter;
  std::string name;
};

// What the volume holds, as a front end finds it.
struct Directory {
  DirectoryRef ref;
  std::string path;             // empty when no path names it
  std::set<std::string> names;  // all its members' trimmed names
};
struct File {
  uint32_t address;
  uint32_t parent;  // index into the directories
  std::string name;
};
struct Members {
  std::vector<Directory> directories;
  std::vector<File> files;
};

std::span<const uint8_t, kSectorSize> SectorOf(const Image& image, uint32_t n) {
  return std::span<const uint8_t, kSectorSize>(
      image.data() + std::size_t{n} * kSectorSize, kSectorSize);
}

Members Enumerate(Volume& volume, const Image& image) {
  Members members;
  std::vector<bool> seen(kVolumeSectors, false);
  uint32_t root = volume.state().rdt_address;
  if (root > kLastSector) return members;
  seen[root] = true;
  members.directories.push_back(
      {{root, ReadU32(SectorOf(image, root), desc::kSerial)}, "/", {}});
  for (std::size_t next = 0; next < members.directories.size(); ++next) {
    Result<std::vector<ListRow>> listed =
        ListDirectory(volume, members.directories[next].ref.address);
    if (!listed.ok()) continue;
    members.directories[next].names =
        MemberNames(image, members.directories[next].ref.address);
    for (const ListRow& row : listed.value) {
      Directory& directory = members.directories[next];
      if (row.kind == MemberKind::kFile) {
        members.files.push_back(
            {row.address, static_cast<uint32_t>(next), row.name});
      }
      if (row.kind != MemberKind::kDirectory || seen[row.address] ||
          members.directories.size() >= kMaxDirectories) {
        continue;
      }
      seen[row.address] = true;
      std::string path;
      if (!directory.path.empty()) {
        path = directory.path == "/" ? "/" + row.name
                                     : directory.path + "/" + row.name;
        if (ResolveDirectory(volume, path) != row.address) path.clear();
      }
      members.directories.push_back(
          {{row.address, ReadU32(SectorOf(image, row.address), desc::kSerial)},
           path,
           {}});
    }
  }
  return members;
}

// A name as the front ends let it through: the forbidden characters and
// zero bytes out, blanks trimmed, at most 64 bytes, and none of the names
// in taken.
std::string AcceptableName(const std::string& wanted,
                           const std::set<std::string>& taken) {
  std::string name;
  for (char c : wanted) {
    if (c != '\0' && !HasForbiddenNameChar(std::string_view(&c, 1))) {
      name.push_back(c);
    }
  }
  name = std::string(TrimBlanks(name));
  if (name.size() > kMaxNameLength) {
    name = std::string(TrimBlanks(name.substr(0, kMaxNameLength)));
  }
  if (name.empty()) name = "N";
  for (uint32_t k = 1; taken.contains(name); ++k) {
    std::string suffix = "~" + std::to_string(k);
    name = std::string(
               TrimBlanks(name.substr(0, kMaxNameLength - suffix.size()))) +
           suffix;
  }
  return name;
}

// Host bytes that differ from sector to sector.
std::vector<uint8_t> HostBytes(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 131 + i / 512 * 7 + 1) % 251 + 1);
  }
  return bytes;
}

// The one host file the operations record, made again when its length
// changes; its source gives its bytes as a front end's read of it would.
class HostFile {
 public:
  HostBytesSource WithLength(uint32_t length) {
    if (length != bytes_.size()) bytes_ = HostBytes(length);
    return [this] { return HostFileBytes{bytes_, 0, false}; };
  }

 private:
  std::vector<uint8_t> bytes_;  // HostBytes(0)
};

class ChangeRun {
 public:
  // volume runs the operations over device; observer, over the same image
  // without faults, finds the members and looks at the results.
  ChangeRun(Volume& volume, FaultyDevice& device, Volume& observer,
            const Profile& profile)
      : volume_(volume),
        device_(device),
        observer_(observer),
        profile_(profile) {}

  void Run(const std::vector<Request>& requests) {
    Image& image = device_.image();
    // Damage the check does not see can come to life through a new entry;
    // such a volume is only held to not crashing.
    strict_ = !ShowsDamage(image) && !HasEntriesAfterEndOfList(image) &&
              IsClean(CheckImage(image, profile_));
    // What ran, for the failure messages.
    std::string done;
    for (const Request& request : requests) {
      // A name the front ends refuse may well make the volume unclean.
      if ((request.kind & kRawName) != 0) strict_ = false;
      Members members = Enumerate(observer_, image);
      device_.StartOperation();
      done += (done.empty() ? "" : "; ") + Apply(request, members);
      if (!strict_) continue;
      if (device_.faulted()) {
        CheckAfterFault(done);
        return;  // the volume may now hold what nothing owns
      }
      // The cheap test after each operation, the checker at the end.
      std::vector<FreeSectorLink> links = SlotsAtFreeSectors(image);
      VQ2_FUZZ_EXPECT(links.empty(), done + ": " + Describe(links.front()));
    }
    if (strict_) CheckStillClean(done);
  }

 private:
  // Runs the request; returns what it did, for failure messages.
  std::string Apply(const Request& request, const Members& members) {
    const auto& directories = members.directories;
    const auto& files = members.files;
    bool raw = (request.kind & kRawAddress) != 0;
    uint32_t raw_address = request.parameter % kVolumeSectors;
    const Directory* directory =
        directories.empty() ? nullptr
                            : &directories[request.pick % directories.size()];
    const File* file =
        files.empty() ? nullptr : &files[request.pick % files.size()];
    auto name_in = [&](const Directory* in) {
      if ((request.kind & kRawName) != 0) return request.name;
      static const std::set<std::string> kNone;
      return AcceptableName(request.name, in ? in->names : kNone);
    };

    switch (request.operation) {
      case Operation::kMakeDirectory: {
        if (!directory) return "none";
        std::string name = name_in(directory);
        Result<uint32_t> made = MakeDirectory(volume_, directory->ref, name);
        if (made.ok() && Verifying()) {
          ExpectListed(directory->ref.address, made.value, name);
          Result<std::vector<ListRow>> listed =
              ListDirectory(observer_, made.value);
          VQ2_FUZZ_EXPECT(listed.ok() && listed.value.empty(),
                          "a new directory is not empty");
        }
        return "mkdir " + name + " in " +
               std::to_string(directory->ref.address);
      }
      case Operation::kRemoveDirectory: {
        uint32_t address = raw         ? raw_address
                           : directory ? directory->ref.address
                                       : 0;
        if (address == 0) return "none";
        RemoveDirectory(volume_, address);
        return "rmdir " + std::to_string(address);
      }
      case Operation::kRecordFile: {
        if (!directory) return "none";
        std::string name = name_in(directory);
        Record(directory->ref, name, request);
        return "record " + name + " in " +
               std::to_string(directory->ref.address);
      }
      case Operation::kReplaceFile: {
        if (!file) return "none";
        // The front ends replace only under a name they accept.
        std::string name(TrimBlanks(file->name));
        if (name.empty() || HasForbiddenNameChar(name)) return "none";
        const Directory& parent = directories[file->parent];
        Record(parent.ref, name, request, file->address);
        return "replace " + std::to_string(file->address);
      }
      case Operation::kDeleteFile: {
        uint32_t address = raw ? raw_address : file ? file->address : 0;
        if (address == 0) return "none";
        Outcome deleted = DeleteFile(volume_, address);
        if (deleted.ok() && !raw && Verifying()) {
          VQ2_FUZZ_EXPECT(
              !Listed(directories[file->parent].ref.address, address),
              "a deleted file is still listed");
        }
        return "delete " + std::to_string(address);
      }
      case Operation::kRenameFile: {
        uint32_t address = raw ? raw_address : file ? file->address : 0;
        if (address == 0) return "none";
        std::string name =
            name_in(raw || !file ? nullptr : &directories[file->parent]);
        Outcome renamed = RenameFile(volume_, address, name);
        if (renamed.ok() && Verifying()) {
          VQ2_FUZZ_EXPECT(
              DescriptorName(SectorOf(device_.image(), address)) == name,
              "renamed to " + name);
        }
        return "rename " + std::to_string(address) + " to " + name;
      }
      case Operation::kSaveStartup: {
        std::string name = name_in(nullptr);
        uint32_t length = Length(request);
        uint32_t asked = (request.kind & kLengthMismatch) ? length + 1 : length;
        Result<uint32_t> saved =
            SaveStartupFile(volume_, host_.WithLength(length), asked, name);
        if (saved.ok() && Verifying()) {
          VQ2_FUZZ_EXPECT(ReadU32(SectorOf(device_.image(), 0),
                                  boot::kStartupFdtAddress) == saved.value,
                          "the boot sector does not name the startup file");
          ExpectFileBytes(saved.value, length);
        }
        return "save startup " + name;
      }
      case Operation::kDeleteStartup:
        DeleteStartupFile(volume_);
        return "delete startup";
      case Operation::kChangeDirectory: {
        if (!directory || directory->path.empty()) return "none";
        ChangeDirectory(volume_, directory->path);
        return "cd " + directory->path;
      }
    }
    return "none";
  }

  uint32_t Length(const Request& request) const {
    return (request.kind & kLargeLength) ? uint32_t{request.parameter} * 23
                                         : request.parameter;
  }

  // Records the host file in parent; over the file at `replacing`, which
  // hands its slot to the new one, when that is not 0.
  std::optional<uint32_t> Record(const DirectoryRef& parent,
                                 const std::string& name,
                                 const Request& request,
                                 uint32_t replacing = 0) {
    uint32_t length = Length(request);
    uint32_t asked = (request.kind & kLengthMismatch) ? length + 1 : length;
    RecordRequest record{host_.WithLength(length), asked, name, parent,
                         profile_.file};
    Result<uint32_t> recorded = replacing != 0
                                    ? ReplaceFile(volume_, replacing, record)
                                    : RecordFile(volume_, record);
    if (!recorded.ok()) return std::nullopt;
    VQ2_FUZZ_EXPECT(asked == length, "recorded a host file that changed");
    if (Verifying()) {
      ExpectListed(parent.address, recorded.value, name);
      VQ2_FUZZ_EXPECT(replacing == 0 || !Listed(parent.address, replacing),
                      "the replaced file is still listed");
      ExpectFileBytes(recorded.value, length);
    }
    return recorded.value;
  }

  // Whether a success is held to what it says: on a volume the checker
  // called clean, with a name the front ends accept, and no fault met. On a
  // damaged volume a new run may cover the parent's own sectors.
  bool Verifying() const { return strict_ && !device_.faulted(); }

  bool Listed(uint32_t directory, uint32_t member) {
    Result<std::vector<ListRow>> listed = ListDirectory(observer_, directory);
    return listed.ok() && std::any_of(listed.value.begin(), listed.value.end(),
                                      [&](const ListRow& row) {
                                        return row.address == member;
                                      });
  }

  void ExpectListed(uint32_t directory, uint32_t member,
                    const std::string& name) {
    Result<std::vector<ListRow>> listed = ListDirectory(observer_, directory);
    VQ2_FUZZ_EXPECT(listed.ok(), "the parent cannot be listed");
    bool found = std::any_of(
        listed.value.begin(), listed.value.end(), [&](const ListRow& row) {
          return row.address == member && TrimBlanks(row.name) == name;
        });
    VQ2_FUZZ_EXPECT(found,
                    name + " is not listed in " + std::to_string(directory));
  }

  // The recorded file holds the host bytes behind its FDT, zero-padded.
  void ExpectFileBytes(uint32_t fdt, uint32_t length) {
    const Image& image = device_.image();
    ConstSectorBytes descriptor = SectorOf(image, fdt);
    VQ2_FUZZ_EXPECT(IsValidFileDescriptor(descriptor), "no FDT recorded");
    VQ2_FUZZ_EXPECT(ReadU32(descriptor, desc::kFileSize) == length, "FileSize");
    std::vector<uint8_t> expected = HostBytes(length);
    std::size_t start = (std::size_t{fdt} + 1) * kSectorSize;
    VQ2_FUZZ_EXPECT(start + length <= image.size(), "a file past the volume");
    VQ2_FUZZ_EXPECT(
        std::equal(expected.begin(), expected.end(),
                   image.begin() + static_cast<std::ptrdiff_t>(start)),
        "the recorded bytes differ from the host file");
  }

  void CheckStillClean(const std::string& what) {
    Image& image = device_.image();
    CheckReport report = CheckImage(image, profile_);
    VQ2_FUZZ_EXPECT(IsClean(report), what +
                                         " left a clean volume with findings " +
                                         DescribeFindings(report.findings));
  }

  // A fault at any single write leaves at worst sectors in use that nothing
  // holds, which the check frees.
  void CheckAfterFault(const std::string& what) {
    Image& image = device_.image();
    std::vector<FreeSectorLink> links = SlotsAtFreeSectors(image);
    VQ2_FUZZ_EXPECT(links.empty(),
                    what + " met a fault and left " + Describe(links.front()));
    CheckReport report = CheckImage(image, profile_);
    for (const Finding& finding : report.findings) {
      bool harmless = finding.kind == FindingKind::kLeak ||
                      finding.kind == FindingKind::kOrphanData ||
                      finding.kind == FindingKind::kMatFreeCount ||
                      finding.kind == FindingKind::kMatFirstFree ||
                      !IsError(finding);
      VQ2_FUZZ_EXPECT(harmless, what + " met a fault and left findings " +
                                    DescribeFindings(report.findings));
    }
  }

  Volume& volume_;
  FaultyDevice& device_;
  Volume& observer_;
  const Profile& profile_;
  bool strict_ = false;
  static HostFile host_;
};

HostFile ChangeRun::host_;

}  // namespace
}  // namespace vq2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vq2;
  using namespace vq2::fuzz;
  InputReader in(std::span<const uint8_t>(data, size));
  uint8_t seed_volume = in.U8();
  uint8_t flags = in.U8();
  uint16_t fail_at = in.U16();
  std::vector<Request> requests(1 + in.U8() % 4);
  for (Request& request : requests) {
    request.kind = in.U8();
    request.operation =
        static_cast<Operation>((request.kind & 0x0F) % kOperations);
    request.pick = in.U8();
    request.parameter = in.U16();
    request.name = in.Text(kMaxNameLength);
  }
  static ReusedImage reused;
  Image& image = reused.Load(seed_volume, in.Rest());

  FaultyDevice device(image, reused.dirty());
  device.set_max_sectors(kTransferSizes[(flags >> 2) & 3]);
  FixedServices fixed;
  const Profile& profile = (flags & 1) ? kDiskKivoProfile : kKivoProfile;
  Volume volume(device, profile, fixed.services());
  if (!profile.mount_reads_boot_sector) {
    std::array<uint8_t, kSectorSize> boot{};
    if (device.Read(kBootSectorAddress, 1, boot) != kTransferOk) return 0;
    volume.UseBootSector(boot);
  }
  if (!volume.Mount().ok()) return 0;
  FaultyDevice plain(image, reused.dirty());
  Volume observer(plain, kKivoProfile, fixed.services());
  if (!observer.Mount().ok()) return 0;
  // Faults start once the volume is mounted, so that they meet the
  // operations.
  device.FailAt(fail_at, (flags & 2) != 0, Counted::kAll);
  ChangeRun(volume, device, observer, profile).Run(requests);
  return 0;
}
