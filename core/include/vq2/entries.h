// Linking and unlinking a member in its parent directory: reserve a slot
// before anything is written, add the member's address once its sectors
// hold it, find the member's entry in the parent it records, and remove it.
// Every directory and file a directory lists is linked and unlinked here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Checks, before anything is written, that the parent's first data sector
// can take one more member, so that no object is made that no directory
// lists. Reads that sector (kReadParentData). Writes nothing.
// Refuses:
//   - kDamaged (kReadParentData) when the parent's descriptor is the
//     volume's last sector, so that its first data sector lies past it;
//   - kDirectoryFull (kReadParentData) when no slot of that sector is all
//     0x00 or all 0xFF.
Outcome ReserveEntry(Volume& volume, const DirectoryRef& parent,
                     ProgressObserver* observer = nullptr);

// Enters member into the parent's first data sector, after ReserveEntry and
// the member's own sectors. Stops at the first failure.
// Refuses:
//   - kDirectoryFull (kReadParentData) when the sector read again has no
//     free slot any more (the medium changed since ReserveEntry); the sector
//     is not written.
// Writes, in order:
//   1. the parent's descriptor, read (kReadParentDescriptor) and written
//      back with Modified set to the clock's time (kWriteParentDescriptor);
//   2. its first data sector, read again (kReadParentData) and written with
//      member in the first slot that is all 0x00 or all 0xFF
//      (kWriteParentData).
Outcome AddEntry(Volume& volume, const DirectoryRef& parent, uint32_t member,
                 ProgressObserver* observer = nullptr);

// Where a member's entry lies in its parent directory.
struct ParentSlot {
  uint32_t sector = 0;                      // the data sector holding the entry
  std::size_t slot = 0;                     // 0 to 127
  std::array<uint8_t, kSectorSize> data{};  // that sector as read
};

// Checks the parent a member records and finds the member's entry, writing
// nothing. Reads the descriptor at parent_address (kReadParentDescriptor),
// then its data sectors in order (kReadParentData), looking through all 128
// slots of each for member_address; when none holds it, the continuation
// descriptor (kReadParentDescriptor) is checked and searched the same way.
// Refuses:
//   - kBadParent (kReadParentDescriptor) when a descriptor is neither "RDT"
//     nor "DDT";
//   - kWrongSerial (kReadParentDescriptor) when its serial differs from
//     parent_serial;
//   - kDamaged (kReadParentDescriptor) when its data sectors run past
//     sector 2879;
//   - kEntryMissing (kReadParentData) when no data sector holds the entry;
//   - kDamaged (kReadParentData) when the chain, the parent included, would
//     be longer than kMaxDescriptorChain descriptors.
Result<ParentSlot> FindParentSlot(Volume& volume, uint32_t parent_address,
                                  uint32_t parent_serial,
                                  uint32_t member_address,
                                  ProgressObserver* observer = nullptr);

// Unlinks a member: writes its slot in found.data as 0xFFFFFFFF (a deleted
// entry) and the sector back to found.sector (kWriteParentData).
Outcome RemoveEntry(Volume& volume, ParentSlot& found,
                    ProgressObserver* observer = nullptr);

}  // namespace vq2
