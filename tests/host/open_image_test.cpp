// The image held open for a whole command: where runs of sectors land, the
// refusals of Open and of a transfer, the end of the image and of the
// buffer, and the lock that keeps a writer to itself and lets readers share.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host_bench.h"
#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/sector_device.h"

namespace vq2::host {
namespace {

using std::chrono::milliseconds;
using test::AllBytesAre;
using test::BytesEqual;
using test::SectorPattern;

// How long a test waits for a lock it expects not to get.
constexpr milliseconds kShortWait{100};

// The lock tests further down need a path that no other test holds, which the folder made for each
// test gives them. original_ is the content the file started with, and the tests compare against
// it or a patched copy.
class OpenImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "held.img";
    original_ = SectorPattern(kImageSize);
    test::WriteFileBytes(path_, original_);
  }
  std::vector<uint8_t> FileBytes() const { return test::ReadFileBytes(path_); }

  test::TempDir dir_;
  std::filesystem::path path_;
  std::vector<uint8_t> original_;
};

TEST_F(OpenImageTest, MovesWholeRunsWhereTheyBelong) {
  OpenImage image;
  ASSERT_TRUE(image.Open(path_, ImageAccess::kWrite).ok());
  EXPECT_TRUE(image.is_open());
  EXPECT_EQ(image.path(), path_);
  EXPECT_EQ(image.access(), ImageAccess::kWrite);
  // An image file takes all 2880 sectors in one transfer, so the runs of 1000 and 2870 below need
  // no splitting by the caller.
  EXPECT_EQ(image.MaxSectorsPerTransfer(), 2880);

  struct Run {
    uint32_t first;
    int32_t count;
  };
  std::vector<uint8_t> expected = original_;
  // The last run, sectors 10 to 2879, covers three earlier ones. Its read must return what those
  // wrote, which is why reads are compared with expected and not with original_.
  for (const Run& run : {Run{0, 1}, Run{2, 6}, Run{100, 63}, Run{200, 1000},
                         Run{2879, 1}, Run{10, 2870}}) {
    SCOPED_TRACE(run.first);
    const std::size_t size = static_cast<std::size_t>(run.count) * kSectorSize;
    const std::size_t at = run.first * kSectorSize;
    std::vector<uint8_t> read(size, 0xCD);
    ASSERT_EQ(image.Read(run.first, run.count, read), kTransferOk);
    EXPECT_TRUE(BytesEqual(read, std::span(expected).subspan(at, size)));

    // The second argument changes from run to run, 7 for the run at sector 0 and 107 for the one
    // at 100, so a run's data is not simply the pattern the file began with.
    const std::vector<uint8_t> written = SectorPattern(size, run.first + 7);
    ASSERT_EQ(image.Write(run.first, run.count, written), kTransferOk);
    std::copy(written.begin(), written.end(), expected.begin() + at);
    // Written through at once: another reader of the file sees it.
    EXPECT_TRUE(BytesEqual(FileBytes(), expected));
  }
  EXPECT_EQ(image.Sync(), 0);
  image.Close();
  EXPECT_FALSE(image.is_open());
  EXPECT_EQ(std::filesystem::file_size(path_), kImageSize);
}

TEST_F(OpenImageTest, RefusesARunBeforeAnyAccess) {
  OpenImage image;
  std::vector<uint8_t> buffer(3 * kSectorSize, 0xCD);
  // Not open yet.
  EXPECT_EQ(image.Read(0, 1, buffer), kTransferRefused);
  // Without an open image a transfer gives kTransferRefused, whatever its range, while Sync has no
  // such code and gives EBADF.
  EXPECT_EQ(image.Write(0, 1, buffer), kTransferRefused);
  EXPECT_EQ(image.Sync(), EBADF);

  ASSERT_TRUE(image.Open(path_, ImageAccess::kWrite).ok());
  struct Case {
    uint32_t first;
    int32_t count;
  };
  // The buffer holds three sectors, so none of these can fail for lack of room. Sector 8388608
  // would start at byte 2^32, which cut to 32 bits is 0 and would pass for the first sector.
  for (const Case& c : {Case{0, 0}, Case{0, -1}, Case{2880, 1},
                        Case{8388608, 1}, Case{0xFFFFFFFF, 1}}) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(image.Read(c.first, c.count, buffer), kTransferRefused);
    EXPECT_EQ(image.Write(c.first, c.count, buffer), kTransferRefused);
  }
  // One check after the loop is enough: the buffer is both the target of the reads and the source
  // of the writes, so a single stray read would leave its mark here.
  EXPECT_TRUE(AllBytesAre(buffer, 0xCD));
  EXPECT_TRUE(BytesEqual(FileBytes(), original_));
}

