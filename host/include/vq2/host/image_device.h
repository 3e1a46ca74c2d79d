// The image devices: the one place that opens, looks at and locks an image
// file, for every program. The image sector store of the desktop programs
// (opened and closed on every call), the image held open and locked for a
// whole vq2 command, the lock the desktop takes around each of its commands,
// and the stamp that tells whether another program changed the image.
//
// An image is a regular file of exactly 1,474,560 bytes, or a block device
// of exactly 2880 sectors (a medium: a floppy in its drive, a loop device);
// which host files count as one is decided in one place (image_device.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vq2/layout.h"
#include "vq2/sector_device.h"

namespace vq2::host {

// --- The lock ---------------------------------------------------------------

// A reader shares the image with other readers; a writer has it to itself.
enum class LockKind : uint8_t { kShared, kExclusive };

enum class LockOutcome : uint8_t {
  kTaken,        // the lock is held
  kBusy,         // another open file still held a conflicting one at the end
  kNotLockable,  // the file system cannot lock the file: see error
  kFailed,       // flock failed for another reason: see error
};

struct LockResult {
  LockOutcome outcome = LockOutcome::kTaken;
  int error = 0;  // kNotLockable, kFailed: the host error number
};

// How often a lock another open file holds is asked for again.
inline constexpr std::chrono::milliseconds kLockPoll{10};

// Takes an advisory flock of kind on fd, asking again every kLockPoll while
// another open file holds a conflicting one, until wait has passed (a wait
// of 0 asks once). waiting_began, when given, is called once, just before
// the first pause, so that a front end can show that it waits.
// Refuses, holding no lock:
//   - kBusy: a conflicting lock is still held when wait has passed;
//   - kNotLockable: the file system cannot lock (ENOLCK, EOPNOTSUPP, ENOSYS,
//     EINVAL); such a file system gives no other program a lock either;
//   - kFailed: any other error of flock.
LockResult LockFile(int fd, LockKind kind, std::chrono::milliseconds wait,
                    const std::function<void()>& waiting_began = nullptr);

// The call LockFile makes in place of ::flock; a test puts one here that
// fails as a file system that cannot lock does, since a test has none at
// hand. Returns the call it replaces; nullptr puts ::flock back.
using FlockCall = int (*)(int fd, int operation);
FlockCall ReplaceFlockForTesting(FlockCall call);

// A file opened only to hold a lock on it (reading only: a lock needs no
// more), until Release or the object goes.
class HeldLock {
 public:
  HeldLock() = default;
  HeldLock(HeldLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldLock& operator=(HeldLock&& other) noexcept;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { Release(); }

  // Opens path and locks it as LockFile does. A lock held before is
  // released first.
  // Refuses, holding nothing: kFailed with the host error when path cannot
  // be opened; LockFile's refusals.
  LockResult Take(const std::filesystem::path& path, LockKind kind,
                  std::chrono::milliseconds wait,
                  const std::function<void()>& waiting_began = nullptr);

  // Lets go of the lock and closes the file. Does nothing when none is held.
  void Release();

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// --- The image sector store -------------------------------------------------

// Reads sectors of the image file at path. Refuses (-1), before opening
// anything, an empty path, a missing file, a file that is not exactly
// 1,474,560 bytes, a count below 1 and a first sector past 2879. The file is
// opened for reading only and closed before the call returns. A transfer
// that would run past the buffer or past the image moves what fits and then
// fails with a positive code (EOVERFLOW at the buffer, ENOSPC at the image).
int32_t ReadImageSectors(const std::filesystem::path& path, uint32_t first,
                         int32_t count, std::span<uint8_t> buffer);
// Writes sectors of the image file at path, after the same tests. The file is
// opened for reading and writing, never grown, and closed before the call
// returns; bytes written before a failure stay written.
int32_t WriteImageSectors(const std::filesystem::path& path, uint32_t first,
                          int32_t count, std::span<const uint8_t> buffer);

// A sector device over an image file, opened and closed on every call.
class ImageSectorStore final : public SectorDevice {
 public:
  static constexpr int32_t kMaxSectors = kDesktopMaxSectorsPerTransfer;

  ImageSectorStore() = default;
  explicit ImageSectorStore(std::filesystem::path path)
      : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  void set_path(std::filesystem::path path) { path_ = std::move(path); }

  int32_t MaxSectorsPerTransfer() const override { return kMaxSectors; }

  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    return ReadImageSectors(path_, first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    return WriteImageSectors(path_, first, count, buffer);
  }

 private:
  std::filesystem::path path_;
};

// --- The image held open ----------------------------------------------------

// How an OpenImage is opened and locked: a reader (shared lock) or a writer
// (exclusive lock).
enum class ImageAccess : uint8_t { kRead, kWrite };

// Why OpenImage::Open failed.
enum class OpenProblem : uint8_t {
  kNone,
  kLookUpFailed,  // the path cannot be looked at (stat): see error
  kNotAnImage,    // not an image file or a medium of 1,474,560 bytes: see size
  kOpenFailed,    // open, fstat, ioctl or flock failed: see error
  kInUse,         // another open file holds a conflicting lock after the wait,
                  // or a writer's exclusive open of a device found it busy
  kWriteProtected,  // a writer's medium cannot be written: see error; it is
                    // held open for reading all the same
};

struct OpenResult {
  OpenProblem problem = OpenProblem::kNone;
  // kLookUpFailed, kOpenFailed: the host error number; kWriteProtected: why
  // the medium cannot be written (EROFS, EACCES).
  int error = 0;
  uint64_t size = 0;  // kNotAnImage: the size the host gives
  // Opened, but the file system cannot lock the image: held without the
  // lock (the front end says so).
  bool unlocked = false;
  // The path is a block device (a medium), not an image file.
  bool device = false;
  bool ok() const { return problem == OpenProblem::kNone; }
};

// --- Transfers on a medium
// ----------------------------------------------------

// Whether path (a link followed) is a block device, which OpenImage opens
// as a medium: written in place, never replaced by a new file.
bool IsMedium(const std::filesystem::path& path);

// The most sectors one transfer on a medium moves (the raw drive's limit).
inline constexpr int32_t kMaxMediumSectors = kDesktopMaxSectorsPerTransfer;
// What the buffers of transfers on a medium are aligned to, for O_DIRECT.
inline constexpr std::size_t kMediumAlignment = 4096;

struct SectorRun {
  uint32_t first = 0;
  uint32_t count = 0;
  friend bool operator==(const SectorRun&, const SectorRun&) = default;
};

// The calls that move count sectors from first on a medium: the run cut at
// every track boundary, so that a call moves a whole track wherever the run
// covers one, and never more than a track. Empty for a count of 0.
std::vector<SectorRun> SplitAtTracks(uint32_t first, uint32_t count);

// An image file or a medium held open, and locked, from Open to Close: one
// open, one check and one lock for any number of transfers. On an image file
// each transfer is a single pread or pwrite of the whole run. On a medium the
// device is opened O_DIRECT (buffered only where the device refuses it), so
// the page cache neither hides a bad sector nor serves what an earlier disk
// held, and a run moves in the calls SplitAtTracks gives, through a bounce
// buffer aligned to kMediumAlignment. The lock is an advisory flock on the
// open file, so it binds every program that takes one on the image (a second
// OpenImage, in this process or another), and goes with the file when it is
// closed or the process ends; a writer opens a medium O_EXCL as well, which
// the kernel refuses while it is mounted or held by another such open.
class OpenImage final : public SectorDevice {
 public:
  // How long Open waits for a conflicting lock to go before it gives up.
  static constexpr std::chrono::milliseconds kDefaultLockWait{2000};

  OpenImage() = default;
  ~OpenImage() override;
  OpenImage(const OpenImage&) = delete;
  OpenImage& operator=(const OpenImage&) = delete;

  // Opens the image at path: for reading only (kRead, with a shared lock)
  // or for reading and writing (kWrite, with an exclusive lock). An image
  // open already is closed first. A link is followed. On a file system that
  // cannot lock, the image is held open without the lock and the result
  // says unlocked. The result says device for a medium.
  // Refuses, in this order, holding nothing open afterwards:
  //   - kLookUpFailed: the path cannot be looked at (ENOENT for a missing
  //     file);
  //   - kNotAnImage: it is neither a regular file of 1,474,560 bytes
  //     (checked before it is opened, so that a FIFO is never waited on, and
  //     again on the file opened) nor a block device of that size
  //     (BLKGETSIZE64 on the device opened);
  //   - kOpenFailed: it cannot be opened (EACCES for a write-protected file
  //     with kWrite), or an ioctl or flock fails (LockOutcome::kFailed);
  //   - kInUse: a writer's O_EXCL open of a medium is refused (EBUSY), or a
  //     conflicting lock is still held after lock_wait, polled every
  //     kLockPoll.
  // Refuses kWriteProtected with kWrite, holding the medium open for
  // reading (a shared lock, access() kRead) so that a caller that can do
  // with reading goes on: the medium's write open failed with EROFS or
  // EACCES, or BLKROGET says it is read-only (error EROFS).
  OpenResult Open(const std::filesystem::path& path, ImageAccess access,
                  std::chrono::milliseconds lock_wait = kDefaultLockWait);

  // Moves count sectors from sector first into buffer[0 .. count*512-1]
  // with one pread (repeated only when the host moves less).
  // Refuses -1, before any access: not open, a count below 1, a first
  // sector past 2879. A run past the buffer or past the image moves what
  // fits and fails with a positive code, as ReadImageSectors does; a host
  // failure gives its error number.
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  // Moves buffer[0 .. count*512-1] to count sectors from sector first with
  // one pwrite, after the same refusals; the image never grows. EBADF for
  // an image opened with kRead. On a medium only whole sectors move, and a
  // write the device refuses with EPERM or EROFS (a read-only loop device
  // says so only then) leaves it write-protected from then on: that write
  // and every later one fail with the cause, and reads go on.
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;

  // The whole volume on an image file; kMaxMediumSectors on a medium.
  int32_t MaxSectorsPerTransfer() const override;

  // Flushes what was written to the medium (fsync). Returns 0 or the host
  // error number; EBADF when not open.
  int Sync();

  // Closes the image, which releases the lock. Does nothing when not open.
  void Close();

  bool is_open() const { return fd_ >= 0; }
  ImageAccess access() const { return access_; }
  const std::filesystem::path& path() const { return path_; }
  bool is_device() const { return bounce_ != nullptr; }
  // Why the medium open cannot be written (kWriteProtected's error, or the
  // error of the write that found it out); 0 when nothing said so.
  int write_protection() const { return write_protection_; }

 private:
  struct FreeBounce {
    void operator()(uint8_t* bytes) const;
  };
  OpenResult OpenDevice(const std::filesystem::path& path, ImageAccess access,
                        std::chrono::milliseconds lock_wait);

  int fd_ = -1;
  ImageAccess access_ = ImageAccess::kRead;
  std::filesystem::path path_;
  // A medium's: one track, aligned for O_DIRECT.
  std::unique_ptr<uint8_t, FreeBounce> bounce_;
  int write_protection_ = 0;
};

// --- The image's stamp ------------------------------------------------------

// What the host says of an image file now: its identity, size, and the
// times of its last modification and change, in nanoseconds. Another
// program's write changes at least one of them.
struct ImageStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  friend bool operator==(const ImageStamp&, const ImageStamp&) = default;
};

// The stamp of the file at path (a link followed); nullopt for an empty path
// or one that cannot be looked at. A stat, nothing opened.
std::optional<ImageStamp> StampImage(const std::filesystem::path& path);

}  // namespace vq2::host
