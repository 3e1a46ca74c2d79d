// Taking runs of sectors from the free pool and giving them back: the order
// of the transfers, the DAT codes, the free count kept in step in its three
// places, where the next search starts, and what a failed transfer leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::Transfer;

// A new volume's bytes, built once per test program.
std::vector<uint8_t> NewVolume() {
  // The static is initialised on the first call and returned by value, so a test may alter its
  // copy without changing what later tests start from.
  static const std::vector<uint8_t> bytes = test::NewVolumeBytes();
  return bytes;
}

// A transfer is a direction, a first sector and a sector count. On a volume that has not been
// rearranged the MAT is sector 1 and the DAT the six sectors 2 to 7.
constexpr Transfer kReadMat{Transfer::kRead, 1, 1};
constexpr Transfer kReadDat{Transfer::kRead, 2, 6};
constexpr Transfer kWriteDat{Transfer::kWrite, 2, 6};
constexpr Transfer kWriteMat{Transfer::kWrite, 1, 1};

// The first code marks the first sector of a run, the second the sectors after it. Committing 10+3
// with these codes leaves 0x0F at 10 and 0xF0 at 11 and 12.
constexpr DatCodes kFileCodes{0x0F, 0xF0};
// The DAT starts at sector 2, 2 * 512 = 1024, and holds one byte per sector, so the code of sector
// n is the image byte kDatOffset + n.
constexpr std::size_t kDatOffset = 1024;

// The bytes of a volume on which sectors first .. last (both included) are
// used by one object.
std::vector<uint8_t> VolumeWithUsedRun(uint32_t first, uint32_t last,
                                       uint32_t free_count,
                                       uint32_t first_free) {
  // Neither counter is worked out from the run, so the caller must pass values that fit it. A new
  // volume has 2870 free sectors from 10 on; with 10 to 19 used that makes 2860 and 20. A test may
  // pass another first free sector on purpose to see how it is treated.
  std::vector<uint8_t> image = NewVolume();
  image[kDatOffset + first] = 0x0F;
  // With first equal to last the range is empty and just the leading 0x0F is set. The + 1 on last
  // is there because std::fill stops before its end iterator.
  std::fill(image.begin() + kDatOffset + first + 1,
            image.begin() + kDatOffset + last + 1, uint8_t{0xF0});
  // The MAT keeps the free count at byte 20 and the first free sector at byte 24.
  WriteU32(test::SectorOf(image, 1), 20, free_count);
  WriteU32(test::SectorOf(image, 1), 24, first_free);
  return image;
}

// A mounted volume over a memory medium, with every transfer recorded.
struct Bench {
  explicit Bench(std::vector<uint8_t> image = NewVolume())
      : medium(std::move(image)),
        recorder(medium),
        volume(recorder, kKivoProfile, fixed.services()) {
    // A constructor cannot return the outcome, so it is kept for the test to assert on before it
    // uses the volume.
    mounted = volume.Mount();
    // Mounting makes transfers of its own. Dropping them lets a test compare the whole list with
    // what its own calls did.
    recorder.transfers.clear();
  }

  // This view goes straight to the medium's bytes and past the recorder. Reading through it adds
  // no transfer, and writing through it changes the medium without the volume noticing.
  std::span<uint8_t, kSectorSize> medium_mat() { return medium.sector(1); }
  std::span<const uint8_t> medium_dat() {
    return std::span(medium.bytes).subspan(kDatOffset, kDatBytes);
  }
  uint32_t medium_free_count() { return ReadU32(medium_mat(), 20); }
  uint32_t medium_first_free() { return ReadU32(medium_mat(), 24); }

  // The free count as the medium, the MAT buffer and the state hold it.
  ::testing::AssertionResult FreeCountIs(uint32_t expected) {
    // The count lives in three places that must agree after a successful commit or release. All
    // three are read before comparing, so a failure message shows which of them fell out of step.
    const uint32_t on_medium = medium_free_count();
    const uint32_t in_buffer = GetMatFreeSectorCount(volume.mat());
    const uint32_t in_state = volume.state().free_sector_count;
    if (on_medium == expected && in_buffer == expected &&
        in_state == expected) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "expected " << expected << ": medium " << on_medium
           << ", MAT buffer " << in_buffer << ", state " << in_state;
  }

