// The image of one vq2 run, and the sector cache that serves it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "messages.h"
#include "vq2/host/file_replacement.h"
#include "vq2/host/image_device.h"
#include "vq2/sector_cache.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"
#include "vq2/volume.h"

namespace vq2::cli {

// Gives the device vq2 works on in place of the image itself, or nullptr to
// use the image; a test build puts a fault-injecting device there. The
// device returned may keep image.
using DeviceHook =
    std::function<std::unique_ptr<SectorDevice>(SectorDevice& image)>;

// The image of one vq2 run, shared by every sub-command of a batch: opened,
// checked and locked on the first Mount (a shared lock for kRead, an
// exclusive one for kWrite, waiting up to host::OpenImage::kDefaultLockWait for
// another program to let go), mounted once, and held until the session
// ends. While the lock is held no other program writes the image, so the
// volume's buffers stay true from one sub-command to the next.
class ImageSession {
 public:
  // The session's cache lives in the core, beside the devices it serves;
  // the name stays for the session's callers.

  ImageSession(host::ImageAccess access, bool sync);

  // How the image is opened; taken into account only before it is open.
  void set_access(host::ImageAccess access) { access_ = access; }
  host::ImageAccess access() const { return access_; }
  // --sync: the image and the host files written are flushed to their
  // medium before vq2 exits.
  bool sync() const { return sync_; }
  host::Sync host_sync() const {
    return sync_ ? host::Sync::kFsync : host::Sync::kNone;
  }

  // The mounted volume of the image at path, whose volume stamps dates and
  // draws serials from services: the one held when it is that image and not
  // stale, else the image opened (a different one held is finished and
  // closed first) and mounted. On failure prints why, as
  // "vq2: PATH: ...", and returns nullptr:
  //   - the host's words when the path cannot be looked at;
  //   - "not a VQ2 image: it has N bytes, an image has 1474560" (of a
  //     block device: "not a VQ2 medium: ..., a medium has 1474560");
  //   - "cannot be opened[ for writing]: ..." with the host's words;
  //   - "is in use by another program" when the lock is not had in time;
  //   - the mount's failure.
  // A medium a writer cannot write is mounted for reading all the same
  // (see write_protection).
  // On a file system that cannot lock, goes on after NoteUnlocked.
  Volume* Mount(const std::filesystem::path& path, Services services,
                Streams streams);

  // Why the medium open cannot be written, found at the open or at a
  // write; 0 when nothing said so.
  int write_protection() const { return image_.write_protection(); }

  // Puts what hook gives between the image and the volume from the next
  // open on (tests only).
  void set_device_hook(DeviceHook hook) { device_hook_ = std::move(hook); }

  // The size the image open has now, when another program shrank it below
  // a volume's (truncated it without the lock); nullopt when it is whole or
  // none is open.
  std::optional<uintmax_t> ShrunkTo() const;

  // Has the next Mount read the volume's structures again: a sub-command
  // that failed half-way may have left the buffers unlike the image.
  void MarkStale() { stale_ = true; }

  // With sync, flushes an image opened for writing (fsync); on failure
  // prints "vq2: PATH: flushing the image failed: ..." and returns false.
  bool Finish(Streams streams);

 private:
  host::ImageAccess access_;
  bool sync_;
  host::OpenImage image_;
  DeviceHook device_hook_;
  std::unique_ptr<SectorDevice> hooked_;
  SectorCache cache_{image_};
  std::optional<Volume> volume_;
  bool stale_ = false;
};

}  // namespace vq2::cli
