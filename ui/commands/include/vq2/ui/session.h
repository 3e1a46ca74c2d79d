// What the main window owns for the whole run of a program: the profile, the
// sector device, the mounted volume, the loaded image (KIVO), the loaded host
// file, the search state and the file-dialog control. Commands take what
// they need from it and talk to people through its dialog services.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "vq2/lookup.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/ui/dialogs.h"
#include "vq2/volume.h"

namespace vq2::ui {

class DirectoryListView;

// The host file chosen with "Open Windows File", to be recorded on the
// volume; an empty path means none is loaded.
struct LoadedHostFile {
  std::filesystem::path path;
  uint32_t length = 0;
  std::string date_time;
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

  // The list window "Current FS Directory List" fills; null when the program
  // has none. It must outlive the session or be unset first.
  DirectoryListView* directory_list_view() { return directory_list_view_; }
  void set_directory_list_view(DirectoryListView* view) {
    directory_list_view_ = view;
  }

 private:
  DialogServices& dialogs_;
  Services services_;
  ImageSectorStore image_store_;
  SectorDevice& device_;
  Volume volume_;
  std::filesystem::path image_path_;
  uint64_t image_file_size_ = 0;
  std::filesystem::path working_folder_;
  FileDialogRequest common_dialog_;
  LoadedHostFile loaded_host_file_;
  FindState find_state_;
  DirectoryListView* directory_list_view_ = nullptr;
};

}  // namespace vq2::ui
