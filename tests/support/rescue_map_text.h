// A rescue map's text for tests of the sub-commands that read one: every
// sector read but those given, which are bad.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "vq2/layout.h"
#include "vq2/rescue_map.h"

namespace vq2::test {

inline std::string MapWithBadSectors(const std::set<uint32_t>& bad) {
  SectorStatuses statuses;
  statuses.fill(ExtentStatus::kFinished);
  for (uint32_t sector : bad) statuses[sector] = ExtentStatus::kBadSector;
  return WriteRescueMap(
      FromSectorStatuses(statuses, kImageSize, CurrentStatus::kFinished, 3),
      "vq2 rescue SOURCE OUT --map MAP");
}

}  // namespace vq2::test
