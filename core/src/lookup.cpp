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

// Looks for a sub-directory called name among the members of the directory
// whose walkable descriptor is in `descriptor`. Stops at the end of list;
// continuation descriptors are not followed. The found DDT's sector is left
// in `member`.
std::optional<uint32_t> FindSubDirectory(Volume& volume, uint32_t address,
                                         ConstSectorBytes descriptor,
                                         std::string_view name,
                                         SectorArray& member) {
  WalkRules rules;
  rules.read_members = true;
  std::optional<uint32_t> found;
  WalkDirectory(volume, WalkStart(address, descriptor), rules,
                {[&](const WalkedSlot& slot) {
                  if (slot.kind != EntryKind::kMember) {
                    return WalkAction::kContinue;
                  }
                  // A member that cannot be read ends the lookup.
                  if (!slot.member_read.ok()) return WalkAction::kStop;
                  if (!IsSubDirectoryDescriptor(slot.member) ||
                      TrimBlanks(DescriptorName(slot.member)) != name) {
                    return WalkAction::kContinue;
                  }
                  found = slot.entry;
                  std::copy(slot.member.begin(), slot.member.end(),
                            member.begin());
                  return WalkAction::kStop;
                }});
  return found;
}

std::optional<Walked> Walk(Volume& volume, std::string_view path) {
  const VolumeState& state = volume.state();
  bool absolute = !path.empty() && path.front() == '/';
  Walked walked{absolute ? state.rdt_address : state.current_directory_address,
                std::nullopt};
  std::size_t position = absolute ? 1 : 0;
  if (walked.address == 0) return std::nullopt;
  if (position >= path.size()) return walked;

  while (true) {
    std::size_t end = std::min(path.find('/', position), path.size());
    std::string_view name = path.substr(position, end - position);
    if (name.empty()) return std::nullopt;

    SectorArray descriptor;
    if (!ReadOneSector(volume, Step::kReadDescriptor, walked.address,
                       descriptor)
             .ok() ||
        !IsWalkableDirectory(descriptor)) {
      return std::nullopt;
    }
    SectorArray member;
    std::optional<uint32_t> found =
        FindSubDirectory(volume, walked.address, descriptor, name, member);
    if (!found) return std::nullopt;
    walked = {*found, member};
    // A trailing "/" ends the path as well as its last character does.
    if (end + 1 >= path.size()) return walked;
    position = end + 1;
  }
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
  rules.follow_continuations = true;
  return rules;
}

// A continuation that is no directory descriptor ends a search.
WalkAction DirectoriesOnly(uint32_t /*address*/, ConstSectorBytes descriptor) {
  return IsDirectoryDescriptor(descriptor) ? WalkAction::kContinue
                                           : WalkAction::kStop;
}

WalkPosition PositionOf(const FindState& state) {
  WalkPosition at;
  at.descriptor = state.directory;
  at.data_sector_count = state.data_sector_count;
  at.next_descriptor = state.next_descriptor;
  at.sector_index = state.sector_index;
  at.slot = state.slot_index;
  at.continuations = state.chain_steps;
  return at;
}

// Searches from `from` for the first member whose name the rule takes for
// state.pattern; on a match the state records where it lies. A member that
// cannot be read ends the search.
std::optional<FoundMember> Search(Volume& volume, FindState& state,
                                  const WalkPosition& from, NameRule rule) {
  std::optional<FoundMember> found;
  auto visit = [&](const WalkedSlot& slot) {
    if (slot.kind != EntryKind::kMember) return WalkAction::kContinue;
    if (!slot.member_read.ok()) return WalkAction::kStop;
    std::string name = DescriptorName(slot.member);
    if (!Matches(rule, state.pattern, name)) return WalkAction::kContinue;
    found.emplace();
    found->address = slot.entry;
    found->name = std::move(name);
    std::copy(slot.member.begin(), slot.member.end(),
              found->descriptor.begin());
    state.directory = slot.at.descriptor;
    state.data_sector_count = slot.at.data_sector_count;
    state.next_descriptor = slot.at.next_descriptor;
    state.chain_steps = slot.at.continuations;
    state.sector_index = slot.at.sector_index;
    state.slot_index = static_cast<uint32_t>(slot.at.slot);
    return WalkAction::kStop;
  };
  WalkDirectory(volume, from, SearchRules(), {visit, DirectoriesOnly});
  return found;
}

// The directory a path's directory part names, as a DirectoryRef: the
// serial of the descriptor walked to, or of the starting point when no name
// was walked.
DirectoryRef RefOf(const Volume& volume, std::string_view path,
                   const Walked& walked) {
  if (walked.descriptor) {
    return DirectoryRef{walked.address, SerialOf(*walked.descriptor)};
  }
  bool absolute = !path.empty() && path.front() == '/';
  uint32_t serial = absolute ? SerialOf(volume.rdt())
                             : volume.state().current_directory_serial;
  return DirectoryRef{walked.address, serial};
}

// Where a search of a path's directory for its last name begins.
struct SearchStart {
  std::string pattern;  // the last name
  std::string directory_part;
  Walked walked;
  // The searched directory's descriptor (the root's read again); nullopt
  // when that read failed.
  std::optional<SectorArray> descriptor;
};

// Splits the path and walks to its directory; nullopt when the path names
// nothing or no directory.
std::optional<SearchStart> BeginSearch(Volume& volume, std::string_view path) {
  SplitPathResult split =
      SplitPath(path, volume.state().current_directory_path);
  if (split.directory_part.empty() || split.name_part.empty()) {
    return std::nullopt;
  }
  std::optional<Walked> walked = Walk(volume, split.directory_part);
  if (!walked) return std::nullopt;

  SearchStart start{std::move(split.name_part), split.directory_part, *walked,
                    std::nullopt};
  if (split.directory_part != kRootPath && walked->descriptor) {
    start.descriptor = *walked->descriptor;
  } else if (SectorArray descriptor;
             ReadOneSector(volume, Step::kReadDescriptor, walked->address,
                           descriptor)
                 .ok()) {
    start.descriptor = descriptor;
  }
  return start;
}

