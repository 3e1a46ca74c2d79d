/*
 * Answers file system calls on host paths from a VQ2 volume, returning 0 or a byte count on
 * success and a negative errno on failure. Paths are resolved by Locate, which walks down from the
 * root directory and sees just the members that Members lets through. An open file's whole
 * contents live in memory, in open_ under its directory's address and its name; Write changes that
 * copy, and Flush records it as a new version through Record. A file unlinked while open moves to
 * orphans_ and lives until its last Release. Operations that change the medium call Writable
 * first, which reads the volume's tables afresh.
 */
#include "mount_fs.h"

#include <fcntl.h>
#include <linux/fs.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "vq2/descriptor_io.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/directory_walk.h"
#include "vq2/entries.h"
#include "vq2/layout.h"
#include "vq2/move.h"
#include "vq2/text.h"

namespace vq2::cli {
namespace {

using Sector = std::array<uint8_t, kSectorSize>;

// The errno each outcome of the core reaches the caller as.
struct FailureErrno {
  Failure failure;
  int error;
};

constexpr std::array kFailureErrno = {
    FailureErrno{Failure::kTransfer, EIO},
    FailureErrno{Failure::kNoFreeSpace, ENOSPC},
    FailureErrno{Failure::kNoFreeRun, ENOSPC},
    FailureErrno{Failure::kDirectoryFull, ENOSPC},
    FailureErrno{Failure::kNotFound, ENOENT},
    FailureErrno{Failure::kNotADirectory, ENOTDIR},
    FailureErrno{Failure::kNotEmpty, ENOTEMPTY},
    FailureErrno{Failure::kCurrentDirectory, EBUSY},
    FailureErrno{Failure::kUnsafeName, EINVAL},
    FailureErrno{Failure::kMovesIntoItself, EINVAL},
    // A file that is no file, a parent that is not the one recorded, a
    // size its sectors do not hold: the volume is damaged.
    FailureErrno{Failure::kDamaged, EIO},
    FailureErrno{Failure::kNotAFile, EIO},
    FailureErrno{Failure::kBadParent, EIO},
    FailureErrno{Failure::kWrongSerial, EIO},
    FailureErrno{Failure::kEntryMissing, EIO},
    FailureErrno{Failure::kSizeMismatch, EIO},
    FailureErrno{Failure::kHostFileChanged, EIO},
};

// Gives the positive errno; callers negate it. A failure without a row in the table comes out as
// EIO.
int ErrnoFor(const Outcome& outcome) {
  for (const FailureErrno& entry : kFailureErrno) {
    if (entry.failure == outcome.failure) return entry.error;
  }
  return EIO;
}

// The host path's names, as volume bytes; ENOENT when one cannot be a
// volume name at all.
int SplitHostPath(std::string_view path, std::vector<std::string>& names) {
  // Empty parts are dropped, so "/A//B/" gives A and B, and "/" gives no names at all, which
  // Locate takes for the root.
  names.clear();
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) {
      std::optional<std::string> name = Utf8ToLatin1(path.substr(at, end - at));
      if (!name) return -ENOENT;
      names.push_back(std::move(*name));
    }
    at = end + 1;
  }
  return 0;
}

// Why a host name cannot become a member's name; 0 when it can.
int NewNameProblem(std::string_view utf8, std::string& name) {
  std::optional<std::string> latin1 = Utf8ToLatin1(utf8);
  if (!latin1) return -EILSEQ;
  name = std::move(*latin1);
  // Members trims the blanks around stored names, so a name given with outer blanks would come
  // back as a different one.
  if (TrimBlanks(name) != name) return -EINVAL;
  switch (CheckMemberName(name)) {
    case NameProblem::kNone:
      return 0;
    case NameProblem::kEmpty:
      return -ENOENT;
    case NameProblem::kTooLong:
      return -ENAMETOOLONG;
    case NameProblem::kForbiddenCharacter:
    case NameProblem::kDotName:
      break;
  }
  return -EINVAL;
}

// Frees the file chain whose first FDT is at address, read whole first.
Outcome FreeFileChain(Volume& volume, uint32_t address) {
  Result<FileChain> chain = ReadFileChain(volume, address);
  // A chain that cannot be read to its end stops here, before any of its sectors is freed.
  if (!chain.ok()) return chain.outcome;
  return ReleaseFileChain(volume, chain.value);
}

// A slash would read as two path parts, and "." and ".." are the entries ReadDirectory adds
// itself.
bool IsHostName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos;
}

// A packed-BCD byte as a number; -1 when a digit is no decimal digit.
int FromBcd(uint8_t byte) {
  int tens = byte >> 4;
  int units = byte & 0x0F;
  // The -1 lies below every lower bound in StampToTime, so a broken digit is refused there
  // together with values out of range. 0x59 gives 5 * 10 + 9 = 59; 0x5A gives -1.
  if (tens > 9 || units > 9) return -1;
  return tens * 10 + units;
}

// Both ends are allowed values.
struct Bounds {
  int low;
  int high;
};

}  // namespace

// --- Attributes and dates ---

mode_t ModeForAttributes(uint8_t attributes, bool directory) {
  // The owner's read bit has no place in the attribute byte, so it is set for every member.
  // Attributes 0x25 have bits 0, 2 and 5 set, which add 0200, 040 and 04: the mode is 0644.
  mode_t mode = S_IRUSR;
  // Bit i of the byte is the host's permission bit 0200 >> i.
  for (int bit = 0; bit < 8; ++bit) {
    if (attributes & (1u << bit)) mode |= S_IWUSR >> bit;
  }
  // Without the owner's execute bit the host could not enter the directory. Bit 1 of the byte
  // stands for the same permission, but need not be set.
  if (directory) mode |= S_IXUSR;
  return mode;
}

