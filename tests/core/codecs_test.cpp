// The small codecs every structure shares: packed BCD, hexadecimal bytes,
// the serial text, stamps and their texts, the attribute letters.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using test::Hex;

// Each decimal digit gets its own half of the byte, so 26 becomes 2 * 16 + 6 = 0x26, not the
// binary 0x1A. The cases run from 0 to 99, the range two digits can hold.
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

// The year takes two bytes, century first: 2026 becomes 20 26. Month, day, hour, minute and second
// follow, one byte each, and the eighth byte is 00 in each case.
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

}  // namespace
}  // namespace vq2
