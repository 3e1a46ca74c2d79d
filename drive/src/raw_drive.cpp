#include "vq2/drive/raw_drive.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>

namespace vq2::drive {

DevicePaths StandardDevicePaths(const std::filesystem::path& device_folder) {
  return {{"A:", device_folder / "fd0"}, {"B:", device_folder / "fd1"}};
}

DevicePaths MappedDevicePaths(const std::filesystem::path& drive_a,
                              const std::filesystem::path& drive_b) {
  DevicePaths paths = StandardDevicePaths();
  for (DevicePath& path : paths) {
    const std::filesystem::path& mapped =
        path.drive == "A:" ? drive_a : drive_b;
    if (!mapped.empty()) path.device = mapped;
  }
  return paths;
}

std::filesystem::path DeviceFor(const DevicePaths& paths,
                                std::string_view drive_name) {
  auto entry = std::find_if(paths.begin(), paths.end(),
                            [drive_name](const DevicePath& path) {
                              return path.drive == drive_name;
                            });
  return entry == paths.end() ? std::filesystem::path() : entry->device;
}

namespace {

// Where a call's span lies on the device: sector n starts at byte n * 512.
struct Range {
  uint64_t offset;
  int32_t span;
};

// The span of a call, or nothing when the call lies outside the limits. All
// of it is computed in 64 bits, so no count can wrap into a small one.
std::optional<Range> PlanRange(int32_t first_sector, int32_t byte_offset,
                               int32_t byte_count, std::size_t data_size) {
  if (first_sector < 0 || byte_offset != 0 || byte_count < 1) return {};
  if (static_cast<std::size_t>(byte_count) > data_size) return {};
  int64_t sectors_needed =
      (static_cast<int64_t>(byte_offset) + byte_count - 1) / kDriveSectorSize +
      1;
  if (sectors_needed > kMaxSectorsPerCall) return {};
  return Range{static_cast<uint64_t>(first_sector) *
                   static_cast<uint64_t>(kDriveSectorSize),
               static_cast<int32_t>(sectors_needed * kDriveSectorSize)};
}

// The host calls, each passed by the hook first and reported to it after.
class Host {
 public:
  explicit Host(HostCallHook* hook) : hook_(hook) {}

  // Opens the device for reading and writing (kOpen) or, for a read, for
  // reading only (kOpenForReading).
  HostCallEvent Open(const std::filesystem::path& device, HostCall call) {
    const int flags = call == HostCall::kOpen ? O_RDWR : O_RDONLY;
    return Make({call}, [&device, flags] {
      return ::open(device.c_str(), flags | O_CLOEXEC);
    });
  }

  HostCallEvent ReadAt(int fd, std::span<uint8_t> into, uint64_t offset) {
    return Make({HostCall::kRead, fd, offset, into.size()}, [&] {
      return ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    });
  }

  HostCallEvent WriteAt(int fd, std::span<const uint8_t> from,
                        uint64_t offset) {
    return Make({HostCall::kWrite, fd, offset, from.size()}, [&] {
      return ::pwrite(fd, from.data(), from.size(), static_cast<off_t>(offset));
    });
  }

  // Takes a write lock (kLock) or a shared one (kShareLock) on length bytes
  // from offset, waiting while another holds a conflicting one, or releases
  // it (kUnlock). The lock belongs to this open of the device, not to the
  // process: closing the inner read's descriptor cannot drop it, and it
  // keeps out other opens in this process too.
  HostCallEvent SetLock(HostCall call, int fd, uint64_t offset,
                        uint64_t length) {
    const short type = call == HostCall::kLock        ? F_WRLCK
                       : call == HostCall::kShareLock ? F_RDLCK
                                                      : F_UNLCK;
    return Make({call, fd, offset, length}, [&] {
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(offset);
      lock.l_len = static_cast<off_t>(length);
      int result;
      do {
        result = ::fcntl(fd, F_OFD_SETLKW, &lock);
      } while (result < 0 && errno == EINTR);
      return result;
    });
  }

  HostCallEvent Flush(int fd) {
    return Make({HostCall::kFlush, fd}, [fd] { return ::fsync(fd); });
  }

  void Close(int fd) {
    int error = hook_ != nullptr ? hook_->FailWith(HostCall::kClose) : 0;
    int result = ::close(fd);
    HostCallEvent event{HostCall::kClose, fd};
    event.result = error != 0 ? -1 : result;
    event.error = error != 0 ? error : (result < 0 ? errno : 0);
    if (hook_ != nullptr) hook_->Called(event);
  }

