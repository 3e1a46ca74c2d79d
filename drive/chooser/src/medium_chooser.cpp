/*
 * Turns the option picked in the chooser into a medium whose boot sector has been read. Open
 * selects a drive or runs the image dialog, then reads the sector into the buffer given at
 * construction. It returns true only when that read succeeded; after false, the caller can call it
 * again with another option. The choice itself is kept in the medium, not here.
 */
#include "vq2/drive/medium_chooser.h"

#include <array>
#include <string>
#include <string_view>

#include "vq2/ui/image_commands.h"

namespace vq2::drive {
namespace {

struct DriveOption {
  ChooserOption option;
  std::string_view drive;
};

constexpr std::array kDriveOptions = {
    DriveOption{ChooserOption::kDriveA, "A:"},
    DriveOption{ChooserOption::kDriveB, "B:"},
};

ImageDialogAnswer AnswerOf(const ui::FileDialogOutcome& shown) {
  switch (shown.kind) {
    case ui::FileDialogOutcome::Kind::kChosen:
      return {ImageDialogAnswer::End::kChosen, shown.path};
    case ui::FileDialogOutcome::Kind::kFailed:
      return {ImageDialogAnswer::End::kFailed, {}};
    case ui::FileDialogOutcome::Kind::kCancelled:
      break;
  }
  return {ImageDialogAnswer::End::kCancelled, {}};
}

}  // namespace

MediumChooser::MediumChooser(MediumDevice& medium, ui::DialogServices& dialogs,
                             SectorBytes boot_sector)
    : medium_(medium), dialogs_(dialogs), boot_sector_(boot_sector) {}

bool MediumChooser::Open(ChooserOption option) {
  // Stays null for an option that names no drive, which sends Open to the image dialog.
  const DriveOption* drive = nullptr;
  for (const DriveOption& candidate : kDriveOptions) {
    if (candidate.option == option) drive = &candidate;
  }
  if (drive) {
    medium_.set_selected_drive(std::string(drive->drive));
  } else {
    ChooseImageFile();
  }
  // Asks the medium's mode instead of the dialog's outcome, because ChooseImageFile returns
  // nothing. Without an image in force there is nothing to read, and any message has already been
  // shown.
  if (option == ChooserOption::kImageFile && !medium_.image_mode()) {
    return false;
  }

  // Once an image was accepted the read goes to it, whatever drive is
  // selected; the title still names the selected drive.
  if (medium_.ReadSector(medium_.selected_drive(), kBootSectorAddress, 1,
                         boot_sector_) != kTransferOk) {
    // Every failure code gets this same text; only the title tells the drives apart.
    dialogs_.MessageBox("Drive not ready or read error !",
                        ui::MessageKind::kWarning,
                        " Reading " + medium_.selected_drive());
    return false;
  }
  return true;
}

// Shows its own warnings, so Open adds none when no image results. An accepted image and a choice
// of none both return silently.
void MediumChooser::ChooseImageFile() {
  ui::SetUpOpenImageDialog(common_dialog_);
  const ui::FileDialogOutcome shown = dialogs_.ShowOpenDialog(common_dialog_);
  switch (medium_.ChooseImageFile(AnswerOf(shown))) {
    case ImageChoice::kAccepted:
    case ImageChoice::kNone:
      return;
    case ImageChoice::kDialogFailed:
      ui::WarnImageDialogFailed(dialogs_, shown.code);
      return;
    case ImageChoice::kNotValid:
      dialogs_.MessageBox("FS Image file is not valid !",
                          ui::MessageKind::kWarning, " Open CORVANE FS Image");
      return;
  }
}

}  // namespace vq2::drive
