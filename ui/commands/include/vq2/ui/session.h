// What the main window owns for the whole run of a program: the profile, the
// sector device, the mounted volume, the loaded image (KIVO), the loaded host
// file, the search state and the file-dialog control. Commands take what
// they need from it and talk to people through its dialog services. The
// session also guards each command against other programs at work on the
// same image file: the lock, and the check that its buffers are not older
// than the image.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "vq2/host/image_device.h"
#include "vq2/lookup.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/ui/dialogs.h"
#include "vq2/volume.h"

namespace vq2::ui {

class DirectoryListView;
class SectorMapView;

// The session's device as its volume reaches it, counting the writes that
// get through, so that a window drawn from the volume can tell it is out of
// date.
class CountedDevice final : public SectorDevice {
 public:
  explicit CountedDevice(SectorDevice& device) : device_(device) {}
  int32_t MaxSectorsPerTransfer() const override {
    return device_.MaxSectorsPerTransfer();
  }
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    return device_.Read(first, count, buffer);
  }
  // Counted whether or not the write succeeds: a failed one may have
  // changed the medium too.
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    ++writes_;
    return device_.Write(first, count, buffer);
  }
  uint64_t writes() const { return writes_; }

 private:
  SectorDevice& device_;
  uint64_t writes_ = 0;
};

// The host file chosen with "Open Windows File", to be recorded on the
// volume; an empty path means none is loaded.
struct LoadedHostFile {
  std::filesystem::path path;
  uint32_t length = 0;
  std::string date_time;
};

// The lock a command holds on the image file while it runs.
enum class ImageLock { kNone, kShared, kExclusive };

// How a command uses the volume, for what the dispatch does around it.
struct VolumeAccess {
  ImageLock lock = ImageLock::kNone;
  // Whether the volume is re-read first when the image file changed since
  // the session last read or wrote it.
  bool checks_image = false;
};

// Commands that touch no sector (or choose the image they then mount).
inline constexpr VolumeAccess kNoAccess{};
// Commands that read the volume through the session's buffers and state.
inline constexpr VolumeAccess kReadsVolume{ImageLock::kShared, true};
// Commands that change the volume.
inline constexpr VolumeAccess kChangesVolume{ImageLock::kExclusive, true};
// Commands that read the image as a whole, whatever the buffers hold: a
// mount, a copy of the file.
inline constexpr VolumeAccess kReadsImage{ImageLock::kShared, false};
// Commands that build a new volume over whatever the image holds.
inline constexpr VolumeAccess kRewritesImage{ImageLock::kExclusive, false};

// How long a command waits for another program's lock before it gives up.
inline constexpr std::chrono::milliseconds kImageLockWait{2000};

class Session;

// Held by the dispatch while one command runs: the image file's lock, if
// one was taken. When it ends, the image is noted as the session left it
// (Session::NoteImage) and the lock is released.
class CommandScope {
 public:
  CommandScope(CommandScope&& other) noexcept;
  CommandScope& operator=(CommandScope&&) = delete;
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;
  ~CommandScope();

 private:
  friend class Session;
  explicit CommandScope(Session* session) : session_(session) {}
  Session* session_;
  host::HeldLock lock_;  // none when the image is not guarded
};

class Session {
 public:
  // A session over its own image sector store, whose path follows
  // image_path(): what KIVO uses. The Volume is created at once, which
  // builds the RDT template (reseeding the random source) and sets the
  // current directory to "/", as the main window's load step does.
  Session(const Profile& profile, DialogServices& dialogs, Services services);
  // A session over a device of the caller's (disk_kivo's dispatch), which
  // must outlive it. image_path() is then not used for sector access.
  Session(const Profile& profile, DialogServices& dialogs, Services services,
          SectorDevice& device);

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Profile& profile() const { return volume_.profile(); }
  DialogServices& dialogs() { return dialogs_; }
  Services services() const { return services_; }
  Volume& volume() { return volume_; }
  const Volume& volume() const { return volume_; }
  SectorDevice& device() { return device_; }
  // How many writes the volume has sent to the device.
  uint64_t device_writes() const { return counted_.writes(); }

