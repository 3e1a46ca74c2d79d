#include "vq2/services.h"

#include <chrono>
#include <ctime>
#include <random>

namespace vq2 {

LocalTime SystemClock::Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

void SystemRandom::Reseed() {
  // The time of day alone repeats within a second; mixing in the device's
  // entropy keeps two serials made in one second apart. The device is made
  // once a thread: making it was a fifth of a deep put -r, one a directory.
  thread_local std::random_device entropy;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  state_ =
      static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) ^
      (static_cast<uint64_t>(entropy()) << 32);
  seeded_ = true;
}

EpochClock::EpochClock(int64_t seconds) {
  // gmtime_r reads UTC whatever the host's time zone.
  std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&instant, &utc);
  time_ = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
           utc.tm_hour,        utc.tm_min,     utc.tm_sec};
}

namespace {

// splitmix64: small, fast, and uniform enough for serial numbers.
uint64_t SplitMix(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace

SeededRandom::SeededRandom(uint64_t seed) : seed_(seed), state_(seed) {}

void SeededRandom::Reseed() {
  uint64_t mix = seed_ + ++reseeds_ * 0xD1B54A32D192ED03ULL;
  state_ = SplitMix(mix);
}

uint8_t SeededRandom::NextByte() {
  return static_cast<uint8_t>(SplitMix(state_) >> 56);
}

SerialRandom::SerialRandom(uint32_t serial, RandomSource& rest)
    : serial_(serial), rest_(rest) {}

void SerialRandom::Reseed() {
  if (given_ < 0) {
    given_ = 0;
  } else {
    rest_.Reseed();
  }
}

uint8_t SerialRandom::NextByte() {
  if (given_ >= 0 && given_ < 4) {
    return static_cast<uint8_t>(serial_ >> (8 * given_++));
  }
  return rest_.NextByte();
}

uint8_t SystemRandom::NextByte() {
  if (!seeded_) Reseed();
  return static_cast<uint8_t>(SplitMix(state_) >> 56);
}

Services SystemServices() {
  static SystemClock clock;
  static SystemRandom random;
  return {clock, random};
}

}  // namespace vq2
