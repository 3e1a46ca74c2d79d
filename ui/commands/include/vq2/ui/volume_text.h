// How the desktop programs join the lines of a status-label text or a box.
// The volume-information lines themselves are shared with vq2 and live in
// vq2/words/volume_text.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vq2::ui {

// Lines of the status label are joined by CR LF.
inline constexpr std::string_view kCrLf = "\r\n";
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace vq2::ui
