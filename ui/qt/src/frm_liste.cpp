#include "vq2/qt/frm_liste.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "host_drop.h"
#include "qt_text.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/list_window_commands.h"

namespace vq2::qt {
namespace {

// The return after the switch covers a value outside the enumerators, which then reads as left
// aligned.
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

// The name column gives and takes what the window's width leaves over, but
// keeps at least the longest name shown or this many characters of its
// sample, whichever is less; a longer name is elided in the middle.
constexpr int kNameMinimumCharacters = 16;

// The smallest the window can be made: the header and a few rows of the
// first columns.
constexpr QSize kMinimumSize(320, 200);

// The context menu's entries.
constexpr char kCopyOutText[] = "Copy Out To...";
constexpr char kDeleteText[] = "Delete";
constexpr char kRenameText[] = "Rename";
constexpr char kCopyAllOutText[] = "Copy All Out To...";

}  // namespace

// The grid: a table whose drags carry copies of the selected files, and
// which hands host files dropped on it to the window.
class FrmListe::Grid final : public QTableWidget {
 public:
  // The window is also the Qt parent, which deletes the grid, so window_ is a plain pointer that
  // owns nothing.
  Grid(int rows, int columns, FrmListe* window)
      : QTableWidget(rows, columns, window), window_(window) {}

 protected:
  // Takes the place of the table's own drag, which would carry cell data that other programs can't
  // use as files. The base class is not called.
  void startDrag(Qt::DropActions /*supported*/) override {
    window_->DragRowsOut();
  }
  // The three drag handlers pass the event straight to the window, so a drop gets the same answer
  // over the grid as over the margins. The base class would judge it by the table's own item
  // format instead.
  void dragEnterEvent(QDragEnterEvent* event) override {
    window_->dragEnterEvent(event);
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    window_->dragMoveEvent(event);
  }
  void dropEvent(QDropEvent* event) override { window_->dropEvent(event); }

 private:
  FrmListe* window_;
};

FrmListe::FrmListe(const ui::ListWindowLayout& layout, ui::Session& session,
                   QWidget* parent)
    : QWidget(parent), layout_(layout), session_(session) {
  setObjectName(FromView(layout.object_name));
  setWindowFlags(Qt::Window);
  setWindowModality(Qt::NonModal);
  setWindowTitle(FromView(layout.design_caption));
  // The layout's size to start with; a person may make it larger or
  // smaller, and the grid follows (resizeEvent).
  resize(ui::TwipsToPixels(layout.width_twips),
         ui::TwipsToPixels(layout.height_twips));
  setMinimumSize(kMinimumSize);
  setFont(QFont(FromView(layout.font_family), layout.font_points));
  setAcceptDrops(true);

  grid_ = new Grid(0, ColumnCount(layout), this);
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
  // Ctrl and Shift select several rows, for copying out together.
  grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid_->setWordWrap(false);
  // A name the column cannot hold keeps its beginning and its extension.
  grid_->setTextElideMode(Qt::ElideMiddle);
  grid_->setDragDropMode(QAbstractItemView::DragDrop);
  grid_->setDefaultDropAction(Qt::CopyAction);
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  QHeaderView* header = grid_->horizontalHeader();
  header->setSectionsClickable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);

  connect(grid_, &QTableWidget::cellClicked, this, [this](int row, int) {
    // Ctrl and Shift add to the selection, which the grid has made already.
    if (QApplication::keyboardModifiers() &
        (Qt::ControlModifier | Qt::ShiftModifier)) {
      grid_->setCurrentCell(row, 0, QItemSelectionModel::NoUpdate);
      return;
    }
    SelectRow(row);
  });
  connect(grid_, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { RowDoubleClicked(row); });
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int column) { SortBy(column); });
  connect(grid_, &QWidget::customContextMenuRequested, this,
          &FrmListe::ShowContextMenu);
  // The window sees the keys before the grid does, and the viewport's
  // width, which a vertical scroll bar changes too, before it is painted.
  grid_->installEventFilter(this);
  grid_->viewport()->installEventFilter(this);
}

FrmListe::~FrmListe() = default;

// The style draws cell text in from each side by its focus margin plus one pixel. A margin of 2
// gives 2 * (2 + 1) = 6 pixels, which Activate adds so that the sample text fits without being
// cut.
int FrmListe::CellTextPadding(const QWidget& grid) {
  return 2 * (grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                        &grid) +
              1);
}

