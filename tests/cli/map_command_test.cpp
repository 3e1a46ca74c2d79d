// vq2 map: the grid of plain letters on a known image with every kind of
// cell, the SVG's cells read back, the PNG's pixels read back against the
// SVG, one member marked, and a rescue map's unread sectors.
#include <zlib.h>

#include <array>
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

// Every test starts from the same volume, so one expected grid and one set of legend counts serve
// them all. The sector numbers in the tests follow from the order of the commands in SetUp:
// adding, resizing or reordering one moves every cell after it.
class MapCommandTest : public test::TreeBench {
 protected:
  // Every kind of cell: the fixed structures, the root, a file (10..12), a
  // directory (13..14), the startup file (15..16), a deleted file still
  // whole (17..18), a sector in use that nothing holds (19) and, with the
  // rescue map, a bad one (2879).
  void SetUp() override {
    // Must run first: the commands below work on image_, which nothing in this method formats.
    TreeBench::SetUp();
    test::WriteFileBytes(Path("a"), Bytes(600, 1));
    test::WriteFileBytes(Path("boot"), Bytes(100, 2));
    // The length comes from strlen, so the text's closing NUL stays out of the file. The bad range
    // starts at 0x167E00 = 2879 * 512, the last sector.
    test::WriteFileBytes(
        Path("map"), std::vector<uint8_t>(
                         kLastSectorUnread,
                         kLastSectorUnread + std::strlen(kLastSectorUnread)));
    // 600 bytes need two data sectors, so with its descriptor /A takes 10, 11 and 12, and the next
    // object starts at 13.
    Ok({"put", image_, Path("a"), "/A"});
    Ok({"mkdir", image_, "/D"});
    Ok({"startup", image_, "set", Path("boot"), "BOOT.COM"});
    // Put last and removed at once: no later command takes sectors 17 and 18 again, which is what
    // keeps the deleted file whole.
    Ok({"put", image_, Path("boot"), "/GONE"});
    Ok({"rm", image_, "/GONE"});
    // Marks the sector in the DAT but leaves the MAT's free count alone, so the volume line still
    // says 2863 free: 2860 free cells, 2 of the deleted file and this one.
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
    // Each row gives cylinder, head and first sector: track 159 is cylinder 79, head 1, sector
    // 2862, and its 18th cell is sector 2879, the one the rescue map calls bad.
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

  // counts holds one number for each of the 16 lines, in the order of the lines; a kind with no
  // cells still needs its 0. Together the counts make up the 2880 sectors.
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
        "U could not be read for this map",
    };
    std::string legend = "Legend:\n";
    for (std::size_t i = 0; i < std::size(lines); ++i) {
      legend += std::string("  ") + lines[i] + ": " +
                std::to_string(counts[i]) + "\n";
    }
    return legend;
  }

  // 2863 is 2880 less the 17 sectors 0 to 16 that the structures and the live objects hold.
  const std::string head_ =
      "Volume 'NO NAME', serial 4433-2211: 2863 of 2880 sectors free\n";
};

TEST_F(MapCommandTest, DrawsEveryKindOfCellInPlainLetters) {
  // The rescue map changes a single cell: one sector moves from free (2859 instead of 2860) to
  // unread in the rescue map (1 instead of 0). The volume line stays the same, since its count is
  // the volume's own.
  EXPECT_TRUE(Succeeded(
      Vq2({"map", image_, "--bad-map", Path("map")}),
      head_ + Grid("BMTTTTTTRrFffDdSse", "e?................", true) +
          Legend({1, 1, 6, 1, 1, 1, 1, 1, 2, 1, 1, 2859, 2, 1, 1, 0})));
  // Without the rescue map the last sector is free.
  EXPECT_TRUE(Succeeded(
      Vq2({"map", image_}),
      head_ + Grid("BMTTTTTTRrFffDdSse", "e?................", false) +
          Legend({1, 1, 6, 1, 1, 1, 1, 1, 2, 1, 1, 2860, 2, 1, 0, 0})));
}

// A member is named by its path or, once deleted, by @ and its descriptor's address. @17 also
// shows a mark that runs over the end of a row: 17 closes track 0 and 18 opens track 1.
TEST_F(MapCommandTest, MarksTheCellsOfOneMember) {
  // One legend serves all three maps: a marked cell is drawn as # but still counted under its own
  // kind, and the # line is added after the legend.
  const std::string legend =
      Legend({1, 1, 6, 1, 1, 1, 1, 1, 2, 1, 1, 2860, 2, 1, 0, 0});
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
  // The index is the sector number, which holds because ReadSvg expects the cells in order from 0.
  std::vector<std::string> kinds;
  // Filled for every cell by its sector, also for one without an owner, as in "sector 20: free".
  std::map<int, std::string> titles;
  // The sectors drawn as part of the member asked for, in rising order.
  std::vector<int> members;
};

