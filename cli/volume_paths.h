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
  std::string directory;  // Latin-1, absolute, ending in "/"
  std::string name;       // Latin-1, empty when the path ends in "/"

  // The whole path as volume bytes, a trailing "/" dropped ("/" stays).
  std::string Full() const;
};

// Splits a typed path; prints why and returns nullopt when it names nothing
// (a directory part longer than the volume holds among the reasons).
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

// A member a path named, with its path on the volume (Latin-1, names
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
// whose descriptor is at sector N, which the directory must list; for a
// pattern (GlobMatch), every member it matches in slot order, or when none
// does the member of exactly that name; else the member of that exact name.
// Prints each failure: "no file 'P'", "no member at sector N in 'D'", a
// member that could not be read (the pattern's matches are still given).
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
