#include "vq2/ui/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "vq2/lookup.h"
#include "vq2/ui/step_report.h"

namespace vq2::ui {
namespace {

constexpr std::string_view kImageTitle = " CORVANE FS Image File";
constexpr std::string_view kInUseText =
    "The FS Image File is in use by another program !\r\n"
    "Try again when it has finished.";
constexpr std::string_view kOtherVolumeText =
    "The FS Image File holds another volume now !\r\n"
    "Press FS Info to load it.";

// How often a command asks again for a lock another program holds.
constexpr std::chrono::milliseconds kLockPoll{20};

int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// The outcome of asking for the lock.
enum class Locked { kTaken, kBusy, kNotLockable };

// Takes the lock on fd, asking again until wait has passed while another
// program holds it.
Locked TakeLock(int fd, ImageLock lock, std::chrono::milliseconds wait,
                DialogServices& dialogs) {
  const int operation = (lock == ImageLock::kExclusive ? LOCK_EX : LOCK_SH);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool busy_shown = false;
  Locked locked = Locked::kBusy;
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) {
      locked = Locked::kTaken;
      break;
    }
    // A file system without locks cannot be guarded; the command runs as
    // it would without another program.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      locked = Locked::kNotLockable;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (!busy_shown) {
      dialogs.SetBusy(true);
      busy_shown = true;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  if (busy_shown) dialogs.SetBusy(false);
  return locked;
}

}  // namespace

CommandScope::CommandScope(CommandScope&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      fd_(std::exchange(other.fd_, -1)) {}

CommandScope::~CommandScope() {
  // Noted while the lock is still held, so that no other program's write
  // falls between the command's last write and the note.
  if (session_) session_->NoteImage();
  if (fd_ >= 0) ::close(fd_);
}

Session::Session(const Profile& profile, DialogServices& dialogs,
                 Services services)
    : dialogs_(dialogs),
      services_(services),
      device_(image_store_),
      volume_(device_, profile, services),
      uses_own_store_(true) {}

Session::Session(const Profile& profile, DialogServices& dialogs,
                 Services services, SectorDevice& device)
    : dialogs_(dialogs),
      services_(services),
      device_(device),
      volume_(device_, profile, services),
      uses_own_store_(false) {}

void Session::set_image_path(std::filesystem::path path) {
  image_path_ = std::move(path);
  image_store_.set_path(image_path_);
}

const std::filesystem::path& Session::watched_image() const {
  return uses_own_store_ ? image_path_ : device_image_;
}

std::optional<Session::ImageStamp> Session::StampOf(
    const std::filesystem::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return ImageStamp{info.st_dev, info.st_ino, info.st_size,
                    Nanoseconds(info.st_mtim), Nanoseconds(info.st_ctim)};
}

void Session::NoteImage() { noted_ = StampOf(watched_image()); }

std::optional<CommandScope> Session::BeginCommand(VolumeAccess access) {
  const std::filesystem::path& image = watched_image();
  if (access.lock == ImageLock::kNone || image.empty()) {
    return CommandScope(nullptr, -1);
  }
  // An image that cannot be opened is not guarded: the command's own reads
  // then fail as they always did.
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CommandScope(nullptr, -1);
  CommandScope scope(this, fd);
  switch (TakeLock(fd, access.lock, lock_wait_, dialogs_)) {
    case Locked::kTaken:
      break;
    case Locked::kBusy:
      scope.session_ = nullptr;  // nothing was done, so nothing to note
      dialogs_.MessageBox(kInUseText, MessageKind::kWarning, kImageTitle);
      return std::nullopt;
    case Locked::kNotLockable:
      break;
  }
  if (access.checks_image && StampOf(image) != noted_ && !ReadChangedImage()) {
    scope.session_ = nullptr;
    return std::nullopt;
  }
  return scope;
}

bool Session::ReadChangedImage() {
  const VolumeState before = volume_.state();
  StepReporter reporter(dialogs_, kMountSteps);
  // disk_kivo's mount decodes the boot sector it holds; what changed may be
  // the boot sector too.
  Outcome mounted = Outcome::Success();
  if (!volume_.profile().mount_reads_boot_sector) {
    mounted = volume_.ReadBootSector(&reporter);
  }
  if (mounted.ok()) mounted = volume_.Mount(&reporter);
  if (!mounted.ok()) {
    reporter.ShowFailure(mounted);
    return false;
  }
  if (volume_.state().volume_serial != before.volume_serial) {
    // Nothing may act on the new volume as if it were the one loaded: what
    // the person sees stays the loaded volume's until FS Info loads it.
    volume_.state() = before;
    dialogs_.MessageBox(kOtherVolumeText, MessageKind::kWarning, kImageTitle);
    return false;
  }
  // The mount stands at the root; back to where the session stood, when
  // that directory is still there.
  const std::string& path = before.current_directory_path;
  if (path != "/") vq2::ChangeDirectory(volume_, path);
  NoteImage();
  return true;
}

}  // namespace vq2::ui
