// Writing a whole medium from an image: the transfers it makes, track by
// track with and without the read back, what a failed read or write, a
// medium that keeps other bytes and a cancel stop and leave, and the name of
// the volume a medium holds.
#include "vq2/medium_write.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "test_support.h"

namespace vq2 {
namespace {

using test::FailingDevice;
using test::MemoryDevice;
using test::PatternImage;
using test::RecordingDevice;
using test::Transfer;

// What a target holds before it is written.
MemoryDevice StaleTarget() {
  // The filler lets a test tell sectors that were written from those left alone: the stop cases
  // look for 0xAA past the track at fault.
  return MemoryDevice(std::vector<uint8_t>(kImageSize, 0xAA));
}

// Builds the transfer that covers one whole track, for comparing with what a device recorded. With
// 18 sectors to a track, track 3 starts at sector 54 and runs for 18.
Transfer Track(Transfer::Kind kind, uint32_t track) {
  return {kind, track * kSectorsPerTrack,
          static_cast<int32_t>(kSectorsPerTrack)};
}

TEST(WriteMedium, WritesAndReadsBackEachTrackInTurn) {
  const std::vector<uint8_t> image = PatternImage();
  MemoryDevice source_memory(image);
  RecordingDevice source(source_memory);
  MemoryDevice target_memory = StaleTarget();
  // The wrapper keeps the list of transfers while the bytes land in target_memory, so order is
  // checked on one and contents on the other.
  RecordingDevice target(target_memory);
  std::vector<uint32_t> told;

  const MediumWriteResult result = WriteMedium(
      source, target, {}, {.progress = [&](const MediumWriteProgress& at) {
        // Tracks count from 0 and the track being reported is already included in the total, so
        // the call for track 0 says 1 done.
        EXPECT_EQ(at.track + 1, at.tracks_done);
        EXPECT_TRUE(at.verified);
        told.push_back(at.tracks_done);
      }});

  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.tracks_done, kTrackCount);
  EXPECT_TRUE(result.verified);
  EXPECT_TRUE(test::BytesEqual(target_memory.bytes, image));
  std::vector<Transfer> source_reads;
  std::vector<Transfer> target_transfers;
  std::vector<uint32_t> every_track;
  for (uint32_t track = 0; track < kTrackCount; ++track) {
    source_reads.push_back(Track(Transfer::kRead, track));
    // The read back of a track comes straight after its write and before the next track is
    // written. Writing everything first and verifying afterwards would fail here.
    target_transfers.push_back(Track(Transfer::kWrite, track));
    target_transfers.push_back(Track(Transfer::kRead, track));
    every_track.push_back(track + 1);
  }
  EXPECT_EQ(source.transfers, source_reads);
  EXPECT_EQ(target.transfers, target_transfers);
  // One call per track, in order: a skipped or repeated report would show as a different list.
  EXPECT_EQ(told, every_track);
}

TEST(WriteMedium, WithoutVerifyingOnlyWritesAndKeepsToTheSmallerLimit) {
  const std::vector<uint8_t> image = PatternImage();
  MemoryDevice source(image);
  MemoryDevice target_memory = StaleTarget();
  RecordingDevice target(target_memory);
  target.max_sectors = 8;  // a device that takes less than a track

  const MediumWriteResult result =
      WriteMedium(source, target, {.verify = false});

  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(result.verified);
  EXPECT_TRUE(test::BytesEqual(target_memory.bytes, image));
  // A limit of 8 splits the 18 sectors of a track into 8, 8 and 2. A transfer does not run on into
  // the next track, and no read back adds to the count.
  ASSERT_EQ(target.transfers.size(), 3 * kTrackCount);
  EXPECT_EQ(target.transfers[0], (Transfer{Transfer::kWrite, 0, 8}));
  EXPECT_EQ(target.transfers[1], (Transfer{Transfer::kWrite, 8, 8}));
  EXPECT_EQ(target.transfers[2], (Transfer{Transfer::kWrite, 16, 2}));
  // The last track starts at sector 2862, so its third piece starts at 2862 + 16 = 2878 and ends
  // the 2880 sectors.
  EXPECT_EQ(target.transfers.back(), (Transfer{Transfer::kWrite, 2878, 2}));
}

// A fault on one side, what stops the write, and where.
struct StopCase {
  const char* name;
  bool on_source;  // the fault is the source's (else the target's)
  Transfer::Kind fails;
  uint32_t sector;  // transfers touching it fail
  MediumWriteStop stop;
};
// GoogleTest finds this by argument-dependent lookup and shows the name when a case fails, where
// it would otherwise dump the raw bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class WriteMediumStopTest : public ::testing::TestWithParam<StopCase> {};

// The expected track counts below are fixed for a fault on track 2, so a new case must keep its
// sector within 36..53 or those numbers must change with it.
TEST_P(WriteMediumStopTest, StopsAtTheSectorAtFaultKeepingTheTracksBefore) {
  const StopCase& c = GetParam();
  const std::vector<uint8_t> image = PatternImage();
  MemoryDevice source_memory(image);
  MemoryDevice target_memory = StaleTarget();
  using Fails = std::function<bool(const Transfer&)>;
  // Matches any transfer whose half-open range holds the sector. For sector 40 that is the track
  // transfer 36..53 and also a single-sector one at 40, so a retry in smaller pieces fails too and
  // the exact sector can be named.
  const Fails at_fault = [&c](const Transfer& transfer) {
    return transfer.kind == c.fails && transfer.first <= c.sector &&
           c.sector < transfer.first + static_cast<uint32_t>(transfer.count);
  };
  // Both predicates are declared as std::function because the conditional expressions below need
  // one common type, which two different lambdas do not have.
  const Fails never = [](const Transfer&) { return false; };
  FailingDevice source(source_memory, c.on_source ? at_fault : never);
  FailingDevice target(target_memory, c.on_source ? never : at_fault);

  const MediumWriteResult result = WriteMedium(source, target);

  EXPECT_EQ(result.stop, c.stop);
  EXPECT_EQ(result.sector, c.sector);
  EXPECT_EQ(result.code, 5);
  // Sector 40 lies on track 2: tracks 0 and 1 are done.
  EXPECT_EQ(result.tracks_done, 2u);
  // Track 2 itself is left out of both byte checks: a failed source read comes before its write, a
  // failed read back after it, so its contents depend on the case.
  const std::size_t done = 2 * kSectorsPerTrack * kSectorSize;
  EXPECT_TRUE(test::BytesEqual(std::span(target_memory.bytes).first(done),
                               std::span(image).first(done)));
  // Nothing past the track at fault is touched.
  const std::size_t next_track = 3 * kSectorsPerTrack * kSectorSize;
  EXPECT_TRUE(test::AllBytesAre(
      std::span(target_memory.bytes).subspan(next_track), 0xAA));
  for (const Transfer& transfer : source.passed) {
    EXPECT_EQ(transfer.kind, Transfer::kRead) << "the source is only read";
  }
}

// The last argument turns each name into part of the test's name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, WriteMediumStopTest,
    ::testing::Values(StopCase{"SourceRead", true, Transfer::kRead, 40,
                               MediumWriteStop::kSourceReadFailed},
                      StopCase{"TargetWrite", false, Transfer::kWrite, 40,
                               MediumWriteStop::kWriteFailed},
                      StopCase{"TargetReadBack", false, Transfer::kRead, 40,
                               MediumWriteStop::kVerifyReadFailed}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WriteMedium, AWriteThatFailsOnceIsDoneSectorBySector) {
  const std::vector<uint8_t> image = PatternImage();
  MemoryDevice source(image);
  MemoryDevice target_memory = StaleTarget();
  // The track write of track 3 fails; its sectors written one by one take.
  FailingDevice target(target_memory, [](const Transfer& transfer) {
    // Equality takes in the count as well, so the write of 18 sectors at 54 fails while the write
    // of 1 sector at 54 goes through.
    return transfer == Track(Transfer::kWrite, 3);
  });

  const MediumWriteResult result = WriteMedium(source, target);

  EXPECT_TRUE(result.ok());
  EXPECT_TRUE(test::BytesEqual(target_memory.bytes, image));
  std::vector<Transfer> track_three;
  for (const Transfer& transfer : target.passed) {
    // Sectors 54 to 71 are track 3: 3 * 18 up to, but not including, 4 * 18.
    if (transfer.first >= 54 && transfer.first < 72) {
      track_three.push_back(transfer);
    }
  }
  // 18 single writes and one read back make 19. The failed track write is not among them, since
  // passed holds only what got through.
  ASSERT_EQ(track_three.size(), kSectorsPerTrack + 1);
  for (uint32_t i = 0; i < kSectorsPerTrack; ++i) {
    EXPECT_EQ(track_three[i], (Transfer{Transfer::kWrite, 54 + i, 1}));
  }
  EXPECT_EQ(track_three.back(), Track(Transfer::kRead, 3));
}

TEST(WriteMedium, VerifyNamesTheFirstSectorTheMediumKeptOtherwise) {
  const std::vector<uint8_t> image = PatternImage();
  MemoryDevice source(image);
  MemoryDevice target_memory = StaleTarget();
  // Sector 101 is listed before 100 to show that the lowest sector is reported, whatever the order
  // given. Sector 2000 lies on track 111, which the verified run never reaches.
  test::MiswritingDevice target(target_memory, {101, 100, 2000});

  const MediumWriteResult verified = WriteMedium(source, target);
  EXPECT_EQ(verified.stop, MediumWriteStop::kMismatch);
  EXPECT_EQ(verified.sector, 100u);
  // The transfers themselves succeeded and only the contents differ, so there is no device error
  // to report.
  EXPECT_EQ(verified.code, kTransferOk);
  EXPECT_EQ(verified.tracks_done, 5u);  // track 5 holds 90..107

  // Unverified, the same medium seems written whole.
  const MediumWriteResult unverified =
      WriteMedium(source, target, {.verify = false});
  EXPECT_TRUE(unverified.ok());
  EXPECT_EQ(unverified.tracks_done, kTrackCount);
}

TEST(WriteMedium, ACancelStopsBetweenTracks) {
  MemoryDevice source(PatternImage());
  MemoryDevice target_memory = StaleTarget();
  RecordingDevice target(target_memory);
  int asked = 0;

  // The question is put before each track: the first three answers let tracks 0 to 2 through, and
  // the fourth stops the write before track 3.
  const MediumWriteResult result =
      WriteMedium(source, target, {}, {.cancel = [&] { return ++asked > 3; }});

  EXPECT_EQ(result.stop, MediumWriteStop::kCancelled);
  EXPECT_EQ(result.tracks_done, 3u);
  EXPECT_EQ(asked, 4);
  // Three tracks, each with a write and a read back. The last one was verified before the cancel
  // took effect.
  ASSERT_EQ(target.transfers.size(), 6u);
  EXPECT_EQ(target.transfers.back(), Track(Transfer::kRead, 2));
}

TEST(HeldVolumeName, NamesAVolumeAndNothingElse) {
  MemoryDevice volume(test::NewVolumeBytes("OS", "BACKUP DISK"));
  EXPECT_EQ(HeldVolumeName(volume), "BACKUP DISK");
  // Nothing was written to find it.
  EXPECT_TRUE(test::BytesEqual(volume.bytes,
                               test::NewVolumeBytes("OS", "BACKUP DISK")));

  MemoryDevice blank;
  EXPECT_EQ(HeldVolumeName(blank), std::nullopt);

  std::vector<uint8_t> no_rdt = test::NewVolumeBytes("OS", "DISK");
  // Changing one byte at the start of this sector is enough for no name to be given, though the
  // rest of the volume is as it was made.
  test::SectorOf(no_rdt, kNewRdtAddress)[0] = 'X';
  MemoryDevice broken(no_rdt);
  EXPECT_EQ(HeldVolumeName(broken), std::nullopt);

  MemoryDevice unreadable_memory(test::NewVolumeBytes("OS", "DISK"));
  FailingDevice unreadable(unreadable_memory, [](const Transfer& transfer) {
    // Only a transfer that starts at this sector fails. One that started earlier and merely ran
    // across it would pass, so the case relies on the lookup reading from exactly here.
    return transfer.first == kNewRdtAddress;
  });
  EXPECT_EQ(HeldVolumeName(unreadable), std::nullopt);
}

}  // namespace
}  // namespace vq2
