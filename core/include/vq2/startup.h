// The startup file: a file no directory holds, whose FDT address the boot
// sector records so that the boot code can load it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "vq2/files.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Records the host file as the startup file: kStartupExists when one is
// configured; RecordFile with no parent and the profile's startup codes;
// then the boot sector read (kReadBootSector), its bytes 20..23 set to the
// new FDT's address and written back (kWriteBootSector), and the volume
// state's startup address set. Returns the FDT's address.
Result<uint32_t> SaveStartupFile(Volume& volume,
                                 const std::filesystem::path& host_path,
                                 uint32_t length, std::string_view name,
                                 ProgressObserver* observer = nullptr);

// Deletes the startup file: kNoStartupFile when none is configured;
// kNotAFile when its sector is not an "FDT" (kReadFdt); ReleaseFileChain;
// the boot sector read, bytes 20..23 cleared and written back; the state's
// startup address 0.
Outcome DeleteStartupFile(Volume& volume, ProgressObserver* observer = nullptr);

// Whether the boot code can load a startup file of length bytes: at least
// one data sector, within the 1151 sectors it loads in all, and a load that
// stays below segment A000h.
bool BootCodeCanLoad(uint32_t length);

}  // namespace vq2
