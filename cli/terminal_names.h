// Names and paths of the volume as vq2 prints them to a terminal, and as it
// takes them from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq2::cli {

// A name or path from the volume (Windows-1252 bytes) as vq2 prints it:
// UTF-8, with a control character (0x00 to 0x1F, 0x7F) and a byte the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) as \xHH and a
// backslash as \\, so that no stored byte acts on the terminal and every
// printed name reads back unambiguously: two different names never print
// alike.
std::string Shown(std::string_view volume);
// Shown in single quotes.
std::string Quoted(std::string_view volume);

// The address a path's last element names when it is "@" and decimal
// digits ("@40"): the member whose descriptor lies there. nullopt for any
// other name.
std::optional<uint32_t> MemberAddress(std::string_view name);

// Turns a name typed in UTF-8 into volume bytes, blanks kept (the name rule
// refuses them at either end); nullopt when it holds a character the
// volume's code page cannot hold.
std::optional<std::string> VolumeText(std::string_view utf8);
// What vq2 says of text VolumeText refuses, after naming it.
inline constexpr std::string_view kNotOnVolumeText =
    "holds a character outside Windows-1252";
// What vq2 says of a name with a blank at either end.
inline constexpr std::string_view kEdgeBlankText =
    "a name must not start or end with a blank";

}  // namespace vq2::cli
