#include "vq2/undelete.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "deleted_scan.h"
#include "live_objects.h"
#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/directory_walk.h"
#include "vq2/entries.h"
#include "vq2/text.h"

namespace vq2 {
namespace {

using internal::DataSectorsOnVolume;
using internal::LiveKind;
using internal::LiveObject;
using internal::ReadOneSector;
using internal::SectorArray;
using internal::WriteOneSector;

// A scan reads at most a track a transfer.
constexpr int32_t kSectorsPerScanRead = 18;

// The third signature letter a live descriptor has where a deleted one has
// kDeletedMark.
constexpr uint8_t kLiveMark = 'T';

bool IsDeletedDescriptor(uint32_t address, ConstSectorBytes sector,
                         DeletedKind& kind) {
  if (sector[desc::kSignature + 2] != desc::kDeletedMark) return false;
  if (sector[0] == desc::kFdt[0] && sector[1] == desc::kFdt[1]) {
    kind = DeletedKind::kFile;
  } else if (sector[0] == desc::kDdt[0] && sector[1] == desc::kDdt[1]) {
    kind = DeletedKind::kDirectory;
  } else {
    return false;
  }
  const uint32_t data_sectors = ReadU32(sector, desc::kDataSectorCount);
  return ReadU32(sector, desc::kSelfAddress) == address &&
         sector[desc::kFormatByte] == 0 &&
         ReadU16(sector, desc::kSectorSize) == kSectorSize &&
         data_sectors <= kLastSector - address &&
         (kind == DeletedKind::kFile || data_sectors > 0);
}

DeletedObject DeletedAt(uint32_t address, DeletedKind kind,
                        ConstSectorBytes sector) {
  DeletedObject object;
  object.address = address;
  object.kind = kind;
  object.name = DescriptorName(sector);
  if (kind == DeletedKind::kFile) {
    object.size = ReadU32(sector, desc::kFileSize);
  } else {
    object.serial = ReadU32(sector, desc::kSerial);
  }
  object.attributes = sector[desc::kAttributes];
  std::copy_n(sector.begin() + desc::kCreated, kDateTimeStampSize,
              object.created.begin());
  std::copy_n(sector.begin() + desc::kModified, kDateTimeStampSize,
              object.modified.begin());
  object.run_sectors = ReadU32(sector, desc::kDataSectorCount) + 1;
  object.next_descriptor = ReadU32(sector, desc::kNextDescriptor);
  object.former_parent = {ReadU32(sector, desc::kParentAddress),
                          ReadU32(sector, desc::kParentSerialLow)};
  return object;
}

// The sectors of the volume's own structures, which hold no descriptor.
SectorSet SystemSectors(const VolumeState& state) {
  SectorSet system;
  system.set(kBootSectorAddress);
  if (state.mat_address <= kLastSector) system.set(state.mat_address);
  for (uint32_t k = 0; k < state.dat_sector_count && k < kDatSectors; ++k) {
    if (state.dat_address + k <= kLastSector) system.set(state.dat_address + k);
  }
  return system;
}

// Which sectors of each deleted object are taken: in use in the DAT, held
// by a live object, or part of a deleted object made over its data sectors
// after it was deleted (whose descriptor therefore lies among them).
void MarkReused(std::span<const uint8_t, kDatBytes> dat, const SectorSet& held,
                std::vector<DeletedObject>& found) {
  for (DeletedObject& object : found) {
    const uint32_t end = object.address + object.run_sectors;
    SectorSet reused;
    for (uint32_t s = object.address; s < end; ++s) {
      if (dat[s] != dat::kFree || held.test(s)) reused.set(s);
    }
    for (const DeletedObject& later : found) {
      if (later.address <= object.address || later.address >= end) continue;
      const uint32_t later_end =
          std::min(end, later.address + later.run_sectors);
      for (uint32_t s = later.address; s < later_end; ++s) reused.set(s);
    }
    for (uint32_t s = object.address; s < end; ++s) {
      if (reused.test(s)) object.reused.push_back(s);
    }
  }
}

void JudgeParents(const std::vector<LiveObject>& live,
                  std::vector<DeletedObject>& found) {
  for (DeletedObject& object : found) {
    for (const LiveObject& directory : live) {
      if ((directory.kind == LiveKind::kRoot ||
           directory.kind == LiveKind::kDirectory) &&
          directory.address == object.former_parent.address &&
          directory.serial == object.former_parent.serial &&
          !directory.path.empty()) {
        object.parent_path = directory.path;
        break;
      }
    }
    object.state = !object.reused.empty() ? DeletedState::kOverwritten
                   : object.parent_path   ? DeletedState::kWhole
                                          : DeletedState::kOrphan;
  }
}

// The path of name in the directory at path.
std::string MemberPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Success when the directory at path holds no member named name.
Outcome NameIsFree(Volume& volume, std::string_view directory,
                   std::string_view name) {
  MemberResult found =
      FindMemberNamed(volume, MemberPath(directory, TrimBlanks(name)));
  if (found.ok()) {
    return Outcome::Refused(Failure::kNameTaken, Step::kReadMember);
  }
  return found.outcome.failure == Failure::kNotFound ? Outcome::Success()
                                                     : found.outcome;
}

// One deleted object on its way back, its descriptor read and checked, and
// the directory it goes into.
struct Candidate {
  const DeletedObject* object = nullptr;
  SectorArray descriptor{};
  DirectoryRef into;
};

// The checks every object brought back passes before anything is written:
// its sectors whole, no continuation, its descriptor as the scan saw it,
// and for a directory no member listed.
Outcome Prepare(Volume& volume, const DeletedObject& object,
                const DirectoryRef& into, Candidate& candidate,
                ProgressObserver* observer) {
  if (!object.reused.empty()) return Outcome::Refused(Failure::kOverwritten);
  if (object.next_descriptor != 0) {
    return Outcome::Refused(Failure::kHasContinuation);
  }
  candidate.object = &object;
  candidate.into = into;
  if (Outcome read =
          ReadOneSector(volume, Step::kReadDescriptor, object.address,
                        candidate.descriptor, observer);
      !read.ok()) {
    return read;
  }
  DeletedKind kind{};
  if (!IsDeletedDescriptor(object.address, candidate.descriptor, kind) ||
      kind != object.kind) {
    return Outcome::Refused(Failure::kNotDeleted, Step::kReadDescriptor);
  }
  if (kind == DeletedKind::kDirectory) {
    // A delete leaves only deleted entries; any other would come back as an
    // entry naming what is no longer the directory's.
    return TestDirectoryEmpty(volume, object.address, candidate.descriptor,
                              observer);
  }
  return Outcome::Success();
}

// Adds to plan, behind the directories in it, their deleted members that
// can come back (and theirs in turn); tells the others in left. A
// directory takes as many members as the slots of its first data sector,
// which lists nothing yet.
Outcome PlanMembers(Volume& volume, const std::vector<DeletedObject>& found,
                    std::vector<Candidate>& plan,
                    std::vector<LeftDeleted>& left,
                    ProgressObserver* observer) {
  SectorSet planned;
  planned.set(plan.front().object->address);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].object->kind != DeletedKind::kDirectory) continue;
    const DirectoryRef here{plan[i].object->address, plan[i].object->serial};
    std::set<std::string, std::less<>> names;
    for (const DeletedObject& member : found) {
      if (member.former_parent != here || planned.test(member.address)) {
        continue;
      }
      planned.set(member.address);
      const std::string name(TrimBlanks(member.name));
      Candidate candidate;
      Outcome ready = Outcome::Success();
      if (names.contains(name)) {
        ready = Outcome::Refused(Failure::kNameTaken);
      } else if (names.size() >= dir::kSlotsPerSector) {
        ready = Outcome::Refused(Failure::kDirectoryFull);
      } else {
        ready = Prepare(volume, member, here, candidate, observer);
      }
      if (ready.failure == Failure::kTransfer) return ready;
      if (!ready.ok()) {
        left.push_back({member.address, ready.failure});
        continue;
      }
      names.insert(name);
      plan.push_back(candidate);
    }
  }
  return Outcome::Success();
}

