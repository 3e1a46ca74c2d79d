// Open files: read whole at open, written in memory, and recorded as a new
// version (RecordFile for a new file, ReplaceFile for the next version) at
// flush and release.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "internal.h"

namespace vq2::mount {

// Open files are keyed by directory address and volume name. Orphans have left this table, so a
// new file under the same name is not mistaken for the unlinked one.
OpenFile* VolumeFileSystem::FindOpen(const DirectoryRef& directory,
                                     const std::string& name) {
  auto found = open_.find({directory.address, name});
  return found == open_.end() ? nullptr : found->second.get();
}

// Takes a file out of the name table while its openers still use it. Ownership moves to orphans_
// without moving the object, so their pointers stay valid until the last Release; Flush no longer
// records it.
void VolumeFileSystem::Orphan(const DirectoryRef& directory,
                              const std::string& name) {
  auto open = open_.find({directory.address, name});
  if (open == open_.end()) return;
  open->second->unlinked = true;
  orphans_.push_back(std::move(open->second));
  open_.erase(open);
}

// Follows a rename for an open file. The object stays in place, but its directory and name must
// match the new key, because Record stores under them and Release erases by them.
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
  // Assigning over an occupied key would destroy the file there while its openers still point to
  // it, so a file open under the target name has to be orphaned first.
  open_[{to.address, to_name}] = std::move(file);
}

// Reads the version at file.address; the bytes in memory are replaced only when the read succeeds.
int VolumeFileSystem::LoadFile(OpenFile& file) {
  // The name given is only the copy's, which is never made.
  Result<FileCopy> copy = ReadFileForCopy(volume_, file.address, "file");
  if (!copy.ok()) return Failed(copy.outcome);
  file.bytes = std::move(copy.value.bytes);
  return 0;
}

// All openers of one file share a single OpenFile, counted in opens, and so see each other's
// writes at once. O_TRUNC counts as writing even together with O_RDONLY.
int VolumeFileSystem::Open(const char* path, int flags, OpenFile*& file) {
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
    // With O_TRUNC the old bytes are about to be dropped, so they are not read.
    if (!(flags & O_TRUNC)) {
      if (int loaded = LoadFile(*opened); loaded != 0) return loaded;
    }
    file = opened.get();
    open_[{opened->directory.address, opened->name}] = std::move(opened);
  }
  if (flags & O_TRUNC) {
    // A file just opened with O_TRUNC has no bytes loaded, so the listed size has to tell whether
    // there was anything to cut. A file that was already empty is not marked dirty here.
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

// Records an empty file at once, so the name is listed on the volume before the first write and
// the handle starts out clean. A name already in use is opened instead, unless O_EXCL asks for a
// failure.
int VolumeFileSystem::Create(const char* path, int flags, OpenFile*& file) {
  Located parent;
  std::string name;
  if (int place = PlaceForNew(path, false, parent, name); place != 0) {
    if (place != kNameTaken) return place;
    if (flags & O_EXCL) return -EEXIST;
    return Open(path, flags, file);
  }
  if (int writable = Writable(); writable != 0) return writable;

  RecordRequest request{[] { return HostFileBytes{}; }, 0, name, parent.self,
                        volume_.profile().file};
  Result<uint32_t> recorded = RecordFile(volume_, request);
  if (!recorded.ok()) return Failed(recorded.outcome);
  // The request names neither attributes nor a creation date, so both are read back from the
  // descriptor just recorded.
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
  created->opens = 1;
  file = created.get();
  open_[{created->directory.address, name}] = std::move(created);
  return 0;
}

int VolumeFileSystem::Read(OpenFile& file, char* buffer, std::size_t size,
                           off_t offset) {
  if (offset < 0) return -EINVAL;
  auto start = static_cast<uint64_t>(offset);
  // Reading at or past the end gives 0 bytes. The test also keeps the subtraction below from
  // wrapping; in a 100-byte file, 50 bytes asked for at offset 90 give 10.
  if (start >= file.bytes.size()) return 0;
  std::size_t count = static_cast<std::size_t>(
      std::min<uint64_t>(size, file.bytes.size() - start));
  std::memcpy(buffer, file.bytes.data() + start, count);
  return static_cast<int>(count);
}

// Changes only the bytes in memory; the volume gets them when Flush records the file.
int VolumeFileSystem::Write(OpenFile& file, const char* buffer,
                            std::size_t size, off_t offset) {
  if (options_.read_only) return -EROFS;
  if (offset < 0) return -EINVAL;
  if (size == 0) return 0;
  uint64_t end = static_cast<uint64_t>(offset) + size;
  if (end > kLargestFileBytes) return -EFBIG;
  // A gap before the offset is filled with zeros: 5 bytes written at offset 20 of a 10-byte file
  // make it 25 long, with bytes 10 to 19 zero.
  if (end > file.bytes.size()) file.bytes.resize(end, 0);
  std::memcpy(file.bytes.data() + offset, buffer, size);
  file.dirty = true;
  // A date set earlier by SetTimes must not outlive newer contents.
  file.modified.reset();
  file.written = MakeDateTimeStamp(volume_.services().clock.Now());
  return static_cast<int>(size);
}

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
    // Loads from file.address, which Record may already have moved to the new version although it
    // reported a failure. The failure is returned to the caller in either case.
    if (LoadFile(file) != 0) Orphan(file.directory, file.name);
  }
  return recorded;
}

// The last release destroys the file, so the reference must not be used afterwards. A flush error
// is returned, but it does not keep the file open.
int VolumeFileSystem::Release(OpenFile& file) {
  int flushed = Flush(file);
  if (--file.opens > 0) return flushed;
  // Searched after the flush, which may itself have orphaned the file, and by object rather than
  // by name, since another file may now be open under the same key.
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

int VolumeFileSystem::Record(OpenFile& file) {
  if (int writable = Writable(); writable != 0) return writable;
  // The request's callback shares ownership of this copy and does not refer to the OpenFile's own
  // buffer.
  auto bytes = std::make_shared<std::vector<uint8_t>>(file.bytes);
  RecordRequest request{[bytes] { return HostFileBytes{*bytes}; },
                        static_cast<uint32_t>(bytes->size()), file.name,
                        file.directory, volume_.profile().file};
  request.kept = KeptFields{file.attributes, file.created, file.modified};
  // The new version takes the old one's slot in one write: a fault at any
  // step leaves one of the two listed, never both and never neither.
  Result<uint32_t> replaced = ReplaceFile(volume_, file.address, request);
  // Tests the address and not ok(): if one comes back along with a failure, the file still has to
  // follow it, or later reads and replacements would use the old address.
  if (replaced.value != 0) {
    file.address = replaced.value;
    file.dirty = false;
  }
  return replaced.ok() ? 0 : Failed(replaced.outcome);
}

// Through a handle only the memory changes, and a later Flush records it. By path the new size is
// recorded before the call returns, whether or not the file is open.
int VolumeFileSystem::Truncate(const char* path, off_t size, OpenFile* file) {
  if (size < 0) return -EINVAL;
  if (static_cast<uint64_t>(size) > kLargestFileBytes) return -EFBIG;
  if (options_.read_only) return -EROFS;
  auto resize = [&](OpenFile& target) {
    // An unchanged size leaves the file's dirty state and its date alone, so no new version is
    // caused by it.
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
  if (int o = Open(path, O_RDWR, opened); o != 0) return o;
  resize(*opened);
  // No one else had the file open, so this release records the new size and closes it, and its
  // result is the result of the truncate.
  return Release(*opened);
}

}  // namespace vq2::mount