// As the store does: what fits moves, and the rest is a positive code.
TEST_F(OpenImageTest, ARunPastTheImageOrTheBufferMovesWhatFits) {
  OpenImage image;
  ASSERT_TRUE(image.Open(path_, ImageAccess::kWrite).ok());

  // The two limits have their own codes: ENOSPC when the image ends first, EOVERFLOW when the
  // buffer does. Each call here breaks just one of them, so the expected code is never in doubt.
  std::vector<uint8_t> two(2 * kSectorSize, 0xCD);
  EXPECT_EQ(image.Read(2879, 2, two), ENOSPC);
  EXPECT_TRUE(BytesEqual(std::span(two).first(kSectorSize),
                         std::span(original_).subspan(2879 * kSectorSize)));
  // The half meant for sector 2880 must stay as it was, not be zeroed or filled.
  EXPECT_TRUE(AllBytesAre(std::span(two).subspan(kSectorSize), 0xCD));

  std::vector<uint8_t> one(kSectorSize, 0xCD);
  // Sectors 4 and 5 both exist, so only the buffer, one sector long, stops this read.
  EXPECT_EQ(image.Read(4, 2, one), EOVERFLOW);
  EXPECT_TRUE(BytesEqual(
      one, std::span(original_).subspan(4 * kSectorSize, kSectorSize)));

  const std::vector<uint8_t> fill(2 * kSectorSize, 0x42);
  EXPECT_EQ(image.Write(2879, 2, fill), ENOSPC);
  EXPECT_EQ(std::filesystem::file_size(path_), kImageSize);  // never grown
  std::vector<uint8_t> expected = original_;
  // Sector 2879 is the last 512 bytes of the file, and it is written even though the call as a
  // whole reports an error.
  std::fill(expected.end() - kSectorSize, expected.end(), uint8_t{0x42});
  EXPECT_TRUE(BytesEqual(FileBytes(), expected));
}

TEST_F(OpenImageTest, AReaderCannotWrite) {
  OpenImage image;
  ASSERT_TRUE(image.Open(path_, ImageAccess::kRead).ok());
  EXPECT_EQ(image.access(), ImageAccess::kRead);
  std::vector<uint8_t> buffer(kSectorSize, 0x42);
  // Range and buffer are good, so this is not kTransferRefused. EBADF is also what the system
  // gives for a write on a descriptor that was opened for reading only.
  EXPECT_EQ(image.Write(3, 1, buffer), EBADF);
  EXPECT_TRUE(BytesEqual(FileBytes(), original_));
}

TEST_F(OpenImageTest, FollowsALink) {
  // The link lies beside the image and has its own name, so Open has to judge the size of what it
  // points to, not of the link.
  std::filesystem::create_symlink(path_, dir_ / "link.img");
  OpenImage image;
  ASSERT_TRUE(image.Open(dir_ / "link.img", ImageAccess::kRead).ok());
  std::vector<uint8_t> buffer(kSectorSize);
  ASSERT_EQ(image.Read(1, 1, buffer), kTransferOk);
  EXPECT_TRUE(BytesEqual(
      buffer, std::span(original_).subspan(kSectorSize, kSectorSize)));
}

// make is a plain function pointer, so the lambdas in the table may capture nothing and get the
// path as an argument.
struct OpenCase {
  const char* label;
  // Makes what lies at path.
  void (*make)(const std::filesystem::path& path);
  OpenProblem problem;
  // An errno value when a system call failed, as ENOENT for a missing file. It is 0 when the file
  // was found but is of the wrong kind or size.
  int error;
  std::optional<uint64_t> size;  // for kNotAnImage, when it is fixed
};
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.label; }

class OpenRefusalTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRefusalTest, RefusesAndHoldsNothing) {
  const OpenCase& c = GetParam();
  test::TempDir dir;
  const std::filesystem::path path = dir / "x.img";
  c.make(path);
  // Both kinds of access must be refused alike, since what is wrong lies in the file and not in
  // what the caller wants to do with it. Each turn uses a new OpenImage, so nothing carries over.
  for (ImageAccess access : {ImageAccess::kRead, ImageAccess::kWrite}) {
    OpenImage image;
    OpenResult result = image.Open(path, access, kShortWait);
    EXPECT_EQ(result.problem, c.problem);
    EXPECT_EQ(result.error, c.error);
    // A folder's size is up to the file system, so that case leaves it unset and only the problem
    // and error are compared.
    if (c.size) {
      EXPECT_EQ(result.size, *c.size);
    }
    EXPECT_FALSE(image.is_open());
  }
}

// The sizes miss by one byte on either side, so the size has to match exactly. A dangling link
// gives the same result as a missing file because the lookup follows it to a name that does not
// exist.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenRefusalTest,
    ::testing::Values(
        OpenCase{"Missing", [](const std::filesystem::path&) {},
                 OpenProblem::kLookUpFailed, ENOENT, std::nullopt},
        OpenCase{"OneByteShort",
                 [](const std::filesystem::path& path) {
                   test::WriteFileBytes(path,
                                        std::vector<uint8_t>(kImageSize - 1));
                 },
                 OpenProblem::kNotAnImage, 0, kImageSize - 1},
        OpenCase{"OneByteLong",
                 [](const std::filesystem::path& path) {
                   test::WriteFileBytes(path,
                                        std::vector<uint8_t>(kImageSize + 1));
                 },
                 OpenProblem::kNotAnImage, 0, kImageSize + 1},
        OpenCase{"Folder",
                 [](const std::filesystem::path& path) {
                   std::filesystem::create_directory(path);
                 },
                 OpenProblem::kNotAnImage, 0, std::nullopt},
        // Never opened, so never waited on for a writer.
        OpenCase{"Fifo",
                 [](const std::filesystem::path& path) {
                   ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                 },
                 OpenProblem::kNotAnImage, 0, 0},
        OpenCase{"DanglingLink",
                 [](const std::filesystem::path& path) {
                   // The target is relative, so it is looked up in the link's own folder, the
                   // test's temporary one, where nothing has that name.
                   std::filesystem::create_symlink("nowhere.img", path);
                 },
                 OpenProblem::kLookUpFailed, ENOENT, std::nullopt}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(OpenImageTest, AWriteProtectedImageOpensOnlyForReading) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // Mode 0444 lets the other user read but not write, and 0755 on the folder lets that user find
  // the file. The writer therefore gets past the lookup and fails at the open itself, with
  // kOpenFailed and EACCES.
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  const int status = test::AsOrdinaryUser([this] {
    OpenImage reader;
    if (!reader.Open(path_, ImageAccess::kRead).ok()) return 1;
    // Let go before the writer tries, so that the file's mode is all that stands in its way and
    // not the reader's lock.
    reader.Close();
    OpenImage writer;
    OpenResult result = writer.Open(path_, ImageAccess::kWrite);
    if (result.problem != OpenProblem::kOpenFailed) return 2;
    return result.error == EACCES ? 0 : 3;
  });
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << "1: the read-only open failed, 2: the writable one "
                          "did not fail to open, 3: not with EACCES";
}

// --- The lock ---------------------------------------------------------------

// Who holds the image first, who comes second, and whether the second gets
// it; a holder in this process binds as one in another would, since the
// lock belongs to the open file.
struct LockCase {
  const char* label;
  ImageAccess holder;
  ImageAccess second;
  // True when both can hold the image at once; otherwise the second has to wait for the holder to
  // let go.
  bool shares;
};
void PrintTo(const LockCase& c, std::ostream* out) { *out << c.label; }

class OpenImageLockTest : public ::testing::TestWithParam<LockCase> {
 protected:
  test::TempDir dir_;
};

