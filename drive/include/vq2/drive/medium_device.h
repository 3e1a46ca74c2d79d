// The medium disk_kivo works on, chosen once at start (drive A:, drive B: or
// an image file), and the sector device that sends every request to it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vq2/drive/raw_drive.h"
#include "vq2/drive/usb_floppy.h"
#include "vq2/sector_device.h"

namespace vq2::drive {

// How the chooser's file dialog ended.
struct ImageDialogAnswer {
  enum class End : uint8_t { kChosen, kCancelled, kFailed };
  End end = End::kCancelled;
  std::filesystem::path path;  // kChosen: the chosen file's full path
};

// What the chooser does after ChooseImageFile.
enum class ImageChoice : uint8_t {
  kAccepted,      // an image of 1,474,560 bytes; image mode is set
  kNone,          // no file to use; nothing is shown
  kDialogFailed,  // beep and warn that the image file could not be opened,
                  // with the dialog's failure number
  kNotValid,      // warn that the file is not a valid image
};

// How image mode reaches the image file at a path: the host's image sector
// store (host::ReadImageSectors and host::WriteImageSectors), handed in by
// the program, so that the dispatch opens no host file but the drive. A
// transfer that is not given is refused with -1.
struct ImageTransfers {
  int32_t (*read)(const std::filesystem::path& path, uint32_t first,
                  int32_t count, std::span<uint8_t> buffer) = nullptr;
  int32_t (*write)(const std::filesystem::path& path, uint32_t first,
                   int32_t count, std::span<const uint8_t> buffer) = nullptr;
};

// How many times a drive read that failed is tried again before it counts
// as failed: a worn floppy often reads on a second or third pass. Writes are
// not tried again; a failed write is reported at once.
inline constexpr int kDriveReadRetries = 3;

// What selecting a drive found when its standard device was missing.
struct DriveSelection {
  // The one USB floppy drive that stands in for the drive; empty for none.
  std::filesystem::path usb_device;
  // With no stand-in: every USB floppy drive found (more than one, so none
  // was taken), in name order; empty when none was found.
  std::vector<std::filesystem::path> usb_floppies;
  friend bool operator==(const DriveSelection&,
                         const DriveSelection&) = default;
};

// The chosen medium and the dispatch of sector requests to it.
//
// Until an image is accepted, requests go to the raw drive named by the drive
// text; once one is, image mode is set for the rest of the run and every
// request goes to the image transfers with the chosen path, whatever drive
// is selected.
class MediumDevice final : public SectorDevice {
 public:
  explicit MediumDevice(RawDrive drive = RawDrive(), ImageTransfers image = {})
      : drive_(std::move(drive)), image_(image) {}

  MediumDevice(const MediumDevice&) = delete;
  MediumDevice& operator=(const MediumDevice&) = delete;

  RawDrive& raw_drive() { return drive_; }

  // Runs one raw transfer and returns its result. The default runs it at
  // once; a front end may run it on another thread while its windows
  // repaint, and must return only once the transfer has ended. Image mode
  // does not use it.
  using TransferRunner =
      std::function<int32_t(const std::function<int32_t()>& transfer)>;
  void set_transfer_runner(TransferRunner runner) {
    runner_ = std::move(runner);
  }

  // Told, with the drive text, after each raw transfer that failed once the
  // request reached the drive (not for the refusals below), on the thread
  // that asked for it; nullptr stops it.
  using FaultListener =
      std::function<void(std::string_view drive_name, const DriveFault& fault)>;
  void set_fault_listener(FaultListener listener) {
    fault_listener_ = std::move(listener);
  }

  // "A:" or "B:" once a drive option was used; empty until then.
  const std::string& selected_drive() const { return selected_drive_; }
  void set_selected_drive(std::string drive) {
    selected_drive_ = std::move(drive);
  }

  // Where SelectDrive looks for the standard devices and for USB floppy
  // drives; the host's own /sys and /dev unless a test gives a tree.
  void set_host_tree(HostTree tree) { tree_ = std::move(tree); }

  // Selects drive ("A:" or "B:"). When its device is still the standard one
  // (fd0 or fd1 in the tree's /dev, not mapped to another) and does not
  // exist, looks for USB floppy drives (FindUsbFloppies): exactly one then
  // becomes the drive's device for the rest of the run. Returns the
  // stand-in (also when an earlier selection found it), or the drives found
  // when there was more than one; empty when the standard device is there,
  // the drive was mapped, or none was found.
  DriveSelection SelectDrive(std::string drive);

