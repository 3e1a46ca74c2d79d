// A mounted volume as a host file system: the operations a FUSE loop calls,
// over host paths ("/DOCS/a.txt", UTF-8), each returning 0 (or a byte count)
// on success and a negative errno on failure. Nothing here knows FUSE, so
// the rules are tested in-process over any sector device. Every change is a
// core operation (RecordFile, ReplaceFile, DeleteFile, MakeDirectory,
// RemoveDirectory, MoveMember, SetAttributeByte, SetModifiedStamp), so a
// change refuses and orders its writes here as it does in vq2; the core's
// outcomes reach the caller as errno through one table.
//
// Names. Names on the volume are Windows-1252 bytes (vq2/text.h) and
// compared exactly after the blanks at both ends are trimmed; on the host
// they are UTF-8. A member is hidden from listings and lookups, and reported
// once through the report function, when its name cannot be a host name
// (empty, "." or "..", holding "/", or a byte the code page leaves
// undefined, which no host name could name again), when an earlier member
// of its directory has the same name, or when its descriptor is neither a
// file's nor a directory's. A new name is refused with EILSEQ when
// Windows-1252 cannot hold it, ENAMETOOLONG beyond 64 bytes or when its path
// on the volume, or one below a directory moved, would pass kMaxPathLength
// (vq2/path_limit.h), and EINVAL when it holds "?", "*", ":" or "\" or
// starts or ends with a blank (the name rule of vq2/text.h, as vq2 refuses
// it).
//
// Attributes. The attribute byte shows as the modes of modes.h; the root,
// whose RDT holds 0 there, shows 0755. chmod writes the byte when the mode
// maps onto it; any other mode, and any chmod of the root, is accepted and
// changes nothing. New files and directories get the byte 1 every recording
// of this system writes (rw------- and rwx------); the mode asked for at
// creation is not kept.
//
// Dates. mtime and atime are the descriptor's Modified, ctime its Created,
// read as local time. A stamp that holds no date shows the time the file
// system began (its construction, by the volume's clock), the same for its
// whole life, so that make or rsync see a time that stays put. utimens
// writes Modified (the access time is not kept; UTIME_NOW is the clock's
// time); a time before 2000 or after 2099, which the stamp cannot hold, is
// written as the nearest it can, as vfat does with dates before 1980.
//
// Files being written. A file opened for writing is read whole into memory
// and written there; write never touches the medium. The file is recorded
// when it is flushed (each close), synced or released, and by truncate on a
// path. A flush that fails takes the file back to its recorded version, as
// Linux drops pages whose write-back failed: a close that failed means the
// bytes were not recorded, and the next reader sees the volume's version. A
// new file is recorded empty at create (RecordFile), so that it is listed at
// once and a full directory refuses it then (ENOSPC). A new version of a
// file goes through ReplaceFile, in order:
//   1. the new version as one run no directory lists yet: its FDT, holding
//      the old version's attribute byte and Created (and Modified, when
//      utimens came in while the file was being written), its data, and
//      the run committed;
//   2. the old version's slot handed to the new one in one write;
//   3. the old version's sectors freed.
// The directory lists the old version or the new one, whole, whatever write
// fails; a failure in 3 leaves the old version's sectors allocated but
// listed nowhere, which vq2 check reclaims. A version that fits in no free
// run fails with ENOSPC at flush and close, and the old version stays whole;
// since both versions exist at once for a moment, a new version needs free
// space beside the old one. A write beyond the largest file a volume can
// hold fails at once with EFBIG.
//
// Unlinking is DeleteFile, and rmdir RemoveDirectory: everything is read
// and checked first (the whole descriptor chain, the parent the member
// records and its slot, for a directory that it is empty), and a refusal
// writes nothing; then the slot is cleared, then the sectors are freed, so
// a fault leaves at worst sectors that vq2 check reclaims, never an entry
// pointing at freed sectors. The volume's tables (boot sector, MAT, DAT,
// RDT) are read again before every change, so that no change acts on
// buffers a failure left different from the medium; every failure of the
// medium, and every refusal over damage, is EIO.
//
// Renames and moves go through MoveMember: within a directory only the
// member's name changes; into another directory the new slot comes first,
// then the descriptor's parent and name, then the old slot goes, and after
// a failure in between the directory the descriptor does not name lets the
// member go again, so that it is listed once. A directory is never moved
// into itself or below itself (EINVAL). A rename onto an existing member (a
// file onto a file, a directory onto an empty directory) checks first that
// the core would remove that member, then moves, then removes it as unlink
// or rmdir does: two members of that name are listed between the two; a
// removal that fails before the slot is cleared moves the member back, and
// a move that failed after the member's descriptor named its new directory
// still removes the old member. RENAME_EXCHANGE is refused with EINVAL.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/outcome.h"
#include "vq2/sector_cache.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::mount {

