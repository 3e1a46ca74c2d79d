// disk_kivo's set of commands: the families both programs share, and its own
// "New Corvane FS" (kivoNewImage), "FS Info" (Command1) and "Image File Info"
// (Command2), which work on the medium chosen at start.
#pragma once

#include <string>

#include "vq2/outcome.h"
#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

// The caption the main window takes after a mount: " FS Image File [ ",
// the image path and " ]" in image mode, " Corvane FS Drive :  fd0 (A:)" or
// " Corvane FS Drive :  fd1 (B:)" on a drive; empty for no known medium.
std::string MountedCaption(const MediumInfo& medium);

// A drive problem in words: the device and what went wrong ("/dev/fd0 :
// the disk is write-protected"); for a standard device that does not exist,
// a second line names the option that maps the drive to another device,
// after the USB floppy drives found, when there were several.
// "No drive has been chosen." for an empty drive text.
std::string MediumProblemText(const MediumProblem& problem);

// Adds "Drive Error : " and MediumProblemText to the label, on a line of its
// own (unless the label is empty or already ends with it).
void ShowMediumProblem(DialogServices& dialogs, const MediumProblem& problem);

// "Drive A: is the USB floppy drive /dev/sdb" for a drive whose USB floppy
// drive stands in for its missing device; empty otherwise.
std::string UsbDriveLine(const MediumInfo& medium);

// The mount of the main window's load step and of "FS Info": MountVolume
// from the boot sector already in the buffer (read by the chooser or written
// by "New Corvane FS"), with its label lines and warnings, then
// UsbDriveLine on a line of its own; after a good mount the caption names
// the medium, after a failed one it stays. Returns the mount's outcome.
Outcome MountChosenMedium(Session& session, const MediumInfo& medium);

// "FS Info": MountChosenMedium with the hourglass pointer while it runs.
void ShowFsInfo(Session& session, const MediumInfo& medium);

// "Image File Info": the chosen image's name, size and date; when there is
// none or its file has gone, "FS Image File : NONE" and, after an empty
// line, the selected drive ("FS Drv Name : fd0 (A:)"). The medium stays as
// chosen.
void ShowImageFileInfo(Session& session, const MediumInfo& medium);

// "New Corvane FS": asks whether to build on the medium, then writes a new
// volume's fixed structures through the session's device with the
// formatter (vq2/format.h), leaving out its data sectors:
//   1. boot sector (sector 0), with the operating-system name asked after
//      it was built;
//   2. MAT (1) and DAT (2 to 7);
//   3. RDT (8), with the volume name asked after it was built, and an empty
//      root directory (9).
// Sectors 10 to 2879 keep what they held. Three progress lines with five
// pauses, then the summary box. The first failed write stops the build with
// its warning. Once on the medium, the new boot sector is the volume's boot
// sector; after a complete build the volume is mounted again without a word
// in the label, so the commands that follow work on the new volume and its
// root.
void NewCorvaneFs(Session& session, const MediumInfo& medium);

// Registers everything disk_kivo runs: "Exit" (fdfdExit, Command4), the
// three commands above, "Copy Disk to Image File...", "Sector Map...",
// "Write Image File to Disk..." (kivoWriteImage, see write_image_command.h),
// and the directory, file and startup-file families.
// medium must outlive the registry's use and describe the chosen medium by
// the time a command runs.
void RegisterDiskKivoCommands(CommandRegistry& registry,
                              const MediumInfo& medium);

}  // namespace vq2::ui