  // The device drive_name has unless mapped to another: fd0 or fd1 in the
  // host tree's device folder; empty for another text.
  std::filesystem::path StandardDevice(std::string_view drive_name) const {
    return DeviceFor(StandardDevicePaths(tree_.dev), drive_name);
  }

  // The full path of the image chosen in the chooser; empty otherwise.
  const std::filesystem::path& chosen_image_path() const {
    return chosen_image_path_;
  }
  void set_chosen_image_path(std::filesystem::path path) {
    chosen_image_path_ = std::move(path);
  }

  bool image_mode() const { return image_mode_; }
  // Sets image mode; nothing clears it.
  void EnterImageMode() { image_mode_ = true; }

  // Length and last-modified time of the chosen file when it was chosen.
  uint64_t image_size() const { return image_size_; }
  std::filesystem::file_time_type image_date() const { return image_date_; }

  // Applies the outcome of the chooser's file dialog, in this order:
  // a chosen file becomes the chosen path, or the path is emptied when the
  // file holds no byte (or cannot be looked at); a cancelled dialog keeps the
  // path; a failed one empties it and returns kDialogFailed. With an empty
  // path, returns kNone. Otherwise records the file's length and date, and
  // when the length is exactly 1,474,560 bytes sets image mode and returns
  // kAccepted; any other length empties the path and returns kNotValid.
  ImageChoice ChooseImageFile(const ImageDialogAnswer& answer);

  // Reads count sectors from sector into buffer[0 .. count*512-1].
  // In image mode: the image read with the chosen path, whose result is
  // returned (drive_name plays no part). Otherwise one raw read of count*512
  // bytes from drive_name into the drive read buffer, tried again up to
  // kDriveReadRetries times while it fails or falls short (not when the
  // drive has no device or its device may not be opened: no second try
  // changes that), and copied into buffer only when all of it was read;
  // returns 0, or -1 when every try failed (buffer untouched). The fault
  // listener hears only of the last try. A count below 1 or above 63, a sector
  // past 2,147,483,647, or a buffer smaller than count*512 bytes is refused
  // with -1 before the drive is opened.
  int32_t ReadSector(std::string_view drive_name, uint32_t sector,
                     int32_t count, std::span<uint8_t> buffer);

  // Writes buffer[0 .. count*512-1] to count sectors from sector.
  // In image mode: the image write with the chosen path, whose result is
  // returned. Otherwise one raw write of count*512 bytes to drive_name;
  // returns 0 when all of it was written, else -1, with the same refusals as
  // ReadSector.
  int32_t WriteSector(std::string_view drive_name, uint32_t sector,
                      int32_t count, std::span<const uint8_t> buffer);

  // The drive and the image store both move at most 63 sectors a call.
  int32_t MaxSectorsPerTransfer() const override {
    return image_mode_ ? kDesktopMaxSectorsPerTransfer : kMaxSectorsPerCall;
  }

  // ReadSector and WriteSector with the selected drive.
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    return ReadSector(selected_drive_, first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    return WriteSector(selected_drive_, first, count, buffer);
  }

  // Why the last raw transfer failed (RawDrive::last_fault).
  const DriveFault& last_fault() const { return drive_.last_fault(); }

 private:
  int32_t RunTransfer(const std::function<int32_t()>& transfer);
  // Tells the fault listener of the last raw transfer, when it failed.
  void TellFault(std::string_view drive_name);

  RawDrive drive_;
  ImageTransfers image_;
  TransferRunner runner_;
  FaultListener fault_listener_;
  std::string selected_drive_;
  HostTree tree_;
  // The USB floppy drives SelectDrive put in place of a missing standard
  // device, by drive text.
  DevicePaths stand_ins_;
  std::filesystem::path chosen_image_path_;
  bool image_mode_ = false;
  uint64_t image_size_ = 0;
  std::filesystem::file_time_type image_date_{};
  // Receives each raw read before it is copied to the caller.
  std::vector<uint8_t> drive_read_buffer_;
};

}  // namespace vq2::drive
