#include "vq2/medium_write.h"

#include <algorithm>
#include <array>
#include <span>

#include "vq2/services.h"
#include "vq2/volume.h"

namespace vq2 {

namespace {

using TrackBytes = std::array<uint8_t, kSectorsPerTrack * kSectorSize>;

// One transfer of a run of sectors, read or write.
using Move = std::function<int32_t(uint32_t first, int32_t count,
                                   std::span<uint8_t> bytes)>;

struct Moved {
  int32_t code = kTransferOk;
  uint32_t sector = 0;  // the first sector that failed
};

// Moves count sectors from first in runs of at most limit; after a failed
// run, moves its sectors one by one, so that the sector at fault is found,
// and fails only when one of them fails too.
Moved MoveTrack(const Move& move, uint32_t first, uint32_t count,
                uint32_t limit, std::span<uint8_t> bytes) {
  for (uint32_t at = first; at < first + count;) {
    const uint32_t run = std::min(limit, first + count - at);
    std::span<uint8_t> part =
        bytes.subspan((at - first) * kSectorSize, run * kSectorSize);
    if (move(at, static_cast<int32_t>(run), part) != kTransferOk) {
      for (uint32_t sector = at; sector < at + run; ++sector) {
        const int32_t code = move(
            sector, 1, part.subspan((sector - at) * kSectorSize, kSectorSize));
        if (code != kTransferOk) return {code, sector};
      }
    }
    at += run;
  }
  return {};
}

// The first sector of a track where written and read differ.
std::optional<uint32_t> FirstDifference(uint32_t first,
                                        std::span<const uint8_t> written,
                                        std::span<const uint8_t> read) {
  auto [at, _] = std::mismatch(written.begin(), written.end(), read.begin());
  if (at == written.end()) return std::nullopt;
  return first + static_cast<uint32_t>((at - written.begin()) / kSectorSize);
}

// A random source that gives nothing: the RDT template a Volume builds is
// read over by the mount, and draws nothing from the caller's source.
class UnusedRandom final : public RandomSource {
 public:
  void Reseed() override {}
  uint8_t NextByte() override { return 0; }
};

}  // namespace

MediumWriteResult WriteMedium(SectorDevice& source, SectorDevice& target,
                              const MediumWriteOptions& options,
                              const MediumWriteCallbacks& callbacks) {
  const uint32_t limit = static_cast<uint32_t>(std::clamp<int32_t>(
      std::min(source.MaxSectorsPerTransfer(), target.MaxSectorsPerTransfer()),
      1, kSectorsPerTrack));
  const Move read_source = [&](uint32_t first, int32_t count,
                               std::span<uint8_t> bytes) {
    return source.Read(first, count, bytes);
  };
  const Move write_target = [&](uint32_t first, int32_t count,
                                std::span<uint8_t> bytes) {
    return target.Write(first, count, bytes);
  };
  const Move read_target = [&](uint32_t first, int32_t count,
                               std::span<uint8_t> bytes) {
    return target.Read(first, count, bytes);
  };

  MediumWriteResult result;
  result.verified = options.verify;
  auto stop = [&](MediumWriteStop why, Moved moved) {
    result.stop = why;
    result.sector = moved.sector;
    result.code = moved.code;
    return result;
  };
  TrackBytes written{};
  TrackBytes read{};
  for (uint32_t track = 0; track < kTrackCount; ++track) {
    if (callbacks.cancel && callbacks.cancel()) {
      return stop(MediumWriteStop::kCancelled, {});
    }
    const uint32_t first = track * kSectorsPerTrack;
    if (Moved moved =
            MoveTrack(read_source, first, kSectorsPerTrack, limit, written);
        moved.code != kTransferOk) {
      return stop(MediumWriteStop::kSourceReadFailed, moved);
    }
    if (Moved moved =
            MoveTrack(write_target, first, kSectorsPerTrack, limit, written);
        moved.code != kTransferOk) {
      return stop(MediumWriteStop::kWriteFailed, moved);
    }
    if (options.verify) {
      if (Moved moved =
              MoveTrack(read_target, first, kSectorsPerTrack, limit, read);
          moved.code != kTransferOk) {
        return stop(MediumWriteStop::kVerifyReadFailed, moved);
      }
      if (std::optional<uint32_t> differs =
              FirstDifference(first, written, read)) {
        return stop(MediumWriteStop::kMismatch, {kTransferOk, *differs});
      }
    }
    result.tracks_done = track + 1;
    if (callbacks.progress) {
      callbacks.progress({result.tracks_done, track, options.verify});
    }
  }
  return result;
}

std::optional<std::string> HeldVolumeName(SectorDevice& device) {
  EpochClock clock(0);
  UnusedRandom random;
  // KIVO's profile: its mount reads the boot sector itself.
  Volume volume(device, kKivoProfile, Services{clock, random});
  if (!volume.Mount().ok()) return std::nullopt;
  for (FixedStructure structure :
       {FixedStructure::kBootSector, FixedStructure::kMat,
        FixedStructure::kRdt}) {
    if (!HasItsSignature(volume, structure)) return std::nullopt;
  }
  return volume.state().volume_name;
}

}  // namespace vq2
