/*
 * Changes the attribute byte or the modified stamp of a single descriptor sector. Both public
 * calls pass a sector test and a small edit to one shared routine, which reads the sector, tests
 * it, edits a copy and writes the whole sector back. No state is kept between calls.
 */
#include "vq2/descriptor_edits.h"

#include <algorithm>
#include <functional>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using internal::SectorArray;

// Reads the descriptor at address, refuses it unless `accepts`, applies
// edit and writes it back when that changed a byte.
Outcome EditDescriptor(Volume& volume, uint32_t address,
                       bool (*accepts)(ConstSectorBytes),
                       const std::function<void(SectorBytes)>& edit,
                       ProgressObserver* observer) {
  SectorArray descriptor{};
  if (Outcome read = internal::ReadOneSector(volume, Step::kReadDescriptor,
                                             address, descriptor, observer);
      !read.ok()) {
    return read;
  }
  if (!accepts(descriptor)) {
    return Outcome::Refused(Failure::kNotAFile, Step::kReadDescriptor);
  }
  // The sector as read is kept for comparison: setting the attribute value already there leaves
  // both equal, so the call succeeds without a write.
  SectorArray edited = descriptor;
  edit(edited);
  if (edited == descriptor) return Outcome::Success();
  // Both tests passed as accepts admit only file and directory descriptors, so what is not a
  // file's here is a directory's.
  const Step step =
      IsFileDescriptor(descriptor) ? Step::kWriteFdt : Step::kWriteDdt;
  return internal::WriteOneSector(volume, step, address, edited, observer);
}

bool IsMemberDescriptor(ConstSectorBytes sector) {
  return IsFileDescriptor(sector) || IsSubDirectoryDescriptor(sector);
}

bool IsStampedDescriptor(ConstSectorBytes sector) {
  return IsFileDescriptor(sector) || IsDirectoryDescriptor(sector);
}

}  // namespace

Outcome SetAttributeByte(Volume& volume, uint32_t address, uint8_t attributes,
                         ProgressObserver* observer) {
  return EditDescriptor(
      volume, address, IsMemberDescriptor,
      [attributes](SectorBytes sector) {
        sector[desc::kAttributes] = attributes;
      },
      observer);
}

Outcome SetModifiedStamp(Volume& volume, uint32_t address,
                         const DateTimeStamp& modified,
                         ProgressObserver* observer) {
  return EditDescriptor(
      volume, address, IsStampedDescriptor,
      [&modified](SectorBytes sector) {
        // Capturing modified by reference is sound because the edit runs before EditDescriptor
        // returns.
        std::copy(modified.begin(), modified.end(),
                  sector.begin() + desc::kModified);
      },
      observer);
}

}  // namespace vq2
