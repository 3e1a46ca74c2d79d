/*
 * Copies a volume from a source that may have unreadable sectors, guided by a map of sector
 * statuses. Untried sectors are read in runs first, the sectors of failed runs are then read
 * singly, and those that still fail are retried. All passes share one status array: a pass picks
 * its sectors by status, and the result of the transfer sets the status that a later pass looks
 * for. At the end the array becomes a map again, from which a stopped rescue can go on.
 */
#include "vq2/rescue.h"

#include <algorithm>
#include <array>
#include <variant>
#include <vector>

namespace vq2 {

namespace {

// What each pass reads, what a sector becomes when its read fails, and what
// the map says the rescue is doing meanwhile.
struct PassRule {
  // Used to tell the progress callback which pass is at work.
  RescuePass pass;
  ExtentStatus on_failure;
  CurrentStatus doing;
};

// A failed run is marked non-scraped rather than bad, because one unreadable sector fails the
// whole run; the sector pass then sorts the good from the bad.
constexpr PassRule kTrackRule{RescuePass::kTracks, ExtentStatus::kNonScraped,
                              CurrentStatus::kCopying};
constexpr PassRule kSectorRule{RescuePass::kSectors, ExtentStatus::kBadSector,
                               CurrentStatus::kScraping};
constexpr PassRule kRetryRule{RescuePass::kRetries, ExtentStatus::kBadSector,
                              CurrentStatus::kRetrying};

// State of one rescue. The statuses are the run's own copy, but devices and callbacks are held by
// reference and must outlive it.
class RescueRun {
 public:
  // The limit includes kMaxRescueTransfer because buffer_ has room for no more sectors than that.
  RescueRun(SectorDevice& source, SectorDevice& target,
            const SectorStatuses& statuses, const RescueCallbacks& callbacks)
      : source_(source),
        target_(target),
        statuses_(statuses),
        callbacks_(callbacks),
        limit_(std::min({kMaxRescueTransfer, source.MaxSectorsPerTransfer(),
                         target.MaxSectorsPerTransfer()})) {}

  // Reads each run of consecutive sectors within one track that the test
  // picks, split at the transfer limit; false when the rescue stops.
  template <typename Picks>
  bool ReadTrackRuns(const PassRule& rule, uint32_t retry, Picks picks) {
    for (uint32_t track = 0; track < kTrackCount; ++track) {
      const uint32_t track_end = (track + 1) * kSectorsPerTrack;
      for (uint32_t first = track * kSectorsPerTrack; first < track_end;) {
        if (!picks(statuses_[first])) {
          ++first;
          continue;
        }
        uint32_t end = first + 1;
        // A run ends at the track's end, at the limit or at the first sector not picked. With a
        // limit of 8, 20 picked sectors in a row within a track go out as 8, 8 and 4.
        while (end < track_end && end - first < limit_ && picks(statuses_[end]))
          ++end;
        if (!Transfer(rule, retry, first, end - first)) return false;
        first = end;
      }
    }
    return true;
  }

  // Reads each sector the test picks on its own.
  template <typename Picks>
  bool ReadSectors(const PassRule& rule, uint32_t retry, Picks picks) {
    // The status is tested when the sector's turn comes and the loop does not go back, so a sector
    // that fails here waits for the next pass.
    for (uint32_t sector = 0; sector < kVolumeSectors; ++sector) {
      if (picks(statuses_[sector]) && !Transfer(rule, retry, sector, 1))
        return false;
    }
    return true;
  }

  // Here bad means not rescued: after a cancel with 2 bad and 3 untried sectors it is 5. The
  // progress reports count the two apart.
  RescueResult Finish(CurrentStatus status) {
    RescueResult result;
    result.map = Map(status);
    result.rescued = CountSectors(statuses_, ExtentStatus::kFinished);
    result.bad = kVolumeSectors - result.rescued;
    result.reads = reads_;
    result.cancelled = cancelled_;
    result.write_error = write_error_;
    result.write_failed_at = write_failed_at_;
    return result;
  }

  const PassRule& last_rule() const { return last_rule_; }

 private:
  // Until the first retry transfer last_retry_ is 0, and the map then gives pass 1.
  RescueMap Map(CurrentStatus status) const {
    return FromSectorStatuses(statuses_, position_, status,
                              last_retry_ > 0 ? last_retry_ : 1);
  }

