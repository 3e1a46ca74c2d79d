// Raw sector I/O against a regular file standing in for /dev/fd0: what is
// read and written, the host calls in their order, the locks around the read
// and the write, the calls refused before the device is opened, and why a
// failed transfer failed.
#include "vq2/drive/raw_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "stand_in_device.h"
#include "test_support.h"

namespace vq2::drive {
namespace {

using test::PatternBytes;
using test::RecordingHook;
using vq2::test::BytesEqual;

std::span<const uint8_t> BytesAt(const std::vector<uint8_t>& bytes,
                                 std::size_t offset, std::size_t size) {
  return std::span(bytes).subspan(offset, size);
}

// The host calls of a read: open for reading, shared lock, read, unlock,
// close.
const std::vector<HostCall> kReadCalls = {HostCall::kOpenForReading,
                                          HostCall::kShareLock, HostCall::kRead,
                                          HostCall::kUnlock, HostCall::kClose};

class RawDriveTest : public ::testing::Test {
 protected:
  RawDriveTest() : drive_(drives_.paths()) { drive_.set_hook(&hook_); }

  test::StandInDrives drives_;
  RecordingHook hook_;
  RawDrive drive_;
};

TEST(DeviceForTest, MapsTheTwoDriveTextsExactly) {
  DevicePaths standard = StandardDevicePaths();
  EXPECT_EQ(DeviceFor(standard, "A:"), "/dev/fd0");
  EXPECT_EQ(DeviceFor(standard, "B:"), "/dev/fd1");
  for (const char* other : {"", "a:", "A", "C:", "A: ", "fd0", "/dev/fd0"}) {
    EXPECT_TRUE(DeviceFor(standard, other).empty()) << '"' << other << '"';
  }
}

struct ReadCase {
  int32_t first_sector;
  int32_t byte_count;
  uint64_t offset;  // where the span starts on the device
  int32_t span;     // whole sectors covering the byte count
};

class RawReadTest : public RawDriveTest,
                    public ::testing::WithParamInterface<ReadCase> {};

TEST_P(RawReadTest, ReadsTheWholeSectorsInOneOpenReadAndClose) {
  const ReadCase& c = GetParam();
  std::vector<uint8_t> buffer(7, 0xEE);

  EXPECT_EQ(
      drive_.ReadDriveSectors("A:", c.first_sector, 0, buffer, c.byte_count),
      c.span);

  EXPECT_TRUE(BytesEqual(buffer, BytesAt(drives_.original(), c.offset,
                                         static_cast<std::size_t>(c.span))));
  // Opened for reading only, the span shared-locked while it is read.
  EXPECT_EQ(hook_.Calls(), kReadCalls);
  std::vector<HostCallEvent> reads = hook_.EventsOf(HostCall::kRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].offset, c.offset);
  EXPECT_EQ(reads[0].length, static_cast<uint64_t>(c.span));
  for (HostCall lock : {HostCall::kShareLock, HostCall::kUnlock}) {
    std::vector<HostCallEvent> locks = hook_.EventsOf(lock);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].offset, c.offset);
    EXPECT_EQ(locks[0].length, static_cast<uint64_t>(c.span));
    EXPECT_EQ(locks[0].result, 0);
  }
  EXPECT_FALSE(drive_.last_fault().failed());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RawReadTest,
    ::testing::Values(ReadCase{0, 512, 0, 512},           // boot sector
                      ReadCase{2879, 512, 1474048, 512},  // last sector
                      ReadCase{2, 3072, 1024, 3072},      // six sectors
                      ReadCase{0, 32256, 0, 32256},       // 63 sectors
                      ReadCase{3, 1, 1536, 512},          // one byte
                      ReadCase{3, 513, 1536, 1024}));     // into a second

TEST_F(RawDriveTest, AShortReadReturnsWhatWasReadAndResizesTheBuffer) {
  std::vector<uint8_t> buffer;
  // Two sectors from the last one: the device ends after one.
  EXPECT_EQ(drive_.ReadDriveSectors("A:", 2879, 0, buffer, 1024), 512);
  EXPECT_TRUE(BytesEqual(buffer, BytesAt(drives_.original(), 1474048, 512)));
}

