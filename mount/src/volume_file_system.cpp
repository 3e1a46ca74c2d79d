#include "vq2/mount/volume_file_system.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "internal.h"
#include "vq2/descriptor_io.h"
#include "vq2/descriptors.h"
#include "vq2/host/stamp_time.h"

namespace vq2::mount {
namespace {

// The errno each outcome of the core reaches the caller as.
struct FailureErrno {
  Failure failure;
  int error;
};

constexpr std::array kFailureErrno = {
    FailureErrno{Failure::kTransfer, EIO},
    FailureErrno{Failure::kNoFreeSpace, ENOSPC},
    FailureErrno{Failure::kNoFreeRun, ENOSPC},
    FailureErrno{Failure::kDirectoryFull, ENOSPC},
    FailureErrno{Failure::kNotFound, ENOENT},
    FailureErrno{Failure::kNotADirectory, ENOTDIR},
    FailureErrno{Failure::kNotEmpty, ENOTEMPTY},
    FailureErrno{Failure::kCurrentDirectory, EBUSY},
    FailureErrno{Failure::kUnsafeName, EINVAL},
    FailureErrno{Failure::kMovesIntoItself, EINVAL},
    // A file that is no file, a parent that is not the one recorded, a
    // chain that runs into another member, a size its sectors do not hold:
    // the volume is damaged.
    FailureErrno{Failure::kDamaged, EIO},
    FailureErrno{Failure::kNotAFile, EIO},
    FailureErrno{Failure::kBadParent, EIO},
    FailureErrno{Failure::kWrongSerial, EIO},
    FailureErrno{Failure::kEntryMissing, EIO},
    FailureErrno{Failure::kSizeMismatch, EIO},
    FailureErrno{Failure::kHostFileChanged, EIO},
};

// The time the file system began, by the volume's clock; the host's own
// when the clock's time is no date.
std::time_t BeganAt(Volume& volume) {
  return host::StampHostTime(MakeDateTimeStamp(volume.services().clock.Now()))
      .value_or(std::time(nullptr));
}

}  // namespace

int ErrnoFor(const Outcome& outcome) {
  for (const FailureErrno& entry : kFailureErrno) {
    if (entry.failure == outcome.failure) return entry.error;
  }
  return EIO;
}

DateTimeStamp StampAt(ConstSectorBytes descriptor, std::size_t offset) {
  DateTimeStamp stamp{};
  std::copy_n(descriptor.begin() + offset, stamp.size(), stamp.begin());
  return stamp;
}

std::string ParentPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

VolumeFileSystem::VolumeFileSystem(Volume& volume, Options options)
    : volume_(volume), options_(std::move(options)), began_(BeganAt(volume)) {}

VolumeFileSystem::~VolumeFileSystem() = default;

int VolumeFileSystem::Failed(const Outcome& outcome) {
  return -ErrnoFor(outcome);
}

std::time_t VolumeFileSystem::ShownTime(const DateTimeStamp& stamp) const {
  return host::StampHostTime(stamp).value_or(began_);
}

int VolumeFileSystem::Writable() {
  if (options_.read_only) return -EROFS;
  // The tables are read again before every change: a failed change may
  // have left the buffers other than the medium (a sector cache under the
  // volume forgets what a failed write touched, so this reads the medium).
  return volume_.Mount().ok() ? 0 : -EIO;
}

int VolumeFileSystem::ReadDescriptor(uint32_t address, Sector& out) {
  if (address > kLastSector) return -EIO;
  Outcome read = ReadDescriptorSector(volume_, address, out);
  return read.ok() ? 0 : Failed(read);
}

int VolumeFileSystem::DirectoryRefOf(uint32_t address,
                                     DirectoryRef& directory) {
  Sector descriptor{};
  if (int read = ReadDescriptor(address, descriptor); read != 0) return read;
  if (!IsDirectoryDescriptor(descriptor)) return -EIO;
  directory = {address, ReadU32(descriptor, desc::kSerial)};
  return 0;
}

}  // namespace vq2::mount
