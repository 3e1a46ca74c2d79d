// Paths, directory lookup, the current directory, and the search of a
// directory for members by name or pattern ("*" and "?"). Lookups report
// nothing: a failed read, a descriptor that fails its test and a missing name
// all come back as "not found".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq2/layout.h"
#include "vq2/volume.h"

namespace vq2 {

// Continuation chains (NextDescriptor) are followed at most this many steps,
// so a looping chain on a damaged volume cannot hang a walk.
inline constexpr uint32_t kMaxDescriptorChain = kVolumeSectors;

// The longest current-directory path kept.
inline constexpr std::size_t kMaxPathLength = 512;

// A typed path split into the directory it names (absolute, ending in "/")
// and the last name. Both are empty when the path names nothing.
struct SplitPathResult {
  std::string directory_part;
  std::string name_part;
  bool names_nothing() const {
    return directory_part.empty() && name_part.empty();
  }
};

// Trims the path; splits at its last "/"; refuses a directory part holding
// "*", "?", ":" or "\" and a last name holding ":", "/" or "\"; makes a
// relative directory part absolute from current_directory_path (empty counts
// as "/"); cuts a directory part longer than 512 characters after its last
// "/" within them.
SplitPathResult SplitPath(std::string_view path,
                          std::string_view current_directory_path);

// Walks a directory path from the root (leading "/") or from the current
// directory, comparing each name exactly with the trimmed stored name of the
// "DDT" members of each directory searched. Every directory searched must
// pass the walk test. "/" resolves to the RDT address without a read.
// Returns the descriptor address, 0 when not found.
uint32_t ResolveDirectory(Volume& volume, std::string_view path);

// A directory named by its descriptor: what a new member records as parent.
struct DirectoryRef {
  uint32_t address = 0;
  uint32_t serial = 0;
  friend bool operator==(const DirectoryRef&, const DirectoryRef&) = default;
};

// ResolveDirectory, and the serial of the descriptor found (the RDT's for
// the root); nullopt when not found or the descriptor cannot be read.
std::optional<DirectoryRef> ResolveDirectoryRef(Volume& volume,
                                                std::string_view path);

// The current directory as a DirectoryRef.
DirectoryRef CurrentDirectory(const Volume& volume);

// Changes the current directory to the directory the text names: splits it,
// composes the target path, resolves it and, when found, stores the target
// (cut to 512 characters), its address and its serial in the volume state.
// Returns the address, 0 when nothing changed.
uint32_t ChangeDirectory(Volume& volume, std::string_view directory);

// Whether name matches pattern ("*" any run, "?" one character), compared
// exactly and case-sensitively; a match is declared as soon as the name's
// last character is matched.
bool MatchName(std::string_view pattern, std::string_view name);

// Where a search stands between a find and the next. The searched
// descriptor's data sector count and continuation are kept here, so that a
// lookup in between cannot mislead the next search.
struct FindState {
  std::string pattern;
  uint32_t directory = 0;     // descriptor holding the last match
  uint32_t sector_index = 0;  // 1-based data sector of that descriptor
  uint32_t slot_index = 0;    // 0 to 127
  uint32_t data_sector_count = 0;
  uint32_t next_descriptor = 0;
  uint32_t chain_steps = 0;  // continuations followed so far
};

// A member found by a search: its descriptor's address, its stored name and
// the descriptor sector as read.
struct FoundMember {
  uint32_t address = 0;
  std::string name;
  std::array<uint8_t, kSectorSize> descriptor{};
};

// Clears state, then searches the directory named by the path's directory
// part for the first member, in slot order, whose name matches the path's
// last name; follows continuation descriptors when the data sectors are
// exhausted. nullopt when none matches.
std::optional<FoundMember> FindEntry(Volume& volume, std::string_view path,
                                     FindState& state);

// Continues the search after the last match.
std::optional<FoundMember> FindNextEntry(Volume& volume, FindState& state);

}  // namespace vq2
