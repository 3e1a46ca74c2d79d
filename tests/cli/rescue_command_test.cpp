// vq2 rescue: a clean image copied byte for byte, a source whose chosen
// sectors fail giving the summary and the map, and a resume that reads only
// what the map does not record as rescued.
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "run.h"
#include "tree_bench.h"
#include "vq2/layout.h"
#include "vq2/rescue_map.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::Succeeded;
using test::Vq2;

class RescueCommandTest : public test::TreeBench {
 protected:
  // /A: its descriptor at 10 and six data sectors, 11..16.
  void SetUp() override {
    TreeBench::SetUp();
    test::WriteFileBytes(Path("a"), Bytes(6 * 512, 1));
    Ok({"put", image_, Path("a"), "/A"});
    out_ = Path("out.img");
    map_ = Path("out.map");
  }

  // vq2 rescue with args, the source's reads of the sectors in bad failing;
  // every sector the source was asked for is added to asked.
  test::Vq2Result Rescue(const std::vector<std::string>& args,
                         const std::set<uint32_t>& bad) {
    std::vector<std::string> words{"rescue"};
    words.insert(words.end(), args.begin(), args.end());
    return test::Vq2OnDevice(words, [&](SectorDevice& device) {
      return std::make_unique<test::FailingDevice>(
          device, [&](const test::Transfer& transfer) {
            bool fails = false;
            for (uint32_t s = transfer.first;
                 s < transfer.first + static_cast<uint32_t>(transfer.count);
                 ++s) {
              asked_.insert(s);
              fails = fails || bad.contains(s);
            }
            return transfer.kind == test::Transfer::kRead && fails;
          });
    });
  }

  SectorStatuses MapStatuses() {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(map_);
    auto map = ParseRescueMap(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(std::holds_alternative<RescueMap>(map));
    if (!std::holds_alternative<RescueMap>(map)) return {};
    auto statuses = ToSectorStatuses(std::get<RescueMap>(map));
    EXPECT_TRUE(std::holds_alternative<SectorStatuses>(statuses));
    return std::holds_alternative<SectorStatuses>(statuses)
               ? std::get<SectorStatuses>(statuses)
               : SectorStatuses{};
  }

  std::string out_;
  std::string map_;
  std::set<uint32_t> asked_;
};

TEST_F(RescueCommandTest, ACleanImageIsCopiedByteForByte) {
  const std::vector<uint8_t> before = test::ReadFileBytes(image_);
  EXPECT_TRUE(Succeeded(Rescue({image_, out_, "--map", map_}, {}),
                        "2880 sectors rescued, 0 bad\n"));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(out_), before));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(image_), before));
  const SectorStatuses statuses = MapStatuses();
  EXPECT_EQ(CountSectors(statuses, ExtentStatus::kFinished), kVolumeSectors);
}

TEST_F(RescueCommandTest, BadSectorsAreNamedByTheMemberTheyTouch) {
  const std::vector<uint8_t> source = test::ReadFileBytes(image_);
  test::Vq2Result result =
      Rescue({image_, out_, "--map", map_, "-v", "--retries", "1"}, {12, 13});
  EXPECT_EQ(result.status, 1) << result;
  EXPECT_EQ(result.out,
            "2878 sectors rescued, 2 bad\n"
            "/A: 2 of 7 sectors unread (sectors 12-13)\n");
  EXPECT_EQ(result.err,
            "pass 1 (tracks): 2862 rescued, 18 to retry\n"
            "pass 2 (sectors): 2878 rescued, 2 to retry\n"
            "pass 3 (retries): 2878 rescued, 2 to retry\n");
  const SectorStatuses statuses = MapStatuses();
  const std::vector<uint8_t> rescued = test::ReadFileBytes(out_);
  ASSERT_EQ(rescued.size(), kImageSize);
  for (uint32_t s = 0; s < kVolumeSectors; ++s) {
    const bool bad = s == 12 || s == 13;
    ASSERT_EQ(statuses[s],
              bad ? ExtentStatus::kBadSector : ExtentStatus::kFinished)
        << "sector " << s;
    std::span<const uint8_t> got(rescued.data() + s * kSectorSize, kSectorSize);
    if (bad) {
      ASSERT_TRUE(test::AllBytesAre(got, 0)) << "sector " << s;
    } else {
      ASSERT_TRUE(test::BytesEqual(
          got, std::span(source.data() + s * kSectorSize, kSectorSize)))
          << "sector " << s;
    }
  }
}

// The second run reads the two sectors the first left bad, and nothing the
// map records as rescued; once they read, the image is whole.
TEST_F(RescueCommandTest, AResumeReadsOnlyWhatIsNotRescued) {
  EXPECT_EQ(
      Rescue({image_, out_, "--map", map_, "--retries", "0"}, {12, 13}).status,
      1);
  asked_.clear();
  EXPECT_TRUE(Succeeded(Rescue({image_, out_, "--map", map_}, {}),
                        "2880 sectors rescued, 0 bad\n"));
  EXPECT_EQ(asked_, (std::set<uint32_t>{12, 13}));
  EXPECT_TRUE(
      test::BytesEqual(test::ReadFileBytes(out_), test::ReadFileBytes(image_)));
  EXPECT_EQ(CountSectors(MapStatuses(), ExtentStatus::kFinished),
            kVolumeSectors);
}

TEST_F(RescueCommandTest, RefusesAnOutThatIsTheSourceOrNoImage) {
  const std::vector<uint8_t> before = test::ReadFileBytes(image_);
  EXPECT_TRUE(test::Failed(Vq2({"rescue", image_, image_}), 8,
                           "vq2: " + image_ + ": is the rescue's source"));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(image_), before));
  test::WriteFileBytes(Path("short"), Bytes(1000, 3));
  test::Vq2Result result = Vq2({"rescue", Path("short"), out_});
  EXPECT_EQ(result.status, 8) << result;
  EXPECT_FALSE(std::filesystem::exists(out_));
  // A new rescue never replaces a file that is there.
  test::WriteFileBytes(out_, Bytes(100, 5));
  EXPECT_TRUE(test::Failed(
      Vq2({"rescue", image_, out_}), 8,
      "vq2: " + out_ +
          ": already exists (remove it, or give --map MAP to resume the "
          "rescue it holds)"));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(out_), Bytes(100, 5)));
}

}  // namespace
}  // namespace vq2
