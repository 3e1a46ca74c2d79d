// Defragmenting: the objects listed, the plan that packs them, the moves
// made, and what a fault at any write of them leaves.
#include "vq2/defrag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "file_bench.h"
#include "volume_invariants.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/startup.h"

namespace vq2 {
namespace {

using test::FileBench;
using test::HoldsTogether;
using test::kRoot;
using test::Transfer;
using test::VolumeTree;

// The tree without where each object lies: what defragmenting keeps.
VolumeTree Unplaced(VolumeTree tree) {
  for (auto& [path, entry] : tree) entry.address = 0;
  return tree;
}

// A fragmented volume: the root holds DIR1 (17), B (19, deleted) and F
// (44); DIR1 holds C (21) and SUB (37), SUB holds E (39); the startup file
// is at 32; A (10) and D (35) were deleted. Free: 10-16, 19-20, 35-36 and
// everything from 65.
class DefragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Volume& volume = *bench_.volume;
    ASSERT_EQ(bench_.Record("A", test::Pattern(3000, 1)).value, 10u);
    ASSERT_EQ(MakeDirectory(volume, kRoot, "DIR1").value, 17u);
    const DirectoryRef dir1{17, ReadU32(bench_.sector(17), desc::kSerial)};
    ASSERT_EQ(bench_.Record("B", test::Pattern(100, 2)).value, 19u);
    ASSERT_EQ(bench_.Record("C", test::Pattern(5000, 3), dir1).value, 21u);
    ASSERT_EQ(SaveStartupFile(volume, test::BytesSource(test::Pattern(600, 4)),
                              600, "BOOT.COM")
                  .value,
              32u);
    ASSERT_EQ(bench_.Record("D", test::Pattern(1, 5)).value, 35u);
    ASSERT_EQ(MakeDirectory(volume, dir1, "SUB").value, 37u);
    const DirectoryRef sub{37, ReadU32(bench_.sector(37), desc::kSerial)};
    ASSERT_EQ(bench_.Record("E", test::Pattern(2000, 6), sub).value, 39u);
    ASSERT_EQ(bench_.Record("F", test::Pattern(10000, 7)).value, 44u);
    for (uint32_t deleted : {10u, 19u, 35u}) {
      ASSERT_TRUE(DeleteFile(volume, deleted).ok());
    }
    bench_.Remount();
  }

  std::vector<uint8_t>& image() { return bench_.medium.bytes; }

  FileBench bench_;
};

TEST_F(DefragTest, ListsEveryObjectInTheOrderOfItsRun) {
  Result<std::vector<VolumeObject>> objects = ListVolumeObjects(*bench_.volume);
  ASSERT_TRUE(objects.ok());
  std::vector<std::string> listed;
  for (const VolumeObject& object : objects.value) {
    listed.push_back(std::to_string(object.first) + "+" +
                     std::to_string(object.length) + " " + object.path);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"17+2 /DIR1", "21+11 /DIR1/C",
                                              "32+3 BOOT.COM", "37+2 /DIR1/SUB",
                                              "39+5 /DIR1/SUB/E", "44+21 /F"}));
  EXPECT_EQ(objects.value[2].kind, ObjectKind::kStartupFile);
  EXPECT_EQ(objects.value[3].kind, ObjectKind::kDirectory);
  EXPECT_FALSE(bench_.wrote_anything());
}

TEST_F(DefragTest, PlansEachMoveIntoTheFirstFreeSectorsBehindTheLast) {
  Result<DefragPlan> plan = PlanDefrag(*bench_.volume);
  ASSERT_TRUE(plan.ok());
  std::vector<std::string> moves;
  for (const DefragMove& move : plan.value.moves) {
    moves.push_back(move.object.path + " " + std::to_string(move.object.first) +
                    ">" + std::to_string(move.to));
  }
  // C (11 sectors) and F (21) do not fit the gaps before them: each steps
  // aside to the free sectors above first.
  EXPECT_EQ(moves, (std::vector<std::string>{
                       "/DIR1 17>10", "/DIR1/C 21>65", "/DIR1/C 65>12",
                       "BOOT.COM 32>23", "/DIR1/SUB 37>26", "/DIR1/SUB/E 39>28",
                       "/F 44>65", "/F 65>33"}));
  EXPECT_EQ(plan.value.free_sectors, 2870u - 44);
  EXPECT_EQ(plan.value.largest_free_run_before, 2880u - 65);
  EXPECT_EQ(plan.value.largest_free_run_after, 2870u - 44);
  EXPECT_FALSE(bench_.wrote_anything());
}

