#define FUSE_USE_VERSION 31
#include "mount_fuse.h"

#include <fuse.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vq2::cli {
namespace {

mount::VolumeFileSystem& Fs() {
  return *static_cast<mount::VolumeFileSystem*>(
      fuse_get_context()->private_data);
}

mount::OpenFile* FileOf(const fuse_file_info* info) {
  return info != nullptr && info->fh != 0
             ? reinterpret_cast<mount::OpenFile*>(info->fh)
             : nullptr;
}

// With nullpath_ok, readdir gets no path: opendir keeps it in fh.
const char* DirectoryOf(const fuse_file_info* info) {
  return reinterpret_cast<const std::string*>(info->fh)->c_str();
}

void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  // This process is the medium's only writer, but the kernel must not keep
  // an answer the next change makes false (a size after a failed flush, a
  // name after a rename), so nothing is cached.
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  config->attr_timeout = 0;
  // An unlinked open file stays readable through its OpenFile; libfuse's
  // hiding rename (.fuse_hidden...) would show on the volume.
  config->hard_remove = 1;
  config->nullpath_ok = 1;
  // The inode numbers are the descriptors' addresses (GetAttributes).
  config->use_ino = 1;
  return fuse_get_context()->private_data;
}

void Destroy(void* data) {
  static_cast<mount::VolumeFileSystem*>(data)->FlushAll();
}

int GetAttr(const char* path, struct stat* info, fuse_file_info* file) {
  return Fs().GetAttributes(path, *info, FileOf(file));
}

int OpenDir(const char* path, fuse_file_info* info) {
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
    if (fill(buffer, name.c_str(), nullptr, 0, fuse_fill_dir_flags{}) != 0) {
      break;
    }
  }
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  mount::OpenFile* file = nullptr;
  int opened = Fs().Open(path, info->flags, file);
  if (opened == 0) info->fh = reinterpret_cast<uint64_t>(file);
  return opened;
}

int Create(const char* path, mode_t /*mode*/, fuse_file_info* info) {
  mount::OpenFile* file = nullptr;
  int created = Fs().Create(path, info->flags, file);
  if (created == 0) info->fh = reinterpret_cast<uint64_t>(file);
  return created;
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
  return Fs().Flush(*FileOf(info));
}

int Release(const char* /*path*/, fuse_file_info* info) {
  return Fs().Release(*FileOf(info));
}

int Fsync(const char* /*path*/, int /*data_only*/, fuse_file_info* info) {
  return Fs().Flush(*FileOf(info));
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
  return Fs().Rename(from, to, flags);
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
  fuse* session = fuse_new(&args, &operations, sizeof operations, &fs);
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
