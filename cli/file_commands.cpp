// vq2 rm and mv.
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "terminal_names.h"
#include "tree_trail.h"
#include "volume_paths.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/glob.h"
#include "vq2/lookup.h"
#include "vq2/move.h"
#include "vq2/path_limit.h"
#include "vq2/text.h"

namespace vq2::cli {
namespace {

// --- rm -------------------------------------------------------------------

struct RmOptions {
  std::string image;
  std::vector<std::string> paths;
  bool recursive = false;
};

// Whether the tree below the directory at address holds no directory that
// lists one it is in; prints the first such and returns false. Reads only:
// a directory or member that cannot be read is passed over here, for the
// removal to tell. Each directory is walked once (done): one listed twice
// but in no cycle leads nowhere new.
bool HoldsNoCycle(Streams streams, const std::string& image, Volume& volume,
                  uint32_t address, const std::string& path, TreeTrail& trail,
                  std::set<uint32_t>& done) {
  trail.Enter(address, path);
  std::vector<UnreadableMember> unreadable;
  Result<std::vector<FoundMember>> members =
      MatchMembers(volume, address, "*", &unreadable);
  for (const FoundMember& member : members.value) {
    if (!IsSubDirectoryDescriptor(member.descriptor)) continue;
    if (std::string cycle = trail.Cycle(member.address); !cycle.empty()) {
      Fail(streams, image, cycle);
      return false;
    }
    if (done.contains(member.address)) continue;
    if (!HoldsNoCycle(streams, image, volume, member.address,
                      JoinPath(path, TrimBlanks(member.name)), trail, done)) {
      return false;
    }
  }
  trail.Leave();
  done.insert(address);
  return true;
}

// Unlinks the directory at address and everything below it, depth first:
// each file as rm removes one, each directory once it is empty, and notes
// their runs in freed for RemoveTree to release at once. Prints why it
// stopped and returns the failure's status; a failed transfer also sets
// stop. The tree holds no cycle (HoldsNoCycle, asked first), so the walk
// ends.
int UnlinkTree(Streams streams, const std::string& image, Volume& volume,
               uint32_t address, const std::string& path, bool& stop,
               std::vector<SectorRun>& freed) {
  NamedMembers named = MembersOf(streams, image, volume, address, path);
  // A member that could not be read stays, and so does the directory.
  if (named.failed) return kExitFailure;
  for (const NamedMember& member : named.members) {
    if (member.is_directory()) {
      if (int status = UnlinkTree(streams, image, volume, member.member.address,
                                  member.path, stop, freed);
          status != kExitOk) {
        return status;
      }
      continue;
    }
    if (Outcome deleted =
            DeleteFile(volume, member.member.address, nullptr, &freed);
        !deleted.ok()) {
      stop = deleted.failure == Failure::kTransfer;
      return Fail(streams, image,
                  "cannot remove " + Quoted(member.path) + ": " +
                      DescribeOutcome(deleted));
    }
  }
  if (Outcome removed = RemoveDirectory(volume, address, nullptr, &freed);
      !removed.ok()) {
    stop = removed.failure == Failure::kTransfer;
    return Fail(
        streams, image,
        "cannot remove " + Quoted(path) + ": " + DescribeOutcome(removed));
  }
  return kExitOk;
}

// Removes the directory at address and everything below it: UnlinkTree,
// then what it unlinked freed in one DAT and one MAT write, also when a
// refusal stopped it part way. After a failed transfer nothing more is
// written: the runs stay allocated and unlisted, which vq2 check reclaims,
// and no entry ever names free sectors.
int RemoveTree(Streams streams, const std::string& image, Volume& volume,
               uint32_t address, const std::string& path, bool& stop) {
  std::vector<SectorRun> freed;
  int status = UnlinkTree(streams, image, volume, address, path, stop, freed);
  if (stop) return status;
  if (Outcome released = volume.ReleaseRuns(freed); !released.ok()) {
    stop = released.failure == Failure::kTransfer;
    return Fail(
        streams, image,
        "cannot remove " + Quoted(path) + ": " + DescribeOutcome(released));
  }
  return status;
}

int RunRm(const RmOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const std::string& image = options.image;
  Volume& volume = context.volume();
  int status = kExitOk;
  bool stop = false;
  for (const std::string& typed : options.paths) {
    if (stop) break;
    std::optional<VolumePath> path = ParsePath(streams, image, typed);
    if (!path) {
      status = kExitFailure;
      continue;
    }
    // "/DOCS/" names the directory DOCS; "/" names none that can go.
    if (path->name.empty() && options.recursive && path->Full() != "/") {
      path = ParsePath(streams, image, VolumeToUtf8(path->Full()));
      path->typed = typed;
    }
    if (path->name.empty()) {
      status = Fail(streams, image,
                    path->Full() == "/" && options.recursive
                        ? "the root directory cannot be removed"
                        : "the path '" + typed + "' names no file");
      continue;
    }
    NamedMembers named = MembersNamed(streams, image, volume, *path);
    if (named.failed) status = kExitFailure;
    for (const NamedMember& member : named.members) {
      if (stop) break;
      // A name typed is told as typed; a match, by its path.
      const std::string said =
          named.by_pattern ? Quoted(member.path) : "'" + typed + "'";
      if (member.is_file()) {
        if (Outcome deleted = DeleteFile(volume, member.member.address);
            !deleted.ok()) {
          status = Fail(streams, image, DescribeOutcome(deleted));
          stop = deleted.failure == Failure::kTransfer;
        }
      } else if (!member.is_directory()) {
        status = Fail(streams, image, said + " is not a file");
      } else if (!options.recursive) {
        status = Fail(streams, image,
                      said +
                          " is a directory (use -r to remove it and "
                          "everything in it)");
      } else {
        // A cycle is found before anything is removed: the removal would
        // go round it, deleting as it goes, until the stack ran out.
        TreeTrail trail;
        std::set<uint32_t> done;
        if (!HoldsNoCycle(streams, image, volume, member.member.address,
                          member.path, trail, done)) {
          status = kExitFailure;
          continue;
        }
        if (int removed = RemoveTree(streams, image, volume,
                                     member.member.address, member.path, stop);
            removed != kExitOk) {
          status = removed;
        }
      }
    }
  }
  return status;
}

// --- mv -------------------------------------------------------------------

// Why member may not take name in the directory at path: its path, or for a
// directory the longest path below it, would be too long to name again.
std::string MoveLengthRefusal(Volume& volume, const FoundMember& member,
                              std::string_view path, std::string_view name) {
  const bool directory = IsSubDirectoryDescriptor(member.descriptor);
  std::size_t below = 0;
  if (directory) {
    Result<std::size_t> longest = LongestPathBelow(volume, member.address);
    if (!longest.ok()) {
      return "cannot move " + Quoted(JoinPath(path, name)) +
             ": what it holds could not be read: " +
             DescribeOutcome(longest.outcome);
    }
    below = longest.value;
  }
  return PathRefusal(path, name, directory, below);
}

struct MvOptions {
  std::string image;
  std::string path;                // the first source
  std::vector<std::string> names;  // more sources, then the destination
};

// Where mv puts what it moves: into a directory under their own names, or,
// for one source, under the destination's name in its directory.
struct MoveTarget {
  DirectoryRef directory;
  std::string directory_path;  // Latin-1, ending in "/"
  std::string name;            // empty: each source keeps its own
};

int RunMv(const MvOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const std::string& image = options.image;
  Volume& volume = context.volume();
  std::vector<std::string> sources{options.path};
  sources.insert(sources.end(), options.names.begin(), options.names.end() - 1);
  const std::string& destination = options.names.back();

  // A destination without "/" is a new name within the source's directory,
  // as vq2 mv has always taken it; one with "/" is a path from the root.
  const bool rename_in_place = destination.find('/') == std::string::npos;
  std::optional<MoveTarget> target;
  std::string rename_to;
  if (rename_in_place) {
    std::optional<std::string> name = VolumeText(destination);
    if (!name) {
      return Fail(
          streams, image,
          "the name '" + destination + "' " + std::string(kNotOnVolumeText));
    }
    if (std::string problem = NameRefusal(*name); !problem.empty()) {
      return Fail(streams, image,
                  "'" + destination + "': " + problem +
                      " (a file is renamed within its directory)");
    }
    if (sources.size() > 1) {
      return Fail(streams, image,
                  "'" + destination + "' is no directory to move into");
    }
    rename_to = *name;
  } else {
    std::optional<VolumePath> path = ParsePath(streams, image, destination);
    if (!path) return kExitFailure;
    std::string into = path->Full();
    Result<DirectoryRef> directory = LookUpDirectory(volume, into);
    if (TellLookupFailure(streams, image, "'" + destination + "'", directory,
                          UnreadMember::kLeaveToMemberLookup)) {
      return kExitFailure;
    }
    if (directory.ok()) {
      target = MoveTarget{directory.value, JoinPath(into, ""), ""};
    } else if (path->name.empty() || sources.size() > 1) {
      return Fail(streams, image, "no directory " + Quoted(into));
    } else if (std::string problem = NameRefusal(path->name);
               !problem.empty()) {
      return Fail(streams, image, Quoted(path->name) + ": " + problem);
    } else {
      Result<DirectoryRef> parent = LookUpDirectory(volume, path->directory);
      if (TellLookupFailure(streams, image, "'" + destination + "'", parent)) {
        return kExitFailure;
      }
      if (!parent.ok()) {
        return Fail(streams, image, "no directory " + Quoted(path->directory));
      }
      target = MoveTarget{parent.value, path->directory, path->name};
    }
  }

  int status = kExitOk;
  for (const std::string& typed : sources) {
    std::optional<VolumePath> path = ParsePath(streams, image, typed);
    if (!path) {
      status = kExitFailure;
      continue;
    }
    if (path->Full() == "/") {
      status = Fail(streams, image, "the root directory cannot be moved");
      continue;
    }
    if (path->name.empty()) {
      path = ParsePath(streams, image, VolumeToUtf8(path->Full()));
      path->typed = typed;
    }
    // By name, or by address ("@40") as a member of its directory.
    const std::optional<uint32_t> at = MemberAddress(path->name);
    MemberResult member =
        at ? FindMemberAt(volume, path->directory, *at)
           : FindMemberNamed(volume, path->directory + path->name);
    Result<DirectoryRef> from = LookUpDirectory(volume, path->directory);
    if (TellLookupFailure(streams, image, "'" + typed + "'", from)) {
      status = kExitFailure;
      continue;
    }
    if (member.outcome.failure == Failure::kNotFound || !from.ok()) {
      status = Fail(streams, image,
                    at ? "no member at sector " + std::to_string(*at) + " in " +
                             Quoted(path->directory)
                       : "no file '" + typed + "'");
      continue;
    }
    if (!member.ok()) {
      status =
          Fail(streams, image,
               "cannot look up '" + typed + "': " + DescribeLookup(member));
      continue;
    }
    const MoveTarget to =
        target ? *target : MoveTarget{from.value, path->directory, rename_to};
    // The name stored, not the one typed: "@40" names the member by address.
    const std::string stored(TrimBlanks(member.value.name));
    const std::string name = to.name.empty() ? stored : to.name;
    if (to.directory == from.value && name == stored) continue;
    if (std::string refusal =
            MoveLengthRefusal(volume, member.value, to.directory_path, name);
        !refusal.empty()) {
      status = Fail(streams, image, refusal);
      continue;
    }
    // A directory that cannot be read whole may hold the name already.
    MemberResult taken = FindMemberNamed(volume, to.directory_path + name);
    if (taken.ok()) {
      status = Fail(
          streams, image,
          Quoted(name) + " already exists in " + Quoted(to.directory_path));
      continue;
    }
    if (taken.outcome.failure != Failure::kNotFound) {
      status = Fail(
          streams, image,
          std::string(rename_in_place ? "cannot rename '" : "cannot move '") +
              typed + "': " + DescribeLookup(taken));
      continue;
    }
    if (Outcome moved = MoveMember(volume, member.value.address, from.value,
                                   to.directory, name);
        !moved.ok()) {
      status = Fail(streams, image,
                    "cannot move '" + typed + "' to " +
                        Quoted(JoinPath(to.directory_path, name)) + ": " +
                        DescribeOutcome(moved));
      if (moved.failure == Failure::kTransfer) return status;
    }
  }
  return status;
}

}  // namespace

void AddRmOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<RmOptions>();
  command.add_option("IMAGE", options->image, "image file to change")
      ->required();
  command
      .add_option("PATH", options->paths,
                  "files on the volume; the last name may be a pattern, or "
                  "@N, the member whose descriptor is at sector N")
      ->required();
  command.add_flag("-r,--recursive", options->recursive,
                   "remove directories and everything in them");
  Choose(command, chosen, options, RunRm);
}

void AddMvOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<MvOptions>();
  command.add_option("IMAGE", options->image, "image file to change")
      ->required();
  command
      .add_option("PATH", options->path,
                  "file or directory on the volume; its last name may be @N, "
                  "the member whose descriptor is at sector N")
      ->required();
  command
      .add_option("NEWNAME", options->names,
                  "more to move, then where: a directory, a new path, or a "
                  "new name (no \"/\") within the same directory")
      ->required();
  Choose(command, chosen, options, RunMv);
}

}  // namespace vq2::cli
