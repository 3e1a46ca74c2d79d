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

// A pseudo-random source seeded from the time of day, at its first use:
// most commands draw nothing, and the host's entropy device costs a system
// call or more.
class SystemRandom final : public RandomSource {
 public:
  void Reseed() override;
  uint8_t NextByte() override;

 private:
  bool seeded_ = false;
  uint64_t state_ = 0;
};

// A clock that always reads one instant, given as seconds since 1970-01-01
// 00:00:00 UTC, in UTC: what SOURCE_DATE_EPOCH asks of a reproducible build.
class EpochClock final : public Clock {
 public:
  explicit EpochClock(int64_t seconds);
  LocalTime Now() override { return time_; }

 private:
  LocalTime time_;
};

// A pseudo-random source whose sequence follows from its seed alone: the
// same seed gives the same bytes in every process. Reseed moves on to the
// next sequence of the same series, so that two reseeds in one run still
// differ.
class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed);
  void Reseed() override;
  uint8_t NextByte() override;

 private:
  uint64_t seed_;
  uint64_t reseeds_ = 0;
  uint64_t state_;
};

// Gives the four bytes of a volume serial, lowest first (the order a new
// RDT stores them), after its first reseed; every other draw and reseed
// goes to rest. So a volume made with it gets that serial, and everything
// else draws as it would.
class SerialRandom final : public RandomSource {
 public:
  SerialRandom(uint32_t serial, RandomSource& rest);
  void Reseed() override;
  uint8_t NextByte() override;

 private:
  uint32_t serial_;
  RandomSource& rest_;
  int given_ = -1;  // serial bytes given since the first reseed; -1 before
};

// What the core needs from its surroundings; both must outlive their users.
struct Services {
  Clock& clock;
  RandomSource& random;
};

// Process-wide system services, for front ends that take no others.
Services SystemServices();

}  // namespace vq2
