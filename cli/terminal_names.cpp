/*
 * Turns volume bytes into terminal text and typed text into volume bytes or sector addresses.
 * Shown works byte by byte, Quoted wraps its result, and no state is shared between calls.
 */
#include "terminal_names.h"

#include <algorithm>
#include <limits>

#include "vq2/text.h"

namespace vq2::cli {

std::string Shown(std::string_view volume) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : volume) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || IsUndefinedVolumeByte(byte)) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else if (c == '\\') {
      shown += "\\\\";
    } else {
      shown += VolumeToUtf8(std::string_view(&c, 1));
    }
  }
  return shown;
}

std::string Quoted(std::string_view volume) {
  return "'" + Shown(volume) + "'";
}

std::optional<uint32_t> MemberAddress(std::string_view name) {
  // A lone "@" has no digits and so stays an ordinary name.
  if (name.size() < 2 || name.front() != '@') return std::nullopt;
  uint64_t address = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    // Past the volume it can be no member; kept from overflowing.
    address = std::min<uint64_t>(address * 10 + static_cast<uint64_t>(c - '0'),
                                 uint64_t{1} << 32);
  }
  // The loop caps at 2^32, which still fits 64 bits after another times ten. An oversized number
  // thus stays an address, 4294967295, instead of turning into a name.
  if (address > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(address);
}

std::optional<std::string> VolumeText(std::string_view utf8) {
  return Utf8ToVolume(utf8);
}

}  // namespace vq2::cli
