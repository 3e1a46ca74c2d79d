// A sector device that keeps what was read, sector by sector, for the next
// read of the same sectors, and passes every write on to its device at once.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <span>

#include "vq2/layout.h"
#include "vq2/sector_device.h"

namespace vq2 {

// Sound only while no one else writes the device: its owner holds the
// image's lock (a vq2 session, a mount), so the member lookups of a batch
// or of a mount's requests read each descriptor once, not once a lookup.
// Runs longer than kMaxCachedRun (a file's data) are not kept. A walk over
// the tree reads each track once, not each descriptor.
class SectorCache final : public SectorDevice {
 public:
  static constexpr int32_t kMaxCachedRun = 8;
  // A short read the cache cannot answer takes the sectors after it up to
  // the end of their track with it (a directory's next descriptors lie
  // there); when that read fails, the run asked for is read alone, so that
  // a failure is the run's own.
  explicit SectorCache(SectorDevice& device) : device_(&device) {}
  // Answers from what is kept when every sector of the run is; otherwise
  // reads the device (with the rest of the track) and keeps what it gave.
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
  // Whether the run lies on the volume and in the buffer, so that it can
  // be answered sector by sector.
  static bool Cacheable(uint32_t first, int32_t count, std::size_t size);
  void Forget(uint32_t first, uint32_t count);
  // Where sectors first.. stand in the cache, made on first use.
  std::span<uint8_t> Kept(uint32_t first, uint32_t count);
  // Reads first..end-1 into the cache; the device's code.
  int32_t Fill(uint32_t first, uint32_t end);

  SectorDevice* device_;
  // Every sector at its place, left unwritten until read: a command that
  // touches few sectors costs no more than what it touches.
  std::unique_ptr<uint8_t[]> sectors_;
  std::bitset<kVolumeSectors> kept_;
  uint64_t writes_ = 0;
};

}  // namespace vq2
