/*
 * Moves a file or subdirectory into another directory, or renames it in place when both
 * directories are equal. Lookups and refusals come first; then the new entry is added, the
 * member's descriptor is rewritten to name its new parent, and the old entry is removed last. A
 * stop before that last step leaves the old entry where it was, so the member can still be reached
 * through its old directory.
 */
#include "vq2/move.h"

#include <optional>

#include "sector_walk.h"
#include "vq2/descriptors.h"
#include "vq2/directory_walk.h"
#include "vq2/entries.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using internal::ReadOneSector;
using internal::SectorArray;
using internal::WriteOneSector;

// Whether `to` is the directory at address or lies below it: the parents
// `to` records are followed up to the root.
Outcome RefuseMoveBelowItself(Volume& volume, uint32_t address,
                              const DirectoryRef& to,
                              ProgressObserver* observer) {
  constexpr Step kStep = Step::kReadParentDescriptor;
  uint32_t at = to.address;
  for (uint32_t steps = 0; steps < kMaxDescriptorChain; ++steps) {
    // Tested before the read, so moving a directory into itself is refused at the first step.
    // Moving 5 into 9, where 9 has parent 7 and 7 has parent 5, visits 9, 7, 5 and is refused
    // there.
    if (at == address) return Outcome::Refused(Failure::kMovesIntoItself);
    SectorArray descriptor;
    if (Outcome read = ReadOneSector(volume, kStep, at, descriptor, observer);
        !read.ok()) {
      return read;
    }
    // Reaching the root without meeting address proves that the target lies outside the moved
    // directory.
    if (HasSignature(descriptor, desc::kRdt)) return Outcome::Success();
    if (!IsSubDirectoryDescriptor(descriptor)) {
      return Outcome::Refused(Failure::kDamaged, kStep);
    }
    at = ReadU32(descriptor, desc::kParentAddress);
  }
  // A way up longer than the volume has sectors goes round in circles.
  return Outcome::Refused(Failure::kDamaged, kStep);
}

}  // namespace

Outcome MoveMember(Volume& volume, uint32_t address, const DirectoryRef& from,
                   const DirectoryRef& to, std::string_view new_name,
                   ProgressObserver* observer) {
  SectorArray descriptor;
  if (Outcome read = ReadOneSector(volume, Step::kReadDescriptor, address,
                                   descriptor, observer);
      !read.ok()) {
    return read;
  }
  const bool is_directory = IsSubDirectoryDescriptor(descriptor);
  if (!is_directory && !IsFileDescriptor(descriptor)) {
    return Outcome::Refused(Failure::kNotAFile, Step::kReadDescriptor);
  }
  const Step write_step = is_directory ? Step::kWriteDdt : Step::kWriteFdt;

  // A plain rename: the entry in the directory stays as it is, and one descriptor write does the
  // whole job.
  if (to == from) {
    SetDescriptorName(descriptor, new_name);
    return WriteOneSector(volume, write_step, address, descriptor, observer);
  }

  // A file has nothing below it, so the climb is needed for directories alone.
  if (is_directory) {
    if (Outcome below = RefuseMoveBelowItself(volume, address, to, observer);
        !below.ok()) {
      return below;
    }
  }
  // Looked up before anything is added to the target, so a failed lookup ends the move with the
  // member still in its old place.
  Result<ParentSlot> old_slot =
      FindParentSlot(volume, from.address, from.serial, address, observer);
  if (!old_slot.ok()) return old_slot.outcome;
  // The descriptor AddEntry stamps must be the directory the caller named.
  SectorArray target;
  if (Outcome read = ReadOneSector(volume, Step::kReadParentDescriptor,
                                   to.address, target, observer);
      !read.ok()) {
    return read;
  }
  if (!IsDirectoryDescriptor(target)) {
    return Outcome::Refused(Failure::kNotADirectory,
                            Step::kReadParentDescriptor);
  }
  if (ReadU32(target, desc::kSerial) != to.serial) {
    return Outcome::Refused(Failure::kWrongSerial, Step::kReadParentDescriptor);
  }
  if (Outcome reserved = ReserveEntry(volume, to, observer); !reserved.ok()) {
    return reserved;
  }

  if (Outcome added = AddEntry(volume, to, address, observer); !added.ok()) {
    return added;
  }
  // Parent address, parent serial and name go out in one sector write, so the descriptor does not
  // name the new parent under the old name in between.
  WriteU32(descriptor, desc::kParentAddress, to.address);
  WriteU32(descriptor, desc::kParentSerialLow, to.serial);
  SetDescriptorName(descriptor, new_name);
  if (Outcome write =
          WriteOneSector(volume, write_step, address, descriptor, observer);
      !write.ok()) {
    return write;
  }

  // The slot's sector is read again just before it changes.
  ParentSlot& found = old_slot.value;
  if (Outcome reread = RereadParentSlot(volume, found, address, observer);
      !reread.ok()) {
    return reread;
  }
  return RemoveEntry(volume, found, observer);
}

}  // namespace vq2
