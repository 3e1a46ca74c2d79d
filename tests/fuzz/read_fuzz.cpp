// Harness "read": mounts a patched volume and takes every read path over it,
// the way the front ends do: the volume's state, a walk of every directory
// reached (ResolveDirectory, ResolveDirectoryRef, ChangeDirectory,
// ListDirectory), searches with patterns (FindEntry, FindNextEntry,
// FindMemberNamed), the parent-slot search, and a copy out of every file
// found. Asserts that nothing is written, that every member reported is what
// the image's bytes hold, and that a copy holds exactly the file's bytes up
// to its size, inside the folder it was asked for.
//
// Input: flags u8 (bit 0: disk_kivo's profile; bit 1: once a read has
// failed, every later one fails), fail_at u16 (the n-th read fails; 0 none),
// a pattern (length byte, at most 64 bytes), then patches.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/volume.h"

// A copy made here lives for microseconds and its durability is not under
// test, while a real fsync costs milliseconds on a disk: a thousand times
// the rest of a run. The core's flush of a copy lands here.
extern "C" int fsync(int) { return 0; }

namespace vq2::fuzz {
namespace {

namespace fs = std::filesystem;

// Budgets that keep a run short whatever the image holds.
constexpr std::size_t kMaxDirectories = 32;
constexpr std::size_t kMaxFiles = 8;
constexpr std::size_t kMaxSearches = 6;
constexpr std::size_t kMaxNext = 48;
constexpr std::size_t kMaxParentSearches = 4;

using Image = std::vector<uint8_t>;

std::span<const uint8_t, kSectorSize> SectorOf(const Image& image, uint32_t n) {
  return std::span<const uint8_t, kSectorSize>(
      image.data() + std::size_t{n} * kSectorSize, kSectorSize);
}

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The last name of a path as the walk splits it.
std::string LastName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('/') + 1);
}

