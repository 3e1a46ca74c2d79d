// The one converter between stamps and host times, under a fixed time zone:
// a stamp that holds no date gives no time, a host time outside what a
// stamp holds is clamped, and local time follows the zone's summer time.
#include "vq2/host/stamp_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "stamp_cases.h"
#include "test_support.h"

namespace vq2::host {
namespace {

class StampTimeTest : public ::testing::Test {
 protected:
  void InZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  void SetUp() override { InZone("UTC"); }
};

TEST_F(StampTimeTest, AStampGivesItsHostTimeOrNone) {
  for (const test::StampCase& c : test::kStampCases) {
    std::optional<std::time_t> time = StampHostTime(test::StampOf(c.bytes));
    if (c.time) {
      EXPECT_EQ(time, std::optional<std::time_t>(c.utc_seconds)) << c.what;
    } else {
      EXPECT_EQ(time, std::nullopt) << c.what;
    }
  }
}

TEST_F(StampTimeTest, AHostTimeGivesItsStampClampedToTheStampYears) {
  struct Case {
    std::time_t time;
    LocalTime local;
    const char* stamp;
  };
  const Case cases[] = {
      {1797822867, {2026, 12, 21, 3, 14, 27}, "20 26 12 21 03 14 27 00"},
      {946684800, {2000, 1, 1, 0, 0, 0}, "20 00 01 01 00 00 00 00"},
      {4102444799, {2099, 12, 31, 23, 59, 59}, "20 99 12 31 23 59 59 00"},
      // Before 2000 and after 2099: the first and the last stamp time.
      {0, {1970, 1, 1, 0, 0, 0}, "20 00 01 01 00 00 00 00"},
      {946684799, {1999, 12, 31, 23, 59, 59}, "20 00 01 01 00 00 00 00"},
      {645451200, {1990, 6, 15, 12, 0, 0}, "20 00 01 01 00 00 00 00"},
      {4102444800, {2100, 1, 1, 0, 0, 0}, "20 99 12 31 23 59 59 00"},
      {5694580800, {2150, 6, 15, 12, 0, 0}, "20 99 12 31 23 59 59 00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostLocalTime(c.time), c.local) << c.time;
    EXPECT_TRUE(test::BytesEqual(HostTimeStamp(c.time), test::Hex(c.stamp)))
        << c.time;
  }
}

TEST_F(StampTimeTest, StampsAreLocalTimeInTheHostsZone) {
  InZone("Europe/Berlin");
  // Summer time is two hours ahead of UTC, winter time one.
  EXPECT_EQ(StampHostTime(test::StampOf("20 26 07 01 12 00 00 00")),
            std::optional<std::time_t>(1782900000));
  EXPECT_EQ(StampHostTime(test::StampOf("20 26 01 15 12 00 00 00")),
            std::optional<std::time_t>(1768474800));
  EXPECT_EQ(HostLocalTime(1782900000), (LocalTime{2026, 7, 1, 12, 0, 0}));
  // Where the clocks change: a wall time the spring skips is read as the
  // hour after it (02:30 as 03:30 summer time), and one the autumn repeats
  // as its second, winter-time pass; both at 01:30 UTC.
  EXPECT_EQ(StampHostTime(test::StampOf("20 26 03 29 02 30 00 00")),
            std::optional<std::time_t>(1774747800));
  EXPECT_EQ(StampHostTime(test::StampOf("20 26 10 25 02 30 00 00")),
            std::optional<std::time_t>(1792891800));
  // Every stamp that holds a date comes back from its host time unchanged.
  for (const test::StampCase& c : test::kStampCases) {
    if (!c.time) continue;
    std::optional<std::time_t> time = StampHostTime(test::StampOf(c.bytes));
    ASSERT_TRUE(time) << c.what;
    EXPECT_EQ(ReadDateTimeStamp(HostTimeStamp(*time)), c.time) << c.what;
  }
}

}  // namespace
}  // namespace vq2::host