int FrmListe::NameColumnMinimum() const {
  const int name = static_cast<int>(ui::kNameColumn);
  const QFontMetrics metrics(grid_->font());
  int longest = 0;
  for (int r = 0; r < grid_->rowCount(); ++r) {
    if (const QTableWidgetItem* item = grid_->item(r, name)) {
      longest = std::max(longest, metrics.horizontalAdvance(item->text()));
    }
  }
  const QString sample =
      FromView(layout_.columns[ui::kNameColumn].sample.substr(
          0, kNameMinimumCharacters));
  return std::min(longest, metrics.horizontalAdvance(sample)) +
         CellTextPadding(*grid_);
}

void FrmListe::ShowListing(std::vector<ListRow> rows) {
  model_ = ui::DirectoryListModel(std::move(rows));
  // Kept with the rows because the session may move to another directory while this listing is
  // still on show; RenameRow needs the directory the rows came from.
  listed_path_ = session_.volume().state().current_directory_path;
  Fill();
  // True for the first listing and for the first after a close, since closeEvent clears loaded_. A
  // new listing in an open window leaves its place and size as they are.
  const bool loading = !loaded_;
  loaded_ = true;
  // The headers are there at once, whether or not the window manager makes
  // the window active.
  Activate();
  if (loading) FitOnScreen(true);
  show();
  // The window manager's frame is known only once the window is shown.
  if (loading) FitOnScreen(true);
  raise();
  activateWindow();
}

// Sets the cursor of this window only, not of the whole application.
void FrmListe::SetBusy(bool busy) {
  if (busy) {
    setCursor(Qt::WaitCursor);
  } else {
    unsetCursor();
  }
}

void FrmListe::Close() { close(); }

std::unique_ptr<QMenu> FrmListe::ContextMenuFor(int row) {
  auto menu = std::make_unique<QMenu>(this);
  menu->setObjectName(QStringLiteral("listContextMenu"));
  const bool on_row = row >= 0 && row < static_cast<int>(model_.size());
  const MemberKind kind = on_row
                              ? model_.row(static_cast<std::size_t>(row)).kind
                              : MemberKind::kOther;
  const std::vector<ListRow> selected = SelectedRows();
  auto is_file = [](const ListRow& r) { return r.kind == MemberKind::kFile; };

  QAction* copy_out = menu->addAction(QString::fromUtf8(kCopyOutText));
  copy_out->setObjectName(QStringLiteral("listCopyOut"));
  copy_out->setEnabled(std::any_of(selected.begin(), selected.end(), is_file));
  connect(copy_out, &QAction::triggered, this,
          [this, selected] { CopyOut(selected); });

  QAction* remove = menu->addAction(QString::fromUtf8(kDeleteText));
  remove->setObjectName(QStringLiteral("listDelete"));
  remove->setShortcut(QKeySequence::Delete);
  remove->setEnabled(kind == MemberKind::kFile ||
                     kind == MemberKind::kDirectory);
  connect(remove, &QAction::triggered, this, [this, row] { DeleteRow(row); });

  QAction* rename = menu->addAction(QString::fromUtf8(kRenameText));
  rename->setObjectName(QStringLiteral("listRename"));
  rename->setShortcut(QKeySequence(Qt::Key_F2));
  // One name is asked for: a rename of several rows would mean nothing.
  rename->setEnabled(kind == MemberKind::kFile && selected.size() <= 1);
  connect(rename, &QAction::triggered, this, [this, row] { RenameRow(row); });

  menu->addSeparator();
  QAction* copy_all = menu->addAction(QString::fromUtf8(kCopyAllOutText));
  copy_all->setObjectName(QStringLiteral("listCopyAllOut"));
  std::vector<ListRow> all;
  for (std::size_t r = 0; r < model_.size(); ++r) all.push_back(model_.row(r));
  copy_all->setEnabled(std::any_of(all.begin(), all.end(), is_file));
  connect(copy_all, &QAction::triggered, this, [this, all] { CopyOut(all); });
  return menu;
}

// Returns the selected rows from top to bottom, since the selection model promises no order:
// clicking row 4 and then row 1 with Ctrl gives 1, 4. An index past the end of the model is left
// out.
std::vector<ListRow> FrmListe::SelectedRows() const {
  std::vector<int> indexes;
  for (const QModelIndex& index : grid_->selectionModel()->selectedRows()) {
    indexes.push_back(index.row());
  }
  std::sort(indexes.begin(), indexes.end());
  std::vector<ListRow> rows;
  for (int index : indexes) {
    if (index < static_cast<int>(model_.size())) {
      rows.push_back(model_.row(static_cast<std::size_t>(index)));
    }
  }
  return rows;
}

