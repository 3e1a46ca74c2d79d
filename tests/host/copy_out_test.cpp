// Copying a file of the volume out to the host: the core's reading, then the
// host file written with the safe writer as one more step, a failure leaving
// what was there before.
#include "vq2/host/copy_out.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_bench.h"
#include "host_bench.h"
#include "test_support.h"
#include "vq2/files.h"

namespace vq2::host {
namespace {

namespace fs = std::filesystem;
using test::BytesEqual;
using test::Entries;
using test::FileBench;
using test::Transfer;

// A new volume with the file F of 300 pattern bytes at 10, one data sector.
FileBench BenchWithFile(const std::string& name = "F") {
  // The name is the only part that varies, so a test can store an awkward name in the volume while
  // the length, the position and the data stay the same.
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, 10, {name, 300, 1});
  std::vector<uint8_t> data = test::Pattern(512, 3);
  // Sector 11 begins at byte 11 * 512 = 5632. The pattern fills the whole sector, so 212 bytes
  // follow the file's 300, and a copy that took whole sectors would come out too long.
  std::copy(data.begin(), data.end(), image.begin() + 11 * 512);
  return FileBench(std::move(image));
}

// Cuts the expected content from the same 512 bytes that BenchWithFile puts in the data sector.
// The seed 3 has to match the one used there.
std::vector<uint8_t> FileBytes() {
  std::vector<uint8_t> bytes = test::Pattern(512, 3);
  bytes.resize(300);
  return bytes;
}

// The folder lies one level below the bench's host folder, so a test can also look for files
// written beside it.
fs::path OutFolder(FileBench& bench) {
  fs::path out = bench.host / "out";
  fs::create_directory(out);
  return out;
}

TEST(CopyFileOutTest, WritesTheHostFileAsItsOwnStepAfterTheReads) {
  FileBench bench = BenchWithFile();
  const fs::path out = OutFolder(bench);
  test::EventLog log;
  // With the second member empty, the host name comes from the volume, hence the path ending in F
  // below.
  Result<fs::path> copied = CopyFileOut(*bench.volume, 10, {out, ""}, &log);

  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.value, out / "F");
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(out / "F"), FileBytes()));
  // The whole sequence is compared, so the host file's step must come after both reads and no
  // further step may appear.
  std::vector<test::Event> expected;
  test::Both(expected, Step::kReadFdt);
  test::Both(expected, Step::kReadFileData);
  test::Both(expected, Step::kWriteHostFile);
  EXPECT_EQ(log.events, expected);
  // One sector is read for the descriptor and one for the data. The host write is a step in the
  // log but no transfer of the medium.
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 10, 1},
                                   {Transfer::kRead, 11, 1}}));
}

