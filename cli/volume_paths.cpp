/*
 * Splits a typed path into a directory part and a last name, and finds the members that name
 * stands for. ParsePath comes first: MembersNamed appends names straight to the directory part, so
 * it relies on that part being absolute and ending in "/". MembersNamed then tries the last name
 * as an address, as an exact name and as a pattern, in that order. ParsePath and the lookups print
 * a failure where they meet it and hand back only nullopt or a flag, while the refusal functions
 * return their text and print nothing.
 */
#include "volume_paths.h"

#include <algorithm>

#include "terminal_names.h"
#include "vq2/descriptors.h"
#include "vq2/glob.h"
#include "vq2/path_limit.h"
#include "vq2/text.h"

namespace vq2::cli {
namespace {

// Names a member that could not be read.
void TellUnreadable(Streams streams, const std::string& image,
                    std::string_view directory,
                    const std::vector<UnreadableMember>& unreadable) {
  for (const UnreadableMember& member : unreadable) {
    Fail(streams, image,
         Shown(DirectoryShown(directory)) + ": member at sector " +
             std::to_string(member.address) +
             " could not be read: " + DescribeCause(member.read));
  }
}

void AddFound(NamedMembers& named, std::string_view directory,
              std::vector<FoundMember> found) {
  for (FoundMember& member : found) {
    // The path is built before the member is moved into the list; in the other order its name
    // would be read after the move.
    std::string path = JoinPath(directory, TrimBlanks(member.name));
    named.members.push_back({std::move(path), std::move(member)});
  }
}

}  // namespace

std::string VolumePath::Full() const {
  // With no name, "/DOCS/" gives "/DOCS"; the root has size 1 and is kept, since dropping its "/"
  // would leave an empty path.
  if (name.empty()) {
    return directory.size() > 1 ? directory.substr(0, directory.size() - 1)
                                : directory;
  }
  // The name goes in as typed, so a "\" escape is still in the result; MembersNamed unescapes the
  // name itself.
  return directory + name;
}

std::optional<VolumePath> ParsePath(Streams streams, const std::string& image,
                                    const std::string& typed) {
  std::optional<std::string> bytes = VolumeText(typed);
  if (!bytes) {
    Fail(streams, image,
         "the path '" + typed + "' " + std::string(kNotOnVolumeText));
    return std::nullopt;
  }
  if (std::string problem = BlankEdgeRefusal(*bytes); !problem.empty()) {
    Fail(streams, image, problem);
    return std::nullopt;
  }
  // The leading "/" guarantees that rfind finds one. Typed "A" becomes "/A": cut is 1, the
  // directory "/" and the last name "A". An empty path becomes "/" with an empty last name.
  std::string absolute = bytes->starts_with('/') ? *bytes : "/" + *bytes;
  // The last name is split off here, not by SplitPath, so that a pattern
  // keeps its "\" escapes; the directory part is checked as ever.
  const std::size_t cut = absolute.rfind('/') + 1;
  std::string last = absolute.substr(cut);
  SplitPathResult split = SplitPath(absolute.substr(0, cut), "/");
  if (split.too_long) {
    Fail(streams, image,
         "the path '" + typed + "' names nothing: its directory part is " +
             "longer than " + std::to_string(kMaxPathLength) + " characters");
    return std::nullopt;
  }
  // The last name never passes through SplitPath, so its ":" is looked for here; "*" and "?" are
  // let through for the pattern lookup.
  if (split.names_nothing() || last.find(':') != std::string::npos) {
    Fail(streams, image, "the path '" + typed + "' names nothing");
    return std::nullopt;
  }
  return VolumePath{typed, split.directory_part, std::move(last)};
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory counts as the root: "" and "A" give "/A".
  if (path.empty() || path.back() != '/') path += '/';
  return path + std::string(name);
}

std::string DirectoryShown(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string NameRefusal(std::string_view name) {
  switch (CheckMemberName(name)) {
    case NameProblem::kNone:
      return {};
    case NameProblem::kEmpty:
      return "the name is empty";
    case NameProblem::kEdgeBlank:
      return std::string(kEdgeBlankText);
    case NameProblem::kTooLong:
      // The 64 is plain text, not a constant, and has to follow the limit CheckMemberName applies.
      return "the name must not be more than 64 characters (it has " +
             std::to_string(name.size()) + ")";
    case NameProblem::kForbiddenCharacter:
      return "the name must not hold '/', '?', '*', ':' or '\\'";
    case NameProblem::kDotName:
      break;
  }
  // The switch has no default, so a NameProblem value without a case of its own would also end in
  // this message.
  return "the name must not be '.' or '..'";
}

std::string BlankEdgeRefusal(std::string_view path) {
  // Walks the names between slashes. In "/A /B" the first piece is empty and skipped, then at is 1
  // and end 3, and "A " is refused. After the last name at becomes size + 1, which ends the loop.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string_view name = path.substr(at, end - at);
    // Other problems pass, because a last name may be a pattern such as "*".
    if (!name.empty() && CheckMemberName(name) == NameProblem::kEdgeBlank) {
      return Quoted(name) + ": " + std::string(kEdgeBlankText);
    }
    at = end + 1;
  }
  return {};
}

std::string PathRefusal(std::string_view parent_path, std::string_view name,
                        bool directory, std::size_t below) {
  if (PathFits(MemberPathLength(parent_path, name, directory) + below)) {
    return {};
  }
  // Measured again without below, to tell whether the member's own path is too long or only one
  // under it.
  const bool own_fits =
      PathFits(MemberPathLength(parent_path, name, directory));
  return Quoted(JoinPath(parent_path, name)) +
         (own_fits ? ": a path below it" : ": its path") +
         " would be longer than " + std::to_string(kMaxPathLength) +
         " characters, and could not be named again";
}

bool NamedMember::is_file() const {
  return IsFileDescriptor(member.descriptor);
}

bool NamedMember::is_directory() const {
  return IsSubDirectoryDescriptor(member.descriptor);
}

bool TellLookupFailure(Streams streams, const std::string& image,
                       std::string_view said,
                       const Result<DirectoryRef>& lookup,
                       UnreadMember unread) {
  const Outcome& outcome = lookup.outcome;
  // False does not mean that the lookup succeeded: a caller must still check lookup.ok() before
  // using the address.
  if (outcome.ok() || outcome.failure == Failure::kNotFound) return false;
  const bool at_member = outcome.step == Step::kReadMember;
  if (at_member && unread == UnreadMember::kLeaveToMemberLookup) return false;
  Fail(
      streams, image,
      "cannot look up " + std::string(said) + ": " +
          (at_member ? DescribeLookup({outcome, {lookup.value.address, {}, {}}})
                     : DescribeOutcome(outcome)));
  return true;
}

NamedMembers MembersOf(Streams streams, const std::string& image,
                       Volume& volume, uint32_t address,
                       std::string_view directory_path) {
  NamedMembers named;
  std::vector<UnreadableMember> unreadable;
  Result<std::vector<FoundMember>> found =
      MatchMembers(volume, address, "*", &unreadable);
  if (!found.ok()) {
    Fail(streams, image, DescribeOutcome(found.outcome));
    named.failed = true;
    return named;
  }
  TellUnreadable(streams, image, directory_path, unreadable);
  // The members that could be read are still added below, so failed does not mean an empty list.
  named.failed = !unreadable.empty();
  AddFound(named, directory_path, std::move(found.value));
  return named;
}

NamedMembers MembersNamed(Streams streams, const std::string& image,
                          Volume& volume, const VolumePath& path) {
  NamedMembers named;
  // Returns a copy of named, which holds no members at any of the calls below.
  auto fail = [&](const std::string& message) {
    Fail(streams, image, message);
    named.failed = true;
    return named;
  };
  // An address never falls through to the name lookups: "@40" gives the member at sector 40 or
  // fails.
  if (std::optional<uint32_t> at = MemberAddress(path.name)) {
    MemberResult member = FindMemberAt(volume, path.directory, *at);
    if (member.outcome.failure == Failure::kNotFound) {
      return fail("no member at sector " + std::to_string(*at) + " in " +
                  Quoted(path.directory));
    }
    if (!member.ok()) {
      return fail("cannot look up '" + path.typed +
                  "': " + DescribeLookup(member));
    }
    // The path keeps the address form, as in "/DOCS/@40"; the member's own name is in member.
    named.members.push_back({path.directory + path.name, member.value});
    return named;
  }
  // A member of exactly the name typed is that member, whatever its name
  // would match as a pattern; "\[" and the like stand for the character.
  const std::string exact = UnescapeName(path.name);
  MemberResult member = FindMemberNamed(volume, path.directory + exact);
  if (member.ok()) {
    named.members.push_back({path.directory + exact, member.value});
    return named;
  }
  // Only a name that is not there may go on to the pattern; after a failed read an exact match
  // could still exist.
  if (member.outcome.failure != Failure::kNotFound) {
    return fail("cannot look up '" + path.typed +
                "': " + DescribeLookup(member));
  }
  // Asked of the name as typed: in the unescaped one a "\*" would have become a live "*".
  if (HasGlobCharacters(path.name)) {
    Result<DirectoryRef> directory = LookUpDirectory(volume, path.directory);
    if (TellLookupFailure(streams, image, "'" + path.typed + "'", directory)) {
      named.failed = true;
      return named;
    }
    // A directory that is not there was not told above, and ends in the "no file" message.
    if (directory.ok()) {
      std::vector<UnreadableMember> unreadable;
      Result<std::vector<FoundMember>> found =
          MatchMembers(volume, directory.value.address, path.name, &unreadable);
      if (!found.ok()) {
        return fail("cannot look up '" + path.typed +
                    "': " + DescribeOutcome(found.outcome));
      }
      TellUnreadable(streams, image, path.directory, unreadable);
      named.failed = !unreadable.empty();
      if (!found.value.empty()) {
        named.by_pattern = true;
        AddFound(named, path.directory, std::move(found.value));
        return named;
      }
      // The unreadable members have been told, and one of them might have matched, so "no file"
      // would claim too much.
      if (named.failed) return named;
    }
  }
  return fail("no file '" + path.typed + "'");
}

}  // namespace vq2::cli
