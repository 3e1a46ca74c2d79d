// The walk over a directory's members: its data sectors in order, the 128
// slots of each, and, for a caller that follows them, its continuation
// descriptors. Every lookup, search, emptiness test, entry search and listing
// is this walk with its own rules and visitor.
//
// Bounds: no sector past 2879 is read (such a read fails as a refused
// transfer without reaching the device), a descriptor's data sector count is
// cut to the sectors behind it on the volume, and a continuation chain is
// followed at most WalkRules::max_continuations times. Damage and failed
// reads end the walk as results. Nothing is written.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "vq2/descriptors.h"
#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/volume.h"

namespace vq2 {

// Continuation chains (NextDescriptor) are followed at most this many steps,
// so a looping chain on a damaged volume cannot hang a walk.
inline constexpr uint32_t kMaxDescriptorChain = kVolumeSectors;

// Where a walk stands: the descriptor whose data sectors it walks (with the
// two values of it the walk goes by), a data sector of it (1-based) and a
// slot in that sector.
struct WalkPosition {
  uint32_t descriptor = 0;
  uint32_t data_sector_count = 0;  // as the descriptor records it
  uint32_t next_descriptor = 0;    // its continuation, 0 for none
  uint32_t sector_index = 1;       // 1 is the sector behind the descriptor
  std::size_t slot = 0;            // 0 to 127
  uint32_t continuations = 0;      // followed so far, by earlier walks too
  // Sectors (descriptors and their data sectors) the chain behind this
  // descriptor covered; no chain of runs on one volume covers more than the
  // volume, so a looping chain ends after at most that many reads.
  uint32_t chain_sectors = 0;

  uint32_t sector() const { return descriptor + sector_index; }
};

// Slot 0 of the first data sector of the descriptor at address.
WalkPosition WalkStart(uint32_t address, ConstSectorBytes descriptor);

// What a walk reads and where it stops.
struct WalkRules {
  Step data_step = Step::kReadDirectoryData;  // each data sector's read
  // An end of list (0) ends the walk; otherwise every slot of every data
  // sector is visited, an end of list included.
  bool stop_at_end_of_list = true;
  // Each member's descriptor is read (member_step) before the visitor hears
  // of the slot; a failed read is told to the visitor, who decides.
  bool read_members = false;
  Step member_step = Step::kReadDescriptor;
  // Once the data sectors are exhausted the walk goes on with the
  // continuation (NextDescriptor) at slot 0 of its first data sector.
  bool follow_continuations = false;
  Step continuation_step = Step::kReadDescriptor;
  uint32_t max_continuations = kMaxDescriptorChain;
};

// The rules of a walk over a whole tree: each member's descriptor read,
// continuations followed, every read as step.
WalkRules TreeWalkRules(Step step);

// One slot as the walk meets it. The spans are valid during the call only.
struct WalkedSlot {
  const WalkPosition& at;
  uint32_t entry;
  EntryKind kind;
  ConstSectorBytes data;  // the data sector holding the slot
  // With read_members, for a member: the read of its descriptor, and the
  // descriptor when that read succeeded.
  Outcome member_read;
  ConstSectorBytes member;
};

enum class WalkAction { kContinue, kStop };

// What the caller does at each slot, and whether a continuation just read
// is walked (no continuation callback: every one is).
struct DirectoryVisitor {
  using Slot = std::function<WalkAction(const WalkedSlot&)>;
  using Continuation =
      std::function<WalkAction(uint32_t address, ConstSectorBytes descriptor)>;
  Slot slot{};
  Continuation continuation{};
};

// How a walk ended.
enum class WalkEnd {
  kEndOfList,     // a slot held 0, with stop_at_end_of_list
  kStopped,       // the visitor said kStop, at a slot or a continuation
  kExhausted,     // no data sector and no continuation left to walk
  kChainTooLong,  // a continuation was due after max_continuations
  kReadFailed,    // a data sector or a continuation could not be read
};

struct WalkResult {
  WalkEnd end = WalkEnd::kExhausted;
  Outcome outcome;  // kReadFailed: the failed read; success otherwise
  // Where it ended: the slot it stopped at, the data sector that failed, or
  // past the last data sector of the last descriptor walked.
  WalkPosition at;
};

// Walks from `from` (its sector_index at least 1): reads the data sectors
// from.sector_index on, up to the count cut to the volume, each as
// rules.data_step; visits their slots in order, from from.slot in the first
// and from 0 in every later one, skipping none (deleted entries included).
// Then, with follow_continuations, FollowContinuation and on from there.
// Steps go to the observer.
WalkResult WalkDirectory(Volume& volume, const WalkPosition& from,
                         const WalkRules& rules,
                         const DirectoryVisitor& visitor,
                         ProgressObserver* observer = nullptr);

// A continuation callback for the walks that go through directories only:
// one that is no directory descriptor ("RDT" or "DDT") ends the walk.
WalkAction DirectoriesOnly(uint32_t address, ConstSectorBytes descriptor);

// What a walk's end means to its caller: the failed read for kReadFailed;
// kDamaged (step) for kChainTooLong, since a chain that long goes round in
// circles; success for every other end.
Outcome WalkOutcome(const WalkResult& walked, Step step);

// Moves `at` on to the continuation of its descriptor, as WalkDirectory does
// when the data sectors are exhausted: kExhausted when NextDescriptor is 0;
// kChainTooLong when max_continuations have been followed; else the
// continuation is counted and read (rules.continuation_step; kReadFailed)
// and offered to visitor.continuation (kStopped when it says so). nullopt
// when `at` now stands at slot 0 of the continuation's first data sector.
std::optional<WalkResult> FollowContinuation(Volume& volume, WalkPosition& at,
                                             const WalkRules& rules,
                                             const DirectoryVisitor& visitor,
                                             ProgressObserver* observer);

// One bit per sector of the volume.
using SectorSet = std::bitset<kVolumeSectors>;

// The descriptors the volume holds live: the root's (the boot sector's RDT
// address), every member that a directory reachable from the root lists,
// and the startup file's FDT. A directory lists its members as a search
// meets them: in slot order up to the end of list, then in its "RDT" or
// "DDT" continuations. Each directory and each continuation is walked once
// (a chain that reaches one walked already ends there); a slot holding an
// address past sector 2879 names no descriptor and is passed over. Every
// read (descriptors, data sectors, members, continuations) is the one step
// given; the first that fails ends the walk with it. Writes nothing.
// Refuses:
//   - kDamaged (step) when a continuation chain goes on past
//     kMaxDescriptorChain.
Result<SectorSet> LiveDescriptors(Volume& volume, Step step,
                                  ProgressObserver* observer = nullptr);

// The test a walk along a continuation chain makes before it acts on a
// link: that the link is no descriptor the volume holds in its own right, a
// member of some directory (a file's chain reaching another file's FDT), the
// root or the startup file. LiveDescriptors is walked once, when the first
// link is tested, so that a chain-free object costs no transfer.
class ContinuationTest {
 public:
  explicit ContinuationTest(Volume& volume) : volume_(volume) {}
  // Success when address is no live descriptor. Refuses kDamaged (step)
  // when it is one; a failed read of the tree (kReadTree) ends it with that
  // read.
  Outcome Check(uint32_t address, Step step, ProgressObserver* observer);

 private:
  Volume& volume_;
  std::optional<SectorSet> live_;
};

}  // namespace vq2
