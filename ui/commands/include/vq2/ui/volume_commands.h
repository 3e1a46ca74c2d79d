// Mounting the volume and showing what it holds: the mount with its label
// lines and warnings, the volume information, and the buttons "FS Info"
// (Command1) and "Image File Info" (Command2) of KIVO.
#pragma once

#include <string_view>

#include "vq2/outcome.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/host_file.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

// How the loaded image file is shown by Open and Save.
inline constexpr FileInfoLabels kLoadedImageLabels{
    "FS Image File Name : ", "FS Image File Size : ",
    "Image File Date and Time : "};

// How "Image File Info" shows an image file, and what it shows without one.
inline constexpr FileInfoLabels kImageFileInfoLabels{
    "Image File Name : ", "Image File Size : ", "File Date and Time : "};
inline constexpr std::string_view kNoImageText = "FS Image File : NONE";

// Mounts the session's volume. Once the boot sector is in its buffer (read,
// or held, as the profile says) and before the MAT is read, the label is set
// to "Operation System Name : " and the name, or, when the sector lacks its
// 55 AA signature, a line saying so is appended instead: its bytes are no
// name. After the last read the label gets the volume lines (name, serial,
// size, free sectors). A failed read shows the warning "Reading Error !"
// titled after its step, with words::NotAVolumeReason after an empty line
// when a structure read before it lacks its signature, and ends the mount,
// leaving the label with the lines shown so far. Returns the mount's
// outcome.
Outcome MountVolume(Session& session);

// Mounts the session's volume as MountVolume does, with the same warning
// for a failed read, but leaves the label as it is: for a command that has
// just written a volume's fixed structures and must go on from them.
// Returns the mount's outcome.
Outcome RemountVolume(Session& session);

// Replaces the label with the volume name (trimmed), serial, size and free
// sectors of the volume state; reads no sector. For the commands that free
// space.
void ShowVolumeInfo(Session& session);

// "FS Info" (KIVO): clears the label; mounts the loaded image, or without
// one sets the label to "FS Image File : NONE" and warns that no image is
// loaded.
void ShowFsInfo(Session& session);

// "Image File Info": shows name, size and date of the loaded image file and
// stores its size; when none is loaded or its file has gone, unloads it and
// sets the label to "FS Image File : NONE".
void ShowImageFileInfo(Session& session);

// Registers "Command1" and "Command2" (KIVO).
void RegisterVolumeCommands(CommandRegistry& registry);

}  // namespace vq2::ui