TEST_F(RawDriveTest, ReadingPastTheDeviceGivesZeroAndLeavesTheBuffer) {
  std::vector<uint8_t> buffer(512, 0xEE);
  EXPECT_EQ(drive_.ReadDriveSectors("A:", 2880, 0, buffer, 512), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0xEE));
  // The device was opened and closed all the same.
  EXPECT_EQ(hook_.Calls(), kReadCalls);
  EXPECT_EQ(drive_.last_fault(),
            (DriveFault{DriveFaultKind::kShort, HostCall::kRead, 0,
                        drives_.device()}));
}

TEST_F(RawDriveTest, AFailedReadGivesZeroAndStillCloses) {
  hook_.fail_with[HostCall::kRead] = EIO;
  std::vector<uint8_t> buffer(512, 0xEE);
  EXPECT_EQ(drive_.ReadDriveSectors("A:", 0, 0, buffer, 512), 0);
  EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0xEE));
  EXPECT_EQ(hook_.Calls().back(), HostCall::kClose);
}

// Drive texts that open nothing: a drive with no device, and texts that
// name no drive at all (which are not even tried).
TEST_F(RawDriveTest, ADriveWithoutADeviceGivesZeroFromBothAndTouchesNothing) {
  std::vector<uint8_t> data = PatternBytes(512, 9);
  for (const char* drive : {"B:", "C:", "", "a:"}) {
    SCOPED_TRACE(drive);
    hook_.events.clear();
    std::vector<uint8_t> buffer(512, 0xEE);
    EXPECT_EQ(drive_.ReadDriveSectors(drive, 0, 0, buffer, 512), 0);
    EXPECT_EQ(drive_.WriteDriveSectors(drive, 0, 0, data, 512), 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0xEE));
    for (const HostCallEvent& event : hook_.events) {
      EXPECT_TRUE(event.call == HostCall::kOpen ||
                  event.call == HostCall::kOpenForReading)
          << event.call;
      EXPECT_EQ(event.result, -1);
    }
    EXPECT_EQ(drive_.last_fault().kind, DriveFaultKind::kNoDevice);
  }
  EXPECT_FALSE(std::filesystem::exists(drives_.missing_device()));
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
}

TEST_F(RawDriveTest, BOpensItsOwnDevice) {
  std::vector<uint8_t> second = PatternBytes(kDriveSectorSize * 4, 77);
  vq2::test::WriteFileBytes(drives_.missing_device(), second);
  std::vector<uint8_t> buffer;
  EXPECT_EQ(drive_.ReadDriveSectors("B:", 1, 0, buffer, 512), 512);
  EXPECT_TRUE(BytesEqual(buffer, BytesAt(second, 512, 512)));
}

struct RefusedCase {
  const char* what;
  int32_t first_sector;
  int32_t byte_offset;
  int32_t byte_count;
  std::size_t data_size;  // for the write
};

