// vq2 mkdir, rmdir and find, run in-process on image files made by vq2 mkfs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "../core/directory_fixture.h"
#include "test_support.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::Hex;
using test::ReadFileBytes;
using test::SectorOf;

using test::Vq2;
using test::Vq2Result;

std::vector<uint8_t> DatOf(std::vector<uint8_t>& image) {
  return {image.begin() + 2 * kSectorSize, image.begin() + 8 * kSectorSize};
}

class DirectoryCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Vq2({"mkfs", image_}).status, 0); }

  // Runs a command that must succeed quietly.
  void Ok(const std::vector<std::string>& args) {
    Vq2Result result = Vq2(args);
    EXPECT_EQ(result.status, 0) << args[0] << " " << args.back();
    EXPECT_EQ(result.err, "") << args[0] << " " << args.back();
  }

  // Lists the root's file F (FDT 2000) in the image.
  void PlaceFileF() {
    std::vector<uint8_t> bytes = ReadFileBytes(image_);
    test::PlaceFile(bytes, 8, 2000, "F");
    test::WriteFileBytes(image_, bytes);
  }

  test::TempDir dir_;
  const std::string image_ = (dir_ / "a.img").string();
};

TEST_F(DirectoryCommandsTest, MkdirThenRmdirLeavesTheAllocationAsItWas) {
  std::vector<uint8_t> fresh = ReadFileBytes(image_);

  Vq2Result made = Vq2({"mkdir", image_, "/DOCS"});
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");
  std::vector<uint8_t> image = ReadFileBytes(image_);
  EXPECT_TRUE(
      BytesEqual(std::span(SectorOf(image, 10)).first(4), Hex("44 44 54 00")));
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 10)).subspan(64, 5),
                         Hex("44 4F 43 53 00")));
  EXPECT_EQ(image[2 * kSectorSize + 10], 0x0D);
  EXPECT_EQ(image[2 * kSectorSize + 11], 0xD0);
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 1)).subspan(20, 8),
                         Hex("34 0B 00 00 0C 00 00 00")));  // 2868, 12
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 9)).first(8),
                         Hex("0A 00 00 00 00 00 00 00")));

  Vq2Result removed = Vq2({"rmdir", image_, "/DOCS"});
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.out, "");
  EXPECT_EQ(removed.err, "");
  image = ReadFileBytes(image_);
  EXPECT_TRUE(BytesEqual(DatOf(image), DatOf(fresh)));
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 1)).subspan(20, 8),
                         Hex("36 0B 00 00 0A 00 00 00")));  // 2870, 10
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 9)).first(8),
                         Hex("FF FF FF FF 00 00 00 00")));
}

TEST_F(DirectoryCommandsTest, TakesPathsFromTheRootAndConvertsNames) {
  Ok({"mkdir", image_, "DOCS"});         // no leading "/": from the root
  Ok({"mkdir", image_, "/DOCS/2026/"});  // a trailing "/" changes nothing
  Ok({"mkdir", image_, "  DOCS/ Old Stuff "});
  Ok({"mkdir", image_, "/\xC3\x84rger"});  // "Ärger" typed in UTF-8

  std::vector<uint8_t> image = ReadFileBytes(image_);
  // Stored in Latin-1, without the blanks around it.
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 16)).subspan(64, 6),
                         Hex("C4 72 67 65 72 00")));
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 14)).subspan(64, 10),
                         Hex("4F 6C 64 20 53 74 75 66 66 00")));

  EXPECT_EQ(Vq2({"find", image_, "*"}).out, "DOCS\n\xC3\x84rger\n");
  EXPECT_EQ(Vq2({"find", image_, "/DOCS/*"}).out, "2026\nOld Stuff\n");
  Ok({"rmdir", image_, "DOCS/2026"});
  EXPECT_EQ(Vq2({"find", image_, "/DOCS/*"}).out, "Old Stuff\n");
}

