// vq2 mkdir, rmdir and find. vq2 has no current directory: a mounted volume
// stands at the root, so a path without a leading "/" is taken from there.
#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "json_text.h"
#include "terminal_names.h"
#include "tree_trail.h"
#include "volume_paths.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/glob.h"
#include "vq2/lookup.h"
#include "vq2/text.h"

namespace vq2::cli {
namespace {

constexpr std::string_view kRoot = "/";

struct PathOptions {
  std::string image;
  std::string path;
  bool parents = false;    // mkdir -p
  bool recursive = false;  // find -r
  bool json = false;       // find --json
  // What the check before the image is opened made of path: the volume
  // bytes (without mkdir's trailing "/"), the new directory's name, and the
  // split.
  std::string typed;
  std::string name;
  SplitPathResult split;
};

// The typed path as volume bytes; prints why and returns nullopt when it
// holds a character the volume cannot hold or a name with a blank at either
// end.
std::optional<std::string> TypedBytes(Streams streams,
                                      const PathOptions& options) {
  std::optional<std::string> path = VolumeText(options.path);
  if (!path) {
    Fail(streams, options.image, "the path " + std::string(kNotOnVolumeText));
    return std::nullopt;
  }
  if (std::string problem = BlankEdgeRefusal(*path); !problem.empty()) {
    Fail(streams, options.image, problem);
    return std::nullopt;
  }
  return path;
}

// Why a name may not be given to a new directory; nullopt when it may.
std::optional<std::string> DirectoryNameRefusal(std::string_view name) {
  switch (CheckMemberName(name)) {
    case NameProblem::kNone:
      return std::nullopt;
    case NameProblem::kEmpty:
      return "no directory name given";
    case NameProblem::kEdgeBlank:
      return Quoted(name) + ": " + std::string(kEdgeBlankText);
    case NameProblem::kTooLong:
      return "the directory name must not be more than " +
             std::to_string(kMaxNameLength) + " characters (it has " +
             std::to_string(name.size()) + ")";
    case NameProblem::kForbiddenCharacter:
      return "the directory name must not hold '/', '?', '*', ':' or '\\'";
    case NameProblem::kDotName:
      break;
  }
  return "the directory name must not be '.' or '..'";
}

// Why a split path names nothing: too long, or a character that a directory
// on the way cannot hold.
std::string NamesNothing(std::string_view path, const SplitPathResult& split) {
  if (split.too_long) {
    return Quoted(path) + " names no directory: its directory part is " +
           "longer than " + std::to_string(kMaxPathLength) + " characters";
  }
  return Quoted(path) +
         " names no directory: a directory on the way holds "
         "'*', '?', ':' or '\\'";
}

// mkdir -p: makes each directory of the path that is not there yet, from
// the root down; one that is there is walked into.
int MakeParents(Streams streams, const std::string& image, Volume& volume,
                std::string_view path) {
  std::optional<DirectoryRef> at = ResolveDirectoryRef(volume, kRoot);
  std::string walked(kRoot);
  while (at && !path.empty()) {
    std::size_t start = path.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    path.remove_prefix(start);
    std::size_t end = std::min(path.find('/'), path.size());
    std::string name(path.substr(0, end));
    path.remove_prefix(end);
    const std::string next = walked + name;
    // Each name is looked up in the directory before it, whose address the
    // walk carries down, not along the whole path from the root again.
    Result<DirectoryRef> there = LookUpDirectoryIn(volume, at->address, name);
    if (TellLookupFailure(streams, image, Quoted(next), there,
                          UnreadMember::kLeaveToMemberLookup)) {
      return kExitFailure;
    }
    if (there.ok()) {
      at = there.value;
      walked = next + "/";
      continue;
    }
    if (std::optional<std::string> refusal = DirectoryNameRefusal(name)) {
      return Fail(streams, image, *refusal);
    }
    if (std::string refusal = PathRefusal(walked, name, true);
        !refusal.empty()) {
      return Fail(streams, image, refusal);
    }
    // A directory that cannot be read whole may hold the name already.
    MemberResult existing = FindMemberNamedIn(volume, at->address, name);
    if (existing.ok()) {
      return Fail(streams, image,
                  Quoted(next) + " exists and is not a directory");
    }
    if (existing.outcome.failure != Failure::kNotFound) {
      return Fail(
          streams, image,
          "cannot make " + Quoted(next) + ": " + DescribeLookup(existing));
    }
    if (Result<uint32_t> made = MakeDirectory(volume, *at, name); !made.ok()) {
      return Fail(
          streams, image,
          "cannot make " + Quoted(next) + ": " + DescribeOutcome(made.outcome));
    }
    Result<DirectoryRef> made_there =
        LookUpDirectoryIn(volume, at->address, name);
    at = made_there.ok() ? std::optional(made_there.value) : std::nullopt;
    walked = next + "/";
  }
  if (!at) {
    return Fail(streams, image, "directory " + Quoted(walked) + " not found");
  }
  return kExitOk;
}

bool MkdirReady(PathOptions& options, Context& context) {
  const Streams& streams = context.streams;
  std::optional<std::string> typed = TypedBytes(streams, options);
  if (!typed) return false;
  // "/A/" names the same directory as "/A".
  std::string_view path = *typed;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  options.name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (std::optional<std::string> refusal = DirectoryNameRefusal(options.name)) {
    Fail(streams, options.image, *refusal);
    return false;
  }
  options.split = SplitPath(path, kRoot);
  if (options.split.names_nothing()) {
    Fail(streams, options.image, NamesNothing(path, options.split));
    return false;
  }
  options.typed = path;
  return true;
}

int RunMkdir(const PathOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  const std::string& name = options.name;
  const SplitPathResult& split = options.split;
  if (options.parents) {
    return MakeParents(streams, options.image, volume, options.typed);
  }
  Result<DirectoryRef> parent = LookUpDirectory(volume, split.directory_part);
  if (TellLookupFailure(streams, options.image, Quoted(options.typed),
                        parent)) {
    return kExitFailure;
  }
  if (!parent.ok()) {
    return Fail(streams, options.image,
                "directory " + Quoted(split.directory_part) + " not found");
  }
  if (std::string refusal = PathRefusal(split.directory_part, name, true);
      !refusal.empty()) {
    return Fail(streams, options.image, refusal);
  }
  // Unlike the desktop programs, vq2 keeps names in a directory unique; a
  // directory that cannot be read whole may hold the name already.
  MemberResult existing = FindMemberNamed(volume, split.directory_part + name);
  if (existing.ok()) {
    return Fail(streams, options.image,
                Quoted(split.directory_part + name) + " already exists");
  }
  if (existing.outcome.failure != Failure::kNotFound) {
    return Fail(streams, options.image,
                "cannot make " + Quoted(split.directory_part + name) + ": " +
                    DescribeLookup(existing));
  }
  Result<uint32_t> made = MakeDirectory(volume, parent.value, name);
  if (!made.ok()) {
    return Fail(streams, options.image,
                "cannot make " + Quoted(split.directory_part + name) + ": " +
                    DescribeOutcome(made.outcome));
  }
  return kExitOk;
}

bool RmdirReady(PathOptions& options, Context& context) {
  const Streams& streams = context.streams;
  std::optional<std::string> typed = TypedBytes(streams, options);
  if (!typed) return false;
  options.split = SplitPath(*typed, kRoot);
  if (options.split.too_long) {
    Fail(streams, options.image, NamesNothing(*typed, options.split));
    return false;
  }
  options.name = DirectoryTarget(options.split);
  if (options.name.empty()) {
    Fail(streams, options.image, Quoted(*typed) + " names no directory");
    return false;
  }
  if (options.name == kRoot) {
    Fail(streams, options.image, "the root directory cannot be removed");
    return false;
  }
  return true;
}

// Removes the directory options.name (its target), which the check named.
int RunRmdir(const PathOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  const SplitPathResult& split = options.split;
  const std::string& target = options.name;
  uint32_t address = 0;
  if (std::optional<uint32_t> at = MemberAddress(split.name_part)) {
    // "@40": the member at sector 40, which the directory must list.
    MemberResult member = FindMemberAt(volume, split.directory_part, *at);
    if (!member.ok()) {
      return Fail(streams, options.image,
                  member.outcome.failure == Failure::kNotFound
                      ? "no member at sector " + std::to_string(*at) + " in " +
                            Quoted(split.directory_part)
                      : "cannot remove " + Quoted(target) + ": " +
                            DescribeLookup(member));
    }
    if (!IsSubDirectoryDescriptor(member.value.descriptor)) {
      return Fail(streams, options.image,
                  Quoted(target) + " is not a directory");
    }
    address = *at;
  } else {
    // Names are matched exactly, as a path is walked: no wildcards, so that
    // a pattern can never pick a directory the user did not name.
    Result<DirectoryRef> named = LookUpDirectory(volume, target);
    if (TellLookupFailure(streams, options.image, Quoted(options.typed), named,
                          UnreadMember::kLeaveToMemberLookup)) {
      return kExitFailure;
    }
    address = named.ok() ? named.value.address : 0;
  }
  if (address == 0) {
    MemberResult member{Outcome::Refused(Failure::kNotFound)};
    if (!split.name_part.empty()) {
      member = FindMemberNamed(volume, split.directory_part + split.name_part);
    }
    if (!member.ok() && member.outcome.failure != Failure::kNotFound) {
      return Fail(
          streams, options.image,
          "cannot remove " + Quoted(target) + ": " + DescribeLookup(member));
    }
    return Fail(
        streams, options.image,
        Quoted(target) + (member.ok() ? " is not a directory" : " not found"));
  }
  if (Outcome removed = RemoveDirectory(volume, address); !removed.ok()) {
    return Fail(
        streams, options.image,
        "cannot remove " + Quoted(target) + ": " + DescribeOutcome(removed));
  }
  return kExitOk;
}

// The search of one directory for find: prints each member that matches as
// its slot comes and, with recursive, searches each sub-directory right
// after it, as find(1) walks a tree. A member that cannot be read is named
// on standard error and passed over. A directory met again is not searched
// again; one that lists a directory the search is in ends the search as
// damage. With json the matches are one JSON array of members, as ls
// --json gives them, ended by End.
class Finder {
 public:
  Finder(Streams streams, const std::string& image, Volume& volume,
         std::string pattern, bool recursive, bool json)
      : streams_(streams),
        image_(image),
        volume_(volume),
        pattern_(std::move(pattern)),
        exact_(UnescapeName(pattern_)),
        recursive_(recursive),
        json_(json) {
    if (json_) streams_.out << "[";
  }

