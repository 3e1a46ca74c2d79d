// The builders of a new volume's fixed structures, byte for byte.
#include "vq2/templates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "test_support.h"
#include "vq2/services.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Hex;

// Every builder must overwrite the whole buffer, so each starts dirty.
constexpr uint8_t kDirt = 0xEE;

// The buffer starts as EE throughout, so a byte the builder skips differs from the expected table
// instead of passing as a zero.
TEST(BootSectorTemplateTest, MatchesTheTableByteForByte) {
  std::array<uint8_t, kSectorSize> boot;
  boot.fill(kDirt);
  BuildBootSector(boot);
  EXPECT_TRUE(BytesEqual(boot, test::NewBootSectorTable()));
}

// The name takes up all 16 bytes from 48 to 63 and has no closing zero, so reading it back must
// stop at the field's width. Bytes 55 AA at the end are the signature a PC BIOS looks for in a
// boot sector.
TEST(BootSectorTemplateTest, CarriesTheFullWidthNameAndTheSignature) {
  std::array<uint8_t, kSectorSize> boot;
  boot.fill(kDirt);
  BuildBootSector(boot);
  EXPECT_TRUE(
      BytesEqual(std::span(boot).subspan(48, 16),
                 Hex("51 4D 2D 43 4F 52 56 41 4E 45 20 76 31 2E 30 62")));
  EXPECT_EQ(OperationSystemName(boot), "QM-CORVANE v1.0b");
  EXPECT_EQ(boot[510], 0x55);
  EXPECT_EQ(boot[511], 0xAA);
}

// Values are little-endian, so 40 0B is 0B40h, or 2880. Ten sectors are in use from the start: the
// boot sector, the MAT, six for the DAT, the root's descriptor and its data sector. That leaves
// 2870 free, the first at 10.
TEST(MatTemplateTest, MatchesTheTable) {
  std::array<uint8_t, kSectorSize> mat;
  mat.fill(kDirt);
  BuildMatSector(mat);
  EXPECT_TRUE(BytesEqual(std::span(mat).first(28),
                         Hex("4D 41 54 00"      // "MAT", 0
                             "40 0B 00 00"      // 2880 sectors
                             "00 00 00 00"      //
                             "02 00 00 00"      // DAT at 2
                             "06 00 00 00"      // for 6 sectors
                             "36 0B 00 00"      // 2870 free
                             "0A 00 00 00")));  // first free 10
  EXPECT_TRUE(AllBytesAre(std::span(mat).subspan(28), 0x00));
  // The getters must agree with the raw bytes checked above: the free count is at offset 20 and
  // the first free sector at 24.
  EXPECT_EQ(GetMatFreeSectorCount(mat), 2870u);
  EXPECT_EQ(GetMatFirstFreeSector(mat), 10u);
}

// Four different bytes make a wrong order visible: 01 02 03 04 must give 04030201h. The second
// value has its top bit set, so it also shows that the result stays unsigned.
TEST(MatCountersTest, DecodeLittleEndian) {
  std::array<uint8_t, kSectorSize> mat{};
  std::vector<uint8_t> counters = Hex("01 02 03 04 3F 0B 00 80");
  std::copy(counters.begin(), counters.end(), mat.begin() + 20);
  EXPECT_EQ(GetMatFreeSectorCount(mat), 0x04030201u);
  EXPECT_EQ(GetMatFirstFreeSector(mat), 0x80000B3Fu);
}

// The table has one byte for each sector: 01 for the boot sector, 02 for the MAT, 03 six times for
// the DAT itself, 04 for the root's descriptor and 05 for its data sector.
TEST(DatTemplateTest, MatchesTheTable) {
  std::array<uint8_t, kDatBytes> dat;
  dat.fill(kDirt);
  BuildDatTable(dat);
  EXPECT_TRUE(BytesEqual(std::span(dat).first(10),
                         Hex("01 02 03 03 03 03 03 03 04 05")));
  EXPECT_TRUE(AllBytesAre(std::span(dat).subspan(10, 2870), 0x90));
  // Bytes past entry 2880 stand for no sector. They are zero and not 90, so a scan for free
  // sectors cannot find one beyond the end of the volume.
  EXPECT_TRUE(AllBytesAre(std::span(dat).subspan(2880), 0x00));
  // The free bytes agree with the MAT: 2870 of them, the first at 10.
  EXPECT_EQ(std::count(dat.begin(), dat.end(), uint8_t{0x90}), 2870);
  EXPECT_EQ(std::find(dat.begin(), dat.end(), uint8_t{0x90}) - dat.begin(), 10);
}

// A random source that notes whether it was reseeded before its first byte.
class OrderedRandom final : public RandomSource {
 public:
  // The four bytes are handed out in order and then repeat, which makes the serial number
  // predictable.
  explicit OrderedRandom(std::array<uint8_t, 4> bytes) : bytes_(bytes) {}
  void Reseed() override {
    ++reseeds;
    // Nothing has been drawn while next_ is zero, so a reseed that comes after the first byte is
    // counted but does not set the flag.
    if (next_ == 0) reseeded_before_first_byte = true;
  }
  uint8_t NextByte() override { return bytes_[next_++ % bytes_.size()]; }
  int reseeds = 0;
  bool reseeded_before_first_byte = false;

 private:
  std::array<uint8_t, 4> bytes_;
  // Counts the bytes drawn so far. Reseeding does not reset it, so the sequence runs on.
  std::size_t next_ = 0;
};

// The random source is passed on by reference, so a caller can look at its counters after the
// build. The buffer starts dirty, as in the other tests.
std::array<uint8_t, kSectorSize> BuildRdt(Clock& clock, RandomSource& random) {
  std::array<uint8_t, kSectorSize> rdt;
  rdt.fill(kDirt);
  BuildRdtSector(rdt, Services{clock, random});
  return rdt;
}