// The reverse of ModeForAttributes: 0644 gives 0x25. Modes that function could not show again are
// refused with nullopt: set-user-ID, set-group-ID and sticky bits, a missing owner's read bit, or
// a directory without the owner's execute bit. File type bits in the mode are ignored.
std::optional<uint8_t> AttributesForMode(mode_t mode, bool directory) {
  if ((mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) return std::nullopt;
  if ((mode & S_IRUSR) == 0) return std::nullopt;
  if (directory && (mode & S_IXUSR) == 0) return std::nullopt;
  uint8_t attributes = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (mode & (S_IWUSR >> bit)) attributes |= static_cast<uint8_t>(1u << bit);
  }
  return attributes;
}

// Reads the stamp as local time. A field out of its bounds, or a date mktime cannot represent,
// gives 0, the start of 1970, instead of an error, so a member with a bad date can still be shown.
time_t StampToTime(const DateTimeStamp& stamp) {
  // Century, year, month, day, hour, minute, second, each packed BCD.
  constexpr std::array<Bounds, 7> kBounds = {
      {{20, 20}, {0, 99}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}}};
  std::array<int, 7> value{};
  for (std::size_t i = 0; i < kBounds.size(); ++i) {
    value[i] = FromBcd(stamp[i]);
    if (value[i] < kBounds[i].low || value[i] > kBounds[i].high) return 0;
  }
  struct tm local {};
  // Century 20 and year 24 give 2000 + 24 - 1900 = 124, as struct tm counts years from 1900;
  // months count from 0.
  local.tm_year = value[0] * 100 + value[1] - 1900;
  local.tm_mon = value[2] - 1;
  local.tm_mday = value[3];
  local.tm_hour = value[4];
  local.tm_min = value[5];
  local.tm_sec = value[6];
  // A negative value lets mktime work out whether daylight saving time was in force.
  local.tm_isdst = -1;
  time_t time = ::mktime(&local);
  return time == static_cast<time_t>(-1) ? 0 : time;
}

// The stamp's reader accepts the years 2000 to 2099, so times outside are moved to the nearest
// end: one in 1999 becomes the first second of 2000. A time localtime_r cannot convert gets the
// stamp of a default LocalTime.
DateTimeStamp TimeToStamp(time_t time) {
  struct tm local {};
  if (::localtime_r(&time, &local) == nullptr) {
    return MakeDateTimeStamp(LocalTime{});
  }
  int year = local.tm_year + 1900;
  if (year < 2000) return MakeDateTimeStamp(LocalTime{2000, 1, 1, 0, 0, 0});
  if (year > 2099) {
    return MakeDateTimeStamp(LocalTime{2099, 12, 31, 23, 59, 59});
  }
  // A leap second is not a second the stamp's reader accepts.
  return MakeDateTimeStamp(LocalTime{year, local.tm_mon + 1, local.tm_mday,
                                     local.tm_hour, local.tm_min,
                                     std::min(local.tm_sec, 59)});
}

// --- The file system ---

// A member the mount shows: its trimmed stored name, the same as a host
// name, and its row of the listing.
struct VolumeFileSystem::Member {
  // In the volume's own Latin-1 bytes; path lookups and the keys of open_ use this form.
  std::string name;
  // The name in UTF-8, for directory listings and messages.
  std::string host_name;
  ListRow row;
  bool directory() const { return row.kind == MemberKind::kDirectory; }
};

// Where a host path leads: the root, or a member and the directory that
// lists it; for a directory also its own reference.
struct VolumeFileSystem::Located {
  // For the root, parent and member keep their empty defaults, so callers test root before using
  // either.
  bool root = false;
  DirectoryRef parent;
  Member member;
  // Set for the root and for directories; for a file it stays empty.
  DirectoryRef self;
  bool directory() const { return root || member.directory(); }
  uint32_t address() const { return root ? self.address : member.row.address; }
};

VolumeFileSystem::VolumeFileSystem(Volume& volume, Options options)
    : volume_(volume), options_(std::move(options)) {}

VolumeFileSystem::~VolumeFileSystem() = default;

// For failed outcomes only: a successful one has no row in kFailureErrno and would turn into -EIO,
// so callers test ok() first.
int VolumeFileSystem::Failed(const Outcome& outcome) {
  return -ErrnoFor(outcome);
}

int VolumeFileSystem::Writable() {
  if (options_.read_only) return -EROFS;
  // The tables are read again before every change: a failed change may
  // have left the buffers other than the medium, and a program that
  // ignores the lock may have changed it since.
  return volume_.Mount().ok() ? 0 : -EIO;
}

int VolumeFileSystem::ReadDescriptor(uint32_t address, Sector& out) {
  // A damaged volume can hold any number as an address; one past the last sector is refused before
  // a transfer is tried.
  if (address > kLastSector) return -EIO;
  Outcome read = ReadDescriptorSector(volume_, address, out);
  return read.ok() ? 0 : -ErrnoFor(read);
}

