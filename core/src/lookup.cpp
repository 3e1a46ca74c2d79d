#include "vq2/lookup.h"

#include <algorithm>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

using internal::ReadOneSector;
using internal::SectorArray;

constexpr std::string_view kRootPath = "/";
constexpr std::string_view kForbiddenInDirectoryPart = "*?:\\";
constexpr std::string_view kForbiddenInLastName = ":/\\";

bool Holds(std::string_view text, std::string_view characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

uint32_t SerialOf(ConstSectorBytes descriptor) {
  return ReadU32(descriptor, desc::kSerial);
}

// The end of a directory walk: where it arrived and, when it walked into at
// least one sub-directory, that sub-directory's descriptor as read.
struct Walked {
  uint32_t address = 0;
  std::optional<SectorArray> descriptor;
};

Outcome NotFound() { return Outcome::Refused(Failure::kNotFound); }

// Looks for a sub-directory called name among the members of the directory
// whose walkable descriptor is in `descriptor`. Stops at the end of list;
// continuation descriptors are not followed. The found DDT's sector is left
// in `member`. kNotFound when there is none; a failed read of the data or
// of a member ends the lookup with it.
Result<uint32_t> FindSubDirectory(Volume& volume, uint32_t address,
                                  ConstSectorBytes descriptor,
                                  std::string_view name, SectorArray& member) {
  WalkRules rules;
  rules.read_members = true;
  Result<uint32_t> found{NotFound()};
  WalkResult walked = WalkDirectory(
      volume, WalkStart(address, descriptor), rules,
      {[&](const WalkedSlot& slot) {
        if (slot.kind != EntryKind::kMember) return WalkAction::kContinue;
        if (!slot.member_read.ok()) {
          found.outcome = slot.member_read;
          return WalkAction::kStop;
        }
        if (!IsSubDirectoryDescriptor(slot.member) ||
            TrimBlanks(DescriptorName(slot.member)) != name) {
          return WalkAction::kContinue;
        }
        found = {Outcome::Success(), slot.entry};
        std::copy(slot.member.begin(), slot.member.end(), member.begin());
        return WalkAction::kStop;
      }});
  if (walked.end == WalkEnd::kReadFailed) return {walked.outcome};
  return found;
}

Result<Walked> Walk(Volume& volume, std::string_view path) {
  const VolumeState& state = volume.state();
  bool absolute = !path.empty() && path.front() == '/';
  Walked walked{absolute ? state.rdt_address : state.current_directory_address,
                std::nullopt};
  std::size_t position = absolute ? 1 : 0;
  if (walked.address == 0) return {NotFound()};
  if (position >= path.size()) return {Outcome::Success(), walked};

  while (true) {
    std::size_t end = std::min(path.find('/', position), path.size());
    std::string_view name = path.substr(position, end - position);
    if (name.empty()) return {NotFound()};

    SectorArray descriptor;
    if (Outcome read = ReadOneSector(volume, Step::kReadDescriptor,
                                     walked.address, descriptor);
        !read.ok()) {
      return {read};
    }
    if (!IsWalkableDirectory(descriptor)) return {NotFound()};
    SectorArray member;
    Result<uint32_t> found =
        FindSubDirectory(volume, walked.address, descriptor, name, member);
    if (!found.ok()) return {found.outcome};
    walked = {found.value, member};
    // A trailing "/" ends the path as well as its last character does.
    if (end + 1 >= path.size()) return {Outcome::Success(), walked};
    position = end + 1;
  }
}

// The descriptor at address, where a lookup handed an address starts.
Result<SectorArray> DescriptorAt(Volume& volume, uint32_t address) {
  Result<SectorArray> read;
  read.outcome =
      ReadOneSector(volume, Step::kReadDescriptor, address, read.value);
  return read;
}

// LookUpDirectory's last step: the sub-directory called name among the
// members of the directory at address, whose descriptor is descriptor.
Result<DirectoryRef> LookUpIn(Volume& volume, uint32_t address,
                              ConstSectorBytes descriptor,
                              std::string_view name) {
  if (!IsWalkableDirectory(descriptor)) return {NotFound()};

  WalkRules rules;
  rules.read_members = true;
  rules.member_step = Step::kReadMember;
  Result<DirectoryRef> found{NotFound()};
  Result<DirectoryRef> unread{NotFound()};
  bool named_other = false;
  WalkResult walked = WalkDirectory(
      volume, WalkStart(address, descriptor), rules,
      {[&](const WalkedSlot& slot) {
        if (slot.kind != EntryKind::kMember) return WalkAction::kContinue;
        if (!slot.member_read.ok()) {
          if (unread.outcome.failure == Failure::kNotFound) {
            unread = {slot.member_read, {slot.entry, 0}};
          }
          return WalkAction::kContinue;
        }
        if (TrimBlanks(DescriptorName(slot.member)) != name) {
          return WalkAction::kContinue;
        }
        if (!IsSubDirectoryDescriptor(slot.member)) {
          named_other = true;
          return WalkAction::kContinue;
        }
        found = {Outcome::Success(), {slot.entry, SerialOf(slot.member)}};
        return WalkAction::kStop;
      }});
  if (found.ok()) return found;
  if (walked.end == WalkEnd::kReadFailed) return {walked.outcome};
  // A readable member of the name that is no directory answers the
  // question; otherwise the unread one may be the directory asked for.
  if (unread.outcome.failure != Failure::kNotFound && !named_other) {
    return unread;
  }
  return found;
}

// How a search compares a stored name with what it looks for.
enum class NameRule { kPattern, kExact };

bool Matches(NameRule rule, std::string_view wanted, std::string_view stored) {
  return rule == NameRule::kPattern ? MatchName(wanted, stored)
                                    : TrimBlanks(stored) == wanted;
}

// A search walks every slot up to the end of list, reading each member, and
// the "RDT" or "DDT" continuations once the data sectors are exhausted, at
// most kMaxDescriptorChain times across a search and all its next ones.
WalkRules SearchRules() {
  WalkRules rules;
  rules.read_members = true;
  rules.member_step = Step::kReadMember;
  rules.follow_continuations = true;
  return rules;
}

// How a walk that met no match (and no unreadable member) ended.
Outcome EndOfSearch(const WalkResult& walked) {
  Outcome ended = WalkOutcome(walked, Step::kReadDescriptor);
  return ended.ok() ? NotFound() : ended;
}

// Searches from `from` for the first member whose name the rule takes for
// state.pattern. On a match, or at a member that cannot be read, the state
// records where it lies.
MemberResult Search(Volume& volume, FindState& state, const WalkPosition& from,
                    NameRule rule) {
  MemberResult found{NotFound()};
  bool stopped_at_member = false;
  auto visit = [&](const WalkedSlot& slot) {
    if (slot.kind != EntryKind::kMember) return WalkAction::kContinue;
    if (!slot.member_read.ok()) {
      found = {slot.member_read, {slot.entry, {}, {}}};
    } else {
      std::string name = DescriptorName(slot.member);
      if (!Matches(rule, state.pattern, name)) return WalkAction::kContinue;
      found = {Outcome::Success(), {slot.entry, std::move(name), {}}};
      std::copy(slot.member.begin(), slot.member.end(),
                found.value.descriptor.begin());
    }
    state.at = slot.at;
    stopped_at_member = true;
    return WalkAction::kStop;
  };
  WalkResult walked =
      WalkDirectory(volume, from, SearchRules(), {visit, DirectoriesOnly});
  if (stopped_at_member) return found;
  return {EndOfSearch(walked)};
}

// Whether a search stopped at a member whose descriptor it could not read.
bool AtUnreadableMember(const MemberResult& result) {
  return result.outcome.failure == Failure::kTransfer &&
         result.outcome.step == Step::kReadMember;
}

// The directory a split path's directory part names, with its descriptor
// as read (read again for the root, whose buffer may be older).
Result<WalkPosition> SearchStart(Volume& volume, std::string_view directory) {
  Result<Walked> walked = Walk(volume, directory);
  if (!walked.ok()) return {walked.outcome};

  SectorArray descriptor;
  if (directory != kRootPath && walked.value.descriptor) {
    descriptor = *walked.value.descriptor;
  } else if (Outcome read = ReadOneSector(volume, Step::kReadDescriptor,
                                          walked.value.address, descriptor);
             !read.ok()) {
    return {read};
  }
  return {Outcome::Success(), WalkStart(walked.value.address, descriptor)};
}

// Clears state and starts a search from start for name under rule.
MemberResult StartSearchAt(Volume& volume, const WalkPosition& start,
                           std::string_view name, FindState& state,
                           NameRule rule) {
  state = FindState{};
  // The search runs on a copy, so that a search that finds nothing leaves
  // the state cleared.
  FindState search;
  search.pattern = std::string(name);
  MemberResult found = Search(volume, search, start, rule);
  if (found.ok() || AtUnreadableMember(found)) state = std::move(search);
  return found;
}

// Clears state, splits the path and starts a search of its directory for
// its last name under rule.
MemberResult StartSearch(Volume& volume, std::string_view path,
                         FindState& state, NameRule rule) {
  state = FindState{};
  SplitPathResult split =
      SplitPath(path, volume.state().current_directory_path);
  if (split.directory_part.empty() || split.name_part.empty()) {
    return {NotFound()};
  }
  Result<WalkPosition> start = SearchStart(volume, split.directory_part);
  if (!start.ok()) return {start.outcome};
  return StartSearchAt(volume, start.value, split.name_part, state, rule);
}

// Goes on with the search of state after where it stands.
MemberResult ContinueSearch(Volume& volume, FindState& state, NameRule rule) {
  // A search that finds nothing more leaves the state where it stood.
  FindState search = state;
  // Resume after the last match: its next slot, else slot 0 of the next
  // data sector, else the continuation's first.
  WalkPosition at = search.at;
  ++at.slot;
  if (at.slot >= dir::kSlotsPerSector) {
    at.slot = 0;
    if (at.sector_index < at.data_sector_count) {
      ++at.sector_index;
    } else if (std::optional<WalkResult> ended =
                   FollowContinuation(volume, at, SearchRules(),
                                      {nullptr, DirectoriesOnly}, nullptr)) {
      return {EndOfSearch(*ended)};
    }
  }
  if (at.sector_index < 1 || at.sector_index > at.data_sector_count) {
    return {NotFound()};
  }
  MemberResult found = Search(volume, search, at, rule);
  if (found.ok() || AtUnreadableMember(found)) state = std::move(search);
  return found;
}

// The exact lookup's end, from the search found: a member that cannot be
// read is passed over, and told only when no later member has the name.
MemberResult GoOnPastUnreadMembers(Volume& volume, MemberResult found,
                                   FindState& state) {
  std::optional<MemberResult> unread;
  while (AtUnreadableMember(found)) {
    if (!unread) unread = found;
    found = ContinueSearch(volume, state, NameRule::kExact);
  }
  if (found.ok()) return found;
  state = FindState{};
  if (unread && found.outcome.failure == Failure::kNotFound) return *unread;
  return found;
}

}  // namespace

