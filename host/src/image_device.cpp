// The image file as a sector device: the store, which opens and closes the
// file on every transfer, the image or medium held open for a whole command,
// and the lock both the held image and the desktop's commands take.
#include "vq2/host/image_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <type_traits>
#include <utility>

#include "descriptor.h"
#include "vq2/layout.h"

namespace vq2::host {
namespace {

// --- Which host files are images ---

// A regular file of exactly one volume. The other kind, a block device of
// one volume, is told by its size from BLKGETSIZE64 (OpenImage::OpenDevice),
// since the host gives a device no size of its own.
bool IsImage(const struct stat& info) {
  return S_ISREG(info.st_mode) &&
         static_cast<uint64_t>(info.st_size) == kImageSize;
}

// Opens a medium for reading, or for writing with O_EXCL, which the kernel
// refuses (EBUSY) while it is mounted or another program holds it so.
// O_DIRECT unless the device refuses it (EINVAL), when the page cache is all
// there is. Not O_NONBLOCK as an image file is opened: a floppy drive tests
// its disk, and the disk's write protection, only on an open that may wait.
int OpenMedium(const std::filesystem::path& path, bool writes) {
  const int flags = (writes ? O_RDWR | O_EXCL : O_RDONLY) | O_CLOEXEC;
  int fd = ::open(path.c_str(), flags | O_DIRECT);
  if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), flags);
  return fd;
}

// Whether the block device open on fd says it is read-only (a loop device
// set up read-only, a device set so with blockdev --setro).
bool ReadOnlyMedium(int fd) {
  int read_only = 0;
  return ::ioctl(fd, BLKROGET, &read_only) == 0 && read_only != 0;
}

// The errors of a write that tell a medium cannot be written: a read-only
// block device refuses the write itself (EPERM), a drive its disk (EROFS).
bool TellsWriteProtected(int32_t error) {
  return error == EPERM || error == EROFS;
}

// One track, in whole pages of kMediumAlignment.
constexpr std::size_t kBounceSize =
    (kSectorsPerTrack * kSectorSize + kMediumAlignment - 1) / kMediumAlignment *
    kMediumAlignment;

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

// Moves size bytes at offset: one call of move unless the host moves less.
template <typename Data, typename Move>
int32_t MoveAll(int fd, Data data, std::size_t size, off_t offset, Move move) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t moved =
        move(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (moved == 0) return EIO;  // the file shrank under us
    done += static_cast<std::size_t>(moved);
  }
  return kTransferOk;
}

// Moves the planned bytes of a transfer on an open image.
template <typename Bytes, typename Move>
int32_t MoveBytes(int fd, uint32_t first, int32_t count, Bytes buffer,
                  Move move) {
  const Plan plan = PlanTransfer(first, count, buffer.size());
  if (int32_t error = MoveAll(fd, buffer.data(), plan.bytes,
                              static_cast<off_t>(first) * kSectorSize, move)) {
    return error;
  }
  return plan.cut_error;
}

