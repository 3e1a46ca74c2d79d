#include "vq2/ui/startup_commands.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq2/descriptors.h"
#include "vq2/files.h"
#include "vq2/host/host_file.h"
#include "vq2/layout.h"
#include "vq2/startup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/ui/file_prompts.h"
#include "vq2/ui/step_report.h"
#include "vq2/ui/volume_commands.h"
#include "vq2/ui/volume_text.h"
#include "vq2/words/field_text.h"

namespace vq2::ui {
namespace {

constexpr std::string_view kSaveTitle = " Save as FS Startup File";
constexpr std::string_view kInfoTitle = " FS Startup File Information";
constexpr std::string_view kDeleteTitle = " Delete FS Startup File";

constexpr std::string_view kConfiguredBefore =
    "FS Startup File is configured before !\r\n"
    "If you want to configure new one, you must delete current Startup File "
    "... ";
constexpr std::string_view kNotFound = "File could not be found!";

constexpr FileNamePrompt kStartupNamePrompt{
    "FS Startup File : ",
    "",
    "FS Startup File Name :",
    " Save as Corvane FS Startup File",
    "FS Startup File name must not be more then 64 bytes !",
    "FS Startup File name must not be '.' or '..' !"};

// --- Step tables ----------------------------------------------------------

constexpr std::array kBootSectorSteps = {
    StepText{Step::kReadBootSector, "", "", " Reading Boot Sector",
             kReadingError},
    StepText{Step::kWriteBootSector, "", "", " Writing Boot Sector",
             kWritingError},
};

// A save can fail while recording the file, while allocating sectors or at the boot sector, so the
// reporter needs the texts of all three groups.
constexpr auto kSaveSteps =
    JoinSteps(kRecordFileSteps, kAllocationSteps, kBootSectorSteps);

// An FDT that cannot be read, or is no FDT, is "not found" in a notice: at
// the command's first look and at the core's own read after the question
// alike, since the floppy may have been changed while the question was up.
// A continuation FDT that cannot be read ends the delete without a message,
// so kReadNextFdt has no text.
constexpr auto kDeleteSteps =
    JoinSteps(std::array{StepText{Step::kReadFdt, "", "", kDeleteTitle,
                                  kNotFound, MessageKind::kNotice},
                         StepText{Step::kWriteFdt, "", "",
                                  " Writing FDT Sector", kWritingError}},
              kTreeSteps, kAllocationSteps, kBootSectorSteps);

// Failures other than a failed transfer are looked up here. One that has no entry is not shown,
// because ShowFailure then returns false without a message.
constexpr std::array kDeleteRefusals = {
    RefusalText{Failure::kNotAFile, kDeleteTitle, kNotFound,
                MessageKind::kNotice},
    // The core refuses a run or a chain that leaves the volume before
    // anything is written, instead of freeing sectors no file holds.
    RefusalText{Failure::kDamaged, kDeleteTitle,
                "FS Startup File Descriptor Table is damaged !"},
};

// Shared by the step table and the refusal table, so a sector that cannot be read and one that
// holds no file descriptor give the same message.
constexpr std::string_view kFdtReadingError =
    "File Descriptor Table Reading Error !";
constexpr std::array kInfoSteps = {
    StepText{Step::kReadFdt, "", "", " Reading File Descriptor Table",
             kFdtReadingError},
};
constexpr std::array kInfoRefusals = {
    RefusalText{Failure::kNotAFile, " Reading File Descriptor Table",
                kFdtReadingError},
};

// The limit is worked out from the sector count, so the text follows the constants. With 512-byte
// sectors, for example, a limit of 100 sectors would read 51200 bytes.
std::string TooLargeToStartText() {
  return "FS Startup File will not start: the boot code loads at most " +
         std::to_string(kMaxStartupDataSectors * kSectorSize) + " bytes !";
}

}  // namespace

void SaveFsStartupFile(Session& session) {
  DialogServices& dialogs = session.dialogs();
  dialogs.SetLabel("");
  if (!ImageReady(session, kSaveTitle) || !HostFileReady(session, kSaveTitle)) {
    return;
  }
  Volume& volume = session.volume();
  const uint32_t configured = volume.state().startup_fdt_address;
  dialogs.SetLabel("FS StartupFile FDT : " + std::to_string(configured));
  if (configured > 0) {
    dialogs.MessageBox(kConfiguredBefore, MessageKind::kWarning, kSaveTitle);
    return;
  }

  const LoadedHostFile host = session.loaded_host_file();
  std::optional<std::string> name =
      AskFileName(dialogs, kStartupNamePrompt, host.path.filename().string());
  if (!name) return;

  const std::string no_space =
      NoFreeSpaceText(GetMatFreeSectorCount(volume.mat()));
  const std::array refusals = {
      RefusalText{Failure::kNoFreeSpace, kSaveTitle, no_space},
      RefusalText{Failure::kNoFreeRun, kSaveTitle,
                  "Free consecutive sectors are not enough!..."},
      RefusalText{Failure::kHostFileChanged, " Writing File Data",
                  "File Error !"},
      RefusalText{Failure::kStartupExists, kSaveTitle, kConfiguredBefore},
  };
  StepReporter reporter(dialogs, kSaveSteps, refusals);
  Result<uint32_t> saved =
      SaveStartupFile(volume, host::HostFileSource(host.path, host.length),
                      host.length, *name, &reporter);
  if (!saved.ok()) {
    reporter.ShowFailure(saved.outcome);
    return;
  }

  const std::string shown = VolumeToUtf8(*name);
  dialogs.MessageBox(
      "File '" + shown + "' has been recorded as Corvane FS Startup File",
      MessageKind::kNotice, " Save Open/Windows File as Corvane FS File");
  dialogs.SetLabel(
      JoinLines({"FS Startup File : " + shown,
                 "File Size: " + std::to_string(host.length) + " bytes."}));
  // Recorded all the same: the volume is sound, only the PC will not start
  // the program, and the person has to hear that from someone.
  if (!BootCodeCanLoad(host.length)) {
    dialogs.MessageBox(TooLargeToStartText(), MessageKind::kWarning,
                       kSaveTitle);
  }
}

void ShowFsStartupFileInfo(Session& session) {
  DialogServices& dialogs = session.dialogs();
  if (!ImageReady(session, kInfoTitle)) return;
  Volume& volume = session.volume();
  const uint32_t address = volume.state().startup_fdt_address;
  if (address == 0) {
    dialogs.MessageBox("FS Startup File is not configured yet!",
                       MessageKind::kWarning, kInfoTitle);
    return;
  }

  Result<FdtRecord> fdt = ReadFileDescriptor(volume, address, true);
  if (!fdt.ok()) {
    StepReporter(dialogs, kInfoSteps, kInfoRefusals).ShowFailure(fdt.outcome);
    return;
  }
  const FdtRecord& record = fdt.value;
  dialogs.SetLabel(JoinLines({
      "FS Startup File Name : " + VolumeToUtf8(TrimBlanks(record.name)),
      "Attributes : " + words::AttributeText(record.attributes),
      "File Size : " + std::to_string(record.file_size) + " bytes",
      "Last Modification Date : " + words::StampDateText(record.modified),
      "Last Modification Time : " + words::StampTimeText(record.modified),
  }));
}

void DeleteFsStartupFile(Session& session) {
  DialogServices& dialogs = session.dialogs();
  Volume& volume = session.volume();
  const uint32_t address = volume.state().startup_fdt_address;
  if (address == 0) {
    dialogs.MessageBox("FS Startup File is not configured !",
                       MessageKind::kNotice, kDeleteTitle);
    return;
  }

  StepReporter reporter(dialogs, kDeleteSteps, kDeleteRefusals);
  Result<FdtRecord> fdt = ReadFileDescriptor(volume, address, false);
  if (!fdt.ok()) {
    reporter.ShowFailure(fdt.outcome);
    return;
  }
  const std::string name = VolumeToUtf8(TrimBlanks(fdt.value.name));
  if (dialogs.MessageBox("Do you want to delete startup file '" + name + "' ?",
                         MessageKind::kQuestion,
                         kDeleteTitle) != Answer::kYes) {
    return;
  }

  dialogs.SetLabel("FS Startup File FDT : " + std::to_string(address));
  if (Outcome deleted = DeleteStartupFile(volume, &reporter); !deleted.ok()) {
    reporter.ShowFailure(deleted);
    return;
  }
  dialogs.MessageBox("FS Startup File '" + name + "' has been deleted...",
                     MessageKind::kNotice, kDeleteTitle);
  ShowVolumeInfo(session);
}

// The access registered with each command has to match what it does: save and delete write to the
// volume, while the information command only reads. Change it together with the command.
void RegisterStartupCommands(CommandRegistry& registry) {
  registry.Register("fsSaveStartupFile", SaveFsStartupFile, kChangesVolume);
  registry.Register("fsStartupFileInfo", ShowFsStartupFileInfo, kReadsVolume);
  registry.Register("fsDeleteStartupFile", DeleteFsStartupFile, kChangesVolume);
}

}  // namespace vq2::ui
