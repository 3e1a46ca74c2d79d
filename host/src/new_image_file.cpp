#include "vq2/host/new_image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "vq2/format.h"
#include "vq2/host/image_device.h"

namespace vq2::host {
namespace {

// Whether a transfer of count sectors from first, with a buffer of size
// bytes, stays on the image and in the buffer.
bool ValidRun(uint32_t first, int32_t count, std::size_t size) {
  // The bound on first is tested before the subtraction, which is unsigned and would wrap for a
  // larger first. Sector 2879 with count 2 fails, since only 2880 - 2879 = 1 sector is left.
  return count >= 1 && first <= kLastSector &&
         static_cast<uint32_t>(count) <= kVolumeSectors - first &&
         size >= static_cast<std::size_t>(count) * kSectorSize;
}

uint64_t OffsetOf(uint32_t sector) { return uint64_t{sector} * kSectorSize; }

// Takes the exclusive lock of an image file that a new image replaces,
// held in lock until the new one has taken its name: a program that holds
// the image (a read-write mount) would go on writing the old file once
// unlinked, and lose all it wrote after. Only a regular file is locked; a
// missing target needs none, a FIFO or device is written through, and on a
// file system that cannot lock the image is replaced unguarded, as every
// command works on it. 0, or EWOULDBLOCK when another holds a lock on it
// after the usual wait, or the host error.
int LockReplacedImage(const std::filesystem::path& target, HeldLock& lock) {
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const LockResult locked =
      lock.Take(target, LockKind::kExclusive, OpenImage::kDefaultLockWait);
  switch (locked.outcome) {
    case LockOutcome::kTaken:
    case LockOutcome::kNotLockable:
      return 0;
    case LockOutcome::kBusy:
      return EWOULDBLOCK;
    case LockOutcome::kFailed:
      break;
  }
  return locked.error;
}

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
    // The zeros start at size(), the one offset that a target unable to seek accepts. If the
    // furthest write ended at 1,474,048, 512 of them are added.
    std::vector<uint8_t> rest(kImageSize - file_.size(), 0);
    if (int error = file_.WriteAt(file_.size(), rest); error != 0) {
      file_.Abandon();
      return Outcome::TransferFailed(kStep, error);
    }
  }
  // Commit abandons the replacement itself when it fails, so no Abandon is needed here.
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
  HeldLock lock;
  if (int error = LockReplacedImage(target, lock); error != 0) {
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
