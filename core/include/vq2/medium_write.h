// Writing a whole medium from an image: every sector of a source device
// copied to a target device track by track, each track read back from the
// target and compared when verifying, so that a floppy made from an image is
// known to hold it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vq2/layout.h"
#include "vq2/sector_device.h"

namespace vq2 {

struct MediumWriteOptions {
  // Reads each track back from the target after writing it and compares it
  // with what was written.
  bool verify = true;
};

// Where a write stands after a track.
struct MediumWriteProgress {
  uint32_t tracks_done = 0;  // written (and verified), of kTrackCount
  uint32_t track = 0;        // the track just done, from 0
  bool verified = false;     // whether it was read back and compared
};

struct MediumWriteCallbacks {
  // Told after each track.
  std::function<void(const MediumWriteProgress&)> progress{};
  // Asked before each track; true stops the write there.
  std::function<bool()> cancel{};
};

// Why a write stopped before the last track.
enum class MediumWriteStop : uint8_t {
  kNone,              // every track written (and verified)
  kCancelled,         // cancel asked for it between two tracks
  kSourceReadFailed,  // a sector of the source could not be read
  kWriteFailed,       // a sector of the target could not be written
  kVerifyReadFailed,  // a sector of the target could not be read back
  kMismatch,          // a sector read back differs from what was written
};

struct MediumWriteResult {
  MediumWriteStop stop = MediumWriteStop::kNone;
  uint32_t tracks_done = 0;  // tracks written (and verified) whole
  // The first sector at fault: the one that failed, or the first that
  // differs; 0 when nothing failed.
  uint32_t sector = 0;
  // The failed transfer's result (kSourceReadFailed, kWriteFailed,
  // kVerifyReadFailed); 0 otherwise.
  int32_t code = kTransferOk;
  bool verified = false;  // whether the tracks done were read back
  bool ok() const { return stop == MediumWriteStop::kNone; }
};

// Copies sectors 0 to 2879 of source onto target, kSectorsPerTrack a
// transfer (fewer when a device takes fewer). A track whose transfer fails
// is tried again sector by sector, so that the sector at fault is named; a
// track whose every sector then moves goes on as if nothing had failed.
// Refuses nothing: both devices are taken to hold a whole medium.
// Writes, in order, for each track from 0 to 159:
//   1. (read) the track of source;
//   2. the same sectors of target;
//   3. (verify) reads them back from target and compares, byte for byte.
// The first failure or difference stops the write; the tracks before it stay
// written. source is only ever read.
MediumWriteResult WriteMedium(SectorDevice& source, SectorDevice& target,
                              const MediumWriteOptions& options = {},
                              const MediumWriteCallbacks& callbacks = {});

// The name of the VQ2 volume device holds (RDT bytes 64..127, Latin-1), or
// nullopt when it holds none: a mount that fails, or a boot sector, MAT or
// RDT without its signature. What a front end names before it overwrites a
// medium. Reads the boot sector, MAT, DAT and RDT; writes nothing.
std::optional<std::string> HeldVolumeName(SectorDevice& device);

}  // namespace vq2
