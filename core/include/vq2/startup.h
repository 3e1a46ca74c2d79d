// The startup file: a file no directory holds, whose FDT address the boot
// sector records so that the boot code can load it.
#pragma once

#include <cstdint>
#include <string_view>

#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Where the boot code puts a startup file: the data sectors behind its FDT
// go to segment 1010h from offset 0, so the program's first byte lands at
// 1000:0100.
inline constexpr uint32_t kStartupLoadSegment = 0x1010;

// The most data sectors a startup file recorded as one run can have and
// still start. The boot code moves its load segment on only from one FDT of
// a chain to the next; the sectors of one FDT go to offsets 0, 512, ... of
// the same segment. The BIOS refuses a floppy transfer that crosses a 64 KiB
// boundary of physical memory, and the first such boundary above 10100h is
// 20000h: sector 128 straddles it, the load ends with the read-error
// message. The limits the boot code checks itself, 1151 sectors in all and a
// load segment below A000h, lie beyond this one.
inline constexpr uint32_t kMaxStartupDataSectors =
    (((kStartupLoadSegment * 16) / 0x10000 + 1) * 0x10000 -
     kStartupLoadSegment * 16) /
    kSectorSize;
static_assert(kMaxStartupDataSectors == 127);
static_assert(kMaxStartupDataSectors <= boot::kMaxLoadableSectors);

// Records the bytes source gives, length bytes chosen, as the startup file.
// Refuses:
//   - kStartupExists, with nothing read or written, when the volume state
//     records one already;
//   - RecordFile's refusals (kNoFreeSpace, kNoFreeRun, kHostFileChanged).
// Writes, in order, stopping at the first failure:
//   1. RecordFile with no parent (ParentAddress and ParentSerial 0, no
//      directory read or written) and the profile's startup codes: the FDT,
//      the host bytes, the data sectors and CommitRun (kWriteFdt,
//      kReadHostFile ... kWriteMat), so that the run is allocated before
//      anything names it;
//   2. the boot sector read into the volume's boot-sector buffer
//      (kReadBootSector), its bytes 20..23 set to the new FDT's address and
//      sector 0 written back (kWriteBootSector); then the volume state's
//      startup address.
// A failure at step 2 leaves the file's sectors allocated while the boot
// sector does not point to them. The size is not compared with what the
// boot code can load (see BootCodeCanLoad). Returns the FDT's address.
Result<uint32_t> SaveStartupFile(Volume& volume, HostBytesSource source,
                                 uint32_t length, std::string_view name,
                                 ProgressObserver* observer = nullptr);

// Deletes the startup file.
// Refuses, before anything is written:
//   - kNoStartupFile, with nothing read, when the volume state records none;
//   - ReadFileChain's refusals and failed reads for the chain from the
//     recorded address (kNotAFile on kReadFdt when that sector is not an
//     "FDT"; kDamaged; kReadNextFdt, kReadTree).
// Writes, in order, stopping at the first failure:
//   1. the boot sector read into the boot-sector buffer (kReadBootSector),
//      its bytes 20..23 cleared and sector 0 written back
//      (kWriteBootSector); the state's startup address 0;
//   2. ReleaseFileChain: each FDT marked "E" (kWriteFdt) and its run freed
//      (kReadDat ... kWriteMat).
// A failure at step 2 leaves sectors no one names, which a check reclaims.
Outcome DeleteStartupFile(Volume& volume, ProgressObserver* observer = nullptr);

// Points the boot sector's startup field at address (0: none), so that only
// bytes 20..23 change. Writes, in order:
//   1. the boot sector read again into the volume's boot-sector buffer
//      (kReadBootSector), bytes 20..23 set, sector 0 written back
//      (kWriteBootSector);
//   2. no write: the volume state's startup address set.
Outcome StoreStartupAddress(Volume& volume, uint32_t address,
                            ProgressObserver* observer = nullptr);

// Whether the boot code can load and start a startup file of length bytes
// recorded as one run, as SaveStartupFile records it: 1 to
// kMaxStartupDataSectors data sectors (1 to 65,024 bytes). A file of 0 bytes
// has no data sector, and the boot code does not start a count of 0.
bool BootCodeCanLoad(uint32_t length);

}  // namespace vq2
