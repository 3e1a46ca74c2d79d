// vq2 mount and vq2 umount.
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_table.h"
#include "mount_table.h"
#include "vq2/mount/volume_file_system.h"
#include "vq2/sector_cache.h"
#include "vq2/volume.h"
#ifdef VQ2_HAVE_FUSE
#include "mount_fuse.h"
#endif

// POSIX leaves it to the program to declare environ; RunFusermount passes it on so that the child
// gets this process's environment.
extern char** environ;

namespace vq2::cli {
namespace {

namespace fs = std::filesystem;

// How long vq2 umount waits for the mount to let the image go.
constexpr auto kReleaseWait = std::chrono::seconds(10);

// Filled while the command line is parsed and read later by RunMount. The image and mount_point
// are kept as typed, so messages name them the way the user wrote them.
struct MountOptions {
  std::string image;
  std::string mount_point;
  std::vector<std::string> options;  // each a comma-separated -o list
  bool foreground = false;
  bool debug = false;
};

#ifdef VQ2_HAVE_FUSE
// Tells a refusal to write, which a second open for reading may get past, from errors such as
// ENOENT that a read-only open would meet as well.
bool RefusesWriting(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}
#endif

int RunMount(const MountOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const Services& services = context.services;
  const MountDeviceHook& hook = context.mount_device;
  bool read_only = false;
  std::vector<std::string> fuse_options;
  for (const std::string& list : options.options) {
    std::stringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
      if (item == "ro") {
        read_only = true;
      } else if (item == "rw") {
        read_only = false;
      } else if (!item.empty()) {
        fuse_options.push_back(item);
      }
    }
  }
#ifndef VQ2_HAVE_FUSE
  (void)services;
  (void)hook;
  (void)read_only;
  return Fail(streams, "mount",
              "this vq2 was built without FUSE (libfuse 3 was not found), so "
              "it cannot mount volumes");
#else
  std::error_code error;
  const std::string image_path = fs::absolute(options.image, error).string();
  const std::string& subject = options.image;
  struct stat point {};
  if (::stat(options.mount_point.c_str(), &point) != 0) {
    return Fail(streams, options.mount_point, std::strerror(errno));
  }
  if (!S_ISDIR(point.st_mode)) {
    return Fail(streams, options.mount_point, "not a directory");
  }

