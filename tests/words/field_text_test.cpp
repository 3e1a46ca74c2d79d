// The field texts both front ends show: attribute letters, the date and time
// of a stamp, a volume's serial.
#include "vq2/words/field_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stamp_cases.h"
#include "test_support.h"

namespace vq2 {
namespace {

TEST(HexByteTest, GivesTwoUpperCaseDigits) {
  struct Case {
    uint8_t value;
    const char* text;
  };
  // 0x0A and 0xA0 would expose swapped digits, and 0x01 a dropped leading zero.
  const Case cases[] = {
      {0x00, "00"}, {0x01, "01"}, {0x0A, "0A"}, {0x10, "10"},
      {0x5A, "5A"}, {0xA0, "A0"}, {0xC9, "C9"}, {0xFF, "FF"},
  };
  for (const Case& c : cases) {
    // Braces widen the value to int, since a uint8_t would be streamed as a character.
    EXPECT_EQ(words::HexByte(c.value), c.text) << "value " << int{c.value};
  }
}

// Nine places show eight bits: the first is r in every row, and bit n decides place n + 1, counted
// from 0. So 0x55, bits 0, 2, 4 and 6, fills places 1, 3, 5 and 7: "rw-r-x-w-".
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

TEST(StampTextTest, ShowsTheDateItHoldsOrDashesInItsWidth) {
  for (const test::StampCase& c : test::kStampCases) {
    const DateTimeStamp stamp = test::StampOf(c.bytes);
    EXPECT_EQ(words::StampDateText(stamp), c.date) << c.what;
    EXPECT_EQ(words::StampTimeText(stamp), c.clock) << c.what;
    // A row with a null iso expects no text at all, not dashes; the null check must come first, as
    // std::string cannot be built from a null pointer.
    EXPECT_EQ(words::StampIsoText(stamp),
              c.iso ? std::optional<std::string>(c.iso) : std::nullopt)
        << c.what;
  }
}

// The upper 16 bits come before the dash, so 0x04030201 gives 0403, then 0201.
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
    // The failure message prints the serial in hex without leading zeros: 0x000A00B0 appears as
    // a00b0.
    EXPECT_EQ(words::SerialText(c.serial), c.text) << std::hex << c.serial;
  }
}

}  // namespace
}  // namespace vq2