  // The order of these members matters: they are constructed from top to bottom, and the recorder
  // is built on the medium, the volume on the recorder and the services. Moving the volume up
  // would hand it objects that do not exist yet.
  test::FixedServices fixed;
  test::MemoryDevice medium;
  test::RecordingDevice recorder;
  Volume volume;
  Outcome mounted;
};

// The DAT of a new volume with ranges set to codes.
struct Marked {
  uint32_t first;
  // Included in the range, so a single sector has first equal to last.
  uint32_t last;
  uint8_t code;
};
std::vector<uint8_t> NewDatWith(std::initializer_list<Marked> marks) {
  std::vector<uint8_t> dat(kDatBytes);
  BuildDatTable(std::span<uint8_t, kDatBytes>(dat.data(), kDatBytes));
  // Marks are applied in the order given and a later one overwrites an earlier one. The release
  // tests rely on this when they lay the freed range over the used one.
  for (const Marked& m : marks) {
    std::fill(dat.begin() + m.first, dat.begin() + m.last + 1, m.code);
  }
  return dat;
}

// --- Commit ------------------------------------------------------------------

TEST(CommitRunTest, ReadsMatAndDatThenWritesDatAndMat) {
  // A commit reads both tables before it writes either, and writes the DAT ahead of the MAT. The
  // failure cases further down depend on this order.
  Bench bench;
  ASSERT_TRUE(bench.mounted.ok());
  EXPECT_TRUE(bench.volume.CommitRun(10, 3, kFileCodes).ok());
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{kReadMat, kReadDat, kWriteDat, kWriteMat}));
}

TEST(CommitRunTest, UsesTheMountedAddresses) {
  // The tables are copied, not moved away: the old ones stay readable at sectors 1 and 2. A commit
  // that used fixed addresses would therefore still succeed, and it is the recorded list that
  // would show the difference.
  std::vector<uint8_t> image = NewVolume();
  // MAT moved to sector 100, DAT to 200..205.
  std::copy_n(image.begin() + 512, 512, image.begin() + 100 * 512);
  std::copy_n(image.begin() + 1024, kDatBytes, image.begin() + 200 * 512);
  // Byte 24 of the boot sector gives the MAT's address and byte 12 of the MAT gives the DAT's. The
  // second write has to go into the copy at sector 100, since that is the MAT the mount is led to.
  WriteU32(test::SectorOf(image, 0), 24, 100);
  WriteU32(test::SectorOf(image, 100), 12, 200);
  Bench bench(std::move(image));
  ASSERT_TRUE(bench.mounted.ok());

  EXPECT_TRUE(bench.volume.CommitRun(10, 3, kFileCodes).ok());
  EXPECT_TRUE(bench.volume.ReleaseRun(10, 3).ok());
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 100, 1},
                                   {Transfer::kRead, 200, 6},
                                   {Transfer::kWrite, 200, 6},
                                   {Transfer::kWrite, 100, 1},
                                   {Transfer::kRead, 200, 6},
                                   {Transfer::kWrite, 200, 6},
                                   {Transfer::kRead, 100, 1},
                                   {Transfer::kWrite, 100, 1}}));
}

struct CommitCase {
  const char* label;
  uint32_t first_free_before;  // MAT bytes 24..27 on the medium
  uint32_t first;
  uint32_t total;
  DatCodes codes;
  // Ranges given here replace the new volume's codes; the whole table is compared, so a change to
  // a sector outside them fails the case too.
  std::vector<Marked> dat_after;  // on top of a new volume's DAT
  uint32_t free_after;
  // The first sector still free when searching upwards from first_free_before once the run is
  // marked, or 0 when there is none.
  uint32_t first_free_after;
};
// Test names and failure messages show the label only.
void PrintTo(const CommitCase& c, std::ostream* out) { *out << c.label; }

