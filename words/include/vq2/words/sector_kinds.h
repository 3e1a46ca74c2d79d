// How each kind of sector is drawn wherever the sector map is shown: its
// letter on a terminal, its name in an SVG, its terminal colour and its
// fill, and its legend. vq2 map and the desktop's Sector Map window draw
// from this one table, so the two pictures agree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vq2/sector_map.h"

namespace vq2::words {

struct SectorKindLook {
  SectorKind kind;
  char letter;
  const char* name;    // the SVG's class and data-kind
  const char* sgr;     // the terminal colour, an SGR parameter
  const char* fill;    // "#rrggbb"
  const char* legend;  // what the legend says of the kind
};

// Every kind, in the legend's order.
extern const std::span<const SectorKindLook> kSectorKindLooks;

// The look of kind; the first row for a kind the table lacks.
const SectorKindLook& LookOf(SectorKind kind);

// The position of kind's row in kSectorKindLooks, for counting per kind.
std::size_t LookIndex(SectorKind kind);

// What a map is of, above its grid: "Volume 'NAME', serial 4433-2211: 2863
// of 2880 sectors free". quoted_name is the name as the front end shows it,
// quotes included.
std::string MapHeadLine(std::string_view quoted_name, uint32_t serial,
                        uint32_t free_sectors);

}  // namespace vq2::words