 private:
  template <typename Call>
  HostCallEvent Make(HostCallEvent event, Call call) {
    int error = hook_ != nullptr ? hook_->FailWith(event.call) : 0;
    if (error != 0) {
      event.result = -1;
      event.error = error;
    } else {
      event.result = call();
      event.error = event.result < 0 ? errno : 0;
    }
    if (event.call == HostCall::kOpen ||
        event.call == HostCall::kOpenForReading) {
      event.fd = static_cast<int>(event.result);
    }
    if (hook_ != nullptr) hook_->Called(event);
    return event;
  }

  HostCallHook* hook_;
};

// Closes a descriptor when the call ends, whichever way it ends.
class OpenDevice {
 public:
  OpenDevice(Host& host, int fd) : host_(host), fd_(fd) {}
  ~OpenDevice() { host_.Close(fd_); }
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  int fd() const { return fd_; }

 private:
  Host& host_;
  int fd_;
};

// A pread or pwrite may move fewer bytes than asked without failing; these
// go on until all bytes moved, the device gives no more, or it fails.
// The call that stopped a transfer short: its errno, 0 when the device
// simply gave or took no more.
struct Stop {
  HostCall call;
  int error;
};

std::size_t ReadFully(Host& host, int fd, std::span<uint8_t> into,
                      uint64_t offset, std::optional<Stop>& stop) {
  std::size_t done = 0;
  while (done < into.size()) {
    HostCallEvent read = host.ReadAt(fd, into.subspan(done), offset + done);
    if (read.result < 0 && read.error == EINTR) continue;
    if (read.result <= 0) {
      stop = Stop{HostCall::kRead, read.result < 0 ? read.error : 0};
      break;
    }
    done += static_cast<std::size_t>(read.result);
  }
  return done;
}

std::size_t WriteFully(Host& host, int fd, std::span<const uint8_t> from,
                       uint64_t offset, std::optional<Stop>& stop) {
  std::size_t done = 0;
  while (done < from.size()) {
    HostCallEvent written = host.WriteAt(fd, from.subspan(done), offset + done);
    if (written.result < 0 && written.error == EINTR) continue;
    if (written.result <= 0) {
      stop = Stop{HostCall::kWrite, written.result < 0 ? written.error : 0};
      break;
    }
    done += static_cast<std::size_t>(written.result);
  }
  return done;
}

// Whether the host marks the block device at fd (or, with fd -1, at device)
// read-only. Asked only to tell a write-protected disk from a denied
// permission, on a descriptor of its own; anything but a block device says
// no.
bool HostMarksReadOnly(int fd, const std::filesystem::path& device) {
  int own = -1;
  if (fd < 0) {
    own = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (own < 0) return false;
    fd = own;
  }
  int read_only = 0;
  bool marked = ::ioctl(fd, BLKROGET, &read_only) == 0 && read_only != 0;
  if (own >= 0) ::close(own);
  return marked;
}

// What a failed call means for the person at the drive. fd is the
// descriptor the call was made on, -1 for a failed open.
DriveFault FaultOf(HostCall call, int error,
                   const std::filesystem::path& device, int fd) {
  DriveFault fault{DriveFaultKind::kHostError, call, error, device};
  const bool writing = call == HostCall::kOpen || call == HostCall::kWrite ||
                       call == HostCall::kFlush;
  switch (error) {
    case 0:
      fault.kind = DriveFaultKind::kShort;
      break;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      fault.kind = DriveFaultKind::kNoDevice;
      break;
    case ENOMEDIUM:
      fault.kind = DriveFaultKind::kNoDisk;
      break;
    case EROFS:
      fault.kind = DriveFaultKind::kWriteProtected;
      break;
    case EACCES:
    case EPERM:
      if (writing && HostMarksReadOnly(fd, device)) {
        fault.kind = DriveFaultKind::kWriteProtected;
      } else if (call == HostCall::kOpen || call == HostCall::kOpenForReading) {
        fault.kind = DriveFaultKind::kPermissionDenied;
      }
      break;
    default:
      break;
  }
  return fault;
}

}  // namespace

int32_t RawDrive::ReadDriveSectors(std::string_view drive_name,
                                   int32_t first_sector, int32_t byte_offset,
                                   std::vector<uint8_t>& buffer,
                                   int32_t byte_count) const {
  return ReadSpan(drive_name, first_sector, byte_offset, buffer, byte_count,
                  true);
}

int32_t RawDrive::ReadSpan(std::string_view drive_name, int32_t first_sector,
                           int32_t byte_offset, std::vector<uint8_t>& buffer,
                           int32_t byte_count, bool lock) const {
  last_fault_ = {};
  std::optional<Range> range =
      PlanRange(first_sector, byte_offset, byte_count, SIZE_MAX);
  if (!range) return 0;
  std::filesystem::path device = DeviceFor(paths_, drive_name);
  if (device.empty()) {
    last_fault_ = {DriveFaultKind::kNoDevice, HostCall::kOpenForReading, 0, {}};
    return 0;
  }

  Host host(hook_);
  HostCallEvent opened = host.Open(device, HostCall::kOpenForReading);
  if (opened.result < 0) {
    last_fault_ = FaultOf(HostCall::kOpenForReading, opened.error, device, -1);
    return 0;
  }
  std::vector<uint8_t> work(static_cast<std::size_t>(range->span), 0);
  std::size_t read = 0;
  std::optional<Stop> stop;
  {
    OpenDevice open_device(host, opened.fd);
    // A shared lock keeps out a cooperating writer while the span is read,
    // and lets other readers in. A failed lock does not stop the read.
    auto lock_length = static_cast<uint64_t>(range->span);
    if (lock) {
      host.SetLock(HostCall::kShareLock, open_device.fd(), range->offset,
                   lock_length);
    }
    read = ReadFully(host, open_device.fd(), work, range->offset, stop);
    if (lock) {
      host.SetLock(HostCall::kUnlock, open_device.fd(), range->offset,
                   lock_length);
    }
  }
  if (stop) last_fault_ = FaultOf(stop->call, stop->error, device, -1);
  if (read == 0) return 0;
  // The byte offset is 0 (PlanRange), so the bytes read start the buffer.
  buffer.assign(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(read));
  return static_cast<int32_t>(read);
}

int32_t RawDrive::WriteDriveSectors(std::string_view drive_name,
                                    int32_t first_sector, int32_t byte_offset,
                                    std::span<const uint8_t> data,
                                    int32_t byte_count) const {
  last_fault_ = {};
  std::optional<Range> range =
      PlanRange(first_sector, byte_offset, byte_count, data.size());
  if (!range) return 0;
  std::filesystem::path device = DeviceFor(paths_, drive_name);
  if (device.empty()) {
    last_fault_ = {DriveFaultKind::kNoDevice, HostCall::kOpen, 0, {}};
    return 0;
  }

  Host host(hook_);
  HostCallEvent opened = host.Open(device, HostCall::kOpen);
  if (opened.result < 0) {
    last_fault_ = FaultOf(HostCall::kOpen, opened.error, device, -1);
    return 0;
  }
  OpenDevice open_device(host, opened.fd);
  auto span = static_cast<std::size_t>(range->span);
  // The lock covers exactly the bytes about to be written.
  auto lock_length = static_cast<uint64_t>(range->span);

  // The lock is taken before the read, so that no cooperating writer can
  // change the sectors between the read and the write of the kept bytes. A
  // failed lock does not stop the write; the lock only guards against other
  // programs that take it too.
  host.SetLock(HostCall::kLock, open_device.fd(), range->offset, lock_length);
  std::vector<uint8_t> work(span, 0);
  // The inner read takes no lock: it would wait for the write lock above.
  int32_t read =
      ReadSpan(drive_name, first_sector, 0, work, range->span, false);
  const DriveFault read_fault = last_fault_;
  last_fault_ = {};
  bool written = false;
  // When the data covers the whole span the read is replaced entirely and
  // does not matter; otherwise the bytes behind the data must be the
  // device's own, never zeros standing in for a failed read.
  if (read == range->span || static_cast<std::size_t>(byte_count) == span) {
    work.resize(span, 0);  // a short read left it shorter
    std::copy_n(data.begin(), byte_count, work.begin() + byte_offset);
    std::optional<Stop> stop;
    bool all_written =
        WriteFully(host, open_device.fd(), work, range->offset, stop) == span;
    // fsync is where a floppy reports a sector it could not write, so a
    // failed flush fails the write.
    HostCallEvent flushed = host.Flush(open_device.fd());
    if (!stop && flushed.result != 0) {
      stop = Stop{HostCall::kFlush, flushed.error};
    }
    if (stop) {
      last_fault_ = FaultOf(stop->call, stop->error, device, open_device.fd());
    }
    written = all_written && flushed.result == 0;
  } else {
    last_fault_ = read_fault.failed() ? read_fault
                                      : DriveFault{DriveFaultKind::kShort,
                                                   HostCall::kRead, 0, device};
  }
  host.SetLock(HostCall::kUnlock, open_device.fd(), range->offset, lock_length);
  return written ? byte_count : 0;
}

}  // namespace vq2::drive
