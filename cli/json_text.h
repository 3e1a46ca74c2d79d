// Text of the JSON vq2 prints (ls --json).
#pragma once

#include <string>
#include <string_view>

namespace vq2::cli {

// A JSON string of a volume name or path (Windows-1252 bytes): in UTF-8,
// with quotes and backslashes escaped, and every control character (0x00 to
// 0x1F, 0x7F) and byte the code page leaves undefined as \u00HH, so that no
// stored byte acts on a terminal.
std::string JsonString(std::string_view volume);

}  // namespace vq2::cli
