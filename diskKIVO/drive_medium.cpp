/*
 * Translates between the drive side's enums and structs and their ui counterparts, so that the
 * chooser can work a MediumDevice through a ui interface. SelectDrive stores its finding in
 * selection_, which Info and LastProblem read later, so the drive must be selected before either
 * can tell of a USB floppy drive. Faults leave by two routes: LastProblem fetches the latest on
 * request, while the listener set by ReportProblemsTo pushes each one as it happens.
 */
#include "drive_medium.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "vq2/ui/disk_kivo_commands.h"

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

ui::MediumProblem ProblemOf(const drive::MediumDevice& medium,
                            std::string_view drive_name,
                            const drive::DriveFault& fault) {
  using Kind = ui::MediumProblem::Kind;
  // A fault kind without a case stays a host error, so it is never shown as no problem.
  Kind kind = Kind::kHostError;
  switch (fault.kind) {
    case drive::DriveFaultKind::kNone:
      kind = Kind::kNone;
      break;
    case drive::DriveFaultKind::kNoDevice:
      kind = Kind::kNoDevice;
      break;
    case drive::DriveFaultKind::kNoDisk:
      kind = Kind::kNoDisk;
      break;
    case drive::DriveFaultKind::kPermissionDenied:
      kind = Kind::kPermissionDenied;
      break;
    case drive::DriveFaultKind::kWriteProtected:
      kind = Kind::kWriteProtected;
      break;
    case drive::DriveFaultKind::kShort:
      kind = Kind::kShort;
      break;
    case drive::DriveFaultKind::kHostError:
      break;
  }
  // With "A:" mapped to /dev/sdb this is false; with /dev/fd0 it is true. The empty test is needed
  // because StandardDevice gives an empty path for an unknown drive text, and two empty paths
  // would compare equal.
  const bool standard = !fault.device.empty() &&
                        fault.device == medium.StandardDevice(drive_name);
  return {kind,
          std::string(drive_name),
          fault.device.string(),
          standard,
          fault.error,
          {}};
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
          medium_.chosen_image_path(), selection_.usb_device};
}

void DriveMedium::SelectDrive(std::string_view drive) {
  selection_ = medium_.SelectDrive(std::string(drive));
}

ui::ImageChoice DriveMedium::ChooseImageFile(
    const ui::FileDialogOutcome& shown) {
  return ChoiceOf(medium_.ChooseImageFile(AnswerOf(shown)));
}

int32_t DriveMedium::ReadBootSector(SectorBytes boot) {
  return medium_.ReadSector(medium_.selected_drive(), kBootSectorAddress, 1,
                            boot);
}

ui::MediumProblem DriveMedium::LastProblem() const {
  // The raw drive may still hold a fault from an attempt made before the image was chosen.
  if (medium_.image_mode()) return {};
  ui::MediumProblem problem =
      ProblemOf(medium_, medium_.selected_drive(), medium_.last_fault());
  for (const std::filesystem::path& device : selection_.usb_floppies) {
    problem.usb_floppies.push_back(device.string());
  }
  return problem;
}

void DriveMedium::ReportProblemsTo(ui::DialogServices& dialogs) {
  // The listener stays in medium_ after this call and captures this object, which must therefore
  // also outlive the raw transfers.
  medium_.set_fault_listener([this, &dialogs](std::string_view drive_name,
                                              const drive::DriveFault& fault) {
    ui::ShowMediumProblem(dialogs, ProblemOf(medium_, drive_name, fault));
  });
}

}  // namespace vq2::disk_kivo