class CommitRunCaseTest : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitRunCaseTest, MarksTheRunAndMovesTheCounters) {
  const CommitCase& c = GetParam();
  std::vector<uint8_t> image = NewVolume();
  // The value has to be on the medium before the bench mounts it, so that the mounted volume and
  // the medium start out the same.
  WriteU32(test::SectorOf(image, 1), 24, c.first_free_before);
  Bench bench(std::move(image));
  ASSERT_TRUE(bench.mounted.ok());

  EXPECT_EQ(bench.volume.CommitRun(c.first, c.total, c.codes),
            Outcome::Success());

  // The expected table is built from the template and the marks alone, independently of the
  // volume, and then held against both the medium and the volume's own buffer.
  std::vector<uint8_t> expected_dat(kDatBytes);
  BuildDatTable(std::span<uint8_t, kDatBytes>(expected_dat.data(), kDatBytes));
  for (const Marked& m : c.dat_after) {
    std::fill(expected_dat.begin() + m.first, expected_dat.begin() + m.last + 1,
              m.code);
  }
  EXPECT_TRUE(BytesEqual(bench.medium_dat(), expected_dat));
  EXPECT_TRUE(BytesEqual(bench.volume.dat_table(), expected_dat));
  EXPECT_TRUE(bench.FreeCountIs(c.free_after));
  EXPECT_EQ(bench.medium_first_free(), c.first_free_after);
  // After a success the MAT buffer and the medium's sector 1 match in all their bytes, so no
  // change is left waiting in memory.
  EXPECT_TRUE(BytesEqual(bench.volume.mat(), bench.medium_mat()));
}

// A run of 3 leaves 2870 - 3 = 2867 sectors free. Taken at 10, it pushes the first free sector
// from 10 to 13; taken at 20, it leaves 10 as it was, because 10 is still free. A first free
// sector of 500 is likewise kept, although 13 is free and lower: the search does not look below
// its start. With a total of 1 the second code is not used at all.
INSTANTIATE_TEST_SUITE_P(
    Runs, CommitRunCaseTest,
    ::testing::Values(
        CommitCase{"AtTheFirstFreeSector",
                   10,
                   10,
                   3,
                   kFileCodes,
                   {{10, 10, 0x0F}, {11, 12, 0xF0}},
                   2867,
                   13},
        CommitCase{"BehindTheFirstFreeSector",
                   10,
                   20,
                   3,
                   kFileCodes,
                   {{20, 20, 0x0F}, {21, 22, 0xF0}},
                   2867,
                   10},
        CommitCase{"DescriptorOnly",
                   10,
                   10,
                   1,
                   {0x0D, 0xD0},
                   {{10, 10, 0x0D}},
                   2869,
                   11},
        CommitCase{"DirectoryCodes",
                   10,
                   10,
                   2,
                   {0x0D, 0xD0},
                   {{10, 10, 0x0D}, {11, 11, 0xD0}},
                   2868,
                   12},
        CommitCase{"EndingAtTheLastSector",
                   10,
                   2877,
                   3,
                   {0x06, 0x07},
                   {{2877, 2877, 0x06}, {2878, 2879, 0x07}},
                   2867,
                   10},
        // The last free sectors: no free sector is left to start from.
        CommitCase{"TheLastFreeSectors",
                   10,
                   10,
                   2870,
                   kFileCodes,
                   {{10, 10, 0x0F}, {11, 2879, 0xF0}},
                   0,
                   0},
        // The search starts at the old first free sector, even from 0.
        CommitCase{"FirstFreeWasZero",
                   0,
                   10,
                   3,
                   kFileCodes,
                   {{10, 10, 0x0F}, {11, 12, 0xF0}},
                   2867,
                   13},
        CommitCase{"FirstFreeWasFurtherOn",
                   500,
                   10,
                   3,
                   kFileCodes,
                   {{10, 10, 0x0F}, {11, 12, 0xF0}},
                   2867,
                   500}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(CommitRunTest, TakesTheFreeCountFromTheMatJustRead) {
  Bench bench;
  ASSERT_TRUE(bench.mounted.ok());
  // Three different counts are in play: 100 in the state, 2000 on the medium and 2870 from the
  // mount. The result 2000 - 3 = 1997 can come from the MAT read during the commit and from
  // neither of the others.
  bench.volume.state().free_sector_count = 100;
  WriteU32(bench.medium_mat(), 20, 2000);  // changed behind the volume's back
  ASSERT_TRUE(bench.volume.CommitRun(20, 3, kFileCodes).ok());
  EXPECT_TRUE(bench.FreeCountIs(1997));
}

TEST(CommitRunTest, MarksTheDatJustRead) {
  Bench bench;
  ASSERT_TRUE(bench.mounted.ok());
  // Sector 30 lies outside the run. Had the commit marked the table kept since mounting and
  // written that back, this 0x0D would be lost.
  bench.medium.bytes[kDatOffset + 30] =
      0x0D;  // changed behind the volume's back
  ASSERT_TRUE(bench.volume.CommitRun(10, 3, kFileCodes).ok());
  EXPECT_TRUE(
      BytesEqual(bench.medium_dat(),
                 NewDatWith({{10, 10, 0x0F}, {11, 12, 0xF0}, {30, 30, 0x0D}})));
}

// --- Release -----------------------------------------------------------------

TEST(ReleaseRunTest, ReadsAndWritesDatThenMat) {
  // The whole used run is given back, so the DAT must equal a new volume's again, the count go
  // from 2860 to 2870 and the first free sector drop from 20 to 10.
  Bench bench(VolumeWithUsedRun(10, 19, 2860, 20));
  ASSERT_TRUE(bench.mounted.ok());
  EXPECT_TRUE(bench.volume.ReleaseRun(10, 10).ok());
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{kReadDat, kWriteDat, kReadMat, kWriteMat}));
  EXPECT_TRUE(BytesEqual(bench.medium_dat(), NewDatWith({})));
  EXPECT_TRUE(bench.FreeCountIs(2870));
  EXPECT_EQ(bench.medium_first_free(), 10u);
}

