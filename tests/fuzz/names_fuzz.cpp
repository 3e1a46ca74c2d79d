// Harness "names": the text and path functions over any bytes. Latin-1 to
// UTF-8 and back gives the bytes again, and UTF-8 that converts comes back
// the same; TrimBlanks cuts exactly the blanks at both ends; SplitPath gives
// an absolute directory part of at most 512 characters and a last name
// without separators that ends the trimmed path; MatchName keeps its fixed
// points ("*", "?", a name matching itself).
//
// Input: a split byte n, then text a (the first n % 128 bytes) and text b
// (the rest). a is the path, pattern and Latin-1 text; b the UTF-8 text,
// name and current directory path.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/text.h"

namespace vq2::fuzz {
namespace {

// UTF-8 that holds only U+0000 to U+00FF: ASCII bytes, and C2 or C3
// followed by a continuation byte.
bool IsLatin1AsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) continue;
    if ((byte != 0xC2 && byte != 0xC3) || i + 1 >= text.size()) return false;
    auto next = static_cast<unsigned char>(text[++i]);
    if ((next & 0xC0) != 0x80) return false;
  }
  return true;
}

void CheckConversions(std::string_view latin1, std::string_view utf8) {
  std::string encoded = VolumeToUtf8(latin1);
  VQ2_FUZZ_EXPECT(IsLatin1AsUtf8(encoded), "VolumeToUtf8 made other UTF-8");
  std::optional<std::string> back = Utf8ToVolume(encoded);
  VQ2_FUZZ_EXPECT(back && *back == latin1, "Latin-1 did not come back");

  std::optional<std::string> converted = Utf8ToVolume(utf8);
  VQ2_FUZZ_EXPECT(converted.has_value() == IsLatin1AsUtf8(utf8),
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
