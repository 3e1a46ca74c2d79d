// What stat, readdir and statfs show, and the descriptor edits of chmod,
// chown and utimens.
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "internal.h"
#include "vq2/descriptor_edits.h"
#include "vq2/descriptors.h"
#include "vq2/host/stamp_time.h"
#include "vq2/mount/modes.h"
#include "vq2/text.h"

namespace vq2::mount {
namespace {

// The root's inode number, as FUSE numbers its root; no descriptor lies at
// sector 1, so every other object's number is its descriptor's address.
constexpr ino_t kRootInode = 1;

// Sets neither owner nor inode number, so GetAttributes clears the struct and fills in the owner
// before calling this and adds the number afterwards. The access time repeats the modified date,
// and the change time carries the creation date.
void FillStat(struct stat& info, bool directory, mode_t permissions,
              uint64_t size, uint64_t sectors, std::time_t modified,
              std::time_t created) {
  info.st_mode = (directory ? S_IFDIR : S_IFREG) | permissions;
  info.st_nlink = 1;  // the volume counts no links
  info.st_size = static_cast<off_t>(size);
  info.st_blocks = static_cast<blkcnt_t>(sectors);
  info.st_blksize = 4096;
  info.st_mtim.tv_sec = modified;
  info.st_atim.tv_sec = modified;
  info.st_ctim.tv_sec = created;
}

}  // namespace

// Answers from the open file's memory when there is one, otherwise from the descriptor on the
// volume. The path is looked at only without a handle; with neither a handle nor a path the result
// is -ENOENT.
int VolumeFileSystem::GetAttributes(const char* path, struct stat& info,
                                    OpenFile* file) {
  info = {};
  info.st_uid = options_.uid;
  info.st_gid = options_.gid;
  if (file == nullptr && path != nullptr) {
    Located located;
    if (int found = Locate(path, located); found != 0) return found;
    // A file that is open under this path replaces the descriptor as the source, so a stat by path
    // also sees bytes not yet recorded. Directories are never in the open table.
    if (!located.directory()) {
      file = FindOpen(located.parent, located.member.name);
    }
    if (file == nullptr) {
      Sector descriptor{};
      if (int read = ReadDescriptor(located.address(), descriptor); read) {
        return read;
      }
      const bool directory = located.directory();
      // The count leaves out the descriptor's own sector, hence the + 1 for the blocks: 3 data
      // sectors show as 4 blocks. A directory has the size of its data sectors, widened to 64 bits
      // before the multiplication so that it cannot wrap.
      const uint32_t count = ReadU32(descriptor, desc::kDataSectorCount);
      const uint64_t size = directory ? uint64_t{count} * kSectorSize
                                      : ReadU32(descriptor, desc::kFileSize);
      const mode_t mode =
          located.root
              ? 0755
              : ModeForAttributes(descriptor[desc::kAttributes], directory);
      FillStat(info, directory, mode, size, uint64_t{count} + 1,
               ShownTime(StampAt(descriptor, desc::kModified)),
               ShownTime(StampAt(descriptor, desc::kCreated)));
      info.st_ino = located.root ? kRootInode : located.address();
      return 0;
    }
  }
  if (file == nullptr) return -ENOENT;
  // An open file shows what it holds now, recorded or not.
  DateTimeStamp modified = file->written;
  if (file->modified) {
    modified = *file->modified;
  } else if (!file->dirty && !file->unlinked) {
    // SetTimes on a clean file writes the date to the descriptor and not to the OpenFile, so it
    // has to be read from there.
    Sector descriptor{};
    if (int read = ReadDescriptor(file->address, descriptor); read) return read;
    modified = StampAt(descriptor, desc::kModified);
  }
  const uint64_t size = file->bytes.size();
  FillStat(info, false, ModeForAttributes(file->attributes, false), size,
           SectorsForFile(size), ShownTime(modified), ShownTime(file->created));
  info.st_ino = file->address;
  return 0;
}

// The names are replaced only once the listing has succeeded; on an error the caller's vector
// stays as it was.
int VolumeFileSystem::ReadDirectory(const char* path,
                                    std::vector<std::string>& names) {
  DirectoryRef directory;
  if (int found = LocateDirectory(path, directory); found != 0) return found;
  std::vector<Member> members;
  if (int listed = Members(directory, path, members); listed != 0) {
    return listed;
  }
  names = {".", ".."};
  // Members hands out copies, so moving the names out leaves the kept listing intact.
  for (Member& member : members) names.push_back(std::move(member.host_name));
  return 0;
}

int VolumeFileSystem::StatFileSystem(struct statvfs& info) {
  info = {};
  const VolumeState& state = volume_.state();
  // Both block sizes are one sector, so the block counts below are plain sector counts.
  info.f_bsize = kSectorSize;
  info.f_frsize = kSectorSize;
  info.f_blocks = state.volume_size;
  info.f_bfree = state.free_sector_count;
  info.f_bavail = state.free_sector_count;
  // Every object takes at least its descriptor's sector.
  info.f_files = state.volume_size;
  info.f_ffree = state.free_sector_count;
  info.f_favail = state.free_sector_count;
  info.f_namemax = kMaxNameLength;
  if (options_.read_only) info.f_flag |= ST_RDONLY;
  return 0;
}

// Sets only the modified date; the access time in times[0] is not used. A clean file or a
// directory is edited on the volume at once, while an unrecorded or unlinked file only remembers
// the date.
int VolumeFileSystem::SetTimes(const char* path, const struct timespec times[2],
                               OpenFile* file) {
  if (options_.read_only) return -EROFS;
  const struct timespec& modified = times[1];
  uint32_t address = 0;
  if (file == nullptr) {
    Located located;
    if (int found = Locate(path, located); found != 0) return found;
    if (!located.directory()) {
      file = FindOpen(located.parent, located.member.name);
    }
    address = located.address();
  }
  // Tested after the lookup, so a path that does not exist still gives its error even when no date
  // is to be set.
  if (modified.tv_nsec == UTIME_OMIT) return 0;
  // "Now" comes from the volume's own clock service, the same one that dates writes. For a given
  // time only the whole seconds are passed on.
  const DateTimeStamp stamp =
      modified.tv_nsec == UTIME_NOW
          ? MakeDateTimeStamp(volume_.services().clock.Now())
          : host::HostTimeStamp(modified.tv_sec);
  if (file != nullptr) {
    // A file not yet recorded takes the date when it is.
    if (file->dirty || file->unlinked) {
      // Record hands this date to the new version. A later Write, or a truncate that changes the
      // size, clears it again.
      file->modified = stamp;
      return 0;
    }
    address = file->address;
  }
  if (int writable = Writable(); writable != 0) return writable;
  Outcome set = SetModifiedStamp(volume_, address, stamp);
  return set.ok() ? 0 : Failed(set);
}

int VolumeFileSystem::ChangeOwner(uid_t uid, gid_t gid) const {
  // The volume keeps no owner: only the one every member shows is taken.
  bool same_user = uid == static_cast<uid_t>(-1) || uid == options_.uid;
  bool same_group = gid == static_cast<gid_t>(-1) || gid == options_.gid;
  return same_user && same_group ? 0 : -EPERM;
}

int VolumeFileSystem::ChangeMode(const char* path, mode_t mode,
                                 OpenFile* file) {
  if (options_.read_only) return -EROFS;
  uint32_t address = 0;
  bool directory = false;
  if (file == nullptr) {
    Located located;
    if (int found = Locate(path, located); found != 0) return found;
    // GetAttributes shows a fixed 0755 for the root, so a change is accepted without being stored.
    if (located.root) return 0;
    directory = located.directory();
    if (!directory) file = FindOpen(located.parent, located.member.name);
    address = located.address();
  }
  // With a handle no path was looked up, so the address has to come from the file; directory
  // rightly stays false, as handles belong to files.
  if (file != nullptr) address = file->address;
  std::optional<uint8_t> attributes = AttributesForMode(mode, directory);
  if (!attributes) return 0;  // no byte says this mode: nothing changes
  if (file != nullptr) {
    // Kept in the OpenFile even when the descriptor is edited below, because Record gives this
    // byte to the next version and GetAttributes shows it while the file is open.
    file->attributes = *attributes;
    if (file->dirty || file->unlinked) return 0;
  }
  if (int writable = Writable(); writable != 0) return writable;
  Outcome set = SetAttributeByte(volume_, address, *attributes);
  return set.ok() ? 0 : Failed(set);
}

}  // namespace vq2::mount
