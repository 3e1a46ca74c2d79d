// What a rescue's unread sectors cost the volume it copied: the system
// structures among them, and each member whose sectors touch one. Values
// only; the front ends word them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vq2/defrag.h"
#include "vq2/directory_walk.h"
#include "vq2/rescue_map.h"
#include "vq2/sector_device.h"

namespace vq2 {

// Sectors first .. first+count-1.
struct SectorRange {
  uint32_t first = 0;
  uint32_t count = 0;
  friend bool operator==(const SectorRange&, const SectorRange&) = default;
};

enum class SystemStructure : uint8_t { kBootSector, kMat, kDat, kRdt };

// A system structure with unread sectors.
struct StructureDamage {
  SystemStructure structure = SystemStructure::kBootSector;
  SectorRange place;  // where the structure lies
  // The boot sector (for the MAT and RDT) or the MAT (for the DAT) was
  // unread, so place is where a new volume puts the structure.
  bool place_assumed = false;
  std::vector<SectorRange> unread;
  friend bool operator==(const StructureDamage&,
                         const StructureDamage&) = default;
};

// A member (the root "/" included) with unread sectors, or a directory
// whose members are not all known.
struct MemberDamage {
  // Latin-1, names trimmed: "/DOCS/LETTER.TXT"; the startup file's name.
  // For a descriptor that was unread: the path of the directory listing it,
  // since its name is in the unread sector.
  std::string path;
  ObjectKind kind = ObjectKind::kFile;  // kFile too for an unread descriptor
  uint32_t descriptor = 0;
  bool descriptor_unread = false;  // its name, kind and run are unknown
  // Its sectors (every descriptor of its chain and their data sectors, cut
  // to the volume) and those unread; with descriptor_unread only the
  // descriptor is known.
  uint32_t sectors = 0;
  uint32_t unread_sectors = 0;
  std::vector<SectorRange> unread;
  // A directory whose data sector or continuation was unread: members it
  // lists there are missing from the report.
  bool members_unknown = false;
  friend bool operator==(const MemberDamage&, const MemberDamage&) = default;
};

struct DamageReport {
  // Whether the image holds a VQ2 volume: its MAT or RDT was read and
  // carries its signature. Without one, members is empty.
  bool volume = false;
  std::vector<StructureDamage> structures;  // in SystemStructure order
  std::vector<MemberDamage> members;        // in the order the walk met them
  friend bool operator==(const DamageReport&, const DamageReport&) = default;
};

// The image as its source gave it: a read touching an unread sector fails
// with EIO, as the source's read did, and every write is refused
// (kTransferRefused), so that nothing is built on zeros that were never
// read. The set is copied.
class UnreadView final : public SectorDevice {
 public:
  UnreadView(SectorDevice& image, const SectorSet& unread)
      : image_(image), unread_(unread) {}
  int32_t MaxSectorsPerTransfer() const override {
    return image_.MaxSectorsPerTransfer();
  }
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override;
  int32_t Write(uint32_t, int32_t, std::span<const uint8_t>) override {
    return kTransferRefused;
  }

 private:
  SectorDevice& image_;
  SectorSet unread_;
};

// Every sector of statuses not finished ('+').
SectorSet UnreadSectors(const SectorStatuses& statuses);

// The damage the unread sectors do to the volume on image (the rescued
// copy: an unread sector holds zeros there). The image is read through a
// view that fails every read touching an unread sector, so the core's
// directory walk meets them as the failed reads they were: from the root,
// each directory's data sectors up to its end of list and its
// continuations, each member's descriptor, each file's continuation chain,
// and the startup file. A walk goes on after an unread data sector with
// the next one. Every chain is bounded by kMaxDescriptorChain and each
// directory is walked once. Writes nothing.
DamageReport ReportDamage(SectorDevice& image, const SectorSet& unread);

}  // namespace vq2
