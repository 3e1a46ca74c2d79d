// vq2 defrag: the plan it prints with --dry-run, the volume it leaves, and
// the file that fits only afterwards.
#include <string>
#include <vector>

#include "tree_bench.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::Failed;
using test::FileTree;
using test::ReadFileBytes;
using test::ReadVolumeTree;
using test::Succeeded;
using test::Vq2;

// The longest run of free sectors in the image's DAT.
uint32_t LargestFreeRun(const std::vector<uint8_t>& image) {
  // One pass over the map, which has one byte per sector: a free byte lengthens the current run,
  // any other value sets it back to 0. Updating largest inside the loop also catches a run that
  // ends at the last sector. An image with nothing free gives 0.
  uint32_t largest = 0;
  uint32_t run = 0;
  for (uint32_t sector = 0; sector < kVolumeSectors; ++sector) {
    run = image[kNewDatAddress * kSectorSize + sector] == dat::kFree ? run + 1
                                                                     : 0;
    largest = std::max(largest, run);
  }
  return largest;
}

// Reads the count stored in sector 1 instead of counting the map. Setting it against
// LargestFreeRun therefore compares two separate records of the free space, equal when a single
// run holds as many sectors as the volume says are free.
uint32_t FreeCount(const std::vector<uint8_t>& image) {
  return ReadU32(std::span(image).subspan(kSectorSize), mat::kFreeSectorCount);
}

class DefragCommandTest : public test::TreeBench {
 protected:
  // Records a host file of size bytes as the volume path.
  void Put(const std::string& path, std::size_t size, uint8_t seed) {
    // The same host file is overwritten on each call, so seed is what tells the recorded files
    // apart.
    test::WriteFileBytes(Path("host"), Bytes(size, seed));
    Ok({"put", image_, Path("host"), path});
  }
};

TEST_F(DefragCommandTest, DryRunPrintsThePlanAndChangesNothing) {
  // A file takes one sector besides its data: 2000 bytes need 4 + 1 = 5 sectors, 600 need 2 + 1 =
  // 3. Removing /A frees 10..14, and the 2858 sectors from 22 to the end are free too, 2863 in
  // all. Each move lands right behind the one before: /D fills 10..11, so /D/B goes to 12.
  Put("/A", 2000, 1);           // 10..14
  Ok({"mkdir", image_, "/D"});  // 15..16
  Put("/D/B", 100, 2);          // 17..18
  Put("/C", 600, 3);            // 19..21
  Ok({"rm", image_, "/A"});
  const std::vector<uint8_t> before = Image();
  EXPECT_TRUE(Succeeded(
      Vq2({"defrag", "--dry-run", image_}),
      "move directory '/D' (2 sectors) from 15 to 10\n"
      "move file '/D/B' (2 sectors) from 17 to 12\n"
      "move file '/C' (3 sectors) from 19 to 14\n"
      "3 moves; the largest free run goes from 2858 to 2863 of 2863 free "
      "sectors\n"));
  EXPECT_TRUE(test::BytesEqual(Image(), before));
}

