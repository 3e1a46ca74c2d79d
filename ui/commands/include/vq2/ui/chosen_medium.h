// The medium disk_kivo works on, as its flows see it: a value describing what
// was chosen, and the few acts of choosing it. The program's sector dispatch
// stands behind the interface, so that the flows know no device and the
// device knows no flow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
  // The USB floppy drive that stands in for the drive, whose standard
  // device the host lacks; empty otherwise.
  std::filesystem::path usb_device;
  friend bool operator==(const MediumInfo&, const MediumInfo&) = default;
};

// What the chooser does after applying its file dialog's outcome.
enum class ImageChoice : uint8_t {
  kAccepted,      // an image of 1,474,560 bytes; image mode is set
  kNone,          // no file to use; nothing is shown
  kDialogFailed,  // the dialog failed: beep and warn with its number
  kNotValid,      // a file of another length: warn that it is not valid
};

// Why a drive could not be read or written, as the host told it.
struct MediumProblem {
  enum class Kind : uint8_t {
    kNone,              // nothing went wrong, or nothing is known
    kNoDevice,          // no device at its path, or no drive behind it
    kNoDisk,            // no disk in the drive
    kPermissionDenied,  // the device may not be opened as asked
    kWriteProtected,    // the disk takes no writes
    kShort,             // the device ends before the sectors asked for
    kHostError,         // another host error; see error
  };
  Kind kind = Kind::kNone;
  std::string drive;   // the drive text: "A:", "B:" or empty
  std::string device;  // its device path; empty when the text names none
  // Whether device is the one the drive has unless mapped to another
  // (/dev/fd0, /dev/fd1).
  bool standard_device = false;
  int error = 0;  // the host's errno, for kHostError
  // The USB floppy drives found when the standard device was missing and
  // more than one was there, so that none was taken.
  std::vector<std::string> usb_floppies;
  bool failed() const { return kind != Kind::kNone; }
  friend bool operator==(const MediumProblem&, const MediumProblem&) = default;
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

  // Why the last read or write of a drive failed; kNone when it did not.
  virtual MediumProblem LastProblem() const { return {}; }
};

}  // namespace vq2::ui
