// The medium disk_kivo works on, as its flows see it: a value describing what
// was chosen, and the few acts of choosing it. The program's sector dispatch
// stands behind the interface, so that the flows know no device and the
// device knows no flow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vq2/layout.h"
#include "vq2/ui/dialogs.h"

namespace vq2::ui {

// What the chooser chose; fixed for the rest of the run once it closes.
struct MediumInfo {
  // Set once an image file was accepted; every sector then comes from it,
  // whatever drive is selected.
  bool image_mode = false;
  std::string drive;                 // "A:" or "B:"; empty until one is used
  std::filesystem::path image_path;  // the chosen image; empty otherwise
  friend bool operator==(const MediumInfo&, const MediumInfo&) = default;
};

// What the chooser does after applying its file dialog's outcome.
enum class ImageChoice : uint8_t {
  kAccepted,      // an image of 1,474,560 bytes; image mode is set
  kNone,          // no file to use; nothing is shown
  kDialogFailed,  // the dialog failed: beep and warn with its number
  kNotValid,      // a file of another length: warn that it is not valid
};

// The medium as disk_kivo's chooser acts on it.
class ChooserMedium {
 public:
  virtual ~ChooserMedium() = default;

  // The medium as chosen so far.
  virtual MediumInfo Info() const = 0;

  // Selects drive "A:" or "B:".
  virtual void SelectDrive(std::string_view drive) = 0;

  // Applies how the chooser's file dialog ended: a chosen file becomes the
  // chosen image unless it holds no byte; Cancel keeps the image chosen
  // before; a failed dialog empties it. An image of exactly 1,474,560 bytes
  // sets image mode for the rest of the run; one of another length is
  // dropped.
  virtual ImageChoice ChooseImageFile(const FileDialogOutcome& shown) = 0;

  // Reads sector 0 into boot: of the image once one was accepted, else of
  // the selected drive. Returns the transfer's result (0 on success).
  virtual int32_t ReadBootSector(SectorBytes boot) = 0;
};

}  // namespace vq2::ui