  void Search(uint32_t address, const std::string& path) {
    if (!searched_.insert(address).second) return;
    NamedMembers named = MembersOf(streams_, image_, volume_, address, path);
    read_error_ = read_error_ || named.failed;
    // A member of exactly the name typed is the one meant: the pattern
    // then matches no other member of this directory.
    const bool exact_there = std::any_of(
        named.members.begin(), named.members.end(), [&](const NamedMember& m) {
          return TrimBlanks(m.member.name) == exact_;
        });
    trail_.Enter(address, path);
    for (const NamedMember& member : named.members) {
      if (damaged_) break;
      if (!member.is_file() && !member.is_directory()) continue;
      std::string_view name = TrimBlanks(member.member.name);
      if (exact_there ? name == exact_ : GlobMatch(pattern_, name)) {
        Print(member, name);
      }
      if (!recursive_ || !member.is_directory()) continue;
      if (std::string cycle = trail_.Cycle(member.member.address);
          !cycle.empty()) {
        Fail(streams_, image_, cycle);
        damaged_ = true;
        break;
      }
      Search(member.member.address, member.path);
    }
    trail_.Leave();
  }

  // Ends the JSON array.
  void End() {
    if (json_) streams_.out << (found_any_ ? "\n]\n" : "]\n");
  }