class RefusedCallTest : public RawDriveTest,
                        public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCallTest, IsRefusedBeforeTheDeviceIsOpened) {
  const RefusedCase& c = GetParam();
  std::vector<uint8_t> buffer(40000, 0xEE);
  std::vector<uint8_t> data = PatternBytes(c.data_size, 9);

  EXPECT_EQ(drive_.ReadDriveSectors("A:", c.first_sector, c.byte_offset, buffer,
                                    c.byte_count),
            0);
  EXPECT_EQ(drive_.WriteDriveSectors("A:", c.first_sector, c.byte_offset, data,
                                     c.byte_count),
            0);

  EXPECT_TRUE(hook_.events.empty()) << hook_.events.size() << " host calls";
  EXPECT_EQ(buffer, std::vector<uint8_t>(40000, 0xEE));
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RefusedCallTest,
    ::testing::Values(RefusedCase{"no_byte", 0, 0, 0, 512},
                      RefusedCase{"negative_count", 0, 0, -512, 512},
                      RefusedCase{"64_sectors", 0, 0, 32257, 32257},
                      RefusedCase{"largest_count", 0, 0, 2147483647, 32768},
                      RefusedCase{"byte_offset", 0, 1, 512, 512},
                      RefusedCase{"negative_byte_offset", 1, -1, 512, 512},
                      RefusedCase{"negative_sector", -1, 0, 512, 512}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(RawDriveTest, AWriteFromDataShorterThanTheCountIsRefused) {
  std::vector<uint8_t> data = PatternBytes(3071, 9);
  EXPECT_EQ(drive_.WriteDriveSectors("A:", 2, 0, data, 3072), 0);
  EXPECT_TRUE(hook_.events.empty());
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
}

struct WriteCase {
  int32_t first_sector;
  int32_t byte_count;
  uint64_t offset;
  int32_t span;
};

class RawWriteTest : public RawDriveTest,
                     public ::testing::WithParamInterface<WriteCase> {};

// The device afterwards holds the caller's bytes where they belong, the rest
// of the span as it was, and nothing else changed.
TEST_P(RawWriteTest, ReplacesExactlyTheCallersBytes) {
  const WriteCase& c = GetParam();
  std::vector<uint8_t> data =
      PatternBytes(static_cast<std::size_t>(c.byte_count), 200);

  EXPECT_EQ(
      drive_.WriteDriveSectors("A:", c.first_sector, 0, data, c.byte_count),
      c.byte_count);

  std::vector<uint8_t> expected = drives_.original();
  std::copy(data.begin(), data.end(),
            expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
  EXPECT_TRUE(BytesEqual(drives_.DeviceBytes(), expected));
  std::vector<HostCallEvent> writes = hook_.EventsOf(HostCall::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].offset, c.offset);
  EXPECT_EQ(writes[0].length, static_cast<uint64_t>(c.span));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RawWriteTest,
    ::testing::Values(WriteCase{0, 3072, 0, 3072},         // six from sector 0
                      WriteCase{0, 512, 0, 512},           // boot sector
                      WriteCase{2879, 512, 1474048, 512},  // last sector
                      WriteCase{2, 32256, 1024, 32256},    // 63 sectors
                      WriteCase{3, 100, 1536, 512},        // part of a sector
                      WriteCase{3, 700, 1536, 1024}));     // into a second

// open, lock, the inner read on a second descriptor (for reading, under the
// write lock, with no lock of its own), write, flush, unlock, close; the
// lock covers exactly the span.
TEST_F(RawDriveTest, AWriteLocksReadsWritesFlushesUnlocksAndCloses) {
  std::vector<uint8_t> data = PatternBytes(3072, 200);
  ASSERT_EQ(drive_.WriteDriveSectors("A:", 2, 0, data, 3072), 3072);

  EXPECT_EQ(hook_.Calls(),
            (std::vector<HostCall>{
                HostCall::kOpen, HostCall::kLock, HostCall::kOpenForReading,
                HostCall::kRead, HostCall::kClose, HostCall::kWrite,
                HostCall::kFlush, HostCall::kUnlock, HostCall::kClose}));
  EXPECT_FALSE(drive_.last_fault().failed());
  const std::vector<HostCallEvent>& events = hook_.events;
  int write_fd = events[0].fd;
  int read_fd = events[2].fd;
  EXPECT_GE(read_fd, 0);
  EXPECT_NE(read_fd, write_fd);  // the inner read opened the device again
  EXPECT_EQ(events[3].fd, read_fd);
  EXPECT_EQ(events[4].fd, read_fd);
  for (std::size_t i : {1u, 5u, 6u, 7u, 8u}) {
    EXPECT_EQ(events[i].fd, write_fd) << "call " << i;
  }
  for (std::size_t i : {1u, 7u}) {  // lock and unlock
    EXPECT_EQ(events[i].offset, 1024u);
    EXPECT_EQ(events[i].length, 3072u);
    EXPECT_EQ(events[i].result, 0);
  }
}

// The type and range of the first lock another open of the device meets in
// [start, start + length), or F_UNLCK. OFD locks conflict between opens even
// within one process, so this sees the drive's lock from the same thread.
struct SeenLock {
  int type;
  off_t start;
  off_t length;
};

SeenLock LockSeenFrom(const std::filesystem::path& device, off_t start,
                      off_t length) {
  int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0) << errno;
  ::close(fd);
  return {probe.l_type, probe.l_start, probe.l_len};
}

TEST_F(RawDriveTest,
       TheLockIsHeldOnTheSpanFromBeforeTheReadUntilAfterTheFlush) {
  std::vector<std::string> seen;
  hook_.on_called = [&](const HostCallEvent& event) {
    std::ostringstream text;
    text << event.call << ": ";
    SeenLock whole = LockSeenFrom(drives_.device(), 0, 0);  // to the end
    if (whole.type == F_UNLCK) {
      text << "none";
    } else {
      text << (whole.type == F_WRLCK ? "write " : "read ") << whole.start << "+"
           << whole.length;
    }
    // Nothing either side of the span is held.
    EXPECT_EQ(LockSeenFrom(drives_.device(), 0, 1024).type, F_UNLCK);
    EXPECT_EQ(LockSeenFrom(drives_.device(), 4096, 0).type, F_UNLCK);
    seen.push_back(text.str());
  };
  std::vector<uint8_t> data = PatternBytes(3072, 200);
  ASSERT_EQ(drive_.WriteDriveSectors("A:", 2, 0, data, 3072), 3072);

  // A write lock on bytes 1024 to 4095, from just after it is taken until it
  // is released before the close.
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "open: none", "lock: write 1024+3072",
                "open-read: write 1024+3072", "read: write 1024+3072",
                "close: write 1024+3072", "write: write 1024+3072",
                "flush: write 1024+3072", "unlock: none", "close: none"}));
}