  // The loaded image (KIVO): empty when none is loaded. Setting it also
  // points the image sector store at it.
  const std::filesystem::path& image_path() const { return image_path_; }
  void set_image_path(std::filesystem::path path);
  bool image_loaded() const { return !image_path_.empty(); }
  uint64_t image_file_size() const { return image_file_size_; }
  void set_image_file_size(uint64_t size) { image_file_size_ = size; }

  // The folder "KIVO.IMG" is built in; empty means the process's working
  // directory at the time of building.
  const std::filesystem::path& working_folder() const {
    return working_folder_;
  }
  void set_working_folder(std::filesystem::path folder) {
    working_folder_ = std::move(folder);
  }

  // The main window's one file-dialog control: what a command does not set
  // keeps what the last command gave it.
  FileDialogRequest& common_dialog() { return common_dialog_; }

  LoadedHostFile& loaded_host_file() { return loaded_host_file_; }
  FindState& find_state() { return find_state_; }

  // The image file behind a caller's device (disk_kivo in image mode); empty
  // for a drive.
  void set_device_image(std::filesystem::path path) {
    device_image_ = std::move(path);
  }
  // The image file the session's sectors live in: the loaded image over the
  // session's own store, the device's image otherwise; empty when there is
  // none (no image loaded, a drive).
  const std::filesystem::path& watched_image() const;

  // Notes the image file as it stands now (its identity, size, modification
  // and change time), as a mount read it or the session's own command left
  // it. A stat, no sector transfer.
  void NoteImage();

  // How long BeginCommand waits for another program's lock.
  void set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ = wait; }

  // Prepares a command that uses the volume as access says. With an image
  // file to watch:
  //   1. the lock access asks for is taken on it (host::HeldLock), waiting
  //      up to the lock wait for another program to let go, with the busy
  //      pointer meanwhile; an image that cannot be opened runs unguarded
  //      and unchecked, one on a file system that cannot lock unguarded;
  //   2. when access checks the image and the file is not as NoteImage last
  //      saw it (or was never noted), the volume is read again: boot sector,
  //      MAT, DAT and RDT, and the current directory, kept when it still
  //      resolves. A command on an unchanged image costs no transfer here.
  // Refuses, after a warning, and returns nullopt when the command must not
  // run: the lock stays taken by another program; the image holds another
  // volume now (its RDT serial changed; the volume state stays as it was);
  // a read of the new tables failed (the mount's warning).
  std::optional<CommandScope> BeginCommand(VolumeAccess access);

  // The list window "Current FS Directory List" fills; null when the program
  // has none. It must outlive the session or be unset first.
  DirectoryListView* directory_list_view() { return directory_list_view_; }
  void set_directory_list_view(DirectoryListView* view) {
    directory_list_view_ = view;
  }

  // The Sector Map window; null when the program has none. It must outlive
  // the session or be unset first.
  SectorMapView* sector_map_view() { return sector_map_view_; }
  void set_sector_map_view(SectorMapView* view) { sector_map_view_ = view; }

 private:
  DialogServices& dialogs_;
  Services services_;
  host::ImageSectorStore image_store_;
  SectorDevice& device_;
  CountedDevice counted_;
  Volume volume_;
  std::filesystem::path image_path_;
  uint64_t image_file_size_ = 0;
  std::filesystem::path working_folder_;
  FileDialogRequest common_dialog_;
  LoadedHostFile loaded_host_file_;
  FindState find_state_;
  DirectoryListView* directory_list_view_ = nullptr;
  SectorMapView* sector_map_view_ = nullptr;

  // Re-reads the volume after the image changed; false, after a warning,
  // when the command must not go on.
  bool ReadChangedImage();

  std::filesystem::path device_image_;
  // What NoteImage saw of the image file.
  std::optional<host::ImageStamp> noted_;
  std::chrono::milliseconds lock_wait_ = kImageLockWait;
  bool uses_own_store_;
};

}  // namespace vq2::ui
