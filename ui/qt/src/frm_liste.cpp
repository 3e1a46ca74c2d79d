#include "vq2/qt/frm_liste.h"

#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <algorithm>
#include <utility>

#include "qt_text.h"
#include "vq2/ui/file_commands.h"

namespace vq2::qt {
namespace {

Qt::Alignment AlignmentOf(ui::CellAlignment alignment) {
  switch (alignment) {
    case ui::CellAlignment::kLeft:
      return Qt::AlignLeft | Qt::AlignVCenter;
    case ui::CellAlignment::kCentre:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case ui::CellAlignment::kRight:
      return Qt::AlignRight | Qt::AlignVCenter;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

int ColumnCount(const ui::ListWindowLayout& layout) {
  return static_cast<int>(layout.columns.size());
}

}  // namespace

FrmListe::FrmListe(const ui::ListWindowLayout& layout, ui::Session& session,
                   QWidget* parent)
    : QWidget(parent), layout_(layout), session_(session) {
  setObjectName(FromView(layout.object_name));
  setWindowFlags(Qt::Window);
  setWindowModality(Qt::NonModal);
  setWindowTitle(FromView(layout.design_caption));
  setFixedSize(ui::TwipsToPixels(layout.width_twips),
               ui::TwipsToPixels(layout.height_twips));
  setFont(QFont(FromView(layout.font_family), layout.font_points));

  grid_ = new QTableWidget(0, ColumnCount(layout), this);
  grid_->setObjectName(FromView(layout.grid_name));
  grid_->setGeometry(ui::TwipsToPixels(layout.grid.left),
                     ui::TwipsToPixels(layout.grid.top),
                     ui::TwipsToPixels(layout.grid.width),
                     ui::TwipsToPixels(layout.grid.height));
  // Rows as high as a line of the window's font, as the grid's rows are,
  // rather than the taller rows a table shows by default.
  QHeaderView* rows = grid_->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setMinimumSectionSize(1);
  rows->setDefaultSectionSize(QFontMetrics(font()).height() + 4);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setWordWrap(false);
  QHeaderView* header = grid_->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);

  connect(grid_, &QTableWidget::cellClicked, this,
          [this](int row, int) { SelectRow(row); });
  connect(grid_, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { RowDoubleClicked(row); });
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int column) { SortBy(column); });
  // The window sees the keys before the grid does.
  grid_->installEventFilter(this);
}

int FrmListe::CellTextPadding(const QWidget& grid) {
  return 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                        &grid) +
              1);
}

void FrmListe::ShowListing(std::vector<ListRow> rows) {
  model_ = ui::DirectoryListModel(std::move(rows));
  Fill();
  const bool loading = !loaded_;
  loaded_ = true;
  // The headers are there at once, whether or not the window manager makes
  // the window active.
  Activate();
  if (loading) Centre();
  show();
  // The window manager's frame is known only once the window is shown.
  if (loading) Centre();
  raise();
  activateWindow();
}

void FrmListe::SetBusy(bool busy) {
  if (busy) {
    setCursor(Qt::WaitCursor);
  } else {
    unsetCursor();
  }
}

void FrmListe::Close() { close(); }

bool FrmListe::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Activate();
  return QWidget::event(event);
}

bool FrmListe::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_ && event->type() == QEvent::KeyPress) {
    int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
      SelectRow(grid_->currentRow());
      return true;  // nothing is opened
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FrmListe::mouseDoubleClickEvent(QMouseEvent* event) {
  // The grid's own double-clicks end here too when it does not take them.
  if (!grid_->geometry().contains(event->position().toPoint())) {
    Close();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void FrmListe::closeEvent(QCloseEvent* event) {
  loaded_ = false;
  unsetCursor();
  QWidget::closeEvent(event);
}

void FrmListe::Activate() {
  setWindowTitle(FromView(ui::ListWindowCaption(layout_, session_)));
  const QFontMetrics metrics(font());
  for (int c = 0; c < ColumnCount(layout_); ++c) {
    const ui::ListColumn& column = layout_.columns[static_cast<size_t>(c)];
    auto* item = new QTableWidgetItem(FromView(column.header));
    item->setTextAlignment(AlignmentOf(column.alignment));
    grid_->setHorizontalHeaderItem(c, item);
    const int sample_twips =
        metrics.horizontalAdvance(FromView(column.sample)) * ui::kTwipsPerPixel;
    grid_->setColumnWidth(
        c, ui::TwipsToPixels(sample_twips + column.margin_twips) +
               CellTextPadding(*grid_));
  }
  grid_->viewport()->update();
  if (grid_->rowCount() > 0) {
    grid_->setCurrentCell(std::max(grid_->currentRow(), 0), 0,
                          QItemSelectionModel::NoUpdate);
  }
}

void FrmListe::Fill() {
  grid_->clearContents();
  grid_->setRowCount(static_cast<int>(model_.size()));
  for (int r = 0; r < grid_->rowCount(); ++r) {
    const ui::ListRowCells row = model_.Cells(static_cast<size_t>(r));
    for (int c = 0; c < ColumnCount(layout_); ++c) {
      auto* item = new QTableWidgetItem(FromView(row[static_cast<size_t>(c)]));
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
      item->setTextAlignment(
          AlignmentOf(layout_.columns[static_cast<size_t>(c)].alignment));
      // Column 0 is a fixed column, drawn like the header.
      if (c == 0) item->setBackground(palette().button());
      grid_->setItem(r, c, item);
    }
  }
}

void FrmListe::SelectRow(int row) {
  if (row < 0 || row >= grid_->rowCount()) return;
  grid_->setCurrentCell(
      row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void FrmListe::SortBy(int column) {
  if (column < 0 || column >= ColumnCount(layout_)) return;
  const int current = grid_->currentRow();
  model_.SortBy(static_cast<size_t>(column));
  Fill();
  SelectRow(current);
}

void FrmListe::RowDoubleClicked(int row) {
  if (row < 0 || row >= static_cast<int>(model_.size())) return;
  SelectRow(row);
  // A copy: the handling may close the window or list again.
  const ListRow member = model_.row(static_cast<size_t>(row));
  ui::ActivateListRow(session_, *this, member, ui::OpenFile);
}

void FrmListe::Centre() {
  if (QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

}  // namespace vq2::qt
