#include "vq2/words/volume_text.h"

#include <cstdint>

#include "vq2/layout.h"
#include "vq2/text.h"
#include "vq2/words/field_text.h"

namespace vq2::words {
namespace {

// Byte counts are taken in 64 bits: a damaged MAT may hold any count.
std::string SizeLine(uint32_t sectors) {
  return "Volume Size : " + std::to_string(sectors) + " sectors  ( " +
         std::to_string(uint64_t{sectors} * kSectorSize) + " bytes )";
}

std::string FreeLine(uint32_t sectors) {
  return "Free Sectors : " + std::to_string(sectors) + "  ( " +
         std::to_string(uint64_t{sectors} * kSectorSize) + " bytes )";
}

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

std::vector<std::string> MountedVolumeLines(const VolumeState& state) {
  std::vector<std::string> lines = VolumeLines(state.volume_name, state);
  lines.insert(lines.begin(), "");
  return lines;
}

std::vector<std::string> VolumeInfoLines(const VolumeState& state) {
  return VolumeLines(TrimBlanks(state.volume_name), state);
}

std::vector<std::string> VolumeInformation(std::string_view operation_system,
                                           const VolumeState& state) {
  std::vector<std::string> lines = MountedVolumeLines(state);
  lines.insert(lines.begin(), OperationSystemNameLine(operation_system));
  return lines;
}

}  // namespace vq2::words
