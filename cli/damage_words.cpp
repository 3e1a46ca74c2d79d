#include "damage_words.h"

#include <cstdint>
#include <string>
#include <vector>

#include "terminal_names.h"
#include "vq2/words/rescue_text.h"

namespace vq2::cli {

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
    lines.push_back(words::StructureDamageText(damage));
  }
  for (const MemberDamage& damage : report.members) {
    lines.push_back(words::MemberDamageText(damage, Shown(damage.path)));
  }
  return lines;
}

}  // namespace vq2::cli
