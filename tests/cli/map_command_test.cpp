// vq2 map: the grid of plain letters on a known image with every kind of
// cell, the SVG's cells read back, one member marked, and a rescue map's
// unread sectors.
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tree_bench.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::Failed;
using test::Succeeded;
using test::Vq2;

// The mapfile of a rescue that read all but the last sector.
constexpr const char* kLastSectorUnread =
    "# Mapfile\n"
    "0x00167E00  -  1\n"
    "0x00000000  0x00167E00  +\n"
    "0x00167E00  0x00000200  -\n";

class MapCommandTest : public test::TreeBench {
 protected:
  // Every kind of cell: the fixed structures, the root, a file (10..12), a
  // directory (13..14), the startup file (15..16), a deleted file still
  // whole (17..18), a sector in use that nothing holds (19) and, with the
  // rescue map, a bad one (2879).
  void SetUp() override {
    TreeBench::SetUp();
    test::WriteFileBytes(Path("a"), Bytes(600, 1));
    test::WriteFileBytes(Path("boot"), Bytes(100, 2));
    test::WriteFileBytes(
        Path("map"), std::vector<uint8_t>(
                         kLastSectorUnread,
                         kLastSectorUnread + std::strlen(kLastSectorUnread)));
    Ok({"put", image_, Path("a"), "/A"});
    Ok({"mkdir", image_, "/D"});
    Ok({"startup", image_, "set", Path("boot"), "BOOT.COM"});
    Ok({"put", image_, Path("boot"), "/GONE"});
    Ok({"rm", image_, "/GONE"});
    MarkInUse(19);
  }

  // The grid's lines for tracks 0 and 1 as given, every other track free
  // but the last sector, bad when bad is set.
  static std::string Grid(const std::string& track0, const std::string& track1,
                          bool bad) {
    std::string grid =
        "cyl head sector  one cell a sector, 18 a track\n"
        "  0    0      0 " +
        track0 +
        "\n"
        "  0    1     18 " +
        track1 + "\n";
    for (uint32_t track = 2; track < 160; ++track) {
      char line[64];
      std::snprintf(line, sizeof line, "%3u %4u %6u ", track / 2, track % 2,
                    track * 18);
      grid += line;
      grid += track == 159 && bad ? ".................X" : "..................";
      grid += "\n";
    }
    return grid;
  }

  static std::string Legend(const std::vector<int>& counts) {
    const char* const lines[] = {
        "B boot sector",
        "M MAT",
        "T DAT",
        "R root directory descriptor (RDT)",
        "r root directory data",
        "D directory descriptor",
        "d directory data",
        "F file descriptor",
        "f file data",
        "S startup file descriptor",
        "s startup file data",
        ". free",
        "e free, a deleted object still whole on it (see 'vq2 ls --deleted')",
        "? in use, held by nothing (see 'vq2 check')",
        "X unread in the rescue map",
    };
    std::string legend = "Legend:\n";
    for (std::size_t i = 0; i < std::size(lines); ++i) {
      legend += std::string("  ") + lines[i] + ": " +
                std::to_string(counts[i]) + "\n";
    }
    return legend;
  }

  const std::string head_ =
      "Volume 'NO NAME', serial 4433-2211: 2863 of 2880 sectors free\n";
};

TEST_F(MapCommandTest, DrawsEveryKindOfCellInPlainLetters) {
  EXPECT_TRUE(
      Succeeded(Vq2({"map", image_, "--bad-map", Path("map")}),
                head_ + Grid("BMTTTTTTRrFffDdSse", "e?................", true) +
                    Legend({1, 1, 6, 1, 1, 1, 1, 1, 2, 1, 1, 2859, 2, 1, 1})));
  // Without the rescue map the last sector is free.
  EXPECT_TRUE(Succeeded(
      Vq2({"map", image_}),
      head_ + Grid("BMTTTTTTRrFffDdSse", "e?................", false) +
          Legend({1, 1, 6, 1, 1, 1, 1, 1, 2, 1, 1, 2860, 2, 1, 0})));
}

TEST_F(MapCommandTest, MarksTheCellsOfOneMember) {
  const std::string legend =
      Legend({1, 1, 6, 1, 1, 1, 1, 1, 2, 1, 1, 2860, 2, 1, 0});
  EXPECT_TRUE(Succeeded(
      Vq2({"map", image_, "--member", "/A"}),
      head_ + Grid("BMTTTTTTRr###DdSse", "e?................", false) + legend +
          "  # /A, in place of its kind: 3\n"));
  EXPECT_TRUE(Succeeded(
      Vq2({"map", image_, "--member", "/D"}),
      head_ + Grid("BMTTTTTTRrFff##Sse", "e?................", false) + legend +
          "  # /D, in place of its kind: 2\n"));
  // A deleted object by its descriptor's address.
  EXPECT_TRUE(Succeeded(
      Vq2({"map", image_, "--member", "@17"}),
      head_ + Grid("BMTTTTTTRrFffDdSs#", "#?................", false) + legend +
          "  # @17, in place of its kind: 2\n"));
  ExpectRefused({"map", image_, "--member", "/NONE"}, {"no member '/NONE'"});
}

