// The vq2 mounts the kernel lists in its mount table: what vq2 umount
// unmounts, and where an image that is in use is mounted. The kernel keeps
// the table, so an entry goes with its mount, even one whose process died.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vq2::cli {

// The file system type the kernel lists a vq2 mount under.
inline constexpr const char* kMountType = "fuse.vq2";

// One vq2 mount: where it is mounted and its source, the image's path as
// the mount gave it; both with the table's octal escapes undone.
struct VolumeMount {
  std::string mount_point;
  std::string source;
};

// The vq2 mounts a table in the form of /proc/self/mountinfo lists.
std::vector<VolumeMount> VolumeMounts(std::istream& table);
// The vq2 mounts of this process's mount table.
std::vector<VolumeMount> VolumeMounts();

// The mount point of the mount among mounts whose source is the image at
// image (the same device and inode, however either path is spelt);
// nullopt when there is none, or image cannot be looked at. The path is
// the kernel's text, to be shown, never to be acted on.
std::optional<std::string> MountPointOf(const std::filesystem::path& image,
                                        const std::vector<VolumeMount>& mounts);

}  // namespace vq2::cli