// Stamps are binary-coded decimal: century, year, month, day, hour, minute, second and a zero, so
// 2026 becomes 20 26. Created and modified are the same on a new volume. The 71 bytes compared are
// the 64 before the name plus the 7 letters of the name.
TEST(RdtTemplateTest, FixedClockAndRandomGiveExactBytes) {
  test::FixedClock clock;  // 21 December 2026, 03:14:27
  OrderedRandom random({0x11, 0x22, 0x33, 0x44});
  std::array<uint8_t, kSectorSize> rdt = BuildRdt(clock, random);
  EXPECT_TRUE(BytesEqual(std::span(rdt).first(71),
                         Hex("52 44 54 00 00 02 00 00"   // "RDT", 0, 512, 0
                             "08 00 00 00 00 00 00 00"   // self 8, next 0
                             "01 00 00 00 00 00 00 00"   // 1 data sector
                             "00 00 00 00 11 22 33 44"   // serial
                             "04 00 00 00 00 00 00 00"   // format word 4
                             "00 00 00 00 00 00 00 00"   //
                             "20 26 12 21 03 14 27 00"   // created
                             "20 26 12 21 03 14 27 00"   // modified
                             "4E 4F 20 4E 41 4D 45")));  // "NO NAME"
  EXPECT_TRUE(AllBytesAre(std::span(rdt).subspan(71), 0x00));
  EXPECT_EQ(DescriptorName(rdt), "NO NAME");
  // One build reseeds exactly once, and does so before drawing the serial; otherwise the serial
  // would come from whatever state the source was in.
  EXPECT_EQ(random.reseeds, 1);
  EXPECT_TRUE(random.reseeded_before_first_byte);
}

// Single digits are padded and the hour 23 is stored as 23h, not as its binary value 17h. The
// serial bytes include FF and 00 to show that they are stored just as drawn.
TEST(RdtTemplateTest, StampFollowsTheClock) {
  test::FixedClock clock;
  clock.now = {2000, 1, 9, 23, 5, 59};
  OrderedRandom random({0xFF, 0x00, 0x80, 0x7F});
  std::array<uint8_t, kSectorSize> rdt = BuildRdt(clock, random);
  EXPECT_TRUE(BytesEqual(std::span(rdt).subspan(28, 4), Hex("FF 00 80 7F")));
  EXPECT_TRUE(
      BytesEqual(std::span(rdt).subspan(48, 16),
                 Hex("20 00 01 09 23 05 59 00 20 00 01 09 23 05 59 00")));
}

// Both builds see the same clock reading, so the serial in bytes 28 to 31 is all that tells the
// two volumes apart. The comparisons cover everything before and after those four bytes.
TEST(RdtTemplateTest, TwoBuiltInOneSecondDifferOnlyInTheSerial) {
  test::FixedClock clock;
  OrderedRandom first_random({0x01, 0x02, 0x03, 0x04});
  OrderedRandom second_random({0xA1, 0xB2, 0xC3, 0xD4});
  std::array<uint8_t, kSectorSize> first = BuildRdt(clock, first_random);
  std::array<uint8_t, kSectorSize> second = BuildRdt(clock, second_random);
  EXPECT_TRUE(
      BytesEqual(std::span(first).first(28), std::span(second).first(28)));
  EXPECT_TRUE(
      BytesEqual(std::span(first).subspan(32), std::span(second).subspan(32)));
  EXPECT_TRUE(BytesEqual(std::span(first).subspan(28, 4), Hex("01 02 03 04")));
  EXPECT_TRUE(BytesEqual(std::span(second).subspan(28, 4), Hex("A1 B2 C3 D4")));
}

TEST(ClearSectorBufferTest, ZeroesAllBytes) {
  std::array<uint8_t, kSectorSize> sector;
  sector.fill(kDirt);
  ClearSectorBuffer(sector);
  EXPECT_TRUE(AllBytesAre(sector, 0x00));
}

// The cases are a short name, one that fills the field and so has no closing zero, and one with
// bytes above 7Fh, which must come back unchanged.
TEST(TextFieldTest, NamesAreZeroFilledAndReadUpToTheFirstZero) {
  struct Case {
    const char* name;
    const char* field;  // the 16 bytes at 48..63
    const char* read_back;
  };
  const Case cases[] = {
      {"VQ2", "56 51 32 00 00 00 00 00 00 00 00 00 00 00 00 00", "VQ2"},
      {"ABCDEFGHIJKLMNOP", "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50",
       "ABCDEFGHIJKLMNOP"},
      {"\xE9t\xE9", "E9 74 E9 00 00 00 00 00 00 00 00 00 00 00 00 00",
       "\xE9t\xE9"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, kSectorSize> boot;
    // The builder has already put a 16-character name in the field, so setting "VQ2" must also
    // clear the 13 bytes left over from it.
    BuildBootSector(boot);
    SetOperationSystemName(boot, c.name);
    EXPECT_TRUE(BytesEqual(std::span(boot).subspan(48, 16), Hex(c.field)))
        << c.name;
    EXPECT_EQ(OperationSystemName(boot), c.read_back);
    // The fields beside it are untouched.
    const std::array<uint8_t, kSectorSize> table = test::NewBootSectorTable();
    EXPECT_TRUE(
        BytesEqual(std::span(boot).first(48), std::span(table).first(48)));
    // Bytes 64 and 65 come directly after the field; a 16-character name has to end at 63.
    EXPECT_EQ(boot[64], 0x00);
    EXPECT_EQ(boot[65], 0x0E);
  }
}

}  // namespace
}  // namespace vq2