  int status() const {
    if (damaged_) return kExitFailure;
    if (read_error_) return kExitReadError;
    return found_any_ ? kExitOk : kExitFailure;
  }

 private:
  Streams streams_;
  const std::string& image_;
  Volume& volume_;
  std::string pattern_;
  std::string exact_;
  bool recursive_;
  bool json_;
  std::set<uint32_t> searched_;
  TreeTrail trail_;
  bool damaged_ = false;  // a directory listed one it is in
  bool found_any_ = false;
  bool read_error_ = false;

  void Print(const NamedMember& member, std::string_view name) {
    if (!json_) {
      streams_.out << Shown(recursive_ ? std::string_view(member.path) : name)
                   << "\n";
      found_any_ = true;
      return;
    }
    // The member's row from its descriptor, which the search has just read.
    Result<ListRow> row = ReadMember(volume_, member.member.address);
    if (!row.ok()) {
      Fail(streams_, image_, DescribeOutcome(row.outcome));
      read_error_ = true;
      return;
    }
    streams_.out << (found_any_ ? ",\n  " : "\n  ")
                 << JsonMember(member.path, PathNamesOf(member.path),
                               row.value);
    found_any_ = true;
  }
};

// Prints the members whose whole names match the last name of the path, in
// slot order: their names, or with -r, searching every directory below as
// well, their paths. The status is 1 when nothing matched, 3 when a sector
// could not be read (after printing what could be).
bool FindReady(PathOptions& options, Context& context) {
  std::optional<std::string> typed = TypedBytes(context.streams, options);
  if (!typed) return false;
  options.typed = *typed;
  return true;
}

int RunFind(const PathOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  std::optional<VolumePath> path =
      ParsePath(streams, options.image, options.path);
  if (!path || path->name.empty()) return kExitFailure;
  Result<DirectoryRef> start = LookUpDirectory(volume, path->directory);
  if (TellLookupFailure(streams, options.image, "'" + path->typed + "'",
                        start)) {
    return kExitReadError;
  }
  if (!start.ok()) return kExitFailure;
  Finder finder(streams, options.image, volume, path->name, options.recursive,
                options.json);
  finder.Search(start.value.address, path->directory);
  finder.End();
  return finder.status();
}

// The options every directory command takes: the image and one path.
std::shared_ptr<PathOptions> AddPathOptions(CLI::App& command,
                                            const char* path_help) {
  auto options = std::make_shared<PathOptions>();
  command.add_option("IMAGE", options->image, "image file")->required();
  command.add_option("PATH", options->path, path_help)->required();
  return options;
}

}  // namespace

void AddMkdirOptions(CLI::App& command, Chosen& chosen) {
  auto options = AddPathOptions(
      command, "the new directory's path from the root, e.g. /DOCS/2026");
  command.add_flag("-p,--parents", options->parents,
                   "make the directories on the way too; no error when it "
                   "exists");
  Choose(command, chosen, options, RunMkdir, MkdirReady);
}

void AddRmdirOptions(CLI::App& command, Chosen& chosen) {
  auto options = AddPathOptions(
      command,
      "the directory's path from the root; its last name may be @N, the "
      "member whose descriptor is at sector N");
  Choose(command, chosen, options, RunRmdir, RmdirReady);
}

void AddFindOptions(CLI::App& command, Chosen& chosen) {
  auto options = AddPathOptions(
      command,
      "a path from the root whose last name may hold '*', '?' and '[...]'");
  command.footer(
      "Exit status: 0 when a member matched, 1 when none did, 3 when a sector "
      "could not be read (what could be read is printed; each member that "
      "could not is named on standard error).");
  command.add_flag("-r,--recursive", options->recursive,
                   "search the directories below too, and print paths");
  command.add_flag("--json", options->json,
                   "print the members matched as one JSON array, as ls "
                   "--json gives them");
  Choose(command, chosen, options, RunFind, FindReady);
}

}  // namespace vq2::cli
