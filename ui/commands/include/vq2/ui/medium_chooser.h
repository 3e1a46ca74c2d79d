// The flow of disk_kivo's chooser Form2, free of widgets: what "Open" does
// with the option that is set, and the choice of an image file, with every
// box they show. The widgets only pass the option on (see qt/form2.h).
#pragma once

#include <cstdint>

#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/dialogs.h"
#include "vq2/volume.h"

namespace vq2::ui {

// The chooser's options; at most one is set at a time.
enum class ChooserOption : uint8_t {
  kNone,       // none set yet
  kDriveA,     // "A: (fd0)"
  kDriveB,     // "B: (fd1)"
  kImageFile,  // "Floppy Disk Image File"
};

class MediumChooser {
 public:
  // A good test read hands sector 0 to volume (UseBootSector): the boot
  // sector the main window's mount decodes. medium, dialogs and volume must
  // outlive the chooser.
  MediumChooser(ChooserMedium& medium, DialogServices& dialogs, Volume& volume);

  MediumChooser(const MediumChooser&) = delete;
  MediumChooser& operator=(const MediumChooser&) = delete;

  // "Open": a drive option selects "A:" or "B:"; any other (none set too)
  // runs ChooseImageFile. With "Floppy Disk Image File" set and no image
  // accepted, stops there. Then reads sector 0 of the medium (the image once
  // one was accepted, whatever drive is selected; else the selected drive);
  // a failed read shows "Drive not ready or read error !" titled " Reading "
  // and the selected drive text, and leaves the volume's boot sector as it
  // was. Returns true after a good read, when the main window may open and
  // the chooser close; false when the chooser stays open.
  bool Open(ChooserOption option);

  // Shows the chooser's open dialog ("OPEN FS IMAGE FILE") and applies its
  // outcome to the medium (ChooserMedium::ChooseImageFile). A failed dialog
  // beeps and warns with the failure's number; a file that is not exactly
  // 1,474,560 bytes long is warned about ("FS Image file is not valid !");
  // an accepted image sets image mode for the rest of the run; Cancel or an
  // empty file shows nothing.
  void ChooseImageFile();

  // The chooser's own file-dialog control: what the dialog was last set up
  // with.
  const FileDialogRequest& common_dialog() const { return common_dialog_; }

 private:
  ChooserMedium& medium_;
  DialogServices& dialogs_;
  Volume& volume_;
  FileDialogRequest common_dialog_;
};

}  // namespace vq2::ui