std::string ChildPath(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

struct Reached {
  uint32_t address;
  std::string path;
  bool path_names_it;  // the path resolves to this directory
};

class ReadRun {
 public:
  ReadRun(Volume& volume, FaultyDevice& device, const Image& truth,
          bool faults_injected)
      : volume_(volume),
        device_(device),
        truth_(truth),
        exact_(!faults_injected) {}

  void Run(const std::string& pattern) {
    CheckState();
    Walk();
    for (std::size_t i = 0; i < reached_.size() && i < kMaxSearches; ++i) {
      if (!reached_[i].path_names_it) continue;
      Search(reached_[i].path, pattern);
      Search(reached_[i].path, "*");
      Search(reached_[i].path, "?*");
    }
    for (std::size_t i = 0; i < files_.size(); ++i) CopyOut(files_[i], i);
  }

 private:
  // The state the mount took from the bytes it read.
  void CheckState() {
    const VolumeState& state = volume_.state();
    ConstSectorBytes boot = volume_.boot_sector();
    VQ2_FUZZ_EXPECT(state.mat_address == ReadU32(boot, boot::kMatAddress),
                    "MAT address");
    VQ2_FUZZ_EXPECT(state.rdt_address == ReadU32(boot, boot::kRdtAddress),
                    "RDT address");
    VQ2_FUZZ_EXPECT(
        state.startup_fdt_address == ReadU32(boot, boot::kStartupFdtAddress),
        "startup address");
    VQ2_FUZZ_EXPECT(
        SameBytes(volume_.mat(), SectorOf(truth_, state.mat_address)),
        "the MAT buffer is not the MAT sector");
    VQ2_FUZZ_EXPECT(
        SameBytes(volume_.rdt(), SectorOf(truth_, state.rdt_address)),
        "the RDT buffer is not the RDT sector");
    VQ2_FUZZ_EXPECT(state.volume_name == DescriptorName(volume_.rdt()),
                    "volume name");
    VQ2_FUZZ_EXPECT(
        state.free_sector_count == GetMatFreeSectorCount(volume_.mat()),
        "free count");
    VQ2_FUZZ_EXPECT(state.current_directory_address ==
                        ReadU32(volume_.rdt(), desc::kSelfAddress),
                    "current directory");
    // What the volume information shows, made from the buffers.
    std::span<const uint8_t, 4> serial(volume_.rdt().data() + desc::kSerial, 4);
    VQ2_FUZZ_EXPECT(SerialText(serial).size() == 9, SerialText(serial));
    std::span<const uint8_t, kDateTimeStampSize> created(
        volume_.rdt().data() + desc::kCreated, kDateTimeStampSize);
    StampDateText(created);
    StampTimeText(created);
    volume_.OperationSystemName();
  }

  void Walk() {
    std::vector<bool> seen(kVolumeSectors, false);
    uint32_t root = ResolveDirectory(Op(), "/");
    VQ2_FUZZ_EXPECT(root == volume_.state().rdt_address,
                    "\"/\" resolves to " + std::to_string(root));
    if (root > kLastSector) return;
    seen[root] = true;
    reached_.push_back({root, "/", true});
    for (std::size_t next = 0; next < reached_.size(); ++next) {
      Reached directory = reached_[next];
      Result<std::vector<ListRow>> listed =
          ListDirectory(Op(), directory.address);
      if (!listed.ok()) continue;
      for (const ListRow& row : listed.value) {
        CheckRow(row);
        if (row.kind == MemberKind::kFile && files_.size() < kMaxFiles) {
          files_.push_back(row);
        }
        if (row.kind != MemberKind::kDirectory || seen[row.address] ||
            reached_.size() >= kMaxDirectories) {
          continue;
        }
        seen[row.address] = true;
        // A path can name it only by its trimmed name, and only when that
        // is one name of a path.
        std::string name(TrimBlanks(row.name));
        std::string path = directory.path_names_it && !name.empty() &&
                                   name.find('/') == std::string::npos
                               ? ChildPath(directory.path, name)
                               : std::string();
        bool names_it = !path.empty() && Resolve(path) == row.address;
        reached_.push_back({row.address, path, names_it});
      }
    }
  }

  // A listed member is what its descriptor's bytes say.
  void CheckRow(const ListRow& row) {
    VQ2_FUZZ_EXPECT(row.address <= kLastSector,
                    "listed address " + std::to_string(row.address));
    ConstSectorBytes descriptor = SectorOf(truth_, row.address);
    VQ2_FUZZ_EXPECT(row.name == DescriptorName(descriptor), row.name);
    MemberKind kind = IsFileDescriptor(descriptor) ? MemberKind::kFile
                      : IsSubDirectoryDescriptor(descriptor)
                          ? MemberKind::kDirectory
                          : MemberKind::kOther;
    VQ2_FUZZ_EXPECT(row.kind == kind, "kind of " + row.name);
    if (kind == MemberKind::kFile) {
      VQ2_FUZZ_EXPECT(row.file_size == ReadU32(descriptor, desc::kFileSize),
                      "size of " + row.name);
    }
    // The parent it records, searched for its entry; reads only.
    if (parent_searches_++ < kMaxParentSearches) {
      FindParentSlot(Op(), ReadU32(descriptor, desc::kParentAddress),
                     ReadU32(descriptor, desc::kParentSerialLow), row.address);
    }
  }

  // ResolveDirectory, and what the other lookups say of the same path.
  uint32_t Resolve(const std::string& path) {
    uint32_t address = ResolveDirectory(Op(), path);
    if (address != 0) {
      VQ2_FUZZ_EXPECT(address <= kLastSector,
                      path + " resolves past the volume");
      ConstSectorBytes descriptor = SectorOf(truth_, address);
      VQ2_FUZZ_EXPECT(IsSubDirectoryDescriptor(descriptor),
                      path + " resolves to no DDT");
      VQ2_FUZZ_EXPECT(TrimBlanks(DescriptorName(descriptor)) == LastName(path),
                      path + " resolves to " + DescriptorName(descriptor));
    }
    std::optional<DirectoryRef> ref = ResolveDirectoryRef(Op(), path);
    // Two lookups of one path agree when no read failed between them.
    bool exact = exact_ && !device_.faulted();
    if (exact) {
      VQ2_FUZZ_EXPECT(ref.has_value() == (address != 0),
                      path + ": the two lookups differ");
    }
    if (ref && exact) {
      VQ2_FUZZ_EXPECT(ref->address == address, path);
      VQ2_FUZZ_EXPECT(
          ref->serial == ReadU32(SectorOf(truth_, address), desc::kSerial),
          path + ": serial");
    }
    uint32_t changed = ChangeDirectory(Op(), path);
    const VolumeState& state = volume_.state();
    if (changed != 0) {
      VQ2_FUZZ_EXPECT(state.current_directory_address == changed, path);
      VQ2_FUZZ_EXPECT(state.current_directory_path.size() <= kMaxPathLength,
                      "current path of " +
                          std::to_string(state.current_directory_path.size()) +
                          " characters");
      if (exact && !device_.faulted() && path.size() <= kMaxPathLength) {
        VQ2_FUZZ_EXPECT(changed == address, path);
      }
    }
    ChangeDirectory(Op(), "/");
    return address;
  }

  // A match is a member the bytes hold whose name the pattern matches, and
  // each next match lies further on.
  void Search(const std::string& directory, const std::string& pattern) {
    std::string path = ChildPath(directory, pattern);
    FindState state;
    std::optional<FoundMember> found = FindEntry(Op(), path, state);
    for (std::size_t n = 0; found && n < kMaxNext; ++n) {
      CheckFound(*found, state.pattern);
      FindState before = state;
      found = FindNextEntry(Op(), state);
      if (found) {
        bool moved = state.directory != before.directory ||
                     state.sector_index != before.sector_index ||
                     state.slot_index != before.slot_index ||
                     state.chain_steps != before.chain_steps;
        VQ2_FUZZ_EXPECT(moved, "FindNextEntry stood still in " + path);
      }
    }
    FindState named_state;
    std::optional<FoundMember> named = FindMemberNamed(Op(), path, named_state);
    if (named) {
      CheckFound(*named, named_state.pattern);
      VQ2_FUZZ_EXPECT(
          TrimBlanks(named->name) ==
              SplitPath(path, volume_.state().current_directory_path).name_part,
          "FindMemberNamed(" + path + ") found " + named->name);
    }
  }

  void CheckFound(const FoundMember& found, const std::string& pattern) {
    VQ2_FUZZ_EXPECT(found.address <= kLastSector, "found past the volume");
    VQ2_FUZZ_EXPECT(
        SameBytes(found.descriptor, SectorOf(truth_, found.address)),
        "the descriptor found is not the sector");
    VQ2_FUZZ_EXPECT(found.name == DescriptorName(found.descriptor), found.name);
    VQ2_FUZZ_EXPECT(MatchName(pattern, found.name),
                    pattern + " does not match " + found.name);
  }

  // A copy holds exactly FileSize bytes, those behind the FDT, and lies in
  // the folder asked for under the name asked for; a failed copy leaves
  // nothing behind.
  void CopyOut(const ListRow& file, std::size_t index) {
    ReadFileDescriptor(Op(), file.address, false);
    ReadFileDescriptor(Op(), file.address, true);
    CopyTarget target{folder_.path(), index % 2 == 0 ? "" : "copy"};
    Result<fs::path> copied = CopyFileOut(Op(), file.address, target);
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      left.push_back(entry.path());
    }
    if (!copied.ok()) {
      VQ2_FUZZ_EXPECT(left.empty(),
                      "a failed copy left " + left.front().filename().string());
      return;
    }
    ConstSectorBytes fdt = SectorOf(truth_, file.address);
    std::string name(TrimBlanks(DescriptorName(fdt)));
    VQ2_FUZZ_EXPECT(left.size() == 1 && left.front() == copied.value,
                    "the folder holds " + std::to_string(left.size()) +
                        " files after a copy to " + copied.value.string());
    VQ2_FUZZ_EXPECT(copied.value.parent_path() == folder_.path(),
                    copied.value.string());
    if (target.file_name.empty()) {
      VQ2_FUZZ_EXPECT(IsSafeHostName(name), "copied under " + name);
      VQ2_FUZZ_EXPECT(copied.value.filename() == Latin1ToUtf8(name),
                      copied.value.string());
    } else {
      VQ2_FUZZ_EXPECT(copied.value.filename() == target.file_name,
                      copied.value.string());
    }
    std::vector<uint8_t> bytes = ReadHostFile(copied.value);
    uint32_t size = ReadU32(fdt, desc::kFileSize);
    VQ2_FUZZ_EXPECT(bytes.size() == size,
                    "a copy of " + std::to_string(bytes.size()) +
                        " bytes of a file of " + std::to_string(size));
    std::size_t start = (std::size_t{file.address} + 1) * kSectorSize;
    VQ2_FUZZ_EXPECT(start + size <= truth_.size(),
                    "a copy from past the volume");
    VQ2_FUZZ_EXPECT(SameBytes(bytes, std::span(truth_).subspan(start, size)),
                    "the copy is not the bytes behind the FDT");
    folder_.Empty();
  }

  // The volume, for one more operation of the core.
  Volume& Op() {
    device_.StartOperation();
    return volume_;
  }

  Volume& volume_;
  FaultyDevice& device_;
  const Image& truth_;
  bool exact_;
  std::vector<Reached> reached_;
  std::vector<ListRow> files_;
  std::size_t parent_searches_ = 0;
  static ScratchFolder folder_;
};

