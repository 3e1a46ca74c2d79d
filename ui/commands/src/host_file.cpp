/*
 * Builds the three-line name, size and date text for a host file, with the caller's labels, so
 * images and other files share one layout.
 */
#include "vq2/ui/host_file.h"

#include "vq2/ui/volume_text.h"

namespace vq2::ui {

std::string FileInfoText(const FileInfoLabels& labels,
                         const std::filesystem::path& path, uint64_t size,
                         std::string_view date_time) {
  return JoinLines({std::string(labels.name) + path.string(),
                    std::string(labels.size) + std::to_string(size) + " bytes",
                    std::string(labels.date_time) + std::string(date_time)});
}

}  // namespace vq2::ui
