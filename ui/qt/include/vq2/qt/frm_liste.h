// frmListe, the modeless list window of "Current FS Directory List", built
// from a ListWindowLayout: the grid MSFlexGrid1 with its seven columns, a
// click highlighting the whole row, a click on a header sorting by its
// column, a double-click on a row opening the file or entering the
// directory, and a double-click beside the grid closing the window. What a
// row holds, how rows sort and what a double-click does are the commands'
// (directory_list.h): the window keeps the listed members in a
// DirectoryListModel, shows the cells it renders, and hands the member of a
// double-clicked row, with the main window's OpenFile, to ActivateListRow.
#pragma once

#include <QWidget>
#include <vector>

#include "vq2/files.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/session.h"

class QTableWidget;

namespace vq2::qt {

class FrmListe final : public QWidget, public ui::DirectoryListView {
  Q_OBJECT

 public:
  // A window over session, which must outlive it, laid out as layout says.
  // With a parent it stays above it but never blocks it.
  FrmListe(const ui::ListWindowLayout& layout, ui::Session& session,
           QWidget* parent = nullptr);

  // The grid, MSFlexGrid1: one row per member under its header.
  QTableWidget& grid() { return *grid_; }
  // Whether the window is loaded: from a listing until it is closed.
  bool loaded() const override { return loaded_; }

  // What the grid's style leaves beside a cell's text, both sides together.
  // Each column is this much wider than its sample text and margin, so that
  // the sample fits whole instead of being cut short.
  static int CellTextPadding(const QWidget& grid);

  void ShowListing(std::vector<ListRow> rows) override;
  void SetBusy(bool busy) override;
  void Close() override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // What each activation sets: the caption, the header texts, the column
  // widths and alignments, and column 0 as the current one.
  void Activate();
  void Fill();
  // Makes column 0 of row current and highlights the whole row.
  void SelectRow(int row);
  void SortBy(int column);
  void RowDoubleClicked(int row);
  void Centre();

  const ui::ListWindowLayout& layout_;
  ui::Session& session_;
  QTableWidget* grid_ = nullptr;
  ui::DirectoryListModel model_;
  bool loaded_ = false;
};

}  // namespace vq2::qt
