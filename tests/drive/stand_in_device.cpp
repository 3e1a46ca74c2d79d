#include "stand_in_device.h"

#include <algorithm>
#include <ostream>

#include "vq2/layout.h"

namespace vq2::drive::test {

std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // 251 is prime, so each sector starts at another point of the cycle.
  for (std::size_t i = 0; i < size; ++i) {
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

int RecordingHook::FailWith(HostCall call) {
  auto entry = fail_with.find(call);
  return entry == fail_with.end() ? 0 : entry->second;
}

void RecordingHook::Called(const HostCallEvent& event) {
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
  static constexpr const char* kNames[] = {"open",  "lock",      "read",
                                           "write", "flush",     "unlock",
                                           "close", "open-read", "share-lock"};
  return out << kNames[static_cast<std::size_t>(call)];
}

}  // namespace vq2::drive
