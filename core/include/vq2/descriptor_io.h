// One descriptor sector read or written whole, for front ends that change a
// descriptor's own fields (dates, attributes, a name) in place.
#pragma once

#include <cstdint>

#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Reads the sector at address into out, as step.
// Refuses: a transfer failure (kTransferRefused) at step, without touching
// the medium, when address lies past sector 2879.
Outcome ReadDescriptorSector(Volume& volume, uint32_t address, SectorBytes out,
                             Step step = Step::kReadDescriptor,
                             ProgressObserver* observer = nullptr);

// Writes sector to address, as step, with the same refusal.
Outcome WriteDescriptorSector(Volume& volume, uint32_t address,
                              ConstSectorBytes sector, Step step,
                              ProgressObserver* observer = nullptr);

}  // namespace vq2