// Another process asks, without waiting, for a classic write lock while the
// write is under way: refused on the span, granted just beside it.
TEST_F(RawDriveTest, AnotherProcessCannotLockTheSpanDuringTheWrite) {
  std::vector<int> child_results;
  hook_.on_called = [&](const HostCallEvent& event) {
    if (event.call != HostCall::kWrite) return;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int fd = ::open(drives_.device().c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 4095;  // the span's last byte
      lock.l_len = 1;
      bool span_refused = ::fcntl(fd, F_SETLK, &lock) < 0 &&
                          (errno == EAGAIN || errno == EACCES);
      lock.l_start = 4096;  // the byte behind it
      bool beside_granted = ::fcntl(fd, F_SETLK, &lock) == 0;
      ::_exit(span_refused && beside_granted ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    child_results.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  };
  std::vector<uint8_t> data = PatternBytes(3072, 200);
  ASSERT_EQ(drive_.WriteDriveSectors("A:", 2, 0, data, 3072), 3072);
  EXPECT_EQ(child_results, std::vector<int>{0});
}

// When the data covers the whole span, what the inner read found does not
// matter; when it does not, a span that could not be read whole is not
// written, since the rest of the sector would be made-up zeros.
TEST_F(RawDriveTest, AFailedInnerReadOnlyStopsAWriteThatKeepsDeviceBytes) {
  hook_.fail_with[HostCall::kRead] = EIO;
  std::vector<uint8_t> data = PatternBytes(512, 200);

  EXPECT_EQ(drive_.WriteDriveSectors("A:", 3, 0, data, 100), 0);
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
  EXPECT_TRUE(hook_.EventsOf(HostCall::kWrite).empty());
  EXPECT_EQ(hook_.Calls().back(), HostCall::kClose);
  EXPECT_EQ(hook_.EventsOf(HostCall::kUnlock).size(), 1u);

  EXPECT_EQ(drive_.WriteDriveSectors("A:", 3, 0, data, 512), 512);
  std::vector<uint8_t> expected = drives_.original();
  std::copy(data.begin(), data.end(), expected.begin() + 1536);
  EXPECT_TRUE(BytesEqual(drives_.DeviceBytes(), expected));
}

TEST_F(RawDriveTest, AShortInnerReadStopsAPartialWriteOfTheLastSector) {
  // A device that ends half-way through sector 2879.
  std::vector<uint8_t> shorter = PatternBytes(1474048 + 256, 1);
  drives_.Replace(shorter);
  std::vector<uint8_t> data = PatternBytes(100, 200);
  EXPECT_EQ(drive_.WriteDriveSectors("A:", 2879, 0, data, 100), 0);
  EXPECT_EQ(drives_.DeviceBytes(), shorter);
}

struct FailedCallCase {
  HostCall call;
  int error;
};

class FailedWriteTest : public RawDriveTest,
                        public ::testing::WithParamInterface<FailedCallCase> {};

// A write that did not reach the device, or whose flush failed (where a
// floppy reports a sector it could not write), gives 0; the lock is released
// and the device closed all the same.
TEST_P(FailedWriteTest, GivesZeroAndStillUnlocksAndCloses) {
  hook_.fail_with[GetParam().call] = GetParam().error;
  std::vector<uint8_t> data = PatternBytes(512, 200);
  EXPECT_EQ(drive_.WriteDriveSectors("A:", 5, 0, data, 512), 0);
  std::vector<HostCall> calls = hook_.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], HostCall::kUnlock);
  EXPECT_EQ(calls.back(), HostCall::kClose);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailedWriteTest,
    ::testing::Values(FailedCallCase{HostCall::kWrite, EIO},
                      FailedCallCase{HostCall::kFlush, EIO}),
    [](const auto& param) {
      return param.param.call == HostCall::kWrite ? std::string("write")
                                                  : std::string("flush");
    });