// Pairs the address with the serial in the directory's own descriptor; ClearSlot passes both on
// when it looks for a member's slot. An address whose sector is no directory descriptor counts as
// damage, -EIO.
int VolumeFileSystem::DirectoryRefOf(uint32_t address,
                                     DirectoryRef& directory) {
  Sector descriptor{};
  if (int read = ReadDescriptor(address, descriptor); read != 0) return read;
  if (!IsDirectoryDescriptor(descriptor)) return -EIO;
  directory = {address, ReadU32(descriptor, desc::kSerial)};
  return 0;
}

// Lists the members a host can name, in the order of the directory. One that cannot be shown is
// skipped and reported with the reason, and the rest are still listed. A failed listing leaves
// members empty.
int VolumeFileSystem::Members(const DirectoryRef& directory,
                              std::string_view shown_path,
                              std::vector<Member>& members) {
  members.clear();
  Result<std::vector<ListRow>> listed =
      ListDirectory(volume_, directory.address);
  if (!listed.ok()) return -ErrnoFor(listed.outcome);
  for (ListRow& row : listed.value) {
    std::string name(TrimBlanks(row.name));
    std::string why;
    if (row.kind == MemberKind::kOther) {
      why = "its descriptor is neither a file's nor a directory's";
    } else if (!IsHostName(name)) {
      why = "its name '" + Latin1ToUtf8(row.name) +
            "' cannot be a host file name";
    } else if (std::any_of(members.begin(), members.end(),
                           [&](const Member& m) { return m.name == name; })) {
      why = "an earlier member has the same name '" + Latin1ToUtf8(name) + "'";
    }
    if (why.empty()) {
      // Made before name is moved from on the next line.
      std::string host_name = Latin1ToUtf8(name);
      members.push_back({std::move(name), std::move(host_name), row});
      continue;
    }
    // insert says whether the pair is new, so repeated listings of a directory report each hidden
    // member once. The directory's address is part of the key, as a damaged volume may list one
    // sector in two directories.
    if (reported_.insert({directory.address, row.address}).second &&
        options_.report) {
      options_.report(std::string(shown_path) + ": the member at sector " +
                      std::to_string(row.address) + " is not shown: " + why);
    }
  }
  return 0;
}

// Takes one name at a time. For "/A/B" the first turn lists the root, finds A and makes it the
// current directory; the second lists A, finds B and stores A as the parent. A missing name gives
// -ENOENT, a file in the middle of the path -ENOTDIR. After a failure located may be partly filled
// and must not be used.
int VolumeFileSystem::Locate(std::string_view path, Located& located) {
  std::vector<std::string> names;
  if (int split = SplitHostPath(path, names); split != 0) return split;
  located = Located{};
  DirectoryRef directory;
  if (int root = DirectoryRefOf(volume_.state().rdt_address, directory);
      root != 0) {
    return root;
  }
  if (names.empty()) {
    located.root = true;
    located.self = directory;
    return 0;
  }
  std::string shown = "/";
  std::vector<Member> members;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (int listed = Members(directory, shown, members); listed != 0) {
      return listed;
    }
    auto found =
        std::find_if(members.begin(), members.end(),
                     [&](const Member& m) { return m.name == names[i]; });
    if (found == members.end()) return -ENOENT;
    bool last = i + 1 == names.size();
    if (!last && !found->directory()) return -ENOTDIR;
    // Must come before directory moves on to the member itself, or a directory would be recorded
    // as its own parent.
    if (last) {
      located.parent = directory;
      located.member = *found;
    }
    if (found->directory()) {
      DirectoryRef inner;
      if (int read = DirectoryRefOf(found->row.address, inner); read != 0) {
        return read;
      }
      directory = inner;
      if (last) located.self = inner;
    }
    shown += (i == 0 ? "" : "/") + found->host_name;
  }
  return 0;
}

int VolumeFileSystem::LocateDirectory(std::string_view path,
                                      DirectoryRef& directory) {
  Located located;
  if (int found = Locate(path, located); found != 0) return found;
  if (!located.directory()) return -ENOTDIR;
  directory = located.self;
  return 0;
}

