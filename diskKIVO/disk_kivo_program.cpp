#include "disk_kivo_program.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vq2/layout.h"
#include "vq2/templates.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/host_file.h"
#include "vq2/ui/new_volume.h"
#include "vq2/ui/shell_commands.h"
#include "vq2/ui/startup_commands.h"
#include "vq2/ui/step_report.h"
#include "vq2/ui/volume_commands.h"
#include "vq2/ui/volume_text.h"
#include "vq2/volume.h"

namespace vq2::disk_kivo {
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

// What a failed write of a new volume shows. A build that stops half way
// leaves the medium holding neither the old volume nor the new one, which
// the warning says.
constexpr std::array kNewFsSteps = {
    ui::StepText{Step::kWriteBootSector, "", "", " Writing Boot Sector",
                 ui::kWritingError},
    ui::StepText{Step::kWriteMat, "", "", " Writing MAT Sector",
                 ui::kWritingError},
    ui::StepText{Step::kWriteDat, "", "", " Writing DAT Sectors",
                 ui::kWritingError},
    ui::StepText{Step::kWriteRdt, "", "", " Writing RDT Sector",
                 ui::kWritingError},
    ui::StepText{Step::kWriteRootData, "", "", " Writing Root Directory Sector",
                 ui::kWritingError},
};
constexpr std::string_view kNotBuilt =
    "The Corvane File System has not been built !";

// The summary box of a new volume: the line naming the kind of medium, and
// the title, which the image path or the drive text follows.
struct BuiltWords {
  std::string_view medium_type;
  std::string_view title;
};
constexpr BuiltWords kBuiltOnImage{ui::kBuiltImageType,
                                   " New Corvane FS Image File Name : "};
constexpr BuiltWords kBuiltOnDrive{ui::kBuiltDiskType,
                                   " New Corvane File System Drive : "};

// The hourglass for as long as it lives.
class BusyPointer {
 public:
  explicit BusyPointer(ui::DialogServices& dialogs) : dialogs_(dialogs) {
    dialogs_.SetBusy(true);
  }
  ~BusyPointer() { dialogs_.SetBusy(false); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;

 private:
  ui::DialogServices& dialogs_;
};

}  // namespace

std::string MountedCaption(const drive::MediumDevice& medium) {
  if (medium.image_mode()) {
    return " FS Image File [ " + medium.chosen_image_path().string() + " ]";
  }
  const DriveWords* words = WordsFor(medium.selected_drive());
  return words ? std::string(words->caption) : std::string();
}

Outcome MountChosenMedium(ui::Session& session,
                          const drive::MediumDevice& medium) {
  Outcome mounted = ui::MountVolume(session);
  if (!mounted.ok()) return mounted;
  if (std::string caption = MountedCaption(medium); !caption.empty()) {
    session.dialogs().SetCaption(caption);
  }
  return mounted;
}

void ShowFsInfo(ui::Session& session, const drive::MediumDevice& medium) {
  BusyPointer busy(session.dialogs());
  MountChosenMedium(session, medium);
}

void ShowImageFileInfo(ui::Session& session,
                       const drive::MediumDevice& medium) {
  const std::filesystem::path& image = medium.chosen_image_path();
  std::optional<uint64_t> length;
  if (!image.empty()) length = ui::HostFileLength(image);
  if (length) {
    session.dialogs().SetLabel(ui::FileInfoText(
        ui::kImageFileInfoLabels, image, *length, ui::HostFileDateTime(image)));
    return;
  }
  // The medium is fixed for the run: a vanished image stays the medium (its
  // reads fail until it is back), unlike KIVO's loaded image.
  std::string text(ui::kNoImageText);
  if (const DriveWords* words = WordsFor(medium.selected_drive())) {
    text += std::string(ui::kCrLf) + std::string(ui::kCrLf) +
            std::string(words->info_line);
  }
  session.dialogs().SetLabel(text);
}

void NewCorvaneFs(ui::Session& session, const drive::MediumDevice& medium) {
  ui::DialogServices& dialogs = session.dialogs();
  const bool image = medium.image_mode();
  const std::string drive = image ? std::string() : medium.selected_drive();
  if (dialogs.MessageBox(
          "Do you want to build a new Corvane File System on drive " + drive +
              " ?",
          ui::MessageKind::kQuestion, ui::kNewFsTitle) != ui::Answer::kYes) {
    return;
  }

  Volume& volume = session.volume();
  ui::StepReporter reporter(dialogs, kNewFsSteps);
  // The boot sector goes to the volume's buffer once it is on the medium:
  // the next mount decodes it from there, as it does the chooser's read.
  std::array<uint8_t, kSectorSize> boot{};
  std::array<uint8_t, kSectorSize> mat_sector{};
  std::array<uint8_t, kDatBytes> dat_table{};
  std::array<uint8_t, kSectorSize> rdt{};
  std::array<uint8_t, kSectorSize> root_data{};

  const std::array<ui::BuildPhase, 3> phases = {{
      {"Building FS Boot Sector ...", 0, 1,
       [&] {
         BuildBootSector(boot);
         ui::AskNewVolumeName(dialogs, ui::kOperationSystemNamePrompt, boot);
         Outcome written = volume.WriteSectors(
             Step::kWriteBootSector, kBootSectorAddress, 1, boot, &reporter);
         if (written.ok())
           std::ranges::copy(boot, volume.boot_sector().begin());
         return written;
       }},
      {"Building Disk Allocation Table ...", 1, 1,
       [&] {
         BuildMatSector(mat_sector);
         if (Outcome written = volume.WriteSectors(
                 Step::kWriteMat, kNewMatAddress, 1, mat_sector, &reporter);
             !written.ok()) {
           return written;
         }
         BuildDatTable(dat_table);
         return volume.WriteSectors(Step::kWriteDat, kNewDatAddress,
                                    kDatSectors, dat_table, &reporter);
       }},
      {"Building Root Directory ...", 0, 2,
       [&] {
         BuildRdtSector(rdt, session.services());
         ui::AskNewVolumeName(dialogs, ui::kVolumeNamePrompt, rdt);
         if (Outcome written = volume.WriteSectors(
                 Step::kWriteRdt, kNewRdtAddress, 1, rdt, &reporter);
             !written.ok()) {
           return written;
         }
         ClearSectorBuffer(root_data);
         return volume.WriteSectors(Step::kWriteRootData, kNewRootDataAddress,
                                    1, root_data, &reporter);
       }},
  }};

  if (Outcome built = ui::RunBuildPhases(dialogs, phases); !built.ok()) {
    reporter.ShowFailure(built, kNotBuilt);
    return;
  }

  const BuiltWords& built = image ? kBuiltOnImage : kBuiltOnDrive;
  dialogs.MessageBox(
      std::string(ui::kBuiltLines) + std::string(built.medium_type),
      ui::MessageKind::kNotice,
      std::string(built.title) +
          (image ? medium.chosen_image_path().string() : drive));
  // What the session holds of the volume (the current directory, its serial,
  // the MAT and DAT buffers the allocating commands search) still describes
  // the volume that was there before; a command run on it now would write
  // into the old directories and stamp the old serial. The new volume is
  // mounted instead, leaving the label with the build's lines.
  ui::RemountVolume(session);
}

void RegisterDiskKivoCommands(ui::CommandRegistry& registry,
                              const drive::MediumDevice& medium) {
  ui::RegisterShellCommands(registry);
  ui::RegisterDirectoryCommands(registry);
  ui::RegisterFileCommands(registry);
  ui::RegisterStartupCommands(registry);
  registry.Register("kivoNewImage", [&medium](ui::Session& session) {
    NewCorvaneFs(session, medium);
  });
  registry.Register("Command1", [&medium](ui::Session& session) {
    ShowFsInfo(session, medium);
  });
  registry.Register("Command2", [&medium](ui::Session& session) {
    ShowImageFileInfo(session, medium);
  });
}

}  // namespace vq2::disk_kivo
