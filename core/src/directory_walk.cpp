#include "vq2/directory_walk.h"

#include "sector_walk.h"

namespace vq2 {

using internal::DataSectorsOnVolume;
using internal::ReadOneSector;
using internal::SectorArray;

WalkPosition WalkStart(uint32_t address, ConstSectorBytes descriptor) {
  WalkPosition at;
  at.descriptor = address;
  at.data_sector_count = ReadU32(descriptor, desc::kDataSectorCount);
  at.next_descriptor = ReadU32(descriptor, desc::kNextDescriptor);
  return at;
}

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
        Outcome member_read;
        if (rules.read_members && kind == EntryKind::kMember) {
          member_read = ReadOneSector(volume, Step::kReadDescriptor, entry,
                                      member, observer);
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

std::optional<WalkResult> FollowContinuation(Volume& volume, WalkPosition& at,
                                             const WalkRules& rules,
                                             const DirectoryVisitor& visitor,
                                             ProgressObserver* observer) {
  if (at.next_descriptor == 0) {
    return WalkResult{WalkEnd::kExhausted, Outcome::Success(), at};
  }
  if (at.continuations >= rules.max_continuations) {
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
  const uint32_t continuations = at.continuations;
  at = WalkStart(at.next_descriptor, next);
  at.continuations = continuations;
  return std::nullopt;
}

}  // namespace vq2