namespace {

// The host path of the directory that holds path's last name.
std::string ParentPath(std::string_view path) {
  // "/A/B" gives "/A"; "/A" and "A" both give "/".
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace

// The directory a new name goes into, and the name, checked.
int VolumeFileSystem::LocateParent(std::string_view path, Located& parent,
                                   std::string& name) {
  std::size_t slash = path.rfind('/');
  std::string parent_path = ParentPath(path);
  std::string_view last =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The parent is looked up before the name is checked, so a missing directory is reported ahead
  // of a bad name. PlaceForNew depends on parent errors being -ENOENT or -ENOTDIR.
  if (int found = Locate(parent_path, parent); found != 0) return found;
  if (!parent.directory()) return -ENOTDIR;
  return NewNameProblem(last, name);
}

// The key is the directory and name, not the file's own address, because Record gives a file a new
// address with each version it writes.
OpenFile* VolumeFileSystem::FindOpen(const DirectoryRef& directory,
                                     const std::string& name) {
  auto found = open_.find({directory.address, name});
  return found == open_.end() ? nullptr : found->second.get();
}

// --- Reading ---

namespace {

void FillStat(struct stat& info, bool directory, mode_t permissions,
              uint64_t size, uint64_t sectors, time_t modified,
              time_t created) {
  info.st_mode = (directory ? S_IFDIR : S_IFREG) | permissions;
  info.st_nlink = 1;  // the volume counts no links
  info.st_size = static_cast<off_t>(size);
  info.st_blocks = static_cast<blkcnt_t>(sectors);
  info.st_blksize = 4096;
  // The volume's stamps used here are a modified and a created date, so the access time repeats
  // the first and the change time shows the second.
  info.st_mtim.tv_sec = modified;
  info.st_atim.tv_sec = modified;
  info.st_ctim.tv_sec = created;
}

DateTimeStamp StampAt(ConstSectorBytes descriptor, std::size_t offset) {
  DateTimeStamp stamp{};
  std::copy_n(descriptor.begin() + offset, stamp.size(), stamp.begin());
  return stamp;
}

}  // namespace

// Takes its answer from one of three places: the root's descriptor, a member's descriptor, or an
// open file in memory. When file is given the path is not used, so a file that was unlinked or
// renamed while open can still be asked about.
int VolumeFileSystem::GetAttributes(const char* path, struct stat& info,
                                    OpenFile* file) {
  info = {};
  info.st_uid = options_.uid;
  info.st_gid = options_.gid;
  if (file == nullptr && path != nullptr) {
    Located located;
    if (int found = Locate(path, located); found != 0) return found;
    if (located.root) {
      Sector rdt{};
      if (int read = ReadDescriptor(located.self.address, rdt); read != 0) {
        return read;
      }
      uint32_t count = ReadU32(rdt, desc::kDataSectorCount);
      // The extra one is the descriptor's own sector: a directory with 4 data sectors counts 5
      // sectors but has a size of 4 * kSectorSize.
      FillStat(info, true, 0755, uint64_t{count} * kSectorSize, count + 1,
               StampToTime(StampAt(rdt, desc::kModified)),
               StampToTime(StampAt(rdt, desc::kCreated)));
      return 0;
    }
    if (!located.directory()) {
      // Someone may have the file open with changes not yet recorded; its descriptor would then
      // give an old size and date.
      file = FindOpen(located.parent, located.member.name);
    }
    if (file == nullptr) {
      Sector descriptor{};
      if (int read = ReadDescriptor(located.address(), descriptor); read) {
        return read;
      }
      bool directory = located.directory();
      uint32_t count = ReadU32(descriptor, desc::kDataSectorCount);
      uint64_t size = directory ? uint64_t{count} * kSectorSize
                                : ReadU32(descriptor, desc::kFileSize);
      FillStat(info, directory,
               ModeForAttributes(descriptor[desc::kAttributes], directory),
               size, uint64_t{count} + 1,
               StampToTime(StampAt(descriptor, desc::kModified)),
               StampToTime(StampAt(descriptor, desc::kCreated)));
      return 0;
    }
  }
  if (file == nullptr) return -ENOENT;
  // An open file shows what it holds now, recorded or not.
  time_t modified = 0;
  // A date set through SetTimes goes before the time of the last write, since Write clears
  // modified whenever newer contents replace those it was given for.
  if (file->modified) {
    modified = StampToTime(*file->modified);
  } else if (file->dirty || file->unlinked) {
    // The descriptor is not read in this case: it still has the old date, or its sector has been
    // freed.
    modified = StampToTime(file->written);
  } else {
    Sector descriptor{};
    if (int read = ReadDescriptor(file->address, descriptor); read) return read;
    modified = StampToTime(StampAt(descriptor, desc::kModified));
  }
  uint64_t size = file->bytes.size();
  FillStat(info, false, ModeForAttributes(file->attributes, false), size,
           SectorsForFile(size), modified, StampToTime(file->created));
  return 0;
}

// The names come from Members, so what is listed is what Locate can find again. The path serves
// for reports about hidden members.
int VolumeFileSystem::ReadDirectory(const char* path,
                                    std::vector<std::string>& names) {
  DirectoryRef directory;
  if (int found = LocateDirectory(path, directory); found != 0) return found;
  std::vector<Member> members;
  if (int listed = Members(directory, path, members); listed != 0) {
    return listed;
  }
  names = {".", ".."};
  for (Member& member : members) names.push_back(std::move(member.host_name));
  return 0;
}

int VolumeFileSystem::StatFileSystem(struct statvfs& info) {
  info = {};
  // Counts come from the state held in memory, without reading the medium.
  const VolumeState& state = volume_.state();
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

// --- Open files ---

int VolumeFileSystem::LoadFile(OpenFile& file) {
  // The name given is only the copy's, which is never made.
  Result<FileCopy> copy = ReadFileForCopy(volume_, file.address, "file");
  // On failure file.bytes is left as it was; Flush relies on this to let openers keep their
  // contents.
  if (!copy.ok()) return -ErrnoFor(copy.outcome);
  file.bytes = std::move(copy.value.bytes);
  return 0;
}

// Openers of one file share a single OpenFile, so each sees the others' writes at once. The first
// open reads the whole file into memory; later ones only raise the count that Release lowers.
int VolumeFileSystem::Open(const char* path, int flags, OpenFile*& file) {
  // O_TRUNC changes the file even when the access mode is read-only, so it counts as writing.
  bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC);
  if (writing && options_.read_only) return -EROFS;
  Located located;
  if (int found = Locate(path, located); found != 0) return found;
  if (located.directory()) return -EISDIR;
  file = FindOpen(located.parent, located.member.name);
  if (file == nullptr) {
    Sector descriptor{};
    if (int read = ReadDescriptor(located.address(), descriptor); read) {
      return read;
    }
    auto opened = std::make_unique<OpenFile>();
    opened->directory = located.parent;
    opened->name = located.member.name;
    opened->address = located.address();
    opened->attributes = descriptor[desc::kAttributes];
    opened->created = StampAt(descriptor, desc::kCreated);
    // Contents about to be cut need no reading, which also lets a file with unreadable data be
    // emptied.
    if (!(flags & O_TRUNC)) {
      if (int loaded = LoadFile(*opened); loaded != 0) return loaded;
    }
    file = opened.get();
    // std::move is only a cast, so the key is still built from a valid pointer before the
    // assignment takes it. The object itself stays where it is, and file keeps pointing to it.
    open_[{opened->directory.address, opened->name}] = std::move(opened);
  }
  if (flags & O_TRUNC) {
    // A file opened just now with O_TRUNC has empty bytes because nothing was loaded, so the
    // recorded size must be asked too. A file that is empty in both is left unchanged and causes
    // no new version.
    if (!file->bytes.empty() || located.member.row.file_size != 0) {
      file->dirty = true;
      file->modified.reset();
      file->written = MakeDateTimeStamp(volume_.services().clock.Now());
    }
    file->bytes.clear();
  }
  ++file->opens;
  return 0;
}

// Finds the directory for a new member and checks its name: 0 when the name is free, kNameTaken
// when a member has it, otherwise a negative errno. kNameTaken is for Create and MakeDirectory to
// translate and must not reach the host.
int VolumeFileSystem::PlaceForNew(const char* path, Located& parent,
                                  std::string& name) {
  if (int problem = LocateParent(path, parent, name); problem != 0) {
    // An existing member answers for its own name, whatever it is.
    Located existing;
    // A stored name may break the rules for new names and still be shown; such a member exists, so
    // the answer is that its name is taken. After -ENOENT or -ENOTDIR there is no such member to
    // look for.
    if (problem != -ENOENT && problem != -ENOTDIR &&
        Locate(path, existing) == 0) {
      return kNameTaken;
    }
    return problem;
  }
  std::vector<Member> members;
  if (int listed = Members(parent.self, ParentPath(path), members);
      listed != 0) {
    return listed;
  }
  return std::any_of(members.begin(), members.end(),
                     [&](const Member& m) { return m.name == name; })
             ? kNameTaken
             : 0;
}

int VolumeFileSystem::Create(const char* path, int flags, OpenFile*& file) {
  Located parent;
  std::string name;
  if (int place = PlaceForNew(path, parent, name); place != 0) {
    if (place != kNameTaken) return place;
    if (flags & O_EXCL) return -EEXIST;
    // Without O_EXCL, creating an existing file means opening it, and Open deals with O_TRUNC and
    // with directories.
    return Open(path, flags, file);
  }
  if (int writable = Writable(); writable != 0) return writable;

  // An empty file is recorded at once, so the name is listed and has an address before the first
  // write. Later contents go through Flush, which replaces this version.
  RecordRequest request{[] { return HostFileBytes{}; }, 0, name, parent.self,
                        volume_.profile().file};
  Result<uint32_t> recorded = RecordFile(volume_, request);
  if (!recorded.ok()) return Failed(recorded.outcome);
  Sector descriptor{};
  if (int read = ReadDescriptor(recorded.value, descriptor); read != 0) {
    return read;
  }
  auto created = std::make_unique<OpenFile>();
  created->directory = parent.self;
  created->name = name;
  created->address = recorded.value;
  created->attributes = descriptor[desc::kAttributes];
  created->created = StampAt(descriptor, desc::kCreated);
  // The creator is the first opener; Open, which would count it, is not called on this path.
  created->opens = 1;
  file = created.get();
  open_[{created->directory.address, name}] = std::move(created);
  return 0;
}

int VolumeFileSystem::Read(OpenFile& file, char* buffer, std::size_t size,
                           off_t offset) {
  if (offset < 0) return -EINVAL;
  auto start = static_cast<uint64_t>(offset);
  // Reading at or past the end gives 0 bytes, the sign for end of file. It also keeps the
  // subtraction below from wrapping: with 100 bytes, a read of 64 at 80 returns 20.
  if (start >= file.bytes.size()) return 0;
  std::size_t count = static_cast<std::size_t>(
      std::min<uint64_t>(size, file.bytes.size() - start));
  std::memcpy(buffer, file.bytes.data() + start, count);
  return static_cast<int>(count);
}

// Changes only the copy in memory; errors of the medium, a full volume among them, show up at the
// next Flush.
int VolumeFileSystem::Write(OpenFile& file, const char* buffer,
                            std::size_t size, off_t offset) {
  if (options_.read_only) return -EROFS;
  if (offset < 0) return -EINVAL;
  if (size == 0) return 0;
  uint64_t end = static_cast<uint64_t>(offset) + size;
  // Checked before anything changes, so a write that is too large is refused whole.
  if (end > kLargestFileBytes) return -EFBIG;
  // A write past the end fills the gap with zeros: with 10 bytes, 5 written at offset 20 make 25,
  // and bytes 10 to 19 are zero.
  if (end > file.bytes.size()) file.bytes.resize(end, 0);
  std::memcpy(file.bytes.data() + offset, buffer, size);
  file.dirty = true;
  // A date set earlier belonged to the old contents; the time of this write takes its place.
  file.modified.reset();
  file.written = MakeDateTimeStamp(volume_.services().clock.Now());
  return static_cast<int>(size);
}

// Records the contents if they have changed. An unlinked file has no slot left to record into, so
// its changes are dropped without an error. When recording fails, that first error is returned
// even if the recorded version could be loaded again.
int VolumeFileSystem::Flush(OpenFile& file) {
  if (!file.dirty || file.unlinked) return 0;
  int recorded = Record(file);
  if (recorded != 0) {
    // As Linux drops pages whose write-back failed, the file goes back to
    // its recorded version: whoever opens it next, a moment after the
    // failed close, reads what the volume holds. If even that cannot be
    // read, its openers keep their bytes and new openers read the medium.
    file.dirty = false;
    file.modified.reset();
    if (LoadFile(file) != 0) Orphan(file.directory, file.name);
  }
  return recorded;
}

// Each successful Open or Create needs one Release. The last one destroys the object, so the
// reference and any pointer to it are dead afterwards. An error from Flush is returned, but the
// file is closed all the same.
int VolumeFileSystem::Release(OpenFile& file) {
  int flushed = Flush(file);
  if (--file.opens > 0) return flushed;
  // Looked up by address in memory, since a new file may by now be open under the orphan's old
  // directory and name; erasing by that key would destroy the wrong one.
  auto orphan = std::find_if(orphans_.begin(), orphans_.end(),
                             [&](const auto& o) { return o.get() == &file; });
  if (orphan != orphans_.end()) {
    orphans_.erase(orphan);
  } else {
    open_.erase({file.directory.address, file.name});
  }
  return flushed;
}

int VolumeFileSystem::FlushAll() {
  int first = 0;
  for (auto& [key, file] : open_) {
    int flushed = Flush(*file);
    if (first == 0) first = flushed;
  }
  return first;
}

// --- Recording and unlinking ---

int VolumeFileSystem::PatchDescriptor(
    uint32_t address, const std::function<void(SectorBytes)>& patch) {
  Sector descriptor{};
  if (int read = ReadDescriptor(address, descriptor); read != 0) return read;
  // Tells the write routine which kind of descriptor is being written.
  Step step = IsFileDescriptor(descriptor) ? Step::kWriteFdt : Step::kWriteDdt;
  Sector patched = descriptor;
  patch(patched);
  // A patch that changes nothing, such as setting the mode a file already has, costs no write.
  if (patched == descriptor) return 0;
  Outcome written = WriteDescriptorSector(volume_, address, patched, step);
  return written.ok() ? 0 : Failed(written);
}

// Writes the file's contents as a new version in place of the recorded one, with its attributes
// and created date kept. Flush calls it after checking that the file still has a slot.
int VolumeFileSystem::Record(OpenFile& file) {
  if (int writable = Writable(); writable != 0) return writable;
  // The request's function owns this copy, so the bytes it hands out last as long as the request
  // does.
  auto bytes = std::make_shared<std::vector<uint8_t>>(file.bytes);
  RecordRequest request{[bytes] { return HostFileBytes{*bytes}; },
                        static_cast<uint32_t>(bytes->size()), file.name,
                        file.directory, volume_.profile().file};
  request.kept = KeptFields{file.attributes, file.created, file.modified};
  // The new version takes the old one's slot in one write: a fault at any
  // step leaves one of the two listed, never both and never neither.
  Result<uint32_t> replaced = ReplaceFile(volume_, file.address, request);
  // The value can be set although the outcome is a failure: the new version is then in place and a
  // later step went wrong. The address must follow it, or the next Flush would replace a version
  // that is no longer listed.
  if (replaced.value != 0) {
    file.address = replaced.value;
    file.dirty = false;
  }
  return replaced.ok() ? 0 : Failed(replaced.outcome);
}

// Takes the member out of its directory's list but frees none of its sectors; callers do that
// afterwards.
Outcome VolumeFileSystem::ClearSlot(const DirectoryRef& directory,
                                    uint32_t address) {
  Result<ParentSlot> slot =
      FindParentSlot(volume_, directory.address, directory.serial, address);
  if (!slot.ok()) return slot.outcome;
  return RemoveEntry(volume_, slot.value);
}

namespace {

// Whether the directory at address lists no member, in any data sector or
// "DDT" continuation, as Remove directory tests it; a negative errno when
// the walk fails.
int TestEmpty(Volume& volume, uint32_t address, ConstSectorBytes ddt) {
  WalkRules rules;
  // A directory may go on in further descriptors, and a member listed there counts as well.
  rules.follow_continuations = true;
  bool member = false;
  DirectoryVisitor visitor{[&](const WalkedSlot& slot) {
                             if (slot.kind != EntryKind::kMember)
                               return WalkAction::kContinue;
                             member = true;
                             // One member settles the question, so the rest is not read.
                             return WalkAction::kStop;
                           },
                           [](uint32_t, ConstSectorBytes descriptor) {
                             return IsSubDirectoryDescriptor(descriptor)
                                        ? WalkAction::kContinue
                                        : WalkAction::kStop;
                           }};
  WalkResult walked =
      WalkDirectory(volume, WalkStart(address, ddt), rules, visitor);
  // A walk the visitor stopped is no error; a failed read or an overlong chain leaves the question
  // open and is reported.
  if (walked.end == WalkEnd::kReadFailed) return -ErrnoFor(walked.outcome);
  if (walked.end == WalkEnd::kChainTooLong) return -EIO;
  return member ? -ENOTEMPTY : 0;
}

}  // namespace

// To be called before any change, and before FreeDirectory, which needs the descriptor left in
// ddt. The subtraction cannot wrap, as ReadDescriptor has already refused addresses above
// kLastSector.
int VolumeFileSystem::CheckRemovableDirectory(uint32_t address, Sector& ddt) {
  if (int read = ReadDescriptor(address, ddt); read != 0) return read;
  if (!IsSubDirectoryDescriptor(ddt)) return -ENOTDIR;
  // The run freed is the one this DDT heads, and lies on the volume.
  if (ReadU32(ddt, desc::kSelfAddress) != address ||
      ReadU32(ddt, desc::kDataSectorCount) > kLastSector - address) {
    return -EIO;
  }
  return TestEmpty(volume_, address, ddt);
}

Outcome VolumeFileSystem::FreeDirectory(uint32_t address, Sector& ddt) {
  // The mark is written before the sectors are released, so a failed write leaves them allocated.
  ddt[desc::kSignature + 2] = desc::kDeletedMark;
  if (Outcome written =
          WriteDescriptorSector(volume_, address, ddt, Step::kWriteDdt);
      !written.ok()) {
    return written;
  }
  // The one more is the descriptor itself: a directory at sector 40 with 3 data sectors releases
  // 40 to 43.
  return volume_.ReleaseRun(address, ReadU32(ddt, desc::kDataSectorCount) + 1);
}

int VolumeFileSystem::UnlinkDirectory(const DirectoryRef& directory,
                                      uint32_t address) {
  Sector ddt{};
  if (int removable = CheckRemovableDirectory(address, ddt); removable != 0) {
    return removable;
  }
  // The slot goes before the sectors. A failure in between leaves sectors allocated that nothing
  // lists, rather than a listed directory whose sectors may be given to something else.
  if (Outcome cleared = ClearSlot(directory, address); !cleared.ok()) {
    return Failed(cleared);
  }
  if (Outcome freed = FreeDirectory(address, ddt); !freed.ok()) {
    return Failed(freed);
  }
  return 0;
}

// Parts an open file from its name, so that its openers keep their contents while the name is free
// for another file. Ownership moves but the object does not, so their pointers stay valid. A file
// that is not open needs nothing.
void VolumeFileSystem::Orphan(const DirectoryRef& directory,
                              const std::string& name) {
  auto open = open_.find({directory.address, name});
  if (open == open_.end()) return;
  open->second->unlinked = true;
  orphans_.push_back(std::move(open->second));
  open_.erase(open);
}

// Lets an open file follow a rename, so that its next Flush records under the new name. The volume
// is not touched. A file open under the target name must be orphaned first, or the assignment at
// the end would destroy it under its openers.
void VolumeFileSystem::MoveOpen(const DirectoryRef& from,
                                const std::string& from_name,
                                const DirectoryRef& to,
                                const std::string& to_name) {
  auto open = open_.find({from.address, from_name});
  if (open == open_.end()) return;
  std::unique_ptr<OpenFile> file = std::move(open->second);
  open_.erase(open);
  file->directory = to;
  file->name = to_name;
  open_[{to.address, to_name}] = std::move(file);
}

// --- Changing ---

int VolumeFileSystem::Truncate(const char* path, off_t size, OpenFile* file) {
  if (size < 0) return -EINVAL;
  if (static_cast<uint64_t>(size) > kLargestFileBytes) return -EFBIG;
  if (options_.read_only) return -EROFS;
  auto resize = [&](OpenFile& target) {
    // An unchanged size leaves the file clean, so no new version is written for it.
    if (target.bytes.size() == static_cast<std::size_t>(size)) return;
    target.bytes.resize(static_cast<std::size_t>(size), 0);
    target.dirty = true;
    target.modified.reset();
    target.written = MakeDateTimeStamp(volume_.services().clock.Now());
  };
  if (file != nullptr) {
    resize(*file);
    return 0;
  }
  Located located;
  if (int found = Locate(path, located); found != 0) return found;
  if (located.directory()) return -EISDIR;
  OpenFile* open = FindOpen(located.parent, located.member.name);
  if (open != nullptr) {
    resize(*open);
    return Flush(*open);
  }
  if (located.member.row.file_size == static_cast<uint64_t>(size)) return 0;
  // A truncate by path takes effect at once, as if the file were opened,
  // cut and closed.
  OpenFile* opened = nullptr;
  // This adds one opener, and Release takes it away again after recording the new size.
  if (int o = Open(path, O_RDWR, opened); o != 0) return o;
  resize(*opened);
  return Release(*opened);
}

int VolumeFileSystem::Unlink(const char* path) {
  Located located;
  if (int found = Locate(path, located); found != 0) return found;
  if (located.directory()) return -EISDIR;
  if (int writable = Writable(); writable != 0) return writable;
  // The slot goes first, so that no listed file ever points at freed sectors. If this step fails,
  // the file stays listed and its openers keep their link to it.
  if (Outcome cleared = ClearSlot(located.parent, located.address());
      !cleared.ok()) {
    return Failed(cleared);
  }
  // Once its slot is gone the file is no member, even if freeing fails.
  Orphan(located.parent, located.member.name);
  if (Outcome freed = FreeFileChain(volume_, located.address()); !freed.ok()) {
    return Failed(freed);
  }
  return 0;
}

int VolumeFileSystem::MakeDirectory(const char* path) {
  Located parent;
  std::string name;
  if (int place = PlaceForNew(path, parent, name); place != 0) {
    // kNameTaken is a mark between methods here, so it becomes the errno mkdir gives.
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
  // No directory lists the root, so there is no slot to clear.
  if (located.root) return -EBUSY;
  if (int writable = Writable(); writable != 0) return writable;
  return UnlinkDirectory(located.parent, located.address());
}

// Moves or renames the member at address; a failure is returned even when the clean-up succeeds.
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
      // Moving from directory 20 to 30: if the descriptor still names 20, the new slot in 30 is
      // cleared; if it already names 30, the old slot in 20 is. If the descriptor cannot be read,
      // both slots stay. A rename within one directory has no second slot.
      bool moved_over = ReadU32(descriptor, desc::kParentAddress) == to.address;
      ClearSlot(moved_over ? from : to, address);
    }
  }
  return Failed(moved);
}

