// "Copy Disk to Image File..." (kivoCopyDisk) in disk_kivo's "FS Drive"
// menu: the chosen medium copied sector by sector into a new image file by
// the core's rescue engine, so that a worn disk gives what it still can.
#pragma once

#include <string>
#include <string_view>

#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

inline constexpr std::string_view kCopyDiskTitle = " Copy Disk to Image File";
// Rounds of the rescue's retry pass. The drive tries each failed read
// three times more already, so one round is enough to meet a sector again
// after the head has been elsewhere.
inline constexpr uint32_t kCopyDiskRetries = 1;

// The rescue map written beside image: image's name with ".map" added.
std::string RescueMapPathFor(std::string_view image);

// Asks for the image file in a save dialog ("COPY DISK TO IMAGE FILE",
// "IMG files (*.img)|*.img|All files (*.*)|*.*"); Cancel ends it. An
// existing file is replaced only after a Yes.
// Refuses, with a warning: the medium's own image file as the target.
// Writes, in order:
//   1. the new image, through a file beside it that takes its name once the
//      copy is complete (host::NewImageFile): each run of sectors the
//      rescue read, zeros where it read nothing;
//   2. when sectors stayed unread: the rescue map (a ddrescue mapfile)
//      beside it (RescueMapPathFor), which vq2 rescue resumes from and vq2
//      map --bad-map draws.
// Progress goes to the dialog services while the medium is read. Ends with
// a box of the counts: a notice when every sector was read; else a
// warning that names the map and what the unread sectors cost the volume
// (damage_report.h), or that they held nothing of it. A failed write to the
// image warns and leaves no image.
void CopyDiskToImageFile(Session& session, const MediumInfo& medium);

// Registers "kivoCopyDisk" (disk_kivo). medium must outlive the registry's
// use.
void RegisterCopyDiskCommand(CommandRegistry& registry,
                             const MediumInfo& medium);

}  // namespace vq2::ui