ScratchFolder ReadRun::folder_;

}  // namespace
}  // namespace vq2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vq2;
  using namespace vq2::fuzz;
  InputReader in(std::span<const uint8_t>(data, size));
  uint8_t flags = in.U8();
  uint16_t fail_at = in.U16();
  std::string pattern = in.Text(kMaxNameLength);
  static ReusedImage reused;
  Image& image = reused.Load(in.Rest());

  FaultyDevice device(image, reused.dirty());
  device.FailAt(fail_at, (flags & 2) != 0, Counted::kReads);
  FixedServices fixed;
  const Profile& profile = (flags & 1) ? kDiskKivoProfile : kKivoProfile;
  Volume volume(device, profile, fixed.services());
  bool mounted = true;
  if (!profile.mount_reads_boot_sector) {
    // disk_kivo's chooser reads sector 0 and hands it over.
    std::array<uint8_t, kSectorSize> boot{};
    mounted = device.Read(kBootSectorAddress, 1, boot) == kTransferOk;
    if (mounted) volume.UseBootSector(boot);
  }
  if (mounted && volume.Mount().ok()) {
    ReadRun(volume, device, image, fail_at != 0).Run(pattern);
  }
  // The device is the core's only way to the bytes.
  VQ2_FUZZ_EXPECT(device.writes() == 0,
                  std::to_string(device.writes()) + " writes on a read path");
  return 0;
}
