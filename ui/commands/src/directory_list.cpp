#include "vq2/ui/directory_list.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "vq2/descriptors.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/ui/file_commands.h"

namespace vq2::ui {
namespace {

constexpr std::array kColumns = {
    ListColumn{"File No.", "File No.", 180, CellAlignment::kLeft},
    // As wide as the longest name: 64 letters "x".
    ListColumn{"File Name",
               "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
               "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
               0, CellAlignment::kLeft},
    ListColumn{"Type", "TYPE", 100, CellAlignment::kCentre},
    ListColumn{"Attributes", "rwxrwxrwx", 100, CellAlignment::kCentre},
    ListColumn{"File Size   ", "999,999,999,999", 100, CellAlignment::kRight},
    ListColumn{"Date", "99/99/9999/", 50, CellAlignment::kLeft},
    ListColumn{"Time", "99:99:99/", 100, CellAlignment::kLeft},
};
static_assert(kColumns.size() == kListColumns);
static_assert(kColumns[1].sample.size() == kMaxNameLength);

constexpr std::string_view kTypeFile = "File";
constexpr std::string_view kTypeDirectory = "DIR";

std::string_view TypeText(MemberKind kind) {
  switch (kind) {
    case MemberKind::kFile:
      return kTypeFile;
    case MemberKind::kDirectory:
      return kTypeDirectory;
    case MemberKind::kOther:
      break;
  }
  return "-";
}

// A Latin-1 byte in lower case: A to Z and the accented capitals (but not
// the multiplication sign, 0xD7, which has no small form).
uint8_t FoldCase(uint8_t byte) {
  bool capital = (byte >= 'A' && byte <= 'Z') ||
                 (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7);
  return capital ? static_cast<uint8_t>(byte + 0x20) : byte;
}

// The cell as Latin-1 bytes, which every text of the grid can be, folded.
std::string SortKey(const std::string& cell) {
  std::string key = Utf8ToLatin1(cell).value_or(cell);
  for (char& c : key) {
    c = static_cast<char>(FoldCase(static_cast<uint8_t>(c)));
  }
  return key;
}

uint64_t NumberOf(const std::string& cell) {
  uint64_t number = 0;
  std::from_chars(cell.data(), cell.data() + cell.size(), number);
  return number;
}

// The window both programs show; only KIVO names the directory in its
// caption.
constexpr ListWindowLayout ListWindow(bool caption_names_directory) {
  return {
      .object_name = "frmListe",
      .design_caption = " FS Directory List",
      .caption_names_directory = caption_names_directory,
      .width_twips = 10815,
      .height_twips = 7875,
      .font_family = "Arial",
      .font_points = 9,
      .grid_name = "MSFlexGrid1",
      .grid = {120, 240, 10580, 7410},
      .columns = kColumns,
  };
}

}  // namespace

int TwipsToPixels(int twips) {
  return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

const ListWindowLayout kKivoListWindow = ListWindow(true);
const ListWindowLayout kDiskKivoListWindow = ListWindow(false);

std::string ListWindowCaption(const ListWindowLayout& layout,
                              const Session& session) {
  if (!layout.caption_names_directory)
    return std::string(layout.design_caption);
  return " FS [ " +
         Latin1ToUtf8(session.volume().state().current_directory_path) +
         " ] Directory List";
}

ListRowCells ListRowText(const ListRow& row) {
  return {std::to_string(row.address),
          Latin1ToUtf8(row.name),
          std::string(TypeText(row.kind)),
          AttributeText(row.attributes),
          row.kind == MemberKind::kFile
              ? std::to_string(row.file_size) + " bytes "
              : std::string(),
          StampDateText(row.modified),
          StampTimeText(row.modified)};
}

void SortListRows(std::vector<ListRowCells>& rows, std::size_t column) {
  if (column >= kListColumns) return;
  if (column == kNumberColumn) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ListRowCells& a, const ListRowCells& b) {
                       return NumberOf(a[kNumberColumn]) <
                              NumberOf(b[kNumberColumn]);
                     });
    return;
  }
  // Keys are made once per row, not once per comparison.
  std::vector<std::pair<std::string, ListRowCells>> keyed;
  keyed.reserve(rows.size());
  for (ListRowCells& row : rows) {
    std::string key = SortKey(row[column]);
    keyed.emplace_back(std::move(key), std::move(row));
  }
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] = std::move(keyed[i].second);
  }
}

void ListCurrentDirectory(Session& session) {
  DirectoryListView* view = session.directory_list_view();
  if (!view) return;
  Volume& volume = session.volume();
  // A data sector that cannot be read lists nothing; the window shows all
  // the same, with its header row only.
  Result<std::vector<ListRow>> listed =
      ListDirectory(volume, volume.state().current_directory_address);
  std::vector<ListRowCells> rows;
  if (listed.ok()) {
    rows.reserve(listed.value.size());
    for (const ListRow& row : listed.value) rows.push_back(ListRowText(row));
  }
  view->ShowListing(std::move(rows));
}

bool ActivateListRow(Session& session, DirectoryListView& view,
                     const ListRowCells& row) {
  DialogServices& dialogs = session.dialogs();
  const std::string& type = row[kTypeColumn];
  if (type == kTypeFile) {
    const uint64_t number = NumberOf(row[kNumberColumn]);
    dialogs.SetLabel("Open FS File FDT Number : " + std::to_string(number));
    view.SetBusy(true);
    // A number too large for a sector address names no sector; OpenFile
    // then reports the descriptor it cannot read.
    OpenFile(session, static_cast<uint32_t>(std::min<uint64_t>(
                          number, std::numeric_limits<uint32_t>::max())));
  } else if (type == kTypeDirectory) {
    view.SetBusy(true);
    if (ChangeDirectory(session, row[kNameColumn]) > 0) {
      dialogs.SetLabel(
          "FS Directory : " +
          Latin1ToUtf8(session.volume().state().current_directory_path));
    }
  } else {
    return false;
  }
  view.SetBusy(false);
  view.Close();
  return true;
}

}  // namespace vq2::ui
