// vq2 mkdir, rmdir and find. vq2 has no current directory: a mounted volume
// stands at the root, so a path without a leading "/" is taken from there.
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/lookup.h"
#include "vq2/text.h"

namespace vq2::cli {
namespace {

constexpr std::string_view kRoot = "/";

struct PathOptions {
  std::string image;
  std::string path;
};

// A volume path in quotes, as the user would type it (UTF-8).
std::string Quoted(std::string_view latin1) {
  return "'" + Latin1ToUtf8(latin1) + "'";
}

// The typed path as volume bytes, trimmed; prints why and returns nullopt
// when it holds a character Latin-1 cannot hold.
std::optional<std::string> VolumePath(Streams streams,
                                      const PathOptions& options) {
  std::optional<std::string> path = VolumeText(options.path);
  if (!path) {
    Fail(streams, options.image, "the path holds a character outside Latin-1");
  }
  return path;
}

// Why a name may not be given to a new directory; nullopt when it may.
std::optional<std::string> NameRefusal(std::string_view name) {
  switch (CheckMemberName(name)) {
    case NameProblem::kNone:
      return std::nullopt;
    case NameProblem::kEmpty:
      return "no directory name given";
    case NameProblem::kTooLong:
      return "the directory name must not be more than " +
             std::to_string(kMaxNameLength) + " characters (it has " +
             std::to_string(name.size()) + ")";
    case NameProblem::kForbiddenCharacter:
      break;
  }
  return "the directory name must not hold '/', '?', '*', ':' or '\\'";
}

int RunMkdir(const PathOptions& options, Streams streams, Services services) {
  std::optional<std::string> typed = VolumePath(streams, options);
  if (!typed) return kExitFailure;
  // "/A/" names the same directory as "/A".
  std::string_view path = *typed;
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string name(TrimBlanks(
      slash == std::string_view::npos ? path : path.substr(slash + 1)));
  if (std::optional<std::string> refusal = NameRefusal(name)) {
    return Fail(streams, options.image, *refusal);
  }
  SplitPathResult split = SplitPath(path, kRoot);
  if (split.names_nothing()) {
    return Fail(streams, options.image,
                Quoted(path) +
                    " names no directory: a directory on the way holds "
                    "'*', '?', ':' or '\\'");
  }

  MountedImage mounted(options.image, services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();
  // The parent and the name in it, in one walk of the path.
  MemberLookup lookup = LookUpMember(volume, split.directory_part + name);
  if (!lookup.directory) {
    return Fail(streams, options.image,
                "directory " + Quoted(split.directory_part) + " not found");
  }
  // Unlike the desktop programs, vq2 keeps names in a directory unique.
  if (lookup.member) {
    return Fail(streams, options.image,
                Quoted(split.directory_part + name) + " already exists");
  }
  Result<uint32_t> made = MakeDirectory(volume, *lookup.directory, name);
  if (!made.ok()) {
    return Fail(streams, options.image,
                "cannot make " + Quoted(split.directory_part + name) + ": " +
                    DescribeOutcome(made.outcome));
  }
  return kExitOk;
}

int RunRmdir(const PathOptions& options, Streams streams, Services services) {
  std::optional<std::string> typed = VolumePath(streams, options);
  if (!typed) return kExitFailure;
  SplitPathResult split = SplitPath(*typed, kRoot);
  std::string target = DirectoryTarget(split);
  if (target.empty()) {
    return Fail(streams, options.image, Quoted(*typed) + " names no directory");
  }
  if (target == kRoot) {
    return Fail(streams, options.image, "the root directory cannot be removed");
  }

  MountedImage mounted(options.image, services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();
  // Names are matched exactly, as a path is walked: no wildcards, so that a
  // pattern can never pick a directory the user did not name.
  uint32_t address = ResolveDirectory(volume, target);
  if (address == 0) {
    bool is_member =
        !split.name_part.empty() &&
        FindMemberNamed(volume, split.directory_part + split.name_part);
    return Fail(
        streams, options.image,
        Quoted(target) + (is_member ? " is not a directory" : " not found"));
  }
  if (Outcome removed = RemoveDirectory(volume, address); !removed.ok()) {
    return Fail(
        streams, options.image,
        "cannot remove " + Quoted(target) + ": " + DescribeOutcome(removed));
  }
  return kExitOk;
}

// Prints the matches as "Open Next FS File" reports them: the first, then
// each next one, ending at the first member that is neither a file nor a
// directory. Nothing is printed, and the status is 1, when none matches.
int RunFind(const PathOptions& options, Streams streams, Services services) {
  std::optional<std::string> path = VolumePath(streams, options);
  if (!path) return kExitFailure;
  MountedImage mounted(options.image, services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();

  // One walk, each directory sector read once.
  bool found_any = false;
  FindEachEntry(volume, *path, [&](const FoundMember& member) {
    if (!IsFileDescriptor(member.descriptor) &&
        !IsSubDirectoryDescriptor(member.descriptor)) {
      return false;
    }
    streams.out << Latin1ToUtf8(TrimBlanks(member.name)) << "\n";
    found_any = true;
    return true;
  });
  return found_any ? kExitOk : kExitFailure;
}

struct DirectoryCommand {
  const char* name;
  const char* description;
  const char* path_help;
  int (*run)(const PathOptions&, Streams, Services);
};

constexpr DirectoryCommand kCommands[] = {
    {"mkdir", "Make a directory",
     "the new directory's path from the root, e.g. /DOCS/2026", RunMkdir},
    {"rmdir", "Remove an empty directory", "the directory's path from the root",
     RunRmdir},
    {"find", "Print the members whose names match, in slot order",
     "a path from the root whose last name may hold '*' and '?'", RunFind},
};

}  // namespace

void AddDirectoryCommands(CLI::App& app, Action& action) {
  for (const DirectoryCommand& command : kCommands) {
    auto options = std::make_shared<PathOptions>();
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    sub->add_option("IMAGE", options->image, "image file")->required();
    sub->add_option("PATH", options->path, command.path_help)->required();
    sub->callback([&action, options, run = command.run] {
      action = [options, run](const Environment& environment) {
        return run(*options, environment.streams, environment.services);
      };
    });
  }
}

}  // namespace vq2::cli