TEST_P(OpenImageLockTest, AWriterHasTheImageToItselfReadersShare) {
  const LockCase& c = GetParam();
  const std::filesystem::path path = dir_ / "locked.img";
  test::WriteFileBytes(path, std::vector<uint8_t>(kImageSize, 0));
  OpenImage holder;
  ASSERT_TRUE(holder.Open(path, c.holder).ok());

  OpenImage second;
  // The steady clock never jumps, so setting the system time during the wait cannot spoil the
  // comparison.
  const auto start = std::chrono::steady_clock::now();
  OpenResult result = second.Open(path, c.second, kShortWait);
  const auto waited = std::chrono::steady_clock::now() - start;
  if (c.shares) {
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(second.is_open());
    // Success alone would not show sharing without delay. Taking less than kShortWait shows that
    // the second was not held up for the whole wait.
    EXPECT_LT(waited, kShortWait);
    return;
  }
  EXPECT_EQ(result.problem, OpenProblem::kInUse);
  EXPECT_FALSE(second.is_open());
  // It waited the time it was given before it gave up.
  EXPECT_GE(waited, kShortWait);

  // Once the holder lets go, the image is had at once.
  holder.Close();
  // With a wait of zero the lock must already be free, so Close has to release it before it
  // returns. It also shows that an OpenImage whose Open was refused can be used again.
  EXPECT_TRUE(second.Open(path, c.second, milliseconds{0}).ok());
}

// Only two readers share. The other three pairs go on to the refusal, the full wait and the retry
// after Close.
INSTANTIATE_TEST_SUITE_P(
    Holders, OpenImageLockTest,
    ::testing::Values(LockCase{"WriterThenWriter", ImageAccess::kWrite,
                               ImageAccess::kWrite, false},
                      LockCase{"WriterThenReader", ImageAccess::kWrite,
                               ImageAccess::kRead, false},
                      LockCase{"ReaderThenWriter", ImageAccess::kRead,
                               ImageAccess::kWrite, false},
                      LockCase{"ReaderThenReader", ImageAccess::kRead,
                               ImageAccess::kRead, true}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(OpenImageTest, AWriterWaitsForAHolderThatLetsGo) {
  // On the heap so that the other thread can destroy it: the lock is released here by the
  // destructor, without a call to Close.
  auto holder = std::make_unique<OpenImage>();
  ASSERT_TRUE(holder->Open(path_, ImageAccess::kWrite).ok());
  // Static, so the lambda can pass it to sleep_for, which takes a reference, without capturing it.
  static constexpr milliseconds kHeld{300};
  // launch::async is needed. A deferred task would not run until get(), which comes after the Open
  // below, and that Open would then wait for a holder that never lets go.
  std::future<void> release = std::async(std::launch::async, [&holder] {
    std::this_thread::sleep_for(kHeld);
    holder.reset();
  });

  OpenImage second;
  const auto start = std::chrono::steady_clock::now();
  OpenResult result = second.Open(path_, ImageAccess::kWrite);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The thread uses holder by reference, so it is joined before any check and before holder goes
  // out of scope.
  release.get();
  EXPECT_TRUE(result.ok());
  // The thread may begin its sleep before start is taken, so the measured wait can fall a little
  // short of 300 ms; 280 ms is accepted.
  EXPECT_GE(waited, kHeld - milliseconds{20});
  // Staying under the default limit shows that the lock was gained when the holder let go, not at
  // the end of the wait.
  EXPECT_LT(waited, OpenImage::kDefaultLockWait);
}

TEST_F(OpenImageTest, OpeningAgainLetsGoOfTheImageHeldBefore) {
  const std::filesystem::path other = dir_ / "other.img";
  test::WriteFileBytes(other, std::vector<uint8_t>(kImageSize, 0));
  OpenImage image;
  ASSERT_TRUE(image.Open(path_, ImageAccess::kWrite).ok());
  // The same object opens a second file without a Close in between, so Open itself has to drop the
  // first lock.
  ASSERT_TRUE(image.Open(other, ImageAccess::kWrite).ok());
  EXPECT_EQ(image.path(), other);
  OpenImage second;
  // A wait of zero leaves no time for a late release: if image still held path_, this would be
  // refused.
  EXPECT_TRUE(second.Open(path_, ImageAccess::kWrite, milliseconds{0}).ok());
  // A failed open holds nothing either: the other image is free again.
  EXPECT_FALSE(image.Open(dir_ / "missing.img", ImageAccess::kWrite).ok());
  // This succeeds only if the failed Open just above gave up other, which image had held for
  // writing.
  EXPECT_TRUE(second.Open(other, ImageAccess::kWrite, milliseconds{0}).ok());
}

// The desktop's store keeps the size of call it always had.
TEST(ImageSectorStoreTest, TakesSixtyThreeSectorsACall) {
  // The store has no path here, so the limit does not depend on one. It is far below the 2880 that
  // OpenImage gives for an image file.
  EXPECT_EQ(ImageSectorStore().MaxSectorsPerTransfer(), 63);
}

}  // namespace
}  // namespace vq2::host
