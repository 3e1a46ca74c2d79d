#include "vq2/ui/medium_chooser.h"

#include <array>
#include <string>
#include <string_view>

#include "vq2/ui/disk_kivo_commands.h"
#include "vq2/ui/image_commands.h"

namespace vq2::ui {
namespace {

struct DriveOption {
  ChooserOption option;
  std::string_view drive;
};

constexpr std::array kDriveOptions = {
    DriveOption{ChooserOption::kDriveA, "A:"},
    DriveOption{ChooserOption::kDriveB, "B:"},
};

}  // namespace

MediumChooser::MediumChooser(ChooserMedium& medium, DialogServices& dialogs,
                             Volume& volume)
    : medium_(medium), dialogs_(dialogs), volume_(volume) {}

bool MediumChooser::Open(ChooserOption option) {
  const DriveOption* drive = nullptr;
  for (const DriveOption& candidate : kDriveOptions) {
    if (candidate.option == option) drive = &candidate;
  }
  if (drive) {
    medium_.SelectDrive(drive->drive);
  } else {
    ChooseImageFile();
  }
  if (option == ChooserOption::kImageFile && !medium_.Info().image_mode) {
    return false;
  }

  // Once an image was accepted the read goes to it, whatever drive is
  // selected; the title still names the selected drive. The volume takes
  // the sector only when all of it was read.
  std::array<uint8_t, kSectorSize> boot{};
  if (medium_.ReadBootSector(boot) != kTransferOk) {
    // The main window's label is not shown yet, so the box says why.
    std::string text = "Drive not ready or read error !";
    if (const MediumProblem problem = medium_.LastProblem(); problem.failed()) {
      text += "\r\n\r\n" + MediumProblemText(problem);
    }
    dialogs_.MessageBox(text, MessageKind::kWarning,
                        " Reading " + medium_.Info().drive);
    return false;
  }
  volume_.UseBootSector(boot);
  return true;
}

void MediumChooser::ChooseImageFile() {
  SetUpOpenImageDialog(common_dialog_);
  const FileDialogOutcome shown = dialogs_.ShowOpenDialog(common_dialog_);
  switch (medium_.ChooseImageFile(shown)) {
    case ImageChoice::kAccepted:
    case ImageChoice::kNone:
      return;
    case ImageChoice::kDialogFailed:
      WarnImageDialogFailed(dialogs_, shown.code);
      return;
    case ImageChoice::kNotValid:
      dialogs_.MessageBox(kImageNotValidText, MessageKind::kWarning,
                          " Open CORVANE FS Image");
      return;
  }
}

}  // namespace vq2::ui
