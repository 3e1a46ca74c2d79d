// The image file as a sector device: the store, which opens and closes the
// file on every transfer, the image held open for a whole command, and the
// lock both the held image and the desktop's commands take.
#include "vq2/host/image_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <thread>
#include <utility>

#include "descriptor.h"
#include "vq2/layout.h"

namespace vq2::host {
namespace {

// --- Which host files are images ---

// A regular file of exactly one volume. A block device of 2880 sectors
// (its size from BLKGETSIZE64, opened O_EXCL and O_DIRECT) would be the
// second kind here.
bool IsImage(const struct stat& info) {
  return S_ISREG(info.st_mode) &&
         static_cast<uint64_t>(info.st_size) == kImageSize;
}

// --- Transfers ---

// The tests of a transfer's run: a count of at least 1 and a first sector
// on the image; the last sector is not tested.
bool ValidRun(uint32_t first, int32_t count) {
  return count >= 1 &&
         static_cast<uint64_t>(first) * kSectorSize <= kImageSize - kSectorSize;
}

// The validity tests every transfer of the store runs, in order, before the
// file is opened; the first that fails refuses the call.
bool PassesValidityTests(const std::filesystem::path& path, uint32_t first,
                         int32_t count) {
  if (path.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (static_cast<uint64_t>(info.st_size) != kImageSize) return false;
  return ValidRun(first, count);
}

// Errors that a short transfer has without an errno of its own.
constexpr int32_t kBufferTooSmall = EOVERFLOW;
constexpr int32_t kPastImageEnd = ENOSPC;

// How many bytes of the transfer may move: the transfer, cut at the buffer's
// end and at the image's end, and the error that the cut part gives.
struct Plan {
  std::size_t bytes;
  int32_t cut_error;
};

Plan PlanTransfer(uint32_t first, int32_t count, std::size_t buffer_size) {
  std::size_t wanted = static_cast<std::size_t>(count) * kSectorSize;
  std::size_t offset = static_cast<std::size_t>(first) * kSectorSize;
  std::size_t to_end = kImageSize - offset;
  std::size_t bytes = std::min({wanted, buffer_size, to_end});
  int32_t error = 0;
  if (bytes < wanted)
    error = bytes == buffer_size ? kBufferTooSmall : kPastImageEnd;
  return {bytes, error};
}

// Moves the planned bytes of a transfer on an open image: one call of move
// unless the host moves less.
template <typename Bytes, typename Move>
int32_t MoveBytes(int fd, uint32_t first, int32_t count, Bytes buffer,
                  Move move) {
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

template <typename Bytes, typename Move>
int32_t Transfer(const std::filesystem::path& path, uint32_t first,
                 int32_t count, Bytes buffer, int flags, Move move) {
  if (!PassesValidityTests(path, first, count)) return kTransferRefused;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  Descriptor closer(fd);
  return MoveBytes(fd, first, count, buffer, move);
}

ssize_t ReadAt(int fd, uint8_t* data, std::size_t size, off_t at) {
  return ::pread(fd, data, size, at);
}
ssize_t WriteAt(int fd, const uint8_t* data, std::size_t size, off_t at) {
  return ::pwrite(fd, data, size, at);
}

// --- The lock ---

std::atomic<FlockCall> flock_call{nullptr};

int CallFlock(int fd, int operation) {
  FlockCall call = flock_call.load();
  return call ? call(fd, operation) : ::flock(fd, operation);
}

// The errors of a file system that has no locks to give.
constexpr int kCannotLock[] = {ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL};

bool CannotLock(int error) {
  return std::find(std::begin(kCannotLock), std::end(kCannotLock), error) !=
         std::end(kCannotLock);
}

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

LockResult LockFile(int fd, LockKind kind, std::chrono::milliseconds wait,
                    const std::function<void()>& waiting_began) {
  const int operation =
      (kind == LockKind::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  const auto give_up = std::chrono::steady_clock::now() + wait;
  bool waiting = false;
  while (CallFlock(fd, operation) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK) {
      return {
          CannotLock(error) ? LockOutcome::kNotLockable : LockOutcome::kFailed,
          error};
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      return {LockOutcome::kBusy, 0};
    }
    if (!waiting && waiting_began) waiting_began();
    waiting = true;
    std::this_thread::sleep_for(kLockPoll);
  }
  return {};
}

FlockCall ReplaceFlockForTesting(FlockCall call) {
  return flock_call.exchange(call);
}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockResult HeldLock::Take(const std::filesystem::path& path, LockKind kind,
                          std::chrono::milliseconds wait,
                          const std::function<void()>& waiting_began) {
  Release();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {LockOutcome::kFailed, errno};
  Descriptor closer(fd);
  LockResult locked = LockFile(fd, kind, wait, waiting_began);
  if (locked.outcome == LockOutcome::kTaken) fd_ = closer.Release();
  return locked;
}

void HeldLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

int32_t ReadImageSectors(const std::filesystem::path& path, uint32_t first,
                         int32_t count, std::span<uint8_t> buffer) {
  return Transfer(path, first, count, buffer, O_RDONLY, ReadAt);
}

int32_t WriteImageSectors(const std::filesystem::path& path, uint32_t first,
                          int32_t count, std::span<const uint8_t> buffer) {
  return Transfer(path, first, count, buffer, O_RDWR, WriteAt);
}

OpenImage::~OpenImage() { Close(); }

OpenResult OpenImage::Open(const std::filesystem::path& path,
                           ImageAccess access,
                           std::chrono::milliseconds lock_wait) {
  Close();
  // Looked at before it is opened: opening a FIFO would wait for a writer,
  // and opening a device may act on it.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return {OpenProblem::kLookUpFailed, errno};
  }
  if (!IsImage(info)) {
    return {OpenProblem::kNotAnImage, 0, static_cast<uint64_t>(info.st_size)};
  }
  const bool writes = access == ImageAccess::kWrite;
  // O_NONBLOCK keeps a FIFO put in the file's place since the stat from
  // holding the open; on a regular file it changes nothing.
  int fd = ::open(path.c_str(),
                  (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {OpenProblem::kOpenFailed, errno};
  Descriptor closer(fd);
  if (::fstat(fd, &info) != 0) return {OpenProblem::kOpenFailed, errno};
  if (!IsImage(info)) {
    return {OpenProblem::kNotAnImage, 0, static_cast<uint64_t>(info.st_size)};
  }

  OpenResult opened;
  const LockResult locked = LockFile(
      fd, writes ? LockKind::kExclusive : LockKind::kShared, lock_wait);
  switch (locked.outcome) {
    case LockOutcome::kTaken:
      break;
    case LockOutcome::kBusy:
      return {OpenProblem::kInUse};
    case LockOutcome::kNotLockable:
      opened.unlocked = true;
      break;
    case LockOutcome::kFailed:
      return {OpenProblem::kOpenFailed, locked.error};
  }
  fd_ = closer.Release();
  access_ = access;
  path_ = path;
  return opened;
}

int32_t OpenImage::Read(uint32_t first, int32_t count,
                        std::span<uint8_t> buffer) {
  if (fd_ < 0 || !ValidRun(first, count)) return kTransferRefused;
  return MoveBytes(fd_, first, count, buffer, ReadAt);
}

int32_t OpenImage::Write(uint32_t first, int32_t count,
                         std::span<const uint8_t> buffer) {
  if (fd_ < 0 || !ValidRun(first, count)) return kTransferRefused;
  return MoveBytes(fd_, first, count, buffer, WriteAt);
}

int OpenImage::Sync() {
  if (fd_ < 0) return EBADF;
  return ::fsync(fd_) == 0 ? 0 : errno;
}

void OpenImage::Close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

std::optional<ImageStamp> StampImage(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ImageStamp{info.st_dev, info.st_ino, info.st_size,
                    Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

}  // namespace vq2::host
