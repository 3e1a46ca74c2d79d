/*
 * Walks the raw bytes of one image and notes which descriptor owns each sector. The boot sector,
 * MAT, DAT and root are claimed first, then each object reached through the directories from the
 * root down, and a last sweep compares the claims with the DAT. Findings go into two lists, one
 * for broken references and one for leaks and miscounts, and the two public functions differ in
 * which lists they return. Damage to the boot sector or the MAT that would make later reads leave
 * the image ends the walk early with a single finding.
 */
#include "volume_invariants.h"

#include <deque>
#include <set>

#include "vq2/descriptors.h"
#include "vq2/layout.h"

namespace vq2::test {
namespace {

// An owner is named by the sector of its descriptor, and 0 is a real one, the boot sector, so
// "none" needs a value past any sector number.
constexpr uint32_t kNoOwner = 0xFFFFFFFF;

// Good for one Run(), after which the two lists are read. It keeps a view of the image, not a
// copy, so the bytes must outlive it.
class Walk {
 public:
  explicit Walk(std::span<const uint8_t> image)
      : image_(image), owner_(kVolumeSectors, kNoOwner) {}

  void Run() {
    // Sector() checks no bounds. With the exact size settled here, any sector number up to
    // kLastSector can be read.
    if (image_.size() != kImageSize) {
      dangling_.push_back("the image has " + std::to_string(image_.size()) +
                          " bytes");
      return;
    }
    ConstSectorBytes boot = Sector(0);
    uint32_t mat_address = ReadU32(boot, boot::kMatAddress);
    uint32_t rdt_address = ReadU32(boot, boot::kRdtAddress);
    // The root's descriptor may not be the last sector either, because its entries are in the
    // sectors after it.
    if (mat_address > kLastSector || rdt_address >= kLastSector) {
      dangling_.push_back("the boot sector points past the volume");
      return;
    }
    ConstSectorBytes mat = Sector(mat_address);
    dat_address_ = ReadU32(mat, mat::kDatAddress);
    uint32_t dat_count = ReadU32(mat, mat::kDatSectorCount);
    // The sum is made in 64 bits so that a huge address can't wrap round to a small one. The DAT
    // must also have a byte for each sector: six sectors give 3072 entries for 2880, five would
    // give just 2560. IsFree() relies on both.
    if (dat_address_ + uint64_t{dat_count} > kVolumeSectors ||
        dat_count * kSectorSize < kVolumeSectors) {
      dangling_.push_back("the MAT's DAT lies past the volume");
      return;
    }
    Own(0, 1, 0);
    Own(mat_address, 1, mat_address);
    Own(dat_address_, dat_count, dat_address_);
    Own(rdt_address, 1 + ReadU32(Sector(rdt_address), desc::kDataSectorCount),
        rdt_address);
    // 0 means that there is no startup file. Its run is claimed here, as otherwise its sectors
    // would be reported as used by nothing.
    uint32_t startup = ReadU32(boot, boot::kStartupFdtAddress);
    if (startup != 0 && startup <= kLastSector) {
      Own(startup, 1 + ReadU32(Sector(startup), desc::kDataSectorCount),
          startup);
    }
    WalkTree(rdt_address);

    uint32_t free_count = 0;
    // This must follow the walk, which fills in the owners. A free sector that has an owner needs
    // no mention here because Own() has reported it.
    for (uint32_t sector = 0; sector < kVolumeSectors; ++sector) {
      if (IsFree(sector)) {
        ++free_count;
      } else if (owner_[sector] == kNoOwner) {
        unowned_.push_back("sector " + std::to_string(sector) +
                           " is used but owned by nothing");
      }
    }
    uint32_t mat_free = ReadU32(mat, mat::kFreeSectorCount);
    if (mat_free != free_count) {
      unowned_.push_back("the MAT counts " + std::to_string(mat_free) +
                         " free sectors, the DAT " +
                         std::to_string(free_count));
    }
  }

  std::vector<std::string> dangling_;
  std::vector<std::string> unowned_;

 private:
  ConstSectorBytes Sector(uint32_t n) const {
    return ConstSectorBytes(image_.data() + std::size_t{n} * kSectorSize,
                            kSectorSize);
  }
  bool IsFree(uint32_t sector) const {
    // The DAT has one byte per sector: with the DAT at sector 2, the state of sector 12 is byte 2
    // * 512 + 12 = 1036 of the image.
    return image_[std::size_t{dat_address_} * kSectorSize + sector] ==
           dat::kFree;
  }

