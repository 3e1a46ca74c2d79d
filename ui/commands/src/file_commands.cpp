#include "vq2/ui/file_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "vq2/descriptors.h"
#include "vq2/files.h"
#include "vq2/host/copy_out.h"
#include "vq2/host/host_file.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/file_prompts.h"
#include "vq2/ui/step_report.h"
#include "vq2/ui/typed_name.h"
#include "vq2/ui/volume_commands.h"
#include "vq2/ui/volume_text.h"

namespace vq2::ui {
namespace {

constexpr std::string_view kSaveTitle = " Save as FS File";
constexpr std::string_view kDeleteTitle = " Delete FS File";
constexpr std::string_view kRenameTitle = " Rename FS File";
constexpr std::string_view kNotFound = kFileNotFoundText;

// --- Open Windows File and File Info ---------------------------------------

// Measures the loaded host file and shows it; false, with nothing shown, when
// it cannot be measured.
bool RefreshHostFile(Session& session) {
  LoadedHostFile& host = session.loaded_host_file();
  std::optional<uint64_t> length = host::HostFileLength(host.path);
  if (!length) return false;
  // A volume holds far less than 4 GiB, so a longer file is kept at the
  // largest length, which the free-space test then refuses.
  host.length = static_cast<uint32_t>(
      std::min<uint64_t>(*length, std::numeric_limits<uint32_t>::max()));
  host.date_time = host::HostFileDateTime(host.path);
  session.dialogs().SetLabel(
      FileInfoText(kHostFileLabels, host.path, *length, host.date_time));
  return true;
}

// --- Save as FS File ------------------------------------------------------

// The current directory's stamp and its new entry, after the file's bytes.
// Its first data sector is read once before anything is written as well, to
// see that it has a free slot; a failure then shows the same words.
constexpr std::array kDirectoryEntrySteps = {
    StepText{Step::kReadParentDescriptor, "", "",
             " Reading Directory Descriptor Table",
             "Directory Descriptor Table Reading Error !"},
    StepText{Step::kWriteParentDescriptor, "\r\nUpdating Directory Data...", "",
             " Updating Directory Data",
             "Directory Descriptor Table Writing Error !"},
    StepText{Step::kReadParentData, "", "", " Updating Directory Data",
             "Directory Data Reading Error !"},
    StepText{Step::kWriteParentData, "", " OK.", " Updating Directory Data",
             "Directory Data Writing Error !"},
};

constexpr auto kSaveSteps =
    JoinSteps(kRecordFileSteps, kDirectoryEntrySteps, kAllocationSteps);

// A directory lists at most 128 members in its first data sector; a file it
// cannot list is refused before anything is written, so that no sectors are
// taken that no directory holds.
constexpr std::string_view kDirectoryFull =
    "FS Directory is full, the file could not be recorded !";

// --- Delete FS File -------------------------------------------------------

// The parent is checked and the entry found before anything is written. A
// continuation FDT that cannot be read ends it without a message, so
// kReadNextFdt has no text.
constexpr auto kDeleteSteps = JoinSteps(
    std::array{
        StepText{Step::kReadParentDescriptor, "", "", " Reading DDT Sector",
                 kReadingError},
        StepText{Step::kReadParentData, "", "", " Reading Directory Data",
                 kReadingError},
        StepText{Step::kWriteFdt, "", "", " Writing FDT Sector", kWritingError},
        StepText{Step::kWriteParentData, "", "", " Writing Directory Data",
                 kWritingError},
    },
    kTreeSteps, kAllocationSteps);

constexpr std::array kDeleteRefusals = {
    RefusalText{Failure::kBadParent, " Reading DDT Sector",
                "Invalid Directory Descriptor Table !"},
    RefusalText{Failure::kWrongSerial, " Reading DDT Sector",
                "Wrong Directory Serial Number !"},
    RefusalText{Failure::kEntryMissing, " Delete FS File [ Error ]",
                "Directory Entry could not be found !"},
    // A run, a parent or a chain that points outside the volume.
    RefusalText{Failure::kDamaged, " Delete FS File [ Error ]",
                "FS File Tables are damaged !"},
};

// --- Rename FS File -------------------------------------------------------

constexpr FileNamePrompt kOldNamePrompt{"",
                                        "",
                                        "FS File Name :",
                                        kRenameTitle,
                                        kFileNameTooLongText,
                                        kFileDotNameText,
                                        false};
constexpr FileNamePrompt kNewNamePrompt{"",
                                        "",
                                        "New FS File Name :",
                                        kRenameTitle,
                                        kFileNameTooLongText,
                                        kFileDotNameText,
                                        false};

// The test that no member has the new name reads the current directory;
// a failed read there ends the command instead of letting two members
// share a name.
constexpr std::array kRenameSteps = {
    StepText{Step::kReadDescriptor, "", "",
             " Reading Directory Descriptor Table",
             "Directory Descriptor Table Reading Error !"},
    StepText{Step::kReadDirectoryData, "", "", " Reading Directory Data",
             kReadingError},
    StepText{Step::kReadMember, "", "", " Reading Directory Data",
             kReadingError},
    StepText{Step::kReadFdt, "", "", " Reading FDT Sector", kReadingError},
    StepText{Step::kWriteFdt, "", "", " Writing FDT Sector", kWritingError},
};

constexpr std::array kRenameRefusals = {
    RefusalText{Failure::kDamaged, kRenameTitle,
                "FS File Tables are damaged !"},
};

// Whether the FDT that the core reads again is gone: unreadable or no FDT
// any more (the medium may have changed since the lookup). The commands
// that looked it up call that "not found".
bool FdtGone(const Outcome& outcome) {
  return outcome.step == Step::kReadFdt &&
         (outcome.failure == Failure::kTransfer ||
          outcome.failure == Failure::kNotAFile);
}

// --- OpenFile -------------------------------------------------------------

constexpr std::string_view kFdtReadingError =
    "File Descriptor Table Reading Error !";
constexpr std::string_view kWriteHostTitle = " Writing Windows File";

constexpr std::array kOpenSteps = {
    StepText{Step::kReadFdt, "", "", " Reading File Descriptor Table",
             kFdtReadingError},
    StepText{Step::kReadFileData, "", "", " Reading File Data",
             "File Reading Error !"},
    StepText{Step::kWriteHostFile, "", "", kWriteHostTitle,
             "Windows File Writing Error !"},
};

constexpr std::array kOpenRefusals = {
    RefusalText{Failure::kNotAFile, " Reading File Descriptor Table",
                kFdtReadingError},
    // Data sectors past the end of the volume cannot be read.
    RefusalText{Failure::kDamaged, " Reading File Data",
                "File Reading Error !"},
    RefusalText{Failure::kSizeMismatch, " Reading File Data",
                "File Size Error !"},
    // A name from the volume is never used as a path on the host.
    RefusalText{Failure::kUnsafeName, kWriteHostTitle,
                "FS File name is not a valid Windows file name !"},
};

// The host file at fault and the host's words: "'/home/u/A.TXT' :
// Permission denied (Error Number: 13)".
std::string HostErrorDetail(const std::filesystem::path& host_file,
                            int32_t code) {
  return "'" + host_file.string() + "' : " + std::strerror(code) +
         " (Error Number: " + std::to_string(code) + ")";
}

// The host file a copy of the member at address goes to in folder: its
// name from the volume, as the copy spells it; the folder when the name
// cannot be read.
std::filesystem::path CopyTargetOf(Volume& volume, uint32_t address,
                                   const std::filesystem::path& folder) {
  Result<ListRow> row = ReadMember(volume, address);
  if (!row.ok()) return folder;
  return folder / VolumeToUtf8(TrimBlanks(row.value.name));
}

}  // namespace

void OpenWindowsFile(Session& session) {
  DialogServices& dialogs = session.dialogs();
  // The filter stays what an earlier dialog set on the control.
  FileDialogRequest& dialog = session.common_dialog();
  dialog.title = "OPEN FILE";
  dialog.file_name.clear();
  dialog.flags = kFileDialogFlags;
  FileDialogOutcome chosen = dialogs.ShowOpenDialog(dialog);

  LoadedHostFile& host = session.loaded_host_file();
  switch (chosen.kind) {
    case FileDialogOutcome::Kind::kCancelled:
      return;
    case FileDialogOutcome::Kind::kFailed:
      host = {};
      dialogs.Beep();
      dialogs.MessageBox("File could not open!...\r\rError Number: " +
                             std::to_string(chosen.code),
                         MessageKind::kWarning, "! ERROR !");
      return;
    case FileDialogOutcome::Kind::kChosen:
      break;
  }
  host = {std::filesystem::path(chosen.path), 0, {}};
  // Only a file with at least one byte is loaded.
  if (host::HostFileLength(host.path).value_or(0) < 1 ||
      !RefreshHostFile(session)) {
    host = {};
    dialogs.SetLabel("Open Windows File : NONE");
  }
}

void ShowHostFileInfo(Session& session) {
  LoadedHostFile& host = session.loaded_host_file();
  if (!host.path.empty() && RefreshHostFile(session)) return;
  // A file that has gone is not loaded any more, as with the image.
  host = {};
  session.dialogs().SetLabel("Windows File : NONE");
}

void SaveAsFsFile(Session& session) {
  DialogServices& dialogs = session.dialogs();
  dialogs.SetLabel("");
  if (!ImageReady(session, kSaveTitle) || !HostFileReady(session, kSaveTitle)) {
    return;
  }
  Volume& volume = session.volume();
  const LoadedHostFile host = session.loaded_host_file();
  const std::string directory =
      VolumeToUtf8(volume.state().current_directory_path);

  const std::string directory_line = "FS Directory : " + directory;
  const FileNamePrompt prompt{directory_line,       "\r\nFS File : ",
                              "FS File Name :",     " Save as Corvane FS File",
                              kFileNameTooLongText, kFileDotNameText};
  std::optional<std::string> name =
      AskFileName(dialogs, prompt, host.path.filename().string());
  if (!name) return;
  if (!RecordHostFile(session, host, *name, CurrentDirectory(volume))) return;

  const std::string shown = VolumeToUtf8(*name);
  dialogs.MessageBox("File has been recorded on the Corvane FS '" + directory +
                         "' directory as '" + shown + "'",
                     MessageKind::kNotice,
                     " Save Open/Windows File as Corvane FS File");
  dialogs.SetLabel(
      JoinLines({directory_line, "FS File : " + shown,
                 "File Size: " + std::to_string(host.length) + " bytes."}));
}

bool RecordHostFile(Session& session, const LoadedHostFile& host,
                    std::string_view name, const DirectoryRef& parent) {
  DialogServices& dialogs = session.dialogs();
  Volume& volume = session.volume();
  const std::string no_space =
      NoFreeSpaceText(GetMatFreeSectorCount(volume.mat()));
  const std::array refusals = {
      RefusalText{Failure::kNoFreeSpace, kSaveTitle, no_space},
      RefusalText{Failure::kNoFreeRun, kSaveTitle,
                  "Free consecutive sectors are not enough!..."},
      RefusalText{Failure::kDirectoryFull, kSaveTitle, kDirectoryFull},
      RefusalText{Failure::kHostFileChanged, " Writing File Data",
                  "File Error !"},
      // The current directory's data sector would lie past the volume.
      RefusalText{Failure::kDamaged, " Updating Directory Data",
                  "Directory Data Reading Error !"},
  };
  StepReporter reporter(dialogs, kSaveSteps, refusals);
  RecordRequest request{host::HostFileSource(host.path, host.length),
                        host.length, std::string(name), parent,
                        session.profile().file};
  if (Result<uint32_t> recorded = RecordFile(volume, request, &reporter);
      !recorded.ok()) {
    // A failure of the host file names it.
    const Outcome& failed = recorded.outcome;
    std::string detail;
    if (failed.failure == Failure::kHostFileChanged) {
      detail = "'" + host.path.string() + "' is no longer the file of " +
               std::to_string(host.length) + " bytes that was opened";
    } else if (failed.failure == Failure::kTransfer &&
               failed.step == Step::kReadHostFile) {
      detail = HostErrorDetail(host.path, failed.code);
    }
    reporter.ShowFailure(failed, detail);
    return false;
  }
  return true;
}

void DeleteFsFile(Session& session) {
  DialogServices& dialogs = session.dialogs();
  std::string answer(
      TrimBlanks(dialogs.InputBox("FS File Name :", kDeleteTitle, "")));
  if (answer.empty()) return;

  Volume& volume = session.volume();
  // Text that Windows-1252 cannot hold names no member.
  std::optional<std::string> path = VolumeBytesOf(answer);
  MemberResult found{Outcome::Refused(Failure::kNotFound)};
  if (path) found = FindEntry(volume, *path, session.find_state());
  if (!found.ok() || !IsFileDescriptor(found.value.descriptor)) {
    dialogs.MessageBox(kNotFound, MessageKind::kNotice, kDeleteTitle);
    return;
  }
  DeleteFileMember(session, found.value.address, found.value.name);
}

void DeleteFileMember(Session& session, uint32_t address,
                      std::string_view stored_name) {
  DialogServices& dialogs = session.dialogs();
  Volume& volume = session.volume();
  const std::string name = VolumeToUtf8(TrimBlanks(stored_name));
  if (dialogs.MessageBox("Do you want to delete file '" + name + "' ?",
                         MessageKind::kQuestion,
                         kDeleteTitle) != Answer::kYes) {
    return;
  }

  StepReporter reporter(dialogs, kDeleteSteps, kDeleteRefusals);
  if (Outcome deleted = DeleteFile(volume, address, &reporter); !deleted.ok()) {
    if (FdtGone(deleted)) {
      dialogs.MessageBox(kNotFound, MessageKind::kNotice, kDeleteTitle);
    } else {
      reporter.ShowFailure(deleted);
    }
    return;
  }
  dialogs.MessageBox("'" + name + "' has been deleted...", MessageKind::kNotice,
                     kDeleteTitle);
  ShowVolumeInfo(session);
}

void RenameFsFile(Session& session) {
  DialogServices& dialogs = session.dialogs();
  std::optional<std::string> typed = AskFileName(dialogs, kOldNamePrompt, "");
  if (!typed) return;

  Volume& volume = session.volume();
  // Names are compared whole: a search pattern would also match a longer
  // name with a shorter one ("AB" for "ABC").
  MemberResult found = FindMemberNamed(volume, *typed, session.find_state());
  if (!found.ok() || !IsFileDescriptor(found.value.descriptor)) {
    dialogs.MessageBox(kNotFound, MessageKind::kNotice, kRenameTitle);
    return;
  }
  RenameFileMember(session, found.value.address, found.value.name, "");
}

void RenameFileMember(Session& session, uint32_t address,
                      std::string_view stored_name,
                      std::string_view directory_path) {
  DialogServices& dialogs = session.dialogs();
  Volume& volume = session.volume();
  const std::string old_name(TrimBlanks(stored_name));
  std::optional<std::string> new_name =
      AskFileName(dialogs, kNewNamePrompt, VolumeToUtf8(old_name));
  if (!new_name || *new_name == old_name) return;

  const std::string old_shown = VolumeToUtf8(old_name);
  const std::string new_shown = VolumeToUtf8(*new_name);
  StepReporter reporter(dialogs, kRenameSteps, kRenameRefusals);
  std::string new_path = *new_name;
  if (!directory_path.empty()) {
    new_path = std::string(directory_path) +
               (directory_path.ends_with('/') ? "" : "/") + *new_name;
  }
  MemberResult taken = FindMemberNamed(volume, new_path, session.find_state());
  if (taken.ok()) {
    dialogs.MessageBox("File name '" + new_shown + "' exists!",
                       MessageKind::kNotice, kRenameTitle);
    return;
  }
  // A directory that could not be read whole may hold the new name: renaming
  // then would give two members one name.
  if (taken.outcome.failure != Failure::kNotFound) {
    reporter.ShowFailure(taken.outcome);
    return;
  }
  if (dialogs.MessageBox("Do you want to rename '" + old_shown + "' file as '" +
                             new_shown + "' ?",
                         MessageKind::kQuestion,
                         kRenameTitle) != Answer::kYes) {
    return;
  }

  if (Outcome renamed = RenameFile(volume, address, *new_name, &reporter);
      !renamed.ok()) {
    if (renamed.failure == Failure::kNotAFile) {
      dialogs.MessageBox(kNotFound, MessageKind::kNotice, kRenameTitle);
    } else {
      reporter.ShowFailure(renamed);
    }
    return;
  }
  dialogs.MessageBox(
      "'" + old_shown + "' has been renamed as '" + new_shown + " ...",
      MessageKind::kNotice, kRenameTitle);
}

bool OpenFile(Session& session, uint32_t file_number) {
  return OpenFileInto(session, file_number, session.working_folder())
      .has_value();
}

std::optional<std::filesystem::path> OpenFileInto(
    Session& session, uint32_t file_number,
    const std::filesystem::path& folder) {
  StepReporter reporter(session.dialogs(), kOpenSteps, kOpenRefusals);
  Result<std::filesystem::path> copied =
      host::CopyFileOut(session.volume(), file_number, {folder, {}}, &reporter);
  if (!copied.ok()) {
    const Outcome& failed = copied.outcome;
    bool host_error = failed.failure == Failure::kTransfer &&
                      failed.step == Step::kWriteHostFile;
    reporter.ShowFailure(
        failed, host_error ? HostErrorDetail(CopyTargetOf(session.volume(),
                                                          file_number, folder),
                                             failed.code)
                           : "");
    return std::nullopt;
  }
  session.dialogs().SetLabel("Open FS File : " +
                             copied.value.filename().string());
  return copied.value;
}

void RegisterFileCommands(CommandRegistry& registry) {
  registry.Register("WinOpenFile", OpenWindowsFile);
  registry.Register("Command3", ShowHostFileInfo);
  registry.Register("fsSaveFile", SaveAsFsFile, kChangesVolume);
  registry.Register("fsDeleteFile", DeleteFsFile, kChangesVolume);
  registry.Register("fsRenameFile", RenameFsFile, kChangesVolume);
  registry.Register("fsDirList", ListCurrentDirectory, kReadsVolume);
}

}  // namespace vq2::ui
