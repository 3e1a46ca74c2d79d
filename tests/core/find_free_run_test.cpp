// The search for a run of consecutive free sectors in the DAT.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2 {
namespace {

using Dat = std::array<uint8_t, kDatBytes>;

// Sectors first .. last, both included.
using Range = std::pair<uint32_t, uint32_t>;

struct DatShape {
  std::vector<Range> used;  // on top of a new volume's DAT
  std::vector<Range> free;  // applied after used
  bool all_used = false;    // start from a volume with no free sector
};

Dat Shaped(const DatShape& shape) {
  Dat dat{};
  BuildDatTable(dat);
  if (shape.all_used) std::fill_n(dat.begin(), kVolumeSectors, uint8_t{0xF0});
  for (auto [first, last] : shape.used) {
    std::fill(dat.begin() + first, dat.begin() + last + 1, uint8_t{0xF0});
  }
  for (auto [first, last] : shape.free) {
    std::fill(dat.begin() + first, dat.begin() + last + 1, uint8_t{0x90});
  }
  return dat;
}

struct RunCase {
  const char* label;
  DatShape shape;
  uint32_t start;
  uint32_t count;
  uint32_t found;
};
// Test names and failure messages show the label only.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.label; }

class FindFreeRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(FindFreeRunTest, FindsTheLowestRunAtOrAfterStart) {
  const RunCase& c = GetParam();
  const Dat dat = Shaped(c.shape);
  EXPECT_EQ(FindFreeRun(dat, c.start, c.count), c.found)
      << "start " << c.start << " count " << c.count;
}

const DatShape kNewVolume{};
const DatShape kOnlyTheLastThreeFree{{}, {{2877, 2879}}, true};

INSTANTIATE_TEST_SUITE_P(
    Runs, FindFreeRunTest,
    ::testing::Values(
        RunCase{"NewVolumeThree", kNewVolume, 10, 3, 10},
        RunCase{"NewVolumeOne", kNewVolume, 10, 1, 10},
        RunCase{"NewVolumeWhole", kNewVolume, 10, 2870, 10},
        RunCase{"NewVolumeMoreThanThereIs", kNewVolume, 10, 2871, 0},
        RunCase{"RunEndingAtTheLastSector", kOnlyTheLastThreeFree, 10, 3, 2877},
        RunCase{"RunTooLongForTheEnd", kOnlyTheLastThreeFree, 10, 4, 0},
        RunCase{"StartAtTheLastSector", kOnlyTheLastThreeFree, 2879, 1, 2879},
        RunCase{"StartAtTheLastSectorTwo", kOnlyTheLastThreeFree, 2879, 2, 0},
        // Five free sectors between two used ones.
        RunCase{"ExactGap", {{{10, 99}, {105, 105}}, {}}, 10, 5, 100},
        RunCase{"GapOneShort", {{{10, 99}, {105, 105}}, {}}, 10, 6, 106},
        RunCase{"GapSkippedForALaterOne",
                {{{10, 99}, {103, 103}, {108, 2879}}, {}},
                10,
                4,
                104},
        RunCase{"StartPastTheLastSector", kNewVolume, 2880, 1, 0},
        RunCase{"StartFarPastTheLastSector", kNewVolume, 0xFFFFFFFF, 1, 0},
        RunCase{"CountZero", kNewVolume, 10, 0, 0},
        RunCase{"CountHuge", kNewVolume, 10, 0xFFFFFFFF, 0},
        // A search from 0 finds the first run on the volume.
        RunCase{"StartZeroFindsTheFirstRun",
                {{{10, 2879}}, {{11, 12}, {500, 510}}},
                0,
                2,
                11},
        RunCase{"StartZeroOnANewVolume", kNewVolume, 0, 1, 10},
        // Free sectors before start are not looked at.
        RunCase{"StartInsideARun", kNewVolume, 15, 3, 15},
        RunCase{"StartInsideAShortRun", {{{17, 17}}, {}}, 15, 3, 18},
        RunCase{"FullVolume", {{}, {}, true}, 0, 1, 0},
        // Even where a damaged DAT shows the system sectors free, no run may
        // be longer than the space behind them.
        RunCase{"LongestRunOnAnAllFreeDat", {{}, {{0, 2879}}}, 1, 2870, 1},
        RunCase{
            "CountAboveTheLimitOnAnAllFreeDat", {{}, {{0, 2879}}}, 1, 2871, 0},
        // The DAT bytes behind sector 2879 describe nothing.
        RunCase{"BytesPastTheVolumeAreNotSectors",
                {{}, {{2878, 2879}, {2880, 3071}}, true},
                10,
                3,
                0}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(VolumeFindFreeRunTest, SearchesTheMountedDat) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  // Sectors 10 to 19 used on the medium.
  std::fill_n(image.begin() + 1024 + 10, 10, uint8_t{0xF0});
  test::MemoryDevice device(std::move(image));
  test::FixedServices fixed;
  Volume volume(device, kKivoProfile, fixed.services());
  ASSERT_TRUE(volume.Mount().ok());
  EXPECT_EQ(volume.FindFreeRun(10, 3), 20u);
  EXPECT_EQ(volume.FindFreeRun(0, 2860), 20u);
  EXPECT_EQ(volume.FindFreeRun(0, 2861), 0u);
}

}  // namespace
}  // namespace vq2