SplitPathResult SplitPath(std::string_view path,
                          std::string_view current_directory_path) {
  path = TrimBlanks(path);
  if (path.empty()) return {};

  std::size_t last_slash = path.rfind('/');
  std::size_t name_start =
      last_slash == std::string_view::npos ? 0 : last_slash + 1;
  std::string_view directory_part = path.substr(0, name_start);
  std::string_view name_part = path.substr(name_start);
  if (Holds(directory_part, kForbiddenInDirectoryPart) ||
      Holds(name_part, kForbiddenInLastName)) {
    return {};
  }

  // The current path without its trailing blanks; npos + 1 wraps to 0 for a
  // path of blanks only.
  std::string_view kept = current_directory_path.substr(
      0, current_directory_path.find_last_not_of(' ') + 1);
  std::string current(kept.empty() ? std::string_view(kRootPath) : kept);

  SplitPathResult result{std::string(directory_part), std::string(name_part)};
  if (directory_part.empty()) {
    result.directory_part = current;
  } else if (directory_part.front() != '/') {
    result.directory_part = current;
    if (current.back() != '/') result.directory_part += '/';
    result.directory_part += directory_part;
  }
  if (result.directory_part.size() > kMaxPathLength) {
    SplitPathResult too_long;
    too_long.too_long = true;
    return too_long;
  }
  return result;
}

