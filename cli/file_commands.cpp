// vq2 ls, put, get, rm and mv.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "support.h"
#include "vq2/descriptors.h"
#include "vq2/files.h"
#include "vq2/host/copy_out.h"
#include "vq2/host/host_file.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

namespace fs = std::filesystem;

// A path on the volume as typed: absolute from the root, so "DOCS/A" is
// "/DOCS/A" whatever the mount's current directory.
struct VolumePath {
  std::string typed;      // UTF-8, for messages
  std::string directory;  // Latin-1, absolute, ending in "/"
  std::string name;       // Latin-1, empty when the path ends in "/"
};

// Splits a typed path; prints why and returns nullopt when it names nothing.
std::optional<VolumePath> ParsePath(Streams streams, const std::string& image,
                                    const std::string& typed) {
  std::optional<std::string> latin1 = VolumeText(typed);
  if (!latin1) {
    Fail(streams, image,
         "the path '" + typed + "' holds a character outside Latin-1");
    return std::nullopt;
  }
  std::string absolute = latin1->starts_with('/') ? *latin1 : "/" + *latin1;
  SplitPathResult split = SplitPath(absolute, "/");
  if (split.too_long) {
    Fail(streams, image,
         "the path '" + typed + "' names nothing: its directory part is " +
             "longer than " + std::to_string(kMaxPathLength) + " characters");
    return std::nullopt;
  }
  if (split.names_nothing()) {
    Fail(streams, image, "the path '" + typed + "' names nothing");
    return std::nullopt;
  }
  return VolumePath{typed, split.directory_part, split.name_part};
}

// Why a name cannot be given to a file; empty when it can.
std::string NameRefusal(const std::string& name) {
  switch (CheckMemberName(name)) {
    case NameProblem::kNone:
      return {};
    case NameProblem::kEmpty:
      return "the name is empty";
    case NameProblem::kTooLong:
      return "the name must not be more than 64 characters (it has " +
             std::to_string(name.size()) + ")";
    case NameProblem::kForbiddenCharacter:
      return "the name must not hold '/', '?', '*', ':' or '\\'";
    case NameProblem::kDotName:
      break;
  }
  return "the name must not be '.' or '..'";
}

// The file a path names, by name or, for a last name "@N", as the member at
// sector N of its directory; prints why and returns nullopt when it names
// none.
std::optional<FoundMember> FindFile(Streams streams, Volume& volume,
                                    const std::string& image,
                                    const VolumePath& path) {
  if (path.name.empty()) {
    Fail(streams, image, "the path '" + path.typed + "' names no file");
    return std::nullopt;
  }
  std::optional<uint32_t> address = MemberAddress(path.name);
  MemberResult member =
      address ? FindMemberAt(volume, path.directory, *address)
              : FindMemberNamed(volume, path.directory + path.name);
  if (member.outcome.failure == Failure::kNotFound) {
    Fail(streams, image,
         address ? "no member at sector " + std::to_string(*address) + " in " +
                       Quoted(path.directory)
                 : "no file '" + path.typed + "'");
    return std::nullopt;
  }
  if (!member.ok()) {
    Fail(streams, image,
         "cannot look up '" + path.typed + "': " + DescribeLookup(member));
    return std::nullopt;
  }
  if (!IsFileDescriptor(member.value.descriptor)) {
    Fail(
        streams, image,
        "'" + path.typed + "' is " +
            (IsSubDirectoryDescriptor(member.value.descriptor) ? "a directory"
                                                               : "not a file"));
    return std::nullopt;
  }
  return std::move(member.value);
}

// The file get, rm and mv work on, and the path that named it.
struct NamedFile {
  VolumePath path;
  FoundMember file;
};

// Mounts the image, splits the typed path and finds the file it names, in
// that order; check, when given, runs between the split and the search (mv
// refuses a bad new name there) and returns false once it has printed why.
// Prints why and returns nullopt at the first step that fails.
std::optional<NamedFile> FindNamedFile(
    Streams streams, MountedImage& mounted, const std::string& image,
    const std::string& typed, const std::function<bool()>& check = {}) {
  if (!mounted.Mount(streams)) return std::nullopt;
  std::optional<VolumePath> path = ParsePath(streams, image, typed);
  if (!path) return std::nullopt;
  if (check && !check()) return std::nullopt;
  std::optional<FoundMember> file =
      FindFile(streams, mounted.volume(), image, *path);
  if (!file) return std::nullopt;
  return NamedFile{std::move(*path), std::move(*file)};
}

