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

// The rows of one directory, or of what a pattern matched.
struct Section {
  std::string path;  // Latin-1: the directory listed
  std::vector<ListedMember> members;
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
    Result<std::vector<ListRow>> rows =
        ListDirectory(volume, member.row.address);
    if (!rows.ok()) return rows.outcome;
    sections.push_back({member.path, WithPaths(member.path, rows.value)});
    Section below = sections.back();
    if (Outcome deeper = ListBelow(volume, below, listed, sections);
        !deeper.ok()) {
      return deeper;
    }
  }
  return Outcome::Success();
}

// A stamp as ISO 8601 text, "2026-12-21T03:14:27": its packed-BCD bytes
// read as decimal digits, as the list shows them.
std::string IsoStampText(const DateTimeStamp& stamp) {
  return words::HexByte(stamp[0]) + words::HexByte(stamp[1]) + "-" +
         words::HexByte(stamp[2]) + "-" + words::HexByte(stamp[3]) + "T" +
         words::HexByte(stamp[4]) + ":" + words::HexByte(stamp[5]) + ":" +
         words::HexByte(stamp[6]);
}

// A JSON string: UTF-8 text with quotes, backslashes and control characters
// escaped.
std::string JsonString(std::string_view utf8) {
  std::string text = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20) {
      std::ostringstream escape;
      escape << "\\u" << std::hex << std::setw(4) << std::setfill('0')
             << static_cast<int>(c);
      text += escape.str();
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

void PrintJson(std::ostream& out, const std::vector<Section>& sections) {
  out << "[";
  const char* separator = "\n";
  for (const Section& section : sections) {
    for (const auto& [path, row] : section.members) {
      out << separator << "  {\"path\": " << JsonString(Latin1ToUtf8(path))
          << ", \"kind\": \"" << KindWord(row.kind)
          << "\", \"address\": " << row.address << ", \"size\": ";
      if (row.kind == MemberKind::kFile) {
        out << row.file_size;
      } else {
        out << "null";
      }
      out << ", \"attributes\": \"" << words::AttributeText(row.attributes)
          << "\", \"created\": \"" << IsoStampText(row.created)
          << "\", \"modified\": \"" << IsoStampText(row.modified) << "\"}";
      separator = ",\n";
    }
  }
  out << (*separator == '\n' ? "]\n" : "\n]\n");
}

void PrintRow(std::ostream& out, const ListRow& row) {
  std::string size =
      row.kind == MemberKind::kFile ? std::to_string(row.file_size) : "";
  out << std::setw(4) << row.address << ' ' << std::left << std::setw(4)
      << TypeText(row.kind) << std::right << ' '
      << words::AttributeText(row.attributes) << ' ' << std::setw(10) << size
      << ' ' << words::StampDateText(row.modified) << ' '
      << words::StampTimeText(row.modified) << ' ' << Latin1ToUtf8(row.name)
      << '\n';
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
  if (uint32_t address = ResolveDirectory(volume, path->directory + path->name);
      address != 0) {
    Result<std::vector<ListRow>> rows = ListDirectory(volume, address);
    if (!rows.ok()) {
      return Fail(streams, options.image, DescribeOutcome(rows.outcome));
    }
    sections.push_back({full, WithPaths(full, rows.value)});
  } else if (HasGlobCharacters(path->name)) {
    uint32_t directory = ResolveDirectory(volume, path->directory);
    if (directory == 0) {
      return Fail(streams, options.image,
                  "no directory " + Quoted(path->directory));
    }
    Result<std::vector<ListRow>> rows = ListDirectory(volume, directory);
    if (!rows.ok()) {
      return Fail(streams, options.image, DescribeOutcome(rows.outcome));
    }
    std::vector<ListRow> matched;
    for (ListRow& row : rows.value) {
      if (GlobMatch(path->name, TrimBlanks(row.name))) {
        matched.push_back(std::move(row));
      }
    }
    if (matched.empty()) {
      return Fail(streams, options.image,
                  "no member matches '" + path->typed + "'");
    }
    sections.push_back({path->directory, WithPaths(path->directory, matched)});
  } else if (std::optional<FoundMember> member =
                 FindMemberNamed(volume, full)) {
    Result<ListRow> row = ReadMember(volume, member->address);
    if (!row.ok()) {
      return Fail(streams, options.image, DescribeOutcome(row.outcome));
    }
    sections.push_back({path->directory, {{full, row.value}}});
  } else {
    return Fail(streams, options.image, "no directory '" + path->typed + "'");
  }
  if (options.recursive) {
    std::set<uint32_t> listed;
    const Section top = sections.front();
    if (Outcome below = ListBelow(volume, top, listed, sections); !below.ok()) {
      return Fail(streams, options.image, DescribeOutcome(below));
    }
  }

  if (options.json) {
    PrintJson(streams.out, sections);
    return kExitOk;
  }
  uint64_t members = 0;
  uint64_t bytes = 0;
  for (const Section& section : sections) {
    if (options.recursive) {
      streams.out << Latin1ToUtf8(section.path) << ":\n";
    }
    for (const ListedMember& member : section.members) {
      PrintRow(streams.out, member.row);
      ++members;
      if (member.row.kind == MemberKind::kFile) bytes += member.row.file_size;
    }
    if (options.recursive) streams.out << "\n";
  }
  streams.out << members << " members, " << bytes << " bytes, "
              << volume.state().free_sector_count << " sectors free\n";
  return kExitOk;
}

// --- rm -------------------------------------------------------------------

struct RmOptions {
  std::string image;
  std::vector<std::string> paths;
  bool recursive = false;
};

// Removes the directory at address and everything below it, depth first:
// each file as rm removes one, each directory once it is empty.
Outcome RemoveTree(Volume& volume, uint32_t address, const std::string& path) {
  Outcome failed;
  std::vector<NamedMember> members = MembersOf(volume, address, path, failed);
  if (!failed.ok()) return failed;
  for (const NamedMember& member : members) {
    Outcome removed =
        member.is_directory()
            ? RemoveTree(volume, member.member.address, member.path)
            : DeleteFile(volume, member.member.address);
    if (!removed.ok()) return removed;
  }
  return RemoveDirectory(volume, address);
}

int RunRm(const RmOptions& options, const Environment& environment) {
  const Streams& streams = environment.streams;
  const std::string& image = options.image;
  MountedImage mounted(image, environment.services);
  if (!mounted.Mount(streams)) return kExitFailure;
  Volume& volume = mounted.volume();
  int status = kExitOk;
  for (const std::string& typed : options.paths) {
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
    Outcome failed;
    std::vector<NamedMember> members = MembersNamed(volume, *path, failed);
    if (!failed.ok()) {
      status = Fail(streams, image, DescribeOutcome(failed));
      continue;
    }
    if (members.empty()) {
      status = Fail(streams, image, "no file '" + typed + "'");
      continue;
    }
    const bool pattern = HasGlobCharacters(path->name) &&
                         !(members.size() == 1 &&
                           members[0].path == path->directory + path->name);
    for (const NamedMember& member : members) {
      // A name typed is told as typed; a match, by its path.
      const std::string said =
          pattern ? Quoted(member.path) : "'" + typed + "'";
      Outcome removed;
      if (member.is_file()) {
        removed = DeleteFile(volume, member.member.address);
      } else if (!member.is_directory()) {
        status = Fail(streams, image, said + " is not a file");
        continue;
      } else if (!options.recursive) {
        status = Fail(streams, image,
                      said +
                          " is a directory (use -r to remove it and "
                          "everything in it)");
        continue;
      } else {
        removed = RemoveTree(volume, member.member.address, member.path);
      }
      if (!removed.ok()) {
        status = Fail(streams, image, DescribeOutcome(removed));
        if (removed.failure == Failure::kTransfer) return status;
      }
    }
  }
  return status;
}

// --- mv -------------------------------------------------------------------

struct MvOptions {
  std::string image;
  std::vector<std::string> paths;  // the sources, then the destination
};

void CheckMv(const MvOptions& options) {
  if (options.paths.size() < 2) throw CLI::RequiredError("NEWNAME");
}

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
  const std::vector<std::string> sources(options.paths.begin(),
                                         options.paths.end() - 1);
  const std::string& destination = options.paths.back();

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
    std::optional<FoundMember> member =
        FindMemberNamed(volume, path->directory + path->name);
    std::optional<DirectoryRef> from =
        ResolveDirectoryRef(volume, path->directory);
    if (!member || !from) {
      status = Fail(streams, image, "no file '" + typed + "'");
      continue;
    }
    const MoveTarget to =
        target ? *target : MoveTarget{*from, path->directory, rename_to};
    const std::string name =
        to.name.empty() ? std::string(TrimBlanks(member->name)) : to.name;
    if (to.directory == *from && name == path->name) continue;
    if (FindMemberNamed(volume, to.directory_path + name)) {
      status = Fail(
          streams, image,
          Quoted(name) + " already exists in " + Quoted(to.directory_path));
      continue;
    }
    if (Outcome moved =
            MoveMember(volume, member->address, *from, to.directory, name);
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
                        "pattern")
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
            .add_option("PATH", options.paths,
                        "what to move, then where: a directory, a new path, "
                        "or a new name (no \"/\") within the same directory")
            ->required();
      },
      RunMv, &CheckMv);
}

}  // namespace vq2::cli
