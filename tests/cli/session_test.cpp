// How vq2 holds its image: locked for the whole run (shared by readers, to
// itself for a writer), waiting a little for another program to let go,
// refused for writing when write-protected, and --sync taken everywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_session.h"
#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2/sector_device.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using std::chrono::milliseconds;
using test::Failed;
using test::Succeeded;
using test::Vq2;
using test::Vq2Result;
using test::Vq2WithInput;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = (dir_ / "s.img").string();
    ASSERT_TRUE(Succeeded(Vq2({"mkfs", image_})));
    ASSERT_TRUE(Succeeded(Vq2({"mkdir", image_, "/A"})));
  }

  test::TempDir dir_;
  std::string image_;
};

// Another program holds the image: a writer keeps everyone out, a reader
// keeps writers out. vq2 waits for it, then gives up with one line.
TEST_F(SessionTest, AnImageInUseIsWaitedForThenRefused) {
  struct Case {
    const char* holder;
    host::ImageAccess access;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a writer", host::ImageAccess::kWrite, {"ls", image_}},
      {"a reader", host::ImageAccess::kRead, {"mkdir", image_, "/B"}},
      // A new image would take the name of one a mount goes on writing.
      {"a writer", host::ImageAccess::kWrite, {"mkfs", "--force", image_}},
      {"a reader", host::ImageAccess::kRead, {"mkfs", "--force", image_}},
  };
  const std::vector<uint8_t> before = test::ReadFileBytes(image_);
  for (const Case& c : cases) {
    host::OpenImage holder;
    ASSERT_TRUE(holder.Open(image_, c.access).ok());
    const auto start = std::chrono::steady_clock::now();
    Vq2Result ran = Vq2(c.args);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(
        Failed(ran, 1, "vq2: " + image_ + ": is in use by another program"))
        << c.holder;
    EXPECT_GE(waited, host::OpenImage::kDefaultLockWait) << c.holder;
  }
  EXPECT_TRUE(Failed(Vq2({"find", image_, "/B"}), 1, ""));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(image_), before));
}

TEST_F(SessionTest, ReadersShareTheImage) {
  host::OpenImage holder;
  ASSERT_TRUE(holder.Open(image_, host::ImageAccess::kRead).ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/A"}), "A\n"));
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            host::OpenImage::kDefaultLockWait);
}

TEST_F(SessionTest, AWriterGetsTheImageOnceTheHolderLetsGo) {
  auto holder = std::make_unique<host::OpenImage>();
  ASSERT_TRUE(holder->Open(image_, host::ImageAccess::kWrite).ok());
  std::future<void> release = std::async(std::launch::async, [&holder] {
    std::this_thread::sleep_for(milliseconds{300});
    holder.reset();
  });
  EXPECT_TRUE(Succeeded(Vq2({"mkdir", image_, "/B"})));
  release.get();
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/?"}), "A\nB\n"));
}

