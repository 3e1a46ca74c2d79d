/*
 * Opens, checks and saves the image file a session works on. A path from the dialog and a path
 * given directly both end in OpenChosenImage, which stores path and size in the session and mounts
 * the volume only when the size is exactly kImageSize. The session's image path is the state these
 * commands share: refusing a file sets it to empty, and a completed save to another file moves it
 * there.
 */
#include "vq2/ui/image_commands.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "vq2/host/host_file.h"
#include "vq2/layout.h"
#include "vq2/ui/host_file.h"
#include "vq2/ui/new_volume.h"
#include "vq2/ui/volume_commands.h"
#include "vq2/ui/volume_text.h"

namespace vq2::ui {
namespace {

// Shows the loaded image's name, size and date, and stores its size.
void ShowLoadedImage(Session& session) {
  // A length that cannot be read counts as 0, so the label and the stored size still agree.
  uint64_t size = host::HostFileLength(session.image_path()).value_or(0);
  session.set_image_file_size(size);
  session.dialogs().SetLabel(
      FileInfoText(kLoadedImageLabels, session.image_path(), size,
                   host::HostFileDateTime(session.image_path())));
}

}  // namespace

// Returns an empty string for a regular file of exactly kImageSize bytes, otherwise the path and
// the first reason that applies. A regular file of 1000 bytes gives "<path> : has 1000 bytes, an
// image has ..." followed by kImageSize.
std::string ImageFileProblem(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(path, error);
  std::string reason;
  // Tested first because the status of a failed query is neither a folder nor a regular file, and
  // would be reported as the latter.
  if (error) {
    reason = std::strerror(error.value());
  } else if (std::filesystem::is_directory(status)) {
    reason = "is a folder";
  } else if (!std::filesystem::is_regular_file(status)) {
    reason = "is not a regular file";
  } else if (uint64_t length = host::HostFileLength(path).value_or(0);
             length != kImageSize) {
    reason = "has " + std::to_string(length) + " bytes, an image has " +
             std::to_string(kImageSize);
  } else {
    return {};
  }
  return path.string() + " : " + reason;
}

namespace {

std::string SaveTitle(const std::filesystem::path& target) {
  return " Save KIVO Image File as '" + target.filename().string() + "'";
}

}  // namespace

void SetUpOpenImageDialog(FileDialogRequest& dialog) {
  dialog.title = "OPEN FS IMAGE FILE";
  // The request is shared with the save dialog, so a name left there by an earlier save must not
  // be offered here.
  dialog.file_name.clear();
  dialog.filter = kOpenImageFilter;
  dialog.flags = kFileDialogFlags;
}

void WarnImageDialogFailed(DialogServices& dialogs, int32_t code) {
  dialogs.Beep();
  dialogs.MessageBox(
      "CORVANE FS Image File could not open!...\r\r"
      "Error Number: " +
          std::to_string(code),
      MessageKind::kWarning, "! ERROR !");
}

void OpenKivoImage(Session& session) {
  FileDialogRequest& dialog = session.common_dialog();
  SetUpOpenImageDialog(dialog);
  OpenChosenImage(session, session.dialogs().ShowOpenDialog(dialog));
}

void OpenKivoImageFile(Session& session, const std::filesystem::path& path) {
  // The dialog control is left as the dialog would have left it.
  SetUpOpenImageDialog(session.common_dialog());
  std::error_code error;
  // An absolute path keeps naming the same file if the process changes its current directory
  // later. If it cannot be formed, the path is used as given.
  std::filesystem::path full = std::filesystem::absolute(path, error);
  OpenChosenImage(session,
                  FileDialogOutcome::Chosen((error ? path : full).string()));
}

// Takes the dialog's outcome through to a mounted volume or to no image at all. A cancelled dialog
// leaves the stored path alone and goes on with it.
void OpenChosenImage(Session& session, const FileDialogOutcome& chosen) {
  DialogServices& dialogs = session.dialogs();

  std::string problem;
  switch (chosen.kind) {
    case FileDialogOutcome::Kind::kChosen: {
      session.set_image_path(chosen.path);
      uint64_t length = host::HostFileLength(session.image_path()).value_or(0);
      session.set_image_file_size(length);
      // Only an empty or unreadable file is dropped here, with its reason kept for the label. A
      // file of another wrong length stays stored for now and is refused in a message box further
      // down.
      if (length < 1) {
        problem = ImageFileProblem(chosen.path);
        session.set_image_path({});
      }
      break;
    }
    case FileDialogOutcome::Kind::kFailed:
      // A failed dialog also drops an image that was loaded before, unlike a cancelled one.
      session.set_image_path({});
      WarnImageDialogFailed(dialogs, chosen.code);
      dialogs.SetLabel("");
      return;
    case FileDialogOutcome::Kind::kCancelled:
      // The loaded image, if any, is shown and mounted again.
      break;
  }

  if (!session.image_loaded()) {
    dialogs.SetLabel(std::string(kNoImageOpenedText) +
                     (problem.empty() ? "" : std::string(kCrLf) + problem));
    return;
  }
  ShowLoadedImage(session);
  // The image store refuses any other length, so a file that is not
  // exactly 2880 sectors long is not an image.
  if (session.image_file_size() == kImageSize) {
    // Read under the shared lock, as every other read is: a program that
    // holds the image to itself (a read-write mount) may be half-way
    // through a change.
    if (!session.BeginCommand(kReadsImage)) {
      // Without the lock nothing was read, so the session must not go on naming this image as
      // loaded.
      session.set_image_path({});
      dialogs.SetLabel(std::string(kNoImageOpenedText));
      return;
    }
    MountVolume(session);
    return;
  }
  dialogs.MessageBox(std::string(kImageNotValidText) + std::string(kCrLf) +
                         std::string(kCrLf) +
                         ImageFileProblem(session.image_path()),
                     MessageKind::kWarning, " Open CORVANE Image");
  // Cleared only now, because the message above still needs the path to find the reason.
  session.set_image_path({});
}

void SaveKivoImage(Session& session) {
  if (!session.image_loaded()) return;
  DialogServices& dialogs = session.dialogs();
  // A copy, since the session's path may change below while the comparison and the messages need
  // the old one.
  const std::filesystem::path loaded = session.image_path();

  FileDialogRequest& dialog = session.common_dialog();
  dialog.title = "Save KIVO Image File as";
  dialog.file_name =
      host::HostFileLength(loaded) ? loaded.filename().string() : std::string();
  dialog.filter = kSaveImageFilter;
  dialog.flags = kFileDialogFlags;
  FileDialogOutcome chosen = dialogs.ShowSaveDialog(dialog);
  if (!chosen.chosen()) return;

  const std::filesystem::path target(chosen.path);
  // Another spelling of the loaded file's path counts as the loaded path:
  // copying a file onto itself would only put it at risk.
  bool other_file = !target.empty() && target != loaded &&
                    !host::SameHostFile(target, loaded);
  // When the target is the loaded file itself, nothing is copied and the path stays, yet the label
  // and the notice still appear.
  if (other_file) {
    std::error_code ignored;
    if (std::filesystem::exists(target, ignored) &&
        dialogs.MessageBox(
            "Do you want to overwrite file '" + target.string() + " ' ?",
            MessageKind::kQuestion, SaveTitle(target)) != Answer::kYes) {
      return;
    }
    // On failure the session keeps the loaded path, which is what the message tells the user.
    if (int error = host::CopyHostFile(loaded, target); error != 0) {
      dialogs.MessageBox(
          "FS Image File could not be saved as '" + target.string() + "' !" +
              std::string(kCrLf) + std::string(kCrLf) + std::strerror(error) +
              " (Error Number: " + std::to_string(error) + ")" +
              std::string(kCrLf) + "The loaded FS Image File is still '" +
              loaded.string() + "'.",
          MessageKind::kWarning, SaveTitle(target));
      return;
    }
    // From here on the session works on the copy, not on the file it was saved from.
    session.set_image_path(target);
  }

  ShowLoadedImage(session);
  dialogs.MessageBox("FS Image File has been saved as '" +
                         session.image_path().string() + "' ...",
                     MessageKind::kNotice, SaveTitle(target));
}

void RegisterImageCommands(CommandRegistry& registry) {
  registry.Register("kivoNewImage", NewKivoImage);
  registry.Register("kivoOpenImage", OpenKivoImage);
  // Saving is registered with kReadsImage, whereas opening asks for it itself in OpenChosenImage,
  // once the new path is known.
  registry.Register("kivoSaveImage", SaveKivoImage, kReadsImage);
}

}  // namespace vq2::ui
