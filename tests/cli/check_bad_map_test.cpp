// vq2 check --bad-map: on a rescued image, the members that lose data to
// the sectors the rescue did not read are named, nothing resting on those
// sectors is repaired (they hold zeros that were never read), the rest is
// repaired as asked, and a map that is no map of the disk is refused.
#include <set>
#include <string>
#include <vector>

#include "rescue_map_text.h"
#include "tree_bench.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::Vq2;

// One file, /A.TXT: its descriptor at 10, its data at 11..16.
class CheckBadMapTest : public test::TreeBench {
 protected:
  void SetUp() override {
    TreeBench::SetUp();
    test::WriteFileBytes(Path("a"), test::Bytes(5 * kSectorSize + 100, 9));
    Ok({"put", image_, Path("a"), "/A.TXT"});
    map_ = Path("a.map");
  }

  // The image as a rescue that could not read bad leaves it: zeros there,
  // and a map saying so.
  void Rescued(const std::set<uint32_t>& bad) {
    std::vector<uint8_t> image = Image();
    for (uint32_t sector : bad) {
      std::fill_n(image.begin() + sector * kSectorSize, kSectorSize, 0);
    }
    test::WriteFileBytes(image_, image);
    const std::string text = test::MapWithBadSectors(bad);
    test::WriteFileBytes(map_, std::vector<uint8_t>(text.begin(), text.end()));
  }

  std::string map_;
};

TEST_F(CheckBadMapTest, NamesTheMemberThatLosesDataAsAnUncorrectedError) {
  Rescued({12, 13});
  const test::Vq2Result result =
      Vq2({"check", image_, "-n", "--bad-map", map_});
  EXPECT_EQ(result.status, 4) << result;
  EXPECT_EQ(result.out,
            "/A.TXT: 2 of 7 sectors unread (sectors 12-13)\n" + image_ +
                ": 2 objects (1 directory, 1 file), 17 sectors used, 2863 "
                "free, 0 findings, 0 repaired, 1 loss to unread sectors\n");
  EXPECT_EQ(result.err, "");
  // Zeros in a file's data are no inconsistency: only the map tells them.
  EXPECT_EQ(Vq2({"check", image_, "-n"}).status, 0);
  // Unread sectors that held nothing lose nothing.
  Rescued({100, 2879});
  EXPECT_TRUE(test::Succeeded(
      Vq2({"check", image_, "-n", "--bad-map", map_}),
      image_ + ": 2 objects (1 directory, 1 file), 17 sectors used, 2863 "
               "free, 0 findings, 0 repaired\n"));
}

