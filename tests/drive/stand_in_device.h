// What the drive tests share: a regular file standing in for a floppy
// device, and a hook that records the host calls of a raw drive and can fail
// chosen ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/drive/raw_drive.h"

namespace vq2::drive::test {

// Bytes that differ from sector to sector and from one seed to another, so
// that a transfer from the wrong place or the wrong medium shows.
std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed);

// A temporary folder with a stand-in device file of 1,474,560 pattern bytes
// behind "A:"; "B:" names a device path in the folder that does not exist.
class StandInDrives {
 public:
  StandInDrives();
  const std::filesystem::path& device() const { return device_; }
  const std::filesystem::path& missing_device() const { return missing_; }
  const std::vector<uint8_t>& original() const { return original_; }
  DevicePaths paths() const;
  std::vector<uint8_t> DeviceBytes() const;
  // Replaces the stand-in with other bytes (another size, say).
  void Replace(std::span<const uint8_t> bytes);
  std::filesystem::path operator/(const std::string& name) const {
    return dir_ / name;
  }

 private:
  vq2::test::TempDir dir_;
  std::filesystem::path device_;
  std::filesystem::path missing_;
  std::vector<uint8_t> original_;
};

// A write-protected disk as the host shows one: a read-only loop device
// (losetup -r) over an image file in a temporary folder, reached through a
// private block device node in that folder, never through the machine's
// own device paths. Torn down (node removed, loop device detached) when it
// goes. Where loop devices cannot be made (no root, no loop driver) ok() is
// false and why_not() says why.
class ReadOnlyLoop {
 public:
  explicit ReadOnlyLoop(std::span<const uint8_t> bytes);
  ~ReadOnlyLoop();
  ReadOnlyLoop(const ReadOnlyLoop&) = delete;
  ReadOnlyLoop& operator=(const ReadOnlyLoop&) = delete;

  bool ok() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  // The private node that stands for the drive's device.
  const std::filesystem::path& node() const { return node_; }
  // The image file's bytes now.
  std::vector<uint8_t> ImageBytes() const;

 private:
  vq2::test::TempDir dir_;
  std::filesystem::path image_;
  std::filesystem::path node_;
  std::string loop_device_;  // what losetup made, for detaching it
  std::string why_not_;
};

// Records every host call; fails the first calls of a kind counted in
// fail_first with EIO, and those named in fail_with with that errno; runs
// on_called after each recorded call.
class RecordingHook final : public HostCallHook {
 public:
  int FailWith(HostCall call) override;
  void Called(const HostCallEvent& event) override;

  // The calls in order, without their details.
  std::vector<HostCall> Calls() const;
  // The recorded events of one kind.
  std::vector<HostCallEvent> EventsOf(HostCall call) const;

  std::vector<HostCallEvent> events;
  std::map<HostCall, int> fail_with;
  std::map<HostCall, int> fail_first;  // calls still to fail, by kind
  std::function<void(const HostCallEvent&)> on_called;
};

}  // namespace vq2::drive::test

namespace vq2::drive {
// Names a host call in test output ("open", "lock", ...).
std::ostream& operator<<(std::ostream& out, HostCall call);
}  // namespace vq2::drive
