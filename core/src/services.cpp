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

SystemRandom::SystemRandom() { Reseed(); }

void SystemRandom::Reseed() {
  // The time of day alone repeats within a second; mixing in the device's
  // entropy keeps two serials made in one second apart.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  state_ = static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(now)
                   .count()) ^
           (static_cast<uint64_t>(std::random_device{}()) << 32);
}

uint8_t SystemRandom::NextByte() {
  // splitmix64: small, fast, and uniform enough for serial numbers.
  state_ += 0x9E3779B97F4A7C15ULL;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<uint8_t>((z ^ (z >> 31)) >> 56);
}

Services SystemServices() {
  static SystemClock clock;
  static SystemRandom random;
  return {clock, random};
}

}  // namespace vq2
