#include "json_text.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

// A byte no JSON text shows as itself: a control character, or one
// Windows-1252 leaves undefined.
bool Escaped(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || IsUndefinedVolumeByte(byte);
}

std::string UnicodeEscape(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04X", byte);
  return text;
}

}  // namespace

std::string JsonString(std::string_view volume) {
  std::string text = "\"";
  for (char c : volume) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (Escaped(byte)) {
      text += UnicodeEscape(byte);
    } else {
      text += VolumeToUtf8(std::string_view(&c, 1));
    }
  }
  return text + "\"";
}

std::string JsonText(std::string_view utf8) {
  std::string text = "\"";
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      text += UnicodeEscape(byte);
    } else {
      text += c;
    }
  }
  return text + "\"";
}

std::string JsonStamp(const DateTimeStamp& stamp) {
  std::optional<std::string> text = words::StampIsoText(stamp);
  return text ? "\"" + *text + "\"" : "null";
}

std::string RawNameBytes(std::string_view volume) {
  if (std::none_of(volume.begin(), volume.end(), [](char c) {
        return Escaped(static_cast<unsigned char>(c));
      })) {
    return {};
  }
  std::string hex;
  for (char c : volume) hex += words::HexByte(static_cast<uint8_t>(c));
  return hex;
}

std::string JsonNameMember(std::string_view key, std::string_view volume) {
  std::string text = "\"" + std::string(key) + "\": " + JsonString(volume);
  if (std::string raw = RawNameBytes(volume); !raw.empty()) {
    text += ", \"raw_" + std::string(key) + "\": \"" + raw + "\"";
  }
  return text;
}

std::string JsonRun(uint32_t first, uint32_t count) {
  return "{\"first\": " + std::to_string(first) +
         ", \"count\": " + std::to_string(count) + "}";
}

std::string JsonError(std::string_view message) {
  return "{" + std::string(kJsonSchemaMember) +
         ", \"error\": " + JsonText(message) + "}\n";
}

const char* MemberKindWord(MemberKind kind) {
  switch (kind) {
    case MemberKind::kFile:
      return "file";
    case MemberKind::kDirectory:
      return "directory";
    case MemberKind::kOther:
      break;
  }
  return "other";
}

std::string JsonMember(std::string_view path,
                       const std::vector<std::string>& names,
                       const ListRow& row) {
  std::string text = "{" + std::string(kJsonSchemaMember) +
                     ", \"path\": " + JsonString(path) + ", \"names\": [";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : ", ") + JsonString(names[i]);
  }
  text += "]";
  if (std::string raw = RawNameBytes(TrimBlanks(row.name)); !raw.empty()) {
    text += ", \"raw_name\": \"" + raw + "\"";
  }
  text +=
      ", \"kind\": \"" + std::string(MemberKindWord(row.kind)) +
      "\", \"address\": " + std::to_string(row.address) + ", \"size\": " +
      (row.kind == MemberKind::kFile ? std::to_string(row.file_size) : "null") +
      ", \"attributes\": \"" + words::AttributeText(row.attributes) +
      "\", \"created\": " + JsonStamp(row.created) +
      ", \"modified\": " + JsonStamp(row.modified) + "}";
  return text;
}

}  // namespace vq2::cli
