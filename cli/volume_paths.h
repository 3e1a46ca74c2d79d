// Paths on the volume as vq2's commands take them: split and checked; the
// members a path names, by exact name, by address ("@40") or by pattern;
// and the members of one directory, for the walks of a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"
#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/volume.h"

namespace vq2::cli {

// A path on the volume as typed: absolute from the root, so "DOCS/A" is
// "/DOCS/A" whatever the mount's current directory.
struct VolumePath {
  std::string typed;      // UTF-8, for messages
  std::string directory;  // volume bytes, absolute, ending in "/"
  // Volume bytes as typed, "\" escapes kept; empty when the path ends in "/".
  std::string name;

  // The whole path as volume bytes, a trailing "/" dropped ("/" stays).
  std::string Full() const;
};

// Splits a typed path; prints why and returns nullopt when it names nothing:
// a character the volume cannot hold, a name with a blank at either end
// (BlankEdgeRefusal), a directory part holding "*", "?", ":" or "\" or
// longer than kMaxPathLength, a last name holding ":".
std::optional<VolumePath> ParsePath(Streams streams, const std::string& image,
                                    const std::string& typed);

// directory ("/", "/DOCS" or "/DOCS/") and name joined by one "/".
std::string JoinPath(std::string_view directory, std::string_view name);

// A directory path as messages show it: without its trailing "/", but "/"
// for the root.
std::string DirectoryShown(std::string_view path);

// Why a name cannot be given to a member; empty when it can.
std::string NameRefusal(std::string_view name);

// What TellLookupFailure does with a member of the last directory that
// could not be read (kReadMember).
enum class UnreadMember {
  kTell,
  // A command that looks the name up as a member next refuses on that same
  // member, in its own words, unless a readable one bears the name.
  kLeaveToMemberLookup,
};

// Prints "vq2: IMAGE: cannot look up SAID: WHY" when a directory lookup
// failed for another reason than a name that is not there (a read, a
// damaged chain), and returns whether it did: then the path is not to be
// tried another way. said is the path as the message shows it, quoted.
bool TellLookupFailure(Streams streams, const std::string& image,
                       std::string_view said,
                       const Result<DirectoryRef>& lookup,
                       UnreadMember unread = UnreadMember::kTell);

// "'NAME': a name must not start or end with a blank" for the first name of
// a path (volume bytes) that has a blank at either end; empty when none
// has. Names are compared trimmed, so such a name would name another.
std::string BlankEdgeRefusal(std::string_view path);

// Why a member named name in the directory parent_path (volume bytes) may
// not be made or moved there: its path (MemberPathLength), plus below for
// the longest path under a directory moved, would not fit (PathFits).
// Empty when it fits.
std::string PathRefusal(std::string_view parent_path, std::string_view name,
                        bool directory, std::size_t below = 0);

// A member a path named, with its path on the volume (volume bytes, names
// trimmed).
struct NamedMember {
  std::string path;
  FoundMember member;
  bool is_file() const;
  bool is_directory() const;
};

// What a lookup of members found; failed when a line was printed (nothing
// found, or a member that could not be read).
struct NamedMembers {
  std::vector<NamedMember> members;
  bool failed = false;
  // The last name was a pattern that matched (not a name or an address).
  bool by_pattern = false;
};

// The members path names in its directory: for a last name "@N", the member
// whose descriptor is at sector N, which the directory must list; else the
// member of exactly the name typed, "\x" standing for x (UnescapeName);
// only when there is none and the name holds "*", "?" or "[" (unescaped),
// every member the pattern matches (GlobMatch) in slot order. Prints each
// failure: "no file 'P'", "no member at sector N in 'D'", a member that
// could not be read (the pattern's matches are still given).
NamedMembers MembersNamed(Streams streams, const std::string& image,
                          Volume& volume, const VolumePath& path);

// The members of the directory at address, in slot order, with their paths
// below directory_path. Each member that cannot be read is named on
// standard error, "D: member at sector N could not be read: ...", and
// failed is set; a directory that cannot be read at all prints its failure
// and gives none.
NamedMembers MembersOf(Streams streams, const std::string& image,
                       Volume& volume, uint32_t address,
                       std::string_view directory_path);

}  // namespace vq2::cli
