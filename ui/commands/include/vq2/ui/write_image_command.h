// disk_kivo's "Write Image File to Disk..." (kivoWriteImage): a whole VQ2
// image file written onto the chosen medium, track by track, each track read
// back and compared.
#pragma once

#include <string_view>

#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

inline constexpr std::string_view kWriteImageTitle =
    " Write Image File to Disk";
inline constexpr std::string_view kWriteImageDialogTitle =
    "WRITE FS IMAGE FILE TO DISK";

// "Write Image File to Disk...": shows the open dialog (titled
// kWriteImageDialogTitle, the image filter); Cancel does nothing, a failed
// dialog warns as "Open KIVO Image" does. Then writes the chosen image onto
// the medium with the hourglass and the transfer progress (sectors written
// of 2880), and shows a notice that it was written and verified, or a
// warning naming the first sector at fault.
// Refuses, with a warning titled kWriteImageTitle and nothing written:
//   - a file that is no image ("PATH : has 1000 bytes, an image has
//     1474560", a folder, a missing file) or cannot be read;
//   - an image that holds no Corvane file system;
//   - the image file the medium itself is (image mode).
// Asks first, Yes or No, when the medium holds a Corvane volume, naming its
// label; No writes nothing.
// Writes, in order, for each of the 160 tracks:
//   1. its 18 sectors, from the image, to the medium;
//   2. reads them back and compares them.
// The first failure stops the write, the tracks before it stay written.
// Afterwards the volume is mounted again from the new boot sector, without a
// word in the label, so the commands that follow work on what the medium
// holds now.
void WriteImageFileToDisk(Session& session, const MediumInfo& medium);

}  // namespace vq2::ui
