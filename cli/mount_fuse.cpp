#define FUSE_USE_VERSION 31
#include "mount_fuse.h"

#include <fuse.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vq2::cli {
namespace {

// How long the kernel may keep an answer (a name's entry, attributes)
// without asking again. This process is the medium's only writer (it holds
// the image's lock), and it tells the kernel itself of every change the
// kernel cannot see for itself (Served::Changed).
constexpr double kKernelKeeps = 1.0;

// A file opened through the mount, and the path it was last known under:
// the kernel is told by path when closing it recorded a new version.
struct FileHandle {
  mount::OpenFile* file;
  std::string path;
};

// What the loop serves: the file system, and the handles of open files,
// whose paths follow renames.
struct Served {
  mount::VolumeFileSystem& fs;
  std::set<FileHandle*> handles;

  // Has the kernel forget what it keeps of path: its attributes and pages.
  // Called after a change the kernel did not make itself (a new version
  // recorded at close has another size, time and inode number). Sound
  // inside a request: the kernel holds no lock of the inode while it waits
  // for a flush, fsync or release.
  static void Changed(const std::string& path) {
    fuse_invalidate_path(fuse_get_context()->fuse, path.c_str());
  }
  // Paths at from, or below it, now lead through to.
  void Renamed(std::string_view from, std::string_view to) {
    for (FileHandle* handle : handles) {
      std::string& path = handle->path;
      if (path.starts_with(from) &&
          (path.size() == from.size() || path[from.size()] == '/')) {
        path.replace(0, from.size(), to);
      }
    }
  }
};

Served& Serving() {
  return *static_cast<Served*>(fuse_get_context()->private_data);
}

mount::VolumeFileSystem& Fs() { return Serving().fs; }

FileHandle* HandleOf(const fuse_file_info* info) {
  return info != nullptr && info->fh != 0
             ? reinterpret_cast<FileHandle*>(info->fh)
             : nullptr;
}

mount::OpenFile* FileOf(const fuse_file_info* info) {
  FileHandle* handle = HandleOf(info);
  return handle != nullptr ? handle->file : nullptr;
}

// With nullpath_ok, readdir gets no path: opendir keeps it in fh.
const char* DirectoryOf(const fuse_file_info* info) {
  // A directory's fh points at a string, not an OpenFile, so FileOf must not be used on it.
  return reinterpret_cast<const std::string*>(info->fh)->c_str();
}

void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  config->entry_timeout = kKernelKeeps;
  config->attr_timeout = kKernelKeeps;
  // Absence too: cp asks for each name twice before it creates it, and a
  // name only appears through the kernel (create, mkdir, rename; the
  // member of a name that a removal or rename uncovers is asked for again,
  // since the kernel drops what it kept of that name). Only a change that
  // failed half-way with EIO may leave a member the kernel still takes to
  // be absent, for at most this long.
  config->negative_timeout = kKernelKeeps;
  // An unlinked open file stays readable through its OpenFile; libfuse's
  // hiding rename (.fuse_hidden...) would show on the volume.
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  // The inode numbers are the descriptors' addresses (GetAttributes).
  config->use_ino = 1;
  return fuse_get_context()->private_data;
}

// Runs a call that records handle's file when it is dirty (flush, fsync,
// release), and tells the kernel when it did.
int Recording(FileHandle& handle, int (*call)(mount::OpenFile&)) {
  const bool records = handle.file->dirty && !handle.file->unlinked;
  int result = call(*handle.file);
  // A failed recording changed the file too: it went back to its old version.
  if (records) Served::Changed(handle.path);
  return result;
}

void Destroy(void* data) { static_cast<Served*>(data)->fs.FlushAll(); }

int GetAttr(const char* path, struct stat* info, fuse_file_info* file) {
  return Fs().GetAttributes(path, *info, FileOf(file));
}

int OpenDir(const char* path, fuse_file_info* info) {
  // The path is copied because libfuse's buffer lasts only for this call; ReleaseDir deletes the
  // copy. The path is not looked up here, so a lookup error appears at ReadDir.
  info->fh = reinterpret_cast<uint64_t>(new std::string(path));
  return 0;
}

int ReleaseDir(const char* /*path*/, fuse_file_info* info) {
  delete reinterpret_cast<std::string*>(info->fh);
  return 0;
}

int ReadDir(const char* /*path*/, void* buffer, fuse_fill_dir_t fill,
            off_t /*offset*/, fuse_file_info* info,
            fuse_readdir_flags /*flags*/) {
  std::vector<std::string> names;
  if (int read = Fs().ReadDirectory(DirectoryOf(info), names); read != 0) {
    return read;
  }
  for (const std::string& name : names) {
    // Offset 0 tells libfuse to take the whole listing in one call and do the paging itself. With
    // no stat given, attributes come from GetAttr. A nonzero result means the buffer takes no more
    // names.
    if (fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{}) != 0) {
      break;
    }
  }
  return 0;
}

// Keeps the open file in a handle of its own, for fh.
int Opened(int result, const char* path, mount::OpenFile* file,
           fuse_file_info* info) {
  if (result != 0) return result;
  auto* handle = new FileHandle{file, path};
  Serving().handles.insert(handle);
  info->fh = reinterpret_cast<uint64_t>(handle);
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  mount::OpenFile* file = nullptr;
  int opened = Fs().Open(path, info->flags, file);
  return Opened(opened, path, file, info);
}

