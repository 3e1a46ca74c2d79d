/*
 * Opens an image file, checks it, locks it and then moves runs of its sectors with pread and
 * pwrite at explicit offsets. Open has to succeed before the first Read or Write, since both work
 * on the descriptor it leaves behind. Whether the image may be written is settled in Open and
 * decides both the kind of lock and the answer Write gives. Read and Write share one template that
 * refuses bad arguments, cuts the run to size and carries on after short transfers.
 */
#include "mount_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "vq2/layout.h"

namespace vq2::cli {
namespace {

// With these errors Open falls back to reading only; with another, such as ENOENT, it fails.
bool RefusesWriting(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Polls for the lock, so that a command that holds it for a moment (a
// vq2 put that is just finishing) does not fail the mount.
bool TakeLock(int fd, int operation, int& error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(kImageLockWaitMilliseconds);
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error = errno;
      return false;
    }
    // Checked after a try, so a lock let go during the last sleep is still taken.
    if (Clock::now() >= deadline) {
      error = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Cuts a transfer at the buffer's end and at the image's end, naming the
// error the cut part gives; the image sector store does the same.
struct Plan {
  std::size_t bytes;
  int32_t cut_error;
};

// Needs the first sector and count that Transfer has checked, or to_end could wrap. With first
// 2878, count 4 and a 2048-byte buffer, wanted is 2048 and to_end 1024, so 1024 bytes move and the
// error is ENOSPC; with a 512-byte buffer, 512 bytes move and it is EOVERFLOW.
Plan PlanTransfer(uint32_t first, int32_t count, std::size_t buffer_size) {
  std::size_t wanted = static_cast<std::size_t>(count) * kSectorSize;
  std::size_t to_end = kImageSize - std::size_t{first} * kSectorSize;
  std::size_t bytes = std::min({wanted, buffer_size, to_end});
  int32_t error = 0;
  if (bytes < wanted) error = bytes == buffer_size ? EOVERFLOW : ENOSPC;
  return {bytes, error};
}

template <typename Byte, typename Move>
int32_t Transfer(int fd, uint32_t first, int32_t count, std::span<Byte> buffer,
                 Move move) {
  if (count < 1 || first > kLastSector) return kTransferRefused;
  Plan plan = PlanTransfer(first, count, buffer.size());
  off_t offset = static_cast<off_t>(first) * kSectorSize;
  std::size_t done = 0;
  while (done < plan.bytes) {
    ssize_t moved = move(fd, buffer.data() + done, plan.bytes - done,
                         offset + static_cast<off_t>(done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (moved == 0) return EIO;  // the file shrank under us
    done += static_cast<std::size_t>(moved);
  }
  return plan.cut_error;
}

}  // namespace

LockedImage::~LockedImage() {
  if (fd_ >= 0) ::close(fd_);
}

LockedImage::Problem LockedImage::Open(const std::filesystem::path& path,
                                       bool read_only) {
  read_only_ = read_only;
  if (!read_only_) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 && RefusesWriting(errno)) read_only_ = true;
  }
  if (read_only_) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return Problem::kCannotOpen;
  }

  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error_ = errno;
    return Problem::kNotAnImage;
  }
  size_ = static_cast<uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || size_ != kImageSize) {
    return Problem::kNotAnImage;
  }
  // Root may open a file nobody may write; its mode still says read-only.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) read_only_ = true;

  // Has to follow the mode check above, which can still turn a descriptor opened for writing into
  // a read-only image with a shared lock.
  if (!TakeLock(fd_, read_only_ ? LOCK_SH : LOCK_EX, error_)) {
    return error_ == EWOULDBLOCK ? Problem::kInUse : Problem::kCannotLock;
  }
  return Problem::kNone;
}

int32_t LockedImage::Read(uint32_t first, int32_t count,
                          std::span<uint8_t> buffer) {
  return Transfer(fd_, first, count, buffer,
                  [](int fd, uint8_t* data, std::size_t size, off_t at) {
                    return ::pread(fd, data, size, at);
                  });
}

int32_t LockedImage::Write(uint32_t first, int32_t count,
                           std::span<const uint8_t> buffer) {
  if (read_only_) {
    // Bad arguments outrank EROFS, so they give the same answer as on a writable image.
    return count < 1 || first > kLastSector ? kTransferRefused : EROFS;
  }
  return Transfer(fd_, first, count, buffer,
                  [](int fd, const uint8_t* data, std::size_t size, off_t at) {
                    return ::pwrite(fd, data, size, at);
                  });
}

}  // namespace vq2::cli