  // Records sectors first .. first+count-1 as owner's; false when one is
  // past the volume, free or owned already.
  bool Own(uint32_t first, uint64_t count, uint32_t owner) {
    // A run that doesn't fit is turned down whole, before any of its sectors is recorded or looked
    // up.
    if (first + count > kVolumeSectors) {
      dangling_.push_back("the run of " + std::to_string(owner) +
                          " runs past the volume");
      return false;
    }
    bool whole = true;
    // The loop goes on past a bad sector, so each one in the run is reported. A sector claimed
    // twice keeps its first owner.
    for (uint32_t sector = first; sector < first + count; ++sector) {
      if (IsFree(sector)) {
        dangling_.push_back("sector " + std::to_string(sector) + " of " +
                            std::to_string(owner) + " is free in the DAT");
        whole = false;
      } else if (owner_[sector] != kNoOwner) {
        dangling_.push_back("sector " + std::to_string(sector) + " of " +
                            std::to_string(owner) + " is owned by " +
                            std::to_string(owner_[sector]) + " as well");
        whole = false;
      } else {
        owner_[sector] = owner;
      }
    }
    return whole;
  }

  // Goes through the directories breadth first from the root, and seen keeps any of them from
  // being queued twice, so a loop of directories can't keep the walk going.
  void WalkTree(uint32_t root) {
    std::deque<uint32_t> directories{root};
    std::set<uint32_t> seen{root};
    while (!directories.empty()) {
      uint32_t directory = directories.front();
      directories.pop_front();
      ConstSectorBytes descriptor = Sector(directory);
      uint32_t serial = ReadU32(descriptor, desc::kSerial);
      uint32_t count = ReadU32(descriptor, desc::kDataSectorCount);
      // The entries are in the count sectors right after the descriptor. The second condition
      // stops a wrong count from leading past the image.
      for (uint32_t k = 1; k <= count && directory + k <= kLastSector; ++k) {
        ConstSectorBytes data = Sector(directory + k);
        for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
          uint32_t entry = ReadSlot(data, slot);
          // The end mark closes this sector only, and the next data sector is still read. A
          // deleted slot is just passed over, as live ones may follow it.
          if (entry == dir::kEndOfList) break;
          if (entry == dir::kDeletedEntry) continue;
          std::string where = "slot " + std::to_string(slot) + " of " +
                              std::to_string(directory + k);
          if (!Member(where, entry, directory, serial)) continue;
          if (IsSubDirectoryDescriptor(Sector(entry)) &&
              seen.insert(entry).second) {
            directories.push_back(entry);
          }
        }
      }
    }
  }

  // Checks one live slot and claims the object's sectors. A wrong parent or address is reported
  // without stopping, so such a directory is still searched. The result is false if the slot leads
  // to no live object or its run can't be claimed in full, and then the walk does not go into it.
  bool Member(const std::string& where, uint32_t entry, uint32_t directory,
              uint32_t serial) {
    if (entry > kLastSector) {
      dangling_.push_back(where + " points past the volume");
      return false;
    }
    ConstSectorBytes member = Sector(entry);
    bool file = IsValidFileDescriptor(member);
    if (!file && !IsSubDirectoryDescriptor(member)) {
      dangling_.push_back(where + " points at " + std::to_string(entry) +
                          ", which is no live FDT or DDT");
      return false;
    }
    // The serial is compared as well as the address, since another directory could have been made
    // at the same sector.
    if (ReadU32(member, desc::kParentAddress) != directory ||
        ReadU32(member, desc::kParentSerialLow) != serial) {
      dangling_.push_back(where + ": " + std::to_string(entry) +
                          " records another parent");
    }
    if (ReadU32(member, desc::kSelfAddress) != entry) {
      dangling_.push_back(where + ": " + std::to_string(entry) +
                          " records another address");
    }
    // The descriptor counts as one sector more than the data. Widening first keeps a damaged count
    // of 0xFFFFFFFF from becoming 0 when 1 is added, so Own() sees a run that is too long.
    return Own(entry, 1 + uint64_t{ReadU32(member, desc::kDataSectorCount)},
               entry);
  }

  std::span<const uint8_t> image_;
  std::vector<uint32_t> owner_;
  // Set by Run() before the first call of Own() or IsFree(), which would otherwise read the boot
  // sector as the DAT.
  uint32_t dat_address_ = 0;
};

}  // namespace

std::vector<std::string> DanglingEntries(std::span<const uint8_t> image) {
  Walk walk(image);
  walk.Run();
  return walk.dangling_;
}

// The broken references come first, then leaks and miscounts. If the walk ended early, the one
// finding that stopped it is all there is.
std::vector<std::string> Inconsistencies(std::span<const uint8_t> image) {
  Walk walk(image);
  walk.Run();
  std::vector<std::string> all = walk.dangling_;
  all.insert(all.end(), walk.unowned_.begin(), walk.unowned_.end());
  return all;
}

}  // namespace vq2::test
