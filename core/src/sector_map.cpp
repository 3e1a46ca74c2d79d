/*
 * Builds a map that gives each sector of the volume one kind and, where known, an owner. Live
 * objects are walked first, then deleted ones are sought in the sectors they do not hold. The
 * rules then paint in order of priority, and the first to reach a sector keeps it: bad sectors,
 * system structures, live runs, deleted runs still whole, and last what the DAT says of the rest.
 */
#include "vq2/sector_map.h"

#include <utility>

#include "deleted_scan.h"
#include "live_objects.h"
#include "vq2/undelete.h"

namespace vq2 {
namespace {

using internal::HeldRun;
using internal::LiveKind;
using internal::LiveObject;

struct RunKinds {
  SectorKind descriptor;
  SectorKind data;
};

RunKinds KindsOf(LiveKind kind) {
  switch (kind) {
    case LiveKind::kRoot:
      return {SectorKind::kRootDescriptor, SectorKind::kRootData};
    case LiveKind::kDirectory:
      return {SectorKind::kDirectoryDescriptor, SectorKind::kDirectoryData};
    case LiveKind::kFile:
      return {SectorKind::kFileDescriptor, SectorKind::kFileData};
    // Leaves the switch for the return below, which also serves values outside the enumeration.
    case LiveKind::kStartup:
      break;
  }
  return {SectorKind::kStartupDescriptor, SectorKind::kStartupData};
}

// Fills the cells no earlier rule took; a sector that did not read is
// unread whatever the rule would make of it, keeping the rule's owner.
class Painter {
 public:
  Painter(SectorMap& map, const SectorSet& unread)
      : map_(map), unread_(unread), taken_(kVolumeSectors) {}

  void Paint(uint32_t sector, SectorKind kind, const SectorOwner& owner = {}) {
    // An address past the last sector, as a damaged volume may give, is ignored.
    if (sector > kLastSector || taken_[sector]) return;
    taken_[sector] = true;
    // A sector painted bad stays bad even when it also did not read.
    map_.cells[sector] = {unread_.test(sector) && kind != SectorKind::kBad
                              ? SectorKind::kUnread
                              : kind,
                          owner};
  }

 private:
  SectorMap& map_;
  const SectorSet& unread_;
  std::vector<bool> taken_;
};

}  // namespace

Result<SectorMap> MapSectors(Volume& volume, const SectorSet* bad,
                             ProgressObserver* observer) {
  SectorSet unread;
  Result<std::vector<LiveObject>> live =
      internal::WalkLiveObjects(volume, Step::kReadTree, observer, &unread);
  if (!live.ok()) return {live.outcome};
  Result<std::vector<DeletedObject>> deleted =
      internal::ScanDeleted(volume, live.value, observer, &unread);
  if (!deleted.ok()) return {deleted.outcome};

  Result<SectorMap> result;
  result.value.cells.resize(kVolumeSectors);
  Painter painter(result.value, unread);
  for (uint32_t s = 0; bad && s < kVolumeSectors; ++s) {
    if (bad->test(s)) painter.Paint(s, SectorKind::kBad);
  }
  const VolumeState& state = volume.state();
  painter.Paint(kBootSectorAddress, SectorKind::kBootSector);
  painter.Paint(state.mat_address, SectorKind::kMat);
  for (uint32_t k = 0; k < state.dat_sector_count && k < kDatSectors; ++k) {
    painter.Paint(state.dat_address + k, SectorKind::kDat);
  }
  for (const LiveObject& object : live.value) {
    const RunKinds kinds = KindsOf(object.kind);
    const SectorOwner owner{object.address, object.path};
    for (const HeldRun& run : object.runs) {
      // Each run starts with its descriptor: a run at 100 with count 4 paints 100 as descriptor
      // and 101 to 103 as data.
      painter.Paint(run.first, kinds.descriptor, owner);
      for (uint32_t s = run.first + 1; s < run.first + run.count; ++s) {
        painter.Paint(s, kinds.data, owner);
      }
    }
  }
  const std::span<const uint8_t, kDatBytes> dat = volume.dat_table();
  for (const DeletedObject& object : deleted.value) {
    // One reused sector rules out the whole object; its other sectors are left to the remaining
    // rules.
    if (!object.reused.empty()) continue;
    const SectorOwner owner{object.address, object.name};
    for (uint32_t s = object.address; s < object.address + object.run_sectors;
         ++s) {
      painter.Paint(s, SectorKind::kFreeDeletedWhole, owner);
    }
  }
  // Must come last, since it claims every sector still untaken. One the DAT has in use, but no
  // rule above claimed, becomes unowned.
  for (uint32_t s = 0; s < kVolumeSectors; ++s) {
    painter.Paint(
        s, dat[s] == dat::kFree ? SectorKind::kFree : SectorKind::kUnowned);
  }
  return result;
}

}  // namespace vq2