TEST_F(DirectoryCommandsTest, MkdirRefusesWithOneLineAndWritesNothing) {
  Ok({"mkdir", image_, "/DOCS"});
  PlaceFileF();
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"/" + std::string(65, 'N'),
       "the directory name must not be more than 64 characters (it has 65)"},
      {"/BAD?", "the directory name must not hold '/', '?', '*', ':' or '\\'"},
      {"/BAD*", "must not hold"},
      {"/A:B", "must not hold"},
      {"/A\\B", "must not hold"},
      {"/", "no directory name given"},
      {"  ", "no directory name given"},
      {"/DOCS", "'/DOCS' already exists"},
      {"DOCS/", "'/DOCS' already exists"},
      {"/F", "'/F' already exists"},  // a file of that name
      {"/NOWHERE/X", "directory '/NOWHERE/' not found"},
      {"/F/X", "directory '/F/' not found"},
      {"/A?/X", "'/A?/X' names no directory"},
      {"/\xE2\x82\xAC", "the path holds a character outside Latin-1"},  // €
  };
  const std::vector<uint8_t> before = ReadFileBytes(image_);
  for (const Case& c : cases) {
    Vq2Result result = Vq2({"mkdir", image_, c.path});
    EXPECT_EQ(result.status, 1) << c.path;
    EXPECT_EQ(result.out, "") << c.path;
    EXPECT_EQ(result.err.rfind("vq2: " + image_ + ": ", 0), 0u)
        << c.path << ": " << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos)
        << c.path << ": " << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.path;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(image_), before)) << c.path;
  }
}

TEST_F(DirectoryCommandsTest, RmdirRefusesWithOneLineAndWritesNothing) {
  Ok({"mkdir", image_, "/DOCS"});
  Ok({"mkdir", image_, "/DOCS/2026"});
  PlaceFileF();
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"/DOCS", "cannot remove '/DOCS': the directory is not empty"},
      {"/", "the root directory cannot be removed"},
      {"/NOWHERE", "'/NOWHERE' not found"},
      {"/F", "'/F' is not a directory"},
      // Names are exact: no pattern, and no longer name, picks /DOCS.
      {"/DOCSX", "'/DOCSX' not found"},
      {"/D*", "'/D*' not found"},
      {"/DOCS/2026/X", "'/DOCS/2026/X' not found"},
      {"/A?/B", "names no directory"},
  };
  const std::vector<uint8_t> before = ReadFileBytes(image_);
  for (const Case& c : cases) {
    Vq2Result result = Vq2({"rmdir", image_, c.path});
    EXPECT_EQ(result.status, 1) << c.path;
    EXPECT_EQ(result.out, "") << c.path;
    EXPECT_EQ(result.err.rfind("vq2: " + image_ + ": ", 0), 0u)
        << c.path << ": " << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos)
        << c.path << ": " << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.path;
    EXPECT_TRUE(BytesEqual(ReadFileBytes(image_), before)) << c.path;
  }
}

TEST_F(DirectoryCommandsTest, FindPrintsEveryMatchInSlotOrder) {
  Ok({"mkdir", image_, "/DOCS"});
  PlaceFileF();
  Ok({"mkdir", image_, "/DOCS/A"});
  Ok({"mkdir", image_, "/DOCS/B"});
  Ok({"mkdir", image_, "/DRAFTS"});
  struct Case {
    std::string path;
    std::string out;
  };
  const Case cases[] = {
      {"*", "DOCS\nF\nDRAFTS\n"},
      {"/*", "DOCS\nF\nDRAFTS\n"},
      {"D*", "DOCS\nDRAFTS\n"},
      {"/?", "F\n"},
      {"/DOCS/*", "A\nB\n"},
      {"/DOCS/", ""},
      {"/DOCS/?", "A\nB\n"},
      {"F", "F\n"},
      // A pattern longer than the name matches once it covers all of it.
      {"/DOCSX", "DOCS\n"},
      {"/d*", ""},
      {"/X*", ""},
      {"/NOWHERE/*", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Vq2Result result = Vq2({"find", image_, c.path});
    EXPECT_EQ(result.out, c.out) << c.path;
    EXPECT_EQ(result.status, c.out.empty() ? 1 : 0) << c.path;
    EXPECT_EQ(result.err, "") << c.path;
  }
}

TEST_F(DirectoryCommandsTest, UsageErrorsAndUnreadableImages) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"mkdir", image_}, 2},
      {{"rmdir"}, 2},
      {{"find", image_, "*", "more"}, 2},
      {{"mkdir", (dir_ / "missing.img").string(), "/DOCS"}, 1},
      {{"find", (dir_ / "missing.img").string(), "*"}, 1},
  };
  for (const Case& c : cases) {
    Vq2Result result = Vq2(c.args);
    EXPECT_EQ(result.status, c.status) << c.args.size() << " " << c.args[0];
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
}

}  // namespace
}  // namespace vq2
