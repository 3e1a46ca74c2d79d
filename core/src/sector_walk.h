// Helpers for walks over descriptors and directory data sectors read from a
// volume that may be damaged: single-sector transfers that never address a
// sector past the volume's last, and data-sector counts cut to the volume.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2::internal {

using SectorArray = std::array<uint8_t, kSectorSize>;

// The core's own door to a volume's medium and boot-sector buffer.
class VolumeTransfers {
 public:
  static Outcome Read(Volume& volume, Step step, uint32_t first, int32_t count,
                      std::span<uint8_t> buffer, ProgressObserver* observer) {
    return volume.ReadSectors(step, first, count, buffer, observer);
  }
  static Outcome Write(Volume& volume, Step step, uint32_t first, int32_t count,
                       std::span<const uint8_t> buffer,
                       ProgressObserver* observer) {
    return volume.WriteSectors(step, first, count, buffer, observer);
  }
  static SectorBytes BootSector(Volume& volume) { return volume.boot_; }
};

// One transfer of count sectors as a step (Volume::ReadSectors).
inline Outcome ReadSectors(Volume& volume, Step step, uint32_t first,
                           int32_t count, std::span<uint8_t> buffer,
                           ProgressObserver* observer) {
  return VolumeTransfers::Read(volume, step, first, count, buffer, observer);
}
inline Outcome WriteSectors(Volume& volume, Step step, uint32_t first,
                            int32_t count, std::span<const uint8_t> buffer,
                            ProgressObserver* observer) {
  return VolumeTransfers::Write(volume, step, first, count, buffer, observer);
}

// Reads one sector as a step. A sector past 2879 (an address taken from a
// damaged volume) is refused like a transfer the medium refused, without
// reaching the device; the observer still hears the step begin.
inline Outcome ReadOneSector(Volume& volume, Step step, uint32_t sector,
                             SectorBytes buffer,
                             ProgressObserver* observer = nullptr) {
  if (sector > kLastSector) {
    if (observer) observer->Begun(step);
    return Outcome::TransferFailed(step, kTransferRefused);
  }
  return ReadSectors(volume, step, sector, 1, buffer, observer);
}

// Writes one sector as a step, with the same refusal.
inline Outcome WriteOneSector(Volume& volume, Step step, uint32_t sector,
                              ConstSectorBytes buffer,
                              ProgressObserver* observer = nullptr) {
  if (sector > kLastSector) {
    if (observer) observer->Begun(step);
    return Outcome::TransferFailed(step, kTransferRefused);
  }
  return WriteSectors(volume, step, sector, 1, buffer, observer);
}

// How many of the count data sectors behind the descriptor at address lie on
// the volume: a count of four billion on a damaged descriptor ends the walk
// at sector 2879 instead of after four billion reads.
inline uint32_t DataSectorsOnVolume(uint32_t address, uint32_t count) {
  if (address >= kLastSector) return 0;
  uint32_t room = kLastSector - address;
  return count < room ? count : room;
}

}  // namespace vq2::internal