// --- ls -------------------------------------------------------------------

struct LsOptions {
  std::string image;
  std::string path = "/";
};

const char* TypeText(MemberKind kind) {
  switch (kind) {
    case MemberKind::kFile:
      return "File";
    case MemberKind::kDirectory:
      return "DIR";
    case MemberKind::kOther:
      break;
  }
  return "-";
}

int RunLs(const LsOptions& options, Streams streams, Services services) {
  MountedImage mounted(options.image, services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();
  std::optional<VolumePath> path =
      ParsePath(streams, options.image, options.path);
  if (!path) return kExitFailure;

  uint32_t address = ResolveDirectory(volume, path->directory + path->name);
  if (address == 0) {
    return Fail(streams, options.image, "no directory '" + path->typed + "'");
  }
  std::vector<UnreadableMember> unreadable;
  Result<std::vector<ListRow>> listed =
      ListDirectory(volume, address, &unreadable);
  if (!listed.ok()) {
    return Fail(streams, options.image, DescribeOutcome(listed.outcome));
  }
  for (const ListRow& row : listed.value) {
    std::string size =
        row.kind == MemberKind::kFile ? std::to_string(row.file_size) : "";
    streams.out << std::setw(4) << row.address << ' ' << std::left
                << std::setw(4) << TypeText(row.kind) << std::right << ' '
                << words::AttributeText(row.attributes) << ' ' << std::setw(10)
                << size << ' ' << words::StampDateText(row.modified) << ' '
                << words::StampTimeText(row.modified) << ' ' << Shown(row.name)
                << '\n';
  }
  // The members that could be read are listed all the same.
  std::string directory = path->directory + path->name;
  if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  for (const UnreadableMember& member : unreadable) {
    Fail(streams, options.image,
         Shown(directory) + ": member at sector " +
             std::to_string(member.address) +
             " could not be read: " + DescribeCause(member.read));
  }
  return unreadable.empty() ? kExitOk : kExitFailure;
}

// --- put ------------------------------------------------------------------

struct PutOptions {
  std::string image;
  std::string host_file;
  std::string path = "/";
  bool replace = false;
};

int RunPut(const PutOptions& options, Streams streams, Services services) {
  const std::string& image = options.image;
  MountedImage mounted(image, services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();

  const fs::path host(options.host_file);
  std::error_code error;
  fs::file_status status = fs::status(host, error);
  if (error) {
    return Fail(streams, image,
                "cannot read '" + options.host_file + "': " + error.message());
  }
  if (!fs::is_regular_file(status)) {
    return Fail(streams, image,
                "'" + options.host_file + "' is not a regular file");
  }
  uintmax_t length = fs::file_size(host, error);
  if (error) {
    return Fail(streams, image,
                "cannot read '" + options.host_file + "': " + error.message());
  }
  if (length > std::numeric_limits<uint32_t>::max()) {
    return Fail(streams, image,
                "'" + options.host_file + "' is too large for a volume");
  }

  std::optional<VolumePath> path = ParsePath(streams, image, options.path);
  if (!path) return kExitFailure;
  std::string name = path->name;
  if (name.empty()) {
    std::optional<std::string> host_name = VolumeText(host.filename().string());
    if (!host_name) {
      return Fail(streams, image,
                  "the name '" + host.filename().string() +
                      "' holds a character outside Latin-1");
    }
    name = *host_name;
  }
  if (std::string problem = NameRefusal(name); !problem.empty()) {
    return Fail(streams, image, Quoted(name) + ": " + problem);
  }

  std::optional<DirectoryRef> parent =
      ResolveDirectoryRef(volume, path->directory);
  if (!parent) {
    return Fail(streams, image, "no directory " + Quoted(path->directory));
  }
  // A directory that cannot be read whole may hold the name already: then
  // neither a second member of that name nor a replace that leaves the old
  // one behind.
  MemberResult found = FindMemberNamed(volume, path->directory + name);
  if (!found.ok() && found.outcome.failure != Failure::kNotFound) {
    return Fail(streams, image,
                "cannot record " + Quoted(name) + " in " +
                    Quoted(path->directory) + ": " + DescribeLookup(found));
  }
  std::optional<FoundMember> existing;
  if (found.ok()) existing = std::move(found.value);
  if (existing) {
    if (!IsFileDescriptor(existing->descriptor)) {
      return Fail(streams, image,
                  Quoted(name) + " exists in " + Quoted(path->directory) +
                      " and is not a file");
    }
    if (!options.replace) {
      return Fail(streams, image,
                  Quoted(name) + " already exists in " +
                      Quoted(path->directory) +
                      " (use --replace to replace it)");
    }
  }

  RecordRequest request{
      host::HostFileSource(host, static_cast<uint32_t>(length)),
      static_cast<uint32_t>(length), name, *parent, volume.profile().file};
  // The new file takes the old one's slot only once it is complete, so a
  // failure never loses the old one, nor leaves both under one name.
  Result<uint32_t> recorded =
      existing ? ReplaceFile(volume, existing->address, request)
               : RecordFile(volume, request);
  if (!recorded.ok()) {
    if (existing && recorded.value != 0) {
      return Fail(streams, image,
                  "recorded the new " + Quoted(name) +
                      ", but removing the old one failed: " +
                      DescribeOutcome(recorded.outcome));
    }
    return Fail(streams, image, DescribeOutcome(recorded.outcome));
  }
  return kExitOk;
}

// --- get ------------------------------------------------------------------

struct GetOptions {
  std::string image;
  std::string path;
  std::string host_path;
};

int RunGet(const GetOptions& options, Streams streams, Services services) {
  const std::string& image = options.image;
  MountedImage mounted(image, services);
  std::optional<NamedFile> named =
      FindNamedFile(streams, mounted, image, options.path);
  if (!named) return kExitFailure;
  const FoundMember& file = named->file;

  // An existing folder takes the copy under the file's own name; anything
  // else names the copy itself.
  host::CopyTarget target{".", ""};
  if (!options.host_path.empty()) {
    std::error_code error;
    const fs::path host(options.host_path);
    if (fs::is_directory(host, error)) {
      target.folder = host;
    } else if (host.has_filename()) {
      target.folder = host.parent_path();
      target.file_name = host.filename().string();
    } else {
      return Fail(streams, image, "no folder '" + options.host_path + "'");
    }
  }

  Result<fs::path> copied = host::CopyFileOut(
      mounted.volume(), file.address, target, nullptr, mounted.host_sync());
  if (copied.outcome.failure == Failure::kUnsafeName) {
    return Fail(streams, image,
                "the file's name " + Quoted(TrimBlanks(file.name)) +
                    " cannot be used as a host file name; give HOSTPATH");
  }
  if (!copied.ok()) {
    return Fail(streams, image, DescribeOutcome(copied.outcome));
  }
  return kExitOk;
}

// --- rm and mv --------------------------------------------------------------

struct RmOptions {
  std::string image;
  std::string path;
};

int RunRm(const RmOptions& options, Streams streams, Services services) {
  MountedImage mounted(options.image, services);
  std::optional<NamedFile> named =
      FindNamedFile(streams, mounted, options.image, options.path);
  if (!named) return kExitFailure;
  if (Outcome deleted = DeleteFile(mounted.volume(), named->file.address);
      !deleted.ok()) {
    return Fail(streams, options.image, DescribeOutcome(deleted));
  }
  return kExitOk;
}

struct MvOptions {
  std::string image;
  std::string path;
  std::string new_name;
};

int RunMv(const MvOptions& options, Streams streams, Services services) {
  const std::string& image = options.image;
  MountedImage mounted(image, services);
  // The new name is checked before the file is looked for.
  std::optional<std::string> new_name;
  std::optional<NamedFile> named =
      FindNamedFile(streams, mounted, image, options.path, [&] {
        new_name = VolumeText(options.new_name);
        if (!new_name) {
          Fail(streams, image,
               "the name '" + options.new_name +
                   "' holds a character outside Latin-1");
          return false;
        }
        if (std::string problem = NameRefusal(*new_name); !problem.empty()) {
          Fail(streams, image,
               "'" + options.new_name + "': " + problem +
                   " (a file is renamed within its directory)");
          return false;
        }
        return true;
      });
  if (!named) return kExitFailure;
  const VolumePath& path = named->path;
  Volume& volume = mounted.volume();
  // The name stored, not the one typed: "@40" names the file by address.
  if (*new_name == TrimBlanks(named->file.name)) return kExitOk;
  MemberResult taken = FindMemberNamed(volume, path.directory + *new_name);
  if (taken.ok()) {
    return Fail(
        streams, image,
        Quoted(*new_name) + " already exists in " + Quoted(path.directory));
  }
  if (taken.outcome.failure != Failure::kNotFound) {
    return Fail(streams, image,
                "cannot rename '" + path.typed + "': " + DescribeLookup(taken));
  }
  if (Outcome renamed = RenameFile(volume, named->file.address, *new_name);
      !renamed.ok()) {
    return Fail(streams, image, DescribeOutcome(renamed));
  }
  return kExitOk;
}

// How get, rm and mv name the file they work on.
constexpr char kFilePathHelp[] =
    "file on the volume; its last name may be @N, the member whose "
    "descriptor is at sector N";

// Registers a sub-command whose options live in a shared object, so that the
// action set by the callback outlives the parse.
template <typename Options, typename Setup, typename Runner>
void AddCommand(CLI::App& app, Action& action, const char* name,
                const char* description, Setup setup, Runner run) {
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand(name, description);
  setup(*command, *options);
  command->callback([&action, options, run] {
    action = [options, run](const Environment& environment) {
      return run(*options, environment.streams, environment.services);
    };
  });
}

}  // namespace

void AddFileCommands(CLI::App& app, Action& action) {
  AddCommand<LsOptions>(
      app, action, "ls",
      "List the members of a directory: address, type, attributes, size, "
      "date, time and name",
      [](CLI::App& command, LsOptions& options) {
        command.add_option("IMAGE", options.image, "image file to read")
            ->required();
        command.add_option("PATH", options.path,
                           "directory, from the root (default \"/\")");
      },
      RunLs);

  AddCommand<PutOptions>(
      app, action, "put", "Record a host file on the volume",
      [](CLI::App& command, PutOptions& options) {
        command.add_option("IMAGE", options.image, "image file to change")
            ->required();
        command
            .add_option("HOSTFILE", options.host_file, "host file to record")
            ->required();
        command.add_option(
            "PATH", options.path,
            "a directory ending in \"/\", or the new file's full path "
            "(default: the host file's name in the root)");
        command.add_flag("--replace", options.replace,
                         "replace a file of that name, once the new one is "
                         "recorded");
      },
      RunPut);

  AddCommand<GetOptions>(
      app, action, "get", "Copy a file of the volume out to the host",
      [](CLI::App& command, GetOptions& options) {
        command.add_option("IMAGE", options.image, "image file to read")
            ->required();
        command.add_option("PATH", options.path, kFilePathHelp)->required();
        command.add_option("HOSTPATH", options.host_path,
                           "host file or existing folder (default: the "
                           "file's name in the working directory)");
      },
      RunGet);

  AddCommand<RmOptions>(
      app, action, "rm", "Delete a file of the volume",
      [](CLI::App& command, RmOptions& options) {
        command.add_option("IMAGE", options.image, "image file to change")
            ->required();
        command.add_option("PATH", options.path, kFilePathHelp)->required();
      },
      RunRm);

  AddCommand<MvOptions>(
      app, action, "mv", "Rename a file within its directory",
      [](CLI::App& command, MvOptions& options) {
        command.add_option("IMAGE", options.image, "image file to change")
            ->required();
        command.add_option("PATH", options.path, kFilePathHelp)->required();
        command.add_option("NEWNAME", options.new_name, "its new name")
            ->required();
      },
      RunMv);
}

}  // namespace vq2::cli
