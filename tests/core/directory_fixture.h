// What the directory tests build their trees with: a new volume in memory,
// remounted through a fresh Volume before each look, a clock that moves on
// with every reading, and a minimal file placed in a directory by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/layout.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::test {

// Gives the times it holds in turn, then repeats the last; so a test sees
// which reading went where.
class SteppingClock final : public Clock {
 public:
  explicit SteppingClock(std::vector<LocalTime> times)
      : times_(std::move(times)) {}
  // Starts over with these times: the next reading is the first of them.
  void Set(std::vector<LocalTime> times) {
    times_ = std::move(times);
    next_ = 0;
  }
  LocalTime Now() override {
    LocalTime time = times_[std::min(next_, times_.size() - 1)];
    ++next_;
    return time;
  }

 private:
  std::vector<LocalTime> times_;
  std::size_t next_ = 0;
};

// A new volume (RDT at 8, root data at 9, serial 11 22 33 44) held in memory.
// Every Volume made here draws the random byte 0xA7.
class VolumeFixture {
 public:
  explicit VolumeFixture(const Profile& profile = kKivoProfile)
      : profile_(profile) {}

  // A fresh Volume over `over` (by default the memory device), mounted;
  // what it sees is what was saved.
  Volume& Mount(SectorDevice* over = nullptr) {
    volume_ = std::make_unique<Volume>(over ? *over : device, profile_,
                                       Services{clock, random});
    // disk_kivo's chooser reads the boot sector before the mount.
    if (!profile_.mount_reads_boot_sector) {
      EXPECT_TRUE(volume_->ReadBootSector().ok()) << "boot sector read failed";
    }
    Outcome mounted = volume_->Mount();
    EXPECT_TRUE(mounted.ok()) << "mount failed";
    return *volume_;
  }

  // Sector n of the image, and DAT byte n.
  std::span<uint8_t, kSectorSize> sector(uint32_t n) {
    return device.sector(n);
  }
  uint8_t dat(uint32_t n) const {
    return device.bytes[kNewDatAddress * kSectorSize + n];
  }
  void set_dat(uint32_t n, uint8_t code) {
    device.bytes[kNewDatAddress * kSectorSize + n] = code;
  }
  uint32_t mat_free_count() {
    return GetMatFreeSectorCount(sector(kNewMatAddress));
  }
  uint32_t mat_first_free() {
    return GetMatFirstFreeSector(sector(kNewMatAddress));
  }
  void set_mat_free_count(uint32_t count) {
    WriteU32(sector(kNewMatAddress), mat::kFreeSectorCount, count);
  }

  MemoryDevice device{NewVolumeBytes()};
  SteppingClock clock{{LocalTime{2027, 1, 2, 10, 20, 30}}};
  FixedRandom random{{0xA7}};

 private:
  Profile profile_;
  std::unique_ptr<Volume> volume_;
};

// Writes a minimal FDT named name at sector `fdt` of an image held as bytes,
// lists it in the first free slot of the first data sector of the directory
// whose descriptor is at parent, and marks the sector used in the DAT and
// the MAT's free count. Stands in for recording a real file.
inline void PlaceFile(std::vector<uint8_t>& image, uint32_t parent,
                      uint32_t fdt, std::string_view name) {
  FdtRecord record;
  record.signature = desc::kFdt;
  record.self_address = fdt;
  record.parent_address = parent;
  record.parent_serial = ReadU32(SectorOf(image, parent), desc::kSerial);
  record.name = std::string(name);
  std::span<uint8_t, kSectorSize> descriptor = SectorOf(image, fdt);
  ClearSectorBuffer(descriptor);
  EncodeFileDescriptor(record, descriptor);

  std::span<uint8_t, kSectorSize> data = SectorOf(image, parent + 1);
  std::optional<std::size_t> slot = FindFreeSlot(data);
  ASSERT_TRUE(slot) << "no free slot for " << name;
  WriteSlot(data, *slot, fdt);

  image[kNewDatAddress * kSectorSize + fdt] = 0x0F;
  std::span<uint8_t, kSectorSize> mat_sector = SectorOf(image, kNewMatAddress);
  WriteU32(mat_sector, mat::kFreeSectorCount,
           GetMatFreeSectorCount(mat_sector) - 1);
}

}  // namespace vq2::test
