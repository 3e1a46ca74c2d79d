/*
 * Builds the text lines that describe a volume, and explains why a mount attempt did not find a
 * VQ2 volume. The describing functions share VolumeLines and differ in how the name is trimmed and
 * in what they put in front. NotAVolumeReason instead replays the order of the mount's reads and
 * reports the first structure without its signature.
 */
#include "vq2/words/volume_text.h"

#include <cstdint>
#include <optional>

#include "vq2/layout.h"
#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::words {
namespace {

// Byte counts are taken in 64 bits: a damaged MAT may hold any count.
std::string SizeLine(uint32_t sectors) {
  // The braces widen the sector count before the multiplication; widening the product afterwards
  // could come too late to keep its high bits.
  return "Volume Size : " + std::to_string(sectors) + " sectors  ( " +
         std::to_string(uint64_t{sectors} * kSectorSize) + " bytes )";
}

std::string FreeLine(uint32_t sectors) {
  return "Free Sectors : " + std::to_string(sectors) + "  ( " +
         std::to_string(uint64_t{sectors} * kSectorSize) + " bytes )";
}

// The name is passed apart from the state so that each caller decides whether its blanks are
// trimmed. The result is five lines, the third of them empty.
std::vector<std::string> VolumeLines(std::string_view name,
                                     const VolumeState& state) {
  return {"FS Volume Name : " + VolumeToUtf8(name),
          "Volume Serial No : " + SerialText(state.volume_serial), "",
          SizeLine(state.volume_size), FreeLine(state.free_sector_count)};
}

}  // namespace

std::string OperationSystemNameLine(std::string_view name) {
  return "Operation System Name : " + VolumeToUtf8(name);
}

// Keeps the blanks of the stored name, unlike VolumeInfoLines, and puts an empty line first,
// making six lines.
std::vector<std::string> MountedVolumeLines(const VolumeState& state) {
  std::vector<std::string> lines = VolumeLines(state.volume_name, state);
  lines.insert(lines.begin(), "");
  return lines;
}

std::vector<std::string> VolumeInfoLines(const VolumeState& state) {
  return VolumeLines(TrimBlanks(state.volume_name), state);
}

// The system name goes ahead of the empty line from MountedVolumeLines, which then separates it
// from the volume's own lines: seven in all.
std::vector<std::string> VolumeInformation(std::string_view operation_system,
                                           const VolumeState& state) {
  std::vector<std::string> lines = MountedVolumeLines(state);
  lines.insert(lines.begin(), OperationSystemNameLine(operation_system));
  return lines;
}

// An empty result means only that no structure judged lacked its signature; the mount may still
// have failed.
std::optional<std::string> NotAVolumeReason(const Volume& volume,
                                            const Outcome& mounted) {
  // The mount's reads in order, with the structure each fills; a failed
  // read ends the judging, since what it would have filled is not there.
  struct Read {
    Step step;
    std::optional<FixedStructure> structure;
  };
  static constexpr Read kReads[] = {
      {Step::kReadBootSector, FixedStructure::kBootSector},
      {Step::kReadMat, FixedStructure::kMat},
      {Step::kReadDat, std::nullopt},
      {Step::kReadRdt, FixedStructure::kRdt},
  };
  const VolumeState& state = volume.state();
  const std::string not_volume = "not a VQ2 volume: ";
  for (const Read& read : kReads) {
    // Must come before the signature test, or a structure that was never read would be reported as
    // lacking its signature. If the DAT read failed, for example, the boot sector and MAT are
    // judged and the RDT is not.
    if (!mounted.ok() && mounted.step == read.step) break;
    if (!read.structure || HasItsSignature(volume, *read.structure)) continue;
    switch (*read.structure) {
      case FixedStructure::kBootSector:
        return not_volume + "the boot sector has no 55 AA signature";
      case FixedStructure::kMat:
        return not_volume + "no MAT at sector " +
               std::to_string(state.mat_address);
      case FixedStructure::kRdt:
        return not_volume + "the root directory at sector " +
               std::to_string(state.rdt_address) + " has no RDT signature";
    }
  }
  return std::nullopt;
}

}  // namespace vq2::words
