// What differs between two volumes: their fields, their objects and, when
// asked, their sectors. An object is the same object in both when its
// descriptor lies at the same address with the same identity: a
// directory's serial, a file's Created stamp (no operation changes it once
// the file is recorded). No text: kinds, facts and sector cells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vq2/outcome.h"
#include "vq2/sector_map.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2 {

enum class DiffObjectKind : uint8_t { kRoot, kDirectory, kFile, kStartup };

// One object as one volume holds it.
struct DiffObject {
  DiffObjectKind kind = DiffObjectKind::kFile;
  uint32_t address = 0;
  // Latin-1: "/", "/DOCS/B.TXT"; the startup file's name alone; empty when
  // the path would be longer than kMaxPathLength.
  std::string path;
  uint8_t attributes = 0;
  DateTimeStamp created{};
  DateTimeStamp modified{};
  uint32_t file_size = 0;  // files and the startup file
  uint32_t serial = 0;     // directories and the root
};

// Kinds in the order a front end lists the differences of one path.
enum class DifferenceKind : uint8_t {
  kStartup,     // the startup file is another one, or one side has none
  kRemoved,     // in the first volume only
  kAdded,       // in the second volume only
  kMoved,       // listed in another directory (its name may differ too)
  kRenamed,     // the same directory, another name
  kContent,     // a file's size or bytes
  kAttributes,  // the attribute byte
  kDates,       // Created or Modified
};

// One difference: first is the object in the first volume, second in the
// second; a side that has no such object is empty (kAdded: first, kRemoved:
// second, kStartup: the side without a startup file).
struct Difference {
  DifferenceKind kind = DifferenceKind::kContent;
  std::optional<DiffObject> first;
  std::optional<DiffObject> second;
};

// Consecutive sectors whose bytes differ, with what each volume holds
// there: one kind and one owner on each side throughout the range.
struct SectorDifference {
  uint32_t first = 0;
  uint32_t count = 0;
  SectorCell in_first;
  SectorCell in_second;
};

// The fields of a volume a comparison tells.
struct VolumeFields {
  std::string label;  // the RDT's name, trimmed (Latin-1)
  uint32_t serial = 0;
};

struct VolumeDiff {
  VolumeFields first;
  VolumeFields second;
  // Sorted: the startup file's first, then by path (the first volume's
  // path, the second's for an object added), then by kind.
  std::vector<Difference> differences;
  // In sector order; filled only when the sectors were asked for.
  std::vector<SectorDifference> sectors;

  bool same() const {
    return first.label == second.label && first.serial == second.serial &&
           differences.empty() && sectors.empty();
  }
};

// Which of the two volumes a failure was met on.
enum class DiffSide : uint8_t { kFirst, kSecond };

struct DiffResult {
  Outcome outcome;
  DiffSide failed_side = DiffSide::kFirst;  // when outcome failed
  VolumeDiff value;
  bool ok() const { return outcome.ok(); }
};

// Compares two mounted volumes. Each is read whole (every sector, as
// kReadVolume) and its live objects walked as MapSectors walks them
// (kReadTree; bounded, each directory once); with sectors, both are mapped
// (MapSectors) and the differing sectors grouped into ranges. A moved object is
// one whose directory is another object in the second volume; a member of a
// renamed directory is not moved. A file's content is its FileSize bytes in its
// runs, cut to what the volume holds.
// Refuses, naming the side: the first failed read (kReadVolume, kReadTree),
// and MapSectors' refusals.
// Writes nothing.
DiffResult DiffVolumes(Volume& first, Volume& second, bool sectors = false);

}  // namespace vq2
