// vq2 ls, put, get, rm and mv; put and get live in copy_commands.cpp.
#include <cstdint>
#include <iomanip>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "add_command.h"
#include "copy_commands.h"
#include "support.h"
#include "volume_paths.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/glob.h"
#include "vq2/lookup.h"
#include "vq2/move.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

// --- ls -------------------------------------------------------------------

struct LsOptions {
  std::string image;
  std::string path = "/";
  bool recursive = false;
  bool json = false;
};

const char* KindWord(MemberKind kind) {
  switch (kind) {
    case MemberKind::kFile:
      return "file";
    case MemberKind::kDirectory:
      return "directory";
    case MemberKind::kOther:
      break;
  }
  return "other";
}

// One member as ls shows it, and its path on the volume.
struct ListedMember {
  std::string path;  // Latin-1, names trimmed
  ListRow row;
};

// The rows of one directory, or of what a pattern matched, and the members
// that could not be read.
struct Section {
  std::string path;  // Latin-1: the directory listed
  std::vector<ListedMember> members;
  std::vector<UnreadableMember> unreadable;
};

std::vector<ListedMember> WithPaths(std::string_view directory,
                                    std::vector<ListRow> rows) {
  std::vector<ListedMember> members;
  for (ListRow& row : rows) {
    std::string path = JoinPath(directory, TrimBlanks(row.name));
    members.push_back({std::move(path), std::move(row)});
  }
  return members;
}

// The sections of the directories below the members of `from` that are
// directories, depth first; each directory is listed once, so that a
// damaged volume whose directories list each other still ends.
Outcome ListBelow(Volume& volume, const Section& from,
                  std::set<uint32_t>& listed, std::vector<Section>& sections) {
  for (const ListedMember& member : from.members) {
    if (member.row.kind != MemberKind::kDirectory ||
        !listed.insert(member.row.address).second) {
      continue;
    }
    std::vector<UnreadableMember> unreadable;
    Result<std::vector<ListRow>> rows =
        ListDirectory(volume, member.row.address, &unreadable);
    if (!rows.ok()) return rows.outcome;
    sections.push_back({member.path, WithPaths(member.path, rows.value),
                        std::move(unreadable)});
    Section below = sections.back();
    if (Outcome deeper = ListBelow(volume, below, listed, sections);
        !deeper.ok()) {
      return deeper;
    }
  }
  return Outcome::Success();
}

// A stamp as a JSON value: its ISO 8601 text, "2026-12-21T03:14:27", or
// null when it holds no date.
std::string JsonStamp(const DateTimeStamp& stamp) {
  std::optional<std::string> text = words::StampIsoText(stamp);
  return text ? "\"" + *text + "\"" : "null";
}

// A JSON string of a volume name or path (Latin-1): in UTF-8, with quotes
// and backslashes escaped, and every control character (0x00 to 0x1F, 0x7F,
// 0x80 to 0x9F) as \u00HH, so that no stored byte acts on a terminal.
std::string JsonString(std::string_view latin1) {
  std::string text = "\"";
  for (char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) {
      std::ostringstream escape;
      escape << "\\u" << std::hex << std::uppercase << std::setw(4)
             << std::setfill('0') << static_cast<int>(byte);
      text += escape.str();
    } else {
      text += Latin1ToUtf8(std::string_view(&c, 1));
    }
  }
  return text + "\"";
}

void PrintJson(std::ostream& out, const std::vector<Section>& sections) {
  out << "[";
  const char* separator = "\n";
  for (const Section& section : sections) {
    for (const auto& [path, row] : section.members) {
      out << separator << "  {\"path\": " << JsonString(path)
          << ", \"kind\": \"" << KindWord(row.kind)
          << "\", \"address\": " << row.address << ", \"size\": ";
      if (row.kind == MemberKind::kFile) {
        out << row.file_size;
      } else {
        out << "null";
      }
      out << ", \"attributes\": \"" << words::AttributeText(row.attributes)
          << "\", \"created\": " << JsonStamp(row.created)
          << ", \"modified\": " << JsonStamp(row.modified) << "}";
      separator = ",\n";
    }
  }
  out << (*separator == '\n' ? "]\n" : "\n]\n");
}

void PrintRow(std::ostream& out, const ListRow& row) {
  std::string size =
      row.kind == MemberKind::kFile ? std::to_string(row.file_size) : "";
  out << std::setw(4) << row.address << ' ' << std::left << std::setw(4)
      << words::MemberTypeText(row.kind) << std::right << ' '
      << words::AttributeText(row.attributes) << ' ' << std::setw(10) << size
      << ' ' << words::StampDateText(row.modified) << ' '
      << words::StampTimeText(row.modified) << ' ' << Shown(row.name) << '\n';
}

