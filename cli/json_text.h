// Text of the JSON vq2 prints (ls --json, diff --json).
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

// The stored bytes of a name or path in hexadecimal ("1B41"), for one that
// holds a byte no text shows as itself (JsonString escapes it); empty for
// any other.
std::string RawNameBytes(std::string_view name);

// A stamp as a JSON value: its ISO 8601 text, "2026-12-21T03:14:27", or
// null when it holds no date.
std::string JsonStamp(const DateTimeStamp& stamp);

}  // namespace vq2::cli
