// What the mount's sources share behind its door: the member and place
// types of VolumeFileSystem, the errno of a core outcome, and small helpers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/mount/volume_file_system.h"
#include "vq2/outcome.h"
#include "vq2/templates.h"

namespace vq2::mount {

using Sector = std::array<uint8_t, kSectorSize>;

// The errno an outcome of the core reaches the caller as (positive).
int ErrnoFor(const Outcome& outcome);

// The stamp stored at offset of a descriptor.
DateTimeStamp StampAt(ConstSectorBytes descriptor, std::size_t offset);

// The host path of the directory that holds path's last name.
std::string ParentPath(std::string_view path);

// A member the mount shows: its trimmed stored name, the same as a host
// name, and its row of the listing.
struct VolumeFileSystem::Member {
  std::string name;
  std::string host_name;
  ListRow row;
  bool directory() const { return row.kind == MemberKind::kDirectory; }
};

// Where a host path leads: the root, or a member and the directory that
// lists it; for a directory also its own reference.
struct VolumeFileSystem::Located {
  bool root = false;
  DirectoryRef parent;
  Member member;
  DirectoryRef self;
  bool directory() const { return root || member.directory(); }
  uint32_t address() const { return root ? self.address : member.row.address; }
};

}  // namespace vq2::mount
