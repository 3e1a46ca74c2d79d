/*
 * Passes single-sector descriptor reads and writes straight to the internal sector helpers, which
 * take the step before the address, and hands back their outcome without judging what the sector
 * holds.
 */
#include "vq2/descriptor_io.h"

#include "sector_walk.h"

namespace vq2 {

Outcome ReadDescriptorSector(Volume& volume, uint32_t address, SectorBytes out,
                             Step step, ProgressObserver* observer) {
  return internal::ReadOneSector(volume, step, address, out, observer);
}

Outcome WriteDescriptorSector(Volume& volume, uint32_t address,
                              ConstSectorBytes sector, Step step,
                              ProgressObserver* observer) {
  return internal::WriteOneSector(volume, step, address, sector, observer);
}

}  // namespace vq2
