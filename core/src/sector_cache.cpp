/*
 * Keeps an image of the volume in memory, with a flag in kept_ for each sector the image holds. A
 * cacheable read is served from the image, after a miss has filled it from the device and, where
 * possible, on toward the end of the track. Writes reach the device first and the image only on
 * success.
 */
#include "vq2/sector_cache.h"

#include <algorithm>

namespace vq2 {

// Count is tested before its cast and first before the subtraction, which would otherwise wrap.
bool SectorCache::Cacheable(uint32_t first, int32_t count, std::size_t size) {
  return count >= 1 && count <= kMaxCachedRun && first <= kLastSector &&
         static_cast<uint32_t>(count) <= kVolumeSectors - first &&
         size >= static_cast<std::size_t>(count) * kSectorSize;
}

void SectorCache::Forget(uint32_t first, uint32_t count) {
  for (uint32_t s = first; s < first + count && s <= kLastSector; ++s) {
    kept_.reset(s);
  }
}

std::span<uint8_t> SectorCache::Kept(uint32_t first, uint32_t count) {
  // Allocated uninitialised on first use; only flagged sectors hold meaningful bytes.
  if (!sectors_) {
    sectors_ = std::make_unique_for_overwrite<uint8_t[]>(kImageSize);
  }
  return {sectors_.get() + std::size_t{first} * kSectorSize,
          std::size_t{count} * kSectorSize};
}

int32_t SectorCache::Fill(uint32_t first, uint32_t end) {
  const auto count = static_cast<int32_t>(end - first);
  int32_t result = device_->Read(first, count, Kept(first, end - first));
  // A failed read may have overwritten part of the range, so flags set earlier are cleared too.
  for (uint32_t s = first; s < end; ++s) kept_[s] = result == kTransferOk;
  return result;
}

void SectorCache::Clear() { kept_.reset(); }

void SectorCache::Rebind(SectorDevice& device) {
  device_ = &device;
  kept_.reset();
}

int32_t SectorCache::Read(uint32_t first, int32_t count,
                          std::span<uint8_t> buffer) {
  if (!Cacheable(first, count, buffer.size())) {
    return device_->Read(first, count, buffer);
  }
  const uint32_t end = first + static_cast<uint32_t>(count);
  bool all_kept = true;
  for (uint32_t s = first; s < end && all_kept; ++s) all_kept = kept_[s];
  if (!all_kept) {
    const uint32_t last = end - 1;
    const uint32_t track_end = std::min(
        last - last % kSectorsPerTrack + kSectorsPerTrack, kVolumeSectors);
    // Read-ahead stops at the first kept sector: with 18 sectors a track, a miss on sector 20 aims
    // for 36 but reads only 20 to 24 if 25 is kept.
    uint32_t ahead = end;
    while (ahead < track_end && !kept_[ahead]) ++ahead;
    // A failure in the read-ahead must not fail the request, so the exact range is tried again.
    if (ahead == end || Fill(first, ahead) != kTransferOk) {
      if (int32_t result = Fill(first, end); result != kTransferOk) {
        return result;
      }
    }
  }
  std::ranges::copy(Kept(first, end - first), buffer.begin());
  return kTransferOk;
}

int32_t SectorCache::Write(uint32_t first, int32_t count,
                           std::span<const uint8_t> buffer) {
  ++writes_;
  int32_t result = device_->Write(first, count, buffer);
  if (result != kTransferOk || !Cacheable(first, count, buffer.size())) {
    // What the image holds there now is known only to the image.
    if (count > 0) Forget(first, static_cast<uint32_t>(count));
    return result;
  }
  std::copy_n(buffer.begin(), static_cast<std::size_t>(count) * kSectorSize,
              Kept(first, static_cast<uint32_t>(count)).begin());
  for (int32_t k = 0; k < count; ++k) kept_.set(first + k);
  return result;
}

}  // namespace vq2
