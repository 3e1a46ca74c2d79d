// Deleted files and directories still on a volume: the scan that finds
// their descriptors and judges whether their sectors still hold them, and
// the operation that brings one back.
//
// A delete leaves the descriptor as it was but for the third signature
// letter ("FDE", "DDE") and frees its run; its bytes stay until an
// allocation hands the sectors out again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2 {

enum class DeletedKind : uint8_t { kFile, kDirectory };

enum class DeletedState : uint8_t {
  kWhole,        // every sector of its run free, and held by nothing
  kOverwritten,  // some sector of its run reused (see reused)
  kOrphan,       // whole, but its former parent no longer exists
};

// One deleted descriptor, its fields as stored.
struct DeletedObject {
  uint32_t address = 0;
  DeletedKind kind = DeletedKind::kFile;
  std::string name;     // Latin-1, bytes 64.. up to the first zero
  uint32_t size = 0;    // files: FileSize; directories: 0
  uint32_t serial = 0;  // directories: what their members record as parent
  uint8_t attributes = 0;
  DateTimeStamp created{};
  DateTimeStamp modified{};
  uint32_t run_sectors = 0;  // the descriptor and its DataSectorCount
  uint32_t next_descriptor = 0;
  DirectoryRef former_parent;
  // The former parent's path (Latin-1, "/" for the root) when a live
  // directory with that address and serial still exists.
  std::optional<std::string> parent_path;
  DeletedState state = DeletedState::kWhole;
  // The sectors of the run that are in use in the DAT, held by a live
  // object, or part of a deleted object whose descriptor lies in this one's
  // data sectors (made after this one was deleted); ascending.
  std::vector<uint32_t> reused;
};

// The deleted descriptors of the volume, by address: each sector that no
// live object holds and that reads "FDE" or "DDE" with its own address as
// SelfAddress, format byte 0, sector size 512 and a run on the volume (a
// directory with at least one data sector). Reads the live tree first (each
// directory once, kReadTree), then every sector, a track at a time at most
// (kReadDescriptor). Writes nothing.
Result<std::vector<DeletedObject>> FindDeleted(
    Volume& volume, ProgressObserver* observer = nullptr);

// What to bring back, and where.
struct UndeleteRequest {
  uint32_t address = 0;  // the deleted descriptor
  // The directory it goes into (a path, resolved from the root or the
  // current directory); nullopt: its former parent.
  std::optional<std::string> target = std::nullopt;
  // The name it takes there (1 to 64 bytes, checked by the caller);
  // nullopt: its own.
  std::optional<std::string> name = std::nullopt;
};

// A member of a deleted directory that stayed deleted, and why: the
// refusal Undelete would give it on its own (kOverwritten,
// kHasContinuation, kNameTaken for a second member of one name,
// kDirectoryFull, kNotEmpty).
struct LeftDeleted {
  uint32_t address = 0;
  Failure why = Failure::kNone;
};

struct UndeleteReport {
  // The descriptors brought back, in the order listed: the object asked
  // for first, then the members of a directory, each after its directory.
  std::vector<uint32_t> restored;
  std::vector<LeftDeleted> left_deleted;
};

// Brings a deleted object back into a directory. A deleted directory comes
// back with each of its deleted members (those recording it as parent, by
// address and serial) that can come back, and theirs in turn; the others
// stay deleted and are told in left_deleted, so that what is whole is not
// lost for what is not.
// Refuses, before anything is written or allocated:
//   - FindDeleted's failed reads (kReadTree, kReadDescriptor);
//   - kNotDeleted when address holds no deleted descriptor FindDeleted
//     finds;
//   - kOverwritten when a sector of its run is reused;
//   - kParentGone when no target is given and its former parent is gone;
//     kNotFound when the target names no directory;
//   - kNameTaken (kReadMember) when the target has a member of the name,
//     by the exact-name lookup; its failed reads;
//   - kHasContinuation when it records a continuation descriptor, whose
//     sectors the run does not cover;
//   - for a directory, TestDirectoryEmpty's kNotEmpty when its data
//     sectors still list members up to their end of list, which would come
//     back as entries naming what is no longer theirs;
//   - ReserveEntry's refusals for the target (kDamaged, kDirectoryFull).
// A member stays deleted, with nothing written for it, for the refusals
// above that apply to it, for a name an earlier member took (kNameTaken),
// and past the 128 members its directory's first data sector holds
// (kDirectoryFull).
// Writes, in order, stopping at the first failure:
//   1. CommitRun of the object's run with the profile's codes for its kind
//      (kReadMat, kReadDat, kWriteDat, kWriteMat), so that its sectors are
//      allocated before anything names them;
//   2. its descriptor with "T" as the third signature letter, the target as
//      parent (address and serial) and the name asked for (kWriteFdt or
//      kWriteDdt);
//   3. for each member brought back, directories before their members: its
//      CommitRun and descriptor as in 1 and 2, then AddEntry into its
//      directory (kReadParentDescriptor, kWriteParentDescriptor,
//      kReadParentData, kWriteParentData), all while nothing lists the
//      object yet;
//   4. AddEntry of the object into the target, the one write that lists
//      it and all below it.
// When an AddEntry refuses (the directory changed since the checks), the
// run it was for is released again (AbandonRun) and the refusal returned.
// A fault therefore leaves at worst sectors in use that nothing lists,
// which the checker reclaims; the object and its members are listed whole
// or not at all.
Result<UndeleteReport> Undelete(Volume& volume, const UndeleteRequest& request,
                                ProgressObserver* observer = nullptr);

}  // namespace vq2
