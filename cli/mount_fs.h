// A mounted volume as a host file system: the operations a FUSE loop calls,
// over host paths ("/DOCS/a.txt", UTF-8), each returning 0 (or a byte count)
// on success and a negative errno on failure. Nothing here knows FUSE, so
// the rules are tested in-process over any sector device.
//
// Names. Names on the volume are Latin-1 and compared exactly after the
// blanks at both ends are trimmed; on the host they are UTF-8. A member is
// hidden from listings and lookups, and reported once through the report
// function, when its name cannot be a host name (empty, "." or "..", or
// holding "/"), when an earlier member of its directory has the same name,
// or when its descriptor is neither a file's nor a directory's. A new name
// is refused with EILSEQ when Latin-1 cannot hold it, ENAMETOOLONG beyond 64
// bytes, and EINVAL when it holds "?", "*", ":" or "\" or starts or ends
// with a blank (the volume would store it trimmed).
//
// Attributes. The attribute byte shows, after a fixed "r", the letters
// w x r w x r w x for its bits 0 to 7: that is the owner's read bit (always
// set) followed by bits 0 to 7 as the host's permission bits 0200 down to
// 0001 (bit 0 = owner write, bit 1 = owner execute, bit 2 = group read, ...,
// bit 7 = others execute). A directory also shows owner execute (0100), so
// that its owner can always enter it; the root, whose RDT holds 0 there,
// shows 0755. chmod writes the byte when the mode maps onto it: no set-id
// or sticky bit, owner read set, and for a directory owner execute set;
// any other mode, and any chmod of the root, is accepted and changes
// nothing. New files and
// directories get the byte 1 every recording of this system writes
// (rw------- and rwx------); the mode asked for at creation is not kept.
//
// Dates. mtime and atime are the descriptor's Modified, ctime its Created,
// read as local time. utimens writes Modified (the access time is not
// kept; UTIME_NOW is the clock's time); a time before 2000 or after 2099,
// which the stamp cannot hold, is written as the nearest it can, as vfat
// does with dates before 1980.
//
// Files being written. A file opened for writing is read whole into memory
// and written there; write never touches the medium. The file is recorded
// when it is flushed (each close), synced or released, and by truncate on a
// path. A flush that fails takes the file back to its recorded version, as
// Linux drops pages whose write-back failed: a close that failed means the
// bytes were not recorded, and the next reader sees the volume's version. A new
// file is recorded empty at create, so that it is listed at once and a full
// directory refuses it then (ENOSPC). Recording a new version of file NAME
// whose current version is at A goes, in order:
//   1. RecordFile: the new version as one run, its FDT and data, its slot
//      in the directory and the run committed, under the same NAME;
//   2. the new FDT's attribute byte, Created and (when utimens came in
//      while the file was being written) Modified set to the old
//      version's, when they differ (one FDT write);
//   3. the switch: A's slot cleared (one sector write);
//   4. A's sectors freed (its FDT marked deleted, its run released).
// From 1 to 3 the directory lists two members named NAME, the old one and
// the new one, both whole; a failure there unlinks the new version again
// and leaves the old one as it was. A failure in 4 leaves A's sectors
// allocated but listed nowhere, which vq2 check reclaims. A version that
// fits in no free run fails with ENOSPC at flush and close, and the old
// version stays whole; since both versions exist at once for a moment, a
// new version needs free space beside the old one. A write beyond the
// largest file a volume can hold fails at once with EFBIG.
//
// Unlinking goes slot first: the member's slot is cleared, then its
// sectors are freed (FDT or DDT marked deleted, run released), so a fault
// leaves at worst sectors that vq2 check reclaims, never an entry pointing
// at freed sectors. The volume's tables (boot sector, MAT, DAT, RDT) are
// read again before every change, so that no change acts on buffers a
// failure left different from the medium; every failure of the medium is
// EIO.
//
// Renames and moves go through MoveMember: within a directory only the
// member's name changes; into another directory the new slot comes first,
// then the descriptor's parent and name, then the old slot goes, and after
// a failure in between the directory the descriptor does not name lets the
// member go again, so that it is listed once. A directory is never moved
// into itself or below itself (EINVAL). A rename onto an existing member (a
// file onto a file, a directory onto an empty directory) moves first and
// then unlinks the old member, the same switch as a new version: two
// members of that name are listed between the two writes; a failure in the
// unlink moves the member back, and a move that failed after the member's
// descriptor named its new directory still unlinks the old member.
// RENAME_EXCHANGE is refused with EINVAL.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <array>
#include <cstdint>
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
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::cli {

// The largest file any volume can hold: every sector behind the system
// area in one run, less its FDT.
inline constexpr uint64_t kLargestFileBytes =
    uint64_t{kNewFreeSectors - 1} * kSectorSize;

// The host permission bits an attribute byte stands for, and back; see the
// file comment. AttributesForMode is nullopt when the mode does not map.
mode_t ModeForAttributes(uint8_t attributes, bool directory);
std::optional<uint8_t> AttributesForMode(mode_t mode, bool directory);

// A stamp as seconds since the epoch, read as local time; 0 when its bytes
// are no date. And a time as the stamp of its local date, clamped to the
// years 2000 to 2099.
time_t StampToTime(const DateTimeStamp& stamp);
DateTimeStamp TimeToStamp(time_t time);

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
  };

  // The volume must be mounted and outlive this object.
  VolumeFileSystem(Volume& volume, Options options);
  ~VolumeFileSystem();
  VolumeFileSystem(const VolumeFileSystem&) = delete;
  VolumeFileSystem& operator=(const VolumeFileSystem&) = delete;

  // Reading. file, when given, is the open file the call is about (its
  // path may be gone).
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
  int Unlink(const char* path);
  int MakeDirectory(const char* path);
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

  int Members(const DirectoryRef& directory, std::string_view shown_path,
              std::vector<Member>& members);
  int LocateDirectory(std::string_view path, DirectoryRef& directory);
  int Locate(std::string_view path, Located& located);
  int LocateParent(std::string_view path, Located& parent, std::string& name);
  // Where a new member named by path would go: its parent and its name.
  // 0 when the name is free there, kNameTaken when a member holds it, a
  // negative errno when the place cannot be found or read.
  static constexpr int kNameTaken = 1;
  int PlaceForNew(const char* path, Located& parent, std::string& name);
  int ReadDescriptor(uint32_t address, std::array<uint8_t, kSectorSize>& out);
  int DirectoryRefOf(uint32_t address, DirectoryRef& directory);

  OpenFile* FindOpen(const DirectoryRef& directory, const std::string& name);
  void Orphan(const DirectoryRef& directory, const std::string& name);
  void MoveOpen(const DirectoryRef& from, const std::string& from_name,
                const DirectoryRef& to, const std::string& to_name);
  int LoadFile(OpenFile& file);
  int Record(OpenFile& file);
  Outcome ClearSlot(const DirectoryRef& directory, uint32_t address);
  int CheckRemovableDirectory(uint32_t address,
                              std::array<uint8_t, kSectorSize>& ddt);
  Outcome FreeDirectory(uint32_t address,
                        std::array<uint8_t, kSectorSize>& ddt);
  int UnlinkDirectory(const DirectoryRef& directory, uint32_t address);
  int Move(uint32_t address, const DirectoryRef& from, const DirectoryRef& to,
           const std::string& name);
  int PatchDescriptor(uint32_t address,
                      const std::function<void(SectorBytes)>& patch);
  // A failed change's outcome as a negative errno.
  int Failed(const Outcome& outcome);
  // Reads the volume's tables again; 0, or why nothing may be changed now.
  int Writable();

  Volume& volume_;
  Options options_;
  // Open files by the directory and name they are listed under; files
  // unlinked while open move to orphans_ until released.
  std::map<std::pair<uint32_t, std::string>, std::unique_ptr<OpenFile>> open_;
  std::vector<std::unique_ptr<OpenFile>> orphans_;
  std::set<std::pair<uint32_t, uint32_t>> reported_;  // directory, member
};

}  // namespace vq2::cli
