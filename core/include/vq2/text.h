// Text helpers shared by the core and its front ends. Names on the volume are
// byte strings in Latin-1; front ends speak UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vq2 {

// Removes blanks (spaces) at both ends.
std::string_view TrimBlanks(std::string_view text);

// Latin-1 bytes from UTF-8 text; nullopt when the text is not valid UTF-8 or
// holds a character above U+00FF.
std::optional<std::string> Utf8ToLatin1(std::string_view utf8);
std::string Latin1ToUtf8(std::string_view latin1);

// Characters no name on the volume may hold.
inline constexpr std::string_view kForbiddenNameChars = "/?*:\\";
inline constexpr std::size_t kMaxNameLength = 64;

bool HasForbiddenNameChar(std::string_view name);

// Why a name cannot be a member's name on the volume.
enum class NameProblem {
  kNone,
  kEmpty,
  kTooLong,             // more than kMaxNameLength bytes
  kForbiddenCharacter,  // one of kForbiddenNameChars
  kDotName,             // "." or "..", which read as a path's own steps
};

// The name rule for files, directories and the startup file, over the name
// as the volume would store it (Latin-1 bytes, blanks at both ends already
// trimmed by the caller). The first problem in this order: empty, too long,
// a forbidden character, "." or "..". Each front end words the reason
// itself.
NameProblem CheckMemberName(std::string_view name);

}  // namespace vq2
