#include "json_text.h"

#include <iomanip>
#include <sstream>

#include "vq2/text.h"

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

}  // namespace vq2::cli
