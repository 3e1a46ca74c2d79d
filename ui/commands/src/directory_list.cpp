#include "vq2/ui/directory_list.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "vq2/text.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/words/field_text.h"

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

// Each column's cell as Latin-1 bytes: the name as stored, every other cell
// ASCII. The grid shows them as UTF-8; sorting compares them as they are.
using CellText = std::string (*)(const ListRow& row);
constexpr std::array<CellText, kListColumns> kCellTexts = {
    [](const ListRow& row) { return std::to_string(row.address); },
    [](const ListRow& row) { return row.name; },
    [](const ListRow& row) {
      return std::string(words::MemberTypeText(row.kind));
    },
    [](const ListRow& row) { return words::AttributeText(row.attributes); },
    [](const ListRow& row) {
      return row.kind == MemberKind::kFile
                 ? std::to_string(row.file_size) + " bytes "
                 : std::string();
    },
    [](const ListRow& row) { return words::StampDateText(row.modified); },
    [](const ListRow& row) { return words::StampTimeText(row.modified); },
};

// A Latin-1 byte in lower case: A to Z and the accented capitals (but not
// the multiplication sign, 0xD7, which has no small form).
uint8_t FoldCase(uint8_t byte) {
  bool capital = (byte >= 'A' && byte <= 'Z') ||
                 (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7);
  return capital ? static_cast<uint8_t>(byte + 0x20) : byte;
}

std::string SortKey(const ListRow& row, std::size_t column) {
  std::string key = kCellTexts[column](row);
  for (char& c : key) {
    c = static_cast<char>(FoldCase(static_cast<uint8_t>(c)));
  }
  return key;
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
         VolumeToUtf8(session.volume().state().current_directory_path) +
         " ] Directory List";
}

ListRowCells ListRowText(const ListRow& row) {
  ListRowCells cells;
  for (std::size_t c = 0; c < kListColumns; ++c) {
    cells[c] = VolumeToUtf8(kCellTexts[c](row));
  }
  return cells;
}

void SortListRows(std::vector<ListRow>& rows, std::size_t column) {
  if (column >= kListColumns) return;
  if (column == kNumberColumn) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ListRow& a, const ListRow& b) {
                       return a.address < b.address;
                     });
    return;
  }
  // Keys are made once per row, not once per comparison; the rows move once.
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const ListRow& row : rows) keys.push_back(SortKey(row, column));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(
      order.begin(), order.end(),
      [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<ListRow> sorted;
  sorted.reserve(rows.size());
  for (std::size_t index : order) sorted.push_back(std::move(rows[index]));
  rows = std::move(sorted);
}

void ListCurrentDirectory(Session& session) {
  DirectoryListView* view = session.directory_list_view();
  if (!view) return;
  Volume& volume = session.volume();
  // A data sector that cannot be read lists nothing; the window shows all
  // the same, with its header row only.
  Result<std::vector<ListRow>> listed =
      ListDirectory(volume, volume.state().current_directory_address);
  view->ShowListing(listed.ok() ? std::move(listed.value)
                                : std::vector<ListRow>{});
}

void RefreshListing(Session& session) {
  DirectoryListView* view = session.directory_list_view();
  if (view && view->loaded()) ListCurrentDirectory(session);
}

bool ActivateListRow(Session& session, DirectoryListView& view,
                     const ListRow& row, const OpenFileCall& open_file) {
  if (row.kind == MemberKind::kOther) return false;
  // The window is no command of the main window's, but reads the volume as
  // one: under the same guard against other programs.
  std::optional<CommandScope> scope = session.BeginCommand(kReadsVolume);
  if (!scope) return false;
  DialogServices& dialogs = session.dialogs();
  switch (row.kind) {
    case MemberKind::kFile:
      dialogs.SetLabel("Open FS File FDT Number : " +
                       std::to_string(row.address));
      view.SetBusy(true);
      open_file(session, row.address);
      break;
    case MemberKind::kDirectory:
      view.SetBusy(true);
      if (ChangeDirectory(session, VolumeToUtf8(row.name)) > 0) {
        dialogs.SetLabel(
            "FS Directory : " +
            VolumeToUtf8(session.volume().state().current_directory_path));
      }
      break;
    case MemberKind::kOther:
      return false;
  }
  view.SetBusy(false);
  view.Close();
  return true;
}

}  // namespace vq2::ui
