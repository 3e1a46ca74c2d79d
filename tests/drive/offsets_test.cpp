// Where a sector starts on the device: the product as halves, the moves
// that reach it, and the 16-bit split of the lock length.
#include "vq2/drive/offsets.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vq2::drive {
namespace {

struct ProductCase {
  int32_t a;
  int32_t b;
  uint32_t low;
  uint32_t high;
};

class MultiplyToHalvesTest : public ::testing::TestWithParam<ProductCase> {};

TEST_P(MultiplyToHalvesTest, GivesTheHalvesOfTheExactProduct) {
  const ProductCase& c = GetParam();
  EXPECT_EQ(MultiplyToHalves(c.a, c.b), (Halves{c.low, c.high}));
}

INSTANTIATE_TEST_SUITE_P(
    Products, MultiplyToHalvesTest,
    ::testing::Values(
        ProductCase{2879, 512, 1474048, 0},        // last sector of a disk
        ProductCase{4194304, 512, 2147483648, 0},  // low half past 2^31 - 1
        ProductCase{8388608, 512, 0, 1},           // exactly 2^32
        ProductCase{0, 512, 0, 0},                 // below 1: both halves 0
        ProductCase{1, 512, 512, 0},
        // The largest factors: 0x7FFFFFFF * 512 = 0xFF_FFFFFE00.
        ProductCase{2147483647, 512, 4294966784, 255},
        ProductCase{2147483647, 2147483647, 1, 1073741823},
        // A negative product is below 1 as well.
        ProductCase{-1, 512, 0, 0}, ProductCase{2879, -512, 0, 0}));

struct WordCase {
  int32_t x;
  int32_t low_word;
  int32_t high_word;
};

class WordsTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordsTest, SplitTheValueSignExtended) {
  const WordCase& c = GetParam();
  EXPECT_EQ(LowWord(c.x), c.low_word);
  EXPECT_EQ(HighWord(c.x), c.high_word);
}

INSTANTIATE_TEST_SUITE_P(
    Values, WordsTest,
    ::testing::Values(WordCase{512, 512, 0},       // one sector
                      WordCase{3072, 3072, 0},     // the DAT
                      WordCase{32256, 32256, 0},   // 63 sectors
                      WordCase{32767, 32767, 0},   //
                      WordCase{32768, -32768, 0},  // low word's sign bit
                      WordCase{65536, 0, 1},       //
                      WordCase{0x12345678, 0x5678, 0x1234},
                      WordCase{0x0001FFFF, -1, 1},  //
                      WordCase{-1, -1, -1},         // shift keeps the sign
                      WordCase{-65536, 0, -1}));

TEST(LockLengthTest, IsTheSpanForEveryTransferOfAtMost63Sectors) {
  for (int32_t sectors = 1; sectors <= 63; ++sectors) {
    EXPECT_EQ(LockLength(sectors * 512), static_cast<uint64_t>(sectors) * 512)
        << sectors << " sectors";
  }
  // Past the limit the sign-extended low word makes the length wrong, which
  // is why a call may not cover more.
  EXPECT_EQ(LockLength(32768), 0xFFFF8000u);
}

struct PositionCase {
  Halves at;
  int move_count;
  PositionMove first;
  PositionMove second;
  uint64_t offset;
};

class PositionAtTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionAtTest, TakesOneOrTwoMovesToTheOffset) {
  const PositionCase& c = GetParam();
  Positioning positioning = PositionAt(c.at);
  ASSERT_EQ(positioning.move_count, c.move_count);
  EXPECT_EQ(positioning.moves[0], c.first);
  if (c.move_count == 2) {
    EXPECT_EQ(positioning.moves[1], c.second);
  }
  EXPECT_EQ(positioning.Offset(), c.offset);
}

using From = PositionMove::From;
INSTANTIATE_TEST_SUITE_P(
    Offsets, PositionAtTest,
    ::testing::Values(
        PositionCase{{0, 0}, 1, {From::kStart, 0}, {}, 0},
        PositionCase{{1474048, 0}, 1, {From::kStart, 1474048}, {}, 1474048},
        PositionCase{
            {2147483647, 0}, 1, {From::kStart, 2147483647}, {}, 2147483647},
        // Sector 4,194,304: the low half no longer fits a signed distance.
        PositionCase{{2147483648, 0},
                     2,
                     {From::kStart, 2147483647},
                     {From::kCurrent, 1},
                     2147483648},
        PositionCase{{4294966784, 255},
                     2,
                     {From::kStart, 0xFF7FFFFFFF},
                     {From::kCurrent, 2147483137},
                     0xFFFFFFFE00},
        PositionCase{{0, 1}, 1, {From::kStart, 4294967296}, {}, 4294967296}));

TEST(SectorOffsetTest, IsTheSectorTimes512In64Bits) {
  EXPECT_EQ(SectorOffset(0, 512), 0u);
  EXPECT_EQ(SectorOffset(2879, 512), 1474048u);
  EXPECT_EQ(SectorOffset(4194304, 512), 2147483648u);
  EXPECT_EQ(SectorOffset(8388608, 512), 4294967296u);
  EXPECT_EQ(SectorOffset(2147483647, 512), 1099511627264u);
}

}  // namespace
}  // namespace vq2::drive
