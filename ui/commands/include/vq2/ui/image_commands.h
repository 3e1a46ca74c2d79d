// KIVO's image menu: "New KIVO Image" (kivoNewImage, see new_volume.h),
// "Open KIVO Image" (kivoOpenImage) and "Save KIVO Image" (kivoSaveImage).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vq2/ui/command_registry.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

inline constexpr std::string_view kOpenImageFilter =
    "All files (*.*)|*.*|IMG files (*.img)|*.img|DAT files (*.dat)|*.dat|"
    "BIN files (*.bin)|*.bin";
inline constexpr std::string_view kSaveImageFilter =
    "All files (*.*)|*.*|IMG files (*.img)|*.img|BIN files (*.bin)|*.bin";

// What "Open KIVO Image" shows without an image, and the warning for a file
// that is none; each is followed by a line saying why.
inline constexpr std::string_view kNoImageOpenedText =
    "Open FS Image File : NONE";
inline constexpr std::string_view kImageNotValidText =
    "FS Image file is not valid !";

// Why the file at path is no image: "PATH : " and the host's error, "is a
// folder", "is not a regular file", or its length beside an image's ("has
// 1000 bytes, an image has 1474560"); empty for a file of an image's length.
std::string ImageFileProblem(const std::filesystem::path& path);

// Sets the file dialog up for choosing an image, as both programs do: title
// "OPEN FS IMAGE FILE", no initial file name, kOpenImageFilter and
// kFileDialogFlags.
void SetUpOpenImageDialog(FileDialogRequest& dialog);

// What both programs show when the image dialog failed for a reason other
// than Cancel: a beep, then the warning "CORVANE FS Image File could not
// open!..." with the failure's number, titled "! ERROR !".
void WarnImageDialogFailed(DialogServices& dialogs, int32_t code);

// "Open KIVO Image": shows the open dialog ("OPEN FS IMAGE FILE"). A chosen
// file becomes the loaded image (none when it is empty); a failed dialog
// unloads, beeps and warns; Cancel keeps the loaded image. Then, with an
// image loaded, shows its name, size and date and mounts it when it has
// 1,474,560 bytes, or warns that it is not valid and unloads it; without
// one, sets the label to "Open FS Image File : NONE". The warning, and the
// label after a chosen file that is missing, a folder or empty, end with a
// line "PATH : " and why ("No such file or directory", "is a folder", "has
// 1000 bytes, an image has 1474560"); a mount that fails on what is no VQ2
// volume says so in its warning (MountVolume).
void OpenKivoImage(Session& session);

// What "Open KIVO Image" does with how its dialog ended.
void OpenChosenImage(Session& session, const FileDialogOutcome& chosen);

// "Open KIVO Image" with path chosen without showing the dialog (KIVO FILE
// on the command line): the dialog control set up as the command sets it,
// then OpenChosenImage with the path made absolute.
void OpenKivoImageFile(Session& session, const std::filesystem::path& path);

// "Save KIVO Image": with an image loaded, shows the save dialog ("Save KIVO
// Image File as"). A chosen target other than the loaded file is asked about
// when it exists, then gets a complete copy of the loaded image (written
// beside it and renamed into place) and becomes the loaded image; a failed
// copy is warned about and the loaded image stays. Then shows the loaded
// image's name, size and date and a notice that it was saved. The volume is
// not mounted again.
void SaveKivoImage(Session& session);

// Registers "kivoNewImage", "kivoOpenImage" and "kivoSaveImage".
void RegisterImageCommands(CommandRegistry& registry);

}  // namespace vq2::ui