// The largest file any volume can hold: every sector behind the system
// area in one run, less its FDT.
inline constexpr uint64_t kLargestFileBytes =
    uint64_t{kNewFreeSectors - 1} * kSectorSize;

// One file opened through the mount; FUSE keeps a pointer to it.
struct OpenFile {
  DirectoryRef directory;  // where it is listed
  std::string name;        // Latin-1, as stored
  uint32_t address = 0;    // its current version's FDT
  std::vector<uint8_t> bytes;
  bool dirty = false;     // bytes differ from the current version
  bool unlinked = false;  // removed while open: never recorded again
  int opens = 0;
  uint8_t attributes = 0;   // of the current version, or set by chmod
  DateTimeStamp created{};  // of the current version
  std::optional<DateTimeStamp> modified;  // set by utimens while dirty
  DateTimeStamp written{};                // the clock at the last change
};

class VolumeFileSystem {
 public:
  struct Options {
    bool read_only = false;
    uid_t uid = 0;  // the owner every member shows
    gid_t gid = 0;
    // Told each hidden member once, as a line without the program's name.
    std::function<void(const std::string&)> report;
    // The cache the volume reads through, when it does: each directory's
    // members are then kept from one request to the next until the cache
    // sees a write, so that a lookup walks the path in memory. Without it
    // every lookup lists each directory on the path again.
    const SectorCache* sectors = nullptr;
  };

  // The volume must be mounted and outlive this object. The volume's clock
  // is read once here: the time a stamp without a date shows.
  VolumeFileSystem(Volume& volume, Options options);
  ~VolumeFileSystem();
  VolumeFileSystem(const VolumeFileSystem&) = delete;
  VolumeFileSystem& operator=(const VolumeFileSystem&) = delete;

  // Reading. file, when given, is the open file the call is about (its
  // path may be gone). The inode number is the descriptor's address (1 for
  // the root), the same on every path to it: a directory a damaged volume
  // lists inside itself shows as the one it is, so find and cp see a loop
  // rather than an endless tree.
  int GetAttributes(const char* path, struct stat& info, OpenFile* file);
  // The names of a directory's members, "." and ".." first.
  int ReadDirectory(const char* path, std::vector<std::string>& names);
  int StatFileSystem(struct statvfs& info);

  // Opening: the file is read whole (EIO when its data cannot be read or do
  // not hold its size); O_TRUNC empties it. EISDIR for a directory, EROFS
  // for writing on a read-only mount.
  int Open(const char* path, int flags, OpenFile*& file);
  // Creates a file and opens it; an existing one is opened (EEXIST with
  // O_EXCL).
  int Create(const char* path, int flags, OpenFile*& file);
  // Bytes moved, or a negative errno.
  int Read(OpenFile& file, char* buffer, std::size_t size, off_t offset);
  int Write(OpenFile& file, const char* buffer, std::size_t size, off_t offset);
  // Records the file when it is dirty (see the file comment).
  int Flush(OpenFile& file);
  // Flushes, and forgets the file once its last opener has gone.
  int Release(OpenFile& file);

