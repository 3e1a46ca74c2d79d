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

TEST(HexByteTest, GivesTwoUpperCaseDigits) {
  struct Case {
    uint8_t value;
    const char* text;
  };
  const Case cases[] = {
      {0x00, "00"}, {0x01, "01"}, {0x0A, "0A"}, {0x10, "10"},
      {0x5A, "5A"}, {0xA0, "A0"}, {0xC9, "C9"}, {0xFF, "FF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexByte(c.value), c.text) << "value " << int{c.value};
  }
}

TEST(SerialTextTest, ShowsTheHighHalfFirst) {
  struct Case {
    std::array<uint8_t, 4> bytes;  // as stored at offsets 28..31
    const char* text;
  };
  const Case cases[] = {
      {{0x01, 0x02, 0x03, 0x04}, "0403-0201"},
      {{0x11, 0x22, 0x33, 0x44}, "4433-2211"},
      {{0x00, 0x00, 0x00, 0x00}, "0000-0000"},
      {{0xFF, 0xAB, 0x0C, 0xD0}, "D00C-ABFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialText(c.bytes), c.text);
  }
}

TEST(StampTextTest, ReadsDayMonthCenturyYearAndTime) {
  struct Case {
    const char* stamp;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {"20 26 03 05 00 00 00 00", "05/03/2026", "00:00:00"},
      {"20 26 12 21 03 14 27 00", "21/12/2026", "03:14:27"},
      {"20 00 01 01 00 00 00 00", "01/01/2000", "00:00:00"},
      {"20 99 10 31 23 59 58 00", "31/10/2099", "23:59:58"},
      // The bytes are shown as they lie, not interpreted.
      {"20 0A 1F 2B 3C 4D 5E 6F", "2B/1F/200A", "3C:4D:5E"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = Hex(c.stamp);
    std::span<const uint8_t, kDateTimeStampSize> stamp(bytes.data(),
                                                       kDateTimeStampSize);
    EXPECT_EQ(StampDateText(stamp), c.date) << c.stamp;
    EXPECT_EQ(StampTimeText(stamp), c.time) << c.stamp;
  }
}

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

TEST(AttributeTextTest, LetterForEachSetBitLowestFirst) {
  struct Case {
    uint8_t attributes;
    const char* text;
  };
  const Case cases[] = {
      {0x00, "r--------"}, {0x01, "rw-------"}, {0x02, "r-x------"},
      {0x04, "r--r-----"}, {0x08, "r---w----"}, {0x10, "r----x---"},
      {0x20, "r-----r--"}, {0x40, "r------w-"}, {0x80, "r-------x"},
      {0x55, "rw-r-x-w-"}, {0xAA, "r-x-w-r-x"}, {0xFF, "rwxrwxrwx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AttributeText(c.attributes), c.text)
        << "attributes " << int{c.attributes};
  }
}

}  // namespace
}  // namespace vq2
