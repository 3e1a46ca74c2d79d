// Names typed into an input box are UTF-8; the volume stores them as
// Windows-1252 bytes. These turn one into the other for every name prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vq2::ui {

// What a name prompt shows (and then asks again) when the typed text holds a
// character the volume's code page, Windows-1252, cannot hold.
inline constexpr std::string_view kNotOnVolumeText =
    "The name holds a character that cannot be stored on the volume !\r\n"
    "Only Windows-1252 characters can be used.";

// The typed text with blanks trimmed at both ends, as volume bytes; nullopt
// when it holds a character Windows-1252 cannot hold.
std::optional<std::string> VolumeBytesOf(std::string_view typed);

// The warnings one prompt for a member's name (a file or a directory) gives.
struct NameWarnings {
  std::string_view too_long;       // more than 64 characters
  std::string_view invalid_chars;  // one of "/", "?", "*", ":", "\"
  std::string_view dot_name;       // "." or ".."
};

// A typed member name as the volume would store it, and the warning that
// keeps it from being stored; bytes is meaningful only when ok().
struct CheckedName {
  std::string bytes;
  std::string_view warning;
  bool ok() const { return warning.empty(); }
};

// Checks a typed name (trimmed at both ends here) in the order the prompts
// warn: kNotOnVolumeText when Windows-1252 cannot hold it, then the core's
// name rule (CheckMemberName) in the prompt's words: warnings.too_long for more
// than 64 characters, warnings.invalid_chars for a forbidden one,
// warnings.dot_name for "." or "..". An empty name passes; each prompt ends
// on it before checking.
CheckedName CheckTypedName(std::string_view typed,
                           const NameWarnings& warnings);

}  // namespace vq2::ui
