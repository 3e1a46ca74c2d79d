// What each kind of sector is called where vq2 names it: vq2 map's names,
// which vq2 diff --sectors uses too.
#pragma once

#include <string_view>

#include "vq2/sector_map.h"

namespace vq2::cli {

// The kind's short name, as the SVG's data-kind holds it ("file-data").
std::string_view SectorKindName(SectorKind kind);

}  // namespace vq2::cli
