// USB floppy drives: the host shows one as a removable SCSI disk (/dev/sdX)
// of 2880 sectors, not as /dev/fd0, so disk_kivo looks for them when a
// drive's standard device is missing.
#pragma once

#include <filesystem>
#include <vector>

namespace vq2::drive {

// Where the host describes its block devices and keeps their nodes; a test
// hands in a tree of its own.
struct HostTree {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
};

// The devices of every 1.44 MB removable disk the host has: each
// sysfs/block/NAME whose "removable" reads 1 and whose "size" (in 512-byte
// units) reads 2880, as dev/NAME when that node exists, in name order.
// Anything unreadable is passed over; reads nothing but those two files.
std::vector<std::filesystem::path> FindUsbFloppies(const HostTree& tree);

}  // namespace vq2::drive
