// What every sector of a volume is, as the disk holds them, for a front end
// that draws the 2880 sectors (80 cylinders, 2 heads, 18 sectors a track).
// No text and no colours: kinds and owners.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vq2/directory_walk.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

enum class SectorKind : uint8_t {
  kBootSector,
  kMat,
  kDat,
  kRootDescriptor,  // the RDT
  kRootData,
  kDirectoryDescriptor,  // a DDT, or a directory's continuation descriptor
  kDirectoryData,
  kFileDescriptor,  // an FDT, or a file's continuation FDT
  kFileData,
  kStartupDescriptor,
  kStartupData,
  kFree,
  kFreeDeletedWhole,  // free, and part of a deleted object still whole
  kUnowned,           // in use in the DAT, held by nothing
  kBad,               // bad in the rescue map given
  kUnread,            // the map's own read of it failed
};

// Who a sector belongs to: the descriptor address of the object (for a
// deleted one, its own), and its path (Latin-1, "/DOCS/B.TXT"; the startup
// file's name; a deleted object's name), empty when there is none or it
// would be longer than kMaxPathLength.
struct SectorOwner {
  uint32_t address = 0;
  std::string path;
  friend bool operator==(const SectorOwner&, const SectorOwner&) = default;
};

struct SectorCell {
  SectorKind kind = SectorKind::kFree;
  SectorOwner owner;  // objects' sectors only; unread ones where known
};

// One cell for each sector 0 to 2879, in sector order.
struct SectorMap {
  std::vector<SectorCell> cells;
};

// What each sector of the mounted volume is. In this order, the first that
// applies: bad (in bad, when given: a rescue map's UnreadSectors); the boot
// sector, the MAT and the DAT where the boot sector and the MAT put them; the
// runs of the live objects as the live tree meets them (the root, each
// directory walked once however often it is listed, their members, the startup
// file; continuations included), a sector two objects claim going to the first;
// the run of a deleted object still whole (FindDeleted) on a sector free in the
// DAT; free in the DAT; else in use and held by nothing. A sector the map
// reads (descriptors, directory data, the deleted-object scan's tracks) and
// cannot is unread instead, still with the owner whose run holds it: a
// directory's data sector keeps its directory, while a descriptor that did
// not read names no owner and what it held is missing from the map. A failed
// read thus never ends the map. Writes nothing.
Result<SectorMap> MapSectors(Volume& volume, const SectorSet* bad = nullptr,
                             ProgressObserver* observer = nullptr);

}  // namespace vq2
