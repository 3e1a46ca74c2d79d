/*
 * Formats single on-disk fields as short fixed-layout texts; the date, time and serial are all put
 * together from HexByte().
 */
#include "vq2/words/field_text.h"

#include "vq2/layout.h"

namespace vq2::words {

std::string_view MemberTypeText(MemberKind kind) {
  switch (kind) {
    case MemberKind::kFile:
      return "File";
    case MemberKind::kDirectory:
      return "DIR";
    case MemberKind::kOther:
      break;
  }
  return "-";
}

std::string HexByte(uint8_t value) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  // The high four bits pick the first digit: 0x3C gives "3C".
  return {kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

std::string AttributeText(uint8_t attributes) {
  static constexpr char kLetters[] = "wxrwxrwx";
  std::string text = "r";
  for (int bit = 0; bit < 8; ++bit) {
    // Bit 0 comes first after the fixed "r", so 0x05 (bits 0 and 2) gives "rw-r-----".
    text.push_back((attributes >> bit) & 1 ? kLetters[bit] : '-');
  }
  return text;
}

std::string StampDateText(std::span<const uint8_t, kDateTimeStampSize> stamp) {
  return HexByte(stamp[3]) + "/" + HexByte(stamp[2]) + "/" + HexByte(stamp[0]) +
         HexByte(stamp[1]);
}

std::string StampTimeText(std::span<const uint8_t, kDateTimeStampSize> stamp) {
  return HexByte(stamp[4]) + ":" + HexByte(stamp[5]) + ":" + HexByte(stamp[6]);
}

std::string SerialText(uint32_t serial) {
  auto byte = [serial](int n) {
    // The cast keeps only the lowest byte after the shift: for 0x04030201, n = 3 gives "04".
    return HexByte(static_cast<uint8_t>(serial >> (8 * n)));
  };
  return byte(3) + byte(2) + "-" + byte(1) + byte(0);
}

}  // namespace vq2::words
