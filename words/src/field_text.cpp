/*
 * Turns single stored values into fixed-form display text. The three stamp functions share one
 * path: StampTime decodes the bytes, and Digits joins the chosen fields with zero-padding and
 * separators. A stamp that does not decode yields dashes or nullopt before any digit is formatted.
 */
#include "vq2/words/field_text.h"

#include <algorithm>
#include <initializer_list>

#include "vq2/layout.h"
#include "vq2/templates.h"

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
  // The braces build a string of exactly these two characters, high half first.
  return {kHexDigits[value >> 4], kHexDigits[value & 0x0F]};
}

// The leading "r" stands for no bit, so the text always has nine characters. Bit 0 comes first:
// 0x05 sets bits 0 and 2 and gives "rw-r-----".
std::string AttributeText(uint8_t attributes) {
  static constexpr char kLetters[] = "wxrwxrwx";
  std::string text = "r";
  for (int bit = 0; bit < 8; ++bit) {
    text.push_back((attributes >> bit) & 1 ? kLetters[bit] : '-');
  }
  return text;
}

namespace {

std::optional<LocalTime> StampTime(
    std::span<const uint8_t, kDateTimeStampSize> stamp) {
  DateTimeStamp bytes;
  std::copy(stamp.begin(), stamp.end(), bytes.begin());
  return ReadDateTimeStamp(bytes);
}

// The fields joined with their separators, each as many digits as its
// width asks, zero-padded.
struct Field {
  int value;
  int width;
  const char* after;
};

// The width is a minimum: 5 with width 2 becomes "05", and a longer number is kept whole. The size
// test also keeps the unsigned subtraction from wrapping.
std::string Digits(std::initializer_list<Field> fields) {
  std::string text;
  for (const Field& field : fields) {
    const std::string digits = std::to_string(field.value);
    if (digits.size() < static_cast<std::size_t>(field.width)) {
      text.append(field.width - digits.size(), '0');
    }
    text += digits;
    text += field.after;
  }
  return text;
}

}  // namespace

std::string StampDateText(std::span<const uint8_t, kDateTimeStampSize> stamp) {
  std::optional<LocalTime> time = StampTime(stamp);
  if (!time) return "--/--/----";
  return Digits(
      {{time->day, 2, "/"}, {time->month, 2, "/"}, {time->year, 4, ""}});
}

std::string StampTimeText(std::span<const uint8_t, kDateTimeStampSize> stamp) {
  std::optional<LocalTime> time = StampTime(stamp);
  if (!time) return "--:--:--";
  return Digits(
      {{time->hour, 2, ":"}, {time->minute, 2, ":"}, {time->second, 2, ""}});
}

std::optional<std::string> StampIsoText(
    std::span<const uint8_t, kDateTimeStampSize> stamp) {
  std::optional<LocalTime> time = StampTime(stamp);
  if (!time) return std::nullopt;
  return Digits({{time->year, 4, "-"},
                 {time->month, 2, "-"},
                 {time->day, 2, "T"},
                 {time->hour, 2, ":"},
                 {time->minute, 2, ":"},
                 {time->second, 2, ""}});
}

// Shifting takes the bytes by value, whatever the machine's byte order, and HexByte keeps the
// zeros: 0x1A2B000F gives "1A2B-000F".
std::string SerialText(uint32_t serial) {
  auto byte = [serial](int n) {
    return HexByte(static_cast<uint8_t>(serial >> (8 * n)));
  };
  return byte(3) + byte(2) + "-" + byte(1) + byte(0);
}

}  // namespace vq2::words
