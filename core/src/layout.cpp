/*
 * Copies text in and out of fixed-width, zero-padded fields of a byte buffer, and tests whether a
 * buffer begins with a given signature.
 */
#include "vq2/layout.h"

#include <algorithm>

namespace vq2 {

std::string ReadTextField(std::span<const uint8_t> bytes, std::size_t offset,
                          std::size_t width) {
  auto field = bytes.subspan(offset, width);
  auto end = std::find(field.begin(), field.end(), uint8_t{0});
  return std::string(field.begin(), end);
}

void WriteTextField(std::span<uint8_t> bytes, std::size_t offset,
                    std::size_t width, std::string_view text) {
  // The field must lie inside bytes, as subspan checks no bounds. Text that fills the width gets
  // no closing zero, and ReadTextField then stops at the width.
  auto field = bytes.subspan(offset, width);
  std::fill(field.begin(), field.end(), uint8_t{0});
  std::size_t length = std::min(width, text.size());
  for (std::size_t i = 0; i < length; ++i) {
    field[i] = static_cast<uint8_t>(text[i]);
  }
}

bool HasSignature(std::span<const uint8_t> bytes, std::string_view signature) {
  if (bytes.size() < signature.size()) return false;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    if (bytes[i] != static_cast<uint8_t>(signature[i])) return false;
  }
  return true;
}

}  // namespace vq2
