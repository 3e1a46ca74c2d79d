#include "vq2/glob.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/directory_walk.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

using internal::ReadOneSector;
using internal::SectorArray;

// One element of a pattern: where it ends and whether it matches byte c.
struct Element {
  std::size_t end;
  bool matches;
};

// The set "[...]" starting at pattern[start], tested against c; nullopt when
// the "[" has no closing "]" and so stands for itself.
std::optional<Element> MatchSet(std::string_view pattern, std::size_t start,
                                unsigned char c) {
  std::size_t i = start + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool matched = false;
  // A "]" right after the opening (and its negation) is a member.
  for (bool first = true; i < pattern.size(); first = false) {
    if (pattern[i] == ']' && !first) return Element{i + 1, matched != negated};
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    if (low == '\\' && i + 1 < pattern.size()) {
      low = static_cast<unsigned char>(pattern[++i]);
    }
    unsigned char high = low;
    // "a-z"; a "-" before the closing "]" is a member itself.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' &&
        pattern[i + 2] != ']') {
      i += 2;
      high = static_cast<unsigned char>(pattern[i]);
      if (high == '\\' && i + 1 < pattern.size()) {
        high = static_cast<unsigned char>(pattern[++i]);
      }
    }
    if (low <= c && c <= high) matched = true;
    ++i;
  }
  return std::nullopt;
}

// The element at pattern[i] that is no "*", tested against c.
Element MatchOne(std::string_view pattern, std::size_t i, unsigned char c) {
  switch (pattern[i]) {
    case '?':
      return {i + 1, true};
    case '[':
      if (std::optional<Element> set = MatchSet(pattern, i, c)) return *set;
      break;
    case '\\':
      if (i + 1 < pattern.size()) {
        return {i + 2, static_cast<unsigned char>(pattern[i + 1]) == c};
      }
      break;
    default:
      break;
  }
  return {i + 1, static_cast<unsigned char>(pattern[i]) == c};
}

}  // namespace

bool GlobMatch(std::string_view pattern, std::string_view name) {
  // Backtracking to the last "*" only is enough: a later "*" can take up
  // whatever an earlier one would have.
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::pair<std::size_t, std::size_t>> star;  // (p, n) after it
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = {++p, n};
      continue;
    }
    if (p < pattern.size()) {
      Element element =
          MatchOne(pattern, p, static_cast<unsigned char>(name[n]));
      if (element.matches) {
        p = element.end;
        ++n;
        continue;
      }
    }
    if (!star) return false;
    // The "*" takes one more byte, and the rest is tried from there.
    p = star->first;
    n = ++star->second;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasGlobCharacters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '*' || text[i] == '?' || text[i] == '[') {
      return true;
    }
  }
  return false;
}

std::string UnescapeName(std::string_view text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    name.push_back(text[i]);
  }
  return name;
}

Result<std::vector<FoundMember>> MatchMembers(
    Volume& volume, uint32_t address, std::string_view pattern,
    std::vector<UnreadableMember>* unreadable) {
  SectorArray descriptor;
  if (Outcome read =
          ReadOneSector(volume, Step::kReadDescriptor, address, descriptor);
      !read.ok()) {
    return {read};
  }
  if (!IsDirectoryDescriptor(descriptor)) {
    return {Outcome::Refused(Failure::kNotADirectory, Step::kReadDescriptor)};
  }

  WalkRules rules;
  rules.read_members = true;
  rules.member_step = Step::kReadMember;
  rules.follow_continuations = true;
  std::vector<FoundMember> found;
  Outcome failed;
  const DirectoryVisitor visitor{
      [&](const WalkedSlot& slot) {
        if (slot.kind != EntryKind::kMember) return WalkAction::kContinue;
        if (!slot.member_read.ok()) {
          if (unreadable) {
            unreadable->push_back({slot.entry, slot.member_read});
            return WalkAction::kContinue;
          }
          failed = slot.member_read;
          return WalkAction::kStop;
        }
        std::string name = DescriptorName(slot.member);
        if (!GlobMatch(pattern, TrimBlanks(name))) {
          return WalkAction::kContinue;
        }
        FoundMember& member = found.emplace_back();
        member.address = slot.entry;
        member.name = std::move(name);
        std::copy(slot.member.begin(), slot.member.end(),
                  member.descriptor.begin());
        return WalkAction::kContinue;
      },
      DirectoriesOnly};
  WalkResult walked =
      WalkDirectory(volume, WalkStart(address, descriptor), rules, visitor);
  if (!failed.ok()) return {failed};
  if (Outcome ended = WalkOutcome(walked, Step::kReadDirectoryData);
      !ended.ok()) {
    return {ended};
  }
  return {Outcome::Success(), std::move(found)};
}

}  // namespace vq2