SvgCells ReadSvg(const std::string& svg) {
  SvgCells cells;
  // Matches only a rect that has class, data-kind and data-sector side by side in this order and a
  // title, so other shapes in the picture are passed over. A change in the order of the attributes
  // would show up as no cells at all.
  const std::regex rect(
      "<rect [^>]*class=\"([^\"]*)\" data-kind=\"([a-z-]+)\" "
      "data-sector=\"([0-9]+)\"><title>([^<]*)</title></rect>");
  for (auto match = std::sregex_iterator(svg.begin(), svg.end(), rect);
       match != std::sregex_iterator(); ++match) {
    const int sector = std::stoi((*match)[3]);
    // Comparing with the number of cells read so far catches a gap, a repeat and a wrong order
    // alike.
    EXPECT_EQ(sector, static_cast<int>(cells.kinds.size()));
    cells.kinds.push_back((*match)[2]);
    cells.titles[sector] = (*match)[4];
    // The leading space asks for member as a further class after another one, not as the whole
    // attribute.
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
  // Fatal, because the checks below index up to sector 2879.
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
  // Unlike the text grid, the SVG keeps a marked cell's kind: 10 to 12 are members here and still
  // file-descriptor and file-data above.
  EXPECT_EQ(cells.members, (std::vector<int>{10, 11, 12}));
  // A legend entry for every kind.
  const std::string text(bytes.begin(), bytes.end());
  // unread is listed although no cell of this image has that kind, so the legend does not depend
  // on what occurs.
  for (const char* kind :
       {"boot", "free", "deleted-whole", "unowned", "bad", "unread"}) {
    EXPECT_NE(text.find(std::string("data-legend=\"") + kind + "\""),
              std::string::npos)
        << kind;
  }

  // An existing file is replaced only when asked.
  ExpectRefused({"map", image_, "--svg", svg},
                {"'" + svg + "' already exists (use --replace to replace it)"});
  // The refused run must leave the old file byte for byte as it was.
  EXPECT_EQ(test::ReadFileBytes(svg), bytes);
  // Run without the rescue map, so that the last sector turning from bad to free proves the new
  // picture took the old one's place.
  Ok({"map", image_, "--svg", svg, "--replace"});
  EXPECT_EQ(ReadSvg([&] {
              const std::vector<uint8_t> now = test::ReadFileBytes(svg);
              return std::string(now.begin(), now.end());
            }())
                .kinds[2879],
            "free");
}

// A PNG as the map writes it, decoded: 8-bit RGB rows, each unfiltered.
struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // width * 3 bytes a row, no filter bytes
  std::map<std::string, std::string> texts;  // iTXt by keyword

  // Rows lie one after another without padding. x and y must lie inside the picture; nothing
  // checks them here.
  std::array<uint8_t, 3> At(int x, int y) const {
    const std::size_t at = (std::size_t(y) * width + x) * 3;
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

// PNG stores its numbers with the high byte first. Each byte is widened before its shift, since a
// plain uint8_t would become an int and a shift by 24 could reach its sign bit. Four bytes must be
// left from at on.
uint32_t Be32(const std::vector<uint8_t>& bytes, std::size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
         uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

PngImage ReadPng(const std::vector<uint8_t>& file) {
  PngImage png;
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 8), signature);
  std::vector<uint8_t> packed;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes besides its
  // data. The walk starts after the 8-byte signature and ends when no whole chunk can follow.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = Be32(file, at);
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    const auto data = file.begin() + at + 8;
    // The CRC covers the type and the data but not the length, hence the start at at + 4 and the
    // length + 4 bytes.
    EXPECT_EQ(Be32(file, at + 8 + length),
              crc32(0, file.data() + at + 4, length + 4))
        << type;
    if (type == "IHDR") {
      png.width = Be32(file, at + 8);
      png.height = Be32(file, at + 12);
      // After width and height come bit depth 8, colour type 2 (RGB), and zeros for compression,
      // filter method and no interlacing. The row arithmetic below holds only for these values.
      EXPECT_EQ(std::vector<uint8_t>(data + 8, data + 13),
                (std::vector<uint8_t>{8, 2, 0, 0, 0}));
    } else if (type == "IDAT") {
      // The IDAT chunks together form one zlib stream, so they are joined here and unpacked only
      // after the last.
      packed.insert(packed.end(), data, data + length);
    } else if (type == "iTXt") {
      const std::string text(data, data + length);
      const std::size_t keyword_end = text.find('\0');
      // The 5 bytes skipped are the keyword's NUL, the compression flag and method, and the NULs
      // of an empty language tag and an empty translated keyword. This fits only uncompressed text
      // with both left empty: for "Title" the text starts at 10.
      png.texts[text.substr(0, keyword_end)] = text.substr(keyword_end + 5);
    }
    at += 12 + length;
  }
  // One filter byte goes before each row's pixels: a width of 762 gives 2287 bytes.
  const std::size_t row = std::size_t{png.width} * 3 + 1;
  std::vector<uint8_t> rows(row * png.height);
  // Goes in as the room in rows and comes back as the bytes unpacked. Too much data fails
  // uncompress; too little shows in the size check after it.
  uLongf size = rows.size();
  EXPECT_EQ(uncompress(rows.data(), &size, packed.data(), packed.size()), Z_OK);
  EXPECT_EQ(size, rows.size());
  for (uint32_t y = 0; y < png.height; ++y) {
    // Filter type 0 means the bytes are the pixels themselves; with another type they would be
    // differences, and the copy below would be wrong.
    EXPECT_EQ(rows[y * row], 0) << "row " << y << " is filtered";
    png.rgb.insert(png.rgb.end(), rows.begin() + y * row + 1,
                   rows.begin() + (y + 1) * row);
  }
  return png;
}

