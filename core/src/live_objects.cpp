/*
 * Collects the live objects of a volume by working through a list that grows while it is read: the
 * root is put in first, directories append their members, and files get the runs of their
 * continuation chains. The startup file comes last, so that one already met in a directory is not
 * added again. Sets of sectors already seen keep damaged, looping or shared structures from being
 * walked repeatedly. PassOver decides at each failed read whether the walk goes on or returns the
 * error.
 */
#include "live_objects.h"

#include <utility>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/text.h"

namespace vq2::internal {
namespace {

// The data sectors directly follow their descriptor, so one run covers both: a descriptor at 100
// with 4 data sectors, all on the volume, gives first 100 and count 5.
HeldRun RunOf(uint32_t address, ConstSectorBytes descriptor) {
  return {address,
          1 + DataSectorsOnVolume(address,
                                  ReadU32(descriptor, desc::kDataSectorCount))};
}

// A member's path below its directory's; empty once it would be too long.
std::string MemberPath(const std::string& directory, ConstSectorBytes member) {
  // An empty directory path means that it was already too long, so everything below it stays empty
  // too.
  if (directory.empty()) return {};
  std::string path = directory == "/" ? "/" : directory + "/";
  path += TrimBlanks(DescriptorName(member));
  return path.size() > kMaxPathLength ? std::string() : path;
}

// Whether a failed read of sector is to be passed over: when the caller
// collects unread sectors, it is added to them.
bool PassOver(const Outcome& read, uint32_t sector, SectorSet* unread) {
  if (read.ok() || unread == nullptr) return false;
  // An address past the volume is still passed over, but not recorded in the set.
  if (sector <= kLastSector) unread->set(sector);
  return true;
}

// The runs of the continuation FDTs behind a file's first one.
Outcome AddFileChain(Volume& volume, Step step, LiveObject& file,
                     ProgressObserver* observer, SectorSet* unread) {
  // This set belongs to one file and starts with its own descriptor, so a chain that leads back to
  // any of its links ends there.
  SectorSet chain;
  chain.set(file.address);
  uint32_t next = file.next_descriptor;
  SectorArray link;
  while (next != 0 && next <= kLastSector && !chain.test(next) &&
         file.runs.size() < kMaxDescriptorChain) {
    if (Outcome read = ReadOneSector(volume, step, next, link, observer);
        !read.ok()) {
      // The unread link held the address of the next one, so the rest of the chain cannot be
      // reached; the runs found so far are kept.
      if (PassOver(read, next, unread)) break;
      return read;
    }
    if (!IsFileDescriptor(link)) break;
    chain.set(next);
    file.runs.push_back(RunOf(next, link));
    next = ReadU32(link, desc::kNextDescriptor);
  }
  return Outcome::Success();
}

// Serves a single Run, which moves the collected objects out. The object list is both the result
// and the queue of work still to do.
class LiveWalk {
 public:
  LiveWalk(Volume& volume, Step step, ProgressObserver* observer,
           SectorSet* unread)
      : volume_(volume), step_(step), observer_(observer), unread_(unread) {}

  Result<std::vector<LiveObject>> Run() {
    const VolumeState& state = volume_.state();
    if (Outcome root = AddRoot(state.rdt_address); !root.ok()) return {root};
    // Objects grows as directories are walked; each is looked at once.
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      // WalkMembers takes an index because it appends to objects_, which may move the elements.
      // AddFileChain can take a reference, as it changes only the one object.
      Outcome walked =
          objects_[i].kind == LiveKind::kFile
              ? AddFileChain(volume_, step_, objects_[i], observer_, unread_)
              : WalkMembers(i);
      if (!walked.ok()) return {walked};
    }
    // This must follow the loop: only then does listed_ hold the files found in directories, which
    // AddStartup checks against.
    if (Outcome startup = AddStartup(state.startup_fdt_address);
        !startup.ok()) {
      return {startup};
    }
    return {Outcome::Success(), std::move(objects_)};
  }

 private:
  // Without a usable root address, or with the root passed over as unread, the list stays empty
  // and only the startup file can still be found. The descriptor's kind is not tested here but in
  // WalkMembers, so the root's run is held either way.
  Outcome AddRoot(uint32_t address) {
    if (address == 0 || address > kLastSector) return Outcome::Success();
    SectorArray rdt;
    if (Outcome read = ReadOneSector(volume_, step_, address, rdt, observer_);
        !read.ok()) {
      return PassOver(read, address, unread_) ? Outcome::Success() : read;
    }
    listed_.set(address);
    objects_.push_back({LiveKind::kRoot,
                        address,
                        ReadU32(rdt, desc::kSerial),
                        "/",
                        {RunOf(address, rdt)},
                        0});
    return Outcome::Success();
  }

  Outcome AddStartup(uint32_t address) {
    if (address == 0 || address > kLastSector || listed_.test(address)) {
      return Outcome::Success();
    }
    SectorArray fdt;
    if (Outcome read = ReadOneSector(volume_, step_, address, fdt, observer_);
        !read.ok()) {
      return PassOver(read, address, unread_) ? Outcome::Success() : read;
    }
    if (!IsFileDescriptor(fdt)) return Outcome::Success();
    LiveObject startup{LiveKind::kStartup,
                       address,
                       0,
                       std::string(TrimBlanks(DescriptorName(fdt))),
                       {RunOf(address, fdt)},
                       ReadU32(fdt, desc::kNextDescriptor)};
    // The loop in Run is over by now, so the startup file's chain has to be followed here.
    if (Outcome chain =
            AddFileChain(volume_, step_, startup, observer_, unread_);
        !chain.ok()) {
      return chain;
    }
    objects_.push_back(std::move(startup));
    return Outcome::Success();
  }

