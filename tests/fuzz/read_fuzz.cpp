// Harness "read": mounts a patched volume and takes every read path over it,
// the way the front ends do: the volume's state, a walk of every directory
// reached (ResolveDirectory, ResolveDirectoryRef, ChangeDirectory,
// ListDirectory), searches with patterns (FindEntry, FindNextEntry,
// FindMemberNamed, FindMemberAt), the parent-slot search, and the read of
// every file found for a copy (ReadFileForCopy), and the comparison of the
// volume with itself (DiffVolumes). Asserts that nothing is
// written, that every member reported is what the image's bytes hold, and
// that a copy holds exactly the file's bytes up to its size, under a plain
// host name: the one asked for, or the member's own.
//
// Input: the seed volume u8 (seed_volumes.h), flags u8 (bit 0: disk_kivo's
// profile; bit 1: once a read has failed, every later one fails; bits 2-3: the
// device's transfer size, kTransferSizes), fail_at u16 (the n-th read fails; 0
// none), a pattern (length byte, at most 64 bytes), then patches.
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
#include "vq2/volume_diff.h"
#include "vq2/words/field_text.h"

namespace vq2::fuzz {
namespace {

// Budgets that keep a run short whatever the image holds.
constexpr std::size_t kMaxDirectories = 32;
constexpr std::size_t kMaxFiles = 8;
constexpr std::size_t kMaxSearches = 6;
constexpr std::size_t kMaxNext = 48;
constexpr std::size_t kMaxParentSearches = 4;
constexpr std::size_t kMaxFoundAt = 16;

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
      // The exact lookup walks the whole directory whenever nothing has the
      // name; once per directory, with the input's own pattern, covers it.
      Search(reached_[i].path, pattern, true);
      Search(reached_[i].path, "*", false);
      Search(reached_[i].path, "?*", false);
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
    std::string serial =
        words::SerialText(ReadU32(volume_.rdt(), desc::kSerial));
    VQ2_FUZZ_EXPECT(serial.size() == 9, serial);
    std::span<const uint8_t, kDateTimeStampSize> created(
        volume_.rdt().data() + desc::kCreated, kDateTimeStampSize);
    words::StampDateText(created);
    words::StampTimeText(created);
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
  // each next match lies further on; so does a member whose descriptor could
  // not be read, at which the search stands to go on after it. Each match is
  // found again by its address. With by_name the pattern is looked up as an
  // exact name too.
  void Search(const std::string& directory, const std::string& pattern,
              bool by_name) {
    std::string path = ChildPath(directory, pattern);
    FindState state;
    MemberResult found = FindEntry(Op(), path, state);
    for (std::size_t n = 0; GoesOn(found, path) && n < kMaxNext; ++n) {
      if (found.ok()) {
        CheckFound(found.value);
        VQ2_FUZZ_EXPECT(MatchName(state.pattern, found.value.name),
                        state.pattern + " does not match " + found.value.name);
        CheckFoundAt(directory, found.value);
      }
      FindState before = state;
      found = FindNextEntry(Op(), state);
      if (GoesOn(found, path)) {
        bool moved = state.at.descriptor != before.at.descriptor ||
                     state.at.sector_index != before.at.sector_index ||
                     state.at.slot != before.at.slot ||
                     state.at.continuations != before.at.continuations;
        VQ2_FUZZ_EXPECT(moved, "FindNextEntry stood still in " + path);
      }
    }
    if (!by_name) return;
    FindState named_state;
    MemberResult named = FindMemberNamed(Op(), path, named_state);
    GoesOn(named, path);
    if (named.ok()) {
      CheckFound(named.value);
      // The exact rule: the stored name with its blanks trimmed.
      VQ2_FUZZ_EXPECT(
          TrimBlanks(named.value.name) ==
              SplitPath(path, volume_.state().current_directory_path).name_part,
          "FindMemberNamed(" + path + ") found " + named.value.name);
    }
  }

  // Whether a search may go on after what it gave: a match, or a member
  // whose descriptor could not be read. Such a read fails only at an
  // injected fault or at an address past the volume.
  bool GoesOn(const MemberResult& found, const std::string& path) {
    if (found.ok()) return true;
    if (found.outcome.step != Step::kReadMember) return false;
    VQ2_FUZZ_EXPECT(found.outcome.failure == Failure::kTransfer,
                    path + ": a member's read refused otherwise");
    VQ2_FUZZ_EXPECT(device_.faulted() || found.value.address > kLastSector,
                    path + ": the member at " +
                        std::to_string(found.value.address) +
                        " could not be read");
    return true;
  }

