#include "vq2/host/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "vq2/host/stamp_time.h"

namespace vq2::host {
namespace {

HostFileBytes Failed(int error) { return {{}, error, false}; }
HostFileBytes Changed() { return {{}, 0, true}; }

}  // namespace

std::optional<uint64_t> HostFileLength(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  uint64_t length = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return length;
}

std::optional<LocalTime> HostFileModified(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return HostLocalTime(info.st_mtime);
}

std::string HostFileDateTime(const std::filesystem::path& path) {
  std::optional<LocalTime> local = HostFileModified(path);
  if (!local) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", local->day,
                local->month, local->year, local->hour, local->minute,
                local->second);
  return text;
}

bool SameHostFile(const std::filesystem::path& a,
                  const std::filesystem::path& b) {
  std::error_code error;
  bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

HostFileBytes ReadHostFile(const std::filesystem::path& path,
                           uint32_t expected_length) {
  // O_NONBLOCK: a FIFO is refused below instead of waited on; a regular
  // file reads as ever.
  Descriptor file(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return Failed(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return Failed(errno);
  if (S_ISDIR(info.st_mode)) return Failed(EISDIR);
  if (!S_ISREG(info.st_mode)) return Failed(EINVAL);
  if (static_cast<uint64_t>(info.st_size) != expected_length) return Changed();

  std::vector<uint8_t> bytes;
  // Room for the zeros that fill the last sector when the bytes are
  // recorded, so that filling it does not copy the whole file.
  bytes.reserve((uint64_t{expected_length} + 511) / 512 * 512);
  bytes.resize(expected_length);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failed(errno);
    }
    // A file that shrank between the measure and the read has changed too.
    if (got == 0) return Changed();
    done += static_cast<std::size_t>(got);
  }
  return {std::move(bytes), 0, false};
}

HostBytesSource HostFileSource(std::filesystem::path path,
                               uint32_t expected_length) {
  return [path = std::move(path), expected_length] {
    return ReadHostFile(path, expected_length);
  };
}

int CopyHostFile(const std::filesystem::path& source,
                 const std::filesystem::path& target, Sync sync) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  // A folder is refused before the target is opened: a FIFO there would
  // otherwise wait for a reader only to be given nothing.
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;

  FileReplacement out(target, sync);
  if (int error = out.Open(); error != 0) return error;
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    if (int error =
            out.Write(std::span(buffer).first(static_cast<std::size_t>(got)));
        error != 0) {
      return error;
    }
  }
  return out.Commit();
}

}  // namespace vq2::host
