// Paths, directory lookup, the current directory, and the search of a
// directory for members by name or pattern ("*" and "?"). Resolving a
// directory reports nothing: a failed read, a descriptor that fails its test
// and a missing name all come back as "not found". The searches and the
// lookups of one member tell a member that is not there (kNotFound) from a
// sector that could not be read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq2/directory_walk.h"
#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// The longest directory path the volume state holds as the current
// directory; a longer one is refused, never cut.
inline constexpr std::size_t kMaxPathLength = 512;

// A typed path split into the directory it names (absolute; it ends in "/"
// unless it was taken from a current directory path that does not) and the
// last name. Both are empty when the path names nothing; too_long tells
// that it named nothing because its directory part is too long.
struct SplitPathResult {
  std::string directory_part;
  std::string name_part;
  bool too_long = false;
  bool names_nothing() const {
    return directory_part.empty() && name_part.empty();
  }
};

// Trims the path; splits at its last "/"; refuses a directory part holding
// "*", "?", ":" or "\" and a last name holding ":", "/" or "\"; makes a
// relative directory part absolute from current_directory_path (empty counts
// as "/"). A directory part that is then longer than kMaxPathLength names
// nothing (too_long): cut, it would name a directory higher up.
SplitPathResult SplitPath(std::string_view path,
                          std::string_view current_directory_path);

// Walks a directory path from the root (leading "/") or from the current
// directory, comparing each name exactly with the trimmed stored name of the
// "DDT" members of each directory searched. Every directory searched must
// pass the walk test. "/" resolves to the RDT address without a read. Reads,
// per directory searched: its descriptor, its data sectors up to the first
// end of list, and each member's descriptor; continuations are not followed,
// no data sector past sector 2879 is read, and a member address past it
// counts as a failed read. Returns the descriptor address, 0 when not found
// or not read. It is LookUpDirectory's answer, so that no two directory
// lookups of one path disagree.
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

// The directory a path names, telling a directory that is not there from
// one that could not be read. The directories on the way are walked as
// ResolveDirectory walks them; in the last one, a member that cannot be read
// is passed over, and the lookup fails with it only when no readable member
// bears the name.
// Refuses:
//   - kNotFound: a name on the path is missing, or names no directory that
//     passes the walk test, or the last name is a readable member that is no
//     directory;
//   - a failed read of a directory on the path or of a member met on the way
//     (kReadDescriptor, kReadDirectoryData);
//   - kReadMember: a member of the last directory could not be read, with
//     value.address that member's address.
// A caller that would take the path another way does so only on kNotFound.
Result<DirectoryRef> LookUpDirectory(Volume& volume, std::string_view path);

// LookUpDirectory's last step alone: the sub-directory called name, a last
// name alone, in the directory whose descriptor is at directory, which an
// earlier lookup found or the caller made; nothing above it is read. Reads
// the descriptor (kReadDescriptor), then the members as LookUpDirectory
// reads those of its last directory. Writes nothing.
// Refuses: as LookUpDirectory does for its last name (kNotFound;
// kReadDescriptor, kReadDirectoryData; kReadMember).
Result<DirectoryRef> LookUpDirectoryIn(Volume& volume, uint32_t directory,
                                       std::string_view name);

// The current directory as a DirectoryRef.
DirectoryRef CurrentDirectory(const Volume& volume);

// The directory path a split path names when all of it is taken as a
// directory: the directory part alone when the last name is empty, else the
// directory part, a "/" when it does not end in one, and the last name.
// Empty when the path named nothing.
std::string DirectoryTarget(const SplitPathResult& split);

// Changes the current directory to the directory the text names: splits it,
// composes the target path (DirectoryTarget), resolves it and, when found,
// stores the target (a trailing "/" kept), its address and its serial (the
// RDT buffer's for the root) in the volume state. A target longer than
// kMaxPathLength is refused before anything is read. Returns the address, 0
// when nothing changed.
uint32_t ChangeDirectory(Volume& volume, std::string_view directory);

// Whether name matches pattern ("*" any run, "?" one character), compared
// exactly and case-sensitively; a match is declared as soon as the name's
// last character is matched.
bool MatchName(std::string_view pattern, std::string_view name);

