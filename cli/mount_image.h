// The image file a mount works on: opened once, locked for the mount's
// life, and read and written in whole runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "vq2/sector_device.h"

namespace vq2::cli {

// How long a mount waits for another program to let the image go.
inline constexpr int kImageLockWaitMilliseconds = 2000;

// An image file held open with an advisory lock (flock) on its descriptor:
// LOCK_EX for a mount that writes, LOCK_SH for a read-only one, so that
// another vq2 that takes the same lock to change the image is refused while
// the image is mounted. The lock lives on the open file description, so it
// stays held across the fork into the background.
class LockedImage final : public SectorDevice {
 public:
  // Why Open failed.
  enum class Problem {
    kNone,
    kCannotOpen,  // see error
    kNotAnImage,  // not a regular file of exactly 1,474,560 bytes
    kInUse,       // another program holds a conflicting lock
    kCannotLock,  // flock failed otherwise; see error
  };

  LockedImage() = default;
  ~LockedImage() override;
  LockedImage(const LockedImage&) = delete;
  LockedImage& operator=(const LockedImage&) = delete;

  // Opens path for reading and writing, or for reading only when
  // read_only; a file that cannot be opened for writing (EACCES, EPERM,
  // EROFS) or whose mode grants nobody write permission is opened for
  // reading only, and read_only() then says so. Then checks the file and
  // takes the lock, waiting up to kImageLockWaitMilliseconds.
  // Refuses, in order: kCannotOpen; kNotAnImage; kInUse; kCannotLock.
  Problem Open(const std::filesystem::path& path, bool read_only);

  bool read_only() const { return read_only_; }
  // The host error behind kCannotOpen and kCannotLock, or of the file's
  // size for kNotAnImage (0 when it was measured).
  int error() const { return error_; }
  // The file's size as measured, for kNotAnImage.
  uint64_t size() const { return size_; }

  // One pread or pwrite of count sectors from sector first. Refuses (-1),
  // before any access, a count below 1 and a first sector past 2879; a
  // transfer past the buffer or the image moves what fits and then fails
  // with EOVERFLOW or ENOSPC, as the image sector store does. A write to an
  // image opened for reading only fails with EROFS.
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;

 private:
  int fd_ = -1;
  bool read_only_ = false;
  int error_ = 0;
  uint64_t size_ = 0;
};

}  // namespace vq2::cli
