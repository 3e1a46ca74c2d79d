// The rescue engine against a real block device with real read errors: a
// loop device over a file that the tests' FUSE server serves with bad and
// weak sectors, read as vq2 reads a medium (O_DIRECT, so the page cache
// hides no error).
#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "flaky_medium.h"
#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/rescue.h"

namespace vq2 {
namespace {

std::vector<uint8_t> NumberedImage() {
  std::vector<uint8_t> image(kImageSize);
  for (std::size_t i = 0; i < image.size(); ++i) {
    image[i] = static_cast<uint8_t>((i / kSectorSize) ^ (i % 253));
  }
  return image;
}

TEST(RescueLoopDevice, CopiesACleanMediumInTrackReads) {
  const std::vector<uint8_t> image = NumberedImage();
  test::LoopMedium medium(VQ2_FLAKY_MEDIUM_BINARY, image, {});
  VQ2_SET_UP_MEDIUM(medium);
  host::OpenImage source;
  ASSERT_TRUE(source.Open(medium.device(), host::ImageAccess::kRead).ok());
  test::MemoryDevice target;
  const uint64_t before = medium.ServedReads();
  RescueResult result = Rescue(source, target, NewRescueMap(), {});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.rescued, kVolumeSectors);
  EXPECT_EQ(result.reads, 160u);
  // Each track read reached the server as one read.
  EXPECT_EQ(medium.ServedReads() - before, 160u);
  EXPECT_TRUE(test::BytesEqual(target.bytes, image));
}

TEST(RescueLoopDevice, MeetsReadErrorsOfBadAndWeakSectors) {
  const std::vector<uint8_t> image = NumberedImage();
  test::MediumFaults faults;
  faults.bad = {100};
  faults.weak = {{37, 2}};
  faults.delay = std::chrono::microseconds(50);
  test::LoopMedium medium(VQ2_FLAKY_MEDIUM_BINARY, image, faults);
  VQ2_SET_UP_MEDIUM(medium);
  host::OpenImage source;
  ASSERT_TRUE(source.Open(medium.device(), host::ImageAccess::kRead).ok());
  test::MemoryDevice target(std::vector<uint8_t>(kImageSize, 0xAA));
  RescueResult result = Rescue(source, target, NewRescueMap(), {.retries = 2});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.rescued, kVolumeSectors - 1);
  auto statuses = ToSectorStatuses(result.map);
  ASSERT_TRUE(std::holds_alternative<SectorStatuses>(statuses));
  EXPECT_EQ(std::get<SectorStatuses>(statuses)[37], ExtentStatus::kFinished);
  EXPECT_EQ(std::get<SectorStatuses>(statuses)[100], ExtentStatus::kBadSector);
  EXPECT_TRUE(test::AllBytesAre(target.sector(100), 0));
  std::vector<uint8_t> expected = image;
  std::fill_n(expected.begin() + 100 * kSectorSize, kSectorSize, 0);
  EXPECT_TRUE(test::BytesEqual(target.bytes, expected));
}

}  // namespace
}  // namespace vq2
