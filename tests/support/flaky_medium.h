// A worn medium for the rescue tests: sectors that never read (bad), sectors
// that fail their first reads and then read (weak), and a delay per read;
// in memory as a sector device, and as a real block device: a loop device
// over a file that a FUSE server of the tests serves with those faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/sector_device.h"

namespace vq2::test {

// Which sectors of a medium fail, and how.
struct MediumFaults {
  std::set<uint32_t> bad;              // every read touching one fails
  std::map<uint32_t, uint32_t> weak;   // sector: reads that fail before one
                                       // reads
  std::chrono::microseconds delay{0};  // before every read is answered
};

// The faults as arguments of the FUSE server ("--bad 5 --weak 7:2 --delay-us
// 100"), and back; ParseFlakyArguments throws std::invalid_argument on an
// argument it does not know.
std::vector<std::string> FlakyArguments(const MediumFaults& faults);
MediumFaults ParseFlakyArguments(const std::vector<std::string>& arguments);

// MediumFaults as reads meet them; safe to share between threads.
class FlakySectors {
 public:
  explicit FlakySectors(MediumFaults faults) : faults_(std::move(faults)) {}
  // Whether a read of sectors first .. first+count-1 fails (waiting the
  // delay first); the read counts against every weak sector it touches.
  bool ReadFails(uint64_t first, uint64_t count);
  uint64_t reads() const;

 private:
  mutable std::mutex mutex_;
  MediumFaults faults_;
  uint64_t reads_ = 0;
};

// A medium in memory with given faults: a failed read gives EIO.
// Writes are recorded and refused: a rescue never writes its source.
class FlakyDevice final : public SectorDevice {
 public:
  FlakyDevice(std::vector<uint8_t> image, MediumFaults faults)
      : memory_(std::move(image)), faults_(std::move(faults)) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override;
  std::vector<Transfer> reads;
  std::vector<Transfer> writes;

 private:
  MemoryDevice memory_;
  FlakySectors faults_;
};

// A loop device over a file, set up with losetup (read-only and with direct
// I/O when asked) and detached by the destructor.
class LoopDevice {
 public:
  // When /dev/loop-control or losetup is missing, skip_reason() says which
  // and nothing is set up; any other failure is a test failure and error()
  // names it.
  LoopDevice(const std::filesystem::path& file, bool read_only,
             bool direct_io = false);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& error() const { return error_; }
  bool ready() const { return !device_.empty(); }
  const std::filesystem::path& device() const { return device_; }

 private:
  std::filesystem::path device_;
  std::string skip_reason_;
  std::string error_;
};

// Sets up a medium (a LoopDevice or LoopMedium) for a test, or skips the
// test or fails it saying why.
#define VQ2_SET_UP_MEDIUM(medium)                                 \
  if (!(medium).skip_reason().empty())                            \
    GTEST_SKIP() << "no loop medium: " << (medium).skip_reason(); \
  ASSERT_TRUE((medium).ready()) << (medium).error()

// The FUSE server of the tests serving image as the file "medium" of a
// mount point in a private temporary folder, with the given faults, and a
// read-only loop device over it (direct I/O, so each read reaches the
// server). Everything is torn down by the destructor: the loop device
// detached, the mount unmounted, the server ended.
class LoopMedium {
 public:
  // Starts the server (server_program) and sets up the loop device. When
  // /dev/fuse, /dev/loop-control or losetup and fusermount3 are missing,
  // skip_reason() says which and nothing is set up; any other failure is a
  // test failure and error() names it.
  LoopMedium(const std::filesystem::path& server_program,
             const std::vector<uint8_t>& image, const MediumFaults& faults);
  ~LoopMedium();
  LoopMedium(const LoopMedium&) = delete;
  LoopMedium& operator=(const LoopMedium&) = delete;

  const std::string& skip_reason() const { return skip_reason_; }
  const std::string& error() const { return error_; }
  bool ready() const { return loop_ && loop_->ready(); }
  const std::filesystem::path& device() const { return loop_->device(); }
  // The file the server serves: a test that writes it changes the medium
  // under the loop device, as a disk swapped in a drive does.
  std::filesystem::path image_path() const { return dir_ / "image.img"; }
  // The served file itself: a regular file whose every read reaches the
  // server, for a program that takes an image file and no block device.
  std::filesystem::path file() const { return mount_point_ / "medium"; }
  // Read calls the server answered on "medium" so far.
  uint64_t ServedReads() const;

 private:
  void TearDown();

  TempDir dir_;
  std::filesystem::path mount_point_;
  std::unique_ptr<LoopDevice> loop_;
  int server_pid_ = -1;
  bool mounted_ = false;
  std::string skip_reason_;
  std::string error_;
};

}  // namespace vq2::test
