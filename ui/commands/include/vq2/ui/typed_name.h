// Names typed into an input box are UTF-8; the volume stores them as
// Latin-1 bytes. These turn one into the other for every name prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vq2::ui {

// What a name prompt shows (and then asks again) when the typed text holds a
// character Latin-1 cannot hold.
inline constexpr std::string_view kNotLatin1Text =
    "The name holds a character that cannot be stored on the volume !\r\n"
    "Only Latin-1 characters can be used.";

// The typed text with blanks trimmed at both ends, as volume bytes; nullopt
// when it holds a character Latin-1 cannot hold.
std::optional<std::string> VolumeBytesOf(std::string_view typed);

}  // namespace vq2::ui
