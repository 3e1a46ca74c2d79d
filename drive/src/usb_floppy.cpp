/*
 * Walks a host tree's sysfs block folder and returns the device nodes of removable disks whose
 * size is exactly one volume's.
 */
#include "vq2/drive/usb_floppy.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

#include "vq2/layout.h"

namespace vq2::drive {
namespace {

// The first word of a sysfs attribute file; empty when it cannot be read.
std::string AttributeOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

std::vector<std::filesystem::path> FindUsbFloppies(const HostTree& tree) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  const std::string floppy_size = std::to_string(kVolumeSectors);
  // A block folder that cannot be opened sets error and yields no entries, so the result is empty.
  for (const auto& entry :
       std::filesystem::directory_iterator(tree.sysfs / "block", error)) {
    const std::filesystem::path& block = entry.path();
    if (AttributeOf(block / "removable") != "1") continue;
    // Compared as text; sysfs counts size in 512-byte units, whatever the device's own block size.
    if (AttributeOf(block / "size") != floppy_size) continue;
    std::filesystem::path device = tree.dev / block.filename();
    if (std::filesystem::exists(device, error)) found.push_back(device);
  }
  // Directory order is unspecified, so sorting keeps the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace vq2::drive
