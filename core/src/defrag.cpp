/*
 * Packs the directories and files of a volume towards its low sectors in three stages: list, plan,
 * move. ListVolumeObjects accepts the volume only if each sector in use has exactly one owner.
 * Planner then tries out moves on its own copy of the DAT, and Defragment carries them out through
 * MakeDefragMove, which copies an object, repoints what names it and frees the old run. Moves
 * build on each other, since one may use sectors that an earlier one freed, so they must run in
 * planned order on the volume they were planned for.
 */
#include "vq2/defrag.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/directory_walk.h"
#include "vq2/entries.h"
#include "vq2/startup.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

using internal::ReadOneSector;
using internal::SectorArray;
using internal::WriteOneSector;
using DatTable = std::array<uint8_t, kDatBytes>;

Outcome NotClean() { return Outcome::Refused(Failure::kNotClean); }

// Whether first .. first+length-1 are sectors of the volume.
bool RunOnVolume(uint32_t first, uint32_t length) {
  // The length is compared with the room left, so first + length is not formed and cannot
  // overflow. On the last sector a length of 1 passes (0 <= 0) and 2 fails (1 <= 0). Zero is
  // refused first because length - 1 would wrap.
  return length > 0 && first <= kLastSector &&
         length - 1 <= kLastSector - first;
}

// The sectors that something on the volume holds, as ListVolumeObjects finds
// them: a sector is held once, and only while the DAT has it in use.
class Holdings {
 public:
  explicit Holdings(std::span<const uint8_t, kDatBytes> dat) : dat_(dat) {}

  bool Hold(uint32_t first, uint32_t length) {
    if (!RunOnVolume(first, length)) return false;
    // The whole run is checked before a sector is marked, so a refused run leaves held_ as it was.
    for (uint32_t sector = first; sector < first + length; ++sector) {
      if (held_[sector] || dat_[sector] == dat::kFree) return false;
    }
    std::fill_n(held_.begin() + first, length, true);
    return true;
  }

  // Every sector in use is held.
  bool HoldsAllInUse() const {
    // Finds sectors in use that no object claims. As Hold already refuses a sector claimed twice,
    // passing this means each sector in use has one owner.
    for (uint32_t sector = 0; sector < kVolumeSectors; ++sector) {
      if (dat_[sector] != dat::kFree && !held_[sector]) return false;
    }
    return true;
  }

 private:
  std::span<const uint8_t, kDatBytes> dat_;
  std::array<bool, kVolumeSectors> held_{};
};

// A directory whose members are still to be listed.
struct PendingDirectory {
  uint32_t address;
  // Compared with the parent serial each member records, so a member left over from an earlier
  // directory at the same address is refused.
  uint32_t serial;
  std::string path;
  SectorArray descriptor;
};

std::string MemberPath(const std::string& directory, std::string_view name) {
  return (directory == "/" ? directory : directory + "/") +
         std::string(TrimBlanks(name));
}

// The run a member's descriptor describes, checked against where it lies and
// who lists it.
Outcome CheckMember(uint32_t address, ConstSectorBytes descriptor,
                    const PendingDirectory& parent) {
  if (!IsFileDescriptor(descriptor) && !IsSubDirectoryDescriptor(descriptor)) {
    return NotClean();
  }
  // The self address shows that the entry leads to the descriptor meant; the parent address and
  // serial show that the directory listing it is the one it records.
  if (ReadU32(descriptor, desc::kSelfAddress) != address ||
      ReadU32(descriptor, desc::kParentAddress) != parent.address ||
      ReadU32(descriptor, desc::kParentSerialLow) != parent.serial) {
    return NotClean();
  }
  // An object is planned and moved as one unbroken run, which a chained descriptor would not be.
  if (ReadU32(descriptor, desc::kNextDescriptor) != 0) {
    return Outcome::Refused(Failure::kHasContinuation);
  }
  return Outcome::Success();
}

