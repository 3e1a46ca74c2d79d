/*
 * Passes each transfer to the wrapped device unless a control file line names the same kind of
 * transfer and a range of sectors that overlaps it. Such a transfer answers EIO and never reaches
 * the wrapped device.
 */
#include "fault_device.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace vq2::test {

bool ControlledFaults::Fails(const char* kind, uint32_t first,
                             int32_t count) const {
  std::ifstream control(control_);
  // Widened to 64 bits so that the sum cannot wrap. First 10 and count 3 give last 12; a count of
  // zero or less is treated as one sector.
  uint64_t last = uint64_t{first} + (count > 0 ? count - 1 : 0);
  for (std::string line; std::getline(control, line);) {
    std::istringstream words(line);
    std::string what;
    uint64_t from = 0;
    uint64_t to = 0;
    // A line that does not parse is skipped, not treated as an error.
    if (!(words >> what >> from >> to) || what != kind) continue;
    if (first <= to && from <= last) return true;
  }
  return false;
}

int32_t ControlledFaults::Read(uint32_t first, int32_t count,
                               std::span<uint8_t> buffer) {
  if (Fails("read", first, count)) return EIO;
  return inner_.Read(first, count, buffer);
}

int32_t ControlledFaults::Write(uint32_t first, int32_t count,
                                std::span<const uint8_t> buffer) {
  if (Fails("write", first, count)) return EIO;
  return inner_.Write(first, count, buffer);
}

}  // namespace vq2::test
