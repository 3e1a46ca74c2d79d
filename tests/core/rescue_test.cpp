// The rescue engine over media in memory with bad and weak sectors: which
// transfers each pass makes, what the target and the map hold afterwards,
// and resuming from a map.
#include "vq2/rescue.h"

#include <gtest/gtest.h>

#include <variant>

#include "flaky_medium.h"
#include "test_support.h"

namespace vq2 {
namespace {

using test::FlakyDevice;
using test::MediumFaults;
using test::MemoryDevice;
using test::PatternImage;
using test::Transfer;

// A target holding what a rescue must overwrite.
MemoryDevice StaleTarget() {
  // The fill of 0xAA tells a sector the rescue never wrote from one it copied or filled with
  // zeros.
  return MemoryDevice(std::vector<uint8_t>(kImageSize, 0xAA));
}

// Fails the test if the map is not in whole sectors; the default statuses returned then keep the
// caller from a throwing std::get.
SectorStatuses StatusesOf(const RescueMap& map) {
  auto statuses = ToSectorStatuses(map);
  EXPECT_TRUE(std::holds_alternative<SectorStatuses>(statuses));
  return std::holds_alternative<SectorStatuses>(statuses)
             ? std::get<SectorStatuses>(statuses)
             : SectorStatuses{};
}

// The reads of tracks from up to but not including to, one read of 18 sectors for each: Tracks(50,
// 160) starts at sector 900 and holds 110 reads.
std::vector<Transfer> Tracks(uint32_t from, uint32_t to) {
  std::vector<Transfer> reads;
  for (uint32_t track = from; track < to; ++track) {
    reads.push_back({Transfer::kRead, track * kSectorsPerTrack,
                     static_cast<int32_t>(kSectorsPerTrack)});
  }
  return reads;
}

TEST(Rescue, CopiesACleanMediumInTrackReadsOnly) {
  const std::vector<uint8_t> image = PatternImage();
  FlakyDevice source(image, {});
  MemoryDevice target = StaleTarget();
  uint32_t told = 0;
  // Three retries are allowed, yet the reads below are the 160 tracks alone: later passes have no
  // work when no track fails.
  RescueResult result = Rescue(source, target, NewRescueMap(), {.retries = 3},
                               {.progress = [&](const RescueProgress& at) {
                                 ++told;
                                 EXPECT_EQ(at.pass, RescuePass::kTracks);
                                 EXPECT_EQ(at.rescued, told * kSectorsPerTrack);
                                 ASSERT_NE(at.map, nullptr);
                                 // The position is the byte after the last track read, so the
                                 // first report gives 18 * 512 = 9216.
                                 EXPECT_EQ(at.map->current_position,
                                           uint64_t{told} * 18 * kSectorSize);
                               }});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(source.reads, Tracks(0, kTrackCount));
  EXPECT_TRUE(source.writes.empty());
  EXPECT_EQ(result.reads, 160u);
  EXPECT_EQ(told, 160u);
  EXPECT_EQ(result.rescued, kVolumeSectors);
  EXPECT_EQ(result.bad, 0u);
  EXPECT_TRUE(test::BytesEqual(target.bytes, image));
  const std::vector<MapExtent> whole = {
      {0, kImageSize, ExtentStatus::kFinished}};
  // Finished tracks merge into a single extent, so the map does not grow with the number of reads.
  EXPECT_EQ(result.map.extents, whole);
  EXPECT_EQ(result.map.current_status, CurrentStatus::kFinished);
}

TEST(Rescue, RetriesWeakSectorsAndZeroesBadOnes) {
  const std::vector<uint8_t> image = PatternImage();
  MediumFaults faults;
  faults.bad = {100, 2000, 2001};
  // 37 fails its track read and its own, then reads at the first retry;
  // 500 fails five reads: its track, its own and all three retries.
  faults.weak = {{37, 2}, {500, 5}};
  FlakyDevice source(image, faults);
  MemoryDevice target = StaleTarget();
  std::vector<RescueProgress> told;
  RescueResult result = Rescue(source, target, NewRescueMap(), {.retries = 3},
                               {.progress = [&](const RescueProgress& at) {
                                 // The copies are looked at after Rescue has returned, so the
                                 // pointer to its map is dropped instead of being kept beyond the
                                 // call.
                                 told.push_back(at);
                                 told.back().map = nullptr;
                               }});

  // 160 tracks; every sector of the four failed tracks (2, 5, 27, 111);
  // then retries of 37, 100, 500, 2000, 2001, and of the four still bad
  // twice more.
  std::vector<Transfer> expected = Tracks(0, kTrackCount);
  // Sector / 18 gives the track: 37 is in track 2, 100 in 5, 500 in 27, and 2000 and 2001 share
  // 111. One bad sector fails the whole track read, so all 18 sectors of each are read alone, 72
  // reads in all.
  for (uint32_t track : {2u, 5u, 27u, 111u}) {
    for (uint32_t s = track * 18; s < track * 18 + 18; ++s) {
      expected.push_back({Transfer::kRead, s, 1});
    }
  }
  // Each retry round goes once over the sectors still bad, in ascending order. 37 reads in the
  // first round and drops out, which leaves 5 + 4 + 4 = 13 reads.
  for (uint32_t s : {37u, 100u, 500u, 2000u, 2001u, 100u, 500u, 2000u, 2001u,
                     100u, 500u, 2000u, 2001u}) {
    expected.push_back({Transfer::kRead, s, 1});
  }
  EXPECT_EQ(source.reads, expected);
  EXPECT_TRUE(source.writes.empty());

  const SectorStatuses statuses = StatusesOf(result.map);
  for (uint32_t s = 0; s < kVolumeSectors; ++s) {
    const bool bad = s == 100 || s == 500 || s == 2000 || s == 2001;
    ASSERT_EQ(statuses[s],
              bad ? ExtentStatus::kBadSector : ExtentStatus::kFinished)
        << "sector " << s;
    std::span<const uint8_t> wanted(image.data() + s * kSectorSize,
                                    kSectorSize);
    // A sector given up on is zeroed in the target, so the old 0xAA cannot pass for data from the
    // source.
    if (bad) {
      ASSERT_TRUE(test::AllBytesAre(target.sector(s), 0)) << "sector " << s;
    } else {
      ASSERT_TRUE(test::BytesEqual(target.sector(s), wanted)) << "sector " << s;
    }
  }
  EXPECT_EQ(result.rescued, kVolumeSectors - 4);
  EXPECT_EQ(result.bad, 4u);
  EXPECT_EQ(result.map.current_status, CurrentStatus::kFinished);

  // There is one report for each transfer, 160 + 72 + 13 = 245. Index 159 is therefore the last
  // track read, when the 72 sectors of the failed tracks are still untried, and index 160 is the
  // first single sector.
  ASSERT_EQ(told.size(), expected.size());
  EXPECT_EQ(told[160].pass, RescuePass::kSectors);
  EXPECT_EQ(told[159].untried, 4u * 18);
  EXPECT_EQ(told.back().pass, RescuePass::kRetries);
  EXPECT_EQ(told.back().retry, 3u);
  EXPECT_EQ(told.back().bad, 4u);
  // The map's text names exactly the four bad sectors.
  auto again = ParseRescueMap(WriteRescueMap(result.map, "vq2 rescue a b"));
  ASSERT_TRUE(std::holds_alternative<RescueMap>(again));
  EXPECT_EQ(std::get<RescueMap>(again), result.map);
}

// The target is shared by both runs, since the map records only which sectors are done and the
// data of the first 900 lives in the target. A resume with another target would leave those
// sectors stale.
TEST(Rescue, ResumesAfterACancelReadingOnlyWhatIsLeft) {
  const std::vector<uint8_t> image = PatternImage();
  MemoryDevice target = StaleTarget();
  RescueMap saved;
  {
    FlakyDevice source(image, {});
    uint32_t transfers = 0;
    RescueResult first = Rescue(
        source, target, NewRescueMap(), {},
        {.progress =
             [&](const RescueProgress& at) {
               // Kept as a front end keeps it: as text.
               saved = std::get<RescueMap>(
                   ParseRescueMap(WriteRescueMap(*at.map, "vq2 rescue a b")));
             },
         .cancel = [&] { return ++transfers > 50; }});
    EXPECT_TRUE(first.cancelled);
    EXPECT_FALSE(first.ok());
    EXPECT_EQ(first.rescued, 50u * 18);
    // The map of the last report equals the one returned, so a front end that saves at each report
    // loses nothing when the run is cancelled.
    EXPECT_EQ(first.map, saved);
    EXPECT_EQ(first.map.current_status, CurrentStatus::kCopying);
    // The cancel is asked before each transfer: the 51st question answers true, and the read of
    // track 50 is never made.
    EXPECT_EQ(source.reads, Tracks(0, 50));
  }
  FlakyDevice source(image, {});
  RescueResult rest = Rescue(source, target, saved, {});
  EXPECT_TRUE(rest.ok());
  EXPECT_EQ(source.reads, Tracks(50, kTrackCount));
  EXPECT_EQ(rest.rescued, kVolumeSectors);
  EXPECT_TRUE(test::BytesEqual(target.bytes, image));
}

// The order of work follows the status, not the position: untried stretches first, then single
// sectors not trimmed or scraped, then the retry of the bad one. Sectors 102 to 105 go as one read
// of 4, because the rest of track 5 (90 to 107) is already finished and must not be read again.
TEST(Rescue, ReadsOnlyTheSectorsAMapLeavesUnfinished) {
  // As another tool may leave a map: a part of a track not tried, sectors
  // of a failed track not trimmed or not scraped, and a bad sector.
  auto map = ParseRescueMap(
      "0x0 ?\n"
      "0x0     0xE00   +\n"     // 0..6
      "0xE00   0x200   -\n"     // 7
      "0x1000  0x4000  +\n"     // 8..39
      "0x5000  0x200   *\n"     // 40
      "0x5200  0x200   /\n"     // 41
      "0x5400  0x7800  +\n"     // 42..101
      "0xCC00  0x800   ?\n"     // 102..105, inside track 5
      "0xD400  0x15AC00 +\n");  // 106..
  ASSERT_TRUE(std::holds_alternative<RescueMap>(map));
  const std::vector<uint8_t> image = PatternImage();
  MediumFaults faults;
  faults.bad = {7};
  FlakyDevice source(image, faults);
  MemoryDevice target = StaleTarget();
  RescueResult result =
      Rescue(source, target, std::get<RescueMap>(map), {.retries = 1});
  const std::vector<Transfer> expected = {{Transfer::kRead, 102, 4},
                                          {Transfer::kRead, 40, 1},
                                          {Transfer::kRead, 41, 1},
                                          {Transfer::kRead, 7, 1}};
  EXPECT_EQ(source.reads, expected);
  EXPECT_EQ(result.rescued, kVolumeSectors - 1);
  // Sector 7 was recorded bad before: its zeros were written then, and a
  // failed retry writes nothing.
  EXPECT_TRUE(test::AllBytesAre(target.sector(7), 0xAA));
  // Only sectors the run read are compared with the image; those the map calls finished are left
  // as they were, here still 0xAA.
  EXPECT_TRUE(test::BytesEqual(
      std::span(target.bytes).subspan(102 * kSectorSize, 4 * kSectorSize),
      std::span(image).subspan(102 * kSectorSize, 4 * kSectorSize)));
}

TEST(Rescue, SplitsTracksAtTheDevicesLimit) {
  const std::vector<uint8_t> image = PatternImage();
  FlakyDevice flaky(image, {});
  test::RecordingDevice source(flaky);
  source.max_sectors = 8;
  MemoryDevice target;
  RescueResult result = Rescue(source, target, NewRescueMap(), {});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.rescued, kVolumeSectors);
  // A limit of 8 cuts the 18 sectors of a track into 8, 8 and 2, and the split starts afresh at
  // each track, which gives 480 reads.
  ASSERT_EQ(source.transfers.size(), 3u * kTrackCount);
  const std::vector<Transfer> first_track = {{Transfer::kRead, 0, 8},
                                             {Transfer::kRead, 8, 8},
                                             {Transfer::kRead, 16, 2}};
  EXPECT_EQ(std::vector<Transfer>(source.transfers.begin(),
                                  source.transfers.begin() + 3),
            first_track);
  EXPECT_TRUE(test::BytesEqual(target.bytes, image));
}

TEST(Rescue, SectorsOnlyReadsEverySectorOnItsOwn) {
  MediumFaults faults;
  faults.bad = {5};
  FlakyDevice source(PatternImage(), faults);
  MemoryDevice target = StaleTarget();
  RescueResult result =
      Rescue(source, target, NewRescueMap(), {.sectors_only = true});
  // No track read comes first and no retry is asked for, so even the bad sector 5 is read once and
  // read n is sector n.
  ASSERT_EQ(source.reads.size(), kVolumeSectors);
  EXPECT_EQ(source.reads[5], (Transfer{Transfer::kRead, 5, 1}));
  EXPECT_EQ(result.bad, 1u);
  EXPECT_EQ(StatusesOf(result.map)[5], ExtentStatus::kBadSector);
  EXPECT_TRUE(test::AllBytesAre(target.sector(5), 0));
}

TEST(Rescue, StopsAtAFailedTargetWrite) {
  FlakyDevice source(PatternImage(), {});
  MemoryDevice memory;
  // The match is on the first sector of a write, so it relies on track 2 being written from its
  // start at 36.
  test::FailingDevice target(memory, [](const Transfer& transfer) {
    return transfer.kind == Transfer::kWrite && transfer.first == 36;
  });
  RescueResult result = Rescue(source, target, NewRescueMap(), {});
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.write_error, 5);
  EXPECT_EQ(result.write_failed_at, 36u);
  // Track 2 was read before its write failed, and the run ends there without reading track 3.
  EXPECT_EQ(source.reads, Tracks(0, 3));
  // Only what reached the target is finished.
  EXPECT_EQ(result.rescued, 36u);
  // The sector stays untried although it did read, so a resume from this map copies it again.
  EXPECT_EQ(StatusesOf(result.map)[36], ExtentStatus::kNonTried);
}

TEST(Rescue, RefusesAMapNotInWholeSectors) {
  auto map = ParseRescueMap("0 ?\n0 0x100 +\n0x100 0x167F00 ?\n");
  ASSERT_TRUE(std::holds_alternative<RescueMap>(map));
  FlakyDevice source(PatternImage(), {});
  MemoryDevice target;
  RescueResult result =
      Rescue(source, target, std::get<RescueMap>(map), {.retries = 1});
  // The refusal is reported in write_error though nothing was written. It comes before any read,
  // and the caller gets its map back unchanged.
  EXPECT_EQ(result.write_error, kTransferRefused);
  EXPECT_TRUE(source.reads.empty());
  EXPECT_EQ(result.map, std::get<RescueMap>(map));
}

}  // namespace
}  // namespace vq2