// Where a search stands between a find and the next: the pattern, and the
// walk's position at the last match (its descriptor, data sector and slot).
// The searched descriptor's data sector count and continuation are kept in
// the position, so that a lookup in between cannot mislead the next search;
// so is the count of continuations followed, which bounds the search and all
// its next ones together. A cleared state (descriptor 0, no data sectors)
// holds no search.
struct FindState {
  std::string pattern;
  WalkPosition at;
};

// A member found by a search: its descriptor's address, its stored name
// (bytes 64.. up to the first zero, at most 64, blanks kept) and the
// descriptor sector as read.
struct FoundMember {
  uint32_t address = 0;
  std::string name;
  std::array<uint8_t, kSectorSize> descriptor{};
};

// What the searches and lookups below give: success with the member, or
//   - kNotFound when the path names nothing, a directory on it is not found
//     or fails the walk test, or no member (no further member) matches;
//   - a failed read of a directory on the path (kReadDescriptor,
//     kReadDirectoryData) or of the directory searched;
//   - a failed read of a member's descriptor met in the directory searched
//     (kReadMember), with value.address the member's address; a search
//     stands at its slot then, so that FindNextEntry goes on after it;
//   - kDamaged (kReadDescriptor) when the continuations go on past
//     kMaxDescriptorChain.
using MemberResult = Result<FoundMember>;

// Clears state, splits the path (a relative one from the current
// directory) and resolves its directory part; then searches that directory,
// whose descriptor is read again when it is the root, for the first member
// in slot order, file or directory, whose stored name MatchName matches with
// the path's last name. Data sectors are read in order up to the first end
// of list, each member's descriptor as its slot comes (kReadMember); when
// all are exhausted the continuation descriptor ("RDT" or "DDT") is
// searched, at most kMaxDescriptorChain times. On a match, and at a member
// that cannot be read, the state records the pattern and where the search
// stands; otherwise it stays cleared. Writes nothing.
MemberResult FindEntry(Volume& volume, std::string_view path, FindState& state);

// The member lookup by exact name: the first member, in slot order, file or
// directory, whose stored name with blanks trimmed at both ends is exactly
// the path's last name ("ABC" never finds "AB"; "*" and "?" are letters
// here). Splits the path and walks the directory as FindEntry does, with the
// same reads and the same continuations, and compares each member's name as
// its slot comes. A member that cannot be read is passed over; when no
// later member has the name, the lookup fails with that read (kReadMember),
// since the unread one may be the member asked for: "not there" is only
// ever said of a directory whose members were all read. The state records
// the member found, as a FindEntry match does, and is cleared otherwise.
// Writes nothing.
MemberResult FindMemberNamed(Volume& volume, std::string_view path,
                             FindState& state);
// The same, for a caller that does not go on searching.
MemberResult FindMemberNamed(Volume& volume, std::string_view path);

// FindMemberNamed for name, a last name alone, in the directory whose
// descriptor is at directory, which an earlier lookup found or the caller
// made: a walk of a tree carries each directory's address down instead of
// walking every path from the root again. Reads the descriptor
// (kReadDescriptor), then searches as FindMemberNamed does; nothing above
// the directory is read. Writes nothing.
// Refuses:
//   - kNotFound when the descriptor fails the walk test, or as
//     FindMemberNamed does;
//   - FindMemberNamed's failed reads (kReadDescriptor, kReadDirectoryData,
//     kReadMember).
MemberResult FindMemberNamedIn(Volume& volume, uint32_t directory,
                               std::string_view name);

// The directory a member found is, as a new member of it records its parent.
DirectoryRef DirectoryRefOf(const FoundMember& member);

// The member whose descriptor is at address, looked up as a member of the
// directory the path names (ResolveDirectory's rules), not as any sector:
// the directory's slots are walked as FindEntry walks them, up to the end of
// list and through its continuations, until one holds address; then that
// descriptor is read (kReadMember). kNotFound when no slot holds it. Writes
// nothing.
MemberResult FindMemberAt(Volume& volume, std::string_view directory,
                          uint32_t address);

// Continues the search of state after where it stands: the next slot, the
// next data sector, or the continuation descriptor (read and tested as
// above, counted against the same bound across calls). On a match, and at a
// member that cannot be read, the state moves there; otherwise it is left
// where it stood. kNotFound when nothing more matches or state holds no
// search. Writes nothing.
MemberResult FindNextEntry(Volume& volume, FindState& state);

}  // namespace vq2
