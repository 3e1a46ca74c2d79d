#include "damage_words.h"

#include <cstdint>
#include <string>
#include <vector>

#include "terminal_names.h"

namespace vq2::cli {
namespace {

std::string RangesText(const std::vector<SectorRange>& ranges) {
  std::string text;
  for (const SectorRange& range : ranges) {
    text += (text.empty() ? "" : ", ") + SectorsText(range);
  }
  return text;
}

struct StructureWords {
  SystemStructure structure;
  const char* name;
  const char* cost;
};

constexpr StructureWords kStructureWords[] = {
    {SystemStructure::kBootSector, "the boot sector",
     "the volume's name, serial and layout are lost"},
    {SystemStructure::kMat, "the MAT", "the volume's counts are lost"},
    {SystemStructure::kDat, "the DAT",
     "the allocation must be rebuilt from the directories (vq2 check)"},
    {SystemStructure::kRdt, "the RDT", "the root directory is lost"},
};

std::string StructureLine(const StructureDamage& damage) {
  for (const StructureWords& words : kStructureWords) {
    if (words.structure != damage.structure) continue;
    return std::string(words.name) + " (" + SectorsText(damage.place) +
           (damage.place_assumed ? ", where a new volume puts it" : "") +
           ") unread: " + words.cost;
  }
  return {};
}

std::string MemberLine(const MemberDamage& damage) {
  const std::string path = Shown(damage.path);
  if (damage.descriptor_unread) {
    return path + ": the descriptor at sector " +
           std::to_string(damage.descriptor) +
           " unread: a member's name and data are lost";
  }
  std::string line = path + ": " + std::to_string(damage.unread_sectors) +
                     " of " + std::to_string(damage.sectors) +
                     " sectors unread";
  if (!damage.unread.empty()) line += " (" + RangesText(damage.unread) + ")";
  if (damage.members_unknown) line += "; some of its members are unknown";
  return line;
}

}  // namespace

std::string SectorsText(const SectorRange& range) {
  if (range.count == 1) return "sector " + std::to_string(range.first);
  return "sectors " + std::to_string(range.first) + "-" +
         std::to_string(range.first + range.count - 1);
}

std::string BytesText(const std::vector<ByteRange>& ranges) {
  std::string text;
  for (const ByteRange& range : ranges) {
    text += (text.empty() ? "bytes " : ", ") + std::to_string(range.first) +
            "-" + std::to_string(range.first + range.count - 1);
  }
  return text;
}

std::string UnreadBytesText(const std::vector<ByteRange>& ranges,
                            bool written) {
  return BytesText(ranges) +
         (written ? " unread, written as zeros"
                  : " unread; not copied (--salvage copies it with zeros "
                    "there)");
}

std::vector<std::string> DamageLines(const DamageReport& report) {
  std::vector<std::string> lines;
  for (const StructureDamage& damage : report.structures) {
    lines.push_back(StructureLine(damage));
  }
  for (const MemberDamage& damage : report.members) {
    lines.push_back(MemberLine(damage));
  }
  return lines;
}

}  // namespace vq2::cli
