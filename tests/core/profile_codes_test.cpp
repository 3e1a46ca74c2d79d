// The two programs' allocating operations write the same bytes but for the
// DAT codes each program marks its sectors with: one tree built by each
// profile, with the same clock and random source, compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "test_support.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/startup.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2::test {
namespace {

constexpr std::size_t kDatOffset = kNewDatAddress * kSectorSize;

// Bytes that differ from one host file to the other.
std::vector<uint8_t> HostBytes(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
  }
  return bytes;
}

// A new volume on which profile makes the directory DOCS (sectors 10, 11),
// records a 600-byte file in it (12 to 14) and a 100-byte startup file
// (15, 16), each remounted before the next, as separate program runs would.
std::vector<uint8_t> BuildTree(const Profile& profile) {
  MemoryDevice medium(NewVolumeBytes("OS", "TREE"));
  FixedServices fixed;
  auto mount = [&](Volume& volume) {
    // disk_kivo's chooser reads the boot sector before its mount.
    if (!profile.mount_reads_boot_sector) {
      EXPECT_TRUE(volume.ReadBootSector().ok());
    }
    EXPECT_TRUE(volume.Mount().ok());
  };

  {
    Volume volume(medium, profile, fixed.services());
    mount(volume);
    Result<uint32_t> made =
        MakeDirectory(volume, CurrentDirectory(volume), "DOCS");
    EXPECT_TRUE(made.ok());
    EXPECT_EQ(made.value, 10u);
  }
  {
    Volume volume(medium, profile, fixed.services());
    mount(volume);
    std::optional<DirectoryRef> docs = ResolveDirectoryRef(volume, "/DOCS");
    EXPECT_TRUE(docs);
    if (!docs) return {};
    Result<uint32_t> recorded =
        RecordFile(volume, {BytesSource(HostBytes(600, 3)), 600, "LETTER.TXT",
                            *docs, volume.profile().file});
    EXPECT_TRUE(recorded.ok());
    EXPECT_EQ(recorded.value, 12u);
  }
  {
    Volume volume(medium, profile, fixed.services());
    mount(volume);
    Result<uint32_t> saved = SaveStartupFile(
        volume, BytesSource(HostBytes(100, 9)), 100, "HELLO.COM");
    EXPECT_TRUE(saved.ok());
    EXPECT_EQ(saved.value, 15u);
  }
  return medium.bytes;
}

TEST(ProfileCodesTest, TheProfilesDifferOnlyInTheDatCodesOfWhatTheyAllocate) {
  std::vector<uint8_t> kivo = BuildTree(kKivoProfile);
  std::vector<uint8_t> disk_kivo = BuildTree(kDiskKivoProfile);
  ASSERT_EQ(kivo.size(), kImageSize);
  ASSERT_EQ(disk_kivo.size(), kImageSize);

  // DAT bytes 10 to 16: DDT, directory data, FDT, two file data sectors,
  // startup FDT, startup data.
  auto dat_codes = [](const std::vector<uint8_t>& image) {
    return std::span(image).subspan(kDatOffset + 10, 7);
  };
  EXPECT_TRUE(BytesEqual(dat_codes(kivo), Hex("0D D0 0F F0 F0 06 07")));
  EXPECT_TRUE(BytesEqual(dat_codes(disk_kivo), Hex("06 F0 0F F0 F0 05 F0")));

  // Everything else is the same, byte for byte: put KIVO's codes into the
  // disk_kivo image and the two must be equal.
  std::copy_n(kivo.begin() + kDatOffset + 10, 7,
              disk_kivo.begin() + kDatOffset + 10);
  EXPECT_TRUE(BytesEqual(disk_kivo, kivo));
  // The tree really is there: the startup file is recorded and 7 sectors
  // are taken.
  EXPECT_EQ(ReadU32(SectorOf(kivo, 0), boot::kStartupFdtAddress), 15u);
  EXPECT_EQ(GetMatFreeSectorCount(SectorOf(kivo, kNewMatAddress)), 2863u);
}

}  // namespace
}  // namespace vq2::test
