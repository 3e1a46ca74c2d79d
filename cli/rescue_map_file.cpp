/*
 * Loads a rescue map from a host file in stages: its length, its bytes, its text parsed, its
 * extents turned into sector statuses. The first stage that fails prints one message and ends the
 * read with nullopt. The unread sectors are then taken from a map that has passed them all, so
 * that step needs no error path of its own.
 */
#include "rescue_map_file.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>

#include "vq2/damage_report.h"
#include "vq2/host/host_file.h"
#include "vq2/layout.h"

namespace vq2::cli {
namespace {

struct ProblemWords {
  MapProblem problem;
  const char* words;
};

constexpr ProblemWords kProblemWords[] = {
    {MapProblem::kNoStatusLine, "no current-position line before the extents"},
    {MapProblem::kBadNumber, "a position, size or pass that is no number"},
    {MapProblem::kBadStatus, "a status that is no mapfile status"},
    {MapProblem::kBadFieldCount, "too few or too many fields"},
    {MapProblem::kEmptyExtent, "an extent of size 0"},
    {MapProblem::kGap, "an extent starts after the end of the one before"},
    {MapProblem::kOverlap, "an extent starts before the end of the one before"},
    {MapProblem::kPastEnd, "it runs past the end of the disk"},
    {MapProblem::kShort, "its extents end before the end of the disk"},
    {MapProblem::kNotSectorAligned, "an extent starts or ends inside a sector"},
};

std::string ProblemText(const MapError& error) {
  std::string text = "not a rescue map";
  if (error.line != 0) text += " (line " + std::to_string(error.line) + ")";
  for (const ProblemWords& entry : kProblemWords) {
    if (entry.problem == error.problem) return text + ": " + entry.words;
  }
  // Reached only for a problem without a row in kProblemWords; the message then gives no reason.
  return text;
}

}  // namespace

std::optional<RescueMap> ReadRescueMapFile(Streams streams,
                                           const std::string& path) {
  const std::string subject = path;
  std::optional<uint64_t> length = host::HostFileLength(path);
  if (!length) {
    Fail(streams, subject, "cannot read the rescue map: no such regular file");
    return std::nullopt;
  }
  // A mapfile of a floppy is a few lines; this is no map.
  if (*length > kImageSize) {
    Fail(streams, subject, "too long for a rescue map");
    return std::nullopt;
  }
  // The length check above also keeps this cast from cutting the length short.
  HostFileBytes bytes =
      host::ReadHostFile(path, static_cast<uint32_t>(*length));
  // A read error is told ahead of a change, since strerror has words only for the former.
  if (bytes.error != 0 || bytes.changed) {
    Fail(streams, subject,
         "cannot read the rescue map: " +
             std::string(bytes.error ? std::strerror(bytes.error)
                                     : "it changed while it was read"));
    return std::nullopt;
  }
  const std::string text(bytes.bytes.begin(), bytes.bytes.end());
  std::variant<RescueMap, MapError> map = ParseRescueMap(text);
  if (const MapError* error = std::get_if<MapError>(&map)) {
    Fail(streams, subject, ProblemText(*error));
    return std::nullopt;
  }
  // Converted only as a check: the statuses are dropped and the map itself is returned, so callers
  // may convert it again without meeting an error.
  std::variant<SectorStatuses, MapError> statuses =
      ToSectorStatuses(std::get<RescueMap>(map));
  if (const MapError* error = std::get_if<MapError>(&statuses)) {
    Fail(streams, subject, ProblemText(*error));
    return std::nullopt;
  }
  return std::get<RescueMap>(map);
}

std::optional<SectorSet> ReadUnreadSectors(Streams streams,
                                           const std::string& path) {
  std::optional<RescueMap> map = ReadRescueMapFile(streams, path);
  if (!map) return std::nullopt;
  // std::get would throw on a MapError, but ReadRescueMapFile has already converted this same map
  // with success.
  return UnreadSectors(std::get<SectorStatuses>(ToSectorStatuses(*map)));
}

}  // namespace vq2::cli
