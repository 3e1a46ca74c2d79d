/*
 * Translates between the chooser's interface and the drive library's medium. Dialog outcomes go in
 * as the library's answers, and its image choices and drive faults come back as ui values.
 * DriveMedium works on the medium it was given by reference, so Info and LastProblem follow that
 * medium's present mode, drive and fault. Once ReportProblemsTo has run, faults also reach the
 * dialogs through a listener, without being asked for.
 */
#include "drive_medium.h"

#include <string>
#include <string_view>

#include "vq2/ui/disk_kivo_commands.h"

namespace vq2::disk_kivo {
namespace {

// A path is passed on only for a chosen file. A cancelled dialog leaves the switch and shares the
// final return.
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

ui::MediumProblem ProblemOf(std::string_view drive_name,
                            const drive::DriveFault& fault) {
  using Kind = ui::MediumProblem::Kind;
  // The starting value also serves a fault kind that no case names, which is then shown as a host
  // error.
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
  // True only when the fault names a device and it is the standard one for this drive, so a drive
  // mapped to another path gives false. The empty test keeps a fault without a device from
  // matching an empty path.
  const bool standard =
      !fault.device.empty() &&
      fault.device ==
          drive::DeviceFor(drive::StandardDevicePaths(), drive_name);
  return {kind, std::string(drive_name), fault.device.string(), standard,
          fault.error};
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
  // Reached for kNone, so a choice that needs no message stays without one.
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

ui::MediumProblem DriveMedium::LastProblem() const {
  // An image is not read through a raw drive, so a fault left from an earlier try at a drive must
  // not be reported for it.
  if (medium_.image_mode()) return {};
  return ProblemOf(medium_.selected_drive(), medium_.last_fault());
}

void DriveMedium::ReportProblemsTo(ui::DialogServices& dialogs) {
  // The listener keeps a reference to dialogs and takes the drive's name from the failing
  // transfer, not from the drive selected at that time.
  medium_.set_fault_listener(
      [&dialogs](std::string_view drive_name, const drive::DriveFault& fault) {
        ui::ShowMediumProblem(dialogs, ProblemOf(drive_name, fault));
      });
}

}  // namespace vq2::disk_kivo
