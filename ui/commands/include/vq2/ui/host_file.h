// The host-file queries and the copy the commands need: length, the date and
// time of the last change as text, and a whole-file copy that replaces its
// target only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vq2::ui {

// The length in bytes of the regular file at path; nullopt when there is no
// such file or it cannot be measured.
std::optional<uint64_t> HostFileLength(const std::filesystem::path& path);

// The local date and time of the file's last change, "dd/mm/yyyy hh:mm:ss";
// empty when the file cannot be queried.
std::string HostFileDateTime(const std::filesystem::path& path);

// Copies the file at source to target: the bytes go to a new file beside
// the target, which is flushed and then renamed onto the target, replacing
// what was there. On failure the target is left as it was and nothing else
// is left behind. Returns 0, or the host error number of the failed step.
int CopyHostFile(const std::filesystem::path& source,
                 const std::filesystem::path& target);

// Whether the two paths name one existing file (another spelling of the
// same path, a link).
bool SameHostFile(const std::filesystem::path& a,
                  const std::filesystem::path& b);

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
