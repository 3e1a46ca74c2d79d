/*
 * Copies out, deletes and renames the members that rows of a directory listing stand for. A row
 * keeps the address, kind and name found when the listing was made, and the volume may have
 * changed since. Delete and rename therefore read the member again through StillListed before they
 * act, and refresh the listing afterwards.
 */
#include "vq2/ui/list_window_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "vq2/text.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/volume_text.h"

namespace vq2::ui {

std::vector<std::filesystem::path> CopyListedFilesInto(
    Session& session, std::span<const ListRow> rows,
    const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> copied;
  for (const ListRow& row : rows) {
    // Rows for directories and other members are passed over and do not end the copy.
    if (row.kind != MemberKind::kFile) continue;
    std::optional<std::filesystem::path> copy =
        OpenFileInto(session, row.address, folder);
    // The first file that cannot be copied ends the run. With three file rows and a failure at the
    // second, the result holds one path.
    if (!copy) break;
    copied.push_back(std::move(*copy));
  }
  return copied;
}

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
  // For no copy or a single one, the label stays as the calls before left it.
  if (copied > 1) {
    dialogs.SetLabel(JoinLines({"FS Files copied : " + std::to_string(copied),
                                "Windows Folder : " + folder.string()}));
  }
  return copied;
}

// A member that cannot be read counts as no longer listed, the same as one whose kind or name
// differs.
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
      // Returns before the refresh, since nothing was changed.
      return;
  }
  // Runs after either delete call, whatever its outcome was.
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
  RenameFileMember(session, row.address, row.name, directory_path);
  RefreshListing(session);
}

}  // namespace vq2::ui