  // Adds the members of objects_[index], a directory, and the runs of its
  // continuations.
  Outcome WalkMembers(std::size_t index) {
    const uint32_t address = objects_[index].address;
    // A copy, since AddMember appends to objects_ during the walk and a reference into it could
    // dangle.
    const std::string path = objects_[index].path;
    SectorArray descriptor;
    if (Outcome read =
            ReadOneSector(volume_, step_, address, descriptor, observer_);
        !read.ok()) {
      return PassOver(read, address, unread_) ? Outcome::Success() : read;
    }
    if (!IsDirectoryDescriptor(descriptor)) return Outcome::Success();

    const WalkRules rules = TreeWalkRules(step_);
    // The visitor can only stop the walk, so a member's read error is carried out of it in this
    // variable.
    Outcome failed;
    std::vector<HeldRun> continuations;
    const DirectoryVisitor visitor{
        [&](const WalkedSlot& slot) {
          // A data sector another walk read already is damage; walking it
          // again would only repeat what is known.
          if (slot.at.slot == 0) {
            // Tested at slot 0 only: the sector is marked right after, and a test at slot 1 would
            // stop the walk in its own sector.
            if (data_read_.test(slot.at.sector())) return WalkAction::kStop;
            data_read_.set(slot.at.sector());
          }
          // Addresses past the last sector are dropped before AddMember looks them up in listed_.
          if (slot.kind != EntryKind::kMember || slot.entry > kLastSector) {
            return WalkAction::kContinue;
          }
          if (PassOver(slot.member_read, slot.entry, unread_)) {
            return WalkAction::kContinue;
          }
          if (!slot.member_read.ok()) {
            failed = slot.member_read;
            return WalkAction::kStop;
          }
          AddMember(path, slot.entry, slot.member);
          return WalkAction::kContinue;
        },
        [&](uint32_t next_address, ConstSectorBytes next) {
          // Marking continuations in listed_ ends a chain that loops and keeps two directories
          // from both holding the same one.
          if (listed_.test(next_address) || !IsDirectoryDescriptor(next)) {
            return WalkAction::kStop;
          }
          listed_.set(next_address);
          continuations.push_back(RunOf(next_address, next));
          return WalkAction::kContinue;
        }};
    WalkResult walked = WalkDirectory(volume_, WalkStart(address, descriptor),
                                      rules, visitor, observer_);
    // A data sector passed over, the walk goes on at the next one; a
    // continuation passed over ends it.
    while (walked.end == WalkEnd::kReadFailed && failed.ok()) {
      // The position tells which read failed. With 3 data sectors on the volume, index 3 is taken
      // as a data sector and index 4 as the continuation descriptor.
      const bool data_failed = walked.at.sector_index <=
                               DataSectorsOnVolume(walked.at.descriptor,
                                                   walked.at.data_sector_count);
      const uint32_t sector =
          data_failed ? walked.at.sector() : walked.at.next_descriptor;
      // Without a set to collect unread sectors this breaks out with the end still kReadFailed,
      // and the error is returned below.
      if (!PassOver(walked.outcome, sector, unread_)) break;
      if (!data_failed) {
        // The failure has been recorded as passed over, so the end is changed to keep the check
        // below from returning it.
        walked.end = WalkEnd::kStopped;
        break;
      }
      // Resuming at slot 0 of the following sector lets the visitor run its data_read_ test there.
      // The same visitor is used again, so continuations keep adding up.
      WalkPosition next = walked.at;
      ++next.sector_index;
      next.slot = 0;
      walked = WalkDirectory(volume_, next, rules, visitor, observer_);
    }
    if (!failed.ok()) return failed;
    if (walked.end == WalkEnd::kReadFailed) return walked.outcome;
    // The reference is taken only now that no more objects are appended in this call.
    std::vector<HeldRun>& runs = objects_[index].runs;
    runs.insert(runs.end(), continuations.begin(), continuations.end());
    return Outcome::Success();
  }

  // A directory's continuations are taken by its own walk; a file's chain
  // once the walk that met it is done.
  void AddMember(const std::string& directory, uint32_t address,
                 ConstSectorBytes member) {
    if (listed_.test(address)) return;
    const bool is_directory = IsSubDirectoryDescriptor(member);
    if (!is_directory && !IsFileDescriptor(member)) return;
    // Marked when listed, not when walked, so a second slot naming the same descriptor adds
    // nothing even while the first still waits in the queue.
    listed_.set(address);
    objects_.push_back(
        {is_directory ? LiveKind::kDirectory : LiveKind::kFile,
         address,
         is_directory ? ReadU32(member, desc::kSerial) : 0,
         MemberPath(directory, member),
         {RunOf(address, member)},
         is_directory ? 0 : ReadU32(member, desc::kNextDescriptor)});
  }

  Volume& volume_;
  Step step_;
  ProgressObserver* observer_;
  SectorSet* unread_;  // null: a failed read ends the walk
  std::vector<LiveObject> objects_;
  SectorSet listed_;     // descriptors held as objects or continuations
  SectorSet data_read_;  // directory data sectors walked
};

}  // namespace

Result<std::vector<LiveObject>> WalkLiveObjects(Volume& volume, Step step,
                                                ProgressObserver* observer,
                                                SectorSet* unread) {
  return LiveWalk(volume, step, observer, unread).Run();
}

SectorSet HeldSectors(const std::vector<LiveObject>& objects) {
  SectorSet held;
  for (const LiveObject& object : objects) {
    for (const HeldRun& run : object.runs) {
      // A run with first 100 and count 5 sets 100 to 104. Runs that overlap set the same sectors
      // once more, without effect.
      for (uint32_t s = run.first; s < run.first + run.count; ++s) held.set(s);
    }
  }
  return held;
}

}  // namespace vq2::internal