// The members of one directory, in slot order up to its end of list, each
// checked, held and, for a sub-directory, handed back for listing.
Outcome ListMembers(Volume& volume, const PendingDirectory& directory,
                    Holdings& holdings, std::vector<VolumeObject>& objects,
                    std::vector<PendingDirectory>& below) {
  WalkRules rules;
  rules.read_members = true;
  Outcome failed;
  const DirectoryVisitor visitor{[&](const WalkedSlot& slot) {
    if (slot.kind != EntryKind::kMember) return WalkAction::kContinue;
    failed = slot.member_read;
    if (failed.ok()) failed = CheckMember(slot.entry, slot.member, directory);
    if (!failed.ok()) return WalkAction::kStop;
    const bool is_directory = IsSubDirectoryDescriptor(slot.member);
    // The length counts the descriptor as well: a data sector count of 4 gives a run of 5 sectors.
    VolumeObject object{
        is_directory ? ObjectKind::kDirectory : ObjectKind::kFile, slot.entry,
        ReadU32(slot.member, desc::kDataSectorCount) + 1,
        MemberPath(directory.path, DescriptorName(slot.member))};
    // A count of 0xFFFFFFFF wraps to a length of 0, which Hold refuses.
    if (!holdings.Hold(object.first, object.length)) {
      failed = NotClean();
      return WalkAction::kStop;
    }
    if (is_directory) {
      PendingDirectory& next = below.emplace_back();
      next.address = slot.entry;
      next.serial = ReadU32(slot.member, desc::kSerial);
      next.path = object.path;
      // The descriptor is kept with the pending entry, so listing the sub-directory later needs no
      // second read of it.
      std::copy(slot.member.begin(), slot.member.end(),
                next.descriptor.begin());
    }
    objects.push_back(std::move(object));
    return WalkAction::kContinue;
  }};
  WalkResult walked =
      WalkDirectory(volume, WalkStart(directory.address, directory.descriptor),
                    rules, visitor);
  // The visitor's own refusal comes first: it stops the walk without a read failure in the result,
  // so testing only walked.end would let it pass as success.
  if (!failed.ok()) return failed;
  if (walked.end == WalkEnd::kReadFailed) return walked.outcome;
  return Outcome::Success();
}

// The startup file, when the boot sector names one.
Outcome ListStartupFile(Volume& volume, Holdings& holdings,
                        std::vector<VolumeObject>& objects) {
  const uint32_t address = volume.state().startup_fdt_address;
  if (address == 0) return Outcome::Success();
  if (address > kLastSector) return NotClean();
  SectorArray fdt;
  if (Outcome read = ReadOneSector(volume, Step::kReadFdt, address, fdt);
      !read.ok()) {
    return read;
  }
  // The boot sector names this file, not a directory, so the self address is checked but no parent
  // address or serial.
  if (!IsFileDescriptor(fdt) || ReadU32(fdt, desc::kSelfAddress) != address) {
    return NotClean();
  }
  if (ReadU32(fdt, desc::kNextDescriptor) != 0) {
    return Outcome::Refused(Failure::kHasContinuation);
  }
  VolumeObject object{ObjectKind::kStartupFile, address,
                      ReadU32(fdt, desc::kDataSectorCount) + 1,
                      std::string(TrimBlanks(DescriptorName(fdt)))};
  if (!holdings.Hold(object.first, object.length)) return NotClean();
  objects.push_back(std::move(object));
  return Outcome::Success();
}

// Whether every DAT sector in [first, first + length) is free.
bool RunFree(std::span<const uint8_t, kDatBytes> dat, uint32_t first,
             uint32_t length) {
  // The range check must come first, as the iterators below would otherwise leave the table.
  if (!RunOnVolume(first, length)) return false;
  return std::all_of(dat.begin() + first, dat.begin() + first + length,
                     [](uint8_t code) { return code == dat::kFree; });
}

// A plan being made over a copy of the DAT.
class Planner {
 public:
  // Expects objects sorted by first sector, as ListVolumeObjects returns them: Place and FillGap
  // take a higher index to mean further up the volume. The DAT is copied, so planning changes
  // nothing on the volume.
  Planner(std::span<const uint8_t, kDatBytes> dat,
          std::vector<VolumeObject> objects)
      : objects_(std::move(objects)), done_(objects_.size(), false) {
    std::copy(dat.begin(), dat.end(), dat_.begin());
  }

