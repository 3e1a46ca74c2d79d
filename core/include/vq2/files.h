// Files: recording host bytes on the volume, reading a file for a copy on
// the host, deleting, renaming, and listing a directory's members. The host
// files themselves are read and written by the front ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

// The bytes of the host file being recorded, or why they could not be had.
struct HostFileBytes {
  std::vector<uint8_t> bytes;
  int32_t error = 0;     // a host error number; 0 when none
  bool changed = false;  // its length is no longer the one it was chosen with
};

// Gives RecordFile the host file's bytes, at the step where it takes them.
using HostBytesSource = std::function<HostFileBytes()>;

// What a new version of a file keeps of the one it replaces.
struct KeptFields {
  uint8_t attributes = 0;
  DateTimeStamp created{};
  std::optional<DateTimeStamp> modified;  // nullopt: the new version's stamp
};

// What to record: where the host file's bytes come from, the length the
// file had when it was chosen, the name on the volume (1 to 64 bytes,
// checked by the caller), and the directory it goes into; no directory
// records the startup file.
struct RecordRequest {
  HostBytesSource source;
  uint32_t length = 0;
  std::string name;
  std::optional<DirectoryRef> parent;  // nullopt: the startup file
  DatCodes codes;
  // The FDT's Created and Modified; nullopt: the clock's time.
  std::optional<LocalTime> stamp = std::nullopt;
  // Written into the FDT in place of the "Save" attribute byte and stamps.
  std::optional<KeptFields> kept = std::nullopt;
};

// Records a host file as one run: FDT, then its bytes 512 to a sector, the
// last sector zero-padded; a length of 0 gives an FDT with no data sectors.
// Refuses, before anything is written or allocated:
//   - kNoFreeSpace: the MAT buffer's free count * 512 is below length + 512;
//   - kNoFreeRun: no run is found from the MAT's first free sector;
//   - for a file in a directory, ReserveEntry's refusals (kDamaged when the
//     parent is no directory or has no data sector of its own,
//     kDirectoryFull when its first data sector has no free slot), after
//     reading the parent's descriptor (kReadParentDescriptor) and first data
//     sector (kReadParentData).
// Writes, in order, stopping at the first failure:
//   1. the FDT, "Save" values, stamped with request.stamp or else the
//      clock, with what request.kept names kept instead (kWriteFdt);
//   2. no write: the source called once for the bytes (kReadHostFile: a
//      transfer failure with its error, EINVAL when there is no source;
//      kHostFileChanged when it says so or gives other than request.length
//      bytes);
//   3. the data sectors, in runs of at most the device's
//      MaxSectorsPerTransfer (kWriteFileData, one step for all of them;
//      begun and done even when there are none);
//   4. CommitRun with the request's codes (kReadMat ... kWriteMat), so that
//      the run is allocated before anything names it;
//   5. for a file in a directory, AddEntry: the parent's descriptor read
//      again (kReadParentDescriptor) and written back with Modified set to
//      the clock's time (kWriteParentDescriptor), its first data sector read
//      again (kReadParentData) and written with the FDT's address in the
//      first free slot (kWriteParentData). When AddEntry refuses (the slot
//      has gone since the check, kDirectoryFull; the parent changed,
//      kDamaged) the run is released again (AbandonRun) and the refusal
//      returned.
// Returns the FDT's address.
Result<uint32_t> RecordFile(Volume& volume, const RecordRequest& request,
                            ProgressObserver* observer = nullptr);

// Reads the FDT at address (kReadFdt). With full_test the sector must pass
// the full FDT test, otherwise the short one; kNotAFile (kReadFdt) when it
// fails. Writes nothing.
Result<FdtRecord> ReadFileDescriptor(Volume& volume, uint32_t address,
                                     bool full_test);

// Whether a name from the volume may be used as a host file name: not empty,
// not "." or "..", and holding none of "/", "\", ":", "*" and "?".
bool IsSafeHostName(std::string_view name);

