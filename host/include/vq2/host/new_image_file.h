// A new image file as a sector device. Its sectors are written into a
// pending file beside the target, which takes the target's name only when it
// is finished, so a failure never leaves a half-written image under that
// name; a target that is a FIFO or a device is written through, and a link
// is followed and stays a link (see FileReplacement).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "vq2/format.h"
#include "vq2/host/file_replacement.h"
#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"

namespace vq2::host {

// Sectors 0 to 2879 of an image that is being made. Every call reports a
// failure with its step (or code) and the host error number; after a failed
// write, or without Finish, the pending file is removed when the object
// goes.
class NewImageFile final : public SectorDevice {
 public:
  explicit NewImageFile(std::filesystem::path target, Sync sync = Sync::kFsync);

  const std::filesystem::path& target() const { return file_.target(); }

  // Opens the pending file (kCreateImage), as FileReplacement::Open does,
  // with its refusals; an image open already is abandoned first.
  Outcome Create();

  // Reads sectors back from the pending file; sectors not written yet read
  // as zeros.
  // Refuses -1, before any access: not created, a count below 1, a run
  // outside sectors 0..2879, a buffer shorter than count * 512.
  // A host error number when the read fails (EBADF for a target written
  // through).
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;

  // Writes sectors, in any order, into the pending file at sector * 512.
  // Refuses -1 as Read does. A host error number when the write fails
  // (ESPIPE for a FIFO written out of order); the image is then abandoned.
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;

  // Finishes the image (kFinishImage). Writes, in order:
  //   1. zeros up to 1,474,560 bytes, when the furthest write ended before;
  //   2. FileReplacement::Commit: fsync, close, the rename onto the target
  //      (for a target written through: fsync and close only).
  // Refuses EBADF when not created; any host error abandons the image and
  // leaves the target as it was.
  Outcome Finish();

 private:
  FileReplacement file_;
};

// Builds a complete new image at target: a NewImageFile created (with
// sync), formatted with the names (FormatVolume) and finished. Steps told to
// the observer, in order: kCreateImage, kWriteBootSector, kWriteMat,
// kWriteDat, kWriteRdt, kWriteRootData, kWriteDataSectors, kFinishImage; the
// first that fails ends the build, and the target is left as it was. A
// target that is a regular file is replaced only under its exclusive lock,
// held until the new image has its name.
// Refuses:
//   - EWOULDBLOCK (kCreateImage): another program holds a lock on the
//     target still after OpenImage::kDefaultLockWait.
Outcome BuildNewImage(const std::filesystem::path& target,
                      const VolumeNames& names, Services services,
                      ProgressObserver* observer = nullptr,
                      Sync sync = Sync::kFsync);

}  // namespace vq2::host
