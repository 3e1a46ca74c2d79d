// How the commands show a host file: its name, size and date and time in
// three label lines. The facts themselves come from the host room.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vq2/host/host_file.h"

namespace vq2::ui {

// The words of the three lines that show a host file: its name, its size
// and its date and time.
struct FileInfoLabels {
  std::string_view name;
  std::string_view size;
  std::string_view date_time;
};

// name + path, CR LF, size + the size in decimal + " bytes", CR LF,
// date_time + the date and time text.
std::string FileInfoText(const FileInfoLabels& labels,
                         const std::filesystem::path& path, uint64_t size,
                         std::string_view date_time);

}  // namespace vq2::ui
