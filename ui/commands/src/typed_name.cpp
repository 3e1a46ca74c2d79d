#include "vq2/ui/typed_name.h"

#include <utility>

#include "vq2/text.h"

namespace vq2::ui {

std::optional<std::string> VolumeBytesOf(std::string_view typed) {
  return Utf8ToLatin1(TrimBlanks(typed));
}

CheckedName CheckMemberName(std::string_view typed,
                            const NameWarnings& warnings) {
  std::optional<std::string> bytes = VolumeBytesOf(typed);
  if (!bytes) return {{}, kNotLatin1Text};
  std::string_view warning;
  if (bytes->size() > kMaxNameLength) {
    warning = warnings.too_long;
  } else if (HasForbiddenNameChar(*bytes)) {
    warning = warnings.invalid_chars;
  }
  return {std::move(*bytes), warning};
}

}  // namespace vq2::ui
