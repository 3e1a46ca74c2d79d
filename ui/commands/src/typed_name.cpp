#include "vq2/ui/typed_name.h"

#include "vq2/text.h"

namespace vq2::ui {

std::optional<std::string> VolumeBytesOf(std::string_view typed) {
  return Utf8ToLatin1(TrimBlanks(typed));
}

}  // namespace vq2::ui