TEST_F(RawDriveTest, AFailedOpenOfTheDeviceGivesZeroAndNothingMore) {
  hook_.fail_with[HostCall::kOpen] = ENXIO;  // no drive behind the device
  hook_.fail_with[HostCall::kOpenForReading] = ENXIO;
  std::vector<uint8_t> buffer(512, 0xEE);
  std::vector<uint8_t> data = PatternBytes(512, 200);
  EXPECT_EQ(drive_.ReadDriveSectors("A:", 0, 0, buffer, 512), 0);
  EXPECT_EQ(drive_.WriteDriveSectors("A:", 0, 0, data, 512), 0);
  EXPECT_EQ(hook_.Calls(), (std::vector<HostCall>{HostCall::kOpenForReading,
                                                  HostCall::kOpen}));
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
}

// A disk that takes no writes (the host refuses the open for writing) still
// reads, since a read opens the device for reading only.
TEST_F(RawDriveTest, AWriteProtectedDiskReadsAndRefusesTheWrite) {
  hook_.fail_with[HostCall::kOpen] = EROFS;
  std::vector<uint8_t> buffer;
  EXPECT_EQ(drive_.ReadDriveSectors("A:", 1, 0, buffer, 512), 512);
  EXPECT_TRUE(BytesEqual(buffer, BytesAt(drives_.original(), 512, 512)));
  EXPECT_FALSE(drive_.last_fault().failed());

  std::vector<uint8_t> data = PatternBytes(512, 200);
  EXPECT_EQ(drive_.WriteDriveSectors("A:", 1, 0, data, 512), 0);
  EXPECT_EQ(drive_.last_fault(),
            (DriveFault{DriveFaultKind::kWriteProtected, HostCall::kOpen, EROFS,
                        drives_.device()}));
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
}

struct FaultCase {
  const char* what;
  HostCall call;
  int error;
  bool write;
  DriveFaultKind kind;
};

class DriveFaultTest : public RawDriveTest,
                       public ::testing::WithParamInterface<FaultCase> {};

// What the host said, told by kind; the stand-in is a regular file, which
// the host never marks read-only, so a denied write is a denied permission.
TEST_P(DriveFaultTest, NamesWhyTheTransferFailed) {
  const FaultCase& c = GetParam();
  hook_.fail_with[c.call] = c.error;
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> data = PatternBytes(512, 200);
  EXPECT_EQ(c.write ? drive_.WriteDriveSectors("A:", 0, 0, data, 512)
                    : drive_.ReadDriveSectors("A:", 0, 0, buffer, 512),
            0);
  EXPECT_EQ(drive_.last_fault(),
            (DriveFault{c.kind, c.call, c.error, drives_.device()}));

  // The next call that succeeds clears it.
  hook_.fail_with.clear();
  EXPECT_EQ(drive_.ReadDriveSectors("A:", 0, 0, buffer, 512), 512);
  EXPECT_FALSE(drive_.last_fault().failed());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, DriveFaultTest,
    ::testing::Values(FaultCase{"missing", HostCall::kOpenForReading, ENOENT,
                                false, DriveFaultKind::kNoDevice},
                      FaultCase{"no_drive", HostCall::kOpenForReading, ENXIO,
                                false, DriveFaultKind::kNoDevice},
                      FaultCase{"no_disk", HostCall::kOpenForReading, ENOMEDIUM,
                                false, DriveFaultKind::kNoDisk},
                      FaultCase{"read_denied", HostCall::kOpenForReading,
                                EACCES, false,
                                DriveFaultKind::kPermissionDenied},
                      FaultCase{"read_error", HostCall::kRead, EIO, false,
                                DriveFaultKind::kHostError},
                      FaultCase{"write_denied", HostCall::kOpen, EACCES, true,
                                DriveFaultKind::kPermissionDenied},
                      FaultCase{"read_only", HostCall::kOpen, EROFS, true,
                                DriveFaultKind::kWriteProtected},
                      FaultCase{"write_refused", HostCall::kWrite, EROFS, true,
                                DriveFaultKind::kWriteProtected},
                      FaultCase{"write_error", HostCall::kWrite, EIO, true,
                                DriveFaultKind::kHostError},
                      FaultCase{"flush_error", HostCall::kFlush, EIO, true,
                                DriveFaultKind::kHostError}),
    [](const auto& param) { return std::string(param.param.what); });

