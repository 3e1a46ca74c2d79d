// Images that are the same byte for byte from one run to the next: the
// clock and random source SOURCE_DATE_EPOCH stands for, the value itself,
// and mkfs --serial.
#include "reproducible.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/services.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::Failed;
using test::Succeeded;
using test::Vq2;
using test::Vq2Result;

// Covers both ends of what is accepted: zero is a valid instant, while a sign, a leading blank, an
// exponent or trailing letters refuse the whole text rather than give the digits read so far.
TEST(SourceDateEpochTest, TakesDecimalSecondsOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  };
  // Eighteen nines still fit an int64_t, whose largest value is 9223372036854775807. Nineteen
  // nines do not, and must come back as no value instead of a wrapped number.
  const Case cases[] = {
      {"0", 0},
      {"1767225600", 1767225600},
      {"999999999999999999", 999999999999999999},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"1e9", std::nullopt},
      {"9999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::ParseSourceDateEpoch(c.text), c.seconds) << c.text;
  }
}

TEST(EpochClockTest, ReadsTheInstantInUtc) {
  struct Case {
    int64_t seconds;
    LocalTime time;
  };
  // The instants sit where calendar arithmetic slips: the epoch itself, the leap day of a century
  // year divisible by 400, and the two neighbouring seconds 1767225599 and 1767225600 on either
  // side of a new year.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {1767225599, {2025, 12, 31, 23, 59, 59}},
      {1767225600, {2026, 1, 1, 0, 0, 0}},
      {4102444799, {2099, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    EpochClock clock(c.seconds);
    EXPECT_EQ(clock.Now(), c.time) << c.seconds;
    // A second read must give the same time, as a clock that moved on would put different stamps
    // into one run.
    EXPECT_EQ(clock.Now(), c.time) << c.seconds << ", read again";
  }
}

// Takes the source by reference, so drawing advances it: a second call continues where the first
// stopped unless Reseed comes between.
std::vector<uint8_t> Draw(RandomSource& random, int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(random.NextByte());
  return bytes;
}

TEST(SeededRandomTest, TheSameSeedGivesTheSameBytesAndEachReseedOthers) {
  SeededRandom first(1767225600);
  SeededRandom second(1767225600);
  SeededRandom other(1767225601);
  first.Reseed();
  second.Reseed();
  other.Reseed();
  const std::vector<uint8_t> drawn = Draw(first, 16);
  EXPECT_EQ(Draw(second, 16), drawn);
  EXPECT_NE(Draw(other, 16), drawn);
  // Both sources have now drawn 16 bytes and been reseeded twice, so they must still agree. The
  // new bytes must differ from the first 16, which shows that a reseed does not start the same
  // sequence over.
  first.Reseed();
  second.Reseed();
  const std::vector<uint8_t> again = Draw(first, 16);
  EXPECT_NE(again, drawn);
  EXPECT_EQ(Draw(second, 16), again);
}

TEST(SerialRandomTest, GivesTheSerialLowestByteFirstThenTheRest) {
  test::FixedRandom rest({0x01, 0x02});
  SerialRandom random(0xD4C3B2A1, rest);
  random.Reseed();  // the RDT's reseed takes the serial
  // Six draws cross the boundary: 0xD4C3B2A1 gives A1, B2, C3, D4, and the last two bytes come
  // from the source behind it.
  EXPECT_EQ(Draw(random, 6),
            (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0x01, 0x02}));
  // The first Reseed is not handed on to the other source; the second one is, so the count goes
  // from 0 to 1.
  EXPECT_EQ(rest.reseeds, 0);
  random.Reseed();
  EXPECT_EQ(rest.reseeds, 1);
}

// Runs the same commands twice with the services SOURCE_DATE_EPOCH gives,
// on images of different names in different folders.
std::vector<uint8_t> BuildOnce(int64_t epoch, const std::string& name) {
  test::TempDir dir;
  const std::string image = (dir / name).string();
  test::WriteFileBytes(dir / "host", std::vector<uint8_t>(1000, 0x5A));
  EpochClock clock(epoch);
  SeededRandom random(static_cast<uint64_t>(epoch));
  // One clock and one random source serve all five commands, so what a command draws depends on
  // the draws before it. Changing the order or number of commands can change the image.
  Services services{clock, random};
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{
           {"mkfs", image, "--label", "SAME"},
           {"mkdir", "-p", image, "/A/B"},
           {"mkdir", image, "/C"},
           {"put", image, (dir / "host").string(), "/A/B/"},
           {"startup", image, "set", (dir / "host").string(), "BOOT"}}) {
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(Succeeded(Vq2(args, services))) << args[0];
  }
  return test::ReadFileBytes(image);
}

TEST(ReproducibleImageTest, TheSameCommandsGiveTheSameImage) {
  std::vector<uint8_t> first = BuildOnce(1767225600, "one.img");
  const std::vector<uint8_t> second = BuildOnce(1767225600, "two.img");
  EXPECT_TRUE(test::BytesEqual(first, second));
  // The instant is every stamp: 1 January 2026, 00:00:00 UTC.
  EXPECT_TRUE(test::BytesEqual(test::SectorOf(first, 8).subspan(48, 16),
                               test::Hex("20 26 01 01 00 00 00 00"
                                         "20 26 01 01 00 00 00 00")));
  // Another instant, another image.
  const std::vector<uint8_t> later = BuildOnce(1767225601, "one.img");
  // This image has the same file name as the first, so only the one second's difference in the
  // epoch, which feeds both clock and seed, can account for other bytes.
  EXPECT_FALSE(test::BytesEqual(first, later));
}

TEST(MkfsSerialTest, FixesTheSerialOrRefusesWhatIsNone) {
  test::TempDir dir;
  const std::string image = (dir / "s.img").string();
  struct Case {
    const char* serial;
    const char* shown;  // what info shows; empty: refused
  };
  // Lower-case digits are accepted and shown in upper case. The refused rows lack the dash, are
  // one digit short, hold a G, or have an underscore for the dash.
  const Case cases[] = {
      {"D4C3-B2A1", "D4C3-B2A1"}, {"0000-0000", "0000-0000"},
      {"beef-CAFE", "BEEF-CAFE"}, {"D4C3B2A1", ""},
      {"D4C3-B2A", ""},           {"D4C3-B2AG", ""},
      {"D4C3_B2A1", ""},
  };
  for (const Case& c : cases) {
    // The cases share one path, so from the second on mkfs meets an image that exists already,
    // hence --force.
    Vq2Result made = Vq2({"mkfs", "--force", "--serial", c.serial, image});
    if (*c.shown == '\0') {
      EXPECT_TRUE(Failed(made, 1,
                         "vq2: " + image + ": the serial '" + c.serial +
                             "' is not four hexadecimal digits, a dash and "
                             "four more"));
      continue;
    }
    ASSERT_TRUE(Succeeded(made)) << c.serial;
    Vq2Result info = Vq2({"info", image});
    // The newline is part of the text searched for, so extra characters after the serial would
    // fail the test.
    EXPECT_NE(
        info.out.find(std::string("Volume Serial No : ") + c.shown + "\n"),
        std::string::npos)
        << info.out;
  }
}

}  // namespace
}  // namespace vq2
