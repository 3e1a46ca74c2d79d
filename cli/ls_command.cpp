// vq2 ls: the members of a directory, of what a pattern matches, or a file,
// as rows or as JSON.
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

int RunLs(const LsOptions& options, Context& context) {
  const Streams& streams = context.streams;
  Volume& volume = context.volume();
  std::optional<VolumePath> path =
      ParsePath(streams, options.image, options.path);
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
    sections.push_back(
        {shown_as, WithPaths(shown_as, rows.value), std::move(unreadable)});
    return rows;
  };
  const std::optional<uint32_t> at = MemberAddress(path->name);
  MemberResult member{Outcome::Refused(Failure::kNotFound)};
  uint32_t address = ResolveDirectory(volume, full);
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
  } else if (!at &&
             (member = FindMemberNamed(volume, path->directory + exact))
                     .outcome.failure == Failure::kNotFound &&
             HasGlobCharacters(path->name)) {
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

}  // namespace

void AddLsOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<LsOptions>();
  command.add_option("IMAGE", options->image, "image file to read")->required();
  command.add_option(
      "PATH", options->path,
      "directory, file or pattern, from the root (default \"/\")");
  command.add_flag("-R,--recursive", options->recursive,
                   "list the directories below too, each under its path");
  command.add_flag("--json", options->json,
                   "print one JSON object per member instead");
  Choose(command, chosen, options, RunLs);
}

}  // namespace vq2::cli
