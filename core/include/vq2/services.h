// Services the core takes from its caller, so that tests can fix them: the
// local clock and the random source behind serial numbers.
#pragma once

#include <cstdint>

namespace vq2 {

// A local date and time as the clock reads it.
struct LocalTime {
  int year = 2000;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
};

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Starts a new sequence; the system source seeds from the time of day.
  virtual void Reseed() = 0;
  // A byte drawn uniformly from 0 to 255.
  virtual uint8_t NextByte() = 0;
};

// The host's local clock.
class SystemClock final : public Clock {
 public:
  LocalTime Now() override;
};

// A pseudo-random source seeded from the time of day.
class SystemRandom final : public RandomSource {
 public:
  SystemRandom();
  void Reseed() override;
  uint8_t NextByte() override;

 private:
  uint64_t state_ = 0;
};

// What the core needs from its surroundings; both must outlive their users.
struct Services {
  Clock& clock;
  RandomSource& random;
};

// Process-wide system services, for front ends that take no others.
Services SystemServices();

}  // namespace vq2
