// Harness "names": the text and path functions over any bytes. Volume bytes
// to UTF-8 are Windows-1252 and come back but for the five undefined bytes,
// UTF-8 converts exactly where Windows-1252 holds it and comes back the same;
// TrimBlanks cuts exactly the blanks at both ends; SplitPath gives an absolute
// directory part of at most 512 characters and a last name without separators
// that ends the trimmed path; MatchName keeps its fixed points ("*", "?", a
// name matching itself).
//
// Input: a split byte n, then text a (the first n % 128 bytes) and text b
// (the rest). a is the path, pattern and volume text; b the UTF-8 text,
// name and current directory path.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/text.h"

namespace vq2::fuzz {
namespace {

// The harness's own model of Windows-1252, held against the converter: the
// code point of each byte (0 for the five it leaves undefined, which the
// converter shows as the control character of their own value).
constexpr char32_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t CodePoint(unsigned char byte) {
  if (byte < 0x80 || byte > 0x9F) return byte;
  return kHigh[byte - 0x80] != 0 ? kHigh[byte - 0x80] : byte;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The volume bytes a UTF-8 text stands for, by the model, or nullopt when
// it is no valid UTF-8 or holds a character Windows-1252 cannot hold.
std::optional<std::string> ModelVolumeBytes(std::string_view utf8) {
  std::string bytes;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (length == 0 || i + length > utf8.size()) return std::nullopt;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      c = c << 6 | (next & 0x3F);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return std::nullopt;
    }
    i += length;
    if (c >= 0x80 && c <= 0x9F) return std::nullopt;
    if (c <= 0xFF) {
      bytes += static_cast<char>(c);
      continue;
    }
    const char32_t* found = std::find(std::begin(kHigh), std::end(kHigh), c);
    if (found == std::end(kHigh)) return std::nullopt;
    bytes += static_cast<char>(0x80 + (found - std::begin(kHigh)));
  }
  return bytes;
}

void CheckConversions(std::string_view volume, std::string_view utf8) {
  std::string expected;
  bool undefined = false;
  for (char c : volume) {
    const auto byte = static_cast<unsigned char>(c);
    AppendUtf8(expected, CodePoint(byte));
    undefined = undefined || IsUndefinedVolumeByte(byte);
  }
  std::string encoded = VolumeToUtf8(volume);
  VQ2_FUZZ_EXPECT(encoded == expected, "VolumeToUtf8 is not Windows-1252");
  std::optional<std::string> back = Utf8ToVolume(encoded);
  // An undefined byte is shown, never typed: only such text is refused.
  VQ2_FUZZ_EXPECT(back.has_value() != undefined,
                  "Utf8ToVolume took or refused the wrong shown text");
  if (back) VQ2_FUZZ_EXPECT(*back == volume, "volume bytes did not come back");

  std::optional<std::string> converted = Utf8ToVolume(utf8);
  VQ2_FUZZ_EXPECT(converted == ModelVolumeBytes(utf8),
                  "Utf8ToVolume took or refused the wrong text");
  if (converted) {
    VQ2_FUZZ_EXPECT(VolumeToUtf8(*converted) == utf8,
                    "UTF-8 did not come back");
  }
}

void CheckTrim(std::string_view text) {
  std::string_view trimmed = TrimBlanks(text);
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    VQ2_FUZZ_EXPECT(trimmed.empty(), "blanks trimmed to something");
    return;
  }
  std::size_t last = text.find_last_not_of(' ');
  VQ2_FUZZ_EXPECT(trimmed.data() == text.data() + first &&
                      trimmed.size() == last - first + 1,
                  "TrimBlanks cut something else");
  VQ2_FUZZ_EXPECT(TrimBlanks(trimmed) == trimmed, "TrimBlanks twice differs");
}

void CheckSplit(std::string_view path, std::string_view current) {
  SplitPathResult split = SplitPath(path, current);
  if (split.names_nothing()) return;
  const std::string& directory = split.directory_part;
  VQ2_FUZZ_EXPECT(!directory.empty() && directory.front() == '/',
                  "directory part " + directory);
  VQ2_FUZZ_EXPECT(directory.size() <= kMaxPathLength,
                  "a directory part of " + std::to_string(directory.size()));
  VQ2_FUZZ_EXPECT(split.name_part.find_first_of(":/\\") == std::string::npos,
                  "last name " + split.name_part);
  std::string_view trimmed = TrimBlanks(path);
  VQ2_FUZZ_EXPECT(trimmed.ends_with(split.name_part),
                  "the last name does not end the path");
  VQ2_FUZZ_EXPECT(!DirectoryTarget(split).empty(), "no target");
  // The directory part as typed holds none of the characters it may not.
  std::string_view typed =
      trimmed.substr(0, trimmed.size() - split.name_part.size());
  VQ2_FUZZ_EXPECT(typed.find_first_of("*?:\\") == std::string_view::npos,
                  "directory part taken with a wildcard");
}

void CheckMatch(std::string_view pattern, std::string_view name) {
  bool matched = MatchName(pattern, name);
  if (pattern.empty() || name.empty()) {
    VQ2_FUZZ_EXPECT(!matched, "an empty pattern or name matched");
    return;
  }
  VQ2_FUZZ_EXPECT(MatchName("*", name),
                  "\"*\" does not match " + std::string(name));
  VQ2_FUZZ_EXPECT(MatchName("?", name) == (name.size() == 1),
                  "\"?\" and " + std::string(name));
  if (name.find_first_of("*?") == std::string_view::npos) {
    VQ2_FUZZ_EXPECT(MatchName(name, name),
                    std::string(name) + " does not match itself");
  }
}

void CheckNameRules(std::string_view name) {
  bool forbidden = name.find_first_of("/?*:\\") != std::string_view::npos;
  VQ2_FUZZ_EXPECT(HasForbiddenNameChar(name) == forbidden,
                  "HasForbiddenNameChar");
  if (IsSafeHostName(name)) {
    VQ2_FUZZ_EXPECT(!name.empty() && name != "." && name != ".." && !forbidden,
                    "IsSafeHostName took " + std::string(name));
  }
}

}  // namespace
}  // namespace vq2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace vq2::fuzz;
  if (size == 0) return 0;
  std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t split = std::min<std::size_t>(data[0] % 128, all.size());
  std::string_view a = all.substr(0, split);
  std::string_view b = all.substr(split);

  CheckConversions(a, b);
  CheckTrim(a);
  CheckTrim(b);
  // The current directory path is always absolute.
  std::string current =
      b.starts_with('/') ? std::string(b) : "/" + std::string(b);
  CheckSplit(a, current);
  CheckSplit(a, "/");
  CheckMatch(a, b);
  CheckMatch(b, a);
  CheckNameRules(a);
  CheckNameRules(b);
  return 0;
}