// Checks all that can be refused, then moves the source, then clears the slot of a member it
// replaces, then updates the open files, and frees the replaced sectors last. Until that last step
// the replaced member's data is still whole.
int VolumeFileSystem::Rename(const char* from, const char* to,
                             unsigned int flags) {
  // Other flags, such as RENAME_EXCHANGE, ask for something this method does not do; ignoring them
  // would replace a file the caller meant to keep.
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
    return -EINVAL;
  }
  Located source;
  if (int found = Locate(from, source); found != 0) return found;
  if (source.root) return -EBUSY;
  Located parent;
  std::string name;
  if (int problem = LocateParent(to, parent, name); problem != 0) {
    return problem;
  }
  const DirectoryRef& old_directory = source.parent;
  const DirectoryRef& new_directory = parent.self;
  const std::string& old_name = source.member.name;
  if (new_directory == old_directory && name == old_name) return 0;
  if (int writable = Writable(); writable != 0) return writable;

  std::vector<Member> members;
  if (int listed = Members(new_directory, ParentPath(to), members);
      listed != 0) {
    return listed;
  }
  auto target = std::find_if(members.begin(), members.end(),
                             [&](const Member& m) { return m.name == name; });
  const bool directory = source.member.directory();
  std::optional<Member> replaced;
  Sector replaced_ddt{};
  if (target != members.end()) {
    if (flags & RENAME_NOREPLACE) return -EEXIST;
    if (directory && !target->directory()) return -ENOTDIR;
    if (!directory && target->directory()) return -EISDIR;
    if (target->directory()) {
      // Tested before the move, as a directory with members must not be replaced. The descriptor
      // read here is used at the end to free it.
      if (int removable =
              CheckRemovableDirectory(target->row.address, replaced_ddt);
          removable != 0) {
        return removable;
      }
    }
    replaced = *target;
  }

  const uint32_t address = source.address();
  // For a moment two members of the new directory may have the same name; the steps below tell
  // them apart by address.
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
    // The replaced member goes slot first; if even that fails, the source
    // goes back where it was, so that one member keeps each name.
    const uint32_t old = replaced->row.address;
    // If this slot cannot be cleared, the move back is tried and the error of the clearing is
    // returned, whatever the move back gives.
    if (Outcome cleared = ClearSlot(new_directory, old); !cleared.ok()) {
      Move(address, new_directory, old_directory, old_name);
      return Failed(cleared);
    }
    Orphan(new_directory, name);
  }
  // Comes after Orphan, which has emptied this key in open_ if the replaced file was open.
  MoveOpen(old_directory, old_name, new_directory, name);
  if (replaced) {
    const uint32_t old = replaced->row.address;
    Outcome freed = replaced->directory() ? FreeDirectory(old, replaced_ddt)
                                          : FreeFileChain(volume_, old);
    if (!freed.ok()) return Failed(freed);
  }
  // Zero, or the failure of a move that put the member in its new place all the same.
  return moved;
}