// Searches from start under rule; the state records the match, and is left
// as it was when there is none.
std::optional<FoundMember> SearchFrom(Volume& volume, const SearchStart& start,
                                      FindState& state, NameRule rule) {
  if (!start.descriptor) return std::nullopt;
  // The search runs on a copy, so that a search that finds nothing leaves
  // the state as it was.
  FindState search;
  search.pattern = start.pattern;
  std::optional<FoundMember> found = Search(
      volume, search, WalkStart(start.walked.address, *start.descriptor), rule);
  if (found) state = std::move(search);
  return found;
}

// Clears state, splits the path and starts a search of its directory for
// its last name under rule.
std::optional<FoundMember> StartSearch(Volume& volume, std::string_view path,
                                       FindState& state, NameRule rule) {
  state = FindState{};
  std::optional<SearchStart> start = BeginSearch(volume, path);
  if (!start) return std::nullopt;
  return SearchFrom(volume, *start, state, rule);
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
    std::size_t cut = result.directory_part.rfind('/', kMaxPathLength - 1);
    result.directory_part.resize(cut + 1);
  }
  return result;
}

uint32_t ResolveDirectory(Volume& volume, std::string_view path) {
  std::optional<Walked> walked = Walk(volume, path);
  return walked ? walked->address : 0;
}

std::optional<DirectoryRef> ResolveDirectoryRef(Volume& volume,
                                                std::string_view path) {
  std::optional<Walked> walked = Walk(volume, path);
  if (!walked) return std::nullopt;
  return RefOf(volume, path, *walked);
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

  std::optional<DirectoryRef> found = ResolveDirectoryRef(volume, target);
  if (!found) return 0;
  if (target.size() > kMaxPathLength) target.resize(kMaxPathLength);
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

std::optional<FoundMember> FindEntry(Volume& volume, std::string_view path,
                                     FindState& state) {
  return StartSearch(volume, path, state, NameRule::kPattern);
}

std::optional<FoundMember> FindMemberNamed(Volume& volume,
                                           std::string_view path,
                                           FindState& state) {
  return StartSearch(volume, path, state, NameRule::kExact);
}

std::optional<FoundMember> FindMemberNamed(Volume& volume,
                                           std::string_view path) {
  FindState state;
  return FindMemberNamed(volume, path, state);
}

MemberLookup LookUpMember(Volume& volume, std::string_view path) {
  MemberLookup lookup;
  std::optional<SearchStart> start = BeginSearch(volume, path);
  if (!start) return lookup;
  lookup.directory = RefOf(volume, start->directory_part, start->walked);
  FindState state;
  lookup.member = SearchFrom(volume, *start, state, NameRule::kExact);
  return lookup;
}

std::size_t FindEachEntry(
    Volume& volume, std::string_view path,
    const std::function<bool(const FoundMember&)>& visit) {
  std::optional<SearchStart> start = BeginSearch(volume, path);
  if (!start || !start->descriptor) return 0;

  std::size_t matches = 0;
  // Whether the slot just visited was a match in the last slot of its
  // descriptor's last data sector: a next search resumes from there at the
  // continuation, and ends at one without data sectors.
  bool matched_last_slot = false;
  auto slot = [&](const WalkedSlot& walked) {
    matched_last_slot = false;
    if (walked.kind != EntryKind::kMember) return WalkAction::kContinue;
    if (!walked.member_read.ok()) return WalkAction::kStop;
    FoundMember found;
    found.name = DescriptorName(walked.member);
    if (!MatchName(start->pattern, found.name)) return WalkAction::kContinue;
    found.address = walked.entry;
    std::copy(walked.member.begin(), walked.member.end(),
              found.descriptor.begin());
    ++matches;
    if (!visit(found)) return WalkAction::kStop;
    matched_last_slot = walked.at.slot + 1 == dir::kSlotsPerSector &&
                        walked.at.sector_index >= walked.at.data_sector_count;
    return WalkAction::kContinue;
  };
  auto continuation = [&](uint32_t address, ConstSectorBytes descriptor) {
    if (matched_last_slot && ReadU32(descriptor, desc::kDataSectorCount) == 0) {
      return WalkAction::kStop;
    }
    return DirectoriesOnly(address, descriptor);
  };
  WalkDirectory(volume, WalkStart(start->walked.address, *start->descriptor),
                SearchRules(), {slot, continuation});
  return matches;
}

std::optional<FoundMember> FindNextEntry(Volume& volume, FindState& state) {
  // A search that finds nothing more leaves the state at the last match.
  FindState search = state;
  // Resume after the last match: its next slot, else slot 0 of the next
  // data sector, else the continuation's first.
  WalkPosition at = PositionOf(search);
  ++at.slot;
  if (at.slot >= dir::kSlotsPerSector) {
    at.slot = 0;
    if (at.sector_index < at.data_sector_count) {
      ++at.sector_index;
    } else if (FollowContinuation(volume, at, SearchRules(),
                                  {nullptr, DirectoriesOnly}, nullptr)) {
      return std::nullopt;
    }
  }
  if (at.sector_index < 1 || at.sector_index > at.data_sector_count) {
    return std::nullopt;
  }
  std::optional<FoundMember> found =
      Search(volume, search, at, NameRule::kPattern);
  if (found) state = std::move(search);
  return found;
}

}  // namespace vq2
