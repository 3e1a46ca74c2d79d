#include "vq2/ui/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "vq2/ui/volume_text.h"

namespace vq2::ui {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close gives.
  int Close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Moves every byte of in to out; 0 or the host error number.
int CopyBytes(int in, int out) {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = ::write(out, buffer.data() + done,
                            static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

}  // namespace

std::optional<uint64_t> HostFileLength(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  uint64_t length = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return length;
}

std::string HostFileDateTime(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  std::tm local{};
  if (localtime_r(&info.st_mtime, &local) == nullptr) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d",
                local.tm_mday, local.tm_mon + 1, local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

int CopyHostFile(const std::filesystem::path& source,
                 const std::filesystem::path& target) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;

  // The copy is made under a unique name in the target's folder, so the
  // final rename stays on one file system and the target only ever holds a
  // complete file.
  std::filesystem::path folder = target.parent_path();
  std::string pattern =
      ((folder.empty() ? std::filesystem::path(".") : folder) /
       ("." + target.filename().string() + ".XXXXXX"))
          .string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Descriptor out(::mkstemp(name.data()));
  if (out.get() < 0) return errno;
  const std::filesystem::path temporary(name.data());

  // mkstemp makes the file private; an image is an ordinary document.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(out.get(), 0666 & ~mask);

  int error = CopyBytes(in.get(), out.get());
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (int closed = out.Close(); error == 0) error = closed;
  if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

std::string FileInfoText(const FileInfoLabels& labels,
                         const std::filesystem::path& path, uint64_t size,
                         std::string_view date_time) {
  return JoinLines({std::string(labels.name) + path.string(),
                    std::string(labels.size) + std::to_string(size) + " bytes",
                    std::string(labels.date_time) + std::string(date_time)});
}

bool SameHostFile(const std::filesystem::path& a,
                  const std::filesystem::path& b) {
  std::error_code error;
  bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

}  // namespace vq2::ui