uint32_t ResolveDirectory(Volume& volume, std::string_view path) {
  // One rule for every directory lookup: the two must never disagree.
  Result<DirectoryRef> found = LookUpDirectory(volume, path);
  return found.ok() ? found.value.address : 0;
}

Result<DirectoryRef> LookUpDirectory(Volume& volume, std::string_view path) {
  // The directory the last name is searched in is walked as ever; its own
  // members are read one by one, so that an unreadable one is told apart.
  std::string_view within = path;
  if (within.size() > 1 && within.back() == '/') within.remove_suffix(1);
  const std::size_t slash = within.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? within : within.substr(slash + 1);
  if (name.empty()) {
    Result<Walked> walked = Walk(volume, path);
    if (!walked.ok()) return {walked.outcome};
    // No name was walked: the path named its starting point.
    bool absolute = !path.empty() && path.front() == '/';
    uint32_t serial = absolute ? SerialOf(volume.rdt())
                               : volume.state().current_directory_serial;
    return {Outcome::Success(), {walked.value.address, serial}};
  }
  const std::string_view parent_path = slash == std::string_view::npos
                                           ? std::string_view()
                                           : within.substr(0, slash + 1);
  Result<Walked> parent = Walk(volume, parent_path);
  if (!parent.ok()) return {parent.outcome};
  SectorArray descriptor;
  if (parent.value.descriptor) {
    descriptor = *parent.value.descriptor;
  } else if (Outcome read = ReadOneSector(volume, Step::kReadDescriptor,
                                          parent.value.address, descriptor);
             !read.ok()) {
    return {read};
  }
  return LookUpIn(volume, parent.value.address, descriptor, name);
}