// On a file system that cannot lock, vq2 works as it would alone and says
// so once, however many commands share the image; the changes are made.
TEST_F(SessionTest, AFileSystemThatCannotLockIsSaidOnceAndWorkedOn) {
  const std::string unlocked =
      "vq2: " + image_ +
      ": the file system cannot lock it; going on without the lock\n";
  {
    test::FlockFails fails(ENOLCK);
    Vq2Result ran = Vq2({"mkdir", image_, "/B"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, unlocked);

    test::FixedServices fixed;
    ran = Vq2WithInput({"batch", image_}, "mkdir /C\nfind '/*'\n",
                       fixed.services());
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "A\nB\nC\n");
    EXPECT_EQ(ran.err, unlocked);
    EXPECT_GE(test::FlockFails::calls(), 1);
  }
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/*"}), "A\nB\nC\n"));
}

// A command that writes opens the image for writing before it does
// anything else, so a write-protected image refuses it at once; one that
// only reads works.
TEST_F(SessionTest, AWriteProtectedImageTakesOnlyReaders) {
  const std::vector<uint8_t> before = test::ReadFileBytes(image_);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);
  const std::string refused =
      "vq2: " + image_ + ": cannot be opened for writing: Permission denied";
  const int status = test::AsOrdinaryUser([&] {
    Vq2Result ls = Vq2({"ls", image_});
    if (ls.status != 0 || ls.out.empty() || !ls.err.empty()) return 1;
    if (!Failed(Vq2({"mkdir", image_, "/B"}), 1, refused)) return 2;
    if (!Failed(Vq2({"rm", image_, "/NOPE"}), 1, refused)) return 3;
    return 0;
  });
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << "1: ls, 2: mkdir, 3: rm";
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(image_), before));
}

// --sync changes when the bytes reach the medium, not which bytes: every
// command takes it and writes what it writes without it.
TEST_F(SessionTest, SyncIsTakenByEveryCommandAndChangesNoByte) {
  const std::string host = (dir_ / "in.bin").string();
  test::WriteFileBytes(host, std::vector<uint8_t>(5000, 7));
  const std::string script = (dir_ / "script").string();
  const std::string text =
      "mkdir /C\nget /F " + (dir_ / "out3").string() + "\n";
  test::WriteFileBytes(script, std::vector<uint8_t>(text.begin(), text.end()));
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    const std::string image = (dir_ / (sync ? "y.img" : "n.img")).string();
    const std::string out = (dir_ / (sync ? "y.out" : "n.out")).string();
    std::vector<std::string> global;
    if (sync) global.push_back("--sync");
    auto vq2 = [&](std::vector<std::string> args) {
      args.insert(args.begin(), global.begin(), global.end());
      return Vq2(args);
    };
    EXPECT_TRUE(Succeeded(vq2({"mkfs", image})));
    EXPECT_TRUE(Succeeded(vq2({"put", image, host, "/F"})));
    EXPECT_TRUE(Succeeded(vq2({"get", image, "/F", out})));
    EXPECT_TRUE(Succeeded(vq2({"ls", image, "/"}),
                          "  10 File rw-------       5000 21/12/2026 "
                          "03:14:27 F\n"
                          "1 members, 5000 bytes, 2859 sectors free\n"));
    std::filesystem::remove(dir_ / "out3");
    EXPECT_TRUE(Succeeded(vq2({"batch", image, "-f", script})));
    EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(out),
                                 std::vector<uint8_t>(5000, 7)));
  }
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(dir_ / "y.img"),
                               test::ReadFileBytes(dir_ / "n.img")));
}

// The session's cache answers a second read of a sector itself, reads the
// rest of a sector's track with it, and passes every write on at once; what
// a failed write left, and runs longer than it keeps, it always asks the
// image for.
TEST(SectorCacheTest, ReadsOnceWritesThroughAndForgetsWhatItCannotKnow) {
  test::MemoryDevice memory(test::NewVolumeBytes());
  bool fail_writes = false;
  test::FailingDevice failing(memory, [&fail_writes](const test::Transfer& t) {
    return fail_writes && t.kind == test::Transfer::kWrite;
  });
  test::RecordingDevice recording(failing);
  SectorCache cache(recording);
  using test::Transfer;
  std::vector<uint8_t> one(kSectorSize);
  std::vector<uint8_t> dat(6 * kSectorSize);

  // Sector 9 brings 10-17 with it, the end of track 0; the DAT read
  // brings sector 8, up to the sector kept already.
  ASSERT_EQ(cache.Read(9, 1, one), kTransferOk);
  ASSERT_EQ(cache.Read(9, 1, one), kTransferOk);
  ASSERT_EQ(cache.Read(17, 1, one), kTransferOk);
  EXPECT_TRUE(test::BytesEqual(one, memory.sector(17)));
  ASSERT_EQ(cache.Read(2, 6, dat), kTransferOk);
  ASSERT_EQ(cache.Read(3, 1, one), kTransferOk);  // inside the DAT read
  EXPECT_TRUE(test::BytesEqual(one, memory.sector(3)));
  ASSERT_EQ(cache.Read(8, 1, one), kTransferOk);
  EXPECT_EQ(recording.transfers, (std::vector<Transfer>{
                                     {Transfer::kRead, 9, 9},
                                     {Transfer::kRead, 2, 7},
                                 }));

  // A write reaches the medium at once, and the next read is answered with
  // what was written.
  recording.transfers.clear();
  const std::vector<uint8_t> written(kSectorSize, 0x5A);
  ASSERT_EQ(cache.Write(9, 1, written), kTransferOk);
  EXPECT_TRUE(test::BytesEqual(memory.sector(9), written));
  ASSERT_EQ(cache.Read(9, 1, one), kTransferOk);
  EXPECT_TRUE(test::BytesEqual(one, written));
  EXPECT_EQ(recording.transfers,
            (std::vector<Transfer>{{Transfer::kWrite, 9, 1}}));

  // After a failed write the sector is read from the medium again.
  fail_writes = true;
  recording.transfers.clear();
  EXPECT_EQ(cache.Write(9, 1, std::vector<uint8_t>(kSectorSize, 0x11)), 5);
  fail_writes = false;
  ASSERT_EQ(cache.Read(9, 1, one), kTransferOk);
  EXPECT_TRUE(test::BytesEqual(one, written));
  EXPECT_EQ(recording.transfers,
            (std::vector<Transfer>{{Transfer::kWrite, 9, 1},
                                   {Transfer::kRead, 9, 1}}));

  // A run longer than it keeps goes to the medium every time, and a write
  // of one makes it forget the sectors inside.
  recording.transfers.clear();
  std::vector<uint8_t> run(9 * kSectorSize, 0x77);
  ASSERT_EQ(cache.Write(2, 9, run), kTransferOk);
  ASSERT_EQ(cache.Read(2, 9, run), kTransferOk);
  ASSERT_EQ(cache.Read(3, 1, one), kTransferOk);
  EXPECT_TRUE(test::AllBytesAre(one, 0x77));
  EXPECT_EQ(recording.transfers, (std::vector<Transfer>{
                                     {Transfer::kWrite, 2, 9},
                                     {Transfer::kRead, 2, 9},
                                     {Transfer::kRead, 3, 8},
                                 }));

  // Cleared, it asks again.
  cache.Clear();
  recording.transfers.clear();
  ASSERT_EQ(cache.Read(3, 1, one), kTransferOk);
  EXPECT_EQ(recording.transfers.size(), 1u);
}

// A sector that cannot be read fails the read of its own run only: a read
// whose track reaches it still succeeds, once more without the sectors
// after it, and a read of it gives the medium's error every time.
TEST(SectorCacheTest, AnUnreadableSectorFailsOnlyTheReadsThatAskForIt) {
  constexpr uint32_t kBad = 30;
  test::MemoryDevice memory(test::NewVolumeBytes());
  test::FailingDevice failing(memory, [](const test::Transfer& t) {
    return t.kind == test::Transfer::kRead && t.first <= kBad &&
           kBad < t.first + static_cast<uint32_t>(t.count);
  });
  test::RecordingDevice recording(failing);
  SectorCache cache(recording);
  using test::Transfer;
  std::vector<uint8_t> one(kSectorSize);

  ASSERT_EQ(cache.Read(27, 1, one), kTransferOk);
  EXPECT_TRUE(test::BytesEqual(one, memory.sector(27)));
  EXPECT_EQ(cache.Read(kBad, 1, one), 5);
  EXPECT_EQ(cache.Read(kBad, 1, one), 5);
  ASSERT_EQ(cache.Read(31, 1, one), kTransferOk);
  ASSERT_EQ(cache.Read(35, 1, one), kTransferOk);  // read with 31
  EXPECT_EQ(recording.transfers, (std::vector<Transfer>{
                                     {Transfer::kRead, 27, 9},
                                     {Transfer::kRead, 27, 1},
                                     {Transfer::kRead, kBad, 6},
                                     {Transfer::kRead, kBad, 1},
                                     {Transfer::kRead, kBad, 6},
                                     {Transfer::kRead, kBad, 1},
                                     {Transfer::kRead, 31, 5},
                                 }));
}

}  // namespace
}  // namespace vq2
