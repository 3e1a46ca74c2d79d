#include "vq2/ui/write_image_command.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "vq2/host/host_file.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/medium_write.h"
#include "vq2/text.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/image_commands.h"
#include "vq2/ui/volume_commands.h"
#include "vq2/ui/volume_text.h"

namespace vq2::ui {
namespace {

constexpr std::string_view kWritingLine = "Writing Image File to Disk ...";
constexpr std::string_view kNotWrittenText =
    "The Image File has not been written !";

// The warning for each way a write stops, the step in its title.
struct StopWords {
  MediumWriteStop stop;
  std::string_view title;
  std::string_view text;
};
constexpr std::array kStopWords = {
    StopWords{MediumWriteStop::kSourceReadFailed, " Reading Image File",
              "Reading Error !"},
    StopWords{MediumWriteStop::kWriteFailed, " Writing Disk Sector",
              "Writing Error !"},
    StopWords{MediumWriteStop::kVerifyReadFailed, " Verifying Disk Sector",
              "Reading Error !"},
    StopWords{MediumWriteStop::kMismatch, " Verifying Disk Sector",
              "Verify Error ! The sector read back differs from the image."},
};

// The medium as the boxes name it.
std::string MediumName(const MediumInfo& medium) {
  if (medium.image_mode) return "FS Image File " + medium.image_path.string();
  return "Drive " + medium.drive;
}

// Why the image at path cannot be written from, "PATH : " and the reason;
// empty when it opened.
std::string SourceProblem(const std::filesystem::path& path,
                          const host::OpenResult& opened) {
  switch (opened.problem) {
    case host::OpenProblem::kNone:
      return {};
    case host::OpenProblem::kNotAnImage:
    case host::OpenProblem::kLookUpFailed:
      if (std::string problem = ImageFileProblem(path); !problem.empty()) {
        return problem;
      }
      break;
    case host::OpenProblem::kOpenFailed:
    case host::OpenProblem::kWriteProtected:  // not for a reader
      break;
    case host::OpenProblem::kInUse:
      return path.string() + " : is in use by another program";
  }
  return path.string() + " : " + std::strerror(opened.error);
}

// The warning of a write refused before anything was written: what is
// wrong, then "PATH : " and why.
void WarnNotWritten(DialogServices& dialogs, std::string_view headline,
                    const std::string& problem) {
  dialogs.MessageBox(
      std::string(headline) + std::string(kCrLf) + std::string(kCrLf) + problem,
      MessageKind::kWarning, kWriteImageTitle);
}

// Whether the medium may be overwritten: it holds no volume, or Yes.
bool MayOverwrite(Session& session, const MediumInfo& medium) {
  std::optional<std::string> label = HeldVolumeName(session.device());
  if (!label) return true;
  return session.dialogs().MessageBox(
             MediumName(medium) + " holds the Corvane File System '" +
                 VolumeToUtf8(TrimBlanks(*label)) + "'." + std::string(kCrLf) +
                 std::string(kCrLf) + "Do you want to overwrite it ?",
             MessageKind::kWarningQuestion, kWriteImageTitle) == Answer::kYes;
}

void ShowResult(DialogServices& dialogs, const MediumInfo& medium,
                const std::filesystem::path& image,
                const MediumWriteResult& result) {
  const std::string tracks = std::to_string(result.tracks_done) + " of " +
                             std::to_string(kTrackCount) + " tracks";
  if (result.ok()) {
    dialogs.AppendLabel(" OK.");
    dialogs.MessageBox("'" + image.filename().string() +
                           "' has been written to " + MediumName(medium) +
                           " and verified." + std::string(kCrLf) +
                           std::string(kCrLf) + tracks + " ( " +
                           std::to_string(kVolumeSectors) + " sectors )",
                       MessageKind::kNotice, kWriteImageTitle);
    return;
  }
  dialogs.AppendLabel(" Failed.");
  const auto* words = std::find_if(
      kStopWords.begin(), kStopWords.end(),
      [&result](const StopWords& w) { return w.stop == result.stop; });
  if (words == kStopWords.end()) return;
  std::string text = std::string(words->text) + std::string(kCrLf) +
                     std::string(kCrLf) +
                     "Sector : " + std::to_string(result.sector);
  if (result.code > 0) {
    text += std::string(kCrLf) + "Error : " + std::strerror(result.code);
  }
  text += std::string(kCrLf) + "Written and verified : " + tracks;
  dialogs.MessageBox(text, MessageKind::kWarning, words->title);
}

}  // namespace

void WriteImageFileToDisk(Session& session, const MediumInfo& medium) {
  DialogServices& dialogs = session.dialogs();
  FileDialogRequest& dialog = session.common_dialog();
  SetUpOpenImageDialog(dialog);
  dialog.title = kWriteImageDialogTitle;
  const FileDialogOutcome chosen = dialogs.ShowOpenDialog(dialog);
  if (chosen.kind == FileDialogOutcome::Kind::kFailed) {
    WarnImageDialogFailed(dialogs, chosen.code);
    return;
  }
  if (!chosen.chosen()) return;
  const std::filesystem::path image = chosen.path;

  // Checked before the image is opened: its lock would wait on the
  // session's own.
  if (medium.image_mode && host::SameHostFile(image, medium.image_path)) {
    WarnNotWritten(dialogs, kNotWrittenText,
                   image.string() + " : is the disk's own image file");
    return;
  }
  host::OpenImage source;
  if (std::string problem =
          SourceProblem(image, source.Open(image, host::ImageAccess::kRead));
      !problem.empty()) {
    WarnNotWritten(dialogs, kImageNotValidText, problem);
    return;
  }
  if (!HeldVolumeName(source)) {
    WarnNotWritten(dialogs, kImageNotValidText,
                   image.string() + " : holds no Corvane File System");
    return;
  }
  if (!MayOverwrite(session, medium)) return;

  dialogs.SetLabel(kWritingLine);
  MediumWriteResult result;
  {
    BusyPointer busy(dialogs);
    dialogs.BeginTransfers();
    result =
        WriteMedium(source, session.device(), {.verify = true},
                    {.progress = [&dialogs](const MediumWriteProgress& at) {
                      dialogs.ShowProgress(at.tracks_done * kSectorsPerTrack,
                                           kVolumeSectors);
                    }});
  }
  ShowResult(dialogs, medium, image, result);
  // The session's buffers describe the volume that was there; the next
  // command works on what the medium holds now, from its new boot sector.
  Volume& volume = session.volume();
  if (volume.ReadBootSector().ok()) RemountVolume(session);
}

}  // namespace vq2::ui
