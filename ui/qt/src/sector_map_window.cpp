/*
 * Draws a disk's sectors as a grid of coloured cells and names the sector under the mouse. ShowMap
 * takes a picture, fills the head line and legend and asks for a repaint. The grid keeps no
 * picture of its own: it reads the window's and passes mouse positions back through SectorAt and
 * Hovered. SectorAt and CellCentre are inverses built on the same pixel constants, so a change to
 * the layout must reach both.
 */
#include "vq2/qt/sector_map_window.h"

#include <QEvent>
#include <QGridLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QVBoxLayout>

#include "qt_text.h"
#include "vq2/words/sector_kinds.h"

namespace vq2::qt {
namespace {

constexpr int kCell = 10;    // a cell's side, in pixels
// One pixel more than kCell, and that pixel is the line; SectorAt relies on the difference to tell
// a line from a cell.
constexpr int kPitch = 11;   // from one cell to the next: a line between
constexpr int kHeadGap = 6;  // between head 0's rows and head 1's
constexpr int kLeft = 22;    // room for the head's label
constexpr int kTop = 14;     // room for the cylinders' numbers
constexpr int kEvery = 10;   // cylinders numbered every this many
constexpr int kSwatch = 12;
constexpr QColor kLineColour(0xb8, 0xb8, 0xb8);

// The top pixel of a row, with rows counted through both heads. Row 1 starts at 14 + 11 = 25; rows
// of head 1 are pushed down by a further 6 pixels.
int RowTop(uint32_t row) {
  const uint32_t head = row / ui::kMapSectorsPerTrack;
  return kTop + static_cast<int>(row) * kPitch +
         static_cast<int>(head) * kHeadGap;
}

QColor FillOf(SectorKind kind) {
  return QColor(QString::fromLatin1(words::LookOf(kind).fill));
}

}  // namespace

// The grid itself: one column per cylinder, one row per sector of a track,
// head 0 above head 1.
class SectorMapWindow::Grid final : public QWidget {
 public:
  explicit Grid(SectorMapWindow& window) : QWidget(&window), window_(window) {
    setObjectName("mapGrid");
    // Without tracking, Qt sends move events only while a button is held, and the status line
    // would not follow the mouse.
    setMouseTracking(true);
    const int rows = static_cast<int>(ui::kMapHeads * ui::kMapSectorsPerTrack);
    // The height is taken from the last row's top, so it already includes the gap between the
    // heads.
    setFixedSize(kLeft + static_cast<int>(ui::kMapCylinders) * kPitch + 2,
                 RowTop(static_cast<uint32_t>(rows - 1)) + kPitch + 2);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    painter.setPen(palette().windowText().color());
    QFont small = font();
    small.setPointSizeF(7);
    painter.setFont(small);
    for (uint32_t cylinder = 0; cylinder < ui::kMapCylinders;
         cylinder += kEvery) {
      painter.drawText(kLeft + static_cast<int>(cylinder) * kPitch, kTop - 3,
                       QString::number(cylinder));
    }
    for (uint32_t head = 0; head < ui::kMapHeads; ++head) {
      painter.drawText(2, RowTop(head * ui::kMapSectorsPerTrack) + kCell,
                       QStringLiteral("H%1").arg(head));
    }
    // The cylinder numbers and head labels are drawn by now, so a window without a usable picture
    // still shows an empty frame.
    const ui::SectorMapPicture* picture = window_.drawn();
    if (!picture || !picture->ok) return;
    // The lines between the cells, so that the pale free cells stand out
    // from the window behind them.
    for (uint32_t head = 0; head < ui::kMapHeads; ++head) {
      // One grey rectangle per head goes under its cells, and what the cells leave uncovered
      // becomes the lines. Head 0's first cell has its centre at (27, 19) and its corner at (22,
      // 14), so the rectangle starts at (21, 13); the extra pixel of width and height closes the
      // far edges.
      const QPoint first = window_.CellCentre(head * ui::kMapSectorsPerTrack);
      painter.fillRect(first.x() - kCell / 2 - 1, first.y() - kCell / 2 - 1,
                       static_cast<int>(ui::kMapCylinders) * kPitch + 1,
                       static_cast<int>(ui::kMapSectorsPerTrack) * kPitch + 1,
                       kLineColour);
    }
    // The index into cells is the sector number itself, the same numbering that CellCentre and
    // SectorAt use.
    for (uint32_t sector = 0; sector < picture->cells.size(); ++sector) {
      const QPoint centre = window_.CellCentre(sector);
      painter.fillRect(centre.x() - kCell / 2, centre.y() - kCell / 2, kCell,
                       kCell, FillOf(picture->cells[sector].kind));
    }
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    window_.Hovered(window_.SectorAt(event->position().toPoint()));
  }

  // No move event comes once the mouse is outside, so the last sector's text has to be cleared
  // here.
  void leaveEvent(QEvent*) override { window_.Hovered(std::nullopt); }

  bool event(QEvent* event) override {
    // Tooltips are answered here because the text depends on the cell and not on the widget. On a
    // line, a margin or the gap between heads an open tip is hidden.
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      const std::optional<uint32_t> sector = window_.SectorAt(help->pos());
      const ui::SectorMapPicture* picture = window_.drawn();
      if (sector && picture) {
        QToolTip::showText(help->globalPos(),
                           FromView(ui::SectorStatusText(*picture, *sector)),
                           this);
      } else {
        QToolTip::hideText();
      }
      return true;
    }
    return QWidget::event(event);
  }

