/*
 * Supplies disks and injected failures for drive tests. StandInDrives writes pattern bytes to a
 * temporary file and keeps the same bytes in memory for comparison. ReadOnlyLoop turns an image
 * file into a loop device, then makes its own node for it; a step that fails leaves its reason in
 * why_not_ and ends the constructor. RecordingHook picks error numbers from its two maps and logs
 * events that the query methods filter.
 */
#include "stand_in_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include "vq2/layout.h"

namespace vq2::drive::test {

std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // 251 is prime, so each sector starts at another point of the cycle.
  for (std::size_t i = 0; i < size; ++i) {
    // The sum wraps modulo 256. As 512 % 251 is 10, sector 1 starts with 10 + seed: 87 for seed
    // 77.
    bytes[i] = static_cast<uint8_t>(i % 251 + seed);
  }
  return bytes;
}

StandInDrives::StandInDrives()
    : device_(dir_ / "fd0"),
      missing_(dir_ / "fd1"),
      original_(PatternBytes(kImageSize, 1)) {
  vq2::test::WriteFileBytes(device_, original_);
}

DevicePaths StandInDrives::paths() const {
  return {{"A:", device_}, {"B:", missing_}};
}

std::vector<uint8_t> StandInDrives::DeviceBytes() const {
  return vq2::test::ReadFileBytes(device_);
}

void StandInDrives::Replace(std::span<const uint8_t> bytes) {
  original_.assign(bytes.begin(), bytes.end());
  vq2::test::WriteFileBytes(device_, bytes);
}

ReadOnlyLoop::ReadOnlyLoop(std::span<const uint8_t> bytes)
    : image_(dir_ / "floppy.img"), node_(dir_ / "fd0") {
  vq2::test::WriteFileBytes(image_, bytes);
  // Standard error joins the pipe so that why_not_ can quote what losetup complained about.
  const std::string command =
      "losetup --read-only --find --show '" + image_.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    why_not_ = "cannot run losetup";
    return;
  }
  char line[256] = {};
  std::string output;
  while (std::fgets(line, sizeof line, pipe) != nullptr) output += line;
  const int status = ::pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) {
    output.pop_back();
  }
  if (status != 0 || !output.starts_with("/dev/loop")) {
    why_not_ = "losetup: " + output;
    return;
  }
  // Stored before the remaining checks, so the destructor detaches the device even if stat or
  // mknod fails.
  loop_device_ = output;
  struct stat info {};
  if (::stat(loop_device_.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) {
    why_not_ = loop_device_ + " is no block device";
    return;
  }
  // The node carries the loop device's own number, so opening it reaches the same read-only
  // device.
  if (::mknod(node_.c_str(), S_IFBLK | 0600, info.st_rdev) != 0) {
    why_not_ = std::string("mknod: ") + std::strerror(errno);
  }
}

ReadOnlyLoop::~ReadOnlyLoop() {
  ::unlink(node_.c_str());
  if (!loop_device_.empty()) {
    const std::string command = "losetup --detach '" + loop_device_ + "'";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "could not detach " << loop_device_;
    }
  }
}

std::vector<uint8_t> ReadOnlyLoop::ImageBytes() const {
  return vq2::test::ReadFileBytes(image_);
}

// fail_first goes before fail_with, and each hit uses up one count. With 2 in fail_first and ENXIO
// in fail_with, a kind gets EIO, EIO, then ENXIO; a kind in neither map gets 0.
int RecordingHook::FailWith(HostCall call) {
  if (auto first = fail_first.find(call);
      first != fail_first.end() && first->second > 0) {
    --first->second;
    return EIO;
  }
  auto entry = fail_with.find(call);
  return entry == fail_with.end() ? 0 : entry->second;
}

void RecordingHook::Called(const HostCallEvent& event) {
  // Recorded first, so on_called already finds this event last in events.
  events.push_back(event);
  if (on_called) on_called(event);
}

std::vector<HostCall> RecordingHook::Calls() const {
  std::vector<HostCall> calls;
  for (const HostCallEvent& event : events) calls.push_back(event.call);
  return calls;
}

std::vector<HostCallEvent> RecordingHook::EventsOf(HostCall call) const {
  std::vector<HostCallEvent> matching;
  std::copy_if(
      events.begin(), events.end(), std::back_inserter(matching),
      [call](const HostCallEvent& event) { return event.call == call; });
  return matching;
}

}  // namespace vq2::drive::test

namespace vq2::drive {

std::ostream& operator<<(std::ostream& out, HostCall call) {
  // Indexed by the enumerator's value: the names must keep HostCall's order, and a new enumerator
  // needs its name here.
  static constexpr const char* kNames[] = {"open",  "lock",      "read",
                                           "write", "flush",     "unlock",
                                           "close", "open-read", "share-lock"};
  return out << kNames[static_cast<std::size_t>(call)];
}

}  // namespace vq2::drive
