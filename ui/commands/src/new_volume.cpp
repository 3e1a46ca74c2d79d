/*
 * Builds a new, empty volume in an image file, phase by phase, asking for its names on the way.
 * NewKivoImage confirms the build, warns if the target already holds a volume, then hands four
 * phases to RunBuildPhases, which shows progress and stops at the first failure. Each naming phase
 * builds a sector in the formatter, lets AskNewVolumeName edit it in place and only then writes
 * it. The image file is finished last, after its data sectors are written.
 */
#include "vq2/ui/new_volume.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "vq2/format.h"
#include "vq2/host/image_device.h"
#include "vq2/host/new_image_file.h"
#include "vq2/sector_device.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/ui/step_report.h"
#include "vq2/ui/typed_name.h"
#include "vq2/ui/volume_text.h"
#include "vq2/volume.h"
#include "vq2/words/volume_text.h"

namespace vq2::ui {
namespace {

// What a failure to build the file shows, the image file's own steps with
// the formatter's; the host error and a word on the earlier file follow.
constexpr std::array kNewImageFileSteps = {
    StepText{Step::kCreateImage, "", "", " Creating KIVO.IMG",
             "KIVO.IMG could not be created !"},
    StepText{Step::kFinishImage, "", "", " Saving KIVO.IMG",
             "KIVO.IMG could not be saved !"},
};

// One table lets a single reporter explain failures of the image file and of the formatter alike;
// its size follows from both parts, so a step added to either is included.
constexpr auto kNewImageSteps = [] {
  std::array<StepText, kFormatStepTexts.size() + kNewImageFileSteps.size()>
      steps{};
  auto end = std::copy(kNewImageFileSteps.begin(), kNewImageFileSteps.end(),
                       steps.begin());
  std::copy(kFormatStepTexts.begin(), kFormatStepTexts.end(), end);
  return steps;
}();

// Draws zeros: a volume that is only read needs no serial of its own, and
// the session's random bytes stay for the volume to be built.
class NoRandom final : public RandomSource {
 public:
  void Reseed() override {}
  uint8_t NextByte() override { return 0; }
};

// The trimmed name of the VQ2 volume the image file at path holds; nullopt
// when there is no such image or what it holds is no VQ2 volume.
std::optional<std::string> HeldVolumeName(const std::filesystem::path& path,
                                          const Session& session) {
  host::OpenImage image;
  if (!image.Open(path, host::ImageAccess::kRead).ok()) return std::nullopt;
  NoRandom no_random;
  Volume volume(image, session.profile(),
                {session.services().clock, no_random});
  const Outcome mounted = volume.Mount();
  // A successful mount is not enough: the contents must also give no reason against being a
  // volume, or the user would be warned about a volume that is not there.
  if (!mounted.ok() || words::NotAVolumeReason(volume, mounted)) {
    return std::nullopt;
  }
  return std::string(TrimBlanks(volume.state().volume_name));
}

std::string FailureDetail(const Outcome& outcome) {
  return std::string(std::strerror(outcome.code)) +
         " (Error Number: " + std::to_string(outcome.code) + ")" +
         std::string(kCrLf) + "KIVO.IMG has been left as it was.";
}

}  // namespace

// Runs the phases in order and returns the first failure, leaving the later ones unrun. The label
// keeps the failed phase's line without the done mark.
Outcome RunBuildPhases(DialogServices& dialogs,
                       std::span<const BuildPhase> phases) {
  for (const BuildPhase& phase : phases) {
    // The first line replaces whatever the label held, the others are added below it. Comparing
    // addresses works because the loop variable is a reference into the span.
    if (&phase == &phases.front()) {
      dialogs.SetLabel(phase.line);
    } else {
      dialogs.AppendLabel(phase.line);
    }
    // These waits come on top of the previous phase's own. In NewKivoImage the first phase waits
    // once after writing and the second once before, so two waits lie between those writes.
    for (int i = 0; i < phase.pauses_before_writing; ++i) {
      dialogs.WaitForNextSecond();
    }
    if (Outcome written = phase.build_and_write(); !written.ok()) {
      return written;
    }
    dialogs.AppendLabel(kBuildLineDone);
    for (int i = 0; i < phase.pauses_after; ++i) dialogs.WaitForNextSecond();
  }
  return Outcome::Success();
}

// Asks until the name can be used, then returns it in the volume's character set. The sector is
// changed only in memory, so the caller has to write it afterwards.
std::string AskNewVolumeName(DialogServices& dialogs, const NamePrompt& prompt,
                             SectorBytes sector) {
  std::string default_text;
  for (;;) {
    std::string answer(
        TrimBlanks(dialogs.InputBox(prompt.prompt, kNewFsTitle, default_text)));
    std::optional<std::string> name = VolumeBytesOf(answer);
    std::string_view refusal;
    // The conversion comes before the length test because the limit counts bytes as stored on the
    // volume, not those of the typed UTF-8 text.
    if (!name) {
      refusal = kNotOnVolumeText;
    } else if (name->size() > prompt.limit) {
      refusal = prompt.too_long;
    }
    if (!refusal.empty()) {
      dialogs.MessageBox(refusal, MessageKind::kWarning, kSetupTitle);
      // The refused answer is offered again, so the user can correct it instead of retyping it.
      default_text = answer;
      continue;
    }
    // An empty answer keeps the name already in the sector, which is read back so that the
    // confirmation and the result show it.
    if (name->empty()) {
      name = ReadTextField(sector, prompt.field, prompt.width);
    } else {
      WriteTextField(sector, prompt.field, prompt.width, *name);
    }
    dialogs.MessageBox(std::string(prompt.confirmation) + VolumeToUtf8(*name),
                       MessageKind::kNotice, kNewFsTitle);
    return *name;
  }
}

void NewKivoImage(Session& session) {
  DialogServices& dialogs = session.dialogs();
  if (dialogs.MessageBox(
          "Do you want to build a new Corvane File System Image ?",
          MessageKind::kQuestion, kNewFsTitle) != Answer::kYes) {
    return;
  }
  const std::filesystem::path target = session.working_folder() / kNewImageName;
  // With no volume found at the target, this second question is left out.
  if (std::optional<std::string> held = HeldVolumeName(target, session);
      held && dialogs.MessageBox(
                  std::string(kNewImageName) + " already holds the volume \"" +
                      VolumeToUtf8(*held) + "\" !" + std::string(kCrLf) +
                      "Replace it with a new, empty volume ?",
                  MessageKind::kWarningQuestion, kNewFsTitle) != Answer::kYes) {
    return;
  }

  StepReporter reporter(dialogs, kNewImageSteps);
  host::NewImageFile image(target);
  if (Outcome created = image.Create(); !created.ok()) {
    reporter.ShowFailure(created, FailureDetail(created));
    return;
  }

  // The formatter builds in buffers of its own, so that the loaded volume's
  // boot sector, MAT, DAT and RDT stay what the next command expects.
  Formatter formatter(image, session.services());
  // The lambdas refer to locals of this function, so the phases must be run before it returns.
  const std::array<BuildPhase, 4> phases = {{
      {"Building FS Boot Sector ...", 0, 1,
       [&] {
         // The sector is built while the argument is evaluated, before the prompt appears, so its
         // default name is there to fall back on. Writing it first would lose the typed name.
         AskNewVolumeName(dialogs, kOperationSystemNamePrompt,
                          formatter.BuildBootSector());
         return formatter.WriteBootSector();
       }},
      {"Building Disk Allocation Table ...", 1, 1,
       [&] { return formatter.WriteAllocationTables(); }},
      {"Building Root Directory ...", 0, 1,
       [&] {
         AskNewVolumeName(dialogs, kVolumeNamePrompt,
                          formatter.BuildRootDirectory());
         return formatter.WriteRootDirectory();
       }},
      {"Building Data Sectors ...", 0, 1,
       [&] {
         if (Outcome filled = formatter.WriteDataSectors(); !filled.ok()) {
           return filled;
         }
         // Finish runs only when every earlier write succeeded; a failure in any phase returns
         // without reaching it.
         return image.Finish();
       }},
  }};

  if (Outcome built = RunBuildPhases(dialogs, phases); !built.ok()) {
    reporter.ShowFailure(built, FailureDetail(built));
    return;
  }

  dialogs.MessageBox(
      std::string(kBuiltLines) + std::string(kBuiltImageType),
      MessageKind::kNotice,
      std::string(" New Corvane File System Image File Name : ") +
          std::string(kNewImageName));
}

}  // namespace vq2::ui
