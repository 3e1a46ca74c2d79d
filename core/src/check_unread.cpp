#include "vq2/check_unread.h"

#include <algorithm>
#include <array>

namespace vq2 {
namespace {

// The kinds whose count is the run of sectors from sector they are about.
constexpr std::array kRunKinds = {FindingKind::kLeak, FindingKind::kOrphanData};

// The kinds judged on the DAT's codes.
constexpr std::array kDatKinds = {
    FindingKind::kSystemCode,   FindingKind::kRunFree,
    FindingKind::kMemberCode,   FindingKind::kLeak,
    FindingKind::kOrphanData,   FindingKind::kMatFreeCount,
    FindingKind::kMatFirstFree, FindingKind::kMatSignature};

// The kinds about sectors that nothing the walk met holds.
constexpr std::array kUnheldKinds = {FindingKind::kLeak,
                                     FindingKind::kOrphanData};

template <std::size_t N>
bool OneOf(FindingKind kind, const std::array<FindingKind, N>& kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool Unread(const SectorSet& unread, uint32_t sector) {
  return sector <= kLastSector && unread.test(sector);
}

}  // namespace

UnreadKeeper::UnreadKeeper(RepairDecider* inner, const SectorSet& unread,
                           const DamageReport& damage)
    : inner_(inner), unread_(unread) {
  for (const StructureDamage& structure : damage.structures) {
    if (structure.structure == SystemStructure::kDat) dat_unread_ = true;
    // Without the boot sector, the MAT or the RDT no member is known.
    if (structure.structure != SystemStructure::kDat) members_unknown_ = true;
  }
  for (const MemberDamage& member : damage.members) {
    if (member.descriptor_unread || member.members_unknown) {
      members_unknown_ = true;
    }
  }
}

bool UnreadKeeper::Repair(const Finding& finding) {
  if (Keeps(finding)) return false;
  return inner_ != nullptr && inner_->Repair(finding);
}

bool UnreadKeeper::Keeps(const Finding& finding) const {
  if (Unread(unread_, finding.sector) ||
      (finding.holder != 0 && Unread(unread_, finding.holder)) ||
      (finding.shared != 0 && Unread(unread_, finding.shared))) {
    return true;
  }
  if (OneOf(finding.kind, kRunKinds)) {
    for (uint32_t k = 0; k < finding.count; ++k) {
      if (Unread(unread_, finding.sector + k)) return true;
    }
  }
  if (dat_unread_ && OneOf(finding.kind, kDatKinds)) return true;
  return members_unknown_ && OneOf(finding.kind, kUnheldKinds);
}

}  // namespace vq2
