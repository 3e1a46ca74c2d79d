// Where a raw drive transfer lands on the device: sector n starts at byte
// n * 512 in 64 bits, for the sectors of a disk and far past them, and the
// lock of a write covers exactly the sectors written. (What a call may ask
// for, 63 sectors at most, is in raw_drive_test.cpp.)
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "stand_in_device.h"
#include "test_support.h"
#include "vq2/drive/raw_drive.h"

namespace vq2::drive {
namespace {

using test::PatternBytes;
using test::RecordingHook;
using vq2::test::BytesEqual;

class SectorOffsetTest : public ::testing::Test {
 protected:
  SectorOffsetTest() : drive_(drives_.paths()) { drive_.set_hook(&hook_); }

  test::StandInDrives drives_;
  RecordingHook hook_;
  RawDrive drive_;
};

struct OffsetCase {
  const char* what;
  int32_t first_sector;
  int32_t sectors;
  uint64_t offset;  // first_sector * 512, written out
  bool on_disk;     // the whole span lies inside the 2880-sector stand-in
};

// Sectors of a 1.44 MB disk, and sectors whose byte offset no longer fits 31
// or 32 bits: an offset computed in 32 bits would land on another sector.
constexpr OffsetCase kOffsetCases[] = {
    {"sector_0", 0, 1, 0, true},
    {"sector_1", 1, 1, 512, true},
    {"dat", 2, 6, 1024, true},
    {"last_sector", 2879, 1, 1474048, true},
    {"last_63_sectors", 2817, 63, 1442304, true},
    {"behind_the_disk", 2880, 1, 1474560, false},
    {"below_2_gib", 4194303, 1, 2147483136, false},
    {"at_2_gib", 4194304, 1, 2147483648, false},
    {"at_4_gib", 8388608, 63, 4294967296, false},
    {"largest_sector", 2147483647, 1, 1099511627264, false},
};

class OffsetTest : public SectorOffsetTest,
                   public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(OffsetTest, AReadStartsAtTheSectorTimes512) {
  const OffsetCase& c = GetParam();
  const int32_t span = c.sectors * kDriveSectorSize;
  std::vector<uint8_t> buffer(7, 0xEE);

  int32_t read = drive_.ReadDriveSectors("A:", c.first_sector, 0, buffer, span);

  std::vector<HostCallEvent> reads = hook_.EventsOf(HostCall::kRead);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].offset, c.offset);
  EXPECT_EQ(reads[0].length, static_cast<uint64_t>(span));
  if (c.on_disk) {
    ASSERT_EQ(read, span);
    EXPECT_TRUE(BytesEqual(
        buffer, std::span(drives_.original())
                    .subspan(c.offset, static_cast<std::size_t>(span))));
  } else {
    // The stand-in ends at sector 2880: nothing there to read.
    EXPECT_EQ(read, 0);
    EXPECT_EQ(buffer, std::vector<uint8_t>(7, 0xEE));
  }
}

// Lock, write and unlock all name the span: from the sector's first byte, as
// many bytes as the sectors written. Past the stand-in's end the write is
// failed by the hook, so that no test grows a file to gigabytes; the lock and
// its release are real calls all the same.
TEST_P(OffsetTest, AWriteLocksWritesAndUnlocksExactlyTheSpan) {
  const OffsetCase& c = GetParam();
  const int32_t span = c.sectors * kDriveSectorSize;
  std::vector<uint8_t> data = PatternBytes(static_cast<std::size_t>(span), 200);
  if (!c.on_disk) hook_.fail_with[HostCall::kWrite] = EIO;

  int32_t written =
      drive_.WriteDriveSectors("A:", c.first_sector, 0, data, span);

  for (HostCall call : {HostCall::kLock, HostCall::kWrite, HostCall::kUnlock}) {
    SCOPED_TRACE(call);
    std::vector<HostCallEvent> events = hook_.EventsOf(call);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].offset, c.offset);
    EXPECT_EQ(events[0].length, static_cast<uint64_t>(span));
  }
  EXPECT_EQ(hook_.EventsOf(HostCall::kLock)[0].result, 0);
  EXPECT_EQ(hook_.EventsOf(HostCall::kUnlock)[0].result, 0);
  std::vector<uint8_t> expected = drives_.original();
  if (c.on_disk) {
    EXPECT_EQ(written, span);
    std::copy(data.begin(), data.end(),
              expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
  } else {
    EXPECT_EQ(written, 0);
  }
  EXPECT_TRUE(BytesEqual(drives_.DeviceBytes(), expected));
}

INSTANTIATE_TEST_SUITE_P(Sectors, OffsetTest, ::testing::ValuesIn(kOffsetCases),
                         [](const auto& param) {
                           return std::string(param.param.what);
                         });

}  // namespace
}  // namespace vq2::drive
