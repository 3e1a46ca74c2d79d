#include "vq2/sector_cache.h"

#include <algorithm>

namespace vq2 {

bool SectorCache::Cacheable(uint32_t first, int32_t count, std::size_t size) {
  return count >= 1 && count <= kMaxCachedRun && first <= kLastSector &&
         static_cast<uint32_t>(count) <= kVolumeSectors - first &&
         size >= static_cast<std::size_t>(count) * kSectorSize;
}

void SectorCache::Forget(uint32_t first, int32_t count) {
  for (int32_t k = 0; k < count && first + k <= kLastSector; ++k) {
    sectors_.erase(first + k);
  }
}

void SectorCache::Clear() { sectors_.clear(); }

void SectorCache::Rebind(SectorDevice& device) {
  device_ = &device;
  sectors_.clear();
}

int32_t SectorCache::Read(uint32_t first, int32_t count,
                          std::span<uint8_t> buffer) {
  if (!Cacheable(first, count, buffer.size())) {
    return device_->Read(first, count, buffer);
  }
  bool all_kept = true;
  for (int32_t k = 0; k < count && all_kept; ++k) {
    all_kept = sectors_.contains(first + k);
  }
  if (!all_kept) {
    if (int32_t result = device_->Read(first, count, buffer);
        result != kTransferOk) {
      return result;
    }
    for (int32_t k = 0; k < count; ++k) {
      std::copy_n(buffer.begin() + k * kSectorSize, kSectorSize,
                  sectors_[first + k].begin());
    }
    return kTransferOk;
  }
  for (int32_t k = 0; k < count; ++k) {
    const Sector& kept = sectors_.at(first + k);
    std::copy(kept.begin(), kept.end(), buffer.begin() + k * kSectorSize);
  }
  return kTransferOk;
}

int32_t SectorCache::Write(uint32_t first, int32_t count,
                           std::span<const uint8_t> buffer) {
  ++writes_;
  int32_t result = device_->Write(first, count, buffer);
  if (result != kTransferOk || !Cacheable(first, count, buffer.size())) {
    // What the image holds there now is known only to the image.
    if (count > 0) Forget(first, count);
    return result;
  }
  for (int32_t k = 0; k < count; ++k) {
    std::copy_n(buffer.begin() + k * kSectorSize, kSectorSize,
                sectors_[first + k].begin());
  }
  return result;
}

}  // namespace vq2
