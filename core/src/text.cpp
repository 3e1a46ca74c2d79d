#include "vq2/text.h"

#include <array>
#include <cstdint>

namespace vq2 {
namespace {

// The characters of bytes 0x80 to 0x9F; 0 where the code page defines none.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t CharacterOf(unsigned char byte) {
  if (byte < 0x80 || byte > 0x9F) return byte;
  char32_t mapped = kHighControls[byte - 0x80];
  return mapped != 0 ? mapped : byte;
}

// The byte that holds character c; nullopt when none does.
std::optional<char> ByteOf(char32_t c) {
  if (c < 0x80 || (c > 0x9F && c <= 0xFF)) return static_cast<char>(c);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == c) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Every character of the code page lies below U+10000.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The character at text[at], moving at past it; nullopt when no valid UTF-8
// sequence starts there.
std::optional<char32_t> NextCharacter(std::string_view text, std::size_t& at) {
  auto lead = static_cast<unsigned char>(text[at]);
  // Lead byte: how many continuation bytes follow and the smallest
  // character the sequence may hold (shorter forms are overlong).
  struct Form {
    unsigned char mask, value;
    std::size_t extra;
    char32_t least;
  };
  static constexpr Form kForms[] = {{0x80, 0x00, 0, 0},
                                    {0xE0, 0xC0, 1, 0x80},
                                    {0xF0, 0xE0, 2, 0x800},
                                    {0xF8, 0xF0, 3, 0x10000}};
  for (const Form& form : kForms) {
    if ((lead & form.mask) != form.value) continue;
    if (at + form.extra >= text.size()) return std::nullopt;
    char32_t c = lead & static_cast<unsigned char>(~form.mask);
    for (std::size_t i = 1; i <= form.extra; ++i) {
      auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < form.least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return std::nullopt;
    }
    at += form.extra + 1;
    return c;
  }
  return std::nullopt;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

bool IsUndefinedVolumeByte(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F && kHighControls[byte - 0x80] == 0;
}

std::optional<std::string> Utf8ToVolume(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    std::optional<char32_t> c = NextCharacter(utf8, at);
    if (!c) return std::nullopt;
    std::optional<char> byte = ByteOf(*c);
    if (!byte) return std::nullopt;
    out.push_back(*byte);
  }
  return out;
}

std::string VolumeToUtf8(std::string_view volume) {
  std::string out;
  out.reserve(volume.size());
  for (char c : volume)
    AppendUtf8(out, CharacterOf(static_cast<unsigned char>(c)));
  return out;
}

bool HasForbiddenNameChar(std::string_view name) {
  return name.find_first_of(kForbiddenNameChars) != std::string_view::npos;
}

NameProblem CheckMemberName(std::string_view name) {
  if (name.empty()) return NameProblem::kEmpty;
  if (name.front() == ' ' || name.back() == ' ') return NameProblem::kEdgeBlank;
  if (name.size() > kMaxNameLength) return NameProblem::kTooLong;
  if (HasForbiddenNameChar(name)) return NameProblem::kForbiddenCharacter;
  // Every host and every path reader takes these for the folder itself and
  // its parent; a member so named could never be copied out or named.
  if (name == "." || name == "..") return NameProblem::kDotName;
  return NameProblem::kNone;
}

}  // namespace vq2