bool FrmListe::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Activate();
  return QWidget::event(event);
}

bool FrmListe::eventFilter(QObject* watched, QEvent* event) {
  if (watched == grid_->viewport() && event->type() == QEvent::Resize) {
    FitNameColumn();
  }
  if (watched == grid_ && event->type() == QEvent::KeyPress &&
      HandleKey(static_cast<QKeyEvent*>(event)->key())) {
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool FrmListe::HandleKey(int key) {
  const int row = grid_->currentRow();
  switch (key) {
    case Qt::Key_Space:
      SelectRow(row);
      return true;  // nothing is opened
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // As a double-click on the row.
      RowDoubleClicked(row);
      return true;
    case Qt::Key_Escape:
      Close();
      return true;
    case Qt::Key_Delete:
      DeleteRow(row);
      return true;
    case Qt::Key_F2:
      if (grid_->selectionModel()->selectedRows().size() <= 1) RenameRow(row);
      return true;
    default:
      return false;
  }
}

// Reached when the key comes to the window itself rather than through the grid's event filter.
void FrmListe::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    Close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// A double-click on the margin around the grid closes the window. The event position and the
// grid's geometry are both in the window's coordinates, so they compare directly.
void FrmListe::mouseDoubleClickEvent(QMouseEvent* event) {
  // The grid's own double-clicks end here too when it does not take them.
  if (!grid_->geometry().contains(event->position().toPoint())) {
    Close();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

// Clearing loaded_ makes the next ShowListing place the window afresh, and a wait cursor set by
// SetBusy does not stay for that showing.
void FrmListe::closeEvent(QCloseEvent* event) {
  loaded_ = false;
  unsetCursor();
  QWidget::closeEvent(event);
}

void FrmListe::resizeEvent(QResizeEvent* event) {
  // The grid keeps its place and the layout's margins on the right and at
  // the bottom.
  const int left = ui::TwipsToPixels(layout_.grid.left);
  const int top = ui::TwipsToPixels(layout_.grid.top);
  // The margins are what the layout leaves beside its grid. With a layout 640 pixels wide and a
  // grid 600 wide at left 8, right is 32; a window widened to 800 then gets a grid of 760.
  const int right = ui::TwipsToPixels(layout_.width_twips) - left -
                    ui::TwipsToPixels(layout_.grid.width);
  const int bottom = ui::TwipsToPixels(layout_.height_twips) - top -
                     ui::TwipsToPixels(layout_.grid.height);
  grid_->setGeometry(left, top, std::max(1, width() - left - right),
                     std::max(1, height() - top - bottom));
  QWidget::resizeEvent(event);
}

void FrmListe::dragEnterEvent(QDragEnterEvent* event) {
  if (AcceptsHostDrop(*event)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void FrmListe::dragMoveEvent(QDragMoveEvent* event) {
  if (AcceptsHostDrop(*event)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void FrmListe::dropEvent(QDropEvent* event) {
  // The drop is tested again, as the grid passes its drops here without a test of its own.
  if (!AcceptsHostDrop(*event)) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The paths are copied out now, because the drag's data need not outlast this handler.
  RecordDropLater(this, HostPathsOf(*event->mimeData()),
                  [this](const ui::Command& command) { Run(command); });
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
  FitNameColumn();
  grid_->viewport()->update();
  if (grid_->rowCount() > 0) {
    grid_->setCurrentCell(std::max(grid_->currentRow(), 0), 0,
                          QItemSelectionModel::NoUpdate);
  }
}

void FrmListe::FitNameColumn() {
  const int name = static_cast<int>(ui::kNameColumn);
  int others = 0;
  for (int c = 0; c < grid_->columnCount(); ++c) {
    if (c != name) others += grid_->columnWidth(c);
  }
  grid_->setColumnWidth(
      name, std::max(NameColumnMinimum(), grid_->viewport()->width() - others));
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
  // The longest name shown may have changed the name column's minimum.
  FitNameColumn();
}

// Makes row the current row and the only selected one. A row outside the grid is ignored, which
// covers the -1 of an empty grid.
void FrmListe::SelectRow(int row) {
  if (row < 0 || row >= grid_->rowCount()) return;
  grid_->setCurrentCell(
      row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Keeps the row number selected, not the member: with row 2 current, row 2 is selected again after
// sorting, whatever it now holds. The number is read first because Fill replaces the cells.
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
  Run([this, member](ui::Session& session) {
    ui::ActivateListRow(session, *this, member, ui::OpenFile);
  });
}

// The position is in the coordinates of the grid's viewport, which rowAt expects and from which it
// is mapped to the screen. The menu runs until it closes, and the unique_ptr keeps it alive until
// then.
void FrmListe::ShowContextMenu(const QPoint& position) {
  const int row = grid_->rowAt(position.y());
  // A right-click on a row outside the selection selects that row alone.
  if (row >= 0 && !grid_->selectionModel()->isRowSelected(row, {})) {
    SelectRow(row);
  }
  std::unique_ptr<QMenu> menu = ContextMenuFor(row);
  menu->exec(grid_->viewport()->mapToGlobal(position));
}

// Acts on the one row given, even when several are selected. The member is copied so that the
// command does not depend on the model, which a new listing replaces.
void FrmListe::DeleteRow(int row) {
  if (row < 0 || row >= static_cast<int>(model_.size())) return;
  const ListRow member = model_.row(static_cast<size_t>(row));
  Run([member](ui::Session& session) {
    ui::DeleteListedMember(session, member);
  });
}

void FrmListe::RenameRow(int row) {
  if (row < 0 || row >= static_cast<int>(model_.size())) return;
  const ListRow member = model_.row(static_cast<size_t>(row));
  const std::string directory = listed_path_;
  Run([member, directory](ui::Session& session) {
    ui::RenameListedFile(session, member, directory);
  });
}

void FrmListe::CopyOut(std::vector<ListRow> rows) {
  Run([rows = std::move(rows)](ui::Session& session) {
    ui::CopyListedFilesOut(session, rows);
  });
}

void FrmListe::Run(const ui::Command& command) {
  if (runner_) {
    runner_(command);
  } else {
    command(session_);
  }
}

// Copies the selected files into a temporary folder and returns their URLs, as a drag can only
// name files that exist. Returns null when no file is selected, the folder can't be made or
// nothing was copied.
std::unique_ptr<QMimeData> FrmListe::MimeDataForDrag() {
  std::vector<ListRow> files;
  for (const ListRow& row : SelectedRows()) {
    if (row.kind == MemberKind::kFile) files.push_back(row);
  }
  if (files.empty()) return nullptr;
  auto folder = std::make_unique<QTemporaryDir>();
  if (!folder->isValid()) return nullptr;
  const std::filesystem::path target(
      QFile::encodeName(folder->path()).toStdString());
  std::vector<std::filesystem::path> copied;
  // The command refers to local variables, so runner_ must finish it before returning.
  Run([&](ui::Session& session) {
    copied = ui::CopyListedFilesInto(session, files, target);
  });
  if (copied.empty()) return nullptr;
  QList<QUrl> urls;
  for (const std::filesystem::path& path : copied) {
    urls << QUrl::fromLocalFile(QFile::decodeName(path.c_str()));
  }
  auto mime = std::make_unique<QMimeData>();
  mime->setUrls(urls);
  // Held after the drag, since the receiving program may still be reading. The folder before it is
  // deleted here, so a failed attempt above leaves that one in place.
  drag_folder_ = std::move(folder);
  return mime;
}

void FrmListe::DragRowsOut() {
  std::unique_ptr<QMimeData> mime = MimeDataForDrag();
  if (!mime) return;
  // With the grid as its source, the drag is refused by AcceptsHostDrop if it ends on a window of
  // this program.
  auto* drag = new QDrag(grid_);
  drag->setMimeData(mime.release());
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void FrmListe::FitOnScreen(bool centre) {
  QScreen* screen = this->screen();
  if (!screen) return;
  const QRect free_area = screen->availableGeometry();
  // What the window manager's frame adds around the window.
  const QSize frame_extra = frameGeometry().size() - geometry().size();
  // In a free area of 1024 by 768 with a frame adding 10 by 40, the inside may be at most 1014 by
  // 728.
  const QSize largest = free_area.size() - frame_extra;
  if (width() > largest.width() || height() > largest.height()) {
    resize(std::min(width(), largest.width()),
           std::min(height(), largest.height()));
  }
  QRect frame = frameGeometry();
  if (centre) frame.moveCenter(free_area.center());
  // Left and top come last, so a frame still larger than the free area keeps its top left corner
  // and title bar in view.
  if (frame.right() > free_area.right()) frame.moveRight(free_area.right());
  if (frame.bottom() > free_area.bottom()) frame.moveBottom(free_area.bottom());
  if (frame.left() < free_area.left()) frame.moveLeft(free_area.left());
  if (frame.top() < free_area.top()) frame.moveTop(free_area.top());
  move(frame.topLeft());
}

}  // namespace vq2::qt
