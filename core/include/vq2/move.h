// Moving a file or a sub-directory from one directory to another, and
// renaming either in place. Only slots and the member's descriptor change;
// the member's sectors stay where they are.
#pragma once

#include <cstdint>
#include <string_view>

#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Moves the member whose descriptor ("FDT" or "DDT") is at address out of
// `from`, the directory that lists it and that it records as parent, into
// `to`, under new_name (1 to 64 bytes without blanks at either end, checked
// by the caller, as is a clash with a member of `to`). The entry is added
// before the old one is removed, so a fault at any write leaves the member
// listed once or twice, never not at all.
// Refuses, before anything is written:
//   - kNotAFile (kReadDescriptor) when the sector is neither "FDT" nor
//     "DDT";
//   - for a directory moved to another directory, kMovesIntoItself when
//     `to` is the directory itself or lies below it: the parents `to`
//     records are read (kReadParentDescriptor) up to the root; kDamaged
//     (kReadParentDescriptor) when that way meets a sector that is no
//     directory descriptor or is longer than kMaxDescriptorChain;
//   - FindParentSlot's refusals for `from` and address (kBadParent,
//     kWrongSerial, kDamaged, kEntryMissing);
//   - for another directory, after reading `to`'s descriptor
//     (kReadParentDescriptor): kNotADirectory when it is neither "RDT" nor
//     "DDT", kWrongSerial when its serial is not to.serial; then
//     ReserveEntry's refusals for `to` (kDamaged, kDirectoryFull;
//     kReadParentData).
// Writes, in order, when `to` is not `from`:
//   1. AddEntry: `to`'s descriptor with Modified renewed
//      (kReadParentDescriptor, kWriteParentDescriptor), its first data
//      sector with address in its first free slot (kReadParentData,
//      kWriteParentData; kDirectoryFull when the slot has gone since);
//   2. the member's descriptor with ParentAddress and ParentSerial set to
//      `to`'s and the name set to new_name, nothing else changed (kWriteFdt
//      for a file, kWriteDdt for a directory);
//   3. the data sector of `from` that held the entry, read again
//      (kReadParentData; kEntryMissing when the address has left it) and
//      written with 0xFFFFFFFF in the slot (RemoveEntry, kWriteParentData).
// When `to` is `from`, only the name is written (step 2, a rename): no slot,
// no date and no other byte changes.
Outcome MoveMember(Volume& volume, uint32_t address, const DirectoryRef& from,
                   const DirectoryRef& to, std::string_view new_name,
                   ProgressObserver* observer = nullptr);

}  // namespace vq2
