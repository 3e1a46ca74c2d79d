// The deleted-object scan over a live tree walked already, for a caller
// that needs both (the sector map) without walking the tree twice.
#pragma once

#include <vector>

#include "live_objects.h"
#include "vq2/undelete.h"

namespace vq2::internal {

// FindDeleted's scan and judgement, with live as WalkLiveObjects gave it.
// With unread given, a transfer that fails is read again sector by sector
// (those live objects and the system hold excepted, and those in unread
// already), each sector that fails is added to unread and the scan goes on.
Result<std::vector<DeletedObject>> ScanDeleted(
    Volume& volume, const std::vector<LiveObject>& live,
    ProgressObserver* observer, SectorSet* unread = nullptr);

}  // namespace vq2::internal