Result<DirectoryRef> LookUpDirectoryIn(Volume& volume, uint32_t directory,
                                       std::string_view name) {
  Result<SectorArray> descriptor = DescriptorAt(volume, directory);
  if (!descriptor.ok()) return {descriptor.outcome};
  return LookUpIn(volume, directory, descriptor.value, name);
}

std::optional<DirectoryRef> ResolveDirectoryRef(Volume& volume,
                                                std::string_view path) {
  Result<DirectoryRef> found = LookUpDirectory(volume, path);
  if (!found.ok()) return std::nullopt;
  return found.value;
}

DirectoryRef CurrentDirectory(const Volume& volume) {
  return {volume.state().current_directory_address,
          volume.state().current_directory_serial};
}

std::string DirectoryTarget(const SplitPathResult& split) {
  if (split.directory_part.empty()) return {};
  if (split.name_part.empty()) return split.directory_part;
  // The root path "/" ends in "/" as well.
  if (split.directory_part.back() == '/') {
    return split.directory_part + split.name_part;
  }
  return split.directory_part + "/" + split.name_part;
}

uint32_t ChangeDirectory(Volume& volume, std::string_view directory) {
  VolumeState& state = volume.state();
  std::string target =
      DirectoryTarget(SplitPath(directory, state.current_directory_path));
  if (target.empty()) return 0;

  // Cut to fit, the path would name another directory than the one entered,
  // and every relative path after it would be taken from there.
  if (target.size() > kMaxPathLength) return 0;

  std::optional<DirectoryRef> found = ResolveDirectoryRef(volume, target);
  if (!found) return 0;
  state.current_directory_path = target;
  state.current_directory_address = found->address;
  state.current_directory_serial = found->serial;
  return found->address;
}

