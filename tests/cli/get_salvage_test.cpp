// vq2 get --salvage and --bad-map: a file whose sectors a rescue did not
// read (or the medium does not give) is refused, naming the bytes, or with
// --salvage copied with zeros there; on its own, as part of a tree, and to
// standard output.
#include <set>
#include <string>
#include <vector>

#include "rescue_map_text.h"
#include "tree_bench.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::Failed;
using test::Succeeded;
using test::Vq2;

// A file of 5 sectors and 100 bytes: its descriptor at 10, its data at
// 11..16, the last sector holding 100 of its bytes.
constexpr std::size_t kLength = 5 * kSectorSize + 100;

class GetSalvageTest : public test::TreeBench {
 protected:
  void SetUp() override {
    TreeBench::SetUp();
    bytes_ = test::Bytes(kLength, 9);
    test::WriteFileBytes(Path("a"), bytes_);
    Ok({"put", image_, Path("a"), "/A.TXT"});
    map_ = Path("a.map");
    copy_ = Path("copy");
  }

  void WriteMap(const std::set<uint32_t>& bad) {
    const std::string text = test::MapWithBadSectors(bad);
    test::WriteFileBytes(map_, std::vector<uint8_t>(text.begin(), text.end()));
  }

  // The file's bytes with those of its data sectors given (0 is sector 11)
  // as zeros.
  std::vector<uint8_t> Zeroed(const std::set<uint32_t>& data_sectors) const {
    std::vector<uint8_t> bytes = bytes_;
    for (uint32_t k : data_sectors) {
      const std::size_t end = std::min(bytes.size(), (k + 1) * kSectorSize);
      std::fill(bytes.begin() + k * kSectorSize, bytes.begin() + end, 0);
    }
    return bytes;
  }

  std::vector<uint8_t> bytes_;
  std::string map_;
  std::string copy_;
};

// The map's sectors are taken as unread even where the image holds bytes
// (as here, the image untouched): the copy has zeros there, not them.
TEST_F(GetSalvageTest, SalvageWritesTheUnreadSectorsAsZerosAndNamesThem) {
  struct Case {
    std::set<uint32_t> bad;
    std::string says;
    std::set<uint32_t> zeroed;
  };
  const Case cases[] = {
      {{12}, "bytes 512-1023", {1}},
      {{12, 13}, "bytes 512-1535", {1, 2}},
      // The last sector holds only the file's 100 last bytes.
      {{11, 16}, "bytes 0-511, 2560-2659", {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    WriteMap(c.bad);
    std::filesystem::remove(copy_);
    EXPECT_TRUE(Failed(
        Vq2({"get", image_, "/A.TXT", copy_, "--salvage", "--bad-map", map_}),
        1, "vq2: /A.TXT: " + c.says + " unread, written as zeros"));
    EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(copy_), Zeroed(c.zeroed)));
  }
}

TEST_F(GetSalvageTest, WithoutSalvageAFileWithUnreadSectorsIsRefused) {
  WriteMap({12, 16});
  EXPECT_TRUE(Failed(Vq2({"get", image_, "/A.TXT", copy_, "--bad-map", map_}),
                     1,
                     "vq2: /A.TXT: bytes 512-1023, 2560-2659 unread; not "
                     "copied (--salvage copies it with zeros there)"));
  EXPECT_FALSE(std::filesystem::exists(copy_));
  // Sectors the map has not read outside the file cost it nothing.
  WriteMap({20, 2879});
  EXPECT_TRUE(
      Succeeded(Vq2({"get", image_, "/A.TXT", copy_, "--bad-map", map_})));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(copy_), bytes_));
}

// An unread descriptor is no file to salvage: the lookup meets a failed
// read, as on the worn disk.
TEST_F(GetSalvageTest, AnUnreadDescriptorFailsTheLookup) {
  WriteMap({10});
  EXPECT_TRUE(Failed(
      Vq2({"get", image_, "/A.TXT", copy_, "--salvage", "--bad-map", map_}), 1,
      "vq2: " + image_ +
          ": cannot look up '/A.TXT': the member at sector 10 could not be "
          "read: Input/output error"));
  EXPECT_FALSE(std::filesystem::exists(copy_));
}

