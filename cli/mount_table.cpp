/*
 * Turns mountinfo text into the list of vq2 mounts and finds the one whose source is a given
 * image. Each line is split at blanks before its escapes are undone, so a path with a blank in it
 * stays one field. The lookup goes by stat, not by path text.
 */
#include "mount_table.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace vq2::cli {
namespace {

// A mount table field with its octal escapes (\040 for a blank) undone.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash: \040 gives 0, then 4, then 4 * 8 + 0 = 32, a
    // blank. Anything else is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (std::size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::vector<VolumeMount> VolumeMounts(std::istream& table) {
  std::vector<VolumeMount> mounts;
  for (std::string line; std::getline(table, line);) {
    // The mount point is the fifth field; type and source follow the "-".
    std::istringstream fields(line);
    std::vector<std::string> before;
    std::string field;
    while (fields >> field && field != "-") before.push_back(field);
    std::string type;
    std::string source;
    fields >> type >> source;
    // A line without "-" leaves type empty and is passed over; the size check guards before[4].
    if (before.size() >= 5 && type == kMountType) {
      mounts.push_back({Unescape(before[4]), Unescape(source)});
    }
  }
  return mounts;
}

std::vector<VolumeMount> VolumeMounts() {
  std::ifstream table("/proc/self/mountinfo");
  return VolumeMounts(table);
}

std::optional<std::string> MountPointOf(
    const std::filesystem::path& image,
    const std::vector<VolumeMount>& mounts) {
  struct stat wanted {};
  if (::stat(image.c_str(), &wanted) != 0) return std::nullopt;
  for (const VolumeMount& mount : mounts) {
    struct stat source {};
    // Inode numbers are unique only within a device, so both must match; a source stat refuses is
    // skipped.
    if (::stat(mount.source.c_str(), &source) == 0 &&
        source.st_dev == wanted.st_dev && source.st_ino == wanted.st_ino) {
      return mount.mount_point;
    }
  }
  return std::nullopt;
}

}  // namespace vq2::cli
