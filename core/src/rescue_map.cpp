/*
 * Converts a rescue map between its text form, a list of extents and an array with one status per
 * sector. Parsing and the conversion to sectors share one rule: extents start at 0, follow each
 * other without gap or overlap, and end exactly at kImageSize. Positions and sizes are in bytes
 * throughout, and become sector numbers only in the array.
 */
#include "vq2/rescue_map.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace vq2 {

namespace {

// ParseStatus casts a character found here straight to the enum, and WriteRescueMap casts it back,
// so the enum values must equal these characters.
constexpr std::string_view kStatusCharacters = "?*/-+";
constexpr std::string_view kCurrentStatusCharacters = "?*/-FG+";

// A carriage return counts as a blank, so lines that end in CR LF parse like the others. A blank
// line gives no fields.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r", at);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// A number as ddrescue reads one (strtoull with base 0).
std::optional<uint64_t> ParseNumber(std::string_view text) {
  // "0x1F" gives 31, "017" gives 15, and a lone "0" stays decimal. A bare "0x" is too short for
  // the hexadecimal branch and fails as octal at the "x".
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  uint64_t value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole field must be used up: "12k", "-1" and a value too large for 64 bits all give
  // nullopt.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

template <typename Status>
std::optional<Status> ParseStatus(std::string_view text,
                                  std::string_view allowed) {
  if (text.size() != 1 || allowed.find(text[0]) == std::string_view::npos)
    return std::nullopt;
  return static_cast<Status>(text[0]);
}

// Where the next extent must start, and the checks one more extent makes.
MapProblem NextExtentProblem(uint64_t expected, const MapExtent& extent) {
  // The order matters: at the last test position equals expected, which earlier calls kept within
  // kImageSize, so the subtraction cannot wrap. Comparing the size with the room left also avoids
  // adding position and size, which could overflow.
  if (extent.size == 0) return MapProblem::kEmptyExtent;
  if (extent.position < expected) return MapProblem::kOverlap;
  if (extent.position > expected) return MapProblem::kGap;
  if (extent.size > kImageSize - extent.position) return MapProblem::kPastEnd;
  return MapProblem::kNone;
}

// The covering test of ParseRescueMap over a map value.
MapError CoverageError(const RescueMap& map) {
  // Errors from here carry line number 0, as a map value has no text lines.
  uint64_t expected = 0;
  for (const MapExtent& extent : map.extents) {
    MapProblem problem = NextExtentProblem(expected, extent);
    if (problem != MapProblem::kNone) return {problem, 0};
    expected = extent.position + extent.size;
  }
  // A map without extents leaves expected at 0 and is refused here.
  if (expected != kImageSize) return {MapProblem::kShort, 0};
  if (map.current_position > kImageSize) return {MapProblem::kPastEnd, 0};
  return {};
}

std::string Hex(uint64_t value) {
  // Room for "0x", the 16 digits a 64-bit value can need, and the terminator. Eight digits are the
  // minimum, not a cut: 512 gives 0x00000200.
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX",
                static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// One untried extent over the whole image, which makes a rescue start from the beginning.
RescueMap NewRescueMap() {
  RescueMap map;
  map.extents.push_back({0, kImageSize, ExtentStatus::kNonTried});
  return map;
}

std::variant<RescueMap, MapError> ParseRescueMap(std::string_view text) {
  RescueMap map;
  bool have_status_line = false;
  uint64_t expected = 0;
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Counted before comments and blank lines are skipped, so an error names the line as an editor
    // shows it.
    ++line_number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline; the rest of the text is then dropped and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::vector<std::string_view> fields = Fields(line);
    if (fields.empty() || fields[0].front() == '#') continue;
    auto refuse = [line_number](MapProblem problem) {
      return MapError{problem, line_number};
    };
    if (!have_status_line) {
      // The pass number may be left out and is then taken as 0.
      if (fields.size() < 2 || fields.size() > 3)
        return refuse(MapProblem::kBadFieldCount);
      // "POSITION SIZE STATUS" first: the extents came without the line.
      if (fields.size() == 3 && ParseNumber(fields[1]))
        return refuse(MapProblem::kNoStatusLine);
      std::optional<uint64_t> position = ParseNumber(fields[0]);
      std::optional<uint64_t> pass =
          fields.size() == 3 ? ParseNumber(fields[2]) : uint64_t{0};
      // The pass is tested against 32 bits here because it is narrowed when stored.
      if (!position || !pass || *pass > UINT32_MAX)
        return refuse(MapProblem::kBadNumber);
      auto status =
          ParseStatus<CurrentStatus>(fields[1], kCurrentStatusCharacters);
      if (!status) return refuse(MapProblem::kBadStatus);
      // A position equal to kImageSize is accepted: it is where a rescue stands after the last
      // sector.
      if (*position > kImageSize) return refuse(MapProblem::kPastEnd);
      map.current_position = *position;
      map.current_status = *status;
      map.current_pass = static_cast<uint32_t>(*pass);
      have_status_line = true;
      continue;
    }
    if (fields.size() != 3) return refuse(MapProblem::kBadFieldCount);
    std::optional<uint64_t> position = ParseNumber(fields[0]);
    std::optional<uint64_t> size = ParseNumber(fields[1]);
    if (!position || !size) return refuse(MapProblem::kBadNumber);
    auto status = ParseStatus<ExtentStatus>(fields[2], kStatusCharacters);
    if (!status) return refuse(MapProblem::kBadStatus);
    MapExtent extent{*position, *size, *status};
    MapProblem problem = NextExtentProblem(expected, extent);
    if (problem != MapProblem::kNone) return refuse(problem);
    map.extents.push_back(extent);
    expected = extent.position + extent.size;
  }
  // Also the answer to empty text and to text that holds nothing but comments.
  if (!have_status_line) return MapError{MapProblem::kNoStatusLine, 0};
  if (expected != kImageSize) return MapError{MapProblem::kShort, 0};
  return map;
}

std::string WriteRescueMap(const RescueMap& map,
                           std::string_view command_line) {
  // A line break in the command line would end the comment early and leave the rest to be parsed
  // as map data.
  std::string line(command_line);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; },
      ' ');
  std::string text = "# Mapfile. Created by vq2 rescue\n# Command line: ";
  text += line;
  text += "\n# current_pos  current_status  current_pass\n";
  text += Hex(map.current_position) + "     " +
          static_cast<char>(map.current_status) + "               " +
          std::to_string(map.current_pass) + "\n";
  text += "#      pos        size  status\n";
  for (std::size_t i = 0; i < map.extents.size();) {
    // Neighbours with one status are joined in the text while the map itself stays unchanged:
    // finished extents at 0 and 0x200, each 0x200 long, become a single line of size 0x400.
    MapExtent merged = map.extents[i];
    for (++i;
         i < map.extents.size() && map.extents[i].status == merged.status &&
         map.extents[i].position == merged.position + merged.size;
         ++i) {
      merged.size += map.extents[i].size;
    }
    text += Hex(merged.position) + "  " + Hex(merged.size) + "  " +
            static_cast<char>(merged.status) + "\n";
  }
  return text;
}

