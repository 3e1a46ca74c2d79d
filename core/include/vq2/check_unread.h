// The checker on a rescued image: its unread sectors hold zeros that were
// never read, so no finding that rests on them is repaired. A decider that
// stands in front of another and says no to those, whatever the other says.
#pragma once

#include "vq2/check.h"
#include "vq2/damage_report.h"
#include "vq2/directory_walk.h"

namespace vq2 {

class UnreadKeeper final : public RepairDecider {
 public:
  // inner: the decider asked about every other finding (null: none is
  // repaired); damage: ReportDamage of the image and unread, which tells
  // whether the DAT was read and whether every member is known.
  UnreadKeeper(RepairDecider* inner, const SectorSet& unread,
               const DamageReport& damage);

  // No for a finding Keeps; else what inner says.
  bool Repair(const Finding& finding) override;

  // Whether finding rests on what was not read, and so is left as found:
  //   - a sector it names (sector, holder, shared, and for a run of sectors
  //     every one of them) is unread;
  //   - it judges DAT codes (system and member codes, runs free, sectors
  //     nothing holds, the MAT rebuilt or its counters) and a DAT sector
  //     is unread;
  //   - it is about sectors nothing holds (a leak, an orphan) while an
  //     unread descriptor or directory sector may hold them.
  bool Keeps(const Finding& finding) const;

 private:
  RepairDecider* inner_;
  SectorSet unread_;
  bool dat_unread_ = false;
  bool members_unknown_ = false;
};

}  // namespace vq2
