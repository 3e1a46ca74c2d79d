// "Current FS Directory List" (fsDirList) and the list window frmListe as
// data and logic: the window's layout, one table per program; the texts of a
// row; the sorting; what a double-click on a row does. The window itself is
// a widget of the front end, reached through DirectoryListView; nothing here
// knows a toolkit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vq2/files.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

// The grid's columns: "File No.", "File Name", "Type", "Attributes", "File
// Size   ", "Date", "Time".
inline constexpr std::size_t kListColumns = 7;
inline constexpr std::size_t kNumberColumn = 0;
inline constexpr std::size_t kNameColumn = 1;

// The texts of one row, UTF-8, column by column.
using ListRowCells = std::array<std::string, kListColumns>;

enum class CellAlignment { kLeft, kCentre, kRight };

// A column: its header, the text whose width in the window's font, plus the
// margin, is the column's width, and how its cells are aligned.
struct ListColumn {
  std::string_view header;
  std::string_view sample;
  int margin_twips;
  CellAlignment alignment;
};

// Lengths are in twips, 1/1440 inch: 15 to a pixel at 96 dots per inch.
inline constexpr int kTwipsPerPixel = 15;
// Twips as whole pixels, rounded to the nearest.
int TwipsToPixels(int twips);

struct TwipsRect {
  int left;
  int top;
  int width;
  int height;
};

struct ListWindowLayout {
  std::string_view object_name;  // "frmListe"
  // The caption before the first activation, and in disk_kivo always.
  std::string_view design_caption;
  // KIVO names the current directory in the caption on each activation.
  bool caption_names_directory;
  int width_twips;  // the window's area, centred on the screen when loaded
  int height_twips;
  std::string_view font_family;
  int font_points;
  std::string_view grid_name;  // "MSFlexGrid1"
  TwipsRect grid;
  std::span<const ListColumn> columns;
};

extern const ListWindowLayout kKivoListWindow;
extern const ListWindowLayout kDiskKivoListWindow;

// The caption the window takes on activation: in KIVO " FS [ ", the current
// directory path and " ] Directory List"; in disk_kivo " FS Directory List".
std::string ListWindowCaption(const ListWindowLayout& layout,
                              const Session& session);

// The row of a member: its descriptor address in decimal; its name; "File"
// for an FDT, "DIR" for a DDT, "-" otherwise; its attribute text; for a file
// its size in decimal and " bytes ", else nothing; its last change as
// dd/mm/ccyy and hh:mm:ss.
ListRowCells ListRowText(const ListRow& row);

// Sorts the rows ascending by column, keeping the order of equal cells: the
// "File No." column by the addresses (9 before 10), the others by their
// cell texts without regard to case (Latin-1 letters included). A column
// past the last changes nothing.
void SortListRows(std::vector<ListRow>& rows, std::size_t column);

// The rows the list window shows, as members in the order shown: the window
// renders each row's cells from it and hands the row itself, never its
// texts, to ActivateListRow.
class DirectoryListModel {
 public:
  DirectoryListModel() = default;
  explicit DirectoryListModel(std::vector<ListRow> rows)
      : rows_(std::move(rows)) {}

  std::size_t size() const { return rows_.size(); }
  // The member shown in row index, which must be below size().
  const ListRow& row(std::size_t index) const { return rows_.at(index); }
  // The cells of row index, as ListRowText gives them.
  ListRowCells Cells(std::size_t index) const {
    return ListRowText(row(index));
  }
  // Reorders the rows as SortListRows does.
  void SortBy(std::size_t column) { SortListRows(rows_, column); }

 private:
  std::vector<ListRow> rows_;
};

// The list window as the commands see it: modeless, loaded when a listing
// is shown and until it closes.
class DirectoryListView {
 public:
  virtual ~DirectoryListView() = default;
  // Shows rows as the listing, in place of the rows shown before, loading
  // the window (centred) when it is not loaded; then shows it without
  // blocking, so the main window stays usable.
  virtual void ShowListing(std::vector<ListRow> rows) = 0;
  // The hourglass pointer on the list window (true), or the default one.
  virtual void SetBusy(bool busy) = 0;
  // Closes (unloads) the window.
  virtual void Close() = 0;
  // Whether the window is loaded: from a listing until it is closed.
  virtual bool loaded() const { return false; }
};

// "Current FS Directory List": lists the current directory's members from
// its first data sector, in slot order up to the end of list (nothing when
// the sector cannot be read; a member whose descriptor cannot be read is
// left out), and shows them in the session's list window. Shows no message.
void ListCurrentDirectory(Session& session);

// After a command that may have changed what the window lists: lists the
// current directory again when the list window is loaded; else nothing.
void RefreshListing(Session& session);

// What a double-click on a "File" row calls with the row's descriptor
// address: the main window's OpenFile (file_commands.h). It is handed in by
// the window, so that the list does not depend on the file commands, which
// register the listing.
using OpenFileCall = std::function<bool(Session&, uint32_t file_number)>;

// A double-click on a data row of view. A file: the label reads "Open FS
// File FDT Number : " and its address, and open_file copies it out. A
// directory: ChangeDirectory with its name, trimmed, and, when that
// succeeds, the label reads "FS Directory : " and the new path; a failure
// shows nothing. Either way the list window's pointer is the hourglass
// meanwhile and the window closes after. A member of any other kind changes
// nothing. The double-click reads the volume under the guard a reading
// command has (Session::BeginCommand with kReadsVolume); when the guard
// refuses, after its warning, the window stays. Returns whether the window
// was closed.
bool ActivateListRow(Session& session, DirectoryListView& view,
                     const ListRow& row, const OpenFileCall& open_file);

}  // namespace vq2::ui
