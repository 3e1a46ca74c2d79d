// Reading a rescue map (a GNU ddrescue mapfile) from a host file, for the
// sub-commands that take one.
#pragma once

#include <optional>
#include <string>

#include "messages.h"
#include "vq2/directory_walk.h"
#include "vq2/rescue_map.h"

namespace vq2::cli {

// The rescue map in the host file at path, its extents checked to cover the
// disk in whole sectors (ToSectorStatuses takes it).
// Refuses, printing "vq2: PATH: WHY" and returning nullopt:
//   - a path that is no regular file, or cannot be read whole;
//   - a file longer than an image (no map of a floppy is);
//   - text ParseRescueMap or ToSectorStatuses refuses, with its line.
std::optional<RescueMap> ReadRescueMapFile(Streams streams,
                                           const std::string& path);

// The sectors the rescue map at path records as not read ('+' is read;
// every other status is not), for --bad-map.
// Refuses as ReadRescueMapFile, printing why and returning nullopt.
std::optional<SectorSet> ReadUnreadSectors(Streams streams,
                                           const std::string& path);

}  // namespace vq2::cli
