/*
 * Turns decimal digits into seconds; the limit of 18 digits keeps the sum within int64_t.
 */
#include "reproducible.h"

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

}  // namespace vq2::cli