  std::vector<DefragMove> Plan() {
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      // FillGap may already have moved this object down while an earlier one was being placed.
      if (!done_[i]) Place(i);
    }
    return std::move(moves_);
  }

  const DatTable& dat() const { return dat_; }

 private:
  bool Free(uint32_t sector) const { return dat_[sector] == dat::kFree; }

  void MoveTo(std::size_t i, uint32_t to) {
    VolumeObject& object = objects_[i];
    // The object is stored before first changes, so the move records its source. A second move of
    // the same object then starts where the first one put it.
    moves_.push_back({object, to});
    // The new run is filled before the old one is freed, because its code is read from the old
    // run. One code for all sectors is enough, since the planner only asks whether a sector is
    // free; MakeDefragMove takes the real codes from the volume.
    std::fill_n(dat_.begin() + to, object.length, dat_[object.first]);
    std::fill_n(dat_.begin() + object.first, object.length, dat::kFree);
    object.first = to;
  }

  // Moves later objects that fit into the free sectors from next_ up to
  // gap_end, lowest first; next_ ends behind the last one moved.
  void FillGap(std::size_t after, uint32_t gap_end) {
    for (std::size_t j = after + 1; j < objects_.size() && next_ < gap_end;
         ++j) {
      // With a gap from 10 to 15 and later objects of 6, 3, 4 and 2 sectors, 6 is passed over, 3
      // goes to 10, 4 no longer fits in the 2 sectors left, and 2 goes to 13, which fills the gap.
      if (done_[j] || objects_[j].length > gap_end - next_) continue;
      MoveTo(j, next_);
      next_ += objects_[j].length;
      done_[j] = true;
    }
  }

  // Settles object i. Each round takes the first gap between next_ and the object and tries, in
  // this order, to move the object in, to move it in by way of free sectors above, to fill the gap
  // with later objects, and at last to leave it. A round either finishes or raises next_, so the
  // loop ends. object is a reference, so object.first follows the moves made here.
  void Place(std::size_t i) {
    const VolumeObject& object = objects_[i];
    for (;;) {
      // Behind next_ lie the objects placed so far and the volume's own
      // structures; in use there is only what stays.
      while (next_ < object.first && !Free(next_)) ++next_;
      // No free sector is left below the object, so it stays where it is.
      if (next_ >= object.first) {
        next_ = object.first + object.length;
        break;
      }
      uint32_t gap_end = next_;
      while (gap_end < object.first && Free(gap_end)) ++gap_end;
      // The gap ends at the object at the latest, so a gap this long cannot overlap the object's
      // present run.
      if (gap_end - next_ >= object.length) {
        MoveTo(i, next_);
        next_ += object.length;
        break;
      }
      // The gap ends at the object itself: the object steps aside, to free
      // sectors above it, and from there into the gap, which its old run
      // has widened.
      const uint32_t above = object.first + object.length;
      if (gap_end == object.first && above <= kLastSector) {
        // An object of 8 sectors at 20 with a gap from 15 to 19 cannot move straight to 15, as the
        // runs would overlap. It goes to, say, 40, which frees 20 to 27, and then to 15, taking 15
        // to 22 and leaving next_ at 23. A result of 0 is taken as no run found.
        uint32_t aside = FindFreeRun(dat_, above, object.length);
        if (aside != 0) {
          MoveTo(i, aside);
          MoveTo(i, next_);
          next_ += object.length;
          break;
        }
      }
      const uint32_t before = next_;
      FillGap(i, gap_end);
      // Something was moved in, so the rest of the gap is looked at afresh.
      if (next_ != before) continue;
      // Nothing fits: the gap stays free.
      if (gap_end < object.first) {
        // The gap ends at something that stays, with the object further up, so the search goes on
        // behind the gap.
        next_ = gap_end;
        continue;
      }
      // The gap reaches the object, which can neither step aside nor be helped by a smaller one,
      // so it stays and the next search starts behind it.
      next_ = object.first + object.length;
      break;
    }
    done_[i] = true;
  }

  std::vector<VolumeObject> objects_;
  std::vector<bool> done_;
  DatTable dat_{};
  std::vector<DefragMove> moves_;
  // Carried over from one object to the next, so a gap left free below it is not tried again.
  uint32_t next_ = 0;
};

