// The directory commands, the same in both programs: "Current FS Directory"
// (fsCurDir), "Change FS Directory" (fsChDir), "Make FS Directory" (fsMkDir)
// and "Delete FS Directory" (fsRmDir) of the "FS Directory" menu, the two
// searches "Open FS File" (fsOpenFile) and "Open Next FS File"
// (fsOpenNextFile) of the "FS File" menu, and the main window's
// ChangeDirectory, which the list window calls as well.
#pragma once

#include <cstdint>
#include <string_view>

#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"
#include "vq2/ui/typed_name.h"

namespace vq2::ui {

// What "Make FS Directory" warns of a name it cannot store.
inline constexpr NameWarnings kDirectoryNameWarnings{
    "FS Directory name must not be more then 64 bytes !",
    "Invalid directory name chars ('/','?','*',':','\\') !...",
    "FS Directory name must not be '.' or '..' !"};

// What "Delete FS Directory" says of a directory it cannot find.
inline constexpr std::string_view kDirectoryNotFoundText =
    "Directory could not be found!";

// The main window's ChangeDirectory: makes the directory that directory
// (UTF-8 text as typed or shown, trimmed here; relative to the current
// directory unless it starts with "/") names the current one, storing the
// path as composed, its address and its serial. Returns the directory's
// descriptor address, greater than 0; 0 when the text names no directory
// (also when it holds a character Latin-1 cannot hold), and nothing changed.
// Shows nothing.
uint32_t ChangeDirectory(Session& session, std::string_view directory);

// "Current FS Directory": the label becomes "FS Directory : " and the
// current directory path ("NONE" when it is empty). Reads no sector.
void ShowCurrentDirectory(Session& session);

// "Change FS Directory": asks for a directory ("Change FS Directory"); an
// empty answer ends it. Found: a notice names the new current directory and
// the label shows it. Not found: a notice without title says "Directory not
// found !" and the label stays.
void ChangeFsDirectory(Session& session);

// "Make FS Directory": in KIVO first refuses, with a warning and the label
// cleared, when no image is loaded. Then asks for the new directory's name,
// showing the current directory and the typed name in the label, until the
// name is 1 to 64 Latin-1 characters without "/", "?", "*", ":" or "\"
// (each refusal is warned about and asked again); an empty answer ends it
// with nothing written. Makes the directory in the current directory with
// the profile's DAT codes, adding "Writing DDT Sector...", "Writing File
// Data..." and "Updating Parent Directory Data..." to the label with " OK."
// as each is done. Too few free sectors (with their count from the MAT
// buffer), no two adjacent free ones and a full current directory are warned
// about before anything is written; a failed transfer is warned about under
// its step's title and ends it, leaving what was written. Success: a notice,
// and the label names the parent and the new directory.
void MakeFsDirectory(Session& session);

// What "Make FS Directory" does once it has the name: makes the directory
// name (volume bytes, checked) in parent, with the label lines of the steps
// and the warnings of every refusal and failure; no notice. Returns what
// the core returned.
Result<uint32_t> RecordDirectory(Session& session, const DirectoryRef& parent,
                                 std::string_view name);

// "Delete FS Directory": asks for a directory path whose last name may hold
// "*" and "?"; an empty answer or "/" ends it silently. The first member
// that matches must be a sub-directory whose descriptor reads, and must not
// be the current directory, else a notice says so; then a question names it
// and only Yes goes on. Removes it: a directory that still lists a member is
// refused with a notice; a recorded parent that is no directory, has another
// serial or does not list it, and any failed transfer, are warned about and
// end it. Success: a notice that it has been deleted, then the volume
// information in the label.
void DeleteFsDirectory(Session& session);

// What "Delete FS Directory" does once it has found the sub-directory whose
// DDT is at address: its descriptor read (a failed read is "not found"), the
// refusal of the current directory, the question, the removal with its
// notices and warnings, and the volume information.
void DeleteDirectoryMember(Session& session, uint32_t address);

// "Open FS File": asks for a path whose last name may hold "*" and "?", and
// names the first member that matches, file or directory, in a notice
// ("[ Found ]"), or says that nothing matches ("[ Not Found ]"). Starts a
// new search in the session's find state.
void FindFirstFsFile(Session& session);

// "Open Next FS File": as "Open FS File", then one notice for every further
// match in slot order ("FS Next File Name : ", "FS Next Directory Name : "),
// ending silently when none is left.
void FindNextFsFiles(Session& session);

// Registers "fsCurDir", "fsChDir", "fsMkDir", "fsRmDir", "fsOpenFile" and
// "fsOpenNextFile".
void RegisterDirectoryCommands(CommandRegistry& registry);

}  // namespace vq2::ui