TEST_F(DefragTest, LeavesOneFreeRunAndEveryObjectAsItWas) {
  const VolumeTree before = test::ReadTree(image());
  const uint8_t directory_code = image()[test::kDatOffset + 17];
  const uint8_t startup_code = image()[test::kDatOffset + 32];
  Result<DefragPlan> plan = PlanDefrag(*bench_.volume);
  ASSERT_TRUE(plan.ok());
  ASSERT_TRUE(Defragment(*bench_.volume, plan.value).ok());

  EXPECT_TRUE(HoldsTogether(image()));
  EXPECT_EQ(Unplaced(test::ReadTree(image())), Unplaced(before));
  bench_.Remount();
  EXPECT_EQ(LargestFreeRun(bench_.volume->dat_table()), 2870u - 44);
  EXPECT_EQ(bench_.first_free(), 54u);
  EXPECT_EQ(bench_.free_count(), 2870u - 44);
  // The boot sector names the startup file where it went; each run keeps
  // the DAT codes it had.
  EXPECT_EQ(ReadU32(bench_.sector(0), boot::kStartupFdtAddress), 23u);
  EXPECT_EQ(image()[test::kDatOffset + 10], directory_code);
  EXPECT_EQ(image()[test::kDatOffset + 23], startup_code);
  // The directory that moved is the parent its members record.
  EXPECT_EQ(ReadU32(bench_.sector(12), desc::kParentAddress), 10u);
  EXPECT_EQ(ReadU32(bench_.sector(26), desc::kParentAddress), 10u);
  // A packed volume has nothing left to move.
  Result<DefragPlan> again = PlanDefrag(*bench_.volume);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again.value.moves.empty());
}

TEST_F(DefragTest, AFaultAtAnyWriteLosesNothing) {
  const std::vector<uint8_t> start = image();
  const VolumeTree before = Unplaced(test::ReadTree(start));
  for (int fail_at = 1;; ++fail_at) {
    bench_.medium.bytes = start;
    int writes = 0;
    test::FailingDevice failing(bench_.medium, [&](const Transfer& t) {
      return t.kind == Transfer::kWrite && ++writes == fail_at;
    });
    Volume& volume = bench_.Remount(&failing);
    Result<DefragPlan> plan = PlanDefrag(volume);
    ASSERT_TRUE(plan.ok());
    if (Defragment(volume, plan.value).ok()) break;
    SCOPED_TRACE("fault at write " + std::to_string(fail_at));

    // Every object once, with its bytes.
    test::VolumeReading reading = test::ReadVolume(image());
    EXPECT_EQ(Unplaced(reading.tree), before);
    // At worst sectors no one holds, and members of a directory caught
    // half-way recording the copy they are not listed by.
    for (const std::string& problem : reading.problems) {
      EXPECT_TRUE(problem.ends_with(" records another parent")) << problem;
      EXPECT_TRUE(problem.starts_with("/DIR1/")) << problem;
    }
    // And vq2 check, which mends all of them, agrees.
    for (FindingKind kind : test::CheckErrors(image())) {
      EXPECT_TRUE(test::IsLeak(kind) || kind == FindingKind::kWrongParent)
          << "vq2 check finds kind " << static_cast<int>(kind);
    }
  }
}

TEST_F(DefragTest, ARefusedMoveWritesNothing) {
  Result<DefragPlan> plan = PlanDefrag(*bench_.volume);
  ASSERT_TRUE(plan.ok());
  const DefragMove first = plan.value.moves.front();
  struct Case {
    const char* label;
    DefragMove move;
    Outcome refused;
  };
  DefragMove stale = first;
  stale.object.length = 3;
  DefragMove used = first;
  used.to = 44;
  DefragMove overlapping = first;
  overlapping.to = 18;
  DefragMove kind = first;
  kind.object.kind = ObjectKind::kFile;
  const Case cases[] = {
      {"Stale", stale,
       Outcome::Refused(Failure::kDamaged, Step::kReadDescriptor)},
      {"Kind", kind,
       Outcome::Refused(Failure::kDamaged, Step::kReadDescriptor)},
      {"TargetInUse", used, Outcome::Refused(Failure::kNoFreeRun)},
      {"Overlapping", overlapping, Outcome::Refused(Failure::kNoFreeRun)},
  };
  for (const Case& c : cases) {
    bench_.Remount();
    EXPECT_EQ(MakeDefragMove(*bench_.volume, c.move), c.refused) << c.label;
    EXPECT_FALSE(bench_.wrote_anything()) << c.label;
  }
}

