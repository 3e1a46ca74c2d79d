// Paths on the volume as vq2's commands take them: split, checked and
// quoted; the members a path names, by exact name or by pattern; and the
// walk of a directory tree, depth first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"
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

// Splits a typed path; prints why and returns nullopt when it names nothing.
std::optional<VolumePath> ParsePath(Streams streams, const std::string& image,
                                    const std::string& typed);

// A volume path or name in quotes, as the user would type it (UTF-8).
std::string Quoted(std::string_view latin1);

// directory ("/", "/DOCS" or "/DOCS/") and name joined by one "/".
std::string JoinPath(std::string_view directory, std::string_view name);

// Why a name cannot be given to a member; empty when it can.
std::string NameRefusal(std::string_view name);

// A member a path named, with its path on the volume (Latin-1, names
// trimmed).
struct NamedMember {
  std::string path;
  FoundMember member;
  bool is_file() const;
  bool is_directory() const;
};

// The members path names in its directory: every member its last name
// matches as a pattern (GlobMatch), in slot order, or, for a last name that
// is no pattern or matches nothing, the member of exactly that name. Empty
// when the directory is missing or nothing matches; a failed read is
// reported through failed.
std::vector<NamedMember> MembersNamed(Volume& volume, const VolumePath& path,
                                      Outcome& failed);

// The members of the directory at address, in slot order, with their paths
// below directory_path. A failed read is reported through failed.
std::vector<NamedMember> MembersOf(Volume& volume, uint32_t address,
                                   std::string_view directory_path,
                                   Outcome& failed);

}  // namespace vq2::cli
