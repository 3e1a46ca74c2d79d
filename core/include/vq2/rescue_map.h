// The rescue map: which parts of a medium have been read, which failed and
// which are still to try, as a typed value, and its text in the mapfile
// format of GNU ddrescue, so that ddrescuelog and other tools read what a
// rescue wrote and a rescue resumes from what they wrote.
//
// The text is comment lines starting with '#', one line
// "POSITION CURRENT_STATUS [CURRENT_PASS]" and then one line
// "POSITION SIZE STATUS" per extent, in bytes. Pure: text in, text out; the
// caller reads and writes the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vq2/layout.h"

namespace vq2 {

// What is known of an extent; the values are the mapfile's characters.
enum class ExtentStatus : char {
  kNonTried = '?',
  kNonTrimmed = '*',
  kNonScraped = '/',
  kBadSector = '-',
  kFinished = '+',
};

// What the rescue was doing at the current position; the mapfile's
// characters.
enum class CurrentStatus : char {
  kCopying = '?',
  kTrimming = '*',
  kScraping = '/',
  kRetrying = '-',
  kFilling = 'F',
  kGenerating = 'G',
  kFinished = '+',
};

// A run of bytes of the medium with one status.
struct MapExtent {
  uint64_t position = 0;
  uint64_t size = 0;
  ExtentStatus status = ExtentStatus::kNonTried;
  friend bool operator==(const MapExtent&, const MapExtent&) = default;
};

struct RescueMap {
  uint64_t current_position = 0;  // bytes
  CurrentStatus current_status = CurrentStatus::kCopying;
  uint32_t current_pass = 1;  // 0 when the text gave none
  // In order of position, each starting where the one before ends, from 0
  // to kImageSize.
  std::vector<MapExtent> extents;
  friend bool operator==(const RescueMap&, const RescueMap&) = default;
};

// Why a text or a map was refused.
enum class MapProblem : uint8_t {
  kNone,
  kNoStatusLine,      // no current-position line before the extents
  kBadNumber,         // a position, size or pass that is no number
  kBadStatus,         // a status that is not one of the mapfile's characters
  kBadFieldCount,     // a line with too few or too many fields
  kEmptyExtent,       // an extent of size 0
  kGap,               // an extent starts after the end of the one before
  kOverlap,           // an extent starts before the end of the one before
  kPastEnd,           // an extent, or the current position, runs past the end
  kShort,             // the extents end before kImageSize
  kNotSectorAligned,  // an extent boundary inside a 512-byte sector
};

struct MapError {
  MapProblem problem = MapProblem::kNone;
  std::size_t line = 0;  // 1-based line of the text; 0 for a map value
  friend bool operator==(const MapError&, const MapError&) = default;
};

// The map of a medium never read: one non-tried extent, copying at 0.
RescueMap NewRescueMap();

// Reads mapfile text. Blank lines and lines starting with '#' (after
// blanks) are passed over; fields are separated by blanks or tabs; numbers
// are read as ddrescue reads them: "0x" hexadecimal, a leading "0" octal,
// else decimal.
// Refuses, with the line:
//   - kNoStatusLine: no line before the extents, or none at all;
//   - kBadFieldCount, kBadNumber, kBadStatus: a line that is not
//     "POSITION STATUS [PASS]" (the first) or "POSITION SIZE STATUS";
//   - kEmptyExtent, kGap, kOverlap, kPastEnd: extents that are not one after
//     another from 0, or a current position past kImageSize;
//   - kShort (line 0): extents ending before kImageSize.
std::variant<RescueMap, MapError> ParseRescueMap(std::string_view text);

// Mapfile text for map: the comment header "# Mapfile. Created by vq2
// rescue" and "# Command line: " with command_line (line breaks become
// blanks), the current-position line, and the extents with adjacent extents
// of one status merged; positions and sizes as "0x" and at least eight
// upper-case hexadecimal digits, as ddrescue writes them.
std::string WriteRescueMap(const RescueMap& map, std::string_view command_line);

// The status of every sector of the medium.
using SectorStatuses = std::array<ExtentStatus, kVolumeSectors>;

// The sectors' statuses of map.
// Refuses:
//   - kNotSectorAligned: an extent that starts or ends inside a sector;
//   - kGap, kOverlap, kPastEnd, kShort, kEmptyExtent: extents that do not
//     cover the medium once, as ParseRescueMap checks.
std::variant<SectorStatuses, MapError> ToSectorStatuses(const RescueMap& map);

// The map of statuses: adjacent sectors of one status merged into one
// extent; the current position, status and pass as given.
RescueMap FromSectorStatuses(const SectorStatuses& statuses,
                             uint64_t current_position,
                             CurrentStatus current_status,
                             uint32_t current_pass);

// How many sectors of statuses have status.
uint32_t CountSectors(const SectorStatuses& statuses, ExtentStatus status);

}  // namespace vq2
