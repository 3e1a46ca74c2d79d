// Host files as the tools read them: length, date, identity, the whole
// content for recording with its checks, and the whole-file copy.
#include "vq2/host/host_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host_bench.h"
#include "test_support.h"

namespace vq2::host {
namespace {

namespace fs = std::filesystem;
using test::BytesEqual;
using test::Entries;
using test::FifoReader;
using test::Hex;
using test::HostPattern;
using test::ReadFileBytes;
using test::WriteFileBytes;

// The date functions give local time, so the zone is fixed before the first of them is called. The
// setting is not undone and holds for later tests in the same process.
TEST(HostFileFactsTest, MeasureAndDateRegularFilesOnly) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  test::TempDir dir;
  WriteFileBytes(dir / "f", Hex("01 02 03"));
  // 31/12/1999 23:59:59 UTC.
  const timespec times[2] = {{946684799, 0}, {946684799, 0}};
  // 946684800 is the first second of 2000 in UTC, so one less gives the last second of 1999, where
  // a slip in any field or in the zone shows.
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  fs::create_symlink("f", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(HostFileLength(dir / "f"), 3u);
  // The link is followed: its own length would be 1, the length of its text "f".
  EXPECT_EQ(HostFileLength(dir / "link"), 3u);
  EXPECT_EQ(HostFileDateTime(dir / "f"), "31/12/1999 23:59:59");
  EXPECT_EQ(HostFileModified(dir / "link"),
            (LocalTime{1999, 12, 31, 23, 59, 59}));
  EXPECT_EQ(HostFileModified(dir / "none"), std::nullopt);
  EXPECT_EQ(HostFileLength(dir / "none"), std::nullopt);
  EXPECT_EQ(HostFileLength(dir.path()), std::nullopt);
  EXPECT_EQ(HostFileLength(dir / "pipe"), std::nullopt);
  // The text form has no optional to return, so a missing file gives an empty string.
  EXPECT_EQ(HostFileDateTime(dir / "none"), "");

  EXPECT_TRUE(SameHostFile(dir / "f", dir / "link"));
  // The two paths differ as text and still name one file, so comparing spellings would not do.
  EXPECT_TRUE(SameHostFile(dir / "f", dir.path() / "." / "f"));
  // Same bytes and length as f but a file of its own: identity does not rest on content.
  WriteFileBytes(dir / "g", Hex("01 02 03"));
  EXPECT_FALSE(SameHostFile(dir / "f", dir / "g"));
  EXPECT_FALSE(SameHostFile(dir / "f", dir / "none"));
  // A missing file has no identity, so it is not even the same as itself.
  EXPECT_FALSE(SameHostFile(dir / "none", dir / "none"));
}

// --- Reading a file for recording ------------------------------------------

struct ReadCase {
  const char* label;
  // Makes the file in folder and returns its path; it was chosen at 1000
  // bytes.
  std::function<fs::path(const fs::path& folder)> make;
  // An errno value, or 0 when the file could be read. A file whose length no longer fits is not an
  // error: it gives 0 here and sets changed.
  int32_t error;
  bool changed;
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.label; }

class ReadHostFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadHostFileTest, GivesTheBytesOrWhyNot) {
  const ReadCase& c = GetParam();
  test::TempDir dir;
  const fs::path path = c.make(dir.path());
  // 1000 stands for the length the file had when it was chosen; the rows differ in what is found
  // there now.
  HostFileBytes read = ReadHostFile(path, 1000);
  EXPECT_EQ(read.error, c.error);
  EXPECT_EQ(read.changed, c.changed);
  // Only a clean read hands out bytes. After an error or a change the result is empty, so a caller
  // cannot record part of a file by mistake.
  if (c.error == 0 && !c.changed) {
    EXPECT_TRUE(BytesEqual(read.bytes, HostPattern(1000)));
  } else {
    EXPECT_TRUE(read.bytes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadHostFileTest,
    ::testing::Values(
        ReadCase{"Unchanged",
                 [](const fs::path& d) {
                   WriteFileBytes(d / "f", HostPattern(1000));
                   return d / "f";
                 },
                 0, false},
        ReadCase{"ThroughALink",
                 [](const fs::path& d) {
                   WriteFileBytes(d / "f", HostPattern(1000));
                   fs::create_symlink("f", d / "link");
                   return d / "link";
                 },
                 0, false},
        ReadCase{"Shorter",
                 [](const fs::path& d) {
                   WriteFileBytes(d / "f", HostPattern(999));
                   return d / "f";
                 },
                 0, true},
        ReadCase{"Longer",
                 [](const fs::path& d) {
                   // The first 1000 bytes equal those of the unchanged file, so a read that
                   // stopped at 1000 would look right; only noticing the extra byte tells them
                   // apart. The row before it is one byte short, so both sides of the limit are
                   // covered.
                   WriteFileBytes(d / "f", HostPattern(1001));
                   return d / "f";
                 },
                 0, true},
        ReadCase{"Missing", [](const fs::path& d) { return d / "gone"; },
                 ENOENT, false},
        ReadCase{"AFolder", [](const fs::path& d) { return d; }, EISDIR, false},
        // Refused at once; a FIFO with no writer is not waited on.
        ReadCase{"AFifo",
                 [](const fs::path& d) {
                   ::mkfifo((d / "pipe").c_str(), 0600);
                   return d / "pipe";
                 },
                 EINVAL, false}),
    [](const auto& row) { return std::string(row.param.label); });

// Empty bytes also come with a failure or a change, so error and changed are what tell a file that
// is really empty from those.
TEST(ReadHostFileTest, AnEmptyFileChosenEmptyIsNoBytes) {
  test::TempDir dir;
  WriteFileBytes(dir / "f", {});
  HostFileBytes read = ReadHostFile(dir / "f", 0);
  EXPECT_EQ(read.error, 0);
  EXPECT_FALSE(read.changed);
  EXPECT_TRUE(read.bytes.empty());
}

TEST(HostFileSourceTest, ReadsTheFileWhenCalledNotWhenMade) {
  test::TempDir dir;
  WriteFileBytes(dir / "f", HostPattern(10));
  // Made for 12 bytes while the file has 10, so the first call reports a change. Once the file is
  // rewritten with 12, the same source succeeds: it opens the file on each call and keeps no
  // earlier result.
  HostBytesSource source = HostFileSource(dir / "f", 12);
  EXPECT_TRUE(source().changed);
  WriteFileBytes(dir / "f", HostPattern(12, 4));
  HostFileBytes read = source();
  EXPECT_EQ(read.error, 0);
  EXPECT_FALSE(read.changed);
  EXPECT_TRUE(BytesEqual(read.bytes, HostPattern(12, 4)));
}

// --- The whole-file copy
// ------------------------------------------------------

TEST(CopyHostFileTest, ReplacesTheTargetOnlyWithACompleteCopy) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = HostPattern(200000);
  WriteFileBytes(dir / "source", bytes);
  WriteFileBytes(dir / "target", Hex("AA BB"));
  // Set to a mode of its own so that the check after the copy can tell whether the replaced file's
  // permissions were kept.
  ASSERT_EQ(::chmod((dir / "target").c_str(), 0640), 0);

  EXPECT_EQ(CopyHostFile(dir / "source", dir / "target"), 0);
  EXPECT_EQ(ReadFileBytes(dir / "target"), bytes);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "target").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file's mode";