struct ReleaseCase {
  const char* label;
  uint32_t first_free_before;
  uint32_t first;
  uint32_t total;
  // The lower of first_free_before and first. Releasing can bring the first free sector down but
  // does not raise it, so a 0 stays 0.
  uint32_t first_free_after;
};
// Test names and failure messages show the label only.
void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.label; }

class ReleaseRunCaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleaseRunCaseTest, FreesTheRunAndLowersTheFirstFreeSector) {
  const ReleaseCase& c = GetParam();
  // Sectors 10 to 19 in use.
  Bench bench(VolumeWithUsedRun(10, 19, 2860, c.first_free_before));
  ASSERT_TRUE(bench.mounted.ok());

  EXPECT_EQ(bench.volume.ReleaseRun(c.first, c.total), Outcome::Success());

  // The third range is laid over the first two: releasing 15+3 turns 15 to 17 into the free code
  // 0x90 and leaves 10 to 14 and 18 to 19 as used. A release may thus cover part of an object's
  // run.
  std::vector<uint8_t> expected_dat = NewDatWith(
      {{10, 10, 0x0F}, {11, 19, 0xF0}, {c.first, c.first + c.total - 1, 0x90}});
  EXPECT_TRUE(BytesEqual(bench.medium_dat(), expected_dat));
  EXPECT_TRUE(BytesEqual(bench.volume.dat_table(), expected_dat));
  EXPECT_TRUE(bench.FreeCountIs(2860 + c.total));
  EXPECT_EQ(bench.medium_first_free(), c.first_free_after);
  EXPECT_TRUE(BytesEqual(bench.volume.mat(), bench.medium_mat()));
}