// The file's descriptor unread: its entry points at zeros and its data is
// held by nothing. -y and -p report both and change no byte; without the
// map -y would clear the entry and record the data in /FOUND.
TEST_F(CheckBadMapTest, AnUnreadDescriptorIsReportedAndLeftAlone) {
  Rescued({10});
  const std::vector<uint8_t> rescued = Image();
  for (const char* mode : {"-y", "-p"}) {
    SCOPED_TRACE(mode);
    const test::Vq2Result result =
        Vq2({"check", image_, mode, "--bad-map", map_});
    EXPECT_EQ(result.status, 4) << result;
    EXPECT_EQ(result.out,
              "/: the descriptor at sector 10 unread: a member's name and "
              "data are lost\n"
              "/: slot 0 of sector 9 points at sector 10, which holds no "
              "descriptor (on unread sectors: left as it is)\n"
              "sectors 11-16: in use in the DAT, held by nothing, holding "
              "data (on unread sectors: left as it is)\n" +
                  image_ +
                  ": 1 object (1 directory, 0 files), 17 sectors used, 2863 "
                  "free, 2 findings, 0 repaired, 1 loss to unread sectors\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(test::BytesEqual(Image(), rescued));
  }
  EXPECT_EQ(Vq2({"check", image_, "-y"}).status, 1);
  EXPECT_FALSE(test::BytesEqual(Image(), rescued));
}

// The DAT's first sector unread: every finding judged on its codes is
// left, though the same findings on a disk that read would be repaired.
TEST_F(CheckBadMapTest, NothingIsRebuiltFromAnUnreadDat) {
  Rescued({kNewDatAddress});
  const std::vector<uint8_t> rescued = Image();
  const test::Vq2Result result =
      Vq2({"check", image_, "-y", "--bad-map", map_});
  EXPECT_EQ(result.status, 4) << result;
  EXPECT_TRUE(result.out.starts_with(
      "the DAT (sectors 2-7) unread: the allocation must be rebuilt from the "
      "directories: once the files are copied out, run vq2 check -y without "
      "--bad-map\n"
      "sector 0: DAT code 0x00, the volume's own sector has 0x01 (on unread "
      "sectors: left as it is)\n"))
      << result;
  EXPECT_NE(result.out.find("\nsectors 17-511: in use in the DAT, held by "
                            "nothing (on unread sectors: left as it is)\n"),
            std::string::npos)
      << result;
  EXPECT_NE(result.out.find(", 0 repaired, 1 loss to unread sectors\n"),
            std::string::npos)
      << result;
  EXPECT_EQ(result.out.find("(set)"), std::string::npos) << result;
  EXPECT_TRUE(test::BytesEqual(Image(), rescued));
  // What the advice says: a check without the map rebuilds the allocation,
  // after which the volume is clean.
  const test::Vq2Result rebuilt = Vq2({"check", image_, "-y"});
  EXPECT_EQ(rebuilt.status, 1) << rebuilt;
  const test::Vq2Result again = Vq2({"check", image_});
  EXPECT_EQ(again.status, 0) << again;
}

// What does not rest on an unread sector is repaired as ever: a MAT free
// count off by one is set while the file's unread sector is reported.
TEST_F(CheckBadMapTest, RepairsWhatDoesNotRestOnUnreadSectors) {
  Rescued({12});
  std::vector<uint8_t> image = Image();
  image[kNewMatAddress * kSectorSize + mat::kFreeSectorCount] ^= 1;
  test::WriteFileBytes(image_, image);
  const test::Vq2Result result =
      Vq2({"check", image_, "-y", "--bad-map", map_});
  EXPECT_EQ(result.status, 4) << result;
  EXPECT_EQ(result.out,
            "/A.TXT: 1 of 7 sectors unread (sector 12)\n"
            "MAT: free count 2862, the DAT has 2863 free sectors (set)\n" +
                image_ +
                ": 2 objects (1 directory, 1 file), 17 sectors used, 2863 "
                "free, 1 finding, 1 repaired, 1 loss to unread sectors\n");
  EXPECT_EQ(Vq2({"check", image_, "-n"}).status, 0);
}

// A map that cannot be read, is no map, or does not cover the disk is
// refused by its name with check's operational status; the image is not
// opened, let alone changed.
TEST_F(CheckBadMapTest, RefusesAMapThatIsNoMapOfTheDisk) {
  SectorStatuses statuses;
  statuses.fill(ExtentStatus::kFinished);
  RescueMap longer =
      FromSectorStatuses(statuses, 0, CurrentStatus::kFinished, 1);
  longer.extents.push_back({kImageSize, kSectorSize, ExtentStatus::kFinished});
  struct Case {
    std::string text;  // empty: no file
    std::string says;
  };
  const Case cases[] = {
      {"", "cannot read the rescue map: no such regular file"},
      {"# only a comment\n",
       "not a rescue map: no current-position line before the extents"},
      {"0x0 + 1\n0x0 0x200 +\n",
       "not a rescue map: its extents end before the end of the disk"},
      {WriteRescueMap(longer, "vq2"),
       "not a rescue map (line 6): it runs past the end of the disk"},
  };
  const std::vector<uint8_t> before = Image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::filesystem::remove(map_);
    if (!c.text.empty()) {
      test::WriteFileBytes(map_,
                           std::vector<uint8_t>(c.text.begin(), c.text.end()));
    }
    EXPECT_TRUE(test::Failed(Vq2({"check", image_, "-y", "--bad-map", map_}), 8,
                             "vq2: " + map_ + ": " + c.says));
    EXPECT_TRUE(test::BytesEqual(Image(), before));
  }
}

}  // namespace
}  // namespace vq2