// Moves one object's data sectors as one step, in runs of as many sectors
// as the device takes a call.
Outcome MoveDataSectors(Volume& volume, Step step, uint32_t first,
                        std::span<uint8_t> data, bool write,
                        ProgressObserver* observer) {
  // The observer hears of the step once; the calls below get a null observer, so single transfers
  // are not reported. An empty data span still sends Begun and Done, and a failed transfer leaves
  // Done unsent.
  if (observer) observer->Begun(step);
  // At least 1, since a limit of 0 would keep the loop below from advancing. With a limit of 4,
  // ten sectors go as 4, 4 and 2.
  const std::size_t per_call = static_cast<std::size_t>(
      std::max(volume.device().MaxSectorsPerTransfer(), int32_t{1}));
  const std::size_t sectors = data.size() / kSectorSize;
  for (std::size_t k = 0; k < sectors; k += per_call) {
    const std::size_t count = std::min(per_call, sectors - k);
    std::span<uint8_t> run = data.subspan(k * kSectorSize, count * kSectorSize);
    const uint32_t address = first + static_cast<uint32_t>(k);
    const auto run_count = static_cast<int32_t>(count);
    Outcome moved = write ? internal::WriteSectors(volume, step, address,
                                                   run_count, run, nullptr)
                          : internal::ReadSectors(volume, step, address,
                                                  run_count, run, nullptr);
    if (!moved.ok()) return moved;
  }
  if (observer) observer->Done(step);
  return Outcome::Success();
}

// The members a directory lists, up to its end of list.
Result<std::vector<uint32_t>> MembersOf(Volume& volume, uint32_t address,
                                        ConstSectorBytes descriptor,
                                        ProgressObserver* observer) {
  // Only the addresses are gathered here; RepointMembers reads the descriptors once the directory
  // has moved.
  std::vector<uint32_t> members;
  WalkResult walked = WalkDirectory(volume, WalkStart(address, descriptor),
                                    WalkRules{}, {[&](const WalkedSlot& slot) {
                                      if (slot.kind == EntryKind::kMember)
                                        members.push_back(slot.entry);
                                      return WalkAction::kContinue;
                                    }},
                                    observer);
  if (walked.end == WalkEnd::kReadFailed) return {walked.outcome};
  return {Outcome::Success(), std::move(members)};
}

// Points each member that records old_address as parent at new_address.
Outcome RepointMembers(Volume& volume, const std::vector<uint32_t>& members,
                       uint32_t old_address, uint32_t new_address,
                       ProgressObserver* observer) {
  for (uint32_t member : members) {
    SectorArray descriptor;
    if (Outcome read = ReadOneSector(volume, Step::kReadDescriptor, member,
                                     descriptor, observer);
        !read.ok()) {
      return read;
    }
    const bool is_file = IsFileDescriptor(descriptor);
    // A member of another kind or with another parent is left alone without an error. One that
    // already points at new_address no longer matches either, so it is not written again.
    if ((!is_file && !IsSubDirectoryDescriptor(descriptor)) ||
        ReadU32(descriptor, desc::kParentAddress) != old_address) {
      continue;
    }
    WriteU32(descriptor, desc::kParentAddress, new_address);
    if (Outcome write =
            WriteOneSector(volume, is_file ? Step::kWriteFdt : Step::kWriteDdt,
                           member, descriptor, observer);
        !write.ok()) {
      return write;
    }
  }
  return Outcome::Success();
}

// Points the slot that names old_address, in the sector found before, at
// new_address; the sector is read again just before it changes.
Outcome RepointSlot(Volume& volume, ParentSlot& found, uint32_t old_address,
                    uint32_t new_address, ProgressObserver* observer) {
  if (Outcome reread = RereadParentSlot(volume, found, old_address, observer);
      !reread.ok()) {
    return reread;
  }
  // Only this slot changes; the other slots in the sector go back as they were just read.
  WriteSlot(found.data, found.slot, new_address);
  return WriteOneSector(volume, Step::kWriteParentData, found.sector,
                        found.data, observer);
}

}  // namespace

