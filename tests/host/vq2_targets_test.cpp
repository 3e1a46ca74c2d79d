// vq2 get and mkfs --force onto names that are no regular file: a FIFO and a
// device are written through and stay what they are, a link is followed and
// stays a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

namespace fs = std::filesystem;
using test::BytesEqual;
using test::Entries;
using test::FifoReader;
using test::Vq2;
using test::Vq2Result;

// Gives each test its own folder with a volume, v.img, that already holds in.bin's bytes as /F.
// Both files therefore appear in the folder listings the tests compare.
class Vq2TargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = (dir_ / "v.img").string();
    test::WriteFileBytes(image_, test::NewVolumeBytes());
    test::WriteFileBytes(dir_ / "in.bin", bytes_);
    Vq2Result put = Vq2({"put", image_, (dir_ / "in.bin").string(), "/F"});
    // A fatal failure in SetUp keeps the test body from running, so no test works on a volume
    // without /F.
    ASSERT_EQ(put.status, 0) << put.err;
  }

  // vq2 get of /F onto target, which must succeed silently.
  void Get(const fs::path& target, bool replace = false) {
    // Without --replace the target must be a name that get accepts as it stands, such as a FIFO or
    // a device.
    Vq2Result get =
        replace ? Vq2({"get", "--replace", image_, "/F", target.string()})
                : Vq2({"get", image_, "/F", target.string()});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out + get.err, "");
  }

  test::TempDir dir_;
  std::string image_;
  // More than a pipe holds at once.
  const std::vector<uint8_t> bytes_ = test::HostPattern(100000, 3);
};

TEST_F(Vq2TargetsTest, GetWritesThroughAFifo) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader has to be there before the command starts, because opening a FIFO for writing waits
  // until someone opens it for reading.
  FifoReader reader(fifo);
  Get(fifo);
  EXPECT_TRUE(BytesEqual(reader.Bytes(), bytes_));
  // symlink_status looks at the name itself, so a regular file put in the FIFO's place would show.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(Entries(dir_.path()),
            (std::vector<std::string>{"in.bin", "pipe", "v.img"}));
}

TEST_F(Vq2TargetsTest, GetFollowsALinkToAFileAndKeepsTheLink) {
  fs::create_directory(dir_ / "real");
  test::WriteFileBytes(dir_ / "real" / "copy", std::vector<uint8_t>{1, 2, 3});
  fs::create_symlink("real/copy", dir_ / "link");
  // The file the link leads to is there: it is replaced only when asked.
  EXPECT_EQ(Vq2({"get", image_, "/F", (dir_ / "link").string()}).status, 1);
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(dir_ / "real" / "copy"),
                         std::vector<uint8_t>{1, 2, 3}));
  Get(dir_ / "link", true);
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  // The link's text must be the same relative path as before, not a resolved one.
  EXPECT_EQ(fs::read_symlink(dir_ / "link"), "real/copy");
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(dir_ / "real" / "copy"), bytes_));
  // The folder the link leads to must not keep a temporary file either.
  EXPECT_EQ(Entries(dir_ / "real"), std::vector<std::string>{"copy"});
}

TEST_F(Vq2TargetsTest, GetWritesThroughADeviceAndLeavesItADevice) {
  const fs::path device = dir_ / "null";
  // On Linux, character device 1, 3 is the null device. Making a device node needs a privilege
  // that the test's user may lack, and the test is then skipped.
  if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod: " << std::strerror(errno);
  }
  Get(device);
  struct stat info {};
  // lstat does not follow links, so this sees whatever now stands under the name.
  ASSERT_EQ(::lstat(device.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(info.st_rdev, ::makedev(1, 3));
}

TEST_F(Vq2TargetsTest, MkfsForceReplacesTheFileALinkNamesAndKeepsTheLink) {
  test::WriteFileBytes(dir_ / "real.img", std::vector<uint8_t>{0x5A, 0x5A});
  fs::create_symlink("real.img", dir_ / "link.img");
  const std::string link = (dir_ / "link.img").string();

  // The link leads to an existing file, so mkfs must refuse without --force, and its message names
  // the link as it was given.
  Vq2Result refused = Vq2({"mkfs", link});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "vq2: " + link + ": already exists (use --force to replace it)\n");

  Vq2Result forced = Vq2({"mkfs", "--force", link});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "real.img");
  std::vector<uint8_t> image = test::ReadFileBytes(dir_ / "real.img");
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_TRUE(BytesEqual(test::SectorOf(image, 0), test::NewBootSectorTable()));
  EXPECT_EQ(
      Entries(dir_.path()),
      (std::vector<std::string>{"in.bin", "link.img", "real.img", "v.img"}));
  EXPECT_EQ(Vq2({"info", link}).status, 0);
}

TEST_F(Vq2TargetsTest, MkfsForceWritesAWholeImageThroughAFifo) {
  const fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FifoReader reader(fifo);
  // The FIFO already exists, so --force is needed here too. A FIFO cannot seek, so the image has
  // to arrive from its first byte to its last.
  Vq2Result forced = Vq2({"mkfs", "--force", fifo.string()});
  EXPECT_EQ(forced.status, 0) << forced.err;
  std::vector<uint8_t> image = reader.Bytes();
  ASSERT_EQ(image.size(), kImageSize);
  EXPECT_TRUE(BytesEqual(test::SectorOf(image, 0), test::NewBootSectorTable()));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
}

}  // namespace
}  // namespace vq2
