// Stand-ins the tests run the core against: a fixed clock and random source
// (fixed_services.h), an image held in memory, a device that records every
// transfer, a device that fails a chosen transfer, temporary folders and a
// file size limit.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fixed_services.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/sector_device.h"
#include "vq2/services.h"

namespace vq2 {
class Volume;
// Failure messages show an outcome as {failure, step, code} in numbers.
void PrintTo(const Outcome& outcome, std::ostream* out);
}  // namespace vq2

namespace vq2::test {

// 2880 sectors in memory, with the image store's validity tests.
class MemoryDevice final : public SectorDevice {
 public:
  MemoryDevice() : bytes(kImageSize, 0) {}
  explicit MemoryDevice(std::vector<uint8_t> image) : bytes(std::move(image)) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;
  std::span<uint8_t, kSectorSize> sector(uint32_t n) {
    return std::span<uint8_t, kSectorSize>(bytes.data() + n * kSectorSize,
                                           kSectorSize);
  }
  std::vector<uint8_t> bytes;
};

// One transfer as a device saw it.
struct Transfer {
  enum Kind { kRead, kWrite } kind;
  uint32_t first;
  int32_t count;
  friend bool operator==(const Transfer&, const Transfer&) = default;
};
std::ostream& operator<<(std::ostream& out, const Transfer& transfer);

// Forwards to another device and records every call. With max_sectors set
// it takes at most that many sectors a call, as a raw drive does, and
// refuses (-1) a larger transfer after recording it; otherwise it takes what
// the inner device takes.
class RecordingDevice final : public SectorDevice {
 public:
  explicit RecordingDevice(SectorDevice& inner) : inner_(inner) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;
  int32_t MaxSectorsPerTransfer() const override {
    return max_sectors > 0 ? max_sectors : inner_.MaxSectorsPerTransfer();
  }
  std::vector<Transfer> transfers;
  int32_t max_sectors = 0;

 private:
  SectorDevice& inner_;
};

// A fault at the nth transfer a device counts, as a failing medium gives it.
struct Fault {
  // Which transfers are counted.
  enum Counts : uint8_t { kReads, kWrites, kBoth } counts = kWrites;
  // What fails from the nth counted transfer on.
  enum Mode : uint8_t {
    kOnce,        // that transfer alone; later ones work
    kFromThenOn,  // that one and every later transfer it counts
    kPowerCut,    // that one and every later transfer, reads and writes
  } mode = kOnce;
  std::size_t nth = 1;  // 1 is the first counted transfer
};
std::ostream& operator<<(std::ostream& out, const Fault& fault);

// Forwards to another device, but fails with code every transfer that
// matches fails_on, or that the fault hits. A failed transfer is never
// passed on: a failed write leaves the medium as it was (after a power cut,
// the medium holds what reached it before); a failed read, given a fault,
// leaves junk (0xE5) in the buffer, as a transfer broken off part way may.
// Counts what it let through and what it failed.
class FailingDevice final : public SectorDevice {
 public:
  FailingDevice(SectorDevice& inner,
                std::function<bool(const Transfer&)> fails_on, int32_t code = 5)
      : inner_(inner), fails_on_(std::move(fails_on)), code_(code) {}
  FailingDevice(SectorDevice& inner, const Fault& fault, int32_t code = 5);
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;
  int32_t MaxSectorsPerTransfer() const override {
    return inner_.MaxSectorsPerTransfer();
  }
  std::vector<Transfer> passed;
  std::vector<Transfer> failed;

 private:
  SectorDevice& inner_;
  std::function<bool(const Transfer&)> fails_on_;
  int32_t code_;
  bool junk_on_failed_read_ = false;
};

// Forwards to another device, but stores each sector of miswritten with its
// first byte inverted: a medium that takes a write, says it succeeded, and
// keeps something else. Reads pass through.
class MiswritingDevice final : public SectorDevice {
 public:
  MiswritingDevice(SectorDevice& inner, std::set<uint32_t> miswritten)
      : inner_(inner), miswritten_(std::move(miswritten)) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    return inner_.Read(first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;
  int32_t MaxSectorsPerTransfer() const override {
    return inner_.MaxSectorsPerTransfer();
  }

 private:
  SectorDevice& inner_;
  std::set<uint32_t> miswritten_;
};

// Mounts the image file at image with the core itself, with KIVO's profile
// under fixed services, and hands the volume to change.
void WithImageVolume(const std::filesystem::path& image,
                     const std::function<void(Volume&)>& change);

// A new volume's bytes, built by the core's own image builder with fixed
// services (serial 11 22 33 44, 21/12/2026 03:14:27).
std::vector<uint8_t> NewVolumeBytes(std::string_view operation_system = {},
                                    std::string_view volume_name = {});

// A folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Holds the file size limit of the process at bytes while it lives, so that
// a write past it fails with EFBIG (SIGXFSZ ignored meanwhile); restores the
// limit and the signal's handler after.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

// Bytes from hexadecimal text, two digits a byte, blanks between them
// ignored: Hex("4D 41 54") is {0x4D, 0x41, 0x54}.
std::vector<uint8_t> Hex(std::string_view text);

// The boot sector every new volume starts with, written out byte for byte
// as a table of 32 rows of 16 bytes (independent of the core's template).
std::array<uint8_t, kSectorSize> NewBootSectorTable();

// A medium's bytes in which every sector differs, so that a sector copied
// to the wrong place shows.
std::vector<uint8_t> PatternImage();

// Sector n of an image held as bytes.
std::span<uint8_t, kSectorSize> SectorOf(std::vector<uint8_t>& image,
                                         uint32_t n);

// Compares two byte ranges and names the first offset where they differ.
::testing::AssertionResult BytesEqual(std::span<const uint8_t> actual,
                                      std::span<const uint8_t> expected);
// True when every byte of the range is value; names the first that is not.
::testing::AssertionResult AllBytesAre(std::span<const uint8_t> bytes,
                                       uint8_t value);

// Runs check with the permissions of an ordinary user, so that file modes
// hold for it: directly when the process is not root, else in a child
// process that gives up root first. Returns what check returned;
// kCannotDropRoot when the child could not give up root, -1 when it did not
// exit normally.
inline constexpr int kCannotDropRoot = 99;
int AsOrdinaryUser(const std::function<int()>& check);

// While it lives, every flock the host's lock takes fails with error, as on
// a file system that cannot lock (none is at hand in a test); counts the
// calls. One at a time.
class FlockFails {
 public:
  explicit FlockFails(int error);
  ~FlockFails();
  FlockFails(const FlockFails&) = delete;
  FlockFails& operator=(const FlockFails&) = delete;
  static int calls();
};

// A source for RecordFile that gives bytes, as a host file of that length
// would.
HostBytesSource BytesSource(std::vector<uint8_t> bytes);

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path,
                    std::span<const uint8_t> bytes);

}  // namespace vq2::test