// Without a map the medium's own read errors are what is unread: each
// sector that fails is zeros with --salvage, and fails the copy without.
TEST_F(GetSalvageTest, SalvageWithoutAMapZerosTheSectorsTheMediumFails) {
  auto failing = [](const std::set<uint32_t>& bad) {
    return [bad](SectorDevice& device) {
      return std::make_unique<test::FailingDevice>(
          device, [bad](const test::Transfer& transfer) {
            for (int32_t k = 0; k < transfer.count; ++k) {
              if (bad.contains(transfer.first + static_cast<uint32_t>(k))) {
                return transfer.kind == test::Transfer::kRead;
              }
            }
            return false;
          });
    };
  };
  EXPECT_TRUE(
      Failed(test::Vq2OnDevice({"get", image_, "/A.TXT", copy_, "--salvage"},
                               failing({14})),
             1, "vq2: /A.TXT: bytes 1536-2047 unread, written as zeros"));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(copy_), Zeroed({3})));

  std::filesystem::remove(copy_);
  const test::Vq2Result plain =
      test::Vq2OnDevice({"get", image_, "/A.TXT", copy_}, failing({14}));
  EXPECT_EQ(plain.status, 1) << plain;
  EXPECT_NE(plain.err.find("Input/output error"), std::string::npos) << plain;
  EXPECT_FALSE(std::filesystem::exists(copy_));
}

TEST_F(GetSalvageTest, SalvageToStandardOutput) {
  WriteMap({15});
  const test::Vq2Result result =
      Vq2({"get", image_, "/A.TXT", "-", "--salvage", "--bad-map", map_});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "vq2: /A.TXT: bytes 2048-2559 unread, written as zeros\n");
  const std::vector<uint8_t> expected = Zeroed({4});
  EXPECT_EQ(result.out, std::string(expected.begin(), expected.end()));
}

// In a tree every file is copied, the damaged one with zeros and its
// bytes named; without --salvage the damaged one alone is left out.
TEST_F(GetSalvageTest, ATreeSalvagesEachFileAndGoesOn) {
  Ok({"mkdir", image_, "/D"});
  test::WriteFileBytes(Path("b"), test::Bytes(700, 4));
  Ok({"put", image_, Path("a"), "/D/A.TXT"});
  Ok({"put", image_, Path("b"), "/D/B.TXT"});
  // /D at 17 and its data at 18; /D/A.TXT at 19, data 20..25; /D/B.TXT at
  // 26, data 27..28.
  WriteMap({21, 28});
  const std::string top = Path("top");
  EXPECT_TRUE(Failed(
      Vq2({"get", "-r", image_, "/D", top, "--salvage", "--bad-map", map_}), 1,
      "vq2: /D/A.TXT: bytes 512-1023 unread, written as zeros\n"
      "vq2: /D/B.TXT: bytes 512-699 unread, written as zeros"));
  std::vector<uint8_t> b = test::Bytes(700, 4);
  std::fill(b.begin() + 512, b.end(), 0);
  EXPECT_EQ(
      test::ReadHostTree(top),
      (test::FileTree{{"A.TXT", {false, Zeroed({1})}}, {"B.TXT", {false, b}}}));

  std::filesystem::remove_all(top);
  WriteMap({21});
  EXPECT_TRUE(Failed(Vq2({"get", "-r", image_, "/D", top, "--bad-map", map_}),
                     1,
                     "vq2: /D/A.TXT: bytes 512-1023 unread; not copied "
                     "(--salvage copies it with zeros there)"));
  EXPECT_EQ(test::ReadHostTree(top),
            (test::FileTree{{"B.TXT", {false, test::Bytes(700, 4)}}}));
}

// A map that is no map, or not of a whole disk, is told by its name before
// the image is read, and nothing is copied.
TEST_F(GetSalvageTest, RefusesAMapThatIsNoMapOfTheDisk) {
  SectorStatuses statuses;
  statuses.fill(ExtentStatus::kFinished);
  RescueMap shorter =
      FromSectorStatuses(statuses, 0, CurrentStatus::kFinished, 1);
  shorter.extents.back().size -= kSectorSize;
  const std::string short_text = WriteRescueMap(shorter, "vq2");
  struct Case {
    std::string text;
    std::string says;
  };
  const Case cases[] = {
      {"0x0 + 1\n0x0 0x1000 +\nrubbish\n",
       "not a rescue map (line 3): too few or too many fields"},
      {short_text,
       "not a rescue map: its extents end before the end of the disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    test::WriteFileBytes(map_,
                         std::vector<uint8_t>(c.text.begin(), c.text.end()));
    EXPECT_TRUE(Failed(
        Vq2({"get", image_, "/A.TXT", copy_, "--salvage", "--bad-map", map_}),
        1, "vq2: " + map_ + ": " + c.says));
    EXPECT_FALSE(std::filesystem::exists(copy_));
  }
}

}  // namespace
}  // namespace vq2