TEST(CopyFileOutTest, ReplacesAnExistingFileWholeKeepingItsMode) {
  FileBench bench = BenchWithFile();
  const fs::path out = OutFolder(bench);
  test::WriteFileBytes(out / "F", test::Pattern(5000, 9));
  // A new file under the mask 022 would get 0666 & ~022 = 0644, so finding 0604 afterwards shows
  // that the mode came from the replaced file.
  ASSERT_EQ(::chmod((out / "F").c_str(), 0604), 0);
  // The mask belongs to the whole process. It is put back before the assertions, which return from
  // the test when they fail.
  mode_t old_mask = ::umask(022);
  Result<fs::path> replaced = CopyFileOut(*bench.volume, 10, {out, ""});
  Result<fs::path> created = CopyFileOut(*bench.volume, 10, {out, "new"});
  ::umask(old_mask);
  ASSERT_TRUE(replaced.ok());
  ASSERT_TRUE(created.ok());

  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(out / "F"), FileBytes()));
  // The listing also shows that no temporary file stayed behind.
  EXPECT_EQ(Entries(out), (std::vector<std::string>{"F", "new"}));
  struct stat info {};
  ASSERT_EQ(::stat((out / "F").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0604u);
  ASSERT_EQ(::stat((out / "new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "an ordinary document";
}

TEST(CopyFileOutTest, ALinkUnderTheNameIsFollowedAndKept) {
  FileBench bench = BenchWithFile();
  const fs::path out = OutFolder(bench);
  fs::create_directory(bench.host / "elsewhere");
  test::WriteFileBytes(bench.host / "elsewhere" / "real",
                       std::vector<uint8_t>{1, 2});
  // The link's text is relative to the folder holding the link, so from out it leads to
  // elsewhere/real.
  fs::create_symlink("../elsewhere/real", out / "F");

  ASSERT_TRUE(CopyFileOut(*bench.volume, 10, {out, ""}).ok());
  EXPECT_TRUE(fs::is_symlink(out / "F"));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(bench.host / "elsewhere" / "real"),
                         FileBytes()));
  // Both folders are listed, as a temporary file could be left beside the link or beside the real
  // file.
  EXPECT_EQ(Entries(out), std::vector<std::string>{"F"});
  EXPECT_EQ(Entries(bench.host / "elsewhere"),
            std::vector<std::string>{"real"});
}

TEST(CopyFileOutTest, AFailedReadLeavesAnExistingFileAsItWas) {
  FileBench bench = BenchWithFile();
  const fs::path out = OutFolder(bench);
  const std::vector<uint8_t> old = test::Pattern(5000, 9);
  test::WriteFileBytes(out / "F", old);
  // Sector 10 can still be read, so the descriptor's step succeeds and the failure falls in the
  // data step.
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == 11;
  });
  bench.Remount(&failing);
  test::EventLog log;

  EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out, ""}, &log).outcome,
            Outcome::TransferFailed(Step::kReadFileData, 5));
  // A failed step is begun but never done, and as this is the last event, the host file's step was
  // not reached.
  EXPECT_EQ(log.events.back(), test::Begun(Step::kReadFileData));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(out / "F"), old));
  EXPECT_EQ(Entries(out), std::vector<std::string>{"F"});
}

TEST(CopyFileOutTest, AHostFileThatCannotBeWrittenIsAFailureLeavingNothing) {
  FileBench bench = BenchWithFile();
  const fs::path out = OutFolder(bench);
  test::EventLog log;

  // No such folder.
  EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out / "absent", ""}, &log).outcome,
            Outcome::TransferFailed(Step::kWriteHostFile, ENOENT));
  EXPECT_EQ(log.events.back(), test::Begun(Step::kWriteHostFile));
  // The name is taken by a folder, which a file cannot replace.
  fs::create_directory(out / "F");
  EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out, ""}).outcome,
            Outcome::TransferFailed(Step::kWriteHostFile, EISDIR));
  EXPECT_EQ(Entries(out), std::vector<std::string>{"F"});
  EXPECT_TRUE(fs::is_empty(out / "F"));
}

TEST(CopyFileOutTest, AnUnsafeNameWritesNothingAnywhere) {
  for (const char* stored : {"..", "../x", "a/b"}) {
    // The name is part of the image, so each one needs a volume of its own.
    FileBench bench = BenchWithFile(stored);
    const fs::path out = OutFolder(bench);
    test::EventLog log;
    EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out, ""}, &log).outcome,
              Outcome::Refused(Failure::kUnsafeName, Step::kWriteHostFile))
        << stored;
    EXPECT_TRUE(fs::is_empty(out)) << stored;
    // Nor beside the folder, where ".." or a "/" would lead.
    EXPECT_EQ(Entries(bench.host.path()), std::vector<std::string>{"out"});
    // The name is known once the descriptor has been read and is refused before the data is. The
    // outcome names the host file's step although the log has no event for it.
    EXPECT_EQ(log.events,
              (std::vector<test::Event>{test::Begun(Step::kReadFdt),
                                        test::Done(Step::kReadFdt)}));
  }
}

}  // namespace
}  // namespace vq2::host
