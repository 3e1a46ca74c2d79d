// What a volume's bytes must hold after any change the mount makes, read
// straight from an image: every live directory slot leads to a whole object
// that records that directory as its parent, and no sector has two owners.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vq2::test {

// The faults a single failed write must never leave, one line each:
//   - a live slot at a sector past the volume, at a sector the DAT calls
//     free, or at a sector that is no live FDT or DDT ("FDE", "DDE" are
//     deleted);
//   - an object whose recorded parent address or serial is not the
//     directory that lists it;
//   - a sector of an object's run that the DAT calls free or that another
//     object owns.
// Sectors used but owned by nothing, and a MAT free count other than the
// DAT's, are not counted here: a fault may leave them for vq2 check.
std::vector<std::string> DanglingEntries(std::span<const uint8_t> image);

// Everything DanglingEntries reports, and also sectors the DAT marks used
// that no object owns, and a MAT free count other than the DAT's count of
// free sectors: empty for a volume that a checker would call clean.
std::vector<std::string> Inconsistencies(std::span<const uint8_t> image);

}  // namespace vq2::test
