// The drive room's medium as disk_kivo's flows see it: the chooser acts on
// it through ui::ChooserMedium, and the commands take its ui::MediumInfo.
// Only this wiring knows both rooms.
#pragma once

#include <cstdint>
#include <string_view>

#include "vq2/drive/medium_device.h"
#include "vq2/layout.h"
#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/dialogs.h"

namespace vq2::disk_kivo {

class DriveMedium final : public ui::ChooserMedium {
 public:
  // medium must outlive this object.
  explicit DriveMedium(drive::MediumDevice& medium) : medium_(medium) {}

  DriveMedium(const DriveMedium&) = delete;
  DriveMedium& operator=(const DriveMedium&) = delete;

  // The medium, with the USB floppy drive standing in for the drive.
  ui::MediumInfo Info() const override;
  // drive::MediumDevice::SelectDrive, whose finding Info and LastProblem
  // then tell.
  void SelectDrive(std::string_view drive) override;
  // drive::MediumDevice::ChooseImageFile with the dialog's outcome.
  ui::ImageChoice ChooseImageFile(const ui::FileDialogOutcome& shown) override;
  // Sector 0 through the medium's dispatch, with the selected drive.
  int32_t ReadBootSector(SectorBytes boot) override;
  // The raw drive's last fault, as a problem of the selected drive.
  ui::MediumProblem LastProblem() const override;

  // From now on every raw transfer that fails adds its problem to the
  // label of dialogs (ui::ShowMediumProblem), which must outlive the
  // medium's use: what the main window does once it is shown.
  void ReportProblemsTo(ui::DialogServices& dialogs);

 private:
  drive::MediumDevice& medium_;
  // What the last drive selection found of USB floppy drives.
  drive::DriveSelection selection_;
};

}  // namespace vq2::disk_kivo
