#include "vq2/ui/disk_kivo_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vq2/format.h"
#include "vq2/ui/copy_disk_command.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/host_file.h"
#include "vq2/ui/new_volume.h"
#include "vq2/ui/sector_map_commands.h"
#include "vq2/ui/shell_commands.h"
#include "vq2/ui/startup_commands.h"
#include "vq2/ui/step_report.h"
#include "vq2/ui/volume_commands.h"
#include "vq2/ui/volume_text.h"
#include "vq2/ui/write_image_command.h"
#include "vq2/volume.h"

namespace vq2::ui {
namespace {

// How each drive is named where the medium is shown.
struct DriveWords {
  std::string_view drive;
  std::string_view caption;    // the main window's, after a mount
  std::string_view info_line;  // under "FS Image File : NONE"
};

constexpr std::array kDriveWords = {
    DriveWords{"A:", " Corvane FS Drive :  fd0 (A:)", "FS Drv Name : fd0 (A:)"},
    DriveWords{"B:", " Corvane FS Drive :  fd1 (B:)", "FS Drv Name : fd1 (B:)"},
};

const DriveWords* WordsFor(std::string_view drive) {
  auto found =
      std::find_if(kDriveWords.begin(), kDriveWords.end(),
                   [drive](const DriveWords& w) { return w.drive == drive; });
  return found == kDriveWords.end() ? nullptr : &*found;
}

// A build that stops half way leaves the medium holding neither the old
// volume nor the new one, which the warning says.
constexpr std::string_view kNotBuilt =
    "The Corvane File System has not been built !";

// The summary box of a new volume: the line naming the kind of medium, and
// the title, which the image path or the drive text follows.
struct BuiltWords {
  std::string_view medium_type;
  std::string_view title;
};
constexpr BuiltWords kBuiltOnImage{kBuiltImageType,
                                   " New Corvane FS Image File Name : "};
constexpr BuiltWords kBuiltOnDrive{kBuiltDiskType,
                                   " New Corvane File System Drive : "};

}  // namespace

std::string MediumProblemText(const MediumProblem& problem) {
  using Kind = MediumProblem::Kind;
  if (problem.device.empty()) {
    return problem.drive.empty() ? "No drive has been chosen."
                                 : "Drive " + problem.drive + " has no device.";
  }
  std::string reason;
  switch (problem.kind) {
    case Kind::kNone:
      return {};
    case Kind::kNoDevice:
      reason = "no such device";
      break;
    case Kind::kNoDisk:
      reason = "no disk in the drive";
      break;
    case Kind::kPermissionDenied:
      reason = "permission denied";
      break;
    case Kind::kWriteProtected:
      reason = "the disk is write-protected";
      break;
    case Kind::kShort:
      reason = "the device ends before the sectors asked for";
      break;
    case Kind::kHostError:
      reason = std::strerror(problem.error);
      break;
  }
  std::string text = problem.device + " : " + reason;
  if (problem.kind == Kind::kNoDevice && problem.standard_device) {
    const std::string option =
        problem.drive == "B:" ? "--drive-b" : "--drive-a";
    if (problem.usb_floppies.empty()) {
      text += std::string(kCrLf) +
              "A USB floppy drive is another device: start disk_kivo with " +
              option + " DEVICE.";
    } else {
      std::string found;
      for (const std::string& device : problem.usb_floppies) {
        found += (found.empty() ? "" : ", ") + device;
      }
      text += std::string(kCrLf) + "USB floppy drives found : " + found +
              std::string(kCrLf) + "Start disk_kivo with " + option +
              " DEVICE to choose one.";
    }
  }
  return text;
}

void ShowMediumProblem(DialogServices& dialogs, const MediumProblem& problem) {
  if (!problem.failed()) return;
  const std::string line = "Drive Error : " + MediumProblemText(problem);
  const std::string label = dialogs.LabelText();
  if (label.empty()) {
    dialogs.SetLabel(line);
  } else if (!label.ends_with(line)) {
    dialogs.AppendLabel(std::string(kCrLf) + line);
  }
}

std::string MountedCaption(const MediumInfo& medium) {
  if (medium.image_mode) {
    return " FS Image File [ " + medium.image_path.string() + " ]";
  }
  const DriveWords* words = WordsFor(medium.drive);
  return words ? std::string(words->caption) : std::string();
}

std::string UsbDriveLine(const MediumInfo& medium) {
  if (medium.image_mode || medium.usb_device.empty()) return {};
  return "Drive " + medium.drive + " is the USB floppy drive " +
         medium.usb_device.string();
}

Outcome MountChosenMedium(Session& session, const MediumInfo& medium) {
  Outcome mounted = MountVolume(session);
  // The drive's own device is missing, so the label says which one was read.
  if (std::string line = UsbDriveLine(medium); !line.empty()) {
    DialogServices& dialogs = session.dialogs();
    dialogs.AppendLabel(
        (dialogs.LabelText().empty() ? "" : std::string(kCrLf)) + line);
  }
  if (!mounted.ok()) return mounted;
  if (std::string caption = MountedCaption(medium); !caption.empty()) {
    session.dialogs().SetCaption(caption);
  }
  return mounted;
}

void ShowFsInfo(Session& session, const MediumInfo& medium) {
  BusyPointer busy(session.dialogs());
  MountChosenMedium(session, medium);
}

void ShowImageFileInfo(Session& session, const MediumInfo& medium) {
  const std::filesystem::path& image = medium.image_path;
  std::optional<uint64_t> length;
  if (!image.empty()) length = host::HostFileLength(image);
  if (length) {
    session.dialogs().SetLabel(FileInfoText(
        kImageFileInfoLabels, image, *length, host::HostFileDateTime(image)));
    return;
  }
  // The medium is fixed for the run: a vanished image stays the medium (its
  // reads fail until it is back), unlike KIVO's loaded image.
  std::string text(kNoImageText);
  if (const DriveWords* words = WordsFor(medium.drive)) {
    text +=
        std::string(kCrLf) + std::string(kCrLf) + std::string(words->info_line);
  }
  session.dialogs().SetLabel(text);
}

void NewCorvaneFs(Session& session, const MediumInfo& medium) {
  DialogServices& dialogs = session.dialogs();
  const bool image = medium.image_mode;
  const std::string drive = image ? std::string() : medium.drive;
  if (dialogs.MessageBox(
          "Do you want to build a new Corvane File System on drive " + drive +
              " ?",
          MessageKind::kQuestion, kNewFsTitle) != Answer::kYes) {
    return;
  }

  Volume& volume = session.volume();
  StepReporter reporter(dialogs, kFormatStepTexts);
  Formatter formatter(volume.device(), session.services(), &reporter);

  // The names are asked between building a sector and writing it; the data
  // sectors are left as the medium holds them.
  const std::array<BuildPhase, 3> phases = {{
      {"Building FS Boot Sector ...", 0, 1,
       [&] {
         AskNewVolumeName(dialogs, kOperationSystemNamePrompt,
                          formatter.BuildBootSector());
         Outcome written = formatter.WriteBootSector();
         // The next mount decodes the boot sector from the volume's buffer,
         // as it does the chooser's read; it takes the new one only once it
         // is on the medium.
         if (written.ok()) volume.UseBootSector(formatter.boot_sector());
         return written;
       }},
      {"Building Disk Allocation Table ...", 1, 1,
       [&] { return formatter.WriteAllocationTables(); }},
      {"Building Root Directory ...", 0, 2,
       [&] {
         AskNewVolumeName(dialogs, kVolumeNamePrompt,
                          formatter.BuildRootDirectory());
         return formatter.WriteRootDirectory();
       }},
  }};

  if (Outcome built = RunBuildPhases(dialogs, phases); !built.ok()) {
    reporter.ShowFailure(built, kNotBuilt);
    return;
  }

  const BuiltWords& built = image ? kBuiltOnImage : kBuiltOnDrive;
  dialogs.MessageBox(
      std::string(kBuiltLines) + std::string(built.medium_type),
      MessageKind::kNotice,
      std::string(built.title) + (image ? medium.image_path.string() : drive));
  // What the session holds of the volume (the current directory, its serial,
  // the MAT and DAT buffers the allocating commands search) still describes
  // the volume that was there before; a command run on it now would write
  // into the old directories and stamp the old serial. The new volume is
  // mounted instead, leaving the label with the build's lines.
  RemountVolume(session);
}

void RegisterDiskKivoCommands(CommandRegistry& registry,
                              const MediumInfo& medium) {
  RegisterShellCommands(registry);
  RegisterDirectoryCommands(registry);
  RegisterFileCommands(registry);
  RegisterStartupCommands(registry);
  RegisterCopyDiskCommand(registry, medium);
  RegisterSectorMapCommands(registry);
  registry.Register(
      "kivoNewImage",
      [&medium](Session& session) { NewCorvaneFs(session, medium); },
      kRewritesImage);
  registry.Register(
      "Command1", [&medium](Session& session) { ShowFsInfo(session, medium); },
      kReadsImage);
  registry.Register("Command2", [&medium](Session& session) {
    ShowImageFileInfo(session, medium);
  });
  registry.Register(
      "kivoWriteImage",
      [&medium](Session& session) { WriteImageFileToDisk(session, medium); },
      kRewritesImage);
}

}  // namespace vq2::ui
