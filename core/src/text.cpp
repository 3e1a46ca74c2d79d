#include "vq2/text.h"

namespace vq2 {

std::string_view TrimBlanks(std::string_view text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::optional<std::string> Utf8ToLatin1(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      continue;
    }
    // Only two-byte sequences C2 xx and C3 xx encode U+0080 to U+00FF.
    if ((byte != 0xC2 && byte != 0xC3) || i + 1 >= utf8.size()) {
      return std::nullopt;
    }
    auto next = static_cast<unsigned char>(utf8[i + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    out.push_back(static_cast<char>(((byte & 0x03) << 6) | (next & 0x3F)));
    ++i;
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char c : latin1) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

bool HasForbiddenNameChar(std::string_view name) {
  return name.find_first_of(kForbiddenNameChars) != std::string_view::npos;
}

NameProblem CheckMemberName(std::string_view name) {
  if (name.empty()) return NameProblem::kEmpty;
  if (name.size() > kMaxNameLength) return NameProblem::kTooLong;
  if (HasForbiddenNameChar(name)) return NameProblem::kForbiddenCharacter;
  // Every host and every path reader takes these for the folder itself and
  // its parent; a member so named could never be copied out or named.
  if (name == "." || name == "..") return NameProblem::kDotName;
  return NameProblem::kNone;
}

}  // namespace vq2