bool MatchName(std::string_view pattern, std::string_view name) {
  if (pattern.empty() || name.empty()) return false;
  if (pattern.size() == 1) {
    if (pattern[0] == '*') return true;
    if (pattern[0] == '?') return name.size() == 1;
    return name == pattern;
  }

  // The walk declares a match as soon as the name's last character is
  // matched, whatever is left of the pattern.
  const std::size_t last = name.size() - 1;
  std::size_t p = 0;
  bool star = false;
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '*') {
      star = true;
      while (i < pattern.size() && pattern[i] == '*') ++i;
      if (i == pattern.size()) return true;
      std::size_t j = name.find(pattern[i], p);
      if (j == std::string_view::npos) return false;
      if (j == last) return true;
      p = j + 1;
      ++i;
      continue;
    }
    if (c != '?' && name[p] != c) {
      if (!star) return false;
      while (p <= last && name[p] != c) ++p;
      if (p > last) return false;
    }
    // "?", or c matched at p.
    if (p == last) return true;
    ++p;
    ++i;
  }
  return false;
}

MemberResult FindEntry(Volume& volume, std::string_view path,
                       FindState& state) {
  return StartSearch(volume, path, state, NameRule::kPattern);
}

MemberResult FindMemberNamed(Volume& volume, std::string_view path,
                             FindState& state) {
  return GoOnPastUnreadMembers(
      volume, StartSearch(volume, path, state, NameRule::kExact), state);
}

MemberResult FindMemberNamedIn(Volume& volume, uint32_t directory,
                               std::string_view name) {
  Result<SectorArray> descriptor = DescriptorAt(volume, directory);
  if (!descriptor.ok()) return {descriptor.outcome};
  if (!IsWalkableDirectory(descriptor.value)) return {NotFound()};
  FindState state;
  return GoOnPastUnreadMembers(
      volume,
      StartSearchAt(volume, WalkStart(directory, descriptor.value), name, state,
                    NameRule::kExact),
      state);
}

DirectoryRef DirectoryRefOf(const FoundMember& member) {
  return {member.address, SerialOf(member.descriptor)};
}

MemberResult FindMemberNamed(Volume& volume, std::string_view path) {
  FindState state;
  return FindMemberNamed(volume, path, state);
}

MemberResult FindMemberAt(Volume& volume, std::string_view directory,
                          uint32_t address) {
  Result<WalkPosition> start = SearchStart(volume, directory);
  if (!start.ok()) return {start.outcome};

  // Only the slots are compared, so no other member's descriptor is read.
  WalkRules rules = SearchRules();
  rules.read_members = false;
  bool listed = false;
  WalkResult walked = WalkDirectory(
      volume, start.value, rules,
      {[&](const WalkedSlot& slot) {
         listed = slot.kind == EntryKind::kMember && slot.entry == address;
         return listed ? WalkAction::kStop : WalkAction::kContinue;
       },
       DirectoriesOnly});
  if (!listed) return {EndOfSearch(walked)};

  MemberResult found{Outcome::Success(), {address, {}, {}}};
  SectorArray descriptor;
  if (Outcome read =
          ReadOneSector(volume, Step::kReadMember, address, descriptor);
      !read.ok()) {
    found.outcome = read;
    return found;
  }
  found.value.name = DescriptorName(descriptor);
  found.value.descriptor = descriptor;
  return found;
}

MemberResult FindNextEntry(Volume& volume, FindState& state) {
  return ContinueSearch(volume, state, NameRule::kPattern);
}

}  // namespace vq2
