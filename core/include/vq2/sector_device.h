// The seam between the file system and its medium: whole 512-byte sectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace vq2 {

// Result codes of a transfer: 0 all bytes moved; -1 refused before any
// access; positive a host error number after the medium was opened.
inline constexpr int32_t kTransferOk = 0;
inline constexpr int32_t kTransferRefused = -1;

class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  // Moves count sectors from sector first into buffer[0 .. count*512-1].
  virtual int32_t Read(uint32_t first, int32_t count,
                       std::span<uint8_t> buffer) = 0;
  // Moves buffer[0 .. count*512-1] to count sectors from sector first.
  virtual int32_t Write(uint32_t first, int32_t count,
                        std::span<const uint8_t> buffer) = 0;
};

// Reads sectors of the image file at path. Refuses (-1), before opening
// anything, an empty path, a missing file, a file that is not exactly
// 1,474,560 bytes, a count below 1 and a first sector past 2879. The file is
// opened for reading only and closed before the call returns. A transfer
// that would run past the buffer or past the image moves what fits and then
// fails with a positive code.
int32_t ReadImageSectors(const std::filesystem::path& path, uint32_t first,
                         int32_t count, std::span<uint8_t> buffer);
// Writes sectors of the image file at path, after the same tests. The file is
// opened for reading and writing, never grown, and closed before the call
// returns; bytes written before a failure stay written.
int32_t WriteImageSectors(const std::filesystem::path& path, uint32_t first,
                          int32_t count, std::span<const uint8_t> buffer);

// A sector device over an image file, opened and closed on every call.
class ImageSectorStore final : public SectorDevice {
 public:
  ImageSectorStore() = default;
  explicit ImageSectorStore(std::filesystem::path path)
      : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  void set_path(std::filesystem::path path) { path_ = std::move(path); }

  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    return ReadImageSectors(path_, first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    return WriteImageSectors(path_, first, count, buffer);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vq2