TEST_F(DefragTest, RefusesAVolumeThatDoesNotHoldTogether) {
  const std::vector<uint8_t> start = image();
  struct Case {
    const char* label;
    void (*damage)(std::vector<uint8_t>& image);
    Failure refused;
  };
  const Case cases[] = {
      {"SectorHeldByNothing",
       [](std::vector<uint8_t>& image) {
         test::MarkUsed(image, 2000, 1, test::kFileCodes);
       },
       Failure::kNotClean},
      {"MatCountOff",
       [](std::vector<uint8_t>& image) {
         auto mat = test::SectorOf(image, 1);
         WriteU32(mat, mat::kFreeSectorCount,
                  ReadU32(mat, mat::kFreeSectorCount) + 1);
       },
       Failure::kNotClean},
      {"RunPartlyFree",
       [](std::vector<uint8_t>& image) {
         image[test::kDatOffset + 64] = dat::kFree;
       },
       Failure::kNotClean},
      {"WrongParent",
       [](std::vector<uint8_t>& image) {
         WriteU32(test::SectorOf(image, 39), desc::kParentAddress, 17);
       },
       Failure::kNotClean},
      {"ListedTwice",
       [](std::vector<uint8_t>& image) {
         WriteSlot(test::SectorOf(image, 18), 2, 21);
       },
       Failure::kNotClean},
      {"Continuation",
       [](std::vector<uint8_t>& image) {
         WriteU32(test::SectorOf(image, 44), desc::kNextDescriptor, 2000);
       },
       Failure::kHasContinuation},
  };
  for (const Case& c : cases) {
    bench_.medium.bytes = start;
    c.damage(bench_.medium.bytes);
    Volume& volume = bench_.Remount();
    EXPECT_EQ(PlanDefrag(volume).outcome.failure, c.refused) << c.label;
  }
}

// Two free gaps that together hold a file but neither alone: defragmenting
// joins them, and the file then fits.
TEST(DefragJoinTest, AFileTooLargeForEveryGapFitsAfterwards) {
  FileBench bench;
  // 470 sectors, then five files of 320 sectors and one of 330, then 470
  // sectors again: the volume is full.
  const std::vector<uint8_t> gap = test::Pattern(469 * kSectorSize, 1);
  ASSERT_TRUE(bench.Record("GAP1", gap).ok());
  for (int i = 0; i < 6; ++i) {
    const std::size_t data_sectors = i < 5 ? 319 : 329;
    ASSERT_TRUE(bench
                    .Record("KEEP" + std::to_string(i),
                            test::Pattern(data_sectors * kSectorSize, 2 + i))
                    .ok());
  }
  ASSERT_TRUE(bench.Record("GAP2", gap).ok());
  ASSERT_EQ(bench.free_count(), 0u);
  ASSERT_TRUE(DeleteFile(*bench.volume, 10).ok());
  ASSERT_TRUE(DeleteFile(*bench.volume, 10 + 470 + 1930).ok());
  bench.Remount();
  ASSERT_EQ(bench.free_count(), 940u);

  const std::vector<uint8_t> big = test::Pattern(400 * 1024, 9);
  EXPECT_EQ(bench.Record("BIG", big).outcome,
            Outcome::Refused(Failure::kNoFreeRun));
  Result<DefragPlan> plan = PlanDefrag(*bench.volume);
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(plan.value.largest_free_run_before, 470u);
  EXPECT_EQ(plan.value.largest_free_run_after, 940u);
  ASSERT_TRUE(Defragment(*bench.volume, plan.value).ok());
  EXPECT_TRUE(HoldsTogether(bench.medium.bytes));
  ASSERT_TRUE(bench.Record("BIG", big).ok());
  EXPECT_EQ(test::ReadTree(bench.medium.bytes)["/BIG"].bytes, big);
}

// An object larger than every free run it could go to stays, and the plan
// says what is left.
TEST(DefragJoinTest, AnObjectThatCannotStepAsideStays) {
  FileBench bench;
  ASSERT_TRUE(bench.Record("GAP1", test::Pattern(469 * kSectorSize)).ok());
  ASSERT_TRUE(bench.Record("HUGE", test::Pattern(1929 * kSectorSize)).ok());
  ASSERT_TRUE(bench.Record("GAP2", test::Pattern(469 * kSectorSize)).ok());
  ASSERT_TRUE(DeleteFile(*bench.volume, 10).ok());
  ASSERT_TRUE(DeleteFile(*bench.volume, 10 + 470 + 1930).ok());
  bench.Remount();
  Result<DefragPlan> plan = PlanDefrag(*bench.volume);
  ASSERT_TRUE(plan.ok());
  EXPECT_TRUE(plan.value.moves.empty());
  EXPECT_EQ(plan.value.largest_free_run_after, 470u);
}

}  // namespace
}  // namespace vq2