  // The member a search found is found by its address in the directory it
  // was searched in, with the same descriptor, as long as no read failed.
  void CheckFoundAt(const std::string& directory, const FoundMember& found) {
    if (found_at_checks_++ >= kMaxFoundAt) return;
    MemberResult at = FindMemberAt(Op(), directory, found.address);
    if (!exact_ || device_.faulted()) return;
    VQ2_FUZZ_EXPECT(at.ok(), "FindMemberAt(" + directory + ", " +
                                 std::to_string(found.address) +
                                 ") does not find what a search found");
    VQ2_FUZZ_EXPECT(at.value.address == found.address &&
                        SameBytes(at.value.descriptor, found.descriptor) &&
                        at.value.name == found.name,
                    "FindMemberAt found another member than the search");
  }

  // What a search or a lookup found is the member the bytes hold; the
  // caller checks the name against what was asked for, by its own rule.
  void CheckFound(const FoundMember& found) {
    VQ2_FUZZ_EXPECT(found.address <= kLastSector, "found past the volume");
    VQ2_FUZZ_EXPECT(
        SameBytes(found.descriptor, SectorOf(truth_, found.address)),
        "the descriptor found is not the sector");
    VQ2_FUZZ_EXPECT(found.name == DescriptorName(found.descriptor), found.name);
  }

  // A copy holds exactly FileSize bytes, those behind the FDT, under the
  // name asked for, or else the member's own when that is a plain host name.
  void CopyOut(const ListRow& file, std::size_t index) {
    ReadFileDescriptor(Op(), file.address, false);
    ReadFileDescriptor(Op(), file.address, true);
    std::string given = index % 2 == 0 ? "" : "copy";
    Result<FileCopy> copied = ReadFileForCopy(Op(), file.address, given);
    if (!copied.ok()) return;
    ConstSectorBytes fdt = SectorOf(truth_, file.address);
    std::string name(TrimBlanks(DescriptorName(fdt)));
    const std::string& host_name = copied.value.host_name;
    if (given.empty()) {
      VQ2_FUZZ_EXPECT(IsSafeHostName(name), "copied under " + name);
      VQ2_FUZZ_EXPECT(host_name == VolumeToUtf8(name), host_name);
    } else {
      VQ2_FUZZ_EXPECT(host_name == given, host_name);
    }
    VQ2_FUZZ_EXPECT(host_name.find('/') == std::string::npos &&
                        host_name != "." && host_name != "..",
                    "no plain host name: " + host_name);
    const std::vector<uint8_t>& bytes = copied.value.bytes;
    uint32_t size = ReadU32(fdt, desc::kFileSize);
    VQ2_FUZZ_EXPECT(bytes.size() == size,
                    "a copy of " + std::to_string(bytes.size()) +
                        " bytes of a file of " + std::to_string(size));
    std::size_t start = (std::size_t{file.address} + 1) * kSectorSize;
    VQ2_FUZZ_EXPECT(start + size <= truth_.size(),
                    "a copy from past the volume");
    VQ2_FUZZ_EXPECT(SameBytes(bytes, std::span(truth_).subspan(start, size)),
                    "the copy is not the bytes behind the FDT");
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
  std::size_t found_at_checks_ = 0;
};

}  // namespace
}  // namespace vq2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vq2;
  using namespace vq2::fuzz;
  InputReader in(std::span<const uint8_t>(data, size));
  uint8_t seed_volume = in.U8();
  uint8_t flags = in.U8();
  uint16_t fail_at = in.U16();
  std::string pattern = in.Text(kMaxNameLength);
  static ReusedImage reused;
  Image& image = reused.Load(seed_volume, in.Rest());

  FaultyDevice device(image, reused.dirty());
  device.FailAt(fail_at, (flags & 2) != 0, Counted::kReads);
  device.set_max_sectors(kTransferSizes[(flags >> 2) & 3]);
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
    // A volume compared with itself, sectors and all, differs in nothing.
    const DiffResult diff = DiffVolumes(volume, volume, true);
    VQ2_FUZZ_EXPECT(!diff.ok() || fail_at != 0 || diff.value.same(),
                    "a volume differs from itself");
  }
  // The device is the core's only way to the bytes.
  VQ2_FUZZ_EXPECT(device.writes() == 0,
                  std::to_string(device.writes()) + " writes on a read path");
  return 0;
}
