// The fixed clock and random source every test and fuzz harness runs the
// core with, so that what a run makes is the same every time. Free of
// GoogleTest, for the Qt Test programs and the fuzz harnesses.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vq2/services.h"

namespace vq2::test {

// 21 December 2026, 03:14:27 unless set otherwise.
class FixedClock final : public Clock {
 public:
  LocalTime now{2026, 12, 21, 3, 14, 27};
  LocalTime Now() override { return now; }
};

// Gives the bytes it was handed in turn, then repeats the last; counts the
// reseeds.
class FixedRandom final : public RandomSource {
 public:
  explicit FixedRandom(std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44})
      : bytes_(std::move(bytes)) {}
  void Reseed() override { ++reseeds; }
  uint8_t NextByte() override {
    uint8_t value = bytes_[std::min(next_, bytes_.size() - 1)];
    ++next_;
    return value;
  }
  int reseeds = 0;

 private:
  std::vector<uint8_t> bytes_;
  std::size_t next_ = 0;
};

// A fixed clock and random source bundled as Services.
struct FixedServices {
  FixedClock clock;
  FixedRandom random;
  Services services() { return {clock, random}; }
};

}  // namespace vq2::test