// Reads the volume without changing it. Anything that does not add up refuses the whole listing,
// because a planner working from a partial picture could move data over sectors still in use or
// lose track of them.
Result<std::vector<VolumeObject>> ListVolumeObjects(Volume& volume) {
  const VolumeState& state = volume.state();
  Holdings holdings(volume.dat_table());

  PendingDirectory root{state.rdt_address, 0, "/", {}};
  if (Outcome read = ReadOneSector(volume, Step::kReadDescriptor, root.address,
                                   root.descriptor);
      !read.ok()) {
    return {read};
  }
  if (!IsWalkableDirectory(root.descriptor)) return {NotClean()};
  if (ReadU32(root.descriptor, desc::kNextDescriptor) != 0) {
    return {Outcome::Refused(Failure::kHasContinuation)};
  }
  root.serial = ReadU32(root.descriptor, desc::kSerial);
  // The root's run is held but not added to objects, so the root directory is not planned to move.
  const uint32_t root_length =
      ReadU32(root.descriptor, desc::kDataSectorCount) + 1;
  // The volume's own structures stay where the boot sector and MAT put them.
  if (!holdings.Hold(kBootSectorAddress, 1) ||
      !holdings.Hold(state.mat_address, 1) ||
      !holdings.Hold(state.dat_address, state.dat_sector_count) ||
      !holdings.Hold(root.address, root_length)) {
    return {NotClean()};
  }

  std::vector<VolumeObject> objects;
  std::vector<PendingDirectory> pending{std::move(root)};
  while (!pending.empty()) {
    // Taking the last entry lists a directory's whole subtree before its next sibling.
    PendingDirectory directory = std::move(pending.back());
    pending.pop_back();
    std::vector<PendingDirectory> below;
    if (Outcome listed =
            ListMembers(volume, directory, holdings, objects, below);
        !listed.ok()) {
      return {listed};
    }
    // Listed from the root down, each directory's sub-directories in slot
    // order.
    std::move(below.rbegin(), below.rend(), std::back_inserter(pending));
  }
  // Listed after the tree, so a startup file that a directory also lists is refused as held twice.
  if (Outcome startup = ListStartupFile(volume, holdings, objects);
      !startup.ok()) {
    return {startup};
  }

  const auto dat = volume.dat_table();
  // The free sectors counted in the DAT must match both the volume's state and the count in the
  // MAT, or the listing is refused.
  const auto free_count = static_cast<uint32_t>(
      std::count(dat.begin(), dat.begin() + kVolumeSectors, dat::kFree));
  if (!holdings.HoldsAllInUse() || free_count != state.free_sector_count ||
      free_count != GetMatFreeSectorCount(volume.mat())) {
    return {NotClean()};
  }
  // The planner works from low sectors to high and depends on this order.
  std::sort(objects.begin(), objects.end(),
            [](const VolumeObject& a, const VolumeObject& b) {
              return a.first < b.first;
            });
  return {Outcome::Success(), std::move(objects)};
}

Result<DefragPlan> PlanDefrag(Volume& volume) {
  Result<std::vector<VolumeObject>> objects = ListVolumeObjects(volume);
  if (!objects.ok()) return {objects.outcome};
  DefragPlan plan;
  plan.free_sectors = volume.state().free_sector_count;
  plan.largest_free_run_before = LargestFreeRun(volume.dat_table());
  Planner planner(volume.dat_table(), std::move(objects.value));
  // Must run before planner.dat() is read below, which shows the final layout only once the moves
  // are planned.
  plan.moves = planner.Plan();
  plan.largest_free_run_after = LargestFreeRun(planner.dat());
  return {Outcome::Success(), std::move(plan)};
}

