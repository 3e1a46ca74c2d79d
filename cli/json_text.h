// Text of the JSON vq2 prints (--json of info, ls, find, check, rescue, diff
// and scan).
//
// The rules every JSON output of vq2 keeps, so that one reader serves all
// (share/schema/vq2.schema.json holds them as a JSON Schema):
//   - An output is one object, an array of objects, or one object a line.
//     Each of those objects (the top one, each of the array, each line)
//     carries "schema": 1 as its first member. Objects nested inside them
//     carry none. A member taken away or changed in meaning raises the
//     number; a new member does not, so readers pass over unknown members.
//   - Member names are snake_case; so are the words of a kind, state or
//     action ("file", "run_free", "clear_entry"), each taken from a table
//     and never changed once printed.
//   - A name or path of the volume is a string: its Windows-1252 bytes in
//     UTF-8, each control character (0x00-0x1F, 0x7F) and byte the code page
//     leaves undefined as \u00HH. A name holding such a byte has its stored
//     bytes beside it in upper-case hexadecimal ("raw_name": "1B41",
//     "raw_path" for a path), present only then.
//   - A date is ISO 8601 local date-time without an offset,
//     "2024-05-01T12:30:00": the volume stores local time and no zone, so
//     none is made up. A stamp that holds no date is null.
//   - Sectors and counts are numbers; a run of sectors is
//     {"first": N, "count": M}. A serial is its "HHHH-HHHH" text.
//   - A member the schema lists is always present, null when it has no
//     value; only the raw_* members are left out when not needed.
//   - A command that fails before it has anything to report prints
//     {"schema": 1, "error": "..."} on standard output, the same message on
//     standard error as without --json, and exits as without it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq2/damage_report.h"
#include "vq2/files.h"
#include "vq2/templates.h"

namespace vq2::cli {

// The version every top-level object carries, and its member.
inline constexpr int kJsonSchemaVersion = 1;
inline constexpr std::string_view kJsonSchemaMember = "\"schema\": 1";

// A JSON string of a volume name or path (Windows-1252 bytes): in UTF-8,
// with quotes and backslashes escaped, and every control character (0x00 to
// 0x1F, 0x7F) and byte the code page leaves undefined as \u00HH, so that no
// stored byte acts on a terminal.
std::string JsonString(std::string_view volume);

// A JSON string of text meant as UTF-8 (a message, a host path): quotes,
// backslashes and control characters escaped, and each byte that is no
// UTF-8 given as U+FFFD.
std::string JsonText(std::string_view utf8);

// A stamp as a JSON value: its ISO 8601 text, "2026-12-21T03:14:27", or
// null when it holds no date.
std::string JsonStamp(const DateTimeStamp& stamp);

// The stored bytes of a volume name in hexadecimal ("1B41"), for a name
// that holds a byte JsonString escapes; empty for any other name.
std::string RawNameBytes(std::string_view volume);

// `"key": "<name>"`, and `, "raw_key": "<hex>"` after it when the name
// needs its bytes given (RawNameBytes).
std::string JsonNameMember(std::string_view key, std::string_view volume);
// The same, or `"key": null` when there is no name.
std::string JsonNameOrNull(std::string_view key,
                           const std::optional<std::string>& volume);

// A run of sectors: {"first": 40, "count": 3}.
std::string JsonRun(uint32_t first, uint32_t count);

// What unread sectors cost a volume, as one JSON object: whether it holds a
// VQ2 volume, then each damaged structure and member with its runs of
// unread sectors (rescue --json, check --bad-map --json).
std::string JsonDamage(const DamageReport& report);

// What a --json command prints when it fails before it has anything to
// report: {"schema": 1, "error": "<message>"} and a newline.
std::string JsonError(std::string_view message);

// The trimmed names of a path from the root, one a directory: a name
// read from a damaged volume may hold "/", so a joined path alone can stand
// for two members.
using PathNames = std::vector<std::string>;

// The names of a path typed or joined from names that hold no "/".
PathNames PathNamesOf(std::string_view path);

// One member as ls --json and find --json give it: its path, the path's
// names one by one (a name read from a damaged volume may hold "/"), the
// stored bytes of a name text cannot show, kind, address, size (null for a
// directory), attributes and dates; one line, with no newline.
std::string JsonMember(std::string_view path, const PathNames& names,
                       const ListRow& row);

// "file", "directory" or "other".
const char* MemberKindWord(MemberKind kind);

}  // namespace vq2::cli
