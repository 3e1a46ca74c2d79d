// The one limit on the length of a member's path, kept when members are made
// or moved: a member whose path passes it could be listed but never named
// again, since every lookup refuses a longer directory part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// The length of a member's path as the commands name it: parent_path (volume
// bytes, absolute; a "/" is added when it does not end in one) and name, and
// for a directory a closing "/", since that is the directory part its own
// members are named under.
std::size_t MemberPathLength(std::string_view parent_path,
                             std::string_view name, bool directory);

// Whether a member of that path length can be named again: at most
// kMaxPathLength.
bool PathFits(std::size_t length);

// How much longer than the directory's own path (with its closing "/") the
// longest path below it is: the members of the directory at address and of
// every directory below it, each directory walked once, continuations
// followed. 0 for an empty directory. Writes nothing.
// Refuses:
//   - any failure of MatchMembers on a directory below, a member that cannot
//     be read among them: what is under that member is unknown.
Result<std::size_t> LongestPathBelow(Volume& volume, uint32_t address);

}  // namespace vq2