TEST_F(DefragCommandTest, LeavesOneFreeRunAndEveryFileAsItWas) {
  // Files and directories of many sizes, every other one removed.
  Ok({"mkdir", "-p", image_, "/D/E"});
  // Sizes grow from 300 to 8000 bytes, and i % 3 spreads the files over the root, /D and /D/E, so
  // that files listed at three levels are involved.
  for (int i = 0; i < 12; ++i) {
    const std::string path = (i % 3 == 0   ? "/F"
                              : i % 3 == 1 ? "/D/F"
                                           : "/D/E/F") +
                             std::to_string(i);
    Put(path, 300 + 700 * static_cast<std::size_t>(i), static_cast<uint8_t>(i));
  }
  for (int i = 0; i < 12; i += 2) {
    const std::string path = (i % 3 == 0   ? "/F"
                              : i % 3 == 1 ? "/D/F"
                                           : "/D/E/F") +
                             std::to_string(i);
    Ok({"rm", image_, path});
  }
  test::WriteFileBytes(Path("boot"), Bytes(1000, 99));
  Ok({"startup", image_, "set", Path("boot"), "BOOT.COM"});
  Put("/LAST", 5000, 77);
  // /F9 outlived the loop above, 9 being odd. It goes only now, after the startup file and /LAST
  // are recorded, so neither can fill the gap it leaves.
  Ok({"rm", image_, "/F9"});
  const FileTree before = ReadVolumeTree(image_, "/");
  const std::vector<uint8_t> startup =
      test::ReadTree(Image())["@startup"].bytes;
  // Pinned to known bytes, so the comparison after the defrag cannot pass on two empty results.
  ASSERT_EQ(startup, Bytes(1000, 99));
  // The free space must be in pieces here, or the check for one run afterwards would prove
  // nothing.
  ASSERT_LT(LargestFreeRun(Image()), FreeCount(Image()));

  Ok({"defrag", image_});
  const std::vector<uint8_t> after = Image();
  EXPECT_TRUE(test::HoldsTogether(after));
  EXPECT_EQ(LargestFreeRun(after), FreeCount(after));
  EXPECT_EQ(ReadVolumeTree(image_, "/"), before);
  // The startup file went along, and the boot sector with it.
  EXPECT_TRUE(Succeeded(Vq2({"get", image_, "/LAST", "-"}), [] {
    std::vector<uint8_t> bytes = Bytes(5000, 77);
    return std::string(bytes.begin(), bytes.end());
  }()));
  EXPECT_EQ(test::ReadTree(after)["@startup"].bytes, startup);
  EXPECT_EQ(Vq2({"startup", image_, "info"}).status, 0);
  // A second plan has nothing left to do: no moves, and the largest run already equals the free
  // count.
  EXPECT_TRUE(Succeeded(Vq2({"defrag", "-n", image_}),
                        "0 moves; the largest free run goes from " +
                            std::to_string(FreeCount(after)) + " to " +
                            std::to_string(FreeCount(after)) + " of " +
                            std::to_string(FreeCount(after)) +
                            " free sectors\n"));
}

// The case that had no way out: a 400 KB file and 940 free sectors in two
// gaps of 470.
TEST_F(DefragCommandTest, AFileThatFitsNoGapFitsAfterDefrag) {
  // 469 data sectors and one more make 470. With five files of 320, one of 330 and /GAP2's 470 the
  // total is 2870, every free sector of a new volume, so removing the two gap files leaves exactly
  // two gaps.
  Put("/GAP1", 469 * 512, 1);
  for (int i = 0; i < 6; ++i) {
    Put("/KEEP" + std::to_string(i), (i < 5 ? 319 : 329) * 512,
        static_cast<uint8_t>(10 + i));
  }
  Put("/GAP2", 469 * 512, 2);
  Ok({"rm", image_, "/GAP1", "/GAP2"});
  ASSERT_EQ(FreeCount(Image()), 940u);
  // 400 KB is 800 data sectors plus one: 801 fit in 940 joined sectors but not in a gap of 470.
  test::WriteFileBytes(Path("big"), Bytes(400 * 1024, 3));
  ExpectRefused({"put", image_, Path("big"), "/BIG"},
                {"not enough consecutive free sectors for 'BIG' (vq2 defrag " +
                 image_ + " joins the free space)"});
  Ok({"defrag", image_});
  Ok({"put", image_, Path("big"), "/BIG"});
  EXPECT_EQ(ReadVolumeTree(image_, "/")["BIG"].bytes, Bytes(400 * 1024, 3));
  EXPECT_TRUE(test::HoldsTogether(Image()));
}

TEST_F(DefragCommandTest, RefusesAVolumeThatDoesNotHoldTogether) {
  Put("/A", 100, 1);
  // A sector in use that nothing holds, as a fault can leave one.
  std::vector<uint8_t> image = Image();
  image[kNewDatAddress * kSectorSize + 2000] = 0xF0;
  // The stored count drops by one to match the map, so the sector without an owner is the only
  // thing wrong.
  WriteU32(std::span(image).subspan(kSectorSize), mat::kFreeSectorCount,
           FreeCount(image) - 1);
  test::WriteFileBytes(image_, image);
  for (const char* dry_run : {"--dry-run", ""}) {
    std::vector<std::string> args{"defrag", image_};
    // The empty string stands for a run without the option and must not reach the command as an
    // argument. The dry run is refused as well.
    if (*dry_run) args.push_back(dry_run);
    ExpectRefused(args, {"cannot defragment: the volume does not hold "
                         "together; run 'vq2 check' on it first"});
  }
}

}  // namespace
}  // namespace vq2