  // A source that cannot be read leaves the target as it was.
  EXPECT_EQ(CopyHostFile(dir / "missing", dir / "target"), ENOENT);
  EXPECT_EQ(ReadFileBytes(dir / "target"), bytes);
  // A folder is refused as source and as target; nothing is left behind.
  fs::create_directory(dir / "folder");
  EXPECT_EQ(CopyHostFile(dir / "folder", dir / "target"), EISDIR);
  EXPECT_EQ(CopyHostFile(dir / "source", dir / "folder"), EISDIR);
  EXPECT_EQ(ReadFileBytes(dir / "target"), bytes);
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  // After one copy and three refusals the folder holds just what the test put there, so no refused
  // copy left a temporary.
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"folder", "source", "target"}));
}

TEST(CopyHostFileTest, FollowsALinkAndWritesThroughAFifo) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = HostPattern(100000, 9);
  WriteFileBytes(dir / "source", bytes);
  WriteFileBytes(dir / "real", Hex("01"));
  fs::create_symlink("real", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(CopyHostFile(dir / "source", dir / "link"), 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  // The bytes arrive in the file behind the link, while the link itself remains.
  EXPECT_EQ(ReadFileBytes(dir / "real"), bytes);

  // Has to exist before the copy to the pipe starts: 100000 bytes are more than the 64 KiB a pipe
  // holds, so the copy can finish only while someone reads.
  FifoReader reader(dir / "pipe");
  EXPECT_EQ(CopyHostFile(dir / "source", dir / "pipe"), 0);
  EXPECT_EQ(reader.Bytes(), bytes);
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"link", "pipe", "real", "source"}));
}

}  // namespace
}  // namespace vq2::host
