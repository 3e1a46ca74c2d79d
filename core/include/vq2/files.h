// Files: recording host bytes on the volume, copying a file out, deleting,
// renaming, and listing a directory's members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq2/descriptors.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Sectors a file of length bytes takes: its FDT and ceil(length / 512) data
// sectors.
uint32_t SectorsForFile(uint64_t length);

// What to record: a host file, the length it had when it was chosen, the
// name on the volume (1 to 64 bytes, checked by the caller), and the
// directory it goes into; no directory records the startup file.
struct RecordRequest {
  std::filesystem::path host_path;
  uint32_t length = 0;
  std::string name;
  std::optional<DirectoryRef> parent;  // nullopt: the startup file
  DatCodes codes;
};

// Records a host file as one run: FDT, then its bytes 512 to a sector, the
// last sector zero-padded. Refuses, before anything is written or allocated:
// kNoFreeSpace when the MAT buffer's free count * 512 is below length + 512;
// kNoFreeRun when no run is found from the MAT's first free sector;
// kDirectoryFull (kReadParentData) when the parent's first data sector has
// no free slot. Then writes, stopping at the first failure: the FDT
// (kWriteFdt); the data (kWriteFileData), after the host file is opened and
// measured again (kReadHostFile; kHostFileChanged when its length differs);
// for a file in a directory, the parent's Modified stamp (kReadParentDescriptor,
// kWriteParentDescriptor) and slot (kReadParentData, kWriteParentData); and
// CommitRun with the request's codes. Returns the FDT's address.
Result<uint32_t> RecordFile(Volume& volume, const RecordRequest& request,
                            ProgressObserver* observer = nullptr);

// Reads the FDT at address (kReadFdt). With full_test the sector must pass
// the full FDT test, otherwise the short one; kNotAFile when it fails.
Result<FdtRecord> ReadFileDescriptor(Volume& volume, uint32_t address,
                                     bool full_test);

// Whether a name from the volume may be used as a host file name: not empty,
// not "." or "..", and holding none of "/", "\", ":", "*" and "?".
bool IsSafeHostName(std::string_view name);

// Where a copy goes: a folder, and the file name in it; an empty file name
// takes the member's trimmed name, which must then be a safe host name.
struct CopyTarget {
  std::filesystem::path folder;
  std::string file_name;
};

// Copies the file whose FDT is at address out to the host: the FDT must pass
// the full test (kReadFdt / kNotAFile); a member name that is no safe host
// name is refused (kUnsafeName) before anything is written. The bytes of the
// data sectors behind the FDT (kReadFileData) go to a temporary file in the
// target folder (kWriteHostFile), which replaces the target only when its
// length equals the recorded size (kSizeMismatch otherwise). Nothing is left
// behind on failure. Returns the path written.
Result<std::filesystem::path> CopyFileOut(Volume& volume, uint32_t address,
                                          const CopyTarget& target,
                                          ProgressObserver* observer = nullptr);

// Frees the file whose FDT is at address and its continuation chain: each
// FDT gets "E" as its signature's third letter (kWriteFdt) and ReleaseRun of
// its run; the walk ends at a 0 continuation, a sector without "FDT", or
// after a bounded number of steps.
Outcome ReleaseFileChain(Volume& volume, uint32_t address,
                         ProgressObserver* observer = nullptr);

// Deletes the file whose FDT is at address. Refuses, before anything is
// written: kNotAFile when the sector is not an "FDT" (kReadFdt); kBadParent
// or kWrongSerial when its recorded parent is not a directory or the serial
// differs (kReadParentDescriptor); kEntryMissing when no data sector of the
// parent or its continuations holds the address (kReadParentData). Then
// ReleaseFileChain, and the parent's slot set to 0xFFFFFFFF
// (kWriteParentData).
Outcome DeleteFile(Volume& volume, uint32_t address,
                   ProgressObserver* observer = nullptr);

// Renames the file whose FDT is at address: reads it (kReadFdt; kNotAFile
// when not an "FDT"), writes the new name into bytes 64..127 and nothing
// else (kWriteFdt).
Outcome RenameFile(Volume& volume, uint32_t address, std::string_view new_name,
                   ProgressObserver* observer = nullptr);

// One member of a directory listing.
enum class MemberKind { kFile, kDirectory, kOther };
struct ListRow {
  uint32_t address = 0;
  std::string name;
  MemberKind kind = MemberKind::kOther;
  uint8_t attributes = 0;
  uint32_t file_size = 0;  // files only
  DateTimeStamp modified{};
};

// The members of the directory whose descriptor is at address, from its
// first data sector in slot order up to the end of list; deleted slots are
// skipped and a member whose descriptor cannot be read is left out. A failed
// read of the data sector lists nothing (kReadDirectoryData).
Result<std::vector<ListRow>> ListDirectory(Volume& volume, uint32_t address);

}  // namespace vq2