// Steps 1 and 2 of Undelete for one object: its run committed, then its
// descriptor restored with the parent it goes into and its name.
Outcome RestoreDescriptor(Volume& volume, Candidate& candidate,
                          const std::optional<std::string>& name,
                          ProgressObserver* observer) {
  const DeletedObject& object = *candidate.object;
  const bool directory = object.kind == DeletedKind::kDirectory;
  const Profile& profile = volume.profile();
  if (Outcome committed = volume.CommitRun(
          object.address, object.run_sectors,
          directory ? profile.directory : profile.file, observer);
      !committed.ok()) {
    return committed;
  }
  SectorArray& sector = candidate.descriptor;
  sector[desc::kSignature + 2] = kLiveMark;
  WriteU32(sector, desc::kParentAddress, candidate.into.address);
  WriteU32(sector, desc::kParentSerialLow, candidate.into.serial);
  if (name) SetDescriptorName(sector, *name);
  return WriteOneSector(volume, directory ? Step::kWriteDdt : Step::kWriteFdt,
                        object.address, sector, observer);
}

// Step 3: the object entered in the directory it goes into; a refusal
// releases its run again.
Outcome Link(Volume& volume, const Candidate& candidate,
             ProgressObserver* observer) {
  const DeletedObject& object = *candidate.object;
  Outcome added = AddEntry(volume, candidate.into, object.address, observer);
  if (added.ok()) return added;
  return AbandonRun(volume, object.address, object.run_sectors, added,
                    observer);
}

}  // namespace

