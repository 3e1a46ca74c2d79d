// Whole 512-byte sectors of a floppy drive, read and written through the
// host's raw device: every call opens the device, moves the bytes and closes
// it again. Nothing here knows the volume format, and nothing is shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq2::drive {

// Sector n of a device starts at byte n * 512, computed in 64 bits.
inline constexpr int32_t kDriveSectorSize = 512;
// The most sectors one call moves (32,256 bytes). The programs ask for one
// sector or the six DAT sectors; a larger count comes only from a damaged
// MAT, and is refused rather than moved.
inline constexpr int32_t kMaxSectorsPerCall = 63;

// Which host device a drive text opens.
struct DevicePath {
  std::string drive;  // compared exactly: "A:", not "a:" or "A"
  std::filesystem::path device;
  friend bool operator==(const DevicePath&, const DevicePath&) = default;
};
using DevicePaths = std::vector<DevicePath>;

// The host's floppy drives: "A:" is /dev/fd0 and "B:" is /dev/fd1, or fd0
// and fd1 under another device folder (a test's own tree).
DevicePaths StandardDevicePaths(
    const std::filesystem::path& device_folder = "/dev");

// The standard drives with "A:" and "B:" moved to other devices (a USB
// floppy drive is /dev/sdX); an empty path keeps the drive's standard device.
DevicePaths MappedDevicePaths(const std::filesystem::path& drive_a,
                              const std::filesystem::path& drive_b);

// The device behind drive_name in paths; an empty path when no entry has that
// text, so that nothing is opened.
std::filesystem::path DeviceFor(const DevicePaths& paths,
                                std::string_view drive_name);

// The host calls a transfer makes, for a hook that watches or fails them.
enum class HostCall : uint8_t {
  kOpen,    // open of the device, reading and writing (a write)
  kLock,    // write lock of the span about to be written
  kRead,    // one pread
  kWrite,   // one pwrite
  kFlush,   // fsync
  kUnlock,  // release of the lock (either kind)
  kClose,
  kOpenForReading,  // open of the device for reading only (a read)
  kShareLock,       // shared lock of the span about to be read
};

// Why the last transfer of a RawDrive failed, as the host told it.
enum class DriveFaultKind : uint8_t {
  kNone,              // it did not fail, or failed before the host was asked
  kNoDevice,          // no device behind the drive text, or none at its path
  kNoDisk,            // the drive holds no disk
  kPermissionDenied,  // the device may not be opened as asked
  kWriteProtected,    // the disk, or the device, takes no writes
  kShort,             // the device ended before the span did
  kHostError,         // any other failure; see error
};

struct DriveFault {
  DriveFaultKind kind = DriveFaultKind::kNone;
  HostCall call = HostCall::kOpen;  // the call that failed
  int error = 0;                    // its errno; 0 for kShort
  std::filesystem::path device;     // empty when the drive text has none
  bool failed() const { return kind != DriveFaultKind::kNone; }
  friend bool operator==(const DriveFault&, const DriveFault&) = default;
};

// One host call as it was made (or failed by the hook).
struct HostCallEvent {
  HostCall call = HostCall::kOpen;
  int fd = -1;          // the descriptor; for kOpen the one opened, or -1
  uint64_t offset = 0;  // kRead, kWrite, kLock, kUnlock: the first byte
  uint64_t length = 0;  // kRead, kWrite, kLock, kUnlock: bytes asked for
  int64_t result = 0;   // the call's own result: bytes moved, fd, 0 or -1
  int error = 0;        // errno when result is -1
};

// Watches the host calls of a RawDrive; tests use it to see the order of
// calls, to look at the lock from outside while it is held, and to fail a
// call the host would not fail on demand.
class HostCallHook {
 public:
  virtual ~HostCallHook() = default;
  // Asked before each call. A non-zero errno makes the call fail with it
  // without being made (a failed kClose still closes the descriptor).
  virtual int FailWith(HostCall /*call*/) { return 0; }
  // Told after each call, made or failed.
  virtual void Called(const HostCallEvent& /*event*/) {}
};

// Raw sector I/O on the drives of a device table.
//
// A call names a first sector, a byte offset into it and a byte count, and
// moves the whole sectors covering that range (the span): the span starts at
// byte first_sector * 512 of the device and is as long as the sectors it
// covers. Every call opens the device and closes it again.
//
// Refuses with 0, before the device is opened:
//   - a byte count below 1;
//   - a byte offset other than 0;
//   - a negative first sector;
//   - a span of more than 63 sectors;
//   - (writes) data shorter than the byte count;
//   - a drive text with no device in the table.
class RawDrive {
 public:
  explicit RawDrive(DevicePaths paths = StandardDevicePaths())
      : paths_(std::move(paths)) {}

  const DevicePaths& device_paths() const { return paths_; }
  void set_device_paths(DevicePaths paths) { paths_ = std::move(paths); }
  // The hook must outlive its use; nullptr removes it.
  void set_hook(HostCallHook* hook) { hook_ = hook; }

  // Reads the span from sector first_sector of the drive's device: open for
  // reading only (so that a write-protected disk reads), a shared lock on the
  // span, waiting while a writer holds it (a failed lock does not stop the
  // read), pread at the span's first byte (repeated until the span is in or
  // the device gives no more), release of the lock, close.
  //
  // Returns the bytes read, which is the span when the whole read succeeded,
  // and resizes buffer to exactly those bytes; a short read thus returns the
  // smaller count. Returns 0, leaving buffer untouched, when the call is
  // refused, the device cannot be opened or nothing is read.
  int32_t ReadDriveSectors(std::string_view drive_name, int32_t first_sector,
                           int32_t byte_offset, std::vector<uint8_t>& buffer,
                           int32_t byte_count) const;

  // Writes data[0 .. byte_count-1] over the start of the span from sector
  // first_sector, as a read-modify-write of whole sectors.
  //
  // Writes, in order:
  //   1. opens the device (the write descriptor);
  //   2. takes a write lock on exactly the span's bytes, waiting for other
  //      holders (a failed lock does not stop the write);
  //   3. reads the span as ReadDriveSectors does, opening the device a
  //      second time, for reading, but without a lock of its own (the write
  //      lock covers it);
  //   4. lays the data over it and pwrites the whole span;
  //   5. fsyncs;
  //   6. releases the lock;
  //   7. closes the write descriptor.
  //
  // Returns byte_count when the whole span was written and flushed, else 0.
  // When the data does not cover the whole span and the span could not be
  // read whole, steps 4 and 5 are left out and 0 is returned, since the rest
  // of the last sector would be made up.
  int32_t WriteDriveSectors(std::string_view drive_name, int32_t first_sector,
                            int32_t byte_offset, std::span<const uint8_t> data,
                            int32_t byte_count) const;

  // Why the last call failed: the first host call that failed in it, told
  // by kind. A write that the host refuses for want of permission (EACCES,
  // EPERM) on a block device the host marks read-only (BLKROGET, asked on a
  // descriptor of its own that no hook sees) is kWriteProtected, as EROFS
  // is. kNone after a call that succeeded or was refused before the host
  // was asked; kNoDevice for a drive text without a device.
  const DriveFault& last_fault() const { return last_fault_; }

 private:
  int32_t ReadSpan(std::string_view drive_name, int32_t first_sector,
                   int32_t byte_offset, std::vector<uint8_t>& buffer,
                   int32_t byte_count, bool lock) const;

  DevicePaths paths_;
  HostCallHook* hook_ = nullptr;
  // Written by each transfer; a RawDrive moves one transfer at a time.
  mutable DriveFault last_fault_;
};

}  // namespace vq2::drive
