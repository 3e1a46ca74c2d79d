// Copying a file of the volume out to the host: the core reads it, the safe
// writer puts it under its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "vq2/files.h"
#include "vq2/host/file_replacement.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2::host {

// Where a copy goes: a folder (empty: the working directory), and the file
// name in it. An empty file name takes the member's trimmed name, which must
// then be a safe host name; a file name given must be a plain name (no "/",
// not "." or "..").
struct CopyTarget {
  std::filesystem::path folder;
  std::string file_name;
};

// Copies the file whose FDT is at address out to the host.
// Refuses: what ReadFileForCopy refuses (kNotAFile, kUnsafeName before any
// data is read, kDamaged, kSizeMismatch), with nothing written.
// Writes, in order:
//   1. no write: ReadFileForCopy, with its steps (kReadFdt, kReadFileData);
//   2. the bytes put under folder / name with ReplaceHostFile
//      (kWriteHostFile; a transfer failure with its host error number). A
//      regular file there is replaced whole and keeps its mode; a link is
//      followed and stays a link; a FIFO or device is written through.
// On failure an existing file under the name is left as it was and nothing
// is left behind. Returns the path written (before links are followed).
// Puts a copy read off the volume under folder / copy.host_name (an empty
// folder: the working directory) with ReplaceHostFile, as CopyFileOut's
// step 2 (kWriteHostFile; a transfer failure with its host error number).
// Returns the path written.
Result<std::filesystem::path> WriteFileCopy(
    const FileCopy& copy, const std::filesystem::path& folder,
    ProgressObserver* observer = nullptr, Sync sync = Sync::kFsync);

Result<std::filesystem::path> CopyFileOut(Volume& volume, uint32_t address,
                                          const CopyTarget& target,
                                          ProgressObserver* observer = nullptr,
                                          Sync sync = Sync::kFsync);

}  // namespace vq2::host
