#include "vq2/host/new_image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "vq2/format.h"

namespace vq2::host {
namespace {

// Whether a transfer of count sectors from first, with a buffer of size
// bytes, stays on the image and in the buffer.
bool ValidRun(uint32_t first, int32_t count, std::size_t size) {
  return count >= 1 && first <= kLastSector &&
         static_cast<uint32_t>(count) <= kVolumeSectors - first &&
         size >= static_cast<std::size_t>(count) * kSectorSize;
}

uint64_t OffsetOf(uint32_t sector) { return uint64_t{sector} * kSectorSize; }

// The exclusive lock of an image file that a new image replaces, held
// until the new one has taken its name: a program that holds the image (a
// read-write mount) would go on writing the old file once unlinked, and
// lose all it wrote after. Only a regular file is locked; a missing target
// needs none, and a FIFO or device is written through.
class ReplacedImageLock {
 public:
  ReplacedImageLock() = default;
  ~ReplacedImageLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReplacedImageLock(const ReplacedImageLock&) = delete;
  ReplacedImageLock& operator=(const ReplacedImageLock&) = delete;

  // 0, or EWOULDBLOCK when another holds a lock on it after the usual wait
  // (OpenImage::kDefaultLockWait, polled every 10 ms), or the host error.
  int Take(const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    fd_ = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return errno;
    const auto give_up =
        std::chrono::steady_clock::now() + OpenImage::kDefaultLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return errno;
      if (std::chrono::steady_clock::now() >= give_up) return EWOULDBLOCK;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace

NewImageFile::NewImageFile(std::filesystem::path target, Sync sync)
    : file_(std::move(target), sync) {}

Outcome NewImageFile::Create() {
  if (int error = file_.Open(); error != 0) {
    return Outcome::TransferFailed(Step::kCreateImage, error);
  }
  return Outcome::Success();
}

int32_t NewImageFile::Read(uint32_t first, int32_t count,
                           std::span<uint8_t> buffer) {
  if (!file_.is_open() || !ValidRun(first, count, buffer.size())) {
    return kTransferRefused;
  }
  return file_.ReadAt(
      OffsetOf(first),
      buffer.first(static_cast<std::size_t>(count) * kSectorSize));
}

int32_t NewImageFile::Write(uint32_t first, int32_t count,
                            std::span<const uint8_t> buffer) {
  if (!file_.is_open() || !ValidRun(first, count, buffer.size())) {
    return kTransferRefused;
  }
  int error = file_.WriteAt(
      OffsetOf(first),
      buffer.first(static_cast<std::size_t>(count) * kSectorSize));
  // An image with a hole where a write failed must never be finished.
  if (error != 0) file_.Abandon();
  return error;
}

Outcome NewImageFile::Finish() {
  constexpr Step kStep = Step::kFinishImage;
  if (!file_.is_open()) return Outcome::TransferFailed(kStep, EBADF);
  if (file_.size() < kImageSize) {
    std::vector<uint8_t> rest(kImageSize - file_.size(), 0);
    if (int error = file_.WriteAt(file_.size(), rest); error != 0) {
      file_.Abandon();
      return Outcome::TransferFailed(kStep, error);
    }
  }
  if (int error = file_.Commit(); error != 0) {
    return Outcome::TransferFailed(kStep, error);
  }
  return Outcome::Success();
}

Outcome BuildNewImage(const std::filesystem::path& target,
                      const VolumeNames& names, Services services,
                      ProgressObserver* observer, Sync sync) {
  NewImageFile image(target, sync);
  if (observer) observer->Begun(Step::kCreateImage);
  ReplacedImageLock lock;
  if (int error = lock.Take(target); error != 0) {
    return Outcome::TransferFailed(Step::kCreateImage, error);
  }
  if (Outcome created = image.Create(); !created.ok()) return created;
  if (observer) observer->Done(Step::kCreateImage);
  if (Outcome formatted = FormatVolume(image, names, services, observer);
      !formatted.ok()) {
    return formatted;
  }
  if (observer) observer->Begun(Step::kFinishImage);
  if (Outcome finished = image.Finish(); !finished.ok()) return finished;
  if (observer) observer->Done(Step::kFinishImage);
  return Outcome::Success();
}

}  // namespace vq2::host