namespace internal {

Result<std::vector<DeletedObject>> ScanDeleted(
    Volume& volume, const std::vector<LiveObject>& live,
    ProgressObserver* observer, SectorSet* unread) {
  const SectorSet held = HeldSectors(live);
  const SectorSet system = SystemSectors(volume.state());
  Result<std::vector<DeletedObject>> found;
  const auto look_at = [&](uint32_t address, ConstSectorBytes sector) {
    DeletedKind kind{};
    if (IsDeletedDescriptor(address, sector, kind)) {
      found.value.push_back(DeletedAt(address, kind, sector));
    }
  };
  const auto passed_over = [&](uint32_t address) {
    return held.test(address) || system.test(address) ||
           (unread && unread->test(address));
  };

  const auto per_read = static_cast<uint32_t>(std::clamp(
      volume.device().MaxSectorsPerTransfer(), 1, kSectorsPerScanRead));
  std::vector<uint8_t> track(std::size_t{per_read} * kSectorSize);
  for (uint32_t first = 0; first < kVolumeSectors; first += per_read) {
    const uint32_t count = std::min(per_read, kVolumeSectors - first);
    if (Outcome read = ReadSectors(
            volume, Step::kReadDescriptor, first, static_cast<int32_t>(count),
            std::span(track.data(), std::size_t{count} * kSectorSize),
            observer);
        !read.ok()) {
      if (unread == nullptr) return {read};
      SectorArray sector;
      for (uint32_t address = first; address < first + count; ++address) {
        if (passed_over(address)) continue;
        if (!ReadOneSector(volume, Step::kReadDescriptor, address, sector,
                           observer)
                 .ok()) {
          unread->set(address);
          continue;
        }
        look_at(address, sector);
      }
      continue;
    }
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t address = first + k;
      if (passed_over(address)) continue;
      look_at(address,
              ConstSectorBytes(track.data() + std::size_t{k} * kSectorSize,
                               kSectorSize));
    }
  }
  MarkReused(volume.dat_table(), held, found.value);
  JudgeParents(live, found.value);
  return found;
}

}  // namespace internal

Result<std::vector<DeletedObject>> FindDeleted(Volume& volume,
                                               ProgressObserver* observer) {
  Result<std::vector<LiveObject>> live =
      internal::WalkLiveObjects(volume, Step::kReadTree, observer);
  if (!live.ok()) return {live.outcome};
  return internal::ScanDeleted(volume, live.value, observer);
}

Result<UndeleteReport> Undelete(Volume& volume, const UndeleteRequest& request,
                                ProgressObserver* observer) {
  Result<std::vector<DeletedObject>> found = FindDeleted(volume, observer);
  if (!found.ok()) return {found.outcome};
  auto it = std::find_if(found.value.begin(), found.value.end(),
                         [&request](const DeletedObject& object) {
                           return object.address == request.address;
                         });
  if (it == found.value.end()) {
    return {Outcome::Refused(Failure::kNotDeleted, Step::kReadDescriptor)};
  }
  const DeletedObject& object = *it;
  if (!object.reused.empty()) return {Outcome::Refused(Failure::kOverwritten)};

  DirectoryRef target = object.former_parent;
  std::string target_path;
  if (request.target) {
    std::optional<DirectoryRef> ref =
        ResolveDirectoryRef(volume, *request.target);
    if (!ref) return {Outcome::Refused(Failure::kNotFound)};
    target = *ref;
    target_path = *request.target;
  } else if (object.parent_path) {
    target_path = *object.parent_path;
  } else {
    return {Outcome::Refused(Failure::kParentGone)};
  }
  if (Outcome free = NameIsFree(volume, target_path,
                                request.name ? *request.name : object.name);
      !free.ok()) {
    return {free};
  }
  std::vector<Candidate> plan(1);
  if (Outcome ready = Prepare(volume, object, target, plan.front(), observer);
      !ready.ok()) {
    return {ready};
  }
  if (Outcome reserved = ReserveEntry(volume, target, observer);
      !reserved.ok()) {
    return {reserved};
  }
  Result<UndeleteReport> result;
  if (Outcome planned = PlanMembers(volume, found.value, plan,
                                    result.value.left_deleted, observer);
      !planned.ok()) {
    return {planned};
  }

  // Everything below the object is linked while nothing lists the object
  // yet; its own entry, written last, brings the whole tree back at once.
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const bool top = i == 0;
    if (Outcome restored = RestoreDescriptor(
            volume, plan[i], top ? request.name : std::nullopt, observer);
        !restored.ok()) {
      return {restored};
    }
    if (!top) {
      if (Outcome linked = Link(volume, plan[i], observer); !linked.ok()) {
        return {linked};
      }
    }
    result.value.restored.push_back(plan[i].object->address);
  }
  if (Outcome linked = Link(volume, plan.front(), observer); !linked.ok()) {
    return {linked};
  }
  return result;
}

}  // namespace vq2
