// Rescue of a worn medium: copies what can be read from a source device to a
// target device in passes, keeping a map of what was read, what failed and
// what is still to try, so that a rescue can stop and resume.
//
// The passes:
//   1. tracks: every track (18 sectors from a multiple of 18) not yet tried
//      is read in one transfer; a track that fails is left for pass 2;
//   2. sectors: every sector of the failed tracks is read on its own;
//   3. retries: each sector still unread is read again, up to the number of
//      retries asked for.
// Only sectors the map does not give as finished ('+') are read.
#pragma once

#include <cstdint>
#include <functional>

#include "vq2/rescue_map.h"
#include "vq2/sector_device.h"

namespace vq2 {

// No transfer of a rescue moves more than this many sectors, the raw
// drive's limit.
inline constexpr int32_t kMaxRescueTransfer = 63;

enum class RescuePass : uint8_t { kTracks = 1, kSectors = 2, kRetries = 3 };

struct RescueOptions {
  uint32_t retries = 0;  // rounds of pass 3
  // Reads every sector not yet tried on its own from the start, with no
  // track pass: for a medium whose track reads fail everywhere.
  bool sectors_only = false;
};

// Where a rescue stands after a transfer.
struct RescueProgress {
  RescuePass pass = RescuePass::kTracks;
  uint32_t retry = 0;  // in pass 3: the round, from 1
  uint32_t first = 0;  // the transfer's sectors
  uint32_t count = 0;
  bool read = false;     // whether the transfer read
  uint32_t rescued = 0;  // sectors finished ('+')
  uint32_t bad = 0;      // sectors that failed in passes 2 and 3 ('-')
  uint32_t untried = 0;  // the rest: not tried, or failed in a track
  const RescueMap* map = nullptr;  // the map as it stands, valid in the call
};

struct RescueCallbacks {
  // Told after each read transfer of the source.
  std::function<void(const RescueProgress&)> progress{};
  // Asked before each read; true stops the rescue there.
  std::function<bool()> cancel{};
};

struct RescueResult {
  RescueMap map;  // current status '+' once every pass has run
  uint32_t rescued = 0;
  uint32_t bad = 0;    // sectors not finished: failed or never tried
  uint32_t reads = 0;  // read transfers of the source
  bool cancelled = false;
  // A write to the target that failed ends the rescue: its first sector and
  // its result; the map records only what reached the target.
  int32_t write_error = 0;
  uint32_t write_failed_at = 0;
  bool ok() const { return write_error == 0 && !cancelled; }
};

// Rescues source onto target, resuming from map (NewRescueMap() for a new
// rescue).
// Refuses (write_error -1, before any transfer): a map that is not in whole
// sectors or does not cover the medium (ToSectorStatuses).
// Writes, in order, for each read transfer:
//   1. the sectors read, to the same sectors of the target, in one transfer;
//      or, for a read that failed, zeros over those of its sectors not yet
//      recorded bad, so a target never holds stale bytes where the source
//      gave none (a sector recorded bad had its zeros when first found);
//   2. nothing else: the map is handed to progress for the caller to keep.
// The source is only ever read, at most kMaxRescueTransfer sectors (and no
// more than either device takes) a transfer.
RescueResult Rescue(SectorDevice& source, SectorDevice& target,
                    const RescueMap& map, const RescueOptions& options,
                    const RescueCallbacks& callbacks = {});

}  // namespace vq2
