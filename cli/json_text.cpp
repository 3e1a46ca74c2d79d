/*
 * Builds JSON as strings by plain concatenation. Names from the volume and text from the host
 * share one escaping loop, which takes its input either as single Windows-1252 bytes or as UTF-8
 * sequences. A volume name with an escaped byte also gets a hexadecimal copy beside it. The larger
 * builders, for damage reports and for members, are put together from these pieces and leave the
 * escaping of names to them. Keys and kind words go in unescaped, so they must stay free of
 * quotes, backslashes and control characters.
 */
#include "json_text.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::cli {
namespace {

// A byte no JSON text shows as itself: a control character, or one
// Windows-1252 leaves undefined.
bool Escaped(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || IsUndefinedVolumeByte(byte);
}

std::string UnicodeEscape(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04X", byte);
  return text;
}

// How many bytes the UTF-8 sequence at the start of text takes; 0 when it
// is none (a stray byte, an overlong form, a surrogate, a sequence cut
// short).
std::size_t Utf8Length(std::string_view text) {
  // Reads the first byte without a check, so text must not be empty; JsonStringOf calls this only
  // while input is left.
  const auto lead = static_cast<unsigned char>(text[0]);
  // Bytes 80..BF can only continue a sequence, and C0 and C1 could only start an overlong one, so
  // leads below C2 that are not ASCII give 0.
  const std::size_t length = lead < 0x80   ? 1
                             : lead < 0xC2 ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  // Must come before any read past the first byte: E2 82 at the end of the text asks for 3 bytes,
  // has 2, and gives 0.
  if (length == 0 || length > text.size()) return 0;
  // The second byte's range where the lead allows less than 80..BF: no
  // overlong form, no surrogate, nothing past U+10FFFF.
  const auto second = static_cast<unsigned char>(length > 1 ? text[1] : 0);
  // ED A0 80 would be the surrogate U+D800: its second byte is above 9F, so it gives 0. The
  // general range 80..BF is left to the loop below.
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The JSON string of volume bytes (each turned into UTF-8, the bytes the
// code page leaves undefined escaped) or of text meant as UTF-8, in which a
// byte that is no UTF-8 (a host path may hold any) becomes U+FFFD, so that
// the output stays JSON.
std::string JsonStringOf(std::string_view text, bool volume_bytes) {
  std::string json = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const auto byte = static_cast<unsigned char>(c);
    const std::size_t length = volume_bytes ? 1 : Utf8Length(text.substr(at));
    // Both characters are ASCII, so in UTF-8 they are whole sequences and never the inside of a
    // longer one; testing the single byte is enough in either mode.
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (volume_bytes ? Escaped(byte) : byte < 0x20 || byte == 0x7F) {
      // For UTF-8 text only control characters come here. Bytes from 0x80 up belong to sequences
      // there, so Escaped, which judges single code page bytes, must not be asked.
      json += UnicodeEscape(byte);
    } else if (volume_bytes) {
      json += VolumeToUtf8(std::string_view(&c, 1));
    } else if (length == 0) {
      json += "\\uFFFD";
    } else {
      json += text.substr(at, length);
    }
    // A bad byte has length 0 but still moves the loop on by one, and decoding starts afresh at
    // the next byte: E2 82 41 gives U+FFFD twice, then "A".
    at += std::max<std::size_t>(length, 1);
  }
  return json + "\"";
}

}  // namespace

std::string JsonString(std::string_view volume) {
  return JsonStringOf(volume, true);
}

std::string JsonText(std::string_view utf8) {
  return JsonStringOf(utf8, false);
}

std::string JsonStamp(const DateTimeStamp& stamp) {
  std::optional<std::string> text = words::StampIsoText(stamp);
  return text ? "\"" + *text + "\"" : "null";
}

std::string RawNameBytes(std::string_view volume) {
  // One escaped byte brings out the whole name in hexadecimal, not that byte alone. An empty
  // result, which an empty name gives too, tells callers to leave the raw member out.
  if (std::none_of(volume.begin(), volume.end(), [](char c) {
        return Escaped(static_cast<unsigned char>(c));
      })) {
    return {};
  }
  std::string hex;
  for (char c : volume) hex += words::HexByte(static_cast<uint8_t>(c));
  return hex;
}

std::string JsonNameMember(std::string_view key, std::string_view volume) {
  // The result has no braces, so callers can set it among other members of an object they open
  // themselves.
  std::string text = "\"" + std::string(key) + "\": " + JsonString(volume);
  if (std::string raw = RawNameBytes(volume); !raw.empty()) {
    text += ", \"raw_" + std::string(key) + "\": \"" + raw + "\"";
  }
  return text;
}

std::string JsonNameOrNull(std::string_view key,
                           const std::optional<std::string>& volume) {
  // No name gives null, while a name that is present but empty gives an empty string.
  return volume ? JsonNameMember(key, *volume)
                : "\"" + std::string(key) + "\": null";
}

std::string JsonRun(uint32_t first, uint32_t count) {
  return "{\"first\": " + std::to_string(first) +
         ", \"count\": " + std::to_string(count) + "}";
}

namespace {

// A structure without a row here gets an empty word from StructureWord, so a new enumerator needs
// a row as well.
constexpr std::pair<SystemStructure, std::string_view> kStructureWords[] = {
    {SystemStructure::kBootSector, "boot_sector"},
    {SystemStructure::kMat, "mat"},
    {SystemStructure::kDat, "dat"},
    {SystemStructure::kRdt, "rdt"},
};

std::string_view StructureWord(SystemStructure structure) {
  for (const auto& [row, word] : kStructureWords) {
    if (row == structure) return word;
  }
  return {};
}

// "file", "directory", "startup_file", or "unknown" for a member whose
// descriptor was unread.
const char* DamagedKindWord(const MemberDamage& damage) {
  // Tested first, so that an unread descriptor gives "unknown" whatever damage.kind holds.
  if (damage.descriptor_unread) return "unknown";
  switch (damage.kind) {
    case ObjectKind::kDirectory:
      return "directory";
    case ObjectKind::kStartupFile:
      return "startup_file";
    case ObjectKind::kFile:
      break;
  }
  return "file";
}

std::string RunsJson(const std::vector<SectorRange>& ranges) {
  std::string text = "[";
  for (const SectorRange& range : ranges) {
    // The text starts as the single character "[", so a size above 1 means a run is already in it
    // and a comma is due.
    text += (text.size() > 1 ? ", " : "") + JsonRun(range.first, range.count);
  }
  return text + "]";
}

const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string JsonDamage(const DamageReport& report) {
  std::string text = "{\"volume\": " + std::string(Bool(report.volume)) +
                     ",\n    \"structures\": [";
  // The first entry gets a bare line break and later ones a comma before it, so no comma trails.
  // An empty list closes at once as [].
  const char* separator = "\n      ";
  for (const StructureDamage& damage : report.structures) {
    text += separator;
    text +=
        "{\"structure\": \"" + std::string(StructureWord(damage.structure)) +
        "\", \"place\": " + JsonRun(damage.place.first, damage.place.count) +
        ", \"place_assumed\": " + Bool(damage.place_assumed) +
        ", \"unread\": " + RunsJson(damage.unread) + "}";
    separator = ",\n      ";
  }
  text += report.structures.empty() ? "]" : "\n    ]";
  text += ",\n    \"members\": [";
  // Set back for the second list; otherwise its first member would follow a stray comma whenever
  // there were structures.
  separator = "\n      ";
  for (const MemberDamage& damage : report.members) {
    text += separator;
    text += "{" + JsonNameMember("path", damage.path) + ", \"kind\": \"" +
            DamagedKindWord(damage) +
            "\", \"descriptor\": " + std::to_string(damage.descriptor) +
            ", \"descriptor_unread\": " + Bool(damage.descriptor_unread) +
            ", \"sectors\": " + std::to_string(damage.sectors) +
            ", \"unread_sectors\": " + std::to_string(damage.unread_sectors) +
            ", \"unread\": " + RunsJson(damage.unread) +
            ", \"members_unknown\": " + Bool(damage.members_unknown) + "}";
    separator = ",\n      ";
  }
  return text + (report.members.empty() ? "]" : "\n    ]") + "}";
}

std::string JsonError(std::string_view message) {
  return "{" + std::string(kJsonSchemaMember) +
         ", \"error\": " + JsonText(message) + "}\n";
}

const char* MemberKindWord(MemberKind kind) {
  switch (kind) {
    case MemberKind::kFile:
      return "file";
    case MemberKind::kDirectory:
      return "directory";
    case MemberKind::kOther:
      break;
  }
  return "other";
}

PathNames PathNamesOf(std::string_view path) {
  PathNames names;
  std::size_t start = 0;
  // Empty pieces are dropped, so "/A//B/" gives A and B, and "/" or an empty path gives no names.
  // Once the last piece is taken, start is size + 1 and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string JsonMember(std::string_view path, const PathNames& names,
                       const ListRow& row) {
  std::string text = "{" + std::string(kJsonSchemaMember) +
                     ", \"path\": " + JsonString(path) + ", \"names\": [";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : ", ") + JsonString(names[i]);
  }
  text += "]";
  // Covers the member's own name only, trimmed of blanks; escaped bytes in the directories above
  // it show in path and names but add no raw member here.
  if (std::string raw = RawNameBytes(TrimBlanks(row.name)); !raw.empty()) {
    text += ", \"raw_name\": \"" + raw + "\"";
  }
  text +=
      ", \"kind\": \"" + std::string(MemberKindWord(row.kind)) +
      "\", \"address\": " + std::to_string(row.address) + ", \"size\": " +
      (row.kind == MemberKind::kFile ? std::to_string(row.file_size) : "null") +
      ", \"attributes\": \"" + words::AttributeText(row.attributes) +
      "\", \"created\": " + JsonStamp(row.created) +
      ", \"modified\": " + JsonStamp(row.modified) + "}";
  return text;
}

}  // namespace vq2::cli