// Makes one move so that the old run stays whole until nothing should name it: write the copy,
// commit its sectors in the DAT, switch the parent slot or startup address, repoint the members,
// mark the old descriptor deleted, release the old run. A failure before the switch leaves the
// object reachable at its old place.
Outcome MakeDefragMove(Volume& volume, const DefragMove& move,
                       ProgressObserver* observer) {
  const VolumeObject& object = move.object;
  const uint32_t from = object.first;
  const uint32_t length = object.length;
  const bool is_directory = object.kind == ObjectKind::kDirectory;
  const Step descriptor_step = is_directory ? Step::kWriteDdt : Step::kWriteFdt;
  const Step read_step =
      is_directory ? Step::kReadDirectoryData : Step::kReadFileData;
  const Step write_step =
      is_directory ? Step::kWriteDirectoryData : Step::kWriteFileData;
  // Returned when the volume no longer matches what the plan recorded for this object.
  const Outcome stale =
      Outcome::Refused(Failure::kDamaged, Step::kReadDescriptor);

  if (!RunOnVolume(from, length)) return stale;
  SectorArray descriptor;
  if (Outcome read = ReadOneSector(volume, Step::kReadDescriptor, from,
                                   descriptor, observer);
      !read.ok()) {
    return read;
  }
  const bool kind_holds = is_directory ? IsSubDirectoryDescriptor(descriptor)
                                       : IsFileDescriptor(descriptor);
  // The descriptor must still have the planned kind, address and length and no continuation;
  // otherwise the copy would take the wrong sectors.
  if (!kind_holds || ReadU32(descriptor, desc::kSelfAddress) != from ||
      ReadU32(descriptor, desc::kDataSectorCount) != length - 1 ||
      ReadU32(descriptor, desc::kNextDescriptor) != 0) {
    return stale;
  }
  // Both runs are half-open. From 20 with length 8, a target of 15 overlaps (15 < 28 and 20 < 23),
  // while 12 does not, as 20 < 20 fails.
  const bool overlaps = move.to < from + length && from < move.to + length;
  if (overlaps || !RunFree(volume.dat_table(), move.to, length)) {
    return Outcome::Refused(Failure::kNoFreeRun);
  }

  // Everything the move depends on is read before the first write.
  std::optional<ParentSlot> slot;
  // The startup file has no parent slot; slot then stays empty, which later selects
  // StoreStartupAddress.
  if (object.kind != ObjectKind::kStartupFile) {
    Result<ParentSlot> found = FindParentSlot(
        volume, ReadU32(descriptor, desc::kParentAddress),
        ReadU32(descriptor, desc::kParentSerialLow), from, observer);
    if (!found.ok()) return found.outcome;
    slot = std::move(found.value);
  }
  // Needed for directories only, as their members record the directory's address as their parent.
  std::vector<uint32_t> members;
  if (is_directory) {
    Result<std::vector<uint32_t>> listed =
        MembersOf(volume, from, descriptor, observer);
    if (!listed.ok()) return listed.outcome;
    members = std::move(listed.value);
  }
  // The data is held in memory as a whole. An object that is only a descriptor has a length of 1
  // and gives an empty buffer.
  std::vector<uint8_t> data(std::size_t{length - 1} * kSectorSize);
  if (Outcome read =
          MoveDataSectors(volume, read_step, from + 1, data, false, observer);
      !read.ok()) {
    return read;
  }
  // One code comes from the descriptor's sector and one from the first data sector, here from and
  // from + 1. With a length of 1 there is no data sector, so the descriptor's code serves for
  // both.
  const DatCodes codes{volume.dat_table()[from],
                       volume.dat_table()[length > 1 ? from + 1 : from]};

  // The copy gets the new self address, while descriptor keeps the old one for the deletion mark
  // written at from further down.
  SectorArray copy = descriptor;
  WriteU32(copy, desc::kSelfAddress, move.to);
  if (Outcome write =
          WriteOneSector(volume, descriptor_step, move.to, copy, observer);
      !write.ok()) {
    return write;
  }
  if (Outcome write = MoveDataSectors(volume, write_step, move.to + 1, data,
                                      true, observer);
      !write.ok()) {
    return write;
  }
  // The new run is taken in the DAT before anything points to it, so no pointer leads to sectors
  // still counted as free.
  if (Outcome commit = volume.CommitRun(move.to, length, codes, observer);
      !commit.ok()) {
    return commit;
  }

  Outcome pointed = slot ? RepointSlot(volume, *slot, from, move.to, observer)
                         : StoreStartupAddress(volume, move.to, observer);
  if (!pointed.ok()) return pointed;
  // Done after the directory itself is reachable at its new address. For a file the list is empty
  // and nothing is written.
  if (Outcome repointed =
          RepointMembers(volume, members, from, move.to, observer);
      !repointed.ok()) {
    return repointed;
  }

  // The old descriptor would otherwise still look like a live one at its own address.
  descriptor[desc::kSignature + 2] = desc::kDeletedMark;
  if (Outcome write =
          WriteOneSector(volume, descriptor_step, from, descriptor, observer);
      !write.ok()) {
    return write;
  }
  return volume.ReleaseRun(from, length, observer);
}

Outcome Defragment(Volume& volume, const DefragPlan& plan,
                   ProgressObserver* observer) {
  // Stops at the first failure; moves already made stay in place. The order matters: in a step
  // aside, the second move starts from the run the first one wrote.
  for (const DefragMove& move : plan.moves) {
    if (Outcome moved = MakeDefragMove(volume, move, observer); !moved.ok()) {
      return moved;
    }
  }
  return Outcome::Success();
}

}  // namespace vq2
