// The objects a volume holds live, walked once from the root with a budget,
// for the scans that ask which sectors belong to whom: the deleted-object
// scan and the sector map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vq2/directory_walk.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2::internal {

// Consecutive sectors an object holds: a descriptor and its data sectors.
struct HeldRun {
  uint32_t first = 0;
  uint32_t count = 0;  // the descriptor included; cut to the volume
};

enum class LiveKind : uint8_t { kRoot, kDirectory, kFile, kStartup };

struct LiveObject {
  LiveKind kind = LiveKind::kFile;
  uint32_t address = 0;
  uint32_t serial = 0;  // directories and the root
  // Latin-1, names trimmed: "/", "/DOCS", "/DOCS/B.TXT"; the startup file's
  // name alone. Empty when it would be longer than kMaxPathLength, so that a
  // tree nested thousands deep costs no more than a shallow one.
  std::string path;
  // The descriptor's run, then those of its continuations.
  std::vector<HeldRun> runs;
  uint32_t next_descriptor = 0;  // a file's first continuation, 0 for none
};

// The root, each directory and file a directory reachable from it lists,
// and the startup file, in the order met (a directory before its members).
// Each directory is walked once however often it is listed, and an object
// listed twice is held once; a directory's data sectors end its walk at a
// sector another directory's walk read already; a file's continuation
// chain is followed through "FDT" descriptors only, none twice, at most
// kMaxDescriptorChain long. Every read is step; the first that fails ends
// the walk with it, unless unread is given: then the sector is added to it
// and the walk goes on without what that sector held (a member's descriptor,
// a directory's data sector, a continuation and what lies behind it).
// Writes nothing.
Result<std::vector<LiveObject>> WalkLiveObjects(Volume& volume, Step step,
                                                ProgressObserver* observer,
                                                SectorSet* unread = nullptr);

// The sectors the objects' runs cover.
SectorSet HeldSectors(const std::vector<LiveObject>& objects);

}  // namespace vq2::internal