int RunLs(const LsOptions& options, const Environment& environment) {
  const Streams& streams = environment.streams;
  MountedImage mounted(options.image, environment.services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();
  std::optional<VolumePath> path =
      ParsePath(streams, options.image, options.path);
  if (!path) return kExitFailure;

  // A directory lists its members; a pattern, the members it matches; a
  // file, itself.
  std::vector<Section> sections;
  const std::string full = path->Full();
  auto list = [&](uint32_t address, const std::string& shown_as) {
    std::vector<UnreadableMember> unreadable;
    Result<std::vector<ListRow>> rows =
        ListDirectory(volume, address, &unreadable);
    if (!rows.ok()) return rows;
    sections.push_back(
        {shown_as, WithPaths(shown_as, rows.value), std::move(unreadable)});
    return rows;
  };
  const std::optional<uint32_t> at = MemberAddress(path->name);
  MemberResult member{Outcome::Refused(Failure::kNotFound)};
  uint32_t address = ResolveDirectory(volume, path->directory + path->name);
  if (address == 0 && at) {
    member = FindMemberAt(volume, path->directory, *at);
    if (member.ok() && IsSubDirectoryDescriptor(member.value.descriptor)) {
      address = *at;
    }
  }
  if (address != 0) {
    if (Result<std::vector<ListRow>> rows = list(address, full); !rows.ok()) {
      return Fail(streams, options.image, DescribeOutcome(rows.outcome));
    }
  } else if (HasGlobCharacters(path->name)) {
    uint32_t directory = ResolveDirectory(volume, path->directory);
    if (directory == 0) {
      return Fail(streams, options.image,
                  "no directory " + Quoted(path->directory));
    }
    Result<std::vector<ListRow>> rows = list(directory, path->directory);
    if (!rows.ok()) {
      return Fail(streams, options.image, DescribeOutcome(rows.outcome));
    }
    Section& matched = sections.back();
    std::erase_if(matched.members, [&](const ListedMember& listed) {
      return !GlobMatch(path->name, TrimBlanks(listed.row.name));
    });
    if (matched.members.empty() && matched.unreadable.empty()) {
      return Fail(streams, options.image,
                  "no member matches '" + path->typed + "'");
    }
  } else {
    if (!at) member = FindMemberNamed(volume, full);
    if (member.outcome.failure == Failure::kNotFound) {
      return Fail(streams, options.image,
                  at ? "no member at sector " + std::to_string(*at) + " in " +
                           Quoted(path->directory)
                     : "no directory '" + path->typed + "'");
    }
    if (!member.ok()) {
      return Fail(
          streams, options.image,
          "cannot look up '" + path->typed + "': " + DescribeLookup(member));
    }
    Result<ListRow> row = ReadMember(volume, member.value.address);
    if (!row.ok()) {
      return Fail(streams, options.image, DescribeOutcome(row.outcome));
    }
    sections.push_back({path->directory, {{full, row.value}}, {}});
  }
  if (options.recursive) {
    std::set<uint32_t> listed;
    const Section top = sections.front();
    if (Outcome below = ListBelow(volume, top, listed, sections); !below.ok()) {
      return Fail(streams, options.image, DescribeOutcome(below));
    }
  }

  // The members that could be read are listed all the same; each that
  // could not is named after them.
  auto tell_unreadable = [&] {
    bool any = false;
    for (const Section& section : sections) {
      for (const UnreadableMember& unread : section.unreadable) {
        Fail(streams, options.image,
             Shown(DirectoryShown(section.path)) + ": member at sector " +
                 std::to_string(unread.address) +
                 " could not be read: " + DescribeCause(unread.read));
        any = true;
      }
    }
    return any ? kExitFailure : kExitOk;
  };
  if (options.json) {
    PrintJson(streams.out, sections);
    return tell_unreadable();
  }
  uint64_t members = 0;
  uint64_t bytes = 0;
  for (const Section& section : sections) {
    if (options.recursive) {
      streams.out << Shown(section.path) << ":\n";
    }
    for (const ListedMember& listed : section.members) {
      PrintRow(streams.out, listed.row);
      ++members;
      if (listed.row.kind == MemberKind::kFile) bytes += listed.row.file_size;
    }
    if (options.recursive) streams.out << "\n";
  }
  streams.out << members << " members, " << bytes << " bytes, "
              << volume.state().free_sector_count << " sectors free\n";
  return tell_unreadable();
}

// --- rm -------------------------------------------------------------------

struct RmOptions {
  std::string image;
  std::vector<std::string> paths;
  bool recursive = false;
};

// Removes the directory at address and everything below it, depth first:
// each file as rm removes one, each directory once it is empty. Prints why
// it stopped and returns the failure's status; a failed transfer also sets
// stop.
int RemoveTree(Streams streams, const std::string& image, Volume& volume,
               uint32_t address, const std::string& path, bool& stop) {
  NamedMembers named = MembersOf(streams, image, volume, address, path);
  // A member that could not be read stays, and so does the directory.
  if (named.failed) return kExitFailure;
  for (const NamedMember& member : named.members) {
    if (member.is_directory()) {
      if (int status = RemoveTree(streams, image, volume, member.member.address,
                                  member.path, stop);
          status != kExitOk) {
        return status;
      }
      continue;
    }
    if (Outcome deleted = DeleteFile(volume, member.member.address);
        !deleted.ok()) {
      stop = deleted.failure == Failure::kTransfer;
      return Fail(streams, image,
                  "cannot remove " + Quoted(member.path) + ": " +
                      DescribeOutcome(deleted));
    }
  }
  if (Outcome removed = RemoveDirectory(volume, address); !removed.ok()) {
    stop = removed.failure == Failure::kTransfer;
    return Fail(
        streams, image,
        "cannot remove " + Quoted(path) + ": " + DescribeOutcome(removed));
  }
  return kExitOk;
}

int RunRm(const RmOptions& options, const Environment& environment) {
  const Streams& streams = environment.streams;
  const std::string& image = options.image;
  MountedImage mounted(image, environment.services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();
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
      path = ParsePath(streams, image, Latin1ToUtf8(path->Full()));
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
      } else if (int removed =
                     RemoveTree(streams, image, volume, member.member.address,
                                member.path, stop);
                 removed != kExitOk) {
        status = removed;
      }
    }
  }
  return status;
}