// Releasing 10+3 with the first free sector at 20 lowers it to 10, while releasing 15+3 with it at
// 12 keeps 12.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReleaseRunCaseTest,
    ::testing::Values(ReleaseCase{"BeforeTheFirstFree", 20, 10, 3, 10},
                      ReleaseCase{"JustBeforeTheFirstFree", 20, 19, 1, 19},
                      ReleaseCase{"AtTheFirstFree", 15, 15, 3, 15},
                      ReleaseCase{"BehindTheFirstFree", 12, 15, 3, 12},
                      ReleaseCase{"FirstFreeZeroStaysZero", 0, 15, 3, 0}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(ReleaseRunTest, RaisesTheFreeCountOfTheState) {
  Bench bench(VolumeWithUsedRun(10, 19, 2860, 20));
  ASSERT_TRUE(bench.mounted.ok());
  // Release differs from commit here: it adds to the count in the state, not to the one in the MAT
  // it reads. The medium still says 2860, yet all three places end at 100 + 3 = 103. Whoever
  // changes the state's count changes what the next release writes.
  bench.volume.state().free_sector_count = 100;
  ASSERT_TRUE(bench.volume.ReleaseRun(10, 3).ok());
  EXPECT_TRUE(bench.FreeCountIs(103));
}

TEST(ReleaseRunTest, FreesInTheDatJustRead) {
  Bench bench(VolumeWithUsedRun(10, 19, 2860, 20));
  ASSERT_TRUE(bench.mounted.ok());
  // Sector 40 is outside the released run, so its code survives just if the release edits the DAT
  // it has read afresh.
  bench.medium.bytes[kDatOffset + 40] =
      0x0D;  // changed behind the volume's back
  ASSERT_TRUE(bench.volume.ReleaseRun(10, 10).ok());
  EXPECT_TRUE(BytesEqual(bench.medium_dat(), NewDatWith({{40, 40, 0x0D}})));
}

// Releasing a tree's runs at once ends as releasing them one by one does,
// in one DAT and one MAT transfer each way; a run off the volume refuses
// them all before any transfer, and no runs are no transfer.
TEST(ReleaseRunsTest, EndsAsReleasingEachInTurnInOneTransferEachWay) {
  struct Case {
    const char* label;
    uint32_t first_free_before;
    std::vector<SectorRun> runs;
  };
  // The runs are deliberately not in ascending order, so the lowest start has to be found among
  // them all. In the first case 3 + 2 + 1 = 6 sectors are freed, giving 2866, and the first free
  // sector falls from 20 to 10 although 10 is in the middle of the list.
  const Case cases[] = {
      {"Three", 20, {{15, 3}, {10, 2}, {19, 1}}},
      {"LowestLast", 20, {{18, 2}, {12, 1}, {10, 1}}},
      {"BehindTheFirstFree", 12, {{15, 3}, {18, 2}}},
      {"FirstFreeZeroStaysZero", 0, {{15, 3}, {10, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Two volumes start from identical images. The one released run by run serves as the
    // reference, so the expected bytes need not be written out here.
    Bench one_by_one(VolumeWithUsedRun(10, 19, 2860, c.first_free_before));
    Bench at_once(VolumeWithUsedRun(10, 19, 2860, c.first_free_before));
    ASSERT_TRUE(one_by_one.mounted.ok());
    ASSERT_TRUE(at_once.mounted.ok());
    for (const SectorRun& run : c.runs) {
      ASSERT_TRUE(one_by_one.volume.ReleaseRun(run.first, run.total).ok());
    }
    at_once.recorder.transfers.clear();
    EXPECT_EQ(at_once.volume.ReleaseRuns(c.runs), Outcome::Success());
    EXPECT_EQ(
        at_once.recorder.transfers,
        (std::vector<Transfer>{kReadDat, kWriteDat, kReadMat, kWriteMat}));
    // The full images are compared, which covers the DAT codes and both MAT counters. The state is
    // not on the medium and needs its own check.
    EXPECT_TRUE(BytesEqual(at_once.medium.bytes, one_by_one.medium.bytes));
    EXPECT_EQ(at_once.volume.state().free_sector_count,
              one_by_one.volume.state().free_sector_count);
  }
}

TEST(ReleaseRunsTest, ARunOffTheVolumeOrNoneTransfersNothing) {
  Bench bench(VolumeWithUsedRun(10, 19, 2860, 20));
  ASSERT_TRUE(bench.mounted.ok());
  const std::vector<uint8_t> before = bench.medium.bytes;
  bench.recorder.transfers.clear();
  // The first run is valid and the second reaches sector 2880, one past the last. The unchanged
  // medium shows that the list is checked as a whole before the valid run is touched.
  const std::vector<SectorRun> off{{10, 2}, {2879, 2}};
  EXPECT_EQ(bench.volume.ReleaseRuns(off).failure, Failure::kDamaged);
  // A run of no sectors is refused as damaged, whereas an empty list of runs is a success with
  // nothing to do.
  const std::vector<SectorRun> empty_run{{12, 0}};
  EXPECT_EQ(bench.volume.ReleaseRuns(empty_run).failure, Failure::kDamaged);
  EXPECT_EQ(bench.volume.ReleaseRuns({}), Outcome::Success());
  EXPECT_TRUE(bench.recorder.transfers.empty());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
  EXPECT_EQ(bench.volume.state().free_sector_count, 2860u);
}

// --- Both
// ----------------------------------------------------------------------

TEST(AllocationRoundTripTest, CommitThenReleaseRestoresTheVolume) {
  struct Case {
    uint32_t first;
    uint32_t total;
  };
  // These runs cover both ways the first free sector can behave. 10+3 moves it to 13 and the
  // release brings it back to 10; 11+2869 takes all but sector 10, so it stays at 10 throughout.
  for (const Case& c : {Case{10, 3}, Case{10, 1}, Case{500, 7}, Case{2877, 3},
                        Case{11, 2869}}) {
    Bench bench;
    ASSERT_TRUE(bench.mounted.ok());
    const std::vector<uint8_t> before = bench.medium.bytes;

    ASSERT_TRUE(bench.volume.CommitRun(c.first, c.total, kFileCodes).ok());
    ASSERT_TRUE(bench.volume.ReleaseRun(c.first, c.total).ok());

    SCOPED_TRACE("run " + std::to_string(c.first) + "+" +
                 std::to_string(c.total));
    EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
    EXPECT_TRUE(BytesEqual(bench.volume.dat_table(),
                           std::span(before).subspan(kDatOffset, kDatBytes)));
    EXPECT_TRUE(
        BytesEqual(bench.volume.mat(), std::span(before).subspan(512, 512)));
    EXPECT_TRUE(bench.FreeCountIs(2870));
    EXPECT_EQ(bench.medium_first_free(), 10u);
  }
}

TEST(AllocationRoundTripTest, FullVolumeKeepsFirstFreeZeroAndStillFindsSpace) {
  Bench bench;
  ASSERT_TRUE(bench.mounted.ok());
  // From 10 to 2879 there are 2870 sectors, so this takes the last free one and the first free
  // sector becomes 0, the value for none left.
  ASSERT_TRUE(bench.volume.CommitRun(10, 2870, kFileCodes).ok());
  EXPECT_TRUE(bench.FreeCountIs(0));
  EXPECT_EQ(bench.medium_first_free(), 0u);

  // This opens a hole of two sectors inside the big run. The count rises to 2 while the first free
  // sector stays 0, so 0 does not by itself mean a full volume; the count has to be looked at for
  // that.
  ASSERT_TRUE(bench.volume.ReleaseRun(100, 2).ok());
  EXPECT_TRUE(bench.FreeCountIs(2));
  EXPECT_EQ(bench.medium_first_free(), 0u);  // 0 is not greater than 100
  // A search from the first free sector starts at 0 and finds the hole.
  EXPECT_EQ(bench.volume.FindFreeRun(bench.medium_first_free(), 2), 100u);

  // Filling the hole again makes the search from 0 run to the end without a hit, which gives 0
  // once more.
  ASSERT_TRUE(bench.volume.CommitRun(100, 2, kFileCodes).ok());
  EXPECT_TRUE(bench.FreeCountIs(0));
  EXPECT_EQ(bench.medium_first_free(), 0u);
}

TEST(AllocationRangeTest, RunsOutsideTheVolumeAreRefusedUntouched) {
  enum Op { kCommit, kRelease };
  struct Case {
    Op op;
    uint32_t first;
    uint32_t total;
  };
  // Valid sectors are 0 to 2879. 2879+2 would end one past them and 2880+1 starts past them. The
  // pairs with 0xFFFFFFFF add up to 0 in 32 bits, so a check of first + total against the volume's
  // size would let them through unless it allowed for the wrap.
  const Case cases[] = {
      {kCommit, 2879, 2},        {kCommit, 2880, 1},
      {kCommit, 10, 0},          {kCommit, 0xFFFFFFFF, 1},
      {kCommit, 1, 0xFFFFFFFF},  {kRelease, 2879, 2},
      {kRelease, 2880, 1},       {kRelease, 10, 0},
      {kRelease, 0xFFFFFFFF, 1}, {kRelease, 1, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    Bench bench;
    ASSERT_TRUE(bench.mounted.ok());
    const std::vector<uint8_t> before = bench.medium.bytes;
    Outcome outcome = c.op == kCommit
                          ? bench.volume.CommitRun(c.first, c.total, kFileCodes)
                          : bench.volume.ReleaseRun(c.first, c.total);
    SCOPED_TRACE(std::string(c.op == kCommit ? "commit " : "release ") +
                 std::to_string(c.first) + "+" + std::to_string(c.total));
    // Refusal comes before the first transfer: nothing is recorded, and the medium and the state's
    // count are as they were after mounting.
    EXPECT_EQ(outcome, Outcome::Refused(Failure::kDamaged));
    EXPECT_TRUE(bench.recorder.transfers.empty());
    EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
    EXPECT_EQ(bench.volume.state().free_sector_count, 2870u);
  }
}

// --- Failed transfers
// ------------------------------------------------------------

constexpr int32_t kHostError = 28;

enum class Operation { kCommit, kRelease };

struct FailureCase {
  const char* label;
  Operation operation;
  Transfer failing;
  Step step;
  // The transfers that went through before the failing one, in order; the failing one is not among
  // them.
  std::vector<Transfer> passed;
  // The count moves once the DAT is written: a commit then stands at 2870 - 3 = 2867, a release at
  // 2860 + 3 = 2863. A failure up to and including the DAT write leaves it alone.
  uint32_t state_free_after;
  bool medium_dat_changed;
};
// Test names and failure messages show the label only.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class AllocationFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AllocationFailureTest, StopsAtTheFailedStep) {
  const FailureCase& c = GetParam();
  // Commit takes 10..12 of a new volume; release gives back 10..12 of a
  // volume on which 10..19 are used.
  const bool commit = c.operation == Operation::kCommit;
  test::MemoryDevice medium(commit ? NewVolume()
                                   : VolumeWithUsedRun(10, 19, 2860, 20));
  // The device's predicate holds this flag by reference. While it is false nothing fails, so the
  // mount gets through even where it makes the very transfer chosen to fail.
  bool armed = false;
  test::FailingDevice device(
      medium, [&](const Transfer& t) { return armed && t == c.failing; },
      kHostError);
  test::FixedServices fixed;
  Volume volume(device, kKivoProfile, fixed.services());
  ASSERT_TRUE(volume.Mount().ok());
  const std::vector<uint8_t> before = medium.bytes;
  // Without this the mount's transfers would precede those of the operation and the lists would
  // not match.
  device.passed.clear();
  armed = true;

  Outcome outcome =
      commit ? volume.CommitRun(10, 3, kFileCodes) : volume.ReleaseRun(10, 3);

  // The outcome names the step that failed and carries the device's error number on unchanged.
  EXPECT_EQ(outcome, (Outcome{Failure::kTransfer, c.step, kHostError}));
  EXPECT_EQ(device.passed, c.passed);
  EXPECT_EQ(volume.state().free_sector_count, c.state_free_after);
  // The MAT on the medium is never written before the failure.
  EXPECT_TRUE(
      BytesEqual(medium.sector(1), std::span(before).subspan(512, 512)));
  const std::span<const uint8_t> dat_before =
      std::span(before).subspan(kDatOffset, kDatBytes);
  const std::span<const uint8_t> dat_now =
      std::span(medium.bytes).subspan(kDatOffset, kDatBytes);
  // There is no rollback: when the failure comes after the DAT write, the new DAT stays on the
  // medium and equals the buffer, while the MAT there still has the old counters.
  if (c.medium_dat_changed) {
    EXPECT_FALSE(BytesEqual(dat_now, dat_before));
    EXPECT_TRUE(BytesEqual(dat_now, volume.dat_table()));
  } else {
    EXPECT_TRUE(BytesEqual(dat_now, dat_before));
  }
}

// Commit and release fail differently because their orders differ. A failed MAT read stops a
// commit before anything has changed, but in a release it comes after the DAT write, so the
// sectors are already free in the DAT and the state counts 2863.
INSTANTIATE_TEST_SUITE_P(
    Steps, AllocationFailureTest,
    ::testing::Values(
        FailureCase{"CommitMatRead",
                    Operation::kCommit,
                    kReadMat,
                    Step::kReadMat,
                    {},
                    2870,
                    false},
        FailureCase{"CommitDatRead",
                    Operation::kCommit,
                    kReadDat,
                    Step::kReadDat,
                    {kReadMat},
                    2870,
                    false},
        FailureCase{"CommitDatWrite",
                    Operation::kCommit,
                    kWriteDat,
                    Step::kWriteDat,
                    {kReadMat, kReadDat},
                    2870,
                    false},
        // The DAT is written and the state counted down; the MAT is not.
        FailureCase{"CommitMatWrite",
                    Operation::kCommit,
                    kWriteMat,
                    Step::kWriteMat,
                    {kReadMat, kReadDat, kWriteDat},
                    2867,
                    true},
        FailureCase{"ReleaseDatRead",
                    Operation::kRelease,
                    kReadDat,
                    Step::kReadDat,
                    {},
                    2860,
                    false},
        FailureCase{"ReleaseDatWrite",
                    Operation::kRelease,
                    kWriteDat,
                    Step::kWriteDat,
                    {kReadDat},
                    2860,
                    false},
        FailureCase{"ReleaseMatRead",
                    Operation::kRelease,
                    kReadMat,
                    Step::kReadMat,
                    {kReadDat, kWriteDat},
                    2863,
                    true},
        FailureCase{"ReleaseMatWrite",
                    Operation::kRelease,
                    kWriteMat,
                    Step::kWriteMat,
                    {kReadDat, kWriteDat, kReadMat},
                    2863,
                    true}),
    [](const auto& row) { return std::string(row.param.label); });

// Notes every step begun and done.
class StepLog final : public ProgressObserver {
 public:
  void Begun(Step step) override { events.push_back({step, true}); }
  void Done(Step step) override { events.push_back({step, false}); }
  // One list holds both kinds of event, so the order between a step's end and the next one's
  // beginning is checked as well.
  std::vector<std::pair<Step, bool>> events;  // true: begun
};

TEST(AllocationProgressTest, EachStepIsBegunAndDoneAFailedOneOnlyBegun) {
  Bench bench;
  ASSERT_TRUE(bench.mounted.ok());
  StepLog log;
  ASSERT_TRUE(bench.volume.CommitRun(10, 3, kFileCodes, &log).ok());
  using E = std::pair<Step, bool>;
  EXPECT_EQ(log.events, (std::vector<E>{{Step::kReadMat, true},
                                        {Step::kReadMat, false},
                                        {Step::kReadDat, true},
                                        {Step::kReadDat, false},
                                        {Step::kWriteDat, true},
                                        {Step::kWriteDat, false},
                                        {Step::kWriteMat, true},
                                        {Step::kWriteMat, false}}));

  // No flag is needed this time: the mount succeeds with DAT writes failing, so the predicate can
  // be active from the start. The medium is the bench's, where the commit above has already marked
  // 10 to 12 as used.
  test::FailingDevice failing(bench.medium,
                              [](const Transfer& t) { return t == kWriteDat; });
  Volume volume(failing, kKivoProfile, bench.fixed.services());
  ASSERT_TRUE(volume.Mount().ok());
  StepLog failed;
  EXPECT_FALSE(volume.ReleaseRun(10, 3, &failed).ok());
  // The DAT write has a beginning and no end, and the MAT steps are missing altogether, since the
  // release stops there. An observer must therefore not count on a Done for each Begun.
  EXPECT_EQ(failed.events, (std::vector<E>{{Step::kReadDat, true},
                                           {Step::kReadDat, false},
                                           {Step::kWriteDat, true}}));
}

}  // namespace
}  // namespace vq2
