// The one lock of the image devices: what each answer of flock becomes, the
// hook that tells a front end the wait began, the lock held by a file opened
// for it alone, and the image held open on a file system that cannot lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"

namespace vq2::host {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShortWait{100};

class ImageLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "locked.img";
    test::WriteFileBytes(path_, std::vector<uint8_t>(kImageSize, 0x5A));
  }

  test::TempDir dir_;
  std::filesystem::path path_;
};

// What flock's error becomes: the errors of a file system without locks
// let the command go on, any other fails it.
struct FlockErrorCase {
  int error;
  LockOutcome lock;
  // What OpenImage makes of it: opened without the lock, or kOpenFailed.
  bool opens_unlocked;
};

void PrintTo(const FlockErrorCase& c, std::ostream* out) {
  *out << strerrorname_np(c.error);
}

class FlockErrorTest : public ImageLockTest,
                       public ::testing::WithParamInterface<FlockErrorCase> {};

TEST_P(FlockErrorTest, CannotLockGoesOnOtherErrorsFail) {
  const FlockErrorCase& c = GetParam();
  test::FlockFails fails(c.error);

  HeldLock held;
  bool waited = false;
  LockResult locked = held.Take(path_, LockKind::kExclusive, kShortWait,
                                [&] { waited = true; });
  EXPECT_EQ(locked.outcome, c.lock);
  EXPECT_EQ(locked.error, c.error);
  EXPECT_FALSE(held.held());
  EXPECT_FALSE(waited);  // asked once: no wait for what will not change
  EXPECT_EQ(test::FlockFails::calls(), 1);

  for (ImageAccess access : {ImageAccess::kRead, ImageAccess::kWrite}) {
    OpenImage image;
    OpenResult opened = image.Open(path_, access, kShortWait);
    if (c.opens_unlocked) {
      EXPECT_TRUE(opened.ok());
      EXPECT_TRUE(opened.unlocked);
      ASSERT_TRUE(image.is_open());
      std::vector<uint8_t> sector(kSectorSize);
      EXPECT_EQ(image.Read(2879, 1, sector), kTransferOk);
      EXPECT_TRUE(test::AllBytesAre(sector, 0x5A));
    } else {
      EXPECT_EQ(opened.problem, OpenProblem::kOpenFailed);
      EXPECT_EQ(opened.error, c.error);
      EXPECT_FALSE(opened.unlocked);
      EXPECT_FALSE(image.is_open());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FlockErrorTest,
    ::testing::Values(FlockErrorCase{ENOLCK, LockOutcome::kNotLockable, true},
                      FlockErrorCase{EOPNOTSUPP, LockOutcome::kNotLockable,
                                     true},
                      FlockErrorCase{ENOSYS, LockOutcome::kNotLockable, true},
                      FlockErrorCase{EINVAL, LockOutcome::kNotLockable, true},
                      FlockErrorCase{EBADF, LockOutcome::kFailed, false},
                      FlockErrorCase{ENOMEM, LockOutcome::kFailed, false}),
    [](const auto& row) {
      return std::string(strerrorname_np(row.param.error));
    });

TEST_F(ImageLockTest, ALockedImageIsHeldWithItsLock) {
  OpenImage image;
  OpenResult opened = image.Open(path_, ImageAccess::kRead);
  EXPECT_TRUE(opened.ok());
  EXPECT_FALSE(opened.unlocked);
}

// The hook runs once, when the lock is busy and there is time left to wait;
// never when the lock is had at once or there is no time to wait.
TEST_F(ImageLockTest, TheWaitingHookRunsOnceWhenTheLockMustBeWaitedFor) {
  struct Case {
    const char* label;
    bool held_by_another;
    milliseconds wait;
    LockOutcome outcome;
    int hook_calls;
  };
  const Case cases[] = {
      {"free", false, kShortWait, LockOutcome::kTaken, 0},
      {"busy, waited for", true, kShortWait, LockOutcome::kBusy, 1},
      {"busy, no wait", true, milliseconds{0}, LockOutcome::kBusy, 0},
  };
  for (const Case& c : cases) {
    HeldLock other;
    if (c.held_by_another) {
      ASSERT_EQ(other.Take(path_, LockKind::kShared, milliseconds{0}).outcome,
                LockOutcome::kTaken);
    }
    HeldLock held;
    int hook_calls = 0;
    const auto start = std::chrono::steady_clock::now();
    LockResult locked =
        held.Take(path_, LockKind::kExclusive, c.wait, [&] { ++hook_calls; });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(locked.outcome, c.outcome) << c.label;
    EXPECT_EQ(held.held(), c.outcome == LockOutcome::kTaken) << c.label;
    EXPECT_EQ(hook_calls, c.hook_calls) << c.label;
    if (c.outcome == LockOutcome::kBusy) {
      EXPECT_GE(waited, c.wait) << c.label;
    }
  }
}

// The lock of a HeldLock binds the image devices as another program's
// would, and goes with Release, a move, or the object.
TEST_F(ImageLockTest, AHeldLockKeepsAWriterOutUntilItGoes) {
  auto writer_gets_it = [this] {
    OpenImage writer;
    return writer.Open(path_, ImageAccess::kWrite, milliseconds{0}).ok();
  };
  HeldLock held;
  ASSERT_EQ(held.Take(path_, LockKind::kShared, milliseconds{0}).outcome,
            LockOutcome::kTaken);
  EXPECT_FALSE(writer_gets_it());

  HeldLock moved = std::move(held);
  EXPECT_FALSE(held.held());
  EXPECT_TRUE(moved.held());
  EXPECT_FALSE(writer_gets_it());

  moved.Release();
  EXPECT_FALSE(moved.held());
  EXPECT_TRUE(writer_gets_it());
}

TEST_F(ImageLockTest, AMissingFileIsNoLock) {
  HeldLock held;
  LockResult locked =
      held.Take(dir_ / "missing.img", LockKind::kShared, kShortWait);
  EXPECT_EQ(locked.outcome, LockOutcome::kFailed);
  EXPECT_EQ(locked.error, ENOENT);
  EXPECT_FALSE(held.held());
}

// A change by another program shows in the stamp; a read does not.
TEST_F(ImageLockTest, TheStampChangesWithAWriteAndNotWithARead) {
  // Dated back, so that the write's time differs however coarse the clock.
  std::filesystem::last_write_time(
      path_, std::filesystem::last_write_time(path_) - std::chrono::hours(1));
  const std::optional<ImageStamp> before = StampImage(path_);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->size, static_cast<off_t>(kImageSize));

  std::vector<uint8_t> sector(kSectorSize);
  ASSERT_EQ(ReadImageSectors(path_, 0, 1, sector), kTransferOk);
  EXPECT_EQ(StampImage(path_), before);

  ASSERT_EQ(WriteImageSectors(path_, 0, 1, sector), kTransferOk);
  EXPECT_NE(StampImage(path_), before);

  EXPECT_EQ(StampImage(""), std::nullopt);
  EXPECT_EQ(StampImage(dir_ / "missing.img"), std::nullopt);
}

}  // namespace
}  // namespace vq2::host
