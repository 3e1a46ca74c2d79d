// vq2 ls: the members of a directory, of what a pattern matches, or a file,
// as rows or as JSON.
#include <algorithm>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command_table.h"
#include "json_text.h"
#include "terminal_names.h"
#include "tree_trail.h"
#include "undelete_commands.h"
#include "volume_paths.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/glob.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

struct LsOptions {
  std::string image;
  // Empty: the root, or with --deleted every directory.
  std::optional<std::string> path;
  bool recursive = false;
  bool json = false;
  bool deleted = false;
};

// One member as ls shows it, and its path on the volume.
struct ListedMember {
  std::string path;  // volume bytes, names trimmed
  PathNames names;   // the same path, name by name
  ListRow row;
};

// The rows of one directory, or of what a pattern matched, and the members
// that could not be read.
struct Section {
  std::string path;  // volume bytes: the directory listed
  PathNames names;   // the same path, name by name
  std::vector<ListedMember> members;
  std::vector<UnreadableMember> unreadable;
};

// The section of a directory at path (names) listing rows.
Section SectionOf(std::string path, PathNames names, std::vector<ListRow> rows,
                  std::vector<UnreadableMember> unreadable) {
  Section section{std::move(path), std::move(names), {}, std::move(unreadable)};
  for (ListRow& row : rows) {
    std::string_view name = TrimBlanks(row.name);
    PathNames member_names = section.names;
    member_names.emplace_back(name);
    section.members.push_back({JoinPath(section.path, name),
                               std::move(member_names), std::move(row)});
  }
  return section;
}

// The sections of the directories below the members of `from` that are
// directories, depth first. Each directory is listed once, so that one
// listed in two places is not walked twice; one that lists a directory it
// is in (trail) is damage, and refused.
Outcome ListBelow(Streams streams, const std::string& image, Volume& volume,
                  const Section& from, TreeTrail& trail,
                  std::set<uint32_t>& listed, std::vector<Section>& sections) {
  for (const ListedMember& member : from.members) {
    if (member.row.kind != MemberKind::kDirectory) continue;
    if (std::string cycle = trail.Cycle(member.row.address); !cycle.empty()) {
      Fail(streams, image, cycle);
      return Outcome::Refused(Failure::kDamaged);
    }
    if (!listed.insert(member.row.address).second) continue;
    std::vector<UnreadableMember> unreadable;
    Result<std::vector<ListRow>> rows =
        ListDirectory(volume, member.row.address, &unreadable);
    if (!rows.ok()) {
      Fail(streams, image, DescribeOutcome(rows.outcome));
      return rows.outcome;
    }
    sections.push_back(SectionOf(member.path, member.names,
                                 std::move(rows.value), std::move(unreadable)));
    Section below = sections.back();
    trail.Enter(member.row.address, member.path);
    Outcome deeper =
        ListBelow(streams, image, volume, below, trail, listed, sections);
    trail.Leave();
    if (!deeper.ok()) return deeper;
  }
  return Outcome::Success();
}

void PrintJson(std::ostream& out, const std::vector<Section>& sections) {
  out << "[";
  const char* separator = "\n";
  for (const Section& section : sections) {
    for (const auto& [path, names, row] : section.members) {
      out << separator << "  " << JsonMember(path, names, row);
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

int RunLs(const LsOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  if (options.deleted) {
    return ListDeleted(streams, options.image, volume, options.path,
                       options.json);
  }
  std::optional<VolumePath> path =
      ParsePath(streams, options.image, options.path.value_or("/"));
  if (!path) return kExitFailure;

  // A directory lists its members; a pattern, the members it matches; a
  // file, itself.
  std::vector<Section> sections;
  // A member of exactly the name typed comes before what it matches.
  const std::string exact = UnescapeName(path->name);
  const std::string full =
      exact.empty() ? path->Full() : path->directory + exact;
  auto list = [&](uint32_t address, const std::string& shown_as) {
    std::vector<UnreadableMember> unreadable;
    Result<std::vector<ListRow>> rows =
        ListDirectory(volume, address, &unreadable);
    if (!rows.ok()) return rows;
    sections.push_back(SectionOf(shown_as, PathNamesOf(shown_as), rows.value,
                                 std::move(unreadable)));
    return rows;
  };
  const std::optional<uint32_t> at = MemberAddress(path->name);
  MemberResult member{Outcome::Refused(Failure::kNotFound)};
  // Only a path that names no directory is taken as a pattern or a file: a
  // read that failed on the way says nothing of what it names.
  Result<DirectoryRef> directory = LookUpDirectory(volume, full);
  if (TellLookupFailure(streams, options.image, "'" + path->typed + "'",
                        directory)) {
    return kExitFailure;
  }
  uint32_t address = directory.ok() ? directory.value.address : 0;
  if (address == 0 && at) {
    member = FindMemberAt(volume, path->directory, *at);
    if (member.ok() && IsSubDirectoryDescriptor(member.value.descriptor)) {
      address = *at;
    }
  }
  uint32_t directory_address = 0;  // of a pattern's matches
  if (address != 0) {
    if (Result<std::vector<ListRow>> rows = list(address, full); !rows.ok()) {
      return Fail(streams, options.image, DescribeOutcome(rows.outcome));
    }
  } else if (!at &&
             (member = FindMemberNamed(volume, path->directory + exact))
                     .outcome.failure == Failure::kNotFound &&
             HasGlobCharacters(path->name)) {
    Result<DirectoryRef> parent = LookUpDirectory(volume, path->directory);
    if (TellLookupFailure(streams, options.image, "'" + path->typed + "'",
                          parent)) {
      return kExitFailure;
    }
    if (!parent.ok()) {
      return Fail(streams, options.image,
                  "no directory " + Quoted(path->directory));
    }
    directory_address = parent.value.address;
    Result<std::vector<ListRow>> rows =
        list(directory_address, path->directory);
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
    sections.push_back({path->directory,
                        PathNamesOf(path->directory),
                        {{full, PathNamesOf(full), row.value}},
                        {}});
  }
  if (options.recursive) {
    std::set<uint32_t> listed;
    TreeTrail trail;
    // The directory listed first is one the walk is in; a pattern's
    // matches lie in the directory named.
    const uint32_t top_address = address != 0 ? address : directory_address;
    trail.Enter(top_address, sections.front().path);
    listed.insert(top_address);
    const Section top = sections.front();
    if (Outcome below = ListBelow(streams, options.image, volume, top, trail,
                                  listed, sections);
        !below.ok()) {
      return kExitFailure;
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

}  // namespace

void AddLsOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<LsOptions>();
  command.add_option("IMAGE", options->image, "image file to read")->required();
  command.add_option(
      "PATH", options->path,
      "directory, file or pattern, from the root (default \"/\")");
  CLI::Option* recursive =
      command.add_flag("-R,--recursive", options->recursive,
                       "list the directories below too, each under its path");
  command.add_flag("--json", options->json,
                   "print one JSON object per member instead");
  command
      .add_flag("--deleted", options->deleted,
                "list the deleted files and directories still on the volume "
                "(with PATH, those deleted from that directory)")
      ->excludes(recursive);
  Choose(command, chosen, options, RunLs);
}

}  // namespace vq2::cli
