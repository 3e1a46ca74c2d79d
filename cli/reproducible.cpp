#include "reproducible.h"

#include <string_view>

namespace vq2::cli {

std::optional<int64_t> ParseSourceDateEpoch(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

uint64_t ReproducibleSeed(int64_t epoch, int argc, const char* const* argv) {
  // FNV-1a over the instant and the arguments, each ended by a zero byte.
  uint64_t hash = 0xCBF29CE484222325ULL;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 0x100000001B3ULL;
  };
  for (int shift = 0; shift < 64; shift += 8) {
    mix(static_cast<unsigned char>(static_cast<uint64_t>(epoch) >> shift));
  }
  for (int i = 1; i < argc; ++i) {
    for (char c : std::string_view(argv[i])) mix(static_cast<unsigned char>(c));
    mix(0);
  }
  return hash;
}

}  // namespace vq2::cli
