// "Sector Map..." (kivoSectorMap) in the first menu of both programs: what
// the Sector Map window shows of the open volume (a cell a sector, 80
// cylinders of two heads of 18 sectors, coloured by kind as vq2 map colours
// them; the legend; the volume's name and free count; each sector's owner),
// when the entry may be chosen, and the window kept up to date after the
// commands that change the volume. The window itself is a widget of the
// front end, reached through SectorMapView.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vq2/sector_map.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

inline constexpr uint32_t kMapCylinders = 80;
inline constexpr uint32_t kMapHeads = 2;
inline constexpr uint32_t kMapSectorsPerTrack = 18;
static_assert(kMapCylinders * kMapHeads * kMapSectorsPerTrack ==
              kVolumeSectors);

inline constexpr std::string_view kSectorMapTitle = " FS Sector Map";

// One row of the legend: the kind's fill and words, and how many sectors
// are of that kind.
struct SectorMapLegendRow {
  SectorKind kind;
  std::string fill;  // "#rrggbb"
  std::string text;  // "file data: 12"
};

// What the window draws, UTF-8 throughout.
struct SectorMapPicture {
  // "Volume 'NAME', serial 4433-2211: 2863 of 2880 sectors free"; when the
  // map could not be read, what failed.
  std::string head_line;
  bool ok = false;                // whether cells holds the map
  std::vector<SectorCell> cells;  // sector order; owners as the volume has them
  std::vector<SectorMapLegendRow> legend;
  // What the picture was drawn from: the writes the session had sent, its
  // image, and the boot sector, MAT, DAT and RDT buffers, for telling
  // whether it is out of date.
  uint64_t writes = 0;
  std::string image;
  std::vector<uint8_t> structures;
};

// The Sector Map window as the commands see it: modeless, shown until it
// is closed.
class SectorMapView {
 public:
  virtual ~SectorMapView() = default;
  // Draws picture in place of what was drawn, showing the window (without
  // blocking) when it is not shown.
  virtual void ShowMap(const SectorMapPicture& picture) = 0;
  // Whether the window is shown.
  virtual bool shown() const = 0;
  // The picture drawn last; null before the first.
  virtual const SectorMapPicture* drawn() const = 0;
};

// Whether a volume is open for the map: KIVO has loaded an image, and the
// mounted MAT and RDT carry their signatures.
bool VolumeOpen(const Session& session);

// Whether the entry named object_name may be chosen now: "Sector Map..."
// only with a volume open (VolumeOpen); every other entry always.
bool EntryEnabled(std::string_view object_name, const Session& session);

// The picture of the session's volume (MapSectors); reads the tree, writes
// nothing. A failed read gives a picture that says so, with no cells.
SectorMapPicture DrawSectorMap(Session& session);

// "Sector Map...": with a volume open, draws it in the session's window;
// without one, a warning that none is open. Shows nothing else.
void ShowSectorMap(Session& session);

// After a command: draws the map again when the window is shown and the
// volume may have changed since it was drawn (a write went to the device,
// or the volume's fixed structures or image are others now), under the
// guard of a reading command (Session::BeginCommand with kReadsVolume),
// which may refuse with its warning; else nothing.
void RefreshSectorMap(Session& session);

// What the window's status line says of sector under the pointer:
// "Sector 43 (cylinder 1, head 0, sector 8): file data, /DOCS/A.TXT".
std::string SectorStatusText(const SectorMapPicture& picture, uint32_t sector);

// Registers "kivoSectorMap" for KIVO and disk_kivo.
void RegisterSectorMapCommands(CommandRegistry& registry);

}  // namespace vq2::ui