// --- mv -------------------------------------------------------------------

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

int RunMv(const MvOptions& options, const Environment& environment) {
  const Streams& streams = environment.streams;
  const std::string& image = options.image;
  MountedImage mounted(image, environment.services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();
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
          "the name '" + destination + "' holds a character outside Latin-1");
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
    if (std::optional<DirectoryRef> directory =
            ResolveDirectoryRef(volume, into)) {
      target = MoveTarget{*directory, JoinPath(into, ""), ""};
    } else if (path->name.empty() || sources.size() > 1) {
      return Fail(streams, image, "no directory " + Quoted(into));
    } else if (std::string problem = NameRefusal(path->name);
               !problem.empty()) {
      return Fail(streams, image, Quoted(path->name) + ": " + problem);
    } else if (std::optional<DirectoryRef> parent =
                   ResolveDirectoryRef(volume, path->directory)) {
      target = MoveTarget{*parent, path->directory, path->name};
    } else {
      return Fail(streams, image, "no directory " + Quoted(path->directory));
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
      path = ParsePath(streams, image, Latin1ToUtf8(path->Full()));
      path->typed = typed;
    }
    // By name, or by address ("@40") as a member of its directory.
    const std::optional<uint32_t> at = MemberAddress(path->name);
    MemberResult member =
        at ? FindMemberAt(volume, path->directory, *at)
           : FindMemberNamed(volume, path->directory + path->name);
    std::optional<DirectoryRef> from =
        ResolveDirectoryRef(volume, path->directory);
    if (member.outcome.failure == Failure::kNotFound || !from) {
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
        target ? *target : MoveTarget{*from, path->directory, rename_to};
    // The name stored, not the one typed: "@40" names the member by address.
    const std::string stored(TrimBlanks(member.value.name));
    const std::string name = to.name.empty() ? stored : to.name;
    if (to.directory == *from && name == stored) continue;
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
    if (Outcome moved =
            MoveMember(volume, member.value.address, *from, to.directory, name);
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

void AddFileCommands(CLI::App& app, Action& action) {
  AddCommand<LsOptions>(
      app, action, "ls",
      "List the members of a directory: address, type, attributes, size, "
      "date, time and name",
      [](CLI::App& command, LsOptions& options) {
        command.add_option("IMAGE", options.image, "image file to read")
            ->required();
        command.add_option(
            "PATH", options.path,
            "directory, file or pattern, from the root (default \"/\")");
        command.add_flag("-R,--recursive", options.recursive,
                         "list the directories below too, each under its "
                         "path");
        command.add_flag("--json", options.json,
                         "print one JSON object per member instead");
      },
      RunLs);

  AddPutCommand(app, action);
  AddGetCommand(app, action);

  AddCommand<RmOptions>(
      app, action, "rm", "Delete files (with -r, directories) of the volume",
      [](CLI::App& command, RmOptions& options) {
        command.add_option("IMAGE", options.image, "image file to change")
            ->required();
        command
            .add_option("PATH", options.paths,
                        "files on the volume; the last name may be a "
                        "pattern, or @N, the member whose descriptor is at "
                        "sector N")
            ->required();
        command.add_flag("-r,--recursive", options.recursive,
                         "remove directories and everything in them");
      },
      RunRm);

  AddCommand<MvOptions>(
      app, action, "mv", "Move or rename files and directories",
      [](CLI::App& command, MvOptions& options) {
        command.add_option("IMAGE", options.image, "image file to change")
            ->required();
        command
            .add_option("PATH", options.path,
                        "file or directory on the volume; its last name may "
                        "be @N, the member whose descriptor is at sector N")
            ->required();
        command
            .add_option("NEWNAME", options.names,
                        "more to move, then where: a directory, a new path, "
                        "or a new name (no \"/\") within the same directory")
            ->required();
      },
      RunMv);
}

}  // namespace vq2::cli
