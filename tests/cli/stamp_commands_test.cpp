// The dates of members as vq2 reads and writes them: ls, ls --json and
// get -p over every kind of stamp a volume may hold, and every writer
// clamping a time a stamp cannot hold (put --preserve, SOURCE_DATE_EPOCH).
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "stamp_cases.h"
#include "tree_bench.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::Succeeded;
using test::Vq2;
using test::Vq2Result;

std::time_t Modified(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mtime;
}

void SetModified(const std::string& path, std::time_t when) {
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class StampCommandsTest : public test::TreeBench {
 protected:
  void SetUp() override {
    // Host times in UTC, so that a stamp's host time is a fixed number.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TreeBench::SetUp();
  }

  // Writes the stamp into both dates of the descriptor at address.
  void SetStamp(uint32_t address, const char* hex) {
    std::vector<uint8_t> image = Image();
    const std::vector<uint8_t> stamp = test::Hex(hex);
    for (std::size_t field : {desc::kCreated, desc::kModified}) {
      std::copy(stamp.begin(), stamp.end(),
                image.begin() + address * kSectorSize + field);
    }
    test::WriteFileBytes(image_, image);
  }

  std::string HostFile(const std::string& name, std::time_t modified) {
    const std::string path = Path(name);
    test::WriteFileBytes(path, Bytes(40, 1));
    SetModified(path, modified);
    return path;
  }
};

std::string JsonDate(const char* iso) {
  return iso ? "\"" + std::string(iso) + "\"" : "null";
}

TEST_F(StampCommandsTest, LsShowsTheDateAStampHoldsOrNone) {
  Ok({"put", image_, HostFile("host", 0), "/F"});
  for (const test::StampCase& c : test::kStampCases) {
    SetStamp(10, c.bytes);
    EXPECT_TRUE(Succeeded(Vq2({"ls", image_}),
                          "  10 File rw-------         40 " +
                              std::string(c.date) + " " + c.clock +
                              " F\n1 members, 40 bytes, 2868 sectors free\n"))
        << c.what;
    EXPECT_TRUE(Succeeded(
        Vq2({"ls", "--json", image_}),
        "[\n  {\"schema\": 1, \"path\": \"/F\", \"names\": [\"F\"], \"kind\": "
        "\"file\", "
        "\"address\": 10, "
        "\"size\": 40, \"attributes\": \"rw-------\", \"created\": " +
            JsonDate(c.iso) + ", \"modified\": " + JsonDate(c.iso) + "}\n]\n"))
        << c.what;
  }
}

TEST_F(StampCommandsTest, GetPreserveSetsTheStampsTimeOrKeepsTheCopysOwn) {
  Ok({"put", image_, HostFile("host", 0), "/F"});
  int n = 0;
  for (const test::StampCase& c : test::kStampCases) {
    SetStamp(10, c.bytes);
    const std::string target = Path("out" + std::to_string(n++));
    const std::time_t before = std::time(nullptr);
    Vq2Result got = Vq2({"get", "-p", image_, "/F", target});
    if (c.time) {
      EXPECT_TRUE(Succeeded(got)) << c.what;
      EXPECT_EQ(Modified(target), c.utc_seconds) << c.what;
      continue;
    }
    // No invented time: the copy is as new as its writing, and a warning
    // says so; the exit status stays that of a copy made.
    EXPECT_EQ(got.status, 0) << c.what;
    EXPECT_EQ(got.out, "") << c.what;
    EXPECT_EQ(got.err, "vq2: " + image_ +
                           ": '/F': its date is no valid date; the copy keeps "
                           "the time it was written\n")
        << c.what;
    EXPECT_GE(Modified(target), before) << c.what;
  }
}

TEST_F(StampCommandsTest, GetPreserveOfATreeWarnsForEachMemberWithoutADate) {
  Ok({"mkdir", image_, "/D"});                       // 10, its data 11
  Ok({"put", image_, HostFile("host", 0), "/D/A"});  // 12
  Ok({"put", image_, HostFile("host", 0), "/D/B"});  // 14
  SetStamp(10, "20 26 02 29 00 00 00 00");
  SetStamp(12, "20 26 1A 05 09 08 07 00");
  SetStamp(14, "20 24 02 29 12 00 00 00");
  const std::time_t before = std::time(nullptr);
  Vq2Result got = Vq2({"get", "-r", "-p", image_, "/D", Path("out")});
  EXPECT_EQ(got.status, 0) << got;
  EXPECT_EQ(got.err,
            "vq2: " + image_ +
                ": '/D/A': its date is no valid date; the copy keeps the time "
                "it was written\n"
                "vq2: " +
                image_ +
                ": '/D': its date is no valid date; the copy keeps the time "
                "it was written\n")
      << got;
  EXPECT_GE(Modified(Path("out/A")), before);
  EXPECT_GE(Modified(Path("out")), before);
  EXPECT_EQ(Modified(Path("out/B")), 1709208000);
}

TEST_F(StampCommandsTest, PutPreserveClampsAHostTimeOutsideTheStampYears) {
  struct Case {
    std::time_t host_time;
    const char* iso;
  };
  const Case cases[] = {
      {645451200, "2000-01-01T00:00:00"},   // 15 June 1990, 12:00
      {946684799, "2000-01-01T00:00:00"},   // 31 December 1999, 23:59:59
      {946684800, "2000-01-01T00:00:00"},   // the first stamp time itself
      {4102444799, "2099-12-31T23:59:59"},  // the last
      {4102444800, "2099-12-31T23:59:59"},  // 1 January 2100
      {5694580800, "2099-12-31T23:59:59"},  // 15 June 2150, 12:00
  };
  for (const Case& c : cases) {
    Ok({"put", "--preserve", "--replace", image_, HostFile("host", c.host_time),
        "/F"});
    Vq2Result listed = Vq2({"ls", "--json", image_});
    const std::string dates = "\"created\": \"" + std::string(c.iso) +
                              "\", \"modified\": \"" + c.iso + "\"";
    EXPECT_NE(listed.out.find(dates), std::string::npos) << c.host_time << "\n"
                                                         << listed;
  }
}

// Every date SOURCE_DATE_EPOCH fixes is clamped as the clock's would be:
// 1970 is the first stamp time, 2100 the last, in the volume's own dates
// and in what is made on it.
TEST_F(StampCommandsTest, SourceDateEpochOutsideTheStampYearsIsClamped) {
  struct Case {
    int64_t epoch;
    const char* stamp;
    const char* shown;
  };
  const Case cases[] = {
      {0, "20 00 01 01 00 00 00 00", "01/01/2000 00:00:00"},
      {946684799, "20 00 01 01 00 00 00 00", "01/01/2000 00:00:00"},
      {4102444800, "20 99 12 31 23 59 59 00", "31/12/2099 23:59:59"},
  };
  test::WriteFileBytes(Path("host"), Bytes(40, 1));
  for (const Case& c : cases) {
    EpochClock clock(c.epoch);
    SeededRandom random(1);
    Services services{clock, random};
    ASSERT_TRUE(Succeeded(Vq2({"mkfs", "--force", image_}, services)));
    ASSERT_TRUE(Succeeded(Vq2({"mkdir", image_, "/D"}, services)));
    ASSERT_TRUE(Succeeded(Vq2({"put", image_, Path("host"), "/F"}, services)));
    std::vector<uint8_t> image = Image();
    EXPECT_TRUE(
        test::BytesEqual(test::SectorOf(image, 8).subspan(desc::kCreated, 16),
                         test::Hex(std::string(c.stamp) + " " + c.stamp)))
        << c.epoch;
    EXPECT_TRUE(
        Succeeded(Vq2({"ls", image_}),
                  "  10 DIR  rw-------            " + std::string(c.shown) +
                      " D\n"
                      "  12 File rw-------         40 " +
                      c.shown + " F\n2 members, 40 bytes, 2866 sectors free\n"))
        << c.epoch;
  }
}

}  // namespace
}  // namespace vq2
