// frmListe, the modeless list window of "Current FS Directory List", built
// from a ListWindowLayout: the grid MSFlexGrid1 with its seven columns, a
// click highlighting the whole row, a click on a header sorting by its
// column, a double-click on a row opening the file or entering the
// directory, and a double-click beside the grid closing the window. What a
// row holds, how rows sort and what a double-click does are the commands'
// (directory_list.h): the window keeps the listed members in a
// DirectoryListModel, shows the cells it renders, and hands the member of a
// double-clicked row, with the main window's OpenFile, to ActivateListRow.
//
// Beyond that, as a desktop window: it opens at the layout's size but never
// larger than the screen's free area, and can be resized: the grid follows,
// and its name column gives and takes the width, so that the other columns
// keep their widths and stay in view;
// Enter on a row does what a double-click does, Escape closes, Delete and F2
// delete and rename the row's member; rows can be selected together (Ctrl,
// Shift); a context menu copies the selected files or all files out to a
// folder, and deletes or renames a row's member (list_window_commands.h);
// rows dragged out are copied to a temporary folder and handed over as
// files; host files dropped on it are recorded (dropped_files.h).
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vq2/files.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/session.h"

class QMenu;
class QMimeData;
class QTableWidget;
class QTemporaryDir;

namespace vq2::qt {

class FrmListe final : public QWidget, public ui::DirectoryListView {
  Q_OBJECT

 public:
  // A window over session, which must outlive it, laid out as layout says.
  // With a parent it stays above it but never blocks it.
  FrmListe(const ui::ListWindowLayout& layout, ui::Session& session,
           QWidget* parent = nullptr);
  ~FrmListe() override;

  // The grid, MSFlexGrid1: one row per member under its header.
  QTableWidget& grid() { return *grid_; }
  // Whether the window is loaded: from a listing until it is closed.
  bool loaded() const override { return loaded_; }

  // How the window's commands run: through the main window's RunCommand, so
  // that they run one at a time like every other. Without one they run at
  // once against the session.
  using CommandRunner = std::function<void(const ui::Command&)>;
  void set_command_runner(CommandRunner runner) { runner_ = std::move(runner); }

  // What the grid's style leaves beside a cell's text, both sides together.
  // Each column is this much wider than its sample text and margin, so that
  // the sample fits whole instead of being cut short.
  static int CellTextPadding(const QWidget& grid);

  // The context menu for the grid's row (-1: beside the rows): "Copy Out
  // To..." (the selected files; needs one), "Delete" and "Rename" (the row's
  // member; Rename only for a file), a separator, "Copy All Out To..."
  // (needs a file in the listing). Its actions run the commands when
  // triggered.
  std::unique_ptr<QMenu> ContextMenuFor(int row);

  // The members of the selected rows, in the order shown.
  std::vector<ListRow> SelectedRows() const;

  // What a drag of the selected rows carries: the selected files copied
  // (as OpenFile copies them) into a new temporary folder, as file URLs;
  // null when no file is selected or none could be copied.
  std::unique_ptr<QMimeData> MimeDataForDrag();

  void ShowListing(std::vector<ListRow> rows) override;
  void SetBusy(bool busy) override;
  void Close() override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Grid;

  // What each activation sets: the caption, the header texts, the column
  // widths and alignments, and column 0 as the current one.
  void Activate();
  void Fill();
  // Gives the name column the viewport's width the other columns leave,
  // but no less than NameColumnMinimum: the other columns keep the widths
  // Activate gave them and stay in view whenever the grid is wide enough.
  void FitNameColumn();
  // The narrowest the name column becomes: its longest shown name or
  // sixteen characters of its sample, whichever is less, with the cell's
  // padding.
  int NameColumnMinimum() const;
  // Makes column 0 of row current and highlights the whole row.
  void SelectRow(int row);
  void SortBy(int column);
  void RowDoubleClicked(int row);
  // Whether a key the window sees first was one of its own.
  bool HandleKey(int key);
  void ShowContextMenu(const QPoint& position);
  void DeleteRow(int row);
  void RenameRow(int row);
  void CopyOut(std::vector<ListRow> rows);
  void Run(const ui::Command& command);
  // Starts dragging the selected files out, as copies.
  void DragRowsOut();
  // Puts the window in the screen's free area, at most as large as it.
  void FitOnScreen(bool centre);

  const ui::ListWindowLayout& layout_;
  ui::Session& session_;
  QTableWidget* grid_ = nullptr;  // a Grid
  ui::DirectoryListModel model_;
  // The directory path listed, as volume bytes: where a rename looks for
  // the new name.
  std::string listed_path_;
  bool loaded_ = false;
  CommandRunner runner_;
  // The copies of the rows dragged out last; they stay until the next drag
  // or the window goes, for the program that took them.
  std::unique_ptr<QTemporaryDir> drag_folder_;
};

}  // namespace vq2::qt
