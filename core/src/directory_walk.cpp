/*
 * Walks a directory slot by slot through its data sectors and along its chain of continuation
 * descriptors, handing each slot to a visitor that may stop the walk. The position is one value
 * that moves from descriptor to descriptor and is returned with the reason the walk ended. On top
 * of this, a whole-tree walk from the root collects the addresses in use, and a continuation test
 * uses that set to refuse a chain that runs into a live object.
 */
#include "vq2/directory_walk.h"

#include <vector>

#include "sector_walk.h"

namespace vq2 {

using internal::DataSectorsOnVolume;
using internal::ReadOneSector;
using internal::SectorArray;

// Only the address, count and link are filled in; the counters that limit a chain start at their
// defaults, so FollowContinuation has to restore them.
WalkPosition WalkStart(uint32_t address, ConstSectorBytes descriptor) {
  WalkPosition at;
  at.descriptor = address;
  at.data_sector_count = ReadU32(descriptor, desc::kDataSectorCount);
  at.next_descriptor = ReadU32(descriptor, desc::kNextDescriptor);
  return at;
}

WalkRules TreeWalkRules(Step step) {
  WalkRules rules;
  rules.data_step = step;
  rules.read_members = true;
  rules.member_step = step;
  rules.follow_continuations = true;
  rules.continuation_step = step;
  return rules;
}

// The walk can start part-way through a directory, since sector and slot are taken from the
// position given. The position returned after a stop is the slot just visited, so a walk resumed
// from it unchanged visits that slot again.
WalkResult WalkDirectory(Volume& volume, const WalkPosition& from,
                         const WalkRules& rules,
                         const DirectoryVisitor& visitor,
                         ProgressObserver* observer) {
  WalkPosition at = from;
  SectorArray data;
  SectorArray member;
  for (;;) {
    const uint32_t count =
        DataSectorsOnVolume(at.descriptor, at.data_sector_count);
    // The slot returns to 0 only when moving to the next sector, which lets the first sector begin
    // at the slot given.
    for (; at.sector_index <= count; ++at.sector_index, at.slot = 0) {
      if (Outcome read = ReadOneSector(volume, rules.data_step, at.sector(),
                                       data, observer);
          !read.ok()) {
        return {WalkEnd::kReadFailed, read, at};
      }
      for (; at.slot < dir::kSlotsPerSector; ++at.slot) {
        const uint32_t entry = ReadSlot(data, at.slot);
        const EntryKind kind = ClassifyEntry(entry);
        if (kind == EntryKind::kEndOfList && rules.stop_at_end_of_list) {
          return {WalkEnd::kEndOfList, Outcome::Success(), at};
        }
        // A failed member read does not end the walk; the visitor gets the outcome and decides.
        // The member buffer belongs to this slot only if a read was made and succeeded.
        Outcome member_read;
        if (rules.read_members && kind == EntryKind::kMember) {
          member_read =
              ReadOneSector(volume, rules.member_step, entry, member, observer);
        }
        if (visitor.slot({at, entry, kind, data, member_read, member}) ==
            WalkAction::kStop) {
          return {WalkEnd::kStopped, Outcome::Success(), at};
        }
      }
    }
    if (!rules.follow_continuations) {
      return {WalkEnd::kExhausted, Outcome::Success(), at};
    }
    if (std::optional<WalkResult> ended =
            FollowContinuation(volume, at, rules, visitor, observer)) {
      return *ended;
    }
  }
}

WalkAction DirectoriesOnly(uint32_t /*address*/, ConstSectorBytes descriptor) {
  return IsDirectoryDescriptor(descriptor) ? WalkAction::kContinue
                                           : WalkAction::kStop;
}

// A chain that is too long carries a success outcome in its result, so a caller must come through
// here, or look at the end itself, to see it as damage.
Outcome WalkOutcome(const WalkResult& walked, Step step) {
  switch (walked.end) {
    case WalkEnd::kReadFailed:
      return walked.outcome;
    case WalkEnd::kChainTooLong:
      return Outcome::Refused(Failure::kDamaged, step);
    case WalkEnd::kEndOfList:
    case WalkEnd::kStopped:
    case WalkEnd::kExhausted:
      break;
  }
  return Outcome::Success();
}

std::optional<WalkResult> FollowContinuation(Volume& volume, WalkPosition& at,
                                             const WalkRules& rules,
                                             const DirectoryVisitor& visitor,
                                             ProgressObserver* observer) {
  if (at.next_descriptor == 0) {
    return WalkResult{WalkEnd::kExhausted, Outcome::Success(), at};
  }
  // Each descriptor counts as one sector plus its data: from 0, one with 3 data sectors gives 4,
  // and a next one with 2 gives 7.
  const uint32_t covered =
      at.chain_sectors + 1 +
      DataSectorsOnVolume(at.descriptor, at.data_sector_count);
  // A chain without repeats cannot have covered the whole volume and still have another descriptor
  // to come, so reaching that total means a loop.
  if (at.continuations >= rules.max_continuations ||
      covered >= kVolumeSectors) {
    return WalkResult{WalkEnd::kChainTooLong, Outcome::Success(), at};
  }
  ++at.continuations;
  SectorArray next;
  if (Outcome read = ReadOneSector(volume, rules.continuation_step,
                                   at.next_descriptor, next, observer);
      !read.ok()) {
    return WalkResult{WalkEnd::kReadFailed, read, at};
  }
  if (visitor.continuation &&
      visitor.continuation(at.next_descriptor, next) == WalkAction::kStop) {
    return WalkResult{WalkEnd::kStopped, Outcome::Success(), at};
  }
  // WalkStart resets the counters; if they were not carried over, neither limit would add up along
  // the chain and a loop could run forever.
  const uint32_t continuations = at.continuations;
  at = WalkStart(at.next_descriptor, next);
  at.continuations = continuations;
  at.chain_sectors = covered;
  return std::nullopt;
}

Result<SectorSet> LiveDescriptors(Volume& volume, Step step,
                                  ProgressObserver* observer) {
  const VolumeState& state = volume.state();
  SectorSet live;
  // Kept apart from live because it also takes in continuations, which become live only if some
  // directory lists them.
  SectorSet walked;  // the directories whose members are known
  std::vector<uint32_t> pending;
  const auto note = [&live](uint32_t address) {
    if (address != 0 && address <= kLastSector) live.set(address);
  };
  note(state.startup_fdt_address);
  const uint32_t root = state.rdt_address;
  note(root);
  if (root != 0 && root <= kLastSector) pending.push_back(root);

  const WalkRules rules = TreeWalkRules(step);
  while (!pending.empty()) {
    const uint32_t address = pending.back();
    pending.pop_back();
    // A sub-directory listed twice is pushed twice; skipping the second also ends a cycle of
    // directories that list each other.
    if (walked.test(address)) continue;
    walked.set(address);
    SectorArray descriptor;
    if (Outcome read =
            ReadOneSector(volume, step, address, descriptor, observer);
        !read.ok()) {
      return {read};
    }
    // What is no directory lists nothing.
    if (!IsDirectoryDescriptor(descriptor)) continue;

    Outcome failed;
    const DirectoryVisitor visitor{
        [&](const WalkedSlot& slot) {
          if (slot.kind != EntryKind::kMember || slot.entry > kLastSector) {
            return WalkAction::kContinue;
          }
          // Whether an unreadable member lists more cannot be known, so the
          // walk cannot vouch for what it has not seen.
          if (!slot.member_read.ok()) {
            failed = slot.member_read;
            return WalkAction::kStop;
          }
          live.set(slot.entry);
          if (IsSubDirectoryDescriptor(slot.member)) {
            pending.push_back(slot.entry);
          }
          return WalkAction::kContinue;
        },
        // A continuation is walked as part of the directory that reaches it
        // first; one walked already, as a directory or a continuation, adds
        // nothing, so that no chain is walked twice and a loop ends at once.
        [&walked](uint32_t next_address, ConstSectorBytes next) {
          if (walked.test(next_address) || !IsDirectoryDescriptor(next)) {
            return WalkAction::kStop;
          }
          walked.set(next_address);
          return WalkAction::kContinue;
        }};
    WalkResult result = WalkDirectory(volume, WalkStart(address, descriptor),
                                      rules, visitor, observer);
    // Tested before the walk's own result, because a visitor's stop counts as success in
    // WalkOutcome and would hide the failed member read.
    if (!failed.ok()) return {failed};
    if (Outcome ended = WalkOutcome(result, step); !ended.ok()) {
      return {ended};
    }
  }
  return {Outcome::Success(), live};
}

// The first call walks the whole tree and later calls reuse that set, so changes made to the tree
// in between are not seen. A failed walk is not stored, and the next call tries again.
Outcome ContinuationTest::Check(uint32_t address, Step step,
                                ProgressObserver* observer) {
  if (!live_) {
    Result<SectorSet> live =
        LiveDescriptors(volume_, Step::kReadTree, observer);
    if (!live.ok()) return live.outcome;
    live_ = live.value;
  }
  if (address <= kLastSector && live_->test(address)) {
    return Outcome::Refused(Failure::kDamaged, step);
  }
  return Outcome::Success();
}

}  // namespace vq2