std::variant<SectorStatuses, MapError> ToSectorStatuses(const RescueMap& map) {
  // Must come before the fill: it keeps the writes inside the array and makes the extents reach
  // every sector.
  if (MapError error = CoverageError(map); error.problem != MapProblem::kNone)
    return error;
  SectorStatuses statuses;
  for (const MapExtent& extent : map.extents) {
    // A sector holds a single status, so an extent that starts or ends inside one cannot be
    // stored.
    if (extent.position % kSectorSize != 0 || extent.size % kSectorSize != 0)
      return MapError{MapProblem::kNotSectorAligned, 0};
    std::fill_n(statuses.begin() + extent.position / kSectorSize,
                extent.size / kSectorSize, extent.status);
  }
  return statuses;
}

RescueMap FromSectorStatuses(const SectorStatuses& statuses,
                             uint64_t current_position,
                             CurrentStatus current_status,
                             uint32_t current_pass) {
  RescueMap map{current_position, current_status, current_pass, {}};
  // Each extent runs up to the next change of status. The statuses + + - + give three extents, of
  // 2, 1 and 1 sectors, which together cover the volume without gaps, as ToSectorStatuses
  // requires.
  for (uint32_t first = 0; first < kVolumeSectors;) {
    uint32_t end = first + 1;
    while (end < kVolumeSectors && statuses[end] == statuses[first]) ++end;
    map.extents.push_back({uint64_t{first} * kSectorSize,
                           uint64_t{end - first} * kSectorSize,
                           statuses[first]});
    first = end;
  }
  return map;
}

uint32_t CountSectors(const SectorStatuses& statuses, ExtentStatus status) {
  return static_cast<uint32_t>(
      std::count(statuses.begin(), statuses.end(), status));
}

}  // namespace vq2
