/*
 * Splits a bar-separated filter string into consecutive pairs, each one FileFilter.
 */
#include "vq2/ui/dialogs.h"

namespace vq2::ui {

std::vector<FileFilter> ParseFilterList(std::string_view filter) {
  std::vector<std::string_view> parts;
  while (!filter.empty()) {
    std::size_t bar = filter.find('|');
    parts.push_back(filter.substr(0, bar));
    if (bar == std::string_view::npos) break;
    filter.remove_prefix(bar + 1);
  }
  std::vector<FileFilter> filters;
  // A last part without a partner is dropped: "a|b|c" gives only {a, b}.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    filters.push_back({std::string(parts[i]), std::string(parts[i + 1])});
  }
  return filters;
}

}  // namespace vq2::ui
