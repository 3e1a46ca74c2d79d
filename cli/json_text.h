// Text of the JSON vq2 prints (ls --json).
#pragma once

#include <string>
#include <string_view>

#include "vq2/templates.h"

namespace vq2::cli {

// A JSON string of a volume name or path (Windows-1252 bytes): in UTF-8,
// with quotes and backslashes escaped, and every control character (0x00 to
// 0x1F, 0x7F) and byte the code page leaves undefined as \u00HH, so that no
// stored byte acts on a terminal.
std::string JsonString(std::string_view volume);

// A stamp as a JSON value: its ISO 8601 text, "2026-12-21T03:14:27", or
// null when it holds no date.
std::string JsonStamp(const DateTimeStamp& stamp);

}  // namespace vq2::cli