// A real device that takes no bytes: the "full" device (character 1, 7),
// made as a private node in a temporary folder, reads as zeros and fails
// every write, so the write gives 0 from the host's own failure.
TEST(RawDriveHostTest, AWriteTheDeviceRefusesGivesZero) {
  vq2::test::TempDir dir;
  std::filesystem::path full = dir / "full";
  if (::mknod(full.c_str(), S_IFCHR | 0600, ::makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  }
  RawDrive drive(DevicePaths{{"A:", full}});
  RecordingHook hook;
  drive.set_hook(&hook);
  std::vector<uint8_t> buffer;
  EXPECT_EQ(drive.ReadDriveSectors("A:", 0, 0, buffer, 512), 512);
  EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0));

  std::vector<uint8_t> data = PatternBytes(512, 200);
  EXPECT_EQ(drive.WriteDriveSectors("A:", 0, 0, data, 512), 0);
  std::vector<HostCallEvent> writes = hook.EventsOf(HostCall::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].result, -1);
  EXPECT_EQ(writes[0].error, ENOSPC);
}

// A read-only loop device standing in for a write-protected floppy in
// drive A:: every read works, since reads open the device for reading only,
// and a write fails as write-protected without changing a byte.
TEST(RawDriveHostTest, AWriteProtectedDiskReadsAndRefusesWrites) {
  const std::vector<uint8_t> bytes = PatternBytes(1474560, 3);
  test::ReadOnlyLoop loop(bytes);
  if (!loop.ok()) GTEST_SKIP() << loop.why_not();
  RawDrive drive(DevicePaths{{"A:", loop.node()}});

  for (int32_t sector : {0, 2, 2879}) {
    std::vector<uint8_t> buffer;
    const int32_t count = sector == 2 ? 3072 : 512;
    ASSERT_EQ(drive.ReadDriveSectors("A:", sector, 0, buffer, count), count);
    EXPECT_TRUE(BytesEqual(
        buffer, BytesAt(bytes, static_cast<std::size_t>(sector) * 512,
                        static_cast<std::size_t>(count))));
  }

  std::vector<uint8_t> data = PatternBytes(512, 200);
  EXPECT_EQ(drive.WriteDriveSectors("A:", 1, 0, data, 512), 0);
  EXPECT_EQ(drive.last_fault().kind, DriveFaultKind::kWriteProtected);
  EXPECT_EQ(drive.last_fault().device, loop.node());
  EXPECT_EQ(loop.ImageBytes(), bytes);
}

TEST(MappedDevicePathsTest, MovesEachDriveToTheDeviceGivenOrKeepsItsOwn) {
  EXPECT_EQ(MappedDevicePaths({}, {}), StandardDevicePaths());
  EXPECT_EQ(MappedDevicePaths("/dev/sdb", {}),
            (DevicePaths{{"A:", "/dev/sdb"}, {"B:", "/dev/fd1"}}));
  EXPECT_EQ(MappedDevicePaths({}, "/dev/sdc"),
            (DevicePaths{{"A:", "/dev/fd0"}, {"B:", "/dev/sdc"}}));
  EXPECT_EQ(MappedDevicePaths("/dev/sdb", "/dev/sdc"),
            (DevicePaths{{"A:", "/dev/sdb"}, {"B:", "/dev/sdc"}}));
}

}  // namespace
}  // namespace vq2::drive
