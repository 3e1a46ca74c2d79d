#include "vq2/ui/session.h"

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

}  // namespace

CommandScope::CommandScope(CommandScope&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)),
      lock_(std::move(other.lock_)) {}

CommandScope::~CommandScope() {
  // Noted while the lock is still held, so that no other program's write
  // falls between the command's last write and the note.
  if (session_) session_->NoteImage();
}

Session::Session(const Profile& profile, DialogServices& dialogs,
                 Services services)
    : dialogs_(dialogs),
      services_(services),
      device_(image_store_),
      counted_(device_),
      volume_(counted_, profile, services),
      uses_own_store_(true) {}

Session::Session(const Profile& profile, DialogServices& dialogs,
                 Services services, SectorDevice& device)
    : dialogs_(dialogs),
      services_(services),
      device_(device),
      counted_(device_),
      volume_(counted_, profile, services),
      uses_own_store_(false) {}

void Session::set_image_path(std::filesystem::path path) {
  image_path_ = std::move(path);
  image_store_.set_path(image_path_);
}

const std::filesystem::path& Session::watched_image() const {
  return uses_own_store_ ? image_path_ : device_image_;
}

void Session::NoteImage() { noted_ = host::StampImage(watched_image()); }

std::optional<CommandScope> Session::BeginCommand(VolumeAccess access) {
  const std::filesystem::path& image = watched_image();
  if (access.lock == ImageLock::kNone || image.empty()) {
    return CommandScope(nullptr);
  }
  CommandScope scope(this);
  bool busy_shown = false;
  const host::LockResult locked = scope.lock_.Take(
      image,
      access.lock == ImageLock::kExclusive ? host::LockKind::kExclusive
                                           : host::LockKind::kShared,
      lock_wait_, [&] {
        dialogs_.SetBusy(true);
        busy_shown = true;
      });
  if (busy_shown) dialogs_.SetBusy(false);
  switch (locked.outcome) {
    case host::LockOutcome::kTaken:
      break;
    case host::LockOutcome::kBusy:
      scope.session_ = nullptr;  // nothing was done, so nothing to note
      dialogs_.MessageBox(kInUseText, MessageKind::kWarning, kImageTitle);
      return std::nullopt;
    case host::LockOutcome::kNotLockable:
      // A file system without locks cannot be guarded, and gives no other
      // program a lock either: the command runs as it would alone.
      break;
    case host::LockOutcome::kFailed:
      // An image that cannot be opened is not guarded: the command's own
      // reads then fail as they always did.
      return CommandScope(nullptr);
  }
  if (access.checks_image && host::StampImage(image) != noted_ &&
      !ReadChangedImage()) {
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
