#include "drive_medium.h"

#include <string>

namespace vq2::disk_kivo {
namespace {

drive::ImageDialogAnswer AnswerOf(const ui::FileDialogOutcome& shown) {
  switch (shown.kind) {
    case ui::FileDialogOutcome::Kind::kChosen:
      return {drive::ImageDialogAnswer::End::kChosen, shown.path};
    case ui::FileDialogOutcome::Kind::kFailed:
      return {drive::ImageDialogAnswer::End::kFailed, {}};
    case ui::FileDialogOutcome::Kind::kCancelled:
      break;
  }
  return {drive::ImageDialogAnswer::End::kCancelled, {}};
}

ui::ImageChoice ChoiceOf(drive::ImageChoice choice) {
  switch (choice) {
    case drive::ImageChoice::kAccepted:
      return ui::ImageChoice::kAccepted;
    case drive::ImageChoice::kDialogFailed:
      return ui::ImageChoice::kDialogFailed;
    case drive::ImageChoice::kNotValid:
      return ui::ImageChoice::kNotValid;
    case drive::ImageChoice::kNone:
      break;
  }
  return ui::ImageChoice::kNone;
}

}  // namespace

ui::MediumInfo DriveMedium::Info() const {
  return {medium_.image_mode(), medium_.selected_drive(),
          medium_.chosen_image_path()};
}

void DriveMedium::SelectDrive(std::string_view drive) {
  medium_.set_selected_drive(std::string(drive));
}

ui::ImageChoice DriveMedium::ChooseImageFile(
    const ui::FileDialogOutcome& shown) {
  return ChoiceOf(medium_.ChooseImageFile(AnswerOf(shown)));
}

int32_t DriveMedium::ReadBootSector(SectorBytes boot) {
  return medium_.ReadSector(medium_.selected_drive(), kBootSectorAddress, 1,
                            boot);
}

}  // namespace vq2::disk_kivo
