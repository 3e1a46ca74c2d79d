/*
 * Puts the damage found by a rescue into single lines of text. SectorsText words one range, and
 * the structure and member lines build on it, the latter through RangesText. The functions only
 * format the counts and places they are given.
 */
#include "vq2/words/rescue_text.h"

#include <array>

namespace vq2::words {
namespace {

struct StructureWords {
  SystemStructure structure;
  const char* name;
  const char* cost;
};

// Searched by structure, so the order of rows does not matter; a structure without a row gets an
// empty text from StructureDamageText.
constexpr std::array kStructureWords = {
    StructureWords{SystemStructure::kBootSector, "the boot sector",
                   "the volume's name, serial and layout are lost"},
    StructureWords{SystemStructure::kMat, "the MAT",
                   "the volume's counts are lost"},
    // check --bad-map leaves an unread DAT alone; the rebuild is a later,
    // plain check, once nothing is left to lose.
    StructureWords{SystemStructure::kDat, "the DAT",
                   "the allocation must be rebuilt from the directories: once "
                   "the files are copied out, run vq2 check -y without "
                   "--bad-map"},
    StructureWords{SystemStructure::kRdt, "the RDT",
                   "the root directory is lost"},
};

}  // namespace

std::string SectorsText(const SectorRange& range) {
  if (range.count == 1) return "sector " + std::to_string(range.first);
  // The last sector is included: first 7 and count 3 end at 7 + 3 - 1 = 9. A range therefore needs
  // a count of at least 1.
  return "sectors " + std::to_string(range.first) + "-" +
         std::to_string(range.first + range.count - 1);
}

std::string RangesText(const std::vector<SectorRange>& ranges) {
  std::string text;
  for (const SectorRange& range : ranges) {
    // Text is empty only before the first range, so the separator falls between ranges and no list
    // gives an empty string.
    text += (text.empty() ? "" : ", ") + SectorsText(range);
  }
  return text;
}

std::string StructureDamageText(const StructureDamage& damage) {
  for (const StructureWords& words : kStructureWords) {
    if (words.structure != damage.structure) continue;
    // An assumed place is marked inside the brackets: "the MAT (sector 1, where a new volume puts
    // it) unread: ...".
    return std::string(words.name) + " (" + SectorsText(damage.place) +
           (damage.place_assumed ? ", where a new volume puts it" : "") +
           ") unread: " + words.cost;
  }
  return {};
}

std::string MemberDamageText(const MemberDamage& damage,
                             std::string_view shown_path) {
  const std::string path(shown_path);
  // Tested first, because this line replaces the sector counts altogether.
  if (damage.descriptor_unread) {
    return path + ": the descriptor at sector " +
           std::to_string(damage.descriptor) +
           " unread: a member's name and data are lost";
  }
  std::string line = path + ": " + std::to_string(damage.unread_sectors) +
                     " of " + std::to_string(damage.sectors) +
                     " sectors unread";
  // Without ranges the brackets are left out, not printed empty; the note on unknown members can
  // follow either form.
  if (!damage.unread.empty()) line += " (" + RangesText(damage.unread) + ")";
  if (damage.members_unknown) line += "; some of its members are unknown";
  return line;
}

std::string RescueCountsText(uint32_t rescued, uint32_t bad) {
  return std::to_string(rescued) + " sectors rescued, " + std::to_string(bad) +
         " bad";
}

}  // namespace vq2::words
