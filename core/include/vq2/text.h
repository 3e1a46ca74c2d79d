// Text helpers shared by the core and its front ends. Names on the volume are
// bytes of Windows-1252, the code page of the systems that made these disks:
// Latin-1 with typographic characters at 0x80 to 0x9F, five of which
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) it leaves undefined. Front ends speak UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vq2 {

// Removes blanks (spaces) at both ends.
std::string_view TrimBlanks(std::string_view text);

// Whether byte is one of the five Windows-1252 leaves undefined. No typed
// text becomes such a byte; front ends show it escaped.
bool IsUndefinedVolumeByte(unsigned char byte);

// Volume bytes from UTF-8 text.
// Refuses (nullopt):
//   - text that is not valid UTF-8 (overlong forms and surrogates included);
//   - a character Windows-1252 cannot hold: one above U+00FF that is none of
//     its 27 typographic characters, or U+0080 to U+009F, whose bytes stand
//     for those characters.
std::optional<std::string> Utf8ToVolume(std::string_view utf8);

// UTF-8 text from volume bytes, each byte the Windows-1252 character. An
// undefined byte becomes the control character of its own value (0x81 is
// U+0081), as the systems that made the disks read it, so that no two
// names convert alike; Utf8ToVolume refuses it back.
std::string VolumeToUtf8(std::string_view volume);

// Characters no name on the volume may hold.
inline constexpr std::string_view kForbiddenNameChars = "/?*:\\";
inline constexpr std::size_t kMaxNameLength = 64;

bool HasForbiddenNameChar(std::string_view name);

// Why a name cannot be a member's name on the volume.
enum class NameProblem {
  kNone,
  kEmpty,
  kEdgeBlank,           // a blank first or last, which lookups trim away
  kTooLong,             // more than kMaxNameLength bytes
  kForbiddenCharacter,  // one of kForbiddenNameChars
  kDotName,             // "." or "..", which read as a path's own steps
};

// The name rule for files, directories and the startup file, over the name
// as the volume would store it (volume bytes). The first problem in this
// order: empty, a blank at either end, too long, a forbidden character, "."
// or "..". A name with blanks at its ends is refused, not trimmed: every
// lookup compares trimmed names, so it would be found, listed and matched
// as another name than the one asked for. The desktop flows trim what is
// typed before they ask. Each front end words the reason itself.
NameProblem CheckMemberName(std::string_view name);

}  // namespace vq2
