// What the list window offers beyond a double-click, as flows over the
// dialog services: copying listed files out to a folder of the person's
// choosing or to a given one, and deleting or renaming the member of a row
// with the flows of "Delete FS File", "Delete FS Directory" and "Rename FS
// File" after their lookups. Rows are the members as listed; each flow that
// changes the volume looks at the member again first, since the volume may
// have changed while the window stayed open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "vq2/files.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

// The folder dialog of "Copy Out To..." and "Copy All Out To...".
inline constexpr std::string_view kCopyOutDialogTitle = "COPY FS FILES TO";

// Copies the files among rows, in their order, into folder as OpenFile copies
// (its checks and warnings); rows that are no files are passed over; the
// first copy that fails ends it. A host file of the same name is replaced
// only when the replace question (DialogServices::AskReplace, titled " Copy
// FS File 'NAME'", giving the name, folder, and size and date of both files)
// answers Replace or Replace All; Skip passes the row over, and an "All"
// answers for every later file. Returns the host paths written, in order.
std::vector<std::filesystem::path> CopyListedFilesInto(
    Session& session, std::span<const ListRow> rows,
    const std::filesystem::path& folder);

// "Copy Out To..." and "Copy All Out To...": asks for the folder (Cancel
// ends it), then CopyListedFilesInto. After two or more copies the label
// reads "FS Files copied : " and their number, then "Windows Folder : " and
// the folder; after one it names the file as OpenFile leaves it. Returns
// the number of files copied.
std::size_t CopyListedFilesOut(Session& session, std::span<const ListRow> rows);

// Whether row still describes the member at its address: its descriptor
// reads, of the same kind and under the same name.
bool StillListed(Session& session, const ListRow& row);

// "Delete" on a row: for a file, DeleteFileMember; for a directory,
// DeleteDirectoryMember; then RefreshListing. A member that is not as listed
// any more is not found, as each command says it; a row of any other kind
// does nothing.
void DeleteListedMember(Session& session, const ListRow& row);

// "Rename" on a file row of the directory at directory_path (the path the
// window listed): RenameFileMember, after the same test, then
// RefreshListing. Any other row does nothing.
void RenameListedFile(Session& session, const ListRow& row,
                      std::string_view directory_path);

}  // namespace vq2::ui
