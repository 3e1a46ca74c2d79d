// The seam between the file system and its medium: whole 512-byte sectors.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

namespace vq2 {

// Result codes of a transfer: 0 all bytes moved; -1 refused before any
// access; positive a host error number after the medium was opened.
inline constexpr int32_t kTransferOk = 0;
inline constexpr int32_t kTransferRefused = -1;

// The most sectors a device takes in one call unless it says fewer: a whole
// 1.44 MB volume.
inline constexpr int32_t kDefaultMaxSectorsPerTransfer = 2880;

class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  // The most sectors one Read or Write may move. Callers that move a long
  // run (a file's data, a new volume's data sectors) split it into calls of
  // at most this many; everything else moves one sector, or the DAT.
  virtual int32_t MaxSectorsPerTransfer() const {
    return kDefaultMaxSectorsPerTransfer;
  }
  // Moves count sectors from sector first into buffer[0 .. count*512-1].
  virtual int32_t Read(uint32_t first, int32_t count,
                       std::span<uint8_t> buffer) = 0;
  // Moves buffer[0 .. count*512-1] to count sectors from sector first.
  virtual int32_t Write(uint32_t first, int32_t count,
                        std::span<const uint8_t> buffer) = 0;
};

// Reads sectors of the image file at path. Refuses (-1), before opening
// anything, an empty path, a missing file, a file that is not exactly
// 1,474,560 bytes, a count below 1 and a first sector past 2879. The file is
// opened for reading only and closed before the call returns. A transfer
// that would run past the buffer or past the image moves what fits and then
// fails with a positive code.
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
  // The store has always moved at most 63 sectors (32,256 bytes) a call,
  // as the raw drive does; the desktop programs keep that size.
  static constexpr int32_t kMaxSectors = 63;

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

// How an OpenImage is opened and locked: a reader shares the image with
// other readers; a writer has it to itself.
enum class ImageAccess : uint8_t { kRead, kWrite };

// Why OpenImage::Open failed.
enum class OpenProblem : uint8_t {
  kNone,
  kLookUpFailed,  // the path cannot be looked at (stat): see error
  kNotAnImage,    // not a regular file of exactly 1,474,560 bytes: see size
  kOpenFailed,    // open, fstat or flock failed: see error
  kInUse,         // another open file holds a conflicting lock after the wait
};

struct OpenResult {
  OpenProblem problem = OpenProblem::kNone;
  int error = 0;      // kLookUpFailed, kOpenFailed: the host error number
  uint64_t size = 0;  // kNotAnImage: the file's size as the host gives it
  bool ok() const { return problem == OpenProblem::kNone; }
};

// An image file held open, and locked, from Open to Close: one open, one
// check and one lock for any number of transfers, each a single pread or
// pwrite of the whole run. The lock is an advisory flock on the open file,
// so it binds every program that takes one on the image (a second OpenImage,
// in this process or another), and goes with the file when it is closed or
// the process ends.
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
  // open already is closed first. A link is followed.
  // Refuses, in this order, holding nothing open afterwards:
  //   - kLookUpFailed: the path cannot be looked at (ENOENT for a missing
  //     file);
  //   - kNotAnImage: it is not a regular file of 1,474,560 bytes (checked
  //     before it is opened, so that a FIFO is never waited on, and again on
  //     the file opened);
  //   - kOpenFailed: it cannot be opened (EACCES for a write-protected file
  //     with kWrite), or the lock fails for another reason than a holder;
  //   - kInUse: a conflicting lock is still held after lock_wait, polled
  //     every 10 ms.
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
  // an image opened with kRead.
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;

  // Flushes what was written to the medium (fsync). Returns 0 or the host
  // error number; EBADF when not open.
  int Sync();

  // Closes the image, which releases the lock. Does nothing when not open.
  void Close();

  bool is_open() const { return fd_ >= 0; }
  ImageAccess access() const { return access_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  ImageAccess access_ = ImageAccess::kRead;
  std::filesystem::path path_;
};

}  // namespace vq2