  // Changing.
  int Truncate(const char* path, off_t size, OpenFile* file);
  // DeleteFile of the member; EISDIR for a directory.
  int Unlink(const char* path);
  int MakeDirectory(const char* path);
  // RemoveDirectory of the member; ENOTDIR for a file, EBUSY for the root.
  int RemoveDirectory(const char* path);
  int Rename(const char* from, const char* to, unsigned int flags);
  // times[1] is the modification time; times[0] is not kept.
  int SetTimes(const char* path, const struct timespec times[2],
               OpenFile* file);
  int ChangeMode(const char* path, mode_t mode, OpenFile* file);
  // The volume keeps no owner: 0 when uid and gid (-1 for either: no
  // change) are the ones every member shows, EPERM otherwise.
  int ChangeOwner(uid_t uid, gid_t gid) const;

  // Records every dirty open file, as at unmount; the first failure.
  int FlushAll();

 private:
  struct Member;
  struct Located;

  // Looking members up (names.cpp).
  int Members(const DirectoryRef& directory, std::string_view shown_path,
              std::vector<Member>& members);
  int LocateDirectory(std::string_view path, DirectoryRef& directory);
  int Locate(std::string_view path, Located& located);
  // The directory a new name goes into, and the name, checked; extra is
  // what the member's path takes past its name: 0 for a file, for a
  // directory its closing "/" and the longest path below it.
  int LocateParent(std::string_view path, std::size_t extra, Located& parent,
                   std::string& name);
  // Where a new member named by path would go: its parent and its name.
  // 0 when the name is free there, kNameTaken when a member holds it, a
  // negative errno when the place cannot be found or read.
  static constexpr int kNameTaken = 1;
  int PlaceForNew(const char* path, bool directory, Located& parent,
                  std::string& name);
  int ReadDescriptor(uint32_t address, std::array<uint8_t, kSectorSize>& out);
  int DirectoryRefOf(uint32_t address, DirectoryRef& directory);

  // Open files (open_files.cpp).
  OpenFile* FindOpen(const DirectoryRef& directory, const std::string& name);
  void Orphan(const DirectoryRef& directory, const std::string& name);
  void MoveOpen(const DirectoryRef& from, const std::string& from_name,
                const DirectoryRef& to, const std::string& to_name);
  int LoadFile(OpenFile& file);
  int Record(OpenFile& file);

  // The tree's changes (tree_changes.cpp).
  // Removes the member at address with the core's DeleteFile or
  // RemoveDirectory; unlisted tells whether its slot was cleared.
  int Remove(uint32_t address, bool directory, bool& unlisted);
  int Move(uint32_t address, const DirectoryRef& from, const DirectoryRef& to,
           const std::string& name);
  Outcome ClearSlot(const DirectoryRef& directory, uint32_t address);
  // The member of directory a rename to name would replace, left unset when
  // none; 0, or why the rename is refused before anything is written.
  int Replaced(const DirectoryRef& directory, std::string_view shown_path,
               const std::string& name, bool moving_directory,
               unsigned int flags, std::optional<Member>& replaced);

  // The time a stamp shows: its own, or began_ when it holds no date.
  std::time_t ShownTime(const DateTimeStamp& stamp) const;
  // A failed change's outcome as a negative errno.
  static int Failed(const Outcome& outcome);
  // Reads the volume's tables again; 0, or why nothing may be changed now.
  int Writable();

  Volume& volume_;
  Options options_;
  std::time_t began_;
  // Open files by the directory and name they are listed under; files
  // unlinked while open move to orphans_ until released.
  std::map<std::pair<uint32_t, std::string>, std::unique_ptr<OpenFile>> open_;
  std::vector<std::unique_ptr<OpenFile>> orphans_;
  std::set<std::pair<uint32_t, uint32_t>> reported_;  // directory, member
  // The members of each directory listed since the cache's write count
  // was listed_at_ (kept only with Options::sectors).
  std::map<uint32_t, std::vector<Member>> listed_;
  uint64_t listed_at_ = 0;
};

}  // namespace vq2::mount
