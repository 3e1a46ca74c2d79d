/*
 * Carries out copy, delete and rename for rows picked in a directory listing. A row is a snapshot
 * taken when the list was filled, so delete and rename first read the member at the row's address
 * again and go on only if it still matches, then refresh the listing. Copying walks the rows in
 * order and asks before replacing a host file, with one ReplaceChoice remembering an "All" answer
 * for the whole run.
 */
#include "vq2/ui/list_window_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vq2/host/host_file.h"
#include "vq2/text.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/volume_text.h"
#include "vq2/words/field_text.h"

namespace vq2::ui {
namespace {

// "N bytes, dd/mm/yyyy hh:mm:ss": one side of the replace question.
std::string SizeAndDate(uint64_t size, std::string_view date_time) {
  return std::to_string(size) + " bytes, " + std::string(date_time);
}

// Whether the host file a row's copy would replace is to be replaced: asked
// of the person unless an earlier "All" answered it already.
class ReplaceChoice {
 public:
  explicit ReplaceChoice(DialogServices& dialogs) : dialogs_(dialogs) {}

  // Returns true when the row's copy may be written. If the first clash is answered with
  // kReplaceAll, later_ becomes kReplace and the next clashes return true with no question; a
  // plain kReplace or kSkip leaves later_ at kAsk, so the next one asks again.
  bool Replaces(const ListRow& row, const std::filesystem::path& existing,
                uint64_t existing_size) {
    if (later_ != Later::kAsk) return later_ == Later::kReplace;
    const std::string name = existing.filename().string();
    const ReplaceAnswer answer = dialogs_.AskReplace(
        "'" + name + "' is in '" + existing.parent_path().string() +
            "' already." + std::string(kCrLf) + std::string(kCrLf) +
            "Windows File : " +
            SizeAndDate(existing_size, host::HostFileDateTime(existing)) +
            std::string(kCrLf) + "FS File : " +
            SizeAndDate(row.file_size, words::StampDateText(row.modified) +
                                           " " +
                                           words::StampTimeText(row.modified)) +
            std::string(kCrLf) + std::string(kCrLf) +
            "Replace the Windows File with the FS File ?",
        " Copy FS File '" + name + "'");
    if (answer == ReplaceAnswer::kReplaceAll) later_ = Later::kReplace;
    if (answer == ReplaceAnswer::kSkipAll) later_ = Later::kSkip;
    return answer == ReplaceAnswer::kReplace ||
           answer == ReplaceAnswer::kReplaceAll;
  }

 private:
  // What every later file gets, once an "All" was answered.
  enum class Later : uint8_t { kAsk, kReplace, kSkip };
  DialogServices& dialogs_;
  Later later_ = Later::kAsk;
};

}  // namespace

// Returns the paths of the copies made, in row order. Rows that are not files and files the user
// skips are passed over without ending the run.
std::vector<std::filesystem::path> CopyListedFilesInto(
    Session& session, std::span<const ListRow> rows,
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> copied;
  // Lives for one call, so an "All" answer does not carry over to the next copy command.
  ReplaceChoice choice(session.dialogs());
  for (const ListRow& row : rows) {
    if (row.kind != MemberKind::kFile) continue;
    // Names in the volume are padded and in its own character set, so they are trimmed and
    // converted before they can be looked up on the host.
    const std::filesystem::path existing =
        folder / VolumeToUtf8(TrimBlanks(row.name));
    // The question is asked only when a host file of that name has a readable length; otherwise
    // the copy goes ahead at once.
    if (std::optional<uint64_t> size = host::HostFileLength(existing);
        size && !choice.Replaces(row, existing, *size)) {
      continue;
    }
    std::optional<std::filesystem::path> copy =
        OpenFileInto(session, row.address, folder);
    // A failed copy ends the run, unlike a skipped file; the copies already made stay in the
    // result.
    if (!copy) break;
    copied.push_back(std::move(*copy));
  }
  return copied;
}

// Returns how many files were copied, 0 also when no folder was chosen.
std::size_t CopyListedFilesOut(Session& session,
                               std::span<const ListRow> rows) {
  DialogServices& dialogs = session.dialogs();
  FileDialogRequest request;
  request.title = std::string(kCopyOutDialogTitle);
  request.flags = kFileDialogFlags;
  const FileDialogOutcome chosen = dialogs.ShowFolderDialog(request);
  if (!chosen.chosen()) return 0;

  const std::filesystem::path folder(chosen.path);
  const std::size_t copied = CopyListedFilesInto(session, rows, folder).size();
  // The summary is for several files; with one copy or none the label is not touched here.
  if (copied > 1) {
    dialogs.SetLabel(JoinLines({"FS Files copied : " + std::to_string(copied),
                                "Windows Folder : " + folder.string()}));
  }
  return copied;
}

// True when the member now at the row's address has the row's kind and name. An address alone is
// not enough, because another member may have taken that place since the list was filled; a failed
// read counts as not listed.
bool StillListed(Session& session, const ListRow& row) {
  Result<ListRow> member = ReadMember(session.volume(), row.address);
  return member.ok() && member.value.kind == row.kind &&
         member.value.name == row.name;
}

void DeleteListedMember(Session& session, const ListRow& row) {
  switch (row.kind) {
    case MemberKind::kFile:
      if (!StillListed(session, row)) {
        session.dialogs().MessageBox(kFileNotFoundText, MessageKind::kNotice,
                                     " Delete FS File");
        return;
      }
      DeleteFileMember(session, row.address, row.name);
      break;
    case MemberKind::kDirectory:
      if (!StillListed(session, row)) {
        session.dialogs().MessageBox(kDirectoryNotFoundText,
                                     MessageKind::kNotice,
                                     " Delete FS Directory");
        return;
      }
      DeleteDirectoryMember(session, row.address);
      break;
    case MemberKind::kOther:
      // Nothing was changed, so the listing is not refreshed either.
      return;
  }
  // Reached after either delete call, whatever its result, so the list shows what the volume holds
  // now.
  RefreshListing(session);
}

void RenameListedFile(Session& session, const ListRow& row,
                      std::string_view directory_path) {
  if (row.kind != MemberKind::kFile) return;
  if (!StillListed(session, row)) {
    session.dialogs().MessageBox(kFileNotFoundText, MessageKind::kNotice,
                                 " Rename FS File");
    return;
  }
  // The name passed is the old one, which StillListed has just confirmed at this address.
  RenameFileMember(session, row.address, row.name, directory_path);
  RefreshListing(session);
}

}  // namespace vq2::ui