// Bytes first .. first+count-1 of a file.
struct ByteRange {
  uint32_t first = 0;
  uint32_t count = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A file read off the volume for a copy on the host: the file name the copy
// takes (UTF-8, a plain name) and the file's FileSize bytes; with
// UnreadData::kZeros, the bytes that could not be read and are zeros, in
// order, adjacent ones merged.
struct FileCopy {
  std::string host_name;
  std::vector<uint8_t> bytes;
  std::vector<ByteRange> unread;
};

// What ReadFileForCopy does with a data sector the medium fails to give.
enum class UnreadData : uint8_t {
  kFail,   // the copy fails (kReadFileData, the transfer's error)
  kZeros,  // the run is read again a sector at a time; a sector that still
           // fails is zeros in the copy and named in FileCopy::unread
};

// Reads the file whose FDT is at address for a copy on the host: its FDT
// (kReadFdt), then the data sectors directly behind it that FileSize needs,
// at most DataSectorCount of them, in runs of at most the device's
// MaxSectorsPerTransfer (kReadFileData, one step; begun and done even when
// there are none; with kZeros a run that fails is read again a sector at a
// time); NextDescriptor is not followed. An empty
// given_name takes the member's trimmed name, converted from Latin-1 to
// UTF-8; a name given is used as it is.
// Refuses, in the order the reads come:
//   - kNotAFile (kReadFdt): the sector fails the full FDT test;
//   - kUnsafeName (kWriteHostFile, the step the copy would be written at),
//     before any data is read: a member's name that is no safe host name,
//     or a given name that is no plain name (empty, holding "/", "." or
//     "..");
//   - kDamaged (kReadFileData): the data sectors would run past sector 2879;
//   - kSizeMismatch (kReadFileData): they hold fewer than FileSize bytes;
//   - a failed read of the FDT, and of the data under kFail, or one refused
//     before any access (-1) under either.
// Reads only; writes nothing, on the volume or the host.
Result<FileCopy> ReadFileForCopy(Volume& volume, uint32_t address,
                                 std::string_view given_name,
                                 ProgressObserver* observer = nullptr,
                                 UnreadData unread_data = UnreadData::kFail);

// A file's FDTs, in chain order, as read before any of them is freed.
struct FileChain {
  struct Link {
    uint32_t address = 0;
    std::array<uint8_t, kSectorSize> fdt{};
  };
  std::vector<Link> links;
};

// Reads the chain of FDTs that starts at address, writing nothing: the FDT
// (kReadFdt; kNotAFile when it is not an "FDT"), then each continuation
// (NextDescriptor) in turn. The chain ends, successfully, at a 0
// continuation or at a sector without "FDT", which is not part of it.
// Refuses, before anything is written:
//   - kDamaged (kReadFdt for the first, kReadNextFdt for a continuation)
//     when an FDT's run (the sector it was read from and DataSectorCount
//     data sectors) leaves the volume;
//   - kDamaged (kReadNextFdt) when a continuation lies past sector 2879, is
//     an FDT of the chain already, or is a descriptor the volume holds in
//     its own right (ContinuationTest, which reads the tree once, kReadTree:
//     another file's FDT, a directory, the startup file), and when the
//     chain is longer than kMaxDescriptorChain;
//   - a failed read of a continuation (kReadNextFdt).
Result<FileChain> ReadFileChain(Volume& volume, uint32_t address,
                                ProgressObserver* observer = nullptr);

// Frees a chain ReadFileChain read. For each FDT, in order:
//   1. the FDT written back with "E" as its signature's third letter
//      (kWriteFdt);
//   2. ReleaseRun of its run (kReadDat ... kWriteMat).
// Stops at the first failure.
// With freed_later the runs are not released but appended to it, for the
// caller to free with Volume::ReleaseRuns once it has unlinked all it
// removes: one DAT and one MAT write for a whole tree.
Outcome ReleaseFileChain(Volume& volume, FileChain& chain,
                         ProgressObserver* observer = nullptr,
                         std::vector<SectorRun>* freed_later = nullptr);

// Deletes the file whose FDT is at address.
// Refuses, before anything is written:
//   - ReadFileChain's refusals and failed reads for the file's chain
//     (kNotAFile, kDamaged; kReadFdt, kReadNextFdt, kReadTree);
//   - FindParentSlot's for its recorded parent and serial (kBadParent,
//     kWrongSerial, kDamaged on kReadParentDescriptor; kEntryMissing,
//     kDamaged on kReadParentData).
// Writes, in order, stopping at the first failure:
//   1. RemoveEntry: the parent's data sector holding the slot, with
//      0xFFFFFFFF in it (kWriteParentData), so that nothing names the file
//      before its sectors are free;
//   2. ReleaseFileChain: each FDT marked "E" (kWriteFdt) and its run freed
//      (kReadDat ... kWriteMat), or with freed_later only its runs noted
//      there (ReleaseFileChain).
Outcome DeleteFile(Volume& volume, uint32_t address,
                   ProgressObserver* observer = nullptr,
                   std::vector<SectorRun>* freed_later = nullptr);

// DeleteFile's reads and refusals for the file at address, writing nothing:
// success when DeleteFile would start writing.
Outcome CheckDeleteFile(Volume& volume, uint32_t address,
                        ProgressObserver* observer = nullptr);

// Renames the file whose FDT is at address: reads it (kReadFdt; kNotAFile
// when not an "FDT"), writes new_name (1 to 64 bytes, checked by the caller)
// zero-filled into bytes 64..127 and changes nothing else (kWriteFdt).
Outcome RenameFile(Volume& volume, uint32_t address, std::string_view new_name,
                   ProgressObserver* observer = nullptr);

// Replaces the file whose FDT is at old_address, a member of
// request.parent, with a file recorded from request (its name and codes),
// so that the directory lists the old file or the new one, whole, whatever
// write fails: the new file is recorded as one run no directory lists yet,
// then takes the old one's slot in one write, then the old one is freed.
// Refuses, before anything is written or allocated:
//   - kEntryMissing (kReadParentData) when request.parent is not set;
//   - kNoFreeSpace, kNoFreeRun as RecordFile (the old file still holds its
//     sectors while the new one is written);
//   - ReadFileChain's refusals and failed reads for the old file's chain
//     (kNotAFile, kDamaged; kReadFdt, kReadNextFdt, kReadTree);
//   - FindParentSlot's for request.parent (kBadParent, kWrongSerial,
//     kDamaged on kReadParentDescriptor; kEntryMissing, kDamaged on
//     kReadParentData).
// Writes, in order, stopping at the first failure:
//   1. the new FDT, the host bytes (no write), the data sectors and CommitRun,
//      as RecordFile's steps 1 to 4 (kWriteFdt, kReadHostFile,
//      kWriteFileData, kReadMat ... kWriteMat);
//   2. ReplaceEntry: the parent's descriptor with Modified renewed
//      (kReadParentDescriptor, kWriteParentDescriptor), and the old file's
//      slot, read again, written with the new FDT's address
//      (kReadParentData, kWriteParentData). When it refuses (the slot
//      changed since, kEntryMissing; the parent changed, kDamaged) the new
//      run is released again (AbandonRun) and the refusal returned;
//   3. ReleaseFileChain of the old file: each FDT marked "E" (kWriteFdt) and
//      its run freed (kReadDat ... kWriteMat).
// Returns the new FDT's address; it is set from step 3 on also when that
// step fails, the new file then listed and the old one's sectors unowned.
Result<uint32_t> ReplaceFile(Volume& volume, uint32_t old_address,
                             const RecordRequest& request,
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
  DateTimeStamp created{};
};

// A member whose descriptor could not be read, and the read.
struct UnreadableMember {
  uint32_t address = 0;
  Outcome read;
};

// The members of the directory whose descriptor is at address, from its
// first data sector in slot order up to the end of list; deleted slots are
// skipped and a member whose descriptor cannot be read (kReadDescriptor) is
// left out, and told in unreadable when it is given. The name is the stored
// one, up to its first zero byte; file_size is set for an "FDT" only. Reads
// only; continuation descriptors are not followed.
// Refuses:
//   - kDamaged (kReadDirectoryData) when the descriptor is the volume's last
//     sector;
//   - a failed read of the data sector (kReadDirectoryData), listing nothing.
Result<std::vector<ListRow>> ListDirectory(
    Volume& volume, uint32_t address,
    std::vector<UnreadableMember>* unreadable = nullptr);

// What is at address: the member whose descriptor lies there, as its row of
// a listing. Reads that one sector (kReadDescriptor; one past sector 2879 is
// refused as a transfer without reaching the device). Writes nothing.
Result<ListRow> ReadMember(Volume& volume, uint32_t address);

}  // namespace vq2
