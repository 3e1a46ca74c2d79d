// The volume-information lines: a mount's seven, as "vq2 info" prints them
// too, and the lines shown after space was freed.
#include "vq2/words/volume_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2 {
namespace {

using Lines = std::vector<std::string>;

// The state a mount of these bytes leaves.
VolumeState MountedState(std::vector<uint8_t> image, std::string* os_name) {
  // The device, the services and the volume live only for this call; the caller keeps a state
  // returned by value, which needs none of them.
  test::MemoryDevice medium(std::move(image));
  test::FixedServices fixed;
  Volume volume(medium, kKivoProfile, fixed.services());
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(volume.Mount().ok());
  // Asked of the volume separately, since the name is not taken from the state; pass null when it
  // is not needed.
  if (os_name) *os_name = volume.OperationSystemName();
  return volume.state();
}

// The two empty strings are lines of their own and count towards the seven. The byte figures are
// sectors times 512: 2870 * 512 = 1469440.
TEST(VolumeInformationTest, NewVolumeShowsSevenLines) {
  std::string os_name;
  VolumeState state = MountedState(test::NewVolumeBytes(), &os_name);
  EXPECT_EQ(words::VolumeInformation(os_name, state),
            (Lines{"Operation System Name : QM-CORVANE v1.0b", "",
                   "FS Volume Name : NO NAME", "Volume Serial No : 4433-2211",
                   "", "Volume Size : 2880 sectors  ( 1474560 bytes )",
                   "Free Sectors : 2870  ( 1469440 bytes )"}));
}

TEST(VolumeInformationTest, SerialBytesShowHighHalfFirst) {
  std::vector<uint8_t> image = test::NewVolumeBytes("VQ2", "  DOCS  ");
  std::vector<uint8_t> serial = test::Hex("01 02 03 04");
  // Overwrites the serial in the raw image before the mount, at byte 28 of sector 8: 8 * 512 + 28
  // = 4124. Stored low byte first, 01 02 03 04 mounts as 0x04030201.
  std::copy(serial.begin(), serial.end(), image.begin() + 8 * 512 + 28);
  std::string os_name;
  VolumeState state = MountedState(std::move(image), &os_name);
  Lines lines = words::VolumeInformation(os_name, state);
  // Stops the test here if the count is off, so that the indexing below stays in range.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Operation System Name : VQ2");
  // The mount shows the name as stored, blanks and all.
  EXPECT_EQ(lines[2], "FS Volume Name :   DOCS  ");
  EXPECT_EQ(lines[3], "Volume Serial No : 0403-0201");
}

// Builds the state by hand, without a mount. Each Latin-1 byte from 0x80 up becomes two bytes in
// UTF-8: E9 turns into C3 A9, and E8 into C3 A8.
TEST(VolumeInformationTest, Latin1NamesAreShownInUtf8) {
  VolumeState state;
  state.volume_name = "Caf\xE9";
  state.volume_size = 2880;
  state.free_sector_count = 2870;
  Lines lines = words::VolumeInformation("Syst\xE8me", state);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Operation System Name : Syst\xC3\xA8me");
  EXPECT_EQ(lines[2], "FS Volume Name : Caf\xC3\xA9");
  // The shorter list has no operation system line, so the volume name comes first, and it needs
  // the same conversion.
  EXPECT_EQ(words::VolumeInfoLines(state).front(),
            "FS Volume Name : Caf\xC3\xA9");
}

// One row: the values put into a VolumeState and the lines expected from it. The label also
// becomes part of the test's name, so it must be unique and hold only characters that GoogleTest
// accepts there.
struct InfoCase {
  const char* label;
  std::string volume_name;
  uint32_t serial;
  uint32_t size;
  uint32_t free;
  Lines lines;
};
// Test names and failure messages show the label only.
void PrintTo(const InfoCase& c, std::ostream* out) { *out << c.label; }

class VolumeInfoLinesTest : public ::testing::TestWithParam<InfoCase> {};

// Only the blanks around the name go: " MY  DISK" keeps its two inner ones, and a name of blanks
// alone leaves nothing after the colon.
TEST_P(VolumeInfoLinesTest, TrimsTheNameAndHasNoOperationSystemLine) {
  const InfoCase& c = GetParam();
  VolumeState state;
  state.volume_name = c.volume_name;
  state.volume_serial = c.serial;
  state.volume_size = c.size;
  state.free_sector_count = c.free;
  EXPECT_EQ(words::VolumeInfoLines(state), c.lines);
}

// The largest case needs 64-bit arithmetic: 4294967295 * 512 = 2199023255040, which a 32-bit
// product would wrap. The zero case still prints both count lines. The lambda at the end names
// each test after its label instead of its index.
INSTANTIATE_TEST_SUITE_P(
    States, VolumeInfoLinesTest,
    ::testing::Values(
        InfoCase{"Trimmed",
                 "  DOCS  ",
                 0x04030201,
                 2880,
                 2867,
                 {"FS Volume Name : DOCS", "Volume Serial No : 0403-0201", "",
                  "Volume Size : 2880 sectors  ( 1474560 bytes )",
                  "Free Sectors : 2867  ( 1467904 bytes )"}},
        InfoCase{"InnerBlanksKept",
                 " MY  DISK",
                 0xA0B0C0D0,
                 2880,
                 0,
                 {"FS Volume Name : MY  DISK", "Volume Serial No : A0B0-C0D0",
                  "", "Volume Size : 2880 sectors  ( 1474560 bytes )",
                  "Free Sectors : 0  ( 0 bytes )"}},
        InfoCase{"AllBlanks",
                 "    ",
                 0,
                 0,
                 0,
                 {"FS Volume Name : ", "Volume Serial No : 0000-0000", "",
                  "Volume Size : 0 sectors  ( 0 bytes )",
                  "Free Sectors : 0  ( 0 bytes )"}},
        // Byte counts past 32 bits are not cut.
        InfoCase{"LargestCounts",
                 "X",
                 0xFFFFFFFF,
                 0xFFFFFFFF,
                 0xFFFFFFFF,
                 {"FS Volume Name : X", "Volume Serial No : FFFF-FFFF", "",
                  "Volume Size : 4294967295 sectors  ( 2199023255040 bytes )",
                  "Free Sectors : 4294967295  ( 2199023255040 bytes )"}}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace vq2
