// What a rescue's unread sectors cost, in words: vq2 rescue prints these
// lines and the desktop's "Copy Disk to Image File..." shows them in its
// summary box.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vq2/damage_report.h"

namespace vq2::words {

// "sector 7" or "sectors 7-9".
std::string SectorsText(const SectorRange& range);

// The ranges joined by ", ".
std::string RangesText(const std::vector<SectorRange>& ranges);

// "the MAT (sector 1) unread: the volume's counts are lost".
std::string StructureDamageText(const StructureDamage& damage);

// "/DOCS/A.TXT: 2 of 5 sectors unread (sectors 40-41)"; shown_path is the
// member's path as the front end shows names.
std::string MemberDamageText(const MemberDamage& damage,
                             std::string_view shown_path);

// "2862 sectors rescued, 18 bad".
std::string RescueCountsText(uint32_t rescued, uint32_t bad);

}  // namespace vq2::words
