// Making and removing sub-directories.
#pragma once

#include <cstdint>
#include <string_view>

#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Makes a sub-directory named name (1 to 64 bytes, checked by the caller) in
// parent. Refuses, before anything is written or allocated: kNoFreeSpace when
// the MAT buffer counts 2 free sectors or fewer; kNoFreeRun when no run of 2
// consecutive free sectors lies at or after the MAT's first free sector;
// kDirectoryFull (step kReadParentData) when the parent's first data sector
// has no free slot. Then writes, stopping at the first failure: the DDT
// (kWriteDdt), its zeroed data sectors (kWriteDirectoryData), the parent's
// descriptor with a renewed Modified stamp (kReadParentDescriptor,
// kWriteParentDescriptor), the parent's first data sector with the new
// address in its first free slot (kReadParentData, kWriteParentData), and
// CommitRun with the profile's directory codes. The new DDT's serial is one
// random byte (after a reseed), the seconds, the minutes and the day.
// Returns the new DDT's address.
Result<uint32_t> MakeDirectory(Volume& volume, const DirectoryRef& parent,
                               std::string_view name,
                               ProgressObserver* observer = nullptr);

// Removes the empty sub-directory whose DDT is at address. Refuses, before
// anything is written: kNotADirectory when the sector is not a "DDT"
// (kReadDescriptor); kCurrentDirectory when it is the current directory;
// kNotEmpty when a data sector, or a "DDT" continuation, holds a member
// before its end of list (kReadDirectoryData); kBadParent or kWrongSerial
// when the recorded parent is not a directory or its serial differs
// (kReadParentDescriptor); kEntryMissing when no data sector of the parent
// or its continuations holds the address (kReadParentData). Then writes, in
// this order: the DDT with its signature's third letter "E" (kWriteDdt),
// ReleaseRun of the DDT and its data sectors, and the parent's data sector
// with 0xFFFFFFFF in the slot (kWriteParentData).
Outcome RemoveDirectory(Volume& volume, uint32_t address,
                        ProgressObserver* observer = nullptr);

}  // namespace vq2