int Create(const char* path, mode_t /*mode*/, fuse_file_info* info) {
  mount::OpenFile* file = nullptr;
  int created = Fs().Create(path, info->flags, file);
  return Opened(created, path, file, info);
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset,
         fuse_file_info* info) {
  return Fs().Read(*FileOf(info), buffer, size, offset);
}

int Write(const char* /*path*/, const char* buffer, size_t size, off_t offset,
          fuse_file_info* info) {
  return Fs().Write(*FileOf(info), buffer, size, offset);
}

int Flush(const char* /*path*/, fuse_file_info* info) {
  return Recording(*HandleOf(info),
                   [](mount::OpenFile& file) { return Fs().Flush(file); });
}

int Release(const char* /*path*/, fuse_file_info* info) {
  FileHandle* handle = HandleOf(info);
  int released = Recording(
      *handle, [](mount::OpenFile& file) { return Fs().Release(file); });
  Serving().handles.erase(handle);
  delete handle;
  return released;
}

int Fsync(const char* /*path*/, int /*data_only*/, fuse_file_info* info) {
  return Recording(*HandleOf(info),
                   [](mount::OpenFile& file) { return Fs().Flush(file); });
}

int Truncate(const char* path, off_t size, fuse_file_info* info) {
  return Fs().Truncate(path, size, FileOf(info));
}

int Unlink(const char* path) { return Fs().Unlink(path); }

int MakeDir(const char* path, mode_t /*mode*/) {
  return Fs().MakeDirectory(path);
}

int RemoveDir(const char* path) { return Fs().RemoveDirectory(path); }

int Rename(const char* from, const char* to, unsigned int flags) {
  int renamed = Fs().Rename(from, to, flags);
  if (renamed == 0) Serving().Renamed(from, to);
  return renamed;
}

int Utimens(const char* path, const struct timespec times[2],
            fuse_file_info* info) {
  return Fs().SetTimes(path, times, FileOf(info));
}

int Chmod(const char* path, mode_t mode, fuse_file_info* info) {
  return Fs().ChangeMode(path, mode, FileOf(info));
}

int Chown(const char* /*path*/, uid_t uid, gid_t gid,
          fuse_file_info* /*info*/) {
  return Fs().ChangeOwner(uid, gid);
}

int StatFs(const char* /*path*/, struct statvfs* info) {
  return Fs().StatFileSystem(*info);
}

fuse_operations Operations() {
  // Value initialisation leaves the callbacks not set below null, which libfuse treats as not
  // implemented.
  fuse_operations operations{};
  operations.init = Init;
  operations.destroy = Destroy;
  operations.getattr = GetAttr;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  operations.open = Open;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.flush = Flush;
  operations.release = Release;
  operations.fsync = Fsync;
  operations.truncate = Truncate;
  operations.unlink = Unlink;
  operations.mkdir = MakeDir;
  operations.rmdir = RemoveDir;
  operations.rename = Rename;
  operations.utimens = Utimens;
  operations.chmod = Chmod;
  operations.chown = Chown;
  operations.statfs = StatFs;
  return operations;
}

// A value inside FUSE's comma-separated -o list.
std::string EscapeOption(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    // A backslash keeps the next character literal: a,b\c becomes a\,b\\c, so a comma in the
    // source name does not begin a new option.
    if (c == ',' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

int ServeFuseMount(mount::VolumeFileSystem& fs, const FuseMount& mount,
                   Streams streams) {
  std::string options = "fsname=" + EscapeOption(mount.source) +
                        ",subtype=vq2,default_permissions";
  if (mount.read_only) options += ",ro";
  for (const std::string& option : mount.options) options += "," + option;
  std::vector<std::string> words{"vq2", "-o", options};
  if (mount.debug) words.push_back("-d");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

  const fuse_operations operations = Operations();
  Served serving{fs, {}};
  fuse* session = fuse_new(&args, &operations, sizeof operations, &serving);
  fuse_opt_free_args(&args);
  if (session == nullptr) {
    return Fail(streams, mount.mount_point, "FUSE refused the mount options");
  }
  if (fuse_mount(session, mount.mount_point.c_str()) != 0) {
    fuse_destroy(session);
    return Fail(streams, mount.mount_point, "cannot mount here");
  }
  bool foreground = mount.foreground || mount.debug;
  if (fuse_daemonize(foreground ? 1 : 0) != 0) {
    fuse_unmount(session);
    fuse_destroy(session);
    return Fail(streams, mount.mount_point, "cannot go into the background");
  }
  if (!foreground && mount.in_background) *mount.in_background = true;
  fuse_session* requests = fuse_get_session(session);
  bool signals = fuse_set_signal_handlers(requests) == 0;
  // One request at a time: the Volume is not made for threads.
  int served = fuse_loop(session);
  if (signals) fuse_remove_signal_handlers(requests);
  fuse_unmount(session);
  fuse_destroy(session);
  // A positive result is the signal that ended the loop: the mount was
  // still taken down in order.
  return served >= 0 ? kExitOk : kExitFailure;
}

}  // namespace vq2::cli
