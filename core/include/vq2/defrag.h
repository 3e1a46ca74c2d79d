// Defragmenting: moving files, sub-directories and the startup file towards
// the start of the volume so that its free sectors become one run. Every
// move copies an object to free sectors and only then lets go of the old
// ones, so a fault at any write leaves the object whole in one place or the
// other.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

enum class ObjectKind : uint8_t { kFile, kDirectory, kStartupFile };

// One object on the volume: its run (descriptor and data sectors) and how it
// is named.
struct VolumeObject {
  ObjectKind kind = ObjectKind::kFile;
  uint32_t first = 0;   // its descriptor's sector
  uint32_t length = 0;  // sectors: the descriptor and its data sectors
  // Latin-1: the path from the root, names trimmed ("/DOCS/A.TXT"); the
  // startup file's name for the startup file.
  std::string path;
};

// One move of a plan: the object as it lies before the move, and where its
// run goes.
struct DefragMove {
  VolumeObject object;
  uint32_t to = 0;
};

struct DefragPlan {
  std::vector<DefragMove> moves;  // in the order they are made
  uint32_t free_sectors = 0;
  uint32_t largest_free_run_before = 0;
  uint32_t largest_free_run_after = 0;  // what the plan leaves
};

// Every object the volume holds, in the order of their first sectors: each
// directory's members up to its end of list, from the root down, and the
// startup file. Reads the directories' descriptors and data sectors and
// each member's descriptor (kReadDescriptor, kReadDirectoryData). Writes
// nothing.
// Refuses, as kNotClean (the volume should be checked first), when:
//   - a member is neither "FDT" nor "DDT", records another sector as its
//     own, another parent or serial than the directory listing it, or has a
//     run that leaves the volume, covers a free sector or a sector another
//     object or the volume's own structures hold;
//   - the startup pointer names no "FDT" recording its own sector;
//   - a sector in use in the DAT is held by nothing, or the MAT's free
//     count is not the DAT's;
// and as kHasContinuation when a descriptor has a continuation
// (NextDescriptor), which defrag does not move.
Result<std::vector<VolumeObject>> ListVolumeObjects(Volume& volume);

// The moves that pack the objects towards the start of the volume, lowest
// first: each goes to the first free sectors behind the objects before it;
// one that does not fit the gap it would slide into is first moved out of
// the way, to free sectors above itself, and from there into the gap; a
// gap a structure of the volume's own ends is filled with later objects
// that fit. Every move's target is free when it is made, and never covers
// the object's own run. Reads as ListVolumeObjects does, with its refusals.
// Writes nothing.
Result<DefragPlan> PlanDefrag(Volume& volume);

// Makes one move of a plan. Refuses, before anything is written:
//   - kDamaged (kReadDescriptor) when the descriptor at move.object.first is
//     not that object any more (its kind, its own sector, its length), or
//     has a continuation; kNoFreeRun when the target is not free or
//     overlaps the run;
//   - for a member, FindParentSlot's refusals for the parent it records.
// Writes, in order, stopping at the first failure:
//   1. the copy: the descriptor with its own sector set to move.to (kWriteFdt
//      for a file, kWriteDdt for a directory), then each data sector, one a
//      transfer (kWriteFileData, kWriteDirectoryData), after reading them
//      (kReadFileData, kReadDirectoryData);
//   2. CommitRun of the target with the codes the DAT gives the old run;
//   3. the pointer: for a member, its parent's slot read again
//      (kReadParentData; kEntryMissing when the address has left it) and
//      written with the new address (kWriteParentData); for the startup
//      file, StoreStartupAddress (kReadBootSector, kWriteBootSector);
//   4. for a directory, each member it lists recording the old address as
//      parent: its descriptor read (kReadDescriptor) and written with the
//      new address as ParentAddress (kWriteFdt, kWriteDdt);
//   5. the old descriptor with its signature's third letter "E" (kWriteFdt,
//      kWriteDdt);
//   6. ReleaseRun of the old run.
// A fault before step 3 leaves the copy's sectors in use and held by
// nothing; after it, the old run's. A fault within step 4 leaves some
// members of the directory recording the copy they are not listed by as
// parent (vq2 check sets them); nothing is lost.
Outcome MakeDefragMove(Volume& volume, const DefragMove& move,
                       ProgressObserver* observer = nullptr);

// Makes the plan's moves in order, stopping at the first that fails.
Outcome Defragment(Volume& volume, const DefragPlan& plan,
                   ProgressObserver* observer = nullptr);

}  // namespace vq2
