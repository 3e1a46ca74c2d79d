// Names and paths of the volume as vq2 prints them to a terminal, and as it
// takes them from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq2::cli {

// A name or path from the volume (Latin-1) as vq2 prints it: UTF-8, with a
// control character (0x00 to 0x1F, 0x7F, 0x80 to 0x9F) as \xHH and a
// backslash as \\, so that no stored byte acts on the terminal and every
// printed name reads back unambiguously: two different names never print
// alike.
std::string Shown(std::string_view latin1);
// Shown in single quotes.
std::string Quoted(std::string_view latin1);

// The address a path's last element names when it is "@" and decimal
// digits ("@40"): the member whose descriptor lies there. nullopt for any
// other name.
std::optional<uint32_t> MemberAddress(std::string_view name);

// Turns a name typed in UTF-8 into volume bytes, trimmed of blanks; nullopt
// when it holds a character the volume's code page cannot hold.
std::optional<std::string> VolumeText(std::string_view utf8);

}  // namespace vq2::cli
