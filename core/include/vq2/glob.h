// Whole-name wildcard patterns, as a shell matches file names, and the
// search of one directory for every member a pattern matches. This is the
// matcher of vq2; the desktop programs keep MatchName (lookup.h), whose
// search declares a match once the name's last character is matched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Whether pattern matches all of name, compared byte for byte and
// case-sensitively:
//   - "*" matches any run of bytes, the empty one included;
//   - "?" matches exactly one byte;
//   - "[...]" matches one byte of the set: single bytes and ranges "a-z";
//     a "!" or "^" first negates it; a "]" first, or a "-" first or last,
//     stands for itself; a "[" without its closing "]" is a plain "[";
//   - "\" makes the byte after it a plain byte ("\*" matches "*");
//   - every other byte matches itself.
// "ABC" matches only "ABC": never "AB", never "ABCD". An empty pattern
// matches only the empty name.
bool GlobMatch(std::string_view pattern, std::string_view name);

// Whether text holds "*", "?" or "[" that no "\" makes plain, so that it
// can be a pattern. No member name can hold "*" or "?" (CheckMemberName).
bool HasGlobCharacters(std::string_view text);

// The name text stands for when it is no pattern: each "\x" becomes x
// ("a\[1]" is "a[1]", "\\" is "\"); a "\" at the end stays.
std::string UnescapeName(std::string_view text);

// Every member of the directory whose descriptor is at address, in slot
// order, whose stored name, blanks at both ends trimmed, GlobMatch matches
// with pattern. The walk is the search's: data sectors up to the first end
// of list, each member's descriptor read as its slot comes (kReadMember),
// then the "RDT" or "DDT" continuations, at most kMaxDescriptorChain of
// them. A member whose descriptor cannot be read is passed over and told in
// unreadable when that is given; without it, the read fails the search.
// Writes nothing.
// Refuses:
//   - a failed read of the directory's descriptor (kReadDescriptor), of a
//     data sector (kReadDirectoryData) or, without unreadable, of a
//     member's descriptor (kReadMember): what was matched before is
//     dropped;
//   - kNotADirectory (kReadDescriptor) when the descriptor is neither "RDT"
//     nor "DDT";
//   - kDamaged (kReadDirectoryData) when the chain goes on after
//     kMaxDescriptorChain continuations.
Result<std::vector<FoundMember>> MatchMembers(
    Volume& volume, uint32_t address, std::string_view pattern,
    std::vector<UnreadableMember>* unreadable = nullptr);

}  // namespace vq2
