// The field texts both front ends show: attribute letters, the date and time
// of a stamp, a volume's serial.
#include "vq2/words/field_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "test_support.h"

namespace vq2 {
namespace {

// The cases cover a leading zero, which must be kept, and the digits A to F in either position.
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
    // The braces turn the byte into an int; a uint8_t would be streamed as a character.
    EXPECT_EQ(words::HexByte(c.value), c.text) << "value " << int{c.value};
  }
}

// The text has nine places and starts with r whatever the bits are. Bit n then decides place n +
// 1, which holds its letter from the pattern rwxrwxrwx when set and a dash when clear. For
// example, 0x55 has bits 0, 2, 4 and 6 set and gives rw-r-x-w-.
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
    EXPECT_EQ(words::AttributeText(c.attributes), c.text)
        << "attributes " << int{c.attributes};
  }
}

// Bytes 0 and 1 give the four year digits, 2 the month, 3 the day, and 4 to 6 the time, each
// printed as two hex digits. So 20 26 12 21 03 14 27 reads 21/12/2026 and 03:14:27.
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
      // The bytes are shown as they lie, not interpreted; byte 7 is not
      // shown at all.
      {"20 0A 1F 2B 3C 4D 5E 6F", "2B/1F/200A", "3C:4D:5E"},
      {"00 00 00 00 00 00 00 00", "00/00/0000", "00:00:00"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = test::Hex(c.stamp);
    // A span of fixed extent needs a count equal to that extent, and it only views bytes, which
    // must outlive it.
    std::span<const uint8_t, kDateTimeStampSize> stamp(bytes.data(),
                                                       kDateTimeStampSize);
    EXPECT_EQ(words::StampDateText(stamp), c.date) << c.stamp;
    EXPECT_EQ(words::StampTimeText(stamp), c.time) << c.stamp;
  }
}

// The upper 16 bits come before the dash and the lower 16 after it, four digits each.
TEST(SerialTextTest, ShowsTheHighHalfFirst) {
  struct Case {
    uint32_t serial;
    const char* text;
  };
  const Case cases[] = {
      {0x04030201, "0403-0201"},  // stored 01 02 03 04
      {0x44332211, "4433-2211"},
      {0x00000000, "0000-0000"},
      {0xD00CABFF, "D00C-ABFF"},
      {0x000A00B0, "000A-00B0"},  // every digit is kept, leading zeros too
      {0xFFFFFFFF, "FFFF-FFFF"},
  };
  for (const Case& c : cases) {
    // std::hex affects only the failure message, making it match the way the cases are written.
    EXPECT_EQ(words::SerialText(c.serial), c.text) << std::hex << c.serial;
  }
}

}  // namespace
}  // namespace vq2
