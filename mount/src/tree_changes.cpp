// The tree's changes: unlink, mkdir, rmdir and rename, each a core
// operation, so that each refuses and orders its writes as vq2 does.
#include <linux/fs.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "vq2/directories.h"
#include "vq2/entries.h"
#include "vq2/move.h"
#include "vq2/path_limit.h"

namespace vq2::mount {
namespace {

// Whether a removal got as far as clearing the member's slot: the slot is
// the first thing DeleteFile and RemoveDirectory write, and the only write
// of the parent's data either makes.
class UnlistWatch final : public ProgressObserver {
 public:
  void Done(Step step) override {
    if (step == Step::kWriteParentData) unlisted = true;
  }
  bool unlisted = false;
};

}  // namespace

int VolumeFileSystem::Remove(uint32_t address, bool directory, bool& unlisted) {
  UnlistWatch watch;
  Outcome removed = directory ? vq2::RemoveDirectory(volume_, address, &watch)
                              : DeleteFile(volume_, address, &watch);
  unlisted = watch.unlisted;
  return removed.ok() ? 0 : Failed(removed);
}

int VolumeFileSystem::Unlink(const char* path) {
  Located located;
  if (int found = Locate(path, located); found != 0) return found;
  if (located.directory()) return -EISDIR;
  if (int writable = Writable(); writable != 0) return writable;
  bool unlisted = false;
  int removed = Remove(located.address(), false, unlisted);
  // Once its slot is gone the file is no member, even if freeing failed.
  if (unlisted) Orphan(located.parent, located.member.name);
  return removed;
}

int VolumeFileSystem::MakeDirectory(const char* path) {
  Located parent;
  std::string name;
  if (int place = PlaceForNew(path, true, parent, name); place != 0) {
    return place == kNameTaken ? -EEXIST : place;
  }
  if (int writable = Writable(); writable != 0) return writable;
  Result<uint32_t> made = vq2::MakeDirectory(volume_, parent.self, name);
  return made.ok() ? 0 : Failed(made.outcome);
}

int VolumeFileSystem::RemoveDirectory(const char* path) {
  Located located;
  if (int found = Locate(path, located); found != 0) return found;
  if (!located.directory()) return -ENOTDIR;
  if (located.root) return -EBUSY;
  if (int writable = Writable(); writable != 0) return writable;
  bool unlisted = false;
  return Remove(located.address(), true, unlisted);
}

Outcome VolumeFileSystem::ClearSlot(const DirectoryRef& directory,
                                    uint32_t address) {
  Result<ParentSlot> slot =
      FindParentSlot(volume_, directory.address, directory.serial, address);
  if (!slot.ok()) return slot.outcome;
  return RemoveEntry(volume_, slot.value);
}

int VolumeFileSystem::Move(uint32_t address, const DirectoryRef& from,
                           const DirectoryRef& to, const std::string& name) {
  Outcome moved = MoveMember(volume_, address, from, to, name);
  if (moved.ok()) return 0;
  // MoveMember lists the member in `to` before its descriptor names `to`,
  // and takes it out of `from` last: after a failure in between, the
  // directory the descriptor does not name lets it go.
  if (!(from == to)) {
    Sector descriptor{};
    if (ReadDescriptor(address, descriptor) == 0) {
      bool moved_over = ReadU32(descriptor, desc::kParentAddress) == to.address;
      ClearSlot(moved_over ? from : to, address);
    }
  }
  return Failed(moved);
}

int VolumeFileSystem::Replaced(const DirectoryRef& directory,
                               std::string_view shown_path,
                               const std::string& name, bool moving_directory,
                               unsigned int flags,
                               std::optional<Member>& replaced) {
  std::vector<Member> members;
  if (int listed = Members(directory, shown_path, members); listed != 0) {
    return listed;
  }
  auto target = std::find_if(members.begin(), members.end(),
                             [&](const Member& m) { return m.name == name; });
  if (target == members.end()) return 0;
  if (flags & RENAME_NOREPLACE) return -EEXIST;
  if (moving_directory && !target->directory()) return -ENOTDIR;
  if (!moving_directory && target->directory()) return -EISDIR;
  // The member replaced must be one the core would remove, before the move
  // writes anything.
  Outcome removable = target->directory()
                          ? CheckRemoveDirectory(volume_, target->row.address)
                          : CheckDeleteFile(volume_, target->row.address);
  if (!removable.ok()) return Failed(removable);
  replaced = *target;
  return 0;
}

int VolumeFileSystem::Rename(const char* from, const char* to,
                             unsigned int flags) {
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
    return -EINVAL;
  }
  Located source;
  if (int found = Locate(from, source); found != 0) return found;
  if (source.root) return -EBUSY;
  // A directory moved takes the paths below it along.
  std::size_t extra = 0;
  if (source.member.directory()) {
    Result<std::size_t> below = LongestPathBelow(volume_, source.address());
    if (!below.ok()) return Failed(below.outcome);
    extra = 1 + below.value;
  }
  Located parent;
  std::string name;
  if (int problem = LocateParent(to, extra, parent, name); problem != 0) {
    return problem;
  }
  const DirectoryRef& old_directory = source.parent;
  const DirectoryRef& new_directory = parent.self;
  const std::string& old_name = source.member.name;
  if (new_directory == old_directory && name == old_name) return 0;
  if (int writable = Writable(); writable != 0) return writable;

  std::optional<Member> replaced;
  if (int refused = Replaced(new_directory, ParentPath(to), name,
                             source.member.directory(), flags, replaced);
      refused != 0) {
    return refused;
  }

  const uint32_t address = source.address();
  int moved = Move(address, old_directory, new_directory, name);
  if (moved != 0) {
    // A move into another directory that failed after the member's
    // descriptor named its new place has still put it there, beside the
    // member it replaces: that one goes, as below, and the failure stands.
    Sector descriptor{};
    bool arrived =
        replaced && !(old_directory == new_directory) &&
        ReadDescriptor(address, descriptor) == 0 &&
        ReadU32(descriptor, desc::kParentAddress) == new_directory.address;
    if (!arrived) return moved;
  }
  if (replaced) {
    // If the replaced member is still listed after its removal failed, the
    // source goes back where it was, so that one member keeps each name.
    bool unlisted = false;
    int removed =
        Remove(replaced->row.address, replaced->directory(), unlisted);
    if (!unlisted) {
      Move(address, new_directory, old_directory, old_name);
      return removed;
    }
    Orphan(new_directory, name);
    MoveOpen(old_directory, old_name, new_directory, name);
    return removed != 0 ? removed : moved;
  }
  MoveOpen(old_directory, old_name, new_directory, name);
  return moved;
}

}  // namespace vq2::mount