 private:
  SectorMapWindow& window_;
};

SectorMapWindow::SectorMapWindow(QWidget* parent)
    : QWidget(parent, Qt::Window) {
  // Qt::Window makes this a window of its own even when it has a parent, which still owns it.
  setObjectName("frmSectorMap");
  setWindowTitle(FromView(ui::kSectorMapTitle));
  auto* layout = new QVBoxLayout(this);
  head_line_ = new QLabel(this);
  head_line_->setObjectName("mapHeadLine");
  // Plain text keeps a name holding characters such as < from being read as markup.
  head_line_->setTextFormat(Qt::PlainText);
  QFont bold = head_line_->font();
  bold.setBold(true);
  head_line_->setFont(bold);
  layout->addWidget(head_line_);
  grid_ = new Grid(*this);
  layout->addWidget(grid_);
  status_ = new QLabel(this);
  status_->setObjectName("mapStatus");
  status_->setTextFormat(Qt::PlainText);
  // Keeps the height of a text line while the label is empty, so the window does not change size
  // as the mouse enters and leaves cells.
  status_->setMinimumHeight(status_->fontMetrics().height() + 4);
  layout->addWidget(status_);
  auto* legend = new QWidget(this);
  legend->setObjectName("mapLegend");
  legend_ = new QGridLayout(legend);
  legend_->setContentsMargins(0, 4, 0, 0);
  layout->addWidget(legend);
  // The window follows its contents' size, growing or shrinking with the legend, and cannot be
  // resized by hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

SectorMapWindow::~SectorMapWindow() = default;

QWidget& SectorMapWindow::grid() { return *grid_; }

void SectorMapWindow::ShowMap(const ui::SectorMapPicture& picture) {
  picture_ = picture;
  head_line_->setText(FromView(picture.head_line));
  // The legend in two columns, in the table's order.
  while (QLayoutItem* item = legend_->takeAt(0)) {
    // takeAt hands over the item but leaves the widget a child of the legend, so both are deleted;
    // the widget goes first because the item is what leads to it.
    delete item->widget();
    delete item;
  }
  // Rounded up, so the left column takes the odd row: 5 rows give half = 3, with rows 0 to 2 on
  // the left and 3 and 4 on the right at grid rows 0 and 1. An empty legend gives 0, but then the
  // loop that divides by it does not run.
  const int half = static_cast<int>((picture.legend.size() + 1) / 2);
  for (int at = 0; at < static_cast<int>(picture.legend.size()); ++at) {
    const ui::SectorMapLegendRow& row =
        picture.legend[static_cast<std::size_t>(at)];
    auto* swatch = new QLabel(legend_->parentWidget());
    swatch->setFixedSize(kSwatch, kSwatch);
    swatch->setStyleSheet(
        QStringLiteral("background: %1; border: 1px solid #808080;")
            .arg(FromView(row.fill)));
    auto* text = new QLabel(FromView(row.text), legend_->parentWidget());
    text->setObjectName(
        QStringLiteral("legend-%1")
            .arg(QString::fromLatin1(words::LookOf(row.kind).name)));
    // Each legend column takes two grid columns, swatch and text.
    const int column = at < half ? 0 : 2;
    legend_->addWidget(swatch, at % half, column);
    legend_->addWidget(text, at % half, column + 1);
  }
  // The old text described a sector of the previous picture.
  status_->clear();
  grid_->update();
  if (!isVisible()) show();
  raise();
}

std::optional<uint32_t> SectorMapWindow::SectorAt(const QPoint& point) const {
  const int x = point.x() - kLeft;
  // Negative values must go first: -5 / 11 is 0 in C++ and would count as column 0. For x = 55 the
  // offset is 33, column 3; for x = 65 it is 43, whose remainder 10 lies on a line.
  if (x < 0 || x % kPitch >= kCell) return std::nullopt;
  const uint32_t cylinder = static_cast<uint32_t>(x / kPitch);
  if (cylinder >= ui::kMapCylinders) return std::nullopt;
  for (uint32_t head = 0; head < ui::kMapHeads; ++head) {
    const int y = point.y() - RowTop(head * ui::kMapSectorsPerTrack);
    // A miss moves on to the next head instead of giving up, since the gap shifts head 1's rows
    // and a line by head 0's measure can be a cell by head 1's.
    if (y < 0 || y % kPitch >= kCell) continue;
    const uint32_t in_track = static_cast<uint32_t>(y / kPitch);
    if (in_track >= ui::kMapSectorsPerTrack) continue;
    // Sectors run through a track, then the other head, then the next cylinder; CellCentre takes
    // the number apart in the reverse order.
    return (cylinder * ui::kMapHeads + head) * ui::kMapSectorsPerTrack +
           in_track;
  }
  return std::nullopt;
}

QPoint SectorMapWindow::CellCentre(uint32_t sector) const {
  const uint32_t track = sector / ui::kMapSectorsPerTrack;
  const uint32_t cylinder = track / ui::kMapHeads;
  const uint32_t row = (track % ui::kMapHeads) * ui::kMapSectorsPerTrack +
                       sector % ui::kMapSectorsPerTrack;
  return {kLeft + static_cast<int>(cylinder) * kPitch + kCell / 2,
          RowTop(row) + kCell / 2};
}

void SectorMapWindow::Hovered(std::optional<uint32_t> sector) {
  if (!sector || !picture_) {
    status_->clear();
    return;
  }
  status_->setText(FromView(ui::SectorStatusText(*picture_, *sector)));
}

}  // namespace vq2::qt
