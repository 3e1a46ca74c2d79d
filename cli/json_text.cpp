#include "json_text.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <sstream>

#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {

std::string JsonString(std::string_view volume) {
  std::string text = "\"";
  for (char c : volume) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte == 0x7F || IsUndefinedVolumeByte(byte)) {
      std::ostringstream escape;
      escape << "\\u" << std::hex << std::uppercase << std::setw(4)
             << std::setfill('0') << static_cast<int>(byte);
      text += escape.str();
    } else {
      text += VolumeToUtf8(std::string_view(&c, 1));
    }
  }
  return text + "\"";
}

std::string RawNameBytes(std::string_view name) {
  const bool unprintable = std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || IsUndefinedVolumeByte(byte);
  });
  if (!unprintable) return {};
  std::string hex;
  for (char c : name) hex += words::HexByte(static_cast<uint8_t>(c));
  return hex;
}

std::string JsonStamp(const DateTimeStamp& stamp) {
  std::optional<std::string> text = words::StampIsoText(stamp);
  return text ? "\"" + *text + "\"" : "null";
}

}  // namespace vq2::cli
