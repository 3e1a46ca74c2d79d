// The small codecs every structure shares: packed BCD, hexadecimal bytes,
// the serial text, stamps and their texts, the attribute letters.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "stamp_cases.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using test::Hex;

// The tens digit goes in the high four bits and the ones digit in the low four: 26 gives 2 * 16 +
// 6 = 0x26. The cases run from 0 to 99, all that two decimal digits can hold.
TEST(ToBcdTest, PacksTensIntoTheHighNibble) {
  struct Case {
    int value;
    uint8_t bcd;
  };
  const Case cases[] = {
      {0, 0x00},  {1, 0x01},  {9, 0x09},  {10, 0x10}, {12, 0x12},
      {20, 0x20}, {26, 0x26}, {31, 0x31}, {59, 0x59}, {99, 0x99},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToBcd(c.value), c.bcd) << "value " << c.value;
  }
}

// The year fills two bytes, century first, so 2026 becomes 20 26. Month, day, hour, minute and
// second take one byte each, and the eighth byte stays 00.
TEST(MakeDateTimeStampTest, PacksEachFieldInBcd) {
  struct Case {
    LocalTime time;
    const char* stamp;
  };
  const Case cases[] = {
      {{2026, 12, 21, 3, 14, 27}, "20 26 12 21 03 14 27 00"},
      {{2000, 1, 1, 0, 0, 0}, "20 00 01 01 00 00 00 00"},
      {{2099, 10, 31, 23, 59, 59}, "20 99 10 31 23 59 59 00"},
      {{2026, 3, 5, 9, 5, 7}, "20 26 03 05 09 05 07 00"},
      {{2041, 7, 19, 16, 48, 32}, "20 41 07 19 16 48 32 00"},
  };
  for (const Case& c : cases) {
    DateTimeStamp stamp = MakeDateTimeStamp(c.time);
    EXPECT_TRUE(test::BytesEqual(stamp, Hex(c.stamp))) << c.stamp;
  }
}

// A year out of range replaces the whole stamp, so month, day and time are lost with it. A leap
// second changes the seconds byte alone.
TEST(MakeDateTimeStampTest, ClampsWhatAStampCannotHold) {
  struct Case {
    LocalTime time;
    const char* stamp;
  };
  const Case cases[] = {
      // Before 2000: the first stamp time, whatever the rest.
      {{1999, 12, 31, 23, 59, 59}, "20 00 01 01 00 00 00 00"},
      {{1970, 1, 1, 0, 0, 0}, "20 00 01 01 00 00 00 00"},
      {{1990, 6, 15, 12, 0, 0}, "20 00 01 01 00 00 00 00"},
      // After 2099: the last.
      {{2100, 1, 1, 0, 0, 0}, "20 99 12 31 23 59 59 00"},
      {{2150, 6, 15, 12, 0, 0}, "20 99 12 31 23 59 59 00"},
      // A leap second is second 59.
      {{2016, 12, 31, 23, 59, 60}, "20 16 12 31 23 59 59 00"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(test::BytesEqual(MakeDateTimeStamp(c.time), Hex(c.stamp)))
        << c.time.year << ": " << c.stamp;
  }
}

TEST(ReadDateTimeStampTest, GivesTheDateOrNoneForEachStamp) {
  for (const test::StampCase& c : test::kStampCases) {
    EXPECT_EQ(ReadDateTimeStamp(test::StampOf(c.bytes)), c.time) << c.what;
  }
}

TEST(ReadDateTimeStampTest, ReadsBackWhatMakeWrote) {
  for (const test::StampCase& c : test::kStampCases) {
    // A stamp that reads as no date has no time to write back. The others must lie within 2000 to
    // 2099 with seconds up to 59, because a clamped time would not come back equal.
    if (!c.time) continue;
    EXPECT_EQ(ReadDateTimeStamp(MakeDateTimeStamp(*c.time)), c.time) << c.what;
  }
}

}  // namespace
}  // namespace vq2
