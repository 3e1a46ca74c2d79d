#include "vq2/ui/volume_commands.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "vq2/ui/step_report.h"
#include "vq2/ui/volume_text.h"
#include "vq2/words/volume_text.h"

namespace vq2::ui {
namespace {

// The mount shows the operating-system name as soon as the boot sector is
// in its buffer, which is just before the MAT is read in both programs.
class MountReporter final : public StepReporter {
 public:
  explicit MountReporter(Session& session)
      : StepReporter(session.dialogs(), kMountSteps), session_(session) {}

  // A boot sector without its signature holds no name, only bytes: the
  // label then says what the sector is not.
  void Begun(Step step) override {
    if (step == Step::kReadMat) {
      const Volume& volume = session_.volume();
      // Judged as far as the mount has read: the MAT is still to come.
      if (std::optional<std::string> reason = words::NotAVolumeReason(
              volume, Outcome::TransferFailed(Step::kReadMat, -1));
          reason) {
        dialogs().AppendLabel(std::string(kCrLf) + *reason);
      } else {
        dialogs().SetLabel(
            words::OperationSystemNameLine(volume.OperationSystemName()));
      }
    }
    StepReporter::Begun(step);
  }

 private:
  Session& session_;
};

}  // namespace

Outcome MountVolume(Session& session) {
  MountReporter reporter(session);
  Outcome mounted = session.volume().Mount(&reporter);
  // What the buffers now hold is the image as it stands.
  session.NoteImage();
  if (!mounted.ok()) {
    reporter.ShowFailure(
        mounted,
        words::NotAVolumeReason(session.volume(), mounted).value_or(""));
    return mounted;
  }
  session.dialogs().AppendLabel(
      std::string(kCrLf) +
      JoinLines(words::MountedVolumeLines(session.volume().state())));
  return mounted;
}

// Leaves out the operating-system name and the closing volume lines. ShowFailure does nothing for
// a successful outcome, so it needs no test here.
Outcome RemountVolume(Session& session) {
  StepReporter reporter(session.dialogs(), kMountSteps);
  Outcome mounted = session.volume().Mount(&reporter);
  session.NoteImage();
  reporter.ShowFailure(mounted);
  return mounted;
}

// Works from the state in memory and reads nothing from the image.
void ShowVolumeInfo(Session& session) {
  session.dialogs().SetLabel(
      JoinLines(words::VolumeInfoLines(session.volume().state())));
}

void ShowFsInfo(Session& session) {
  DialogServices& dialogs = session.dialogs();
  dialogs.SetLabel("");
  if (session.image_loaded()) {
    MountVolume(session);
    // The outcome can be dropped, as MountVolume has already reported a failure.
    return;
  }
  dialogs.SetLabel(kNoImageText);
  dialogs.MessageBox("There is not a loaded CORVANE FS Image file !",
                     MessageKind::kWarning, " CORVANE FS Image File Info");
}

void ShowImageFileInfo(Session& session) {
  std::optional<uint64_t> length;
  if (session.image_loaded())
    length = host::HostFileLength(session.image_path());
  // No image and an image whose length cannot be had end the same way: the path is cleared and the
  // label says that there is no image.
  if (!length) {
    session.set_image_path({});
    session.dialogs().SetLabel(kNoImageText);
    return;
  }
  session.set_image_file_size(*length);
  session.dialogs().SetLabel(
      FileInfoText(kImageFileInfoLabels, session.image_path(), *length,
                   host::HostFileDateTime(session.image_path())));
}

// Only the first command mounts the volume, so only it asks for access to the image. The second
// looks just at the file's length and date.
void RegisterVolumeCommands(CommandRegistry& registry) {
  registry.Register("Command1", ShowFsInfo, kReadsImage);
  registry.Register("Command2", ShowImageFileInfo);
}

}  // namespace vq2::ui
