#include "vq2/ui/typed_name.h"

#include <utility>

#include "vq2/text.h"

namespace vq2::ui {

std::optional<std::string> VolumeBytesOf(std::string_view typed) {
  return Utf8ToVolume(TrimBlanks(typed));
}

CheckedName CheckTypedName(std::string_view typed,
                           const NameWarnings& warnings) {
  std::optional<std::string> bytes = VolumeBytesOf(typed);
  if (!bytes) return {{}, kNotOnVolumeText};
  std::string_view warning;
  switch (CheckMemberName(*bytes)) {
    case NameProblem::kTooLong:
      warning = warnings.too_long;
      break;
    case NameProblem::kForbiddenCharacter:
      warning = warnings.invalid_chars;
      break;
    case NameProblem::kDotName:
      warning = warnings.dot_name;
      break;
    case NameProblem::kEmpty:      // each prompt ends on it before asking here
    case NameProblem::kEdgeBlank:  // trimmed above, as the flows take names
    case NameProblem::kNone:
      break;
  }
  return {std::move(*bytes), warning};
}

}  // namespace vq2::ui
