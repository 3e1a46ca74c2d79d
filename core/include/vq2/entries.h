// Linking and unlinking a member in its parent directory: reserve a slot
// before anything is written, add the member's address once its sectors
// hold it, find the member's entry in the parent it records, remove it, or
// hand it to a replacement.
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

// Checks, before anything is written, that the parent is a directory whose
// first data sector can take one more member, so that no object is made
// that no directory lists. Reads the parent's descriptor
// (kReadParentDescriptor), then its first data sector (kReadParentData).
// Writes nothing.
// Refuses:
//   - kDamaged (kReadParentDescriptor) when the descriptor is neither "RDT"
//     nor "DDT", records no data sector, or its first data sector lies past
//     sector 2879: the slot would be written into whatever lies behind it;
//   - kDirectoryFull (kReadParentData) when no slot of that sector is all
//     0x00 or all 0xFF.
Outcome ReserveEntry(Volume& volume, const DirectoryRef& parent,
                     ProgressObserver* observer = nullptr);

// Enters member into the parent's first data sector, after ReserveEntry,
// the member's own sectors and their allocation. Stops at the first
// failure.
// Refuses:
//   - kDamaged (kReadParentDescriptor) when the descriptor read again fails
//     ReserveEntry's test (the medium changed since); nothing is written;
//   - kDirectoryFull (kReadParentData) when the sector read again has no
//     free slot any more; the sector is not written.
// Writes, in order:
//   1. the parent's descriptor, read (kReadParentDescriptor) and written
//      back with Modified set to the clock's time (kWriteParentDescriptor);
//   2. its first data sector, read again (kReadParentData) and written with
//      member in the first slot that is all 0x00 or all 0xFF
//      (kWriteParentData). A slot that ended the list (0) hands the end on:
//      the slot after it is set to 0 in the same write unless it is 0
//      already, so that what lay behind the end does not become members.
//      When the slot taken is the sector's last, the list goes on in the
//      directory's second data sector, if it records one: slot 0 of that
//      sector is read (kReadParentData) and, unless it is 0, written as 0
//      (kWriteParentData) before the first sector is written.
Outcome AddEntry(Volume& volume, const DirectoryRef& parent, uint32_t member,
                 ProgressObserver* observer = nullptr);

// After AddEntry failed for a member whose run was committed. A refusal
// wrote nothing, so the run is released again (ReleaseRun: kReadDat ...
// kWriteMat) and nothing leaks; returns the refusal, or the release's
// failure. A failed transfer is returned as it is and the run stays
// allocated: the slot may have been written in part and name it.
Outcome AbandonRun(Volume& volume, uint32_t first, uint32_t total,
                   const Outcome& added, ProgressObserver* observer = nullptr);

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

// Reads found.sector again into found.data (kReadParentData), as every
// table is read just before it changes, and sets found.slot to the slot
// that holds entry now. Writes nothing.
// Refuses:
//   - kEntryMissing (kReadParentData) when no slot of the sector holds
//     entry any longer.
Outcome RereadParentSlot(Volume& volume, ParentSlot& found, uint32_t entry,
                         ProgressObserver* observer = nullptr);

// Unlinks a member: writes its slot in found.data as 0xFFFFFFFF (a deleted
// entry) and the sector back to found.sector (kWriteParentData).
Outcome RemoveEntry(Volume& volume, ParentSlot& found,
                    ProgressObserver* observer = nullptr);

// Relinks the slot FindParentSlot found in parent to member, the member's
// replacement, in one write, after the replacement's own sectors and their
// allocation: the directory then lists the one or the other, never both and
// never neither. found.data is left as written.
// Refuses:
//   - kDamaged (kReadParentDescriptor) when the parent's descriptor read
//     again fails ReserveEntry's test; nothing is written;
//   - kEntryMissing (kReadParentData) when found.sector read again no longer
//     holds, in found.slot, the entry found there; the sector is not written.
// Writes, in order:
//   1. the parent's descriptor, read (kReadParentDescriptor) and written back
//      with Modified set to the clock's time (kWriteParentDescriptor);
//   2. found.sector, read again (kReadParentData) and written with member in
//      found.slot (kWriteParentData).
Outcome ReplaceEntry(Volume& volume, const DirectoryRef& parent,
                     ParentSlot& found, uint32_t member,
                     ProgressObserver* observer = nullptr);

}  // namespace vq2