TEST_F(MapCommandTest, RefusesAMapThatIsNoRescueMap) {
  test::WriteFileBytes(Path("bad"), std::vector<uint8_t>{'0', ' ', 'x', '\n'});
  EXPECT_TRUE(Failed(Vq2({"map", image_, "--bad-map", Path("bad")}), 1,
                     "vq2: " + Path("bad") +
                         ": not a rescue map (line 1): a status that is no "
                         "mapfile status"));
  EXPECT_TRUE(Failed(Vq2({"map", image_, "--bad-map", Path("none")}), 1,
                     "vq2: " + Path("none") +
                         ": cannot read the rescue map: no such regular file"));
}

// The SVG's cells in sector order, each as its data-kind, and the titles
// of those that name an owner.
struct SvgCells {
  std::vector<std::string> kinds;
  std::map<int, std::string> titles;
  std::vector<int> members;
};

SvgCells ReadSvg(const std::string& svg) {
  SvgCells cells;
  const std::regex rect(
      "<rect [^>]*class=\"([^\"]*)\" data-kind=\"([a-z-]+)\" "
      "data-sector=\"([0-9]+)\"><title>([^<]*)</title></rect>");
  for (auto match = std::sregex_iterator(svg.begin(), svg.end(), rect);
       match != std::sregex_iterator(); ++match) {
    const int sector = std::stoi((*match)[3]);
    EXPECT_EQ(sector, static_cast<int>(cells.kinds.size()));
    cells.kinds.push_back((*match)[2]);
    cells.titles[sector] = (*match)[4];
    if (std::string((*match)[1]).ends_with(" member")) {
      cells.members.push_back(sector);
    }
  }
  return cells;
}

TEST_F(MapCommandTest, WritesAnSvgWithACellForEverySector) {
  const std::string svg = Path("map.svg");
  Ok({"map", image_, "--bad-map", Path("map"), "--member", "/A", "--svg", svg});
  const std::vector<uint8_t> bytes = test::ReadFileBytes(svg);
  const SvgCells cells = ReadSvg({bytes.begin(), bytes.end()});
  ASSERT_EQ(cells.kinds.size(), 2880u);
  const std::vector<std::string> first{"boot",
                                       "mat",
                                       "dat",
                                       "dat",
                                       "dat",
                                       "dat",
                                       "dat",
                                       "dat",
                                       "root-descriptor",
                                       "root-data",
                                       "file-descriptor",
                                       "file-data",
                                       "file-data",
                                       "directory-descriptor",
                                       "directory-data",
                                       "startup-descriptor",
                                       "startup-data",
                                       "deleted-whole",
                                       "deleted-whole",
                                       "unowned",
                                       "free"};
  EXPECT_EQ(
      std::vector<std::string>(cells.kinds.begin(), cells.kinds.begin() + 21),
      first);
  EXPECT_EQ(cells.kinds[2878], "free");
  EXPECT_EQ(cells.kinds[2879], "bad");
  EXPECT_EQ(cells.titles.at(11), "sector 11: file data, /A");
  EXPECT_EQ(cells.titles.at(15),
            "sector 15: startup file descriptor, BOOT.COM");
  EXPECT_EQ(cells.titles.at(17),
            "sector 17: free, a deleted object still whole on it (see 'vq2 "
            "ls --deleted'), GONE");
  EXPECT_EQ(cells.titles.at(20), "sector 20: free");
  EXPECT_EQ(cells.members, (std::vector<int>{10, 11, 12}));
  // A legend entry for every kind.
  const std::string text(bytes.begin(), bytes.end());
  for (const char* kind : {"boot", "free", "deleted-whole", "unowned", "bad"}) {
    EXPECT_NE(text.find(std::string("data-legend=\"") + kind + "\""),
              std::string::npos)
        << kind;
  }

  // An existing file is replaced only when asked.
  ExpectRefused({"map", image_, "--svg", svg},
                {"'" + svg + "' already exists (use --replace to replace it)"});
  EXPECT_EQ(test::ReadFileBytes(svg), bytes);
  Ok({"map", image_, "--svg", svg, "--replace"});
  EXPECT_EQ(ReadSvg([&] {
              const std::vector<uint8_t> now = test::ReadFileBytes(svg);
              return std::string(now.begin(), now.end());
            }())
                .kinds[2879],
            "free");
}

}  // namespace
}  // namespace vq2