  // False means that the rescue must stop, on a cancel or a failed write. A failed read is an
  // expected result: it is recorded in the statuses and returns true.
  bool Transfer(const PassRule& rule, uint32_t retry, uint32_t first,
                uint32_t count) {
    if (callbacks_.cancel && callbacks_.cancel()) {
      cancelled_ = true;
      return false;
    }
    // Set after the cancel test and before the read, so a cancel ahead of a pass's first transfer
    // still reports the pass before it, while a write error reports the current one.
    last_rule_ = rule;
    last_retry_ = retry;
    const std::size_t bytes = std::size_t{count} * kSectorSize;
    const int32_t sectors = static_cast<int32_t>(count);
    std::span<uint8_t> buffer(buffer_.data(), bytes);
    ++reads_;
    const bool read = source_.Read(first, sectors, buffer) == kTransferOk;
    int32_t written = kTransferOk;
    if (read) {
      written = target_.Write(first, sectors, buffer);
    } else if (statuses_[first] != ExtentStatus::kBadSector) {
      // Every sector of one transfer had one status: all are zeroed or
      // none, so the zeros go out in the one write.
      std::fill(buffer.begin(), buffer.end(), uint8_t{0});
      written = target_.Write(first, sectors, buffer);
    }
    // Returns before the statuses change, so the map keeps these sectors as they were and a later
    // run picks them again.
    if (written != kTransferOk) {
      write_error_ = written;
      write_failed_at_ = first;
      return false;
    }
    std::fill_n(statuses_.begin() + first, count,
                read ? ExtentStatus::kFinished : rule.on_failure);
    // The byte just past this transfer: sectors 8 and 9 leave the position at 10 * kSectorSize.
    position_ = uint64_t{first + count} * kSectorSize;
    Tell(rule, retry, first, count, read);
    return true;
  }

  void Tell(const PassRule& rule, uint32_t retry, uint32_t first,
            uint32_t count, bool read) const {
    if (!callbacks_.progress) return;
    // Built after the callback test, since it scans the statuses of the whole volume. It lives on
    // the stack, so the pointer in progress is valid only during the callback.
    const RescueMap map = Map(rule.doing);
    RescueProgress progress;
    progress.pass = rule.pass;
    progress.retry = retry;
    progress.first = first;
    progress.count = count;
    progress.read = read;
    progress.rescued = CountSectors(statuses_, ExtentStatus::kFinished);
    progress.bad = CountSectors(statuses_, ExtentStatus::kBadSector);
    // Includes sectors waiting to be scraped, not just those never read.
    progress.untried = kVolumeSectors - progress.rescued - progress.bad;
    progress.map = &map;
    callbacks_.progress(progress);
  }

  SectorDevice& source_;
  SectorDevice& target_;
  SectorStatuses statuses_;
  const RescueCallbacks& callbacks_;
  const uint32_t limit_;
  std::array<uint8_t, kMaxRescueTransfer * kSectorSize> buffer_{};
  uint64_t position_ = 0;
  uint32_t reads_ = 0;
  bool cancelled_ = false;
  int32_t write_error_ = kTransferOk;
  uint32_t write_failed_at_ = 0;
  PassRule last_rule_ = kTrackRule;
  uint32_t last_retry_ = 0;
};

bool NotTried(ExtentStatus status) { return status == ExtentStatus::kNonTried; }
// Sectors a track read failed on, here or in another tool's map.
bool ToScrape(ExtentStatus status) {
  return status == ExtentStatus::kNonScraped ||
         status == ExtentStatus::kNonTrimmed;
}
bool Bad(ExtentStatus status) { return status == ExtentStatus::kBadSector; }

}  // namespace

RescueResult Rescue(SectorDevice& source, SectorDevice& target,
                    const RescueMap& map, const RescueOptions& options,
                    const RescueCallbacks& callbacks) {
  auto statuses = ToSectorStatuses(map);
  // A map that does not convert is handed back as it came, before either device is read or
  // written.
  if (std::holds_alternative<MapError>(statuses)) {
    RescueResult refused;
    refused.map = map;
    refused.write_error = kTransferRefused;
    return refused;
  }
  RescueRun run(source, target, std::get<SectorStatuses>(statuses), callbacks);
  // With sectors_only, one pass takes untried and unscraped sectors alike, and failures become bad
  // at once. Otherwise && keeps the sector pass from starting once the track pass has stopped.
  bool going =
      options.sectors_only
          ? run.ReadSectors(kSectorRule, 0,
                            [](ExtentStatus status) {
                              return NotTried(status) || ToScrape(status);
                            })
          : run.ReadTrackRuns(kTrackRule, 0, NotTried) &&
                run.ReadSectors(kSectorRule, 0, ToScrape);
  // A retry pass with no bad sectors left makes no reads.
  for (uint32_t retry = 1; going && retry <= options.retries; ++retry) {
    going = run.ReadSectors(kRetryRule, retry, Bad);
  }
  // Finished means that the passes ran to their end; bad sectors may remain.
  return run.Finish(going ? CurrentStatus::kFinished : run.last_rule().doing);
}

}  // namespace vq2
