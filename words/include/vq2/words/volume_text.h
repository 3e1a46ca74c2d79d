// The volume-information lines: what a mount shows in the desktop programs,
// what "vq2 info" prints, and what the desktop shows after space was freed.
// Lines are UTF-8; names read from the volume (Latin-1 bytes) are converted
// here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq2/volume.h"

namespace vq2::words {

// "Operation System Name : " and the name (Latin-1): the first line of a
// mount.
std::string OperationSystemNameLine(std::string_view name);

// What a mount shows once the RDT is read: an empty line, the volume name,
// the serial, an empty line, the size and the free sectors. The name is
// shown as stored.
std::vector<std::string> MountedVolumeLines(const VolumeState& state);

// The lines that replace the label after space was freed: the same as
// MountedVolumeLines with the volume name trimmed and no leading empty line.
std::vector<std::string> VolumeInfoLines(const VolumeState& state);

// The seven lines of a mount, from the operating-system line on.
std::vector<std::string> VolumeInformation(std::string_view operation_system,
                                           const VolumeState& state);

// Why what a mount read is not a VQ2 volume: "not a VQ2 volume: " and the
// first of the fixed structures (boot sector, MAT, RDT) the mount read that
// lacks its signature. A structure the mount did not get to (mounted failed
// at or before its read) is not judged; nullopt when nothing read is wrong.
std::optional<std::string> NotAVolumeReason(const Volume& volume,
                                            const Outcome& mounted);

}  // namespace vq2::words
