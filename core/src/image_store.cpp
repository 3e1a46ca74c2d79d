#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "vq2/layout.h"
#include "vq2/sector_device.h"

namespace vq2 {
namespace {

// The validity tests every transfer runs, in order, before the file is
// opened; the first that fails refuses the call.
bool PassesValidityTests(const std::filesystem::path& path, uint32_t first,
                         int32_t count) {
  if (path.empty()) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (static_cast<uint64_t>(info.st_size) != kImageSize) return false;
  if (count < 1) return false;
  if (static_cast<uint64_t>(first) * kSectorSize > kImageSize - kSectorSize) {
    return false;
  }
  return true;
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
  if (bytes < wanted) error = bytes == buffer_size ? kBufferTooSmall : kPastImageEnd;
  return {bytes, error};
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

template <typename Bytes, typename Move>
int32_t Transfer(const std::filesystem::path& path, uint32_t first,
                 int32_t count, Bytes buffer, int flags, Move move) {
  if (!PassesValidityTests(path, first, count)) return kTransferRefused;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return errno;
  FileCloser closer(fd);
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

int32_t ReadImageSectors(const std::filesystem::path& path, uint32_t first,
                         int32_t count, std::span<uint8_t> buffer) {
  return Transfer(path, first, count, buffer, O_RDONLY,
                  [](int fd, uint8_t* data, std::size_t size, off_t at) {
                    return ::pread(fd, data, size, at);
                  });
}

int32_t WriteImageSectors(const std::filesystem::path& path, uint32_t first,
                          int32_t count, std::span<const uint8_t> buffer) {
  return Transfer(path, first, count, buffer, O_RDWR,
                  [](int fd, const uint8_t* data, std::size_t size, off_t at) {
                    return ::pwrite(fd, data, size, at);
                  });
}

}  // namespace vq2
