/*
 * Computes path lengths and tests them against the limit, without building the paths. The walk
 * below a directory returns lengths relative to it, so a caller can add them to the length of that
 * directory's own path.
 */
#include "vq2/path_limit.h"

#include <algorithm>
#include <set>
#include <vector>

#include "vq2/descriptors.h"
#include "vq2/glob.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

// LongestPathBelow over one directory; seen keeps a damaged volume whose
// directories list each other from being walked forever.
Result<std::size_t> Longest(Volume& volume, uint32_t address,
                            std::set<uint32_t>& seen) {
  // A directory met again counts as 0, and so does an empty one.
  if (!seen.insert(address).second) return {Outcome::Success(), 0};
  Result<std::vector<FoundMember>> members = MatchMembers(volume, address, "*");
  if (!members.ok()) return {members.outcome};
  std::size_t longest = 0;
  for (const FoundMember& member : members.value) {
    const bool directory = IsSubDirectoryDescriptor(member.descriptor);
    // Joining to "/" adds no separator, and the 1 taken off is that slash. Directory "AB" gives 3
    // for "AB/"; a file "C" in it adds 1, making 4 for "AB/C".
    std::size_t length =
        MemberPathLength("/", TrimBlanks(member.name), directory) - 1;
    if (directory) {
      Result<std::size_t> below = Longest(volume, member.address, seen);
      if (!below.ok()) return below;
      length += below.value;
    }
    longest = std::max(longest, length);
  }
  return {Outcome::Success(), longest};
}

}  // namespace

std::size_t MemberPathLength(std::string_view parent_path,
                             std::string_view name, bool directory) {
  // A parent that ends in a slash needs no separator: "/" and "A" give 2, "/A" and "B" give 4.
  const bool joined = !parent_path.empty() && parent_path.back() == '/';
  return parent_path.size() + (joined ? 0 : 1) + name.size() +
         (directory ? 1 : 0);
}

bool PathFits(std::size_t length) { return length <= kMaxPathLength; }

Result<std::size_t> LongestPathBelow(Volume& volume, uint32_t address) {
  std::set<uint32_t> seen;
  return Longest(volume, address, seen);
}

}  // namespace vq2
