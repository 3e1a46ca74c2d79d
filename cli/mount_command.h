// vq2 mount IMAGE MOUNTPOINT [-o ro] [-f] [-d], and vq2 umount DIR.
#pragma once

#include <functional>
#include <memory>

#include "support.h"
#include "vq2/sector_device.h"

namespace vq2::cli {

// Gives the device a mount works on in place of the image itself, or
// nullptr to use the image; a test build puts a fault-injecting device
// there. The device returned may keep image.
using MountDeviceHook =
    std::function<std::unique_ptr<SectorDevice>(SectorDevice& image)>;

// Registers mount and umount; a mount's transfers go through hook's
// device when it gives one.
void AddMountCommands(CLI::App& app, Action& action, MountDeviceHook hook);

}  // namespace vq2::cli
