// A sector device that keeps what was read, sector by sector, for the next
// read of the same sectors, and passes every write on to its device at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "vq2/layout.h"
#include "vq2/sector_device.h"

namespace vq2 {

// Sound only while no one else writes the device: its owner holds the
// image's lock (a vq2 session, a mount), so the member lookups of a batch
// or of a mount's requests read each descriptor once, not once a lookup.
// Runs longer than kMaxCachedRun (a file's data) are not kept.
class SectorCache final : public SectorDevice {
 public:
  static constexpr int32_t kMaxCachedRun = 8;
  explicit SectorCache(SectorDevice& device) : device_(&device) {}
  // Answers from what is kept when every sector of the run is; otherwise
  // reads the device and keeps what it gave.
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  // Writes the device, then keeps what was written; after a failure, or for
  // a run it does not keep, forgets the sectors written.
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;
  int32_t MaxSectorsPerTransfer() const override {
    return device_->MaxSectorsPerTransfer();
  }
  void Clear();
  // Serves device from now on; what was kept is forgotten.
  void Rebind(SectorDevice& device);
  // How many writes were asked for so far, failed ones too: what a caller
  // derived from the sectors stays true while this stays the same.
  uint64_t writes() const { return writes_; }

 private:
  using Sector = std::array<uint8_t, kSectorSize>;
  // Whether the run lies on the volume and in the buffer, so that it can
  // be answered sector by sector.
  static bool Cacheable(uint32_t first, int32_t count, std::size_t size);
  void Forget(uint32_t first, int32_t count);

  SectorDevice* device_;
  // Only the sectors read or written: a single command touches few.
  std::unordered_map<uint32_t, Sector> sectors_;
  uint64_t writes_ = 0;
};

}  // namespace vq2
