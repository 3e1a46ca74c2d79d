// The one conversion every widget of this library makes: a text of the
// commands' tables (UTF-8, not zero-terminated) as a QString.
#pragma once

#include <QString>
#include <string_view>

namespace vq2::qt {

inline QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace vq2::qt
