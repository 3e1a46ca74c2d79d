/*
 * Copies the session's device into an image file picked in a save dialog and reports what could
 * not be read. The target is created, filled by the rescue pass and, if sectors are bad, examined
 * for damage before it is finished; the rescue map is written beside it only after that. Write
 * errors end the command with a warning, while unread sectors still yield a copy, with the losses
 * listed in the closing box.
 */
#include "vq2/ui/copy_disk_command.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include <variant>

#include "vq2/damage_report.h"
#include "vq2/host/file_replacement.h"
#include "vq2/host/host_file.h"
#include "vq2/host/new_image_file.h"
#include "vq2/rescue.h"
#include "vq2/rescue_map.h"
#include "vq2/text.h"
#include "vq2/ui/volume_text.h"
#include "vq2/words/rescue_text.h"

namespace vq2::ui {
namespace {

constexpr std::string_view kImageFilter =
    "IMG files (*.img)|*.img|All files (*.*)|*.*";

// The break comes first, so a line can be added to text that has no trailing break.
std::string Line(std::string_view text) {
  return std::string(kCrLf) + std::string(text);
}

// The warning of an image that could not be written; nothing is left under
// its name.
void WarnNotWritten(DialogServices& dialogs, const std::filesystem::path& image,
                    int error) {
  dialogs.MessageBox("The image file could not be written !" +
                         Line(image.string() + " : " + std::strerror(error)),
                     MessageKind::kWarning, kCopyDiskTitle);
}

// The lines of what the unread sectors cost the volume.
std::string DamageLines(const DamageReport& report) {
  std::string text;
  if (!report.volume) {
    text += Line("No Corvane FS volume could be read from the copy.");
  }
  for (const StructureDamage& damage : report.structures) {
    text += Line(words::StructureDamageText(damage));
  }
  for (const MemberDamage& damage : report.members) {
    text += Line(words::MemberDamageText(damage, VolumeToUtf8(damage.path)));
  }
  // Reached only when a volume was found and both lists are empty, since a missing volume has
  // already added its own line.
  if (text.empty()) {
    text = Line("The unread sectors hold no structure and no member.");
  }
  return text;
}

// The map beside the image; the error of its write, or 0.
int WriteMap(const std::string& path, const RescueMap& map,
             const std::filesystem::path& image) {
  const std::string text = WriteRescueMap(
      map, "disk_kivo Copy Disk to Image File " + image.string());
  return host::ReplaceHostFile(
      path,
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::string RescueMapPathFor(std::string_view image) {
  // The suffix is added after the whole name: "disk.img" gives "disk.img.map".
  return std::string(image) + ".map";
}

void CopyDiskToImageFile(Session& session, const MediumInfo& medium) {
  DialogServices& dialogs = session.dialogs();
  // This request belongs to the session and is changed in place, so a name left in it is cleared
  // here.
  FileDialogRequest& dialog = session.common_dialog();
  dialog.title = "COPY DISK TO IMAGE FILE";
  dialog.file_name.clear();
  dialog.filter = kImageFilter;
  dialog.flags = kFileDialogFlags;
  const FileDialogOutcome chosen = dialogs.ShowSaveDialog(dialog);
  if (!chosen.chosen() || chosen.path.empty()) return;
  const std::filesystem::path image(chosen.path);

  std::error_code ignored;
  // Tested before the target is created, because in image mode the medium is itself a file that
  // the copy must not replace.
  if (medium.image_mode && (image == medium.image_path ||
                            host::SameHostFile(image, medium.image_path))) {
    dialogs.MessageBox("The disk's own image file cannot be its copy !",
                       MessageKind::kWarning, kCopyDiskTitle);
    return;
  }
  if (std::filesystem::exists(image, ignored) &&
      dialogs.MessageBox(
          "Do you want to overwrite file '" + image.string() + " ' ?",
          MessageKind::kQuestion, kCopyDiskTitle) != Answer::kYes) {
    return;
  }

  host::NewImageFile target(image);
  if (Outcome created = target.Create(); !created.ok()) {
    WarnNotWritten(dialogs, image, created.code);
    return;
  }
  dialogs.BeginTransfers();
  // Bad sectors count as handled, so the progress still reaches the end: 2870 rescued and 10 bad
  // show as 2880.
  RescueCallbacks callbacks{.progress = [&dialogs](const RescueProgress& at) {
    dialogs.ShowProgress(at.rescued + at.bad, kVolumeSectors);
  }};
  // The pass starts from a new map, so a map file saved by an earlier copy is not resumed.
  const RescueResult rescued = Rescue(session.device(), target, NewRescueMap(),
                                      {.retries = kCopyDiskRetries}, callbacks);
  if (rescued.write_error != 0) {
    // Only a positive value is an error number that strerror can name; a negative one is shown as
    // EIO.
    WarnNotWritten(dialogs, image,
                   rescued.write_error > 0 ? rescued.write_error : EIO);
    return;
  }
  // Read back from the copy before it is finished: the copy is what the
  // damage is judged on, its unread sectors failing as they did.
  DamageReport report;
  if (rescued.bad > 0) {
    // std::get throws unless the conversion yields SectorStatuses, so this relies on the rescue's
    // map being convertible.
    report = ReportDamage(
        target,
        UnreadSectors(std::get<SectorStatuses>(ToSectorStatuses(rescued.map))));
  }
  if (Outcome finished = target.Finish(); !finished.ok()) {
    WarnNotWritten(dialogs, image, finished.code);
    return;
  }

  std::string text =
      "Image File : " + image.string() +
      Line(words::RescueCountsText(rescued.rescued, rescued.bad));
  if (rescued.bad == 0) {
    dialogs.MessageBox(text, MessageKind::kNotice, kCopyDiskTitle);
    return;
  }
  const std::string map_path = RescueMapPathFor(image.string());
  // The image is already finished here, so a failed map write only adds a line to the box.
  if (int error = WriteMap(map_path, rescued.map, image); error != 0) {
    text += Line("The rescue map could not be written : " + map_path + " : " +
                 std::strerror(error));
  } else {
    text += Line("Rescue Map : " + map_path);
  }
  // Each damage line begins with its own break, so this extra one leaves an empty line between.
  text += std::string(kCrLf) + DamageLines(report);
  dialogs.MessageBox(text, MessageKind::kWarning, kCopyDiskTitle);
}

void RegisterCopyDiskCommand(CommandRegistry& registry,
                             const MediumInfo& medium) {
  registry.Register(
      "kivoCopyDisk",
      [&medium](Session& session) { CopyDiskToImageFile(session, medium); },
      kReadsImage);
}

}  // namespace vq2::ui
