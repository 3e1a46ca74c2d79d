// frmSectorMap, the modeless Sector Map window: the picture the commands
// make (sector_map_commands.h) drawn as a grid of 80 cylinders, each a
// column of head 0's 18 sectors above head 1's, every cell in its kind's
// fill; the legend of fills with their counts; the volume's name and free
// count above; and under the grid the sector the pointer rests on, with its
// owner (also as the cell's tooltip). What is drawn and said is the
// commands'; the window only paints it.
#pragma once

#include <QWidget>
#include <optional>

#include "vq2/ui/sector_map_commands.h"

class QLabel;
class QGridLayout;

namespace vq2::qt {

class SectorMapWindow final : public QWidget, public ui::SectorMapView {
  Q_OBJECT

 public:
  explicit SectorMapWindow(QWidget* parent = nullptr);
  ~SectorMapWindow() override;

  void ShowMap(const ui::SectorMapPicture& picture) override;
  bool shown() const override { return isVisible(); }
  const ui::SectorMapPicture* drawn() const override {
    return picture_ ? &*picture_ : nullptr;
  }

  // The sector whose cell holds point of the grid widget; nullopt between
  // cells and beside the grid.
  std::optional<uint32_t> SectorAt(const QPoint& point) const;
  // The centre of sector's cell in the grid widget.
  QPoint CellCentre(uint32_t sector) const;
  // The grid widget, "mapGrid".
  QWidget& grid();
  // The status line under the grid, "mapStatus".
  QLabel& status_line() { return *status_; }

 private:
  class Grid;
  void Hovered(std::optional<uint32_t> sector);

  std::optional<ui::SectorMapPicture> picture_;
  QLabel* head_line_ = nullptr;
  Grid* grid_ = nullptr;
  QLabel* status_ = nullptr;
  QGridLayout* legend_ = nullptr;
};

}  // namespace vq2::qt