// times[0], the access time, is not used, as the volume's access time is only a copy of the
// modified date.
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
  // Tested after the lookup, so a path that does not exist is still an error when the date is to
  // be left alone.
  if (modified.tv_nsec == UTIME_OMIT) return 0;
  DateTimeStamp stamp = modified.tv_nsec == UTIME_NOW
                            ? MakeDateTimeStamp(volume_.services().clock.Now())
                            : TimeToStamp(modified.tv_sec);
  if (file != nullptr) {
    // A file not yet recorded takes the date when it is.
    if (file->dirty || file->unlinked) {
      file->modified = stamp;
      return 0;
    }
    // The open file knows its current address, which changes when a new version is recorded.
    address = file->address;
  }
  if (int writable = Writable(); writable != 0) return writable;
  return PatchDescriptor(address, [&](SectorBytes descriptor) {
    std::copy(stamp.begin(), stamp.end(), descriptor.begin() + desc::kModified);
  });
}

// An ID of -1 asks chown to leave that one as it is, so it is accepted along with the mount's own.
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
    // GetAttributes shows the root as 0755 whatever is stored, so a change would have no effect to
    // see; it is accepted and dropped.
    if (located.root) return 0;
    directory = located.directory();
    if (!directory) file = FindOpen(located.parent, located.member.name);
    address = located.address();
  }
  if (file != nullptr) address = file->address;
  std::optional<uint8_t> attributes = AttributesForMode(mode, directory);
  if (!attributes) return 0;  // no byte says this mode: nothing changes
  if (file != nullptr) {
    // Record writes the attributes held here, so without this the next version would bring the old
    // ones back.
    file->attributes = *attributes;
    // Changed contents carry the new attributes along when they are recorded; an unlinked file has
    // no descriptor left to change.
    if (file->dirty || file->unlinked) return 0;
  }
  if (int writable = Writable(); writable != 0) return writable;
  return PatchDescriptor(address, [&](SectorBytes target) {
    target[desc::kAttributes] = *attributes;
  });
}

}  // namespace vq2::cli
