#include "vq2/drive/medium_device.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

#include "vq2/layout.h"

namespace vq2::drive {
namespace {

// The raw drive takes its first sector as a signed 32-bit number and moves
// at most 63 sectors; a request it cannot take as asked, or one larger than
// the caller's buffer, is refused here before the drive is opened, so that
// it can neither reach another sector nor run past the buffer.
bool FitsTheDrive(uint32_t sector, int32_t count, std::size_t buffer_size) {
  if (count < 1 || count > kMaxSectorsPerCall) return false;
  if (sector > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return false;
  }
  return static_cast<std::size_t>(count) * kSectorSize <= buffer_size;
}

// Whether a failed read may go better a second time: not for a drive with
// no device or one that may not be opened.
bool WorthRetrying(const DriveFault& fault) {
  return fault.kind != DriveFaultKind::kNoDevice &&
         fault.kind != DriveFaultKind::kPermissionDenied;
}

}  // namespace

ImageChoice MediumDevice::ChooseImageFile(const ImageDialogAnswer& answer) {
  std::error_code error;
  switch (answer.end) {
    case ImageDialogAnswer::End::kChosen: {
      chosen_image_path_ = answer.path;
      std::uintmax_t length = std::filesystem::file_size(answer.path, error);
      if (error || length < 1) chosen_image_path_.clear();
      break;
    }
    case ImageDialogAnswer::End::kCancelled:
      break;
    case ImageDialogAnswer::End::kFailed:
      chosen_image_path_.clear();
      return ImageChoice::kDialogFailed;
  }
  if (chosen_image_path_.empty()) return ImageChoice::kNone;

  // A cancelled dialog keeps an image accepted before; it is looked at again.
  std::uintmax_t length = std::filesystem::file_size(chosen_image_path_, error);
  image_size_ = error ? 0 : length;
  image_date_ = std::filesystem::last_write_time(chosen_image_path_, error);
  if (error) image_date_ = {};
  if (image_size_ == kImageSize) {
    image_mode_ = true;
    return ImageChoice::kAccepted;
  }
  chosen_image_path_.clear();
  return ImageChoice::kNotValid;
}

int32_t MediumDevice::ReadSector(std::string_view drive_name, uint32_t sector,
                                 int32_t count, std::span<uint8_t> buffer) {
  if (image_mode_) {
    if (!image_.read) return kTransferRefused;
    return image_.read(chosen_image_path_, sector, count, buffer);
  }
  if (!FitsTheDrive(sector, count, buffer.size())) return kTransferRefused;
  int32_t byte_count = count * static_cast<int32_t>(kSectorSize);
  auto read_once = [&] {
    return drive_.ReadDriveSectors(drive_name, static_cast<int32_t>(sector), 0,
                                   drive_read_buffer_, byte_count);
  };
  int32_t read = RunTransfer(read_once);
  for (int retry = 0; retry < kDriveReadRetries && read != byte_count &&
                      WorthRetrying(drive_.last_fault());
       ++retry) {
    read = RunTransfer(read_once);
  }
  TellFault(drive_name);
  // Part of a transfer is no transfer: a short read leaves the caller's
  // buffer as it was, rather than half old and half new.
  if (read != byte_count) return kTransferRefused;
  std::copy_n(drive_read_buffer_.begin(), byte_count, buffer.begin());
  return kTransferOk;
}

int32_t MediumDevice::WriteSector(std::string_view drive_name, uint32_t sector,
                                  int32_t count,
                                  std::span<const uint8_t> buffer) {
  if (image_mode_) {
    if (!image_.write) return kTransferRefused;
    return image_.write(chosen_image_path_, sector, count, buffer);
  }
  if (!FitsTheDrive(sector, count, buffer.size())) return kTransferRefused;
  int32_t byte_count = count * static_cast<int32_t>(kSectorSize);
  int32_t written = RunTransfer([&] {
    return drive_.WriteDriveSectors(drive_name, static_cast<int32_t>(sector), 0,
                                    buffer, byte_count);
  });
  TellFault(drive_name);
  return written > 0 ? kTransferOk : kTransferRefused;
}

DriveSelection MediumDevice::SelectDrive(std::string drive) {
  selected_drive_ = drive;
  if (std::filesystem::path found = DeviceFor(stand_ins_, drive);
      !found.empty()) {
    return {found, {}};
  }
  const std::filesystem::path standard = StandardDevice(drive);
  std::error_code error;
  if (standard.empty() || DeviceFor(drive_.device_paths(), drive) != standard ||
      std::filesystem::exists(standard, error)) {
    return {};
  }
  std::vector<std::filesystem::path> floppies = FindUsbFloppies(tree_);
  if (floppies.size() != 1) return {{}, std::move(floppies)};
  DevicePaths paths = drive_.device_paths();
  for (DevicePath& path : paths) {
    if (path.drive == drive) path.device = floppies.front();
  }
  drive_.set_device_paths(std::move(paths));
  stand_ins_.push_back({drive, floppies.front()});
  return {floppies.front(), {}};
}

int32_t MediumDevice::RunTransfer(const std::function<int32_t()>& transfer) {
  return runner_ ? runner_(transfer) : transfer();
}

void MediumDevice::TellFault(std::string_view drive_name) {
  if (fault_listener_ && drive_.last_fault().failed()) {
    fault_listener_(drive_name, drive_.last_fault());
  }
}

}  // namespace vq2::drive
