// The seam between the file system and its medium: whole 512-byte sectors.
#pragma once

#include <cstdint>
#include <span>

namespace vq2 {

// Result codes of a transfer: 0 all bytes moved; -1 refused before any
// access; positive a host error number after the medium was opened.
inline constexpr int32_t kTransferOk = 0;
inline constexpr int32_t kTransferRefused = -1;

// The most sectors a device takes in one call unless it says fewer: a whole
// 1.44 MB volume.
inline constexpr int32_t kDefaultMaxSectorsPerTransfer = 2880;

// The most sectors the desktop programs move in one call, on an image file as
// on the raw drive: 63 (32,256 bytes), as they always have.
inline constexpr int32_t kDesktopMaxSectorsPerTransfer = 63;

class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  // The most sectors one Read or Write may move. Callers that move a long
  // run (a file's data, a new volume's data sectors) split it into calls of
  // at most this many; everything else moves one sector, or the DAT.
  virtual int32_t MaxSectorsPerTransfer() const {
    return kDefaultMaxSectorsPerTransfer;
  }
  // Moves count sectors from sector first into buffer[0 .. count*512-1].
  virtual int32_t Read(uint32_t first, int32_t count,
                       std::span<uint8_t> buffer) = 0;
  // Moves buffer[0 .. count*512-1] to count sectors from sector first.
  virtual int32_t Write(uint32_t first, int32_t count,
                        std::span<const uint8_t> buffer) = 0;
};

}  // namespace vq2
