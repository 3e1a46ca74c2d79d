// Making and removing sub-directories. A member's entry in its parent is
// reserved, added, found and removed by the functions of entries.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vq2/entries.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Makes a sub-directory named name (1 to 64 bytes without blanks at either
// end, checked by the caller) in parent, as one run: its DDT and one zeroed
// data sector on this medium (the run asked for is 2 sectors below 2880
// free, 3 below 65536, else 5, halved down to 2 while none is found). The
// new DDT's serial is one random byte (drawn after a reseed), then the
// seconds, the minutes and the day of the clock as plain numbers; Created
// and Modified are the clock's time. Each step is begun and done; the first
// failure ends it. Returns the new DDT's address.
// Refuses, before anything is written or allocated:
//   - kNoFreeSpace when the MAT buffer counts 2 free sectors or fewer;
//   - kNoFreeRun when no run of 2 consecutive free sectors lies at or after
//     the MAT's first free sector;
//   - ReserveEntry's refusals (kDamaged on kReadParentDescriptor: no
//     directory, or none with a data sector of its own; kDirectoryFull on
//     kReadParentData), after reading the parent's descriptor and first
//     data sector.
// Writes, in order:
//   1. the DDT (kWriteDdt);
//   2. its zeroed data sectors, one step for all of them
//      (kWriteDirectoryData);
//   3. CommitRun with the profile's directory codes (kReadMat, kReadDat,
//      kWriteDat, kWriteMat), so that the run is allocated before anything
//      names it;
//   4. AddEntry: the parent's descriptor with Modified renewed
//      (kReadParentDescriptor, kWriteParentDescriptor), its first data sector
//      with the new address in its first free slot (kReadParentData,
//      kWriteParentData). When AddEntry refuses (the slot has gone since,
//      kDirectoryFull; the parent changed, kDamaged) the run is released
//      again (AbandonRun) and the refusal returned.
Result<uint32_t> MakeDirectory(Volume& volume, const DirectoryRef& parent,
                               std::string_view name,
                               ProgressObserver* observer = nullptr);

// Whether the directory whose descriptor (read from address) is descriptor
// lists no member: its data sectors up to the first end of list hold only
// deleted entries, and so do those of its "DDT" continuations (a
// DataSectorCount of 0 is empty, and so is a continuation that is no
// "DDT"). Reads only (kReadDirectoryData; kReadTree once for the first
// continuation).
// Refuses:
//   - kNotEmpty (kReadDirectoryData) at the first member;
//   - kDamaged (kReadDirectoryData) when the chain comes round again, goes
//     on after kMaxDescriptorChain continuations, or reaches a descriptor
//     the volume holds in its own right (ContinuationTest: a member of some
//     directory, the root, the startup file);
//   - a failed read.
Outcome TestDirectoryEmpty(Volume& volume, uint32_t address,
                           ConstSectorBytes descriptor,
                           ProgressObserver* observer = nullptr);

// Removes the empty sub-directory whose DDT is at address.
// Refuses, before anything is written:
//   - kNotADirectory (kReadDescriptor) when the sector is not a "DDT";
//   - kCurrentDirectory when it is the current directory;
//   - kDamaged (kReadDescriptor) when the DDT's SelfAddress is not address
//     or its run leaves the volume;
//   - kNotEmpty (kReadDirectoryData) when a data sector, or a "DDT"
//     continuation's, holds a member before its end of list (a
//     DataSectorCount of 0 is empty, and so is a continuation that is no
//     "DDT"); kDamaged (kReadDirectoryData) when the chain goes on after
//     kMaxDescriptorChain continuations, or reaches a descriptor the volume
//     holds in its own right (ContinuationTest, which reads the tree once,
//     kReadTree);
//   - FindParentSlot's refusals for the DDT's ParentAddress and ParentSerial
//     (kBadParent, kWrongSerial, kDamaged, kEntryMissing).
// Writes, in order:
//   1. RemoveEntry: the parent's data sector with 0xFFFFFFFF in the slot
//      (kWriteParentData), so that nothing names the directory before its
//      sectors are free;
//   2. the DDT with its signature's third letter "E" (kWriteDdt);
//   3. ReleaseRun of the DDT and its data sectors, or with freed_later
//      that run appended to it, for the caller to free with
//      Volume::ReleaseRuns once it has unlinked all it removes.
Outcome RemoveDirectory(Volume& volume, uint32_t address,
                        ProgressObserver* observer = nullptr,
                        std::vector<SectorRun>* freed_later = nullptr);

// RemoveDirectory's reads and refusals for the directory at address,
// writing nothing: success when RemoveDirectory would start writing.
Outcome CheckRemoveDirectory(Volume& volume, uint32_t address,
                             ProgressObserver* observer = nullptr);

}  // namespace vq2
