// Making and removing sub-directories, and finding a member's entry in the
// parent it records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Makes a sub-directory named name (1 to 64 bytes without blanks at either
// end, checked by the caller) in parent. Refuses, before anything is written
// or allocated: kNoFreeSpace when the MAT buffer counts 2 free sectors or
// fewer; kNoFreeRun when no run of 2 consecutive free sectors lies at or
// after the MAT's first free sector (the run asked for is 2 sectors below
// 2880 free, 3 below 65536, else 5, halved down to 2 while none is found);
// then it reads the parent's first data sector (kReadParentData) and refuses
// kDirectoryFull (kReadParentData) when it has no free slot. Then writes,
// stopping at the first failure, each a step begun and done: the DDT
// (kWriteDdt); its zeroed data sectors, one step for all of them
// (kWriteDirectoryData); the parent's descriptor read (kReadParentDescriptor)
// and written back with Modified renewed from the clock
// (kWriteParentDescriptor); the parent's first data sector read again
// (kReadParentData) and written with the new address in its first free slot
// (kWriteParentData); and CommitRun with the profile's directory codes
// (kReadMat, kReadDat, kWriteDat, kWriteMat). The new DDT's serial is one
// random byte (drawn after a reseed), then the seconds, the minutes and the
// day of the clock as plain numbers; Created and Modified are the clock's
// time. Returns the new DDT's address.
Result<uint32_t> MakeDirectory(Volume& volume, const DirectoryRef& parent,
                               std::string_view name,
                               ProgressObserver* observer = nullptr);

// Where a member's entry lies in its parent directory.
struct ParentSlot {
  uint32_t sector = 0;                      // the data sector holding the entry
  std::size_t slot = 0;                     // 0 to 127
  std::array<uint8_t, kSectorSize> data{};  // that sector as read
};

// Checks the parent a member records and finds the member's entry, writing
// nothing: reads the descriptor at parent_address (kReadParentDescriptor),
// refuses kBadParent when it is neither "RDT" nor "DDT" and kWrongSerial when
// its serial differs from parent_serial (both kReadParentDescriptor); then
// reads its data sectors in order (kReadParentData), looking through all 128
// slots of each for member_address. When none holds it, the continuation
// descriptor is read (kReadParentDescriptor) and checked in the same way, at
// most kMaxDescriptorChain times; kEntryMissing (kReadParentData) when no
// sector holds the entry.
Result<ParentSlot> FindParentSlot(Volume& volume, uint32_t parent_address,
                                  uint32_t parent_serial,
                                  uint32_t member_address,
                                  ProgressObserver* observer = nullptr);

// Removes the empty sub-directory whose DDT is at address. Refuses, before
// anything is written: kNotADirectory when the sector is not a "DDT"
// (kReadDescriptor); kCurrentDirectory when it is the current directory;
// kDamaged (kReadDescriptor) when the DDT's SelfAddress is not address or
// its run leaves the volume; kNotEmpty (kReadDirectoryData) when a data
// sector, or a "DDT" continuation's, holds a member before its end of list
// (a DataSectorCount of 0 is empty; a continuation that is no "DDT" ends the
// test as empty; a chain longer than kMaxDescriptorChain is kDamaged);
// then FindParentSlot with the DDT's ParentAddress and ParentSerial
// (kBadParent, kWrongSerial, kEntryMissing). Then writes, in this order: the
// DDT with its signature's third letter "E" (kWriteDdt), ReleaseRun of the
// DDT and its data sectors, and the parent's data sector with 0xFFFFFFFF in
// the slot (kWriteParentData).
Outcome RemoveDirectory(Volume& volume, uint32_t address,
                        ProgressObserver* observer = nullptr);

}  // namespace vq2
