#include "vq2/ui/directory_commands.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/ui/file_prompts.h"
#include "vq2/ui/step_report.h"
#include "vq2/ui/typed_name.h"
#include "vq2/ui/volume_commands.h"
#include "vq2/ui/volume_text.h"

namespace vq2::ui {
namespace {

std::string Line(std::string_view text) {
  return std::string(kCrLf) + std::string(text);
}

// The current directory path as the label shows it.
std::string CurrentPathText(const Session& session) {
  std::string_view path = session.volume().state().current_directory_path;
  return VolumeToUtf8(path.substr(0, path.find_last_not_of(' ') + 1));
}

// ---------------------------------------------------------------------------
// Make FS Directory.

constexpr std::string_view kMakeTitle = " Make FS Directory";

// The parent's descriptor and data are read once before anything is written,
// to see that it is a directory with a free slot, and again just before the
// slot is written; no read shows a line of its own.
constexpr auto kMakeSteps = JoinSteps(
    std::array{
        StepText{Step::kWriteDdt, "\r\nWriting DDT Sector...", " OK.",
                 " Writing DDT", kWritingError},
        StepText{Step::kWriteDirectoryData, "\r\nWriting File Data...", " OK.",
                 " Writing Sub Directory Data", kWritingError},
        // The parent's descriptor is read before anything is written too,
        // so the line comes with the write of its stamp.
        StepText{Step::kReadParentDescriptor, "", "",
                 " Reading Directory Descriptor Table",
                 "Directory Descriptor Table Reading Error !"},
        StepText{Step::kWriteParentDescriptor,
                 "\r\nUpdating Parent Directory Data...", "",
                 " Updating Parent Directory Data",
                 "Directory Descriptor Table Writing Error !"},
        StepText{Step::kReadParentData, "", "",
                 " Updating Parent Directory Data",
                 "Directory Data Reading Error !"},
        StepText{Step::kWriteParentData, "", " OK.",
                 " Updating Parent Directory Data",
                 "Directory Data Writing Error !"},
    },
    kAllocationSteps);

// Asks for the new directory's name until one can be stored; nullopt when
// the answer is empty. Each round shows the current directory and the typed
// name in the label.
std::optional<std::string> AskDirectoryName(Session& session) {
  DialogServices& dialogs = session.dialogs();
  for (;;) {
    dialogs.SetLabel("FS Current Directory : " + CurrentPathText(session));
    std::string typed(TrimBlanks(dialogs.InputBox(
        "FS File Name :", " Make a Corvane FS Directory", "")));
    dialogs.AppendLabel(Line("FS New Sub Directory : " + typed));
    if (typed.empty()) return std::nullopt;
    CheckedName name = CheckTypedName(typed, kDirectoryNameWarnings);
    if (name.ok()) return std::move(name.bytes);
    dialogs.MessageBox(name.warning, MessageKind::kWarning, kMakeTitle);
  }
}

// ---------------------------------------------------------------------------
// Delete FS Directory.

constexpr std::string_view kDeleteTitle = " Delete FS Directory";
constexpr std::string_view kDirectoryNotFound = kDirectoryNotFoundText;
constexpr std::string_view kParentTitle = " Reading Parent DDT Sector";
constexpr std::string_view kInvalidDescriptor =
    "Invalid Directory Descriptor Table !";

// The directory's descriptor is read by the command before it asks, and
// again by the removal; either read failing means the directory cannot be
// found.
constexpr auto kRemoveSteps = JoinSteps(
    std::array{
        StepText{Step::kReadDescriptor, "", "", kDeleteTitle,
                 kDirectoryNotFound, MessageKind::kNotice},
        StepText{Step::kReadDirectoryData, "", "", " Reading Directory Data",
                 kReadingError},
        StepText{Step::kWriteDdt, "", "", " Writing DDT Sector", kWritingError},
        StepText{Step::kReadParentDescriptor, "", "", kParentTitle,
                 kReadingError},
        StepText{Step::kReadParentData, "", "",
                 " Reading Parent Directory Data", kReadingError},
        StepText{Step::kWriteParentData, "", "", " Writing Directory Data",
                 kWritingError},
    },
    kTreeSteps, kAllocationSteps);

// The command's own checks before it asks are told as refusals too, so each
// text is written once.
constexpr std::array kRemoveRefusals = {
    RefusalText{Failure::kNotFound, kDeleteTitle, kDirectoryNotFound,
                MessageKind::kNotice},
    RefusalText{Failure::kNotADirectory, kDeleteTitle, kDirectoryNotFound,
                MessageKind::kNotice},
    RefusalText{Failure::kCurrentDirectory, kDeleteTitle,
                "Current directory can not be deleted !", MessageKind::kNotice},
    RefusalText{Failure::kNotEmpty, kDeleteTitle, "Directory is not empty!",
                MessageKind::kNotice},
    RefusalText{Failure::kBadParent, kParentTitle, kInvalidDescriptor},
    RefusalText{Failure::kWrongSerial, kParentTitle,
                "Wrong Directory Serial Number !"},
    RefusalText{Failure::kEntryMissing, " Delete FS Directory [ Error ]",
                "Directory Entry could not be found !"},
    // A descriptor that claims another sector or a run off the volume, or
    // a chain that never ends.
    RefusalText{Failure::kDamaged, kDeleteTitle, kInvalidDescriptor},
};

// ---------------------------------------------------------------------------
// Open FS File and Open Next FS File.

constexpr std::string_view kFindPrompt = "FS File (Directory) Name :";
constexpr std::string_view kNothingFound =
    "File or Directory could not be found!";

// How a found member is named, by its kind.
struct MemberLabel {
  MemberKind kind;
  std::string_view first;
  std::string_view next;
};

constexpr std::array kMemberLabels = {
    MemberLabel{MemberKind::kFile, "FS File Name : ", "FS Next File Name : "},
    MemberLabel{MemberKind::kDirectory,
                "FS Directory Name : ", "FS Next Directory Name : "},
};

// The words one search command uses.
struct FindCommand {
  std::string_view input_title;
  std::string_view found_title;
  std::string_view not_found_title;
};

constexpr FindCommand kFindFirst{" Find First File (or Directory)",
                                 " Find First File [ Found ]",
                                 " Find First File [ Not Found ]"};
constexpr FindCommand kFindNext{" Find Next File (or Directory)",
                                " Find Next File [ Found ]",
                                " Find Next File [ Not Found ]"};

// Reads the member's descriptor again and names it: the label for a first
// or a further match and its trimmed name. nullopt when the read fails or
// the member is neither a file nor a directory.
std::optional<std::string> MemberText(Session& session, uint32_t address,
                                      bool further) {
  Result<ListRow> member = ReadMember(session.volume(), address);
  if (!member.ok()) return std::nullopt;
  for (const MemberLabel& label : kMemberLabels) {
    if (member.value.kind != label.kind) continue;
    return std::string(further ? label.next : label.first) +
           VolumeToUtf8(TrimBlanks(member.value.name));
  }
  return std::nullopt;
}

// Asks for the path to search; empty when the answer is.
std::string AskSearchPath(Session& session, const FindCommand& command) {
  return std::string(TrimBlanks(
      session.dialogs().InputBox(kFindPrompt, command.input_title, "")));
}

// Starts a new search for the typed path and names its first match.
std::optional<std::string> FirstMatchText(Session& session,
                                          std::string_view typed) {
  // A pattern Windows-1252 cannot hold matches no stored name.
  std::optional<std::string> pattern = VolumeBytesOf(typed);
  if (!pattern) return std::nullopt;
  MemberResult found =
      FindEntry(session.volume(), *pattern, session.find_state());
  if (!found.ok()) return std::nullopt;
  return MemberText(session, found.value.address, false);
}

}  // namespace

uint32_t ChangeDirectory(Session& session, std::string_view directory) {
  std::optional<std::string> path = VolumeBytesOf(directory);
  if (!path) return 0;
  return vq2::ChangeDirectory(session.volume(), *path);
}

void ShowCurrentDirectory(Session& session) {
  std::string path = CurrentPathText(session);
  session.dialogs().SetLabel("FS Directory : " +
                             (path.empty() ? std::string("NONE") : path));
}

void ChangeFsDirectory(Session& session) {
  DialogServices& dialogs = session.dialogs();
  std::string typed(TrimBlanks(
      dialogs.InputBox("Directory Name", "Change FS Directory", "")));
  if (typed.empty()) return;
  if (ChangeDirectory(session, typed) == 0) {
    dialogs.MessageBox("Directory not found !", MessageKind::kNotice, "");
    return;
  }
  const std::string path = CurrentPathText(session);
  dialogs.MessageBox("Current directory has been changed to '" + path + "' ...",
                     MessageKind::kNotice, " Change FS Directory");
  dialogs.SetLabel("FS Directory : " + path);
}

void MakeFsDirectory(Session& session) {
  DialogServices& dialogs = session.dialogs();
  dialogs.SetLabel("");
  if (!ImageReady(session, kMakeTitle)) return;
  std::optional<std::string> name = AskDirectoryName(session);
  if (!name) return;

  const std::string parent = CurrentPathText(session);
  if (!RecordDirectory(session, CurrentDirectory(session.volume()), *name)
           .ok()) {
    return;
  }
  const std::string shown = VolumeToUtf8(*name);
  dialogs.MessageBox("Directory has been recorded on the Corvane FS '" +
                         parent + "' directory as '" + shown + "'",
                     MessageKind::kNotice, " Make Corvane FS Sub Directory");
  dialogs.SetLabel("FS Parent Directory : " + parent +
                   Line("FS Sub Directory : " + shown));
}

Result<uint32_t> RecordDirectory(Session& session, const DirectoryRef& parent,
                                 std::string_view name) {
  DialogServices& dialogs = session.dialogs();
  Volume& volume = session.volume();
  const std::string no_space =
      "The is no enough free space to make a new sub directory on the "
      "Corvane File System!..." +
      Line("Free Sectors = " +
           std::to_string(GetMatFreeSectorCount(volume.mat())) + " sector(s)");
  const std::array refusals = {
      RefusalText{Failure::kNoFreeSpace, kMakeTitle, no_space},
      RefusalText{Failure::kNoFreeRun, kMakeTitle,
                  "Free consecutive sectors are not enough!..."},
      // Refused before anything is written: a directory made now could not
      // be entered, and its sectors would belong to no directory.
      RefusalText{Failure::kDirectoryFull, kMakeTitle,
                  "Current directory is full !"},
      // The current directory's descriptor is the volume's last sector.
      RefusalText{Failure::kDamaged, kMakeTitle, kInvalidDescriptor},
  };
  StepReporter reporter(dialogs, kMakeSteps, refusals);
  Result<uint32_t> made = MakeDirectory(volume, parent, name, &reporter);
  if (!made.ok()) reporter.ShowFailure(made.outcome);
  return made;
}

void DeleteFsDirectory(Session& session) {
  DialogServices& dialogs = session.dialogs();
  std::string typed(
      TrimBlanks(dialogs.InputBox("FS Directory Name :", kDeleteTitle, "")));
  if (typed.empty() || typed == "/") return;

  Volume& volume = session.volume();
  StepReporter reporter(dialogs, kRemoveSteps, kRemoveRefusals);
  std::optional<std::string> path = VolumeBytesOf(typed);
  MemberResult found{Outcome::Refused(Failure::kNotFound)};
  if (path) found = FindEntry(volume, *path, session.find_state());
  if (!found.ok()) {
    reporter.ShowFailure(Outcome::Refused(Failure::kNotFound));
    return;
  }
  if (!IsSubDirectoryDescriptor(found.value.descriptor)) {
    reporter.ShowFailure(Outcome::Refused(Failure::kNotADirectory));
    return;
  }
  DeleteDirectoryMember(session, found.value.address);
}

void DeleteDirectoryMember(Session& session, uint32_t address) {
  DialogServices& dialogs = session.dialogs();
  Volume& volume = session.volume();
  StepReporter reporter(dialogs, kRemoveSteps, kRemoveRefusals);
  Result<ListRow> member = ReadMember(volume, address);
  if (!member.ok()) {
    reporter.ShowFailure(member.outcome);
    return;
  }
  const std::string name = VolumeToUtf8(TrimBlanks(member.value.name));
  if (address == volume.state().current_directory_address) {
    reporter.ShowFailure(Outcome::Refused(Failure::kCurrentDirectory));
    return;
  }
  if (dialogs.MessageBox("Do you want to delete directory '" + name + "' ?",
                         MessageKind::kQuestion,
                         kDeleteTitle) != Answer::kYes) {
    return;
  }

  if (Outcome removed = RemoveDirectory(volume, address, &reporter);
      !removed.ok()) {
    reporter.ShowFailure(removed);
    return;
  }
  dialogs.MessageBox("'" + name + "' has been deleted...", MessageKind::kNotice,
                     kDeleteTitle);
  ShowVolumeInfo(session);
}

void FindFirstFsFile(Session& session) {
  const std::string typed = AskSearchPath(session, kFindFirst);
  if (typed.empty()) return;
  std::optional<std::string> first = FirstMatchText(session, typed);
  session.dialogs().MessageBox(
      first ? *first : std::string(kNothingFound), MessageKind::kNotice,
      first ? kFindFirst.found_title : kFindFirst.not_found_title);
}

void FindNextFsFiles(Session& session) {
  DialogServices& dialogs = session.dialogs();
  const std::string typed = AskSearchPath(session, kFindNext);
  if (typed.empty()) return;
  std::optional<std::string> text = FirstMatchText(session, typed);
  if (!text) {
    dialogs.MessageBox(kNothingFound, MessageKind::kNotice,
                       kFindNext.not_found_title);
    return;
  }
  // Every match moves the search on, so the loop ends with the directory.
  while (text) {
    dialogs.MessageBox(*text, MessageKind::kNotice, kFindNext.found_title);
    MemberResult next = FindNextEntry(session.volume(), session.find_state());
    text = next.ok() ? MemberText(session, next.value.address, true)
                     : std::nullopt;
  }
}

void RegisterDirectoryCommands(CommandRegistry& registry) {
  registry.Register("fsCurDir", ShowCurrentDirectory);
  registry.Register("fsChDir", ChangeFsDirectory, kReadsVolume);
  registry.Register("fsMkDir", MakeFsDirectory, kChangesVolume);
  registry.Register("fsRmDir", DeleteFsDirectory, kChangesVolume);
  registry.Register("fsOpenFile", FindFirstFsFile, kReadsVolume);
  registry.Register("fsOpenNextFile", FindNextFsFiles, kReadsVolume);
}

}  // namespace vq2::ui