// The fill of each kind, from the SVG's style: ".k-free { fill: #f4f4f4; }".
std::map<std::string, std::array<uint8_t, 3>> SvgFills(const std::string& svg) {
  std::map<std::string, std::array<uint8_t, 3>> fills;
  // Takes only six lowercase hex digits; a colour written otherwise is left out and shows in the
  // caller's count of fills.
  const std::regex rule("\\.k-([a-z-]+) \\{ fill: #([0-9a-f]{6}); \\}");
  for (auto match = std::sregex_iterator(svg.begin(), svg.end(), rule);
       match != std::sregex_iterator(); ++match) {
    const unsigned long value = std::stoul((*match)[2], nullptr, 16);
    // The casts keep the low byte of each shift: b03fb0 gives b0, 3f and b0.
    fills[(*match)[1]] = {static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value)};
  }
  return fills;
}

TEST_F(MapCommandTest, WritesAPngWithTheSvgsCellsAndColours) {
  const std::string svg = Path("map.svg");
  const std::string png = Path("map.png");
  // One run writes both pictures, so they show the same map and can be compared cell by cell.
  Ok({"map", image_, "--bad-map", Path("map"), "--member", "/A", "--svg", svg,
      "--png", png});
  const std::vector<uint8_t> svg_bytes = test::ReadFileBytes(svg);
  const std::string svg_text(svg_bytes.begin(), svg_bytes.end());
  const SvgCells cells = ReadSvg(svg_text);
  const auto fills = SvgFills(svg_text);
  // One fill for each of the legend's 16 kinds; fills.at below throws for a kind without one.
  ASSERT_EQ(fills.size(), 16u);
  const PngImage picture = ReadPng(test::ReadFileBytes(png));
  ASSERT_EQ(picture.width, 762u);
  ASSERT_EQ(picture.height, 2300u);
  ASSERT_EQ(cells.kinds.size(), 2880u);
  // Each cell where the SVG puts it (70 + 14 a sector, 40 + 14 a track),
  // in its kind's colour; the member's framed in black.
  for (int sector = 0; sector < 2880; ++sector) {
    // Sector 19 is column 1 of track 1, so its cell starts at x 84, y 54.
    const int x = 70 + sector % 18 * 14;
    const int y = 40 + sector / 18 * 14;
    const auto fill = fills.at(cells.kinds[sector]);
    // Sampled 6 pixels in, clear of the frame, so a member's cell must show its kind's colour here
    // too. The ASSERTs stop at the first wrong cell.
    ASSERT_EQ(picture.At(x + 6, y + 6), fill) << "sector " << sector;
    const bool member = sector >= 10 && sector <= 12;
    // The corner pixel belongs to the frame on a member's cell and to the fill on the others.
    const std::array<uint8_t, 3> corner =
        member ? std::array<uint8_t, 3>{0, 0, 0} : fill;
    ASSERT_EQ(picture.At(x, y), corner) << "sector " << sector;
    // The gap between cells.
    ASSERT_EQ(picture.At(x + 13, y + 13),
              (std::array<uint8_t, 3>{255, 255, 255}));
  }
  // Sector 2879, in column 17 of track 159, is the one the rescue map calls bad.
  EXPECT_EQ(picture.At(70 + 17 * 14 + 6, 40 + 159 * 14 + 6), fills.at("bad"));
  // A legend swatch for every kind, in the legend's order.
  const char* legend[] = {"boot", "mat", "dat", "root-descriptor"};
  // Looks at the first four swatches, which start at x 342 and lie 18 pixels apart.
  for (int at = 0; at < 4; ++at) {
    EXPECT_EQ(picture.At(342 + 6, 40 + at * 18 + 6), fills.at(legend[at]));
  }
  // The same sentence as the text map's first line, without its newline.
  EXPECT_EQ(picture.texts.at("Title"),
            "Volume 'NO NAME', serial 4433-2211: 2863 of 2880 sectors free");
  EXPECT_TRUE(picture.texts.at("Description")
                  .starts_with("#b03fb0 boot sector\n#8a2be2 MAT\n"));

  // An existing file is replaced only when asked.
  ExpectRefused({"map", image_, "--png", png},
                {"'" + png + "' already exists (use --replace to replace it)"});
  Ok({"map", image_, "--png", png, "--replace"});
  EXPECT_EQ(
      ReadPng(test::ReadFileBytes(png)).At(70 + 17 * 14 + 6, 40 + 159 * 14 + 6),
      fills.at("free"));
}

}  // namespace
}  // namespace vq2
