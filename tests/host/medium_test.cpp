// The image held open on a medium: a block device of 2880 sectors (a loop
// device here) opened as an image file is, its size from the device, a
// writer's exclusive open, write protection found at the open or at a write,
// and transfers cut at track boundaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "flaky_medium.h"
#include "host_bench.h"
#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/sector_device.h"

namespace vq2::host {
namespace {

using test::BytesEqual;
using test::SectorPattern;

struct SplitCase {
  uint32_t first;
  uint32_t count;
  std::vector<SectorRun> calls;
};

TEST(SplitAtTracksTest, CutsARunAtEveryTrackBoundary) {
  const SplitCase cases[] = {
      {0, 0, {}},
      {0, 1, {{0, 1}}},
      {0, 18, {{0, 18}}},
      {5, 3, {{5, 3}}},
      {17, 2, {{17, 1}, {18, 1}}},
      {10, 50, {{10, 8}, {18, 18}, {36, 18}, {54, 6}}},
      {36, 63, {{36, 18}, {54, 18}, {72, 18}, {90, 9}}},
      {2862, 18, {{2862, 18}}},
      {2879, 1, {{2879, 1}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    EXPECT_EQ(SplitAtTracks(c.first, c.count), c.calls);
  }
}

TEST(SplitAtTracksTest, AWholeVolumeIsItsTracks) {
  const std::vector<SectorRun> calls = SplitAtTracks(0, kVolumeSectors);
  ASSERT_EQ(calls.size(), 160u);
  for (uint32_t track = 0; track < 160; ++track) {
    EXPECT_EQ(calls[track], (SectorRun{track * 18, 18}));
  }
}

// A loop device over a file of bytes in a temporary folder.
class MediumTest : public ::testing::Test {
 protected:
  std::filesystem::path Backing(const std::vector<uint8_t>& bytes) {
    const std::filesystem::path file = dir_ / "backing.img";
    test::WriteFileBytes(file, bytes);
    return file;
  }
  std::vector<uint8_t> BackingBytes() const {
    return test::ReadFileBytes(dir_ / "backing.img");
  }

  test::TempDir dir_;
  const std::vector<uint8_t> original_ = SectorPattern(kImageSize, 3);
};

TEST_F(MediumTest, AMediumOfOneVolumeIsReadAndWrittenAsAnImage) {
  test::LoopDevice loop(Backing(original_), false);
  VQ2_SET_UP_MEDIUM(loop);
  OpenImage image;
  const OpenResult opened = image.Open(loop.device(), ImageAccess::kWrite);
  ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.problem) << " "
                           << opened.error;
  EXPECT_TRUE(opened.device);
  EXPECT_TRUE(image.is_device());
  // The device, not the file behind it, nor a path that names nothing.
  EXPECT_TRUE(IsMedium(loop.device()));
  EXPECT_FALSE(IsMedium(dir_ / "backing.img"));
  EXPECT_FALSE(IsMedium(dir_ / "none"));
  EXPECT_EQ(image.access(), ImageAccess::kWrite);
  EXPECT_EQ(image.write_protection(), 0);
  EXPECT_EQ(image.MaxSectorsPerTransfer(), 63);

  std::vector<uint8_t> read(kImageSize, 0xCD);
  ASSERT_EQ(image.Read(0, 2880, read), kTransferOk);
  EXPECT_TRUE(BytesEqual(read, original_));
  // A run across tracks, from a buffer the caller did not align.
  std::vector<uint8_t> run(1 + 40 * kSectorSize);
  const std::vector<uint8_t> written = SectorPattern(40 * kSectorSize, 9);
  std::copy(written.begin(), written.end(), run.begin() + 1);
  ASSERT_EQ(image.Write(10, 40, std::span(run).subspan(1)), kTransferOk);
  ASSERT_EQ(image.Sync(), 0);
  image.Close();

  std::vector<uint8_t> expected = original_;
  std::copy(written.begin(), written.end(), expected.begin() + 10 * 512);
  EXPECT_TRUE(BytesEqual(BackingBytes(), expected));
}

TEST_F(MediumTest, AReadIntoAShortBufferKeepsWhatFits) {
  test::LoopDevice loop(Backing(original_), false);
  VQ2_SET_UP_MEDIUM(loop);
  OpenImage image;
  ASSERT_TRUE(image.Open(loop.device(), ImageAccess::kWrite).ok());
  std::vector<uint8_t> buffer(kSectorSize + 100, 0xCD);
  EXPECT_EQ(image.Read(17, 2, buffer), EOVERFLOW);
  EXPECT_TRUE(BytesEqual(
      buffer, std::span(original_).subspan(17 * 512, buffer.size())));
  // A write moves whole sectors only: sector 18 keeps its bytes.
  const std::vector<uint8_t> written = SectorPattern(buffer.size(), 5);
  EXPECT_EQ(image.Write(17, 2, written), EOVERFLOW);
  ASSERT_EQ(image.Sync(), 0);
  image.Close();
  std::vector<uint8_t> expected = original_;
  std::copy_n(written.begin(), kSectorSize, expected.begin() + 17 * 512);
  EXPECT_TRUE(BytesEqual(BackingBytes(), expected));
}

// The host gives a device a size of 0; the device's own size decides.
TEST_F(MediumTest, AMediumOfAnotherSizeIsRefusedWithItsSize) {
  for (uint64_t sectors : {2000u, 2881u, 5760u}) {
    SCOPED_TRACE(sectors);
    test::LoopDevice loop(Backing(SectorPattern(sectors * kSectorSize)), false);
    VQ2_SET_UP_MEDIUM(loop);
    for (ImageAccess access : {ImageAccess::kRead, ImageAccess::kWrite}) {
      OpenImage image;
      const OpenResult opened = image.Open(loop.device(), access);
      EXPECT_EQ(opened.problem, OpenProblem::kNotAnImage);
      EXPECT_EQ(opened.size, sectors * kSectorSize);
      EXPECT_TRUE(opened.device);
      EXPECT_FALSE(image.is_open());
    }
  }
}

TEST_F(MediumTest, AWriterIsRefusedAMediumHeldExclusively) {
  test::LoopDevice loop(Backing(original_), false);
  VQ2_SET_UP_MEDIUM(loop);
  // What a mount of the device holds, as any O_EXCL opener does.
  const int holder = ::open(loop.device().c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(holder, 0);
  OpenImage writer;
  const OpenResult refused = writer.Open(loop.device(), ImageAccess::kWrite,
                                         std::chrono::milliseconds(0));
  EXPECT_EQ(refused.problem, OpenProblem::kInUse);
  EXPECT_EQ(refused.error, EBUSY);
  EXPECT_FALSE(writer.is_open());
  // A reader shares it.
  OpenImage reader;
  EXPECT_TRUE(reader.Open(loop.device(), ImageAccess::kRead).ok());
  reader.Close();
  ::close(holder);

  // A writer holds it so itself: a second writer is refused at once, before
  // any wait for the lock.
  ASSERT_TRUE(writer.Open(loop.device(), ImageAccess::kWrite).ok());
  OpenImage second;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(second.Open(loop.device(), ImageAccess::kWrite).problem,
            OpenProblem::kInUse);
  EXPECT_LT(std::chrono::steady_clock::now() - began,
            OpenImage::kDefaultLockWait);
}

TEST_F(MediumTest, AReadOnlyMediumIsHeldForReadingWithTheCause) {
  test::LoopDevice loop(Backing(original_), true);
  VQ2_SET_UP_MEDIUM(loop);
  OpenImage image;
  const OpenResult opened = image.Open(loop.device(), ImageAccess::kWrite);
  EXPECT_EQ(opened.problem, OpenProblem::kWriteProtected);
  EXPECT_EQ(opened.error, EROFS);
  EXPECT_TRUE(opened.device);
  ASSERT_TRUE(image.is_open());
  EXPECT_EQ(image.access(), ImageAccess::kRead);
  EXPECT_EQ(image.write_protection(), EROFS);

  std::vector<uint8_t> read(20 * kSectorSize);
  ASSERT_EQ(image.Read(30, 20, read), kTransferOk);
  EXPECT_TRUE(
      BytesEqual(read, std::span(original_).subspan(30 * 512, read.size())));
  EXPECT_EQ(image.Write(30, 1, read), EROFS);
  image.Close();
  EXPECT_TRUE(BytesEqual(BackingBytes(), original_));

  // A reader is told nothing of it.
  const OpenResult for_reading = image.Open(loop.device(), ImageAccess::kRead);
  EXPECT_TRUE(for_reading.ok());
  EXPECT_EQ(image.write_protection(), 0);
}

// A device made read-only after it was opened says so only when written.
TEST_F(MediumTest, AWriteTheMediumRefusesLeavesItWriteProtected) {
  test::LoopDevice loop(Backing(original_), false);
  VQ2_SET_UP_MEDIUM(loop);
  OpenImage image;
  ASSERT_TRUE(image.Open(loop.device(), ImageAccess::kWrite).ok());
  const int setter = ::open(loop.device().c_str(), O_RDONLY);
  ASSERT_GE(setter, 0);
  int read_only = 1;
  ASSERT_EQ(::ioctl(setter, BLKROSET, &read_only), 0);

  const std::vector<uint8_t> written = SectorPattern(2 * kSectorSize, 4);
  const int32_t refused = image.Write(40, 2, written);
  EXPECT_TRUE(refused == EPERM || refused == EROFS) << refused;
  EXPECT_EQ(image.write_protection(), refused);
  EXPECT_EQ(image.access(), ImageAccess::kRead);
  EXPECT_EQ(image.Write(0, 1, written), refused);
  std::vector<uint8_t> read(2 * kSectorSize);
  EXPECT_EQ(image.Read(40, 2, read), kTransferOk);
  EXPECT_TRUE(
      BytesEqual(read, std::span(original_).subspan(40 * 512, read.size())));
  image.Close();
  read_only = 0;
  ::ioctl(setter, BLKROSET, &read_only);
  ::close(setter);
  EXPECT_TRUE(BytesEqual(BackingBytes(), original_));
}

#ifdef VQ2_FLAKY_MEDIUM_BINARY
// The FUSE server counts the reads that reach the medium.
struct CallCase {
  uint32_t first;
  int32_t count;
  uint64_t calls;
};

TEST(MediumCallsTest, ARunReachesTheMediumATrackACall) {
  const std::vector<uint8_t> bytes = SectorPattern(kImageSize, 8);
  test::LoopMedium medium(VQ2_FLAKY_MEDIUM_BINARY, bytes, {});
  VQ2_SET_UP_MEDIUM(medium);
  OpenImage image;
  ASSERT_TRUE(image.Open(medium.device(), ImageAccess::kRead).ok());
  for (const CallCase& c :
       {CallCase{0, 2880, 160}, CallCase{0, 18, 1}, CallCase{10, 50, 4},
        CallCase{17, 2, 2}, CallCase{100, 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    std::vector<uint8_t> read(static_cast<std::size_t>(c.count) * kSectorSize);
    const uint64_t before = medium.ServedReads();
    ASSERT_EQ(image.Read(c.first, c.count, read), kTransferOk);
    EXPECT_EQ(medium.ServedReads() - before, c.calls);
    EXPECT_TRUE(BytesEqual(
        read, std::span(bytes).subspan(c.first * kSectorSize, read.size())));
  }
}

// The medium changed under the device (a disk swapped in the drive): what
// the page cache kept of it is not what vq2 reads.
TEST(MediumCallsTest, NoReadIsServedFromThePageCache) {
  const std::vector<uint8_t> bytes = SectorPattern(kImageSize, 8);
  test::LoopMedium medium(VQ2_FLAKY_MEDIUM_BINARY, bytes, {});
  VQ2_SET_UP_MEDIUM(medium);
  // A buffered reader fills the page cache with the first track.
  const int buffered = ::open(medium.device().c_str(), O_RDONLY);
  ASSERT_GE(buffered, 0);
  std::vector<uint8_t> cached(18 * kSectorSize);
  ASSERT_EQ(::pread(buffered, cached.data(), cached.size(), 0),
            static_cast<ssize_t>(cached.size()));

  std::vector<uint8_t> changed = bytes;
  std::fill_n(changed.begin(), 18 * kSectorSize, 0x5A);
  test::WriteFileBytes(medium.image_path(), changed);

  // The buffered reader is served what the cache kept.
  std::vector<uint8_t> stale(18 * kSectorSize);
  ASSERT_EQ(::pread(buffered, stale.data(), stale.size(), 0),
            static_cast<ssize_t>(stale.size()));
  EXPECT_TRUE(BytesEqual(stale, cached));
  ::close(buffered);

  OpenImage image;
  ASSERT_TRUE(image.Open(medium.device(), ImageAccess::kRead).ok());
  std::vector<uint8_t> read(18 * kSectorSize);
  ASSERT_EQ(image.Read(0, 18, read), kTransferOk);
  EXPECT_TRUE(test::AllBytesAre(read, 0x5A));
}
#endif

}  // namespace
}  // namespace vq2::host
