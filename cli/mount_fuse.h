// The FUSE loop that serves a VolumeFileSystem at a mount point; built
// only where libfuse 3 is found (VQ2_HAVE_FUSE).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messages.h"
#include "vq2/mount/volume_file_system.h"

namespace vq2::cli {

struct FuseMount {
  std::string mount_point;
  std::string source;  // shown as the mount's source: the image's path
  std::vector<std::string> options;  // passed on to FUSE as -o
  bool read_only = false;
  bool foreground = false;
  bool debug = false;  // FUSE's -d; implies foreground
  // Set once the process has gone into the background, where standard
  // error leads nowhere.
  std::shared_ptr<bool> in_background;
};

// Mounts fs at mount.mount_point (fsname = source, type fuse.vq2,
// default_permissions, "ro" when read-only), goes into the background
// unless foreground, and serves requests one at a time until unmounted or
// signalled; then unmounts. The kernel keeps names and attributes for a
// second; a change it cannot see itself (a new version recorded at close)
// is told to it before the close returns. Open files still dirty are
// recorded at the end. Returns the exit status; FUSE prints why it could
// not mount.
int ServeFuseMount(mount::VolumeFileSystem& fs, const FuseMount& mount,
                   Streams streams);

}  // namespace vq2::cli
