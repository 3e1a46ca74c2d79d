// Text of the JSON vq2 prints (ls --json).
#pragma once

#include <string>
#include <string_view>

namespace vq2::cli {

// A JSON string of a volume name or path (Latin-1): in UTF-8, with quotes
// and backslashes escaped, and every control character (0x00 to 0x1F, 0x7F,
// 0x80 to 0x9F) as \u00HH, so that no stored byte acts on a terminal.
std::string JsonString(std::string_view latin1);

}  // namespace vq2::cli
