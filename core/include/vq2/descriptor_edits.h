// Edits of a member's own descriptor fields in place: its attribute byte and
// its Modified stamp. Nothing else in the sector, and no other sector,
// changes.
#pragma once

#include <cstdint>

#include "vq2/outcome.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2 {

// Sets the attribute byte of the file or sub-directory whose descriptor is
// at address.
// Refuses, before anything is written:
//   - a failed read of the descriptor (kReadDescriptor; one past sector 2879
//     is refused as a transfer without reaching the device);
//   - kNotAFile (kReadDescriptor) when the sector is neither "FDT" nor "DDT"
//     (the root's RDT keeps no attributes).
// Writes, in order:
//   1. the descriptor with the new byte (kWriteFdt for a file, kWriteDdt for
//      a directory); no write when it holds that byte already.
Outcome SetAttributeByte(Volume& volume, uint32_t address, uint8_t attributes,
                         ProgressObserver* observer = nullptr);

// Sets the Modified stamp of the file or directory (root included) whose
// descriptor is at address.
// Refuses, before anything is written:
//   - a failed read of the descriptor (kReadDescriptor), as above;
//   - kNotAFile (kReadDescriptor) when the sector is neither "FDT", "DDT"
//     nor "RDT".
// Writes, in order:
//   1. the descriptor with the new stamp (kWriteFdt for a file, kWriteDdt
//      for a directory); no write when it holds that stamp already.
Outcome SetModifiedStamp(Volume& volume, uint32_t address,
                         const DateTimeStamp& modified,
                         ProgressObserver* observer = nullptr);

}  // namespace vq2