  // A mount that would write falls back to reading when the image refuses
  // writing, or its mode grants nobody write permission (root may open such
  // a file, but its owner said read-only).
  struct stat file {};
  const bool may_write =
      !read_only && !(::stat(image_path.c_str(), &file) == 0 &&
                      (file.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0);
  host::OpenImage image;
  host::ImageAccess access =
      may_write ? host::ImageAccess::kWrite : host::ImageAccess::kRead;
  host::OpenResult opened = image.Open(image_path, access);
  if (access == host::ImageAccess::kWrite &&
      (opened.problem == host::OpenProblem::kWriteProtected ||
       (opened.problem == host::OpenProblem::kOpenFailed &&
        RefusesWriting(opened.error)))) {
    access = host::ImageAccess::kRead;
    opened = image.Open(image_path, access);
  }
  if (!opened.ok()) {
    return Fail(streams, subject,
                DescribeOpenProblem(image_path, opened, access));
  }
  NoteUnlocked(streams, subject, opened);
  const bool mounted_read_only = access == host::ImageAccess::kRead;
  if (mounted_read_only && !read_only) {
    streams.err << "vq2: " << subject
                << ": the image cannot be written; mounting it read-only\n";
  }

  std::unique_ptr<SectorDevice> hooked = hook ? hook(image) : nullptr;
  SectorDevice& device = hooked ? *hooked : image;
  // The mount holds the image's exclusive lock (or the shared one, where
  // nobody may write it), so what it read stays true until it writes: the
  // cache a vq2 session reads through saves the descriptors read again on
  // every lookup.
  SectorCache sectors(device);
  Volume volume(sectors, kKivoProfile, services);
  if (std::optional<std::string> why = MountProblem(volume)) {
    return Fail(streams, subject, *why);
  }

  auto in_background = std::make_shared<bool>(false);
  mount::VolumeFileSystem::Options fs_options;
  fs_options.read_only = mounted_read_only;
  fs_options.uid = ::getuid();
  fs_options.gid = ::getgid();
  fs_options.sectors = &sectors;
  fs_options.report = [streams, subject,
                       in_background](const std::string& line) {
    if (*in_background) {
      ::syslog(LOG_WARNING, "vq2: %s: %s", subject.c_str(), line.c_str());
    } else {
      streams.err << "vq2: " << subject << ": " << line << "\n" << std::flush;
    }
  };
  // The zone is read once, here: the conversions of stat and utimens then
  // never look at the zone file again.
  ::tzset();
  mount::VolumeFileSystem file_system(volume, fs_options);

  FuseMount mount;
  // The kernel's mount table and vq2 umount name it by its real path.
  fs::path point_path = fs::canonical(options.mount_point, error);
  mount.mount_point = error ? options.mount_point : point_path.string();
  mount.source = image_path;
  mount.options = fuse_options;
  mount.read_only = mounted_read_only;
  mount.foreground = options.foreground;
  mount.debug = options.debug;
  mount.in_background = in_background;
  return ServeFuseMount(file_system, mount, streams);
#endif
}

// --- umount
// -------------------------------------------------------------------

// The source (the image's path) of the vq2 mount at mount_point; nullopt
// when nothing of vq2's is mounted there.
std::optional<std::string> MountedImagePath(const std::string& mount_point) {
  for (const VolumeMount& mount : VolumeMounts()) {
    if (mount.mount_point == mount_point) return mount.source;
  }
  return std::nullopt;
}

// Runs fusermount3 -u; the status it exits with, or -1 when it cannot be
// started (errno set).
int RunFusermount(const std::string& mount_point) {
  std::vector<std::string> words{"fusermount3", "-u", mount_point};
  // The pointers lead into the strings of words, which must stay unchanged until the child has
  // been started; a null pointer ends the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int spawned = ::posix_spawnp(&child, "fusermount3", nullptr, nullptr,
                               argv.data(), environ);
  if (spawned != 0) {
    // posix_spawnp returns its error rather than setting errno, and RunUmount looks at errno to
    // tell a missing fusermount3 from other failures.
    errno = spawned;
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means waiting again.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and counts as a failure, 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Waits until no program holds a lock on the image, that is until the
// mount's process has let it go. An image that is gone, or one on a file
// system without locks, leaves nothing to wait for.
bool WaitForRelease(const std::string& image_path) {
  host::HeldLock probe;
  return probe.Take(image_path, host::LockKind::kExclusive, kReleaseWait)
             .outcome != host::LockOutcome::kBusy;
}

struct UmountOptions {
  std::string directory;
};

int RunUmount(const UmountOptions& options, Context& context) {
  const Streams& streams = context.streams;
  const std::string& directory = options.directory;
  std::error_code error;
  fs::path canonical = fs::canonical(directory, error);
  if (error) return Fail(streams, directory, error.message());
  std::optional<std::string> image = MountedImagePath(canonical.string());
  if (!image) return Fail(streams, directory, "no vq2 volume is mounted here");
  int status = RunFusermount(canonical.string());
  if (status < 0 && errno == ENOENT) {
    // Without fusermount3, root can still unmount.
    status = ::umount2(canonical.c_str(), 0) == 0 ? 0 : -1;
  }
  if (status < 0) return Fail(streams, directory, std::strerror(errno));
  if (status != 0) return kExitFailure;  // fusermount3 said why
  if (!WaitForRelease(*image)) {
    return Fail(streams, *image,
                "unmounted, but the mount has not let the image go yet");
  }
  return kExitOk;
}

}  // namespace

void AddMountOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<MountOptions>();
  command.add_option("IMAGE", options->image, "image file to mount")
      ->required();
  command.add_option("MOUNTPOINT", options->mount_point, "an empty folder")
      ->required();
  command.add_option("-o", options->options,
                     "mount options, comma-separated: ro for read-only; "
                     "others go to FUSE");
  command.add_flag("-f,--foreground", options->foreground,
                   "stay in the foreground until unmounted");
  command.add_flag("-d,--debug", options->debug,
                   "print every FUSE request (implies -f)");
  Choose(command, chosen, options, RunMount);
}

void AddUmountOptions(CLI::App& command, Chosen& chosen) {
  auto options = std::make_shared<UmountOptions>();
  command.add_option("DIR", options->directory, "the mount point")->required();
  Choose(command, chosen, options, RunUmount);
}

}  // namespace vq2::cli
