/*
 * Joins lines with kCrLf between them; an empty list gives an empty string.
 */
#include "vq2/ui/volume_text.h"

namespace vq2::ui {

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += kCrLf;
    text += lines[i];
  }
  return text;
}

}  // namespace vq2::ui
