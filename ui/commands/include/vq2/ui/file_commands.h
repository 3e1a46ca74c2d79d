// The file commands, the same in both programs: "Open Windows File"
// (WinOpenFile), "File Info" (Command3), "Save as FS File" (fsSaveFile),
// "Delete FS File" (fsDeleteFile), "Rename FS File" (fsRenameFile), "Current
// FS Directory List" (fsDirList, see directory_list.h), and the main
// window's OpenFile, which the list window calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vq2/lookup.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/host_file.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

// What "Delete FS File" and "Rename FS File" say of a file they cannot find.
inline constexpr std::string_view kFileNotFoundText =
    "File could not be found!";

// How the loaded host file is shown by "Open Windows File" and "File Info".
inline constexpr FileInfoLabels kHostFileLabels{
    "Windows File Name : ", "Windows File Size : ", "File Date and Time : "};

// "Open Windows File": shows the open dialog "OPEN FILE" with the filter the
// dialog control holds from earlier. A chosen file of at least one byte
// becomes the loaded host file and is shown with its name, size and date; a
// chosen empty or unmeasurable file unloads it ("Open Windows File : NONE").
// A failed dialog unloads, beeps and warns with the error number; Cancel
// changes nothing.
void OpenWindowsFile(Session& session);

// "File Info": measures the loaded host file again and shows its name, size
// and date; without one, or when its file has gone (which unloads it), the
// label reads "Windows File : NONE".
void ShowHostFileInfo(Session& session);

// "Save as FS File": records the loaded host file in the current directory.
// Clears the label; refuses, with a warning and the label cleared, when
// KIVO has no image loaded or no host file is loaded. Asks for the name
// (default: the host file's name), showing the current directory and the
// typed name in the label, until it is 1 to 64 Latin-1 characters without
// "/", "?", "*", ":" or "\"; an empty answer ends it with nothing written.
// Too little free space (with the free bytes of the MAT buffer), no run of
// free sectors long enough and a full current directory are warned about
// before anything is written. Then writes FDT, data, the directory's stamp
// and entry, DAT and MAT, adding "Writing FDT Sector...", "Writing File
// Data..." and "Updating Directory Data..." to the label with " OK." as each
// is done; a host file whose length changed since it was loaded, and any
// failed transfer, are warned about under the step's title and end it,
// leaving what was written. Success: a notice, and the label names the
// directory, the name and the size.
void SaveAsFsFile(Session& session);

// What "Save as FS File" does once it has its name: records host (its path
// and the length it had when it was chosen) as name (volume bytes, checked)
// in the directory parent, with the label lines of the steps and the
// warnings of every refusal and failure. Returns whether it was recorded;
// shows no notice and leaves the label as the steps left it.
bool RecordHostFile(Session& session, const LoadedHostFile& host,
                    std::string_view name, const DirectoryRef& parent);

// "Delete FS File": asks for a path whose last name may hold "*" and "?"; an
// empty answer ends it. The first member that matches must be a file, else
// a notice says it could not be found; then a question names it and only
// Yes goes on. The recorded parent is checked and the entry found before
// anything is written (a parent that is no directory, has another serial or
// does not list the file is warned about); then the FDT is marked deleted,
// its sectors freed and its entry removed, a failed transfer warned about
// under its step's title. Success: a notice, then the volume information in
// the label.
void DeleteFsFile(Session& session);

// What "Delete FS File" does once it has found the file whose FDT is at
// address, stored_name being its name as found: the question, the deletion
// with its warnings, the notice and the volume information.
void DeleteFileMember(Session& session, uint32_t address,
                      std::string_view stored_name);

// "Rename FS File": asks for the name of a file of the current directory and
// then its new name (default: the old one), each until it is 1 to 64 Latin-1
// characters without "/", "?", "*", ":" or "\"; an empty answer ends it.
// Names are compared exactly. A missing file or a directory is "not found",
// the same name again ends it silently, a member that has the new name
// already is named in a notice; then a question, and on Yes only the FDT's
// name field is written. Success: a notice. The label is not touched.
void RenameFsFile(Session& session);

// What "Rename FS File" does once it has found the file whose FDT is at
// address, stored_name being its name as found: the new name, the test that
// no member of directory_path (empty: the current directory) has it, the
// question, the rename and its notice.
void RenameFileMember(Session& session, uint32_t address,
                      std::string_view stored_name,
                      std::string_view directory_path);

// The main window's OpenFile: copies the file whose FDT is at file_number
// into the session's working folder under its name on the volume, written
// to a temporary file and renamed into place, replacing a file of that name
// only when the copy is complete. A sector that is no valid FDT, a data
// sector that cannot be read, a copy whose length is not the recorded size,
// a name that is no plain host file name (it holds "/", "\", ":", "*" or
// "?", or is "." or "..") and a host file that cannot be created or written
// are warned about, and nothing is left on the host. Success: the label
// reads "Open FS File : " and the name. Returns whether the file was copied.
bool OpenFile(Session& session, uint32_t file_number);

// OpenFile with the copy made in folder instead of the working folder.
// Returns the host path written; nullopt when nothing was copied.
std::optional<std::filesystem::path> OpenFileInto(
    Session& session, uint32_t file_number,
    const std::filesystem::path& folder);

// Registers "WinOpenFile", "Command3", "fsSaveFile", "fsDeleteFile",
// "fsRenameFile" and "fsDirList".
void RegisterFileCommands(CommandRegistry& registry);

}  // namespace vq2::ui
