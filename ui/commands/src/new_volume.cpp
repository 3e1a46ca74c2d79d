#include "vq2/ui/new_volume.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "vq2/new_image.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/ui/step_report.h"
#include "vq2/ui/typed_name.h"
#include "vq2/ui/volume_text.h"

namespace vq2::ui {
namespace {

constexpr std::string_view kLineDone = " OK...\r\n";

constexpr std::string_view kBuiltText =
    "Corvane File System has been built...\r\n"
    "File System Size: 2880 sectors, 512 bytes/sector\r\n"
    "File System Type : VQ2, 1.44 MB Floppy Disk Image";

// What a failure to build the file shows; the host error and a word on the
// earlier file follow.
constexpr std::array kNewImageSteps = {
    StepText{Step::kCreateImage, "", "", " Creating KIVO.IMG",
             "KIVO.IMG could not be created !"},
    StepText{Step::kWriteBootSector, "", "", " Writing Boot Sector",
             kWritingError},
    StepText{Step::kWriteMat, "", "", " Writing MAT Sector", kWritingError},
    StepText{Step::kWriteDat, "", "", " Writing DAT Sectors", kWritingError},
    StepText{Step::kWriteRdt, "", "", " Writing RDT Sector", kWritingError},
    StepText{Step::kWriteRootData, "", "", " Writing Root Directory Sector",
             kWritingError},
    StepText{Step::kWriteDataSectors, "", "", " Writing Data Sectors",
             kWritingError},
    StepText{Step::kFinishImage, "", "", " Saving KIVO.IMG",
             "KIVO.IMG could not be saved !"},
};

std::string FailureDetail(const Outcome& outcome) {
  return std::string(std::strerror(outcome.code)) +
         " (Error Number: " + std::to_string(outcome.code) + ")" +
         std::string(kCrLf) + "KIVO.IMG has been left as it was.";
}

// One stretch of the build: its progress line, whether a pause comes before
// its writes, and the building and writing itself.
struct Phase {
  std::string_view line;
  bool pause_before_writing;
  std::function<Outcome()> build_and_write;
};

}  // namespace

std::string AskNewVolumeName(DialogServices& dialogs, const NamePrompt& prompt,
                             SectorBytes sector) {
  std::string default_text;
  for (;;) {
    std::string answer(
        TrimBlanks(dialogs.InputBox(prompt.prompt, kNewFsTitle, default_text)));
    std::optional<std::string> name = VolumeBytesOf(answer);
    std::string_view refusal;
    if (!name) {
      refusal = kNotLatin1Text;
    } else if (name->size() > prompt.limit) {
      refusal = prompt.too_long;
    }
    if (!refusal.empty()) {
      dialogs.MessageBox(refusal, MessageKind::kWarning, kSetupTitle);
      default_text = answer;
      continue;
    }
    if (name->empty()) {
      name = ReadTextField(sector, prompt.field, prompt.width);
    } else {
      WriteTextField(sector, prompt.field, prompt.width, *name);
    }
    dialogs.MessageBox(std::string(prompt.confirmation) + Latin1ToUtf8(*name),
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

  StepReporter reporter(dialogs, kNewImageSteps);
  NewImageWriter writer(session.working_folder() / kNewImageName);
  if (Outcome created = writer.Create(); !created.ok()) {
    reporter.ShowFailure(created, FailureDetail(created));
    return;
  }

  // Buffers of this command's own, so that the loaded volume's boot sector,
  // MAT, DAT and RDT stay what the next command expects.
  std::array<uint8_t, kSectorSize> boot{};
  std::array<uint8_t, kSectorSize> mat_sector{};
  std::array<uint8_t, kDatBytes> dat_table{};
  std::array<uint8_t, kSectorSize> rdt{};
  std::array<uint8_t, kSectorSize> root_data{};

  const std::array<Phase, 4> phases = {{
      {"Building FS Boot Sector ...", false,
       [&] {
         BuildBootSector(boot);
         AskNewVolumeName(dialogs, kOperationSystemNamePrompt, boot);
         return writer.WriteBootSector(boot);
       }},
      {"Building Disk Allocation Table ...", true,
       [&] {
         BuildMatSector(mat_sector);
         BuildDatTable(dat_table);
         return writer.WriteAllocationTables(mat_sector, dat_table);
       }},
      {"Building Root Directory ...", false,
       [&] {
         BuildRdtSector(rdt, session.services());
         AskNewVolumeName(dialogs, kVolumeNamePrompt, rdt);
         ClearSectorBuffer(root_data);
         return writer.WriteRootDirectory(rdt, root_data);
       }},
      {"Building Data Sectors ...", false,
       [&] {
         if (Outcome filled = writer.WriteDataSectors(); !filled.ok()) {
           return filled;
         }
         return writer.Finish();
       }},
  }};

  for (const Phase& phase : phases) {
    if (&phase == &phases.front()) {
      dialogs.SetLabel(phase.line);
    } else {
      dialogs.AppendLabel(phase.line);
    }
    if (phase.pause_before_writing) dialogs.WaitForNextSecond();
    if (Outcome written = phase.build_and_write(); !written.ok()) {
      reporter.ShowFailure(written, FailureDetail(written));
      return;
    }
    dialogs.AppendLabel(kLineDone);
    dialogs.WaitForNextSecond();
  }

  dialogs.MessageBox(
      kBuiltText, MessageKind::kNotice,
      std::string(" New Corvane File System Image File Name : ") +
          std::string(kNewImageName));
}

}  // namespace vq2::ui