// Moves the planned sectors of a transfer on a medium in the calls
// SplitAtTracks gives, each through bounce. A read moves a sector the buffer
// holds only part of and keeps the part that fits; a write moves whole
// sectors only, since a part of one cannot be written.
template <typename Bytes, typename Move>
int32_t MoveTrackwise(int fd, uint8_t* bounce, uint32_t first, int32_t count,
                      Bytes buffer, Move move) {
  constexpr bool kReads = !std::is_const_v<typename Bytes::element_type>;
  const Plan plan = PlanTransfer(first, count, buffer.size());
  const std::size_t sectors = kReads
                                  ? (plan.bytes + kSectorSize - 1) / kSectorSize
                                  : plan.bytes / kSectorSize;
  std::size_t done = 0;
  for (const SectorRun& call :
       SplitAtTracks(first, static_cast<uint32_t>(sectors))) {
    const std::size_t bytes = std::size_t{call.count} * kSectorSize;
    const std::size_t kept = std::min(bytes, plan.bytes - done);
    if constexpr (!kReads) std::memcpy(bounce, buffer.data() + done, bytes);
    if (int32_t error =
            MoveAll(fd, bounce, bytes,
                    static_cast<off_t>(call.first) * kSectorSize, move)) {
      return error;
    }
    if constexpr (kReads) std::memcpy(buffer.data() + done, bounce, kept);
    done += kept;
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

namespace {

// Takes the lock of an image open on fd into opened: an exclusive one for a
// writer, else a shared one.
OpenResult LockImage(int fd, bool exclusive,
                     std::chrono::milliseconds lock_wait, OpenResult opened) {
  const LockResult locked = LockFile(
      fd, exclusive ? LockKind::kExclusive : LockKind::kShared, lock_wait);
  switch (locked.outcome) {
    case LockOutcome::kTaken:
      break;
    case LockOutcome::kBusy:
      return {OpenProblem::kInUse, 0, 0, false, opened.device};
    case LockOutcome::kNotLockable:
      opened.unlocked = true;
      break;
    case LockOutcome::kFailed:
      return {OpenProblem::kOpenFailed, locked.error, 0, false, opened.device};
  }
  return opened;
}

}  // namespace

bool IsMedium(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode);
}

std::vector<SectorRun> SplitAtTracks(uint32_t first, uint32_t count) {
  std::vector<SectorRun> calls;
  while (count > 0) {
    const uint32_t to_track_end = kSectorsPerTrack - first % kSectorsPerTrack;
    const uint32_t taken = std::min(count, to_track_end);
    calls.push_back({first, taken});
    first += taken;
    count -= taken;
  }
  return calls;
}

void OpenImage::FreeBounce::operator()(uint8_t* bytes) const {
  std::free(bytes);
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
  if (S_ISBLK(info.st_mode)) return OpenDevice(path, access, lock_wait);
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
  OpenResult opened = LockImage(fd, writes, lock_wait, {});
  if (!opened.ok()) return opened;
  fd_ = closer.Release();
  access_ = access;
  path_ = path;
  return opened;
}

OpenResult OpenImage::OpenDevice(const std::filesystem::path& path,
                                 ImageAccess access,
                                 std::chrono::milliseconds lock_wait) {
  OpenResult opened{.device = true};
  const bool writes = access == ImageAccess::kWrite;
  int fd = OpenMedium(path, writes);
  if (fd >= 0 && writes && ReadOnlyMedium(fd)) {
    ::close(fd);
    fd = -1;
    errno = EROFS;
  }
  if (fd < 0 && writes && (errno == EROFS || errno == EACCES)) {
    opened.problem = OpenProblem::kWriteProtected;
    opened.error = errno;
    fd = OpenMedium(path, false);
  }
  if (fd < 0) {
    const int error = errno;
    return {error == EBUSY ? OpenProblem::kInUse : OpenProblem::kOpenFailed,
            error, 0, false, true};
  }
  Descriptor closer(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return {OpenProblem::kOpenFailed, errno, 0, false, true};
  }
  // A FIFO or file put in the device's place since the stat.
  if (!S_ISBLK(info.st_mode)) {
    return {OpenProblem::kNotAnImage, 0, static_cast<uint64_t>(info.st_size)};
  }
  uint64_t size = 0;
  if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
    return {OpenProblem::kOpenFailed, errno, 0, false, true};
  }
  if (size != kImageSize) {
    return {OpenProblem::kNotAnImage, 0, size, false, true};
  }
  const bool protected_medium = opened.problem == OpenProblem::kWriteProtected;
  opened = LockImage(fd, writes && !protected_medium, lock_wait, opened);
  if (opened.problem != OpenProblem::kNone &&
      opened.problem != OpenProblem::kWriteProtected) {
    return opened;
  }
  void* bounce = std::aligned_alloc(kMediumAlignment, kBounceSize);
  if (bounce == nullptr)
    return {OpenProblem::kOpenFailed, ENOMEM, 0, false, true};
  bounce_.reset(static_cast<uint8_t*>(bounce));
  fd_ = closer.Release();
  access_ = protected_medium ? ImageAccess::kRead : access;
  write_protection_ = protected_medium ? opened.error : 0;
  path_ = path;
  return opened;
}

int32_t OpenImage::Read(uint32_t first, int32_t count,
                        std::span<uint8_t> buffer) {
  if (fd_ < 0 || !ValidRun(first, count)) return kTransferRefused;
  if (bounce_) {
    return MoveTrackwise(fd_, bounce_.get(), first, count, buffer, ReadAt);
  }
  return MoveBytes(fd_, first, count, buffer, ReadAt);
}

int32_t OpenImage::Write(uint32_t first, int32_t count,
                         std::span<const uint8_t> buffer) {
  if (fd_ < 0 || !ValidRun(first, count)) return kTransferRefused;
  if (!bounce_) return MoveBytes(fd_, first, count, buffer, WriteAt);
  if (write_protection_ != 0) return write_protection_;
  const int32_t result =
      MoveTrackwise(fd_, bounce_.get(), first, count, buffer, WriteAt);
  // Kept open as it is: the lock stays, and reads go on.
  if (TellsWriteProtected(result)) {
    write_protection_ = result;
    access_ = ImageAccess::kRead;
  }
  return result;
}

int32_t OpenImage::MaxSectorsPerTransfer() const {
  return bounce_ ? kMaxMediumSectors : kDefaultMaxSectorsPerTransfer;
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
  bounce_.reset();
  write_protection_ = 0;
}

std::optional<ImageStamp> StampImage(const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ImageStamp{info.st_dev, info.st_ino, info.st_size,
                    Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

}  // namespace vq2::host
