#include "vq2/ui/sector_map_commands.h"

#include <algorithm>
#include <array>
#include <optional>

#include "vq2/text.h"
#include "vq2/volume.h"
#include "vq2/words/sector_kinds.h"

namespace vq2::ui {
namespace {

constexpr std::string_view kNoVolumeText =
    "No FS volume is open !\r\nOpen or build one first.";
constexpr std::string_view kMapNotReadText =
    "Reading Error ! The sector map could not be read.";

// Each entry that needs an open volume, and the rule it follows.
struct EntryRule {
  std::string_view object_name;
  bool (*enabled)(const Session& session);
};

constexpr std::array kEntryRules = {
    EntryRule{"kivoSectorMap", VolumeOpen},
};

// The buffers a picture is drawn from, end to end.
std::vector<uint8_t> StructuresOf(const Volume& volume) {
  std::vector<uint8_t> bytes;
  for (std::span<const uint8_t> part :
       {std::span<const uint8_t>(volume.boot_sector()),
        std::span<const uint8_t>(volume.mat()),
        std::span<const uint8_t>(volume.dat_table()),
        std::span<const uint8_t>(volume.rdt())}) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

std::string ImageOf(const Session& session) {
  return session.watched_image().string();
}

}  // namespace

bool VolumeOpen(const Session& session) {
  if (session.profile().loads_images && !session.image_loaded()) return false;
  return HasItsSignature(session.volume(), FixedStructure::kMat) &&
         HasItsSignature(session.volume(), FixedStructure::kRdt);
}

bool EntryEnabled(std::string_view object_name, const Session& session) {
  for (const EntryRule& rule : kEntryRules) {
    if (rule.object_name == object_name) return rule.enabled(session);
  }
  return true;
}

SectorMapPicture DrawSectorMap(Session& session) {
  Volume& volume = session.volume();
  SectorMapPicture picture;
  picture.writes = session.device_writes();
  picture.image = ImageOf(session);
  picture.structures = StructuresOf(volume);
  Result<SectorMap> map = MapSectors(volume);
  if (!map.ok() || map.value.cells.size() != kVolumeSectors) {
    picture.head_line = std::string(kMapNotReadText);
    return picture;
  }
  const VolumeState& state = volume.state();
  picture.head_line = words::MapHeadLine(
      "'" + VolumeToUtf8(TrimBlanks(state.volume_name)) + "'",
      state.volume_serial, state.free_sector_count);
  picture.ok = true;
  picture.cells = std::move(map.value.cells);
  std::vector<uint32_t> counts(words::kSectorKindLooks.size(), 0);
  for (const SectorCell& cell : picture.cells) {
    ++counts[words::LookIndex(cell.kind)];
  }
  for (std::size_t at = 0; at < counts.size(); ++at) {
    const words::SectorKindLook& look = words::kSectorKindLooks[at];
    picture.legend.push_back(
        {look.kind, look.fill,
         std::string(look.legend) + ": " + std::to_string(counts[at])});
  }
  return picture;
}

void ShowSectorMap(Session& session) {
  SectorMapView* view = session.sector_map_view();
  if (!view) return;
  if (!VolumeOpen(session)) {
    session.dialogs().MessageBox(kNoVolumeText, MessageKind::kWarning,
                                 kSectorMapTitle);
    return;
  }
  view->ShowMap(DrawSectorMap(session));
}

void RefreshSectorMap(Session& session) {
  SectorMapView* view = session.sector_map_view();
  if (!view || !view->shown()) return;
  const SectorMapPicture* drawn = view->drawn();
  if (drawn && drawn->writes == session.device_writes() &&
      drawn->image == ImageOf(session) &&
      drawn->structures == StructuresOf(session.volume())) {
    return;
  }
  // Read as a reading command reads, under the image's shared lock.
  std::optional<CommandScope> scope = session.BeginCommand(kReadsVolume);
  if (!scope) return;
  view->ShowMap(DrawSectorMap(session));
}

std::string SectorStatusText(const SectorMapPicture& picture, uint32_t sector) {
  if (!picture.ok || sector >= picture.cells.size()) return {};
  const uint32_t track = sector / kMapSectorsPerTrack;
  const SectorCell& cell = picture.cells[sector];
  // Sectors of a track count from 1, as the drive numbers them.
  std::string text = "Sector " + std::to_string(sector) + " (cylinder " +
                     std::to_string(track / kMapHeads) + ", head " +
                     std::to_string(track % kMapHeads) + ", sector " +
                     std::to_string(sector % kMapSectorsPerTrack + 1) +
                     "): " + words::LookOf(cell.kind).legend;
  if (!cell.owner.path.empty()) text += ", " + VolumeToUtf8(cell.owner.path);
  return text;
}

void RegisterSectorMapCommands(CommandRegistry& registry) {
  registry.Register("kivoSectorMap", ShowSectorMap, kReadsVolume);
}

}  // namespace vq2::ui
