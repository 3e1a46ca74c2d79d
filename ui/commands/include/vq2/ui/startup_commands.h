// The startup file's commands, the same in both programs: "Save as FS
// Startup File" (fsSaveStartupFile), "FS Startup File Info"
// (fsStartupFileInfo) and "Delete FS Startup File" (fsDeleteStartupFile).
#pragma once

#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

// "Save as FS Startup File": records the loaded host file as the startup
// file. Clears the label; refuses, with a warning and the label cleared, when
// KIVO has no image loaded or no host file is loaded. Shows the recorded
// startup address, and with one configured only warns that it is. Then asks
// for the name (default: the host file's name) until it is 1 to 64
// Windows-1252 characters without "/", "?", "*", ":" or "\"; an empty answer
// ends it. Writes FDT, data, DAT and MAT (with the profile's startup codes) and
// the boot sector's startup address, showing "Writing FDT Sector..." and
// "Writing File Data..." with " OK." as they go and a warning titled after
// the step that fails. On success a notice, the label with name and size,
// and a warning when the file is too large to start. No directory is read or
// written.
void SaveFsStartupFile(Session& session);

// "FS Startup File Info": with a startup file configured (and, in KIVO, an
// image loaded), reads its FDT and replaces the label with its name,
// attributes, size and last modification date and time; a sector that is no
// valid FDT is warned about. Writes nothing.
void ShowFsStartupFileInfo(Session& session);

// "Delete FS Startup File": with a startup file configured whose sector is an
// FDT, asks Yes/No; on Yes frees its sectors (the FDT and any continuation
// marked deleted, their runs released), clears the boot sector's startup
// address, shows a notice and then the volume information. A failed step is
// warned about and ends it, leaving what was written.
void DeleteFsStartupFile(Session& session);

// Registers "fsSaveStartupFile", "fsStartupFileInfo" and
// "fsDeleteStartupFile".
void RegisterStartupCommands(CommandRegistry& registry);

}  // namespace vq2::ui
