#include "vq2/host/file_replacement.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vq2::host {
namespace {

// As many links as the kernel itself follows in one path.
constexpr int kMaxLinks = 40;

// The start of a long name is enough to tell a new file by, and keeps the
// new file's name within the host's limit.
constexpr std::size_t kNamePrefix = 200;

// Where the links from path lead: the first name that is no link, whether
// it exists (then with its stat) or not; named_nothing when path itself
// names nothing, not even a link. 0 or a host error number.
int FollowLinks(std::filesystem::path path, std::filesystem::path& destination,
                struct stat& info, bool& exists, bool& named_nothing) {
  named_nothing = false;
  for (int hops = 0;; ++hops) {
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno != ENOENT) return errno;
      named_nothing = hops == 0;
      destination = std::move(path);
      exists = false;
      return 0;
    }
    if (!S_ISLNK(info.st_mode)) {
      destination = std::move(path);
      exists = true;
      return 0;
    }
    if (hops == kMaxLinks) return ELOOP;
    std::error_code error;
    std::filesystem::path link = std::filesystem::read_symlink(path, error);
    if (error) return error.value();
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
}

// 0, or EACCES (EROFS, ...) when the caller may not write the file at path,
// judged with the effective ids as an open for writing would be.
int MayWrite(const std::filesystem::path& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// Makes a file of a unique name "PREFIX" + six letters, opened for reading
// and writing, with mode (less the umask, as the kernel applies it); the
// name is left in pattern. An fd, or -1 with errno set.
int MakeUniqueFile(std::string& pattern, mode_t mode) {
  static constexpr std::string_view kLetters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once a thread: a name taken is tried again with the next.
  thread_local std::minstd_rand next(std::random_device{}());
  const std::size_t prefix = pattern.size();
  for (int attempt = 0; attempt < 100; ++attempt) {
    pattern.resize(prefix);
    for (int i = 0; i < 6; ++i) pattern += kLetters[next() % kLetters.size()];
    int fd =
        ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes to a pipe whose reader has gone fail with EPIPE instead of ending
// the program with SIGPIPE: the signal is held back while the object lives,
// and one that the writes raised is taken off again.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHold() {
    if (raised_ && !was_pending_) {
      const timespec no_wait{};
      while (::sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;
  void NoteRaised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// Moves every byte to fd, at offset when positioned, else at the current
// position; may_be_pipe when fd is no file of our own (a file written
// through), the only kind a write can raise SIGPIPE on. 0 or a host error
// number.
int WriteAll(int fd, std::span<const uint8_t> bytes, bool positioned,
             uint64_t offset, bool may_be_pipe) {
  // Two signal-mask calls and a sigpending a write were a tenth of the host
  // calls of a tree's copy, whose files are all new and our own.
  std::optional<PipeSignalHold> hold;
  if (may_be_pipe) hold.emplace();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written =
        positioned ? ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                              static_cast<off_t>(offset + done))
                   : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      if (error == EPIPE && hold) hold->NoteRaised();
      return error;
    }
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

FileReplacement::FileReplacement(std::filesystem::path target, Sync sync)
    : target_(std::move(target)), sync_(sync) {}

FileReplacement::~FileReplacement() { Abandon(); }

void FileReplacement::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  through_ = false;
  seekable_ = true;
  size_ = 0;
}

int FileReplacement::Open() {
  Abandon();
  if (target_.empty()) return ENOENT;
  if (!target_.has_filename()) return EISDIR;

  // Twice at most: a name that turns into a regular file between the look
  // and the open is then replaced after all.
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat info {};
    bool exists = false;
    bool named_nothing = false;
    if (int error =
            FollowLinks(target_, destination_, info, exists, named_nothing);
        error != 0) {
      return error;
    }
    if (exists && S_ISDIR(info.st_mode)) return EISDIR;
    // A link to nothing is not written through: the file would appear where
    // the link points, a place the caller never named.
    // (The kernel's own look decides: /proc/self/fd/1 reads back as a
    // name of nothing, yet leads to a pipe.)
    struct stat link {};
    struct stat led_to {};
    if (!exists && !named_nothing && ::lstat(target_.c_str(), &link) == 0 &&
        S_ISLNK(link.st_mode) && ::stat(target_.c_str(), &led_to) != 0) {
      return ENOENT;
    }
    // The folder's write permission would let the rename below go over a
    // file the caller may not write: its own permission decides instead.
    if (exists && S_ISREG(info.st_mode)) {
      if (int error = MayWrite(destination_); error != 0) return error;
    }

    // What the kernel finds under the name as given decides first: a link
    // such as /proc/self/fd/1 reads back as "pipe:[N]", which names nothing
    // when followed by hand, yet opens the pipe it stands for.
    struct stat named {};
    // A name that was nothing a moment ago is no such link: a tree's copy
    // spares two looks a file.
    const bool through = !named_nothing &&
                         ::stat(target_.c_str(), &named) == 0 &&
                         !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode);
    if (through || (exists && !S_ISREG(info.st_mode))) {
      // O_NOCTTY: writing to a terminal never makes it the program's own.
      const std::filesystem::path& opened_as = through ? target_ : destination_;
      int fd = ::open(opened_as.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return errno;
      struct stat opened {};
      if (::fstat(fd, &opened) != 0) {
        int error = errno;
        ::close(fd);
        return error;
      }
      if (S_ISREG(opened.st_mode)) {
        ::close(fd);
        continue;
      }
      fd_ = fd;
      through_ = true;
      seekable_ = ::lseek(fd, 0, SEEK_CUR) >= 0;
      return 0;
    }

    // A unique name in the destination's folder, so that the rename stays
    // on one file system and never crosses another writer's file.
    std::filesystem::path folder = destination_.parent_path();
    std::string name = destination_.filename().string();
    std::string pattern =
        ((folder.empty() ? std::filesystem::path(".") : folder) /
         ("." + name.substr(0, kNamePrefix) + "."))
            .string();
    // A new file is an ordinary document, 0666 less the umask, which the
    // kernel applies; a replaced one is made private until it keeps what
    // its owner gave the old one.
    int fd = MakeUniqueFile(pattern, exists ? 0600 : 0666);
    if (fd < 0) return errno;
    fd_ = fd;
    temporary_ = pattern;
    if (exists) {
      if (info.st_uid != ::geteuid() || info.st_gid != ::getegid()) {
        // Only where the process may; the mode is what matters.
        [[maybe_unused]] int ignored = ::fchown(fd, info.st_uid, info.st_gid);
      }
      ::fchmod(fd, info.st_mode & 07777);
    }
    return 0;
  }
  return EAGAIN;
}

int FileReplacement::Write(std::span<const uint8_t> bytes) {
  return WriteAt(size_, bytes);
}

int FileReplacement::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
  if (fd_ < 0) return EBADF;
  if (!seekable_ && offset != size_) return ESPIPE;
  if (int error = WriteAll(fd_, bytes, seekable_, offset, through_);
      error != 0) {
    return error;
  }
  size_ = std::max(size_, offset + bytes.size());
  return 0;
}

int FileReplacement::ReadAt(uint64_t offset, std::span<uint8_t> buffer) const {
  if (fd_ < 0 || through_) return EBADF;
  std::size_t done = 0;
  while (done < buffer.size()) {
    ssize_t got = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                          static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(done), buffer.end(),
            uint8_t{0});
  return 0;
}

int FileReplacement::Commit() {
  if (fd_ < 0) return EBADF;
  int error = 0;
  if (sync_ == Sync::kFsync && ::fsync(fd_) != 0) {
    // A FIFO or a terminal has nothing to flush to.
    if (!through_ || (errno != EINVAL && errno != EROFS)) error = errno;
  }
  // Linux releases the descriptor even when close reports an error.
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && !through_ &&
      std::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    Abandon();
    return error;
  }
  temporary_.clear();
  through_ = false;
  return 0;
}

int ReplaceHostFile(const std::filesystem::path& target,
                    std::span<const uint8_t> bytes, Sync sync) {
  FileReplacement replacement(target, sync);
  if (int error = replacement.Open(); error != 0) return error;
  if (int error = replacement.Write(bytes); error != 0) return error;
  return replacement.Commit();
}

}  // namespace vq2::host
