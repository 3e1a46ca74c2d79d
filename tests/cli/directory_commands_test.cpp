// vq2 mkdir, rmdir and find, run in-process on image files made by vq2 mkfs.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "../core/directory_fixture.h"
#include "test_support.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::Failed;
using test::Hex;
using test::ReadFileBytes;
using test::SectorOf;
using test::Succeeded;

using test::Vq2;
using test::Vq2Result;

// Drives the directory commands on an image file and judges them by exit status, printed text and
// the bytes left on disk. The fixture formats a new image before a test body runs; new directories
// then take the next free sectors from 10 on and the next slots of the root's table in sector 9,
// so expected numbers depend on the order of the calls. Sector 1 holds the free count at offset
// 20, DatOf cuts out sectors 2 to 7, and sector 8 describes the root. Refusals share one helper
// that compares the whole image before and after the command.
std::vector<uint8_t> DatOf(std::vector<uint8_t>& image) {
  return {image.begin() + 2 * kSectorSize, image.begin() + 8 * kSectorSize};
}

class DirectoryCommandsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes googletest skip the test body, so no test runs on an image that was
  // not formatted.
  void SetUp() override { ASSERT_TRUE(Succeeded(Vq2({"mkfs", image_}))); }

  // Runs a command that must succeed quietly.
  void Ok(const std::vector<std::string>& args) {
    // EXPECT records a failure and lets the test go on. The message reads args[0] and args.back(),
    // so args must not be empty.
    EXPECT_TRUE(Succeeded(Vq2(args))) << args[0] << " " << args.back();
  }

  // A refusal: exit 1, the one line "vq2: IMAGE: " and then says, and the
  // image as it was.
  void ExpectRefused(const std::vector<std::string>& args,
                     const std::string& says) {
    // Read before the command runs. Both checks below are EXPECTs, so a wrong message and a
    // changed image are reported together.
    const std::vector<uint8_t> before = ReadFileBytes(image_);
    EXPECT_TRUE(Failed(Vq2(args), 1, "vq2: " + image_ + ": " + says))
        << args[0] << " " << args.back();
    EXPECT_TRUE(BytesEqual(ReadFileBytes(image_), before))
        << args[0] << " " << args.back();
  }

  // Lists the root's file F (FDT 2000) in the image.
  void PlaceFileF() {
    // Edits a copy of the bytes and writes the whole image back, so the file exists without a vq2
    // command having made it. The 8 is the root's descriptor sector.
    std::vector<uint8_t> bytes = ReadFileBytes(image_);
    test::PlaceFile(bytes, 8, 2000, "F");
    test::WriteFileBytes(image_, bytes);
  }

  // Declared before image_, because members are initialised in declaration order and image_'s
  // initialiser reads dir_.
  test::TempDir dir_;
  const std::string image_ = (dir_ / "a.img").string();
};

TEST_F(DirectoryCommandsTest, MkdirThenRmdirLeavesTheAllocationAsItWas) {
  std::vector<uint8_t> fresh = ReadFileBytes(image_);

  // Made at another time than the volume, so the stamps show whose they are.
  test::FixedServices later;
  // ls prints this time day first, as 03/02/2027 04:05:06; the sector stores it as 20 27 02 03 04
  // 05 06, two decimal digits to a byte.
  later.clock.now = {2027, 2, 3, 4, 5, 6};
  EXPECT_TRUE(Succeeded(Vq2({"mkdir", image_, "/DOCS"}, later.services())));
  // The directory takes sectors 10 and 11, so 2870 free becomes 2868. It counts as a member but
  // adds no bytes.
  EXPECT_TRUE(
      Succeeded(Vq2({"ls", image_}),
                "  10 DIR  rw-------            03/02/2027 04:05:06 DOCS\n"
                "1 members, 0 bytes, 2868 sectors free\n"));
  std::vector<uint8_t> image = ReadFileBytes(image_);
  // The root's last change is the new directory's making.
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 8)).subspan(48, 16),
                         Hex("20 26 12 21 03 14 27 00"
                             "20 27 02 03 04 05 06 00")));
  EXPECT_TRUE(
      BytesEqual(std::span(SectorOf(image, 10)).first(4), Hex("44 44 54 00")));
  // The name starts at offset 64 of the descriptor and ends with a zero byte.
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 10)).subspan(64, 5),
                         Hex("44 4F 43 53 00")));
  // This byte and the next lie in the range DatOf returns, so they are compared again after the
  // rmdir.
  EXPECT_EQ(image[2 * kSectorSize + 10], 0x0D);
  EXPECT_EQ(image[2 * kSectorSize + 11], 0xD0);
  // Two little-endian 32-bit numbers: 34 0B is 0x0B34, or 2868 free, and 0C is 12, the first
  // sector behind the new directory.
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 1)).subspan(20, 8),
                         Hex("34 0B 00 00 0C 00 00 00")));  // 2868, 12
  // Slots are four bytes each: the first now names sector 10, the second is zero and unused.
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 9)).first(8),
                         Hex("0A 00 00 00 00 00 00 00")));

  EXPECT_TRUE(Succeeded(Vq2({"rmdir", image_, "/DOCS"})));
  // image is a copy of the file, so it has to be read again to show what rmdir wrote.
  image = ReadFileBytes(image_);
  EXPECT_TRUE(BytesEqual(DatOf(image), DatOf(fresh)));
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 1)).subspan(20, 8),
                         Hex("36 0B 00 00 0A 00 00 00")));  // 2870, 10
  // A removed member leaves FF FF FF FF in its slot, not zero, so sector 9 differs from a fresh
  // volume although the allocation does not.
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 9)).first(8),
                         Hex("FF FF FF FF 00 00 00 00")));
}

// Each directory takes two sectors: DOCS 10, 2026 12, Old Stuff 14 and the last one 16. The sector
// numbers checked below rest on this order.
TEST_F(DirectoryCommandsTest, TakesPathsFromTheRootAndConvertsNames) {
  Ok({"mkdir", image_, "DOCS"});         // no leading "/": from the root
  Ok({"mkdir", image_, "/DOCS/2026/"});  // a trailing "/" changes nothing
  Ok({"mkdir", image_, "DOCS/Old Stuff"});
  Ok({"mkdir", image_, "/\xC3\x84rger"});  // "Ärger" typed in UTF-8

  std::vector<uint8_t> image = ReadFileBytes(image_);
  // Stored in Windows-1252.
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 16)).subspan(64, 6),
                         Hex("C4 72 67 65 72 00")));
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(image, 14)).subspan(64, 10),
                         Hex("4F 6C 64 20 53 74 75 66 66 00")));

  // find turns the stored C4 back into the UTF-8 bytes C3 84, and does not go down into DOCS.
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "*"}), "DOCS\n\xC3\x84rger\n"));
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/DOCS/*"}), "2026\nOld Stuff\n"));
  Ok({"rmdir", image_, "DOCS/2026"});
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/DOCS/*"}), "Old Stuff\n"));
}

TEST_F(DirectoryCommandsTest, MkdirRefusesWithOneLineAndWritesNothing) {
  Ok({"mkdir", image_, "/DOCS"});
  PlaceFileF();
  const std::string kForbidden =
      "the directory name must not hold '/', '?', '*', ':' or '\\'";
  struct Case {
    std::string path;
    std::string says;
  };
  // A path with several faults reports the first: both parts of "  DOCS/ Old Stuff " are bad, and
  // '  DOCS' is the one named.
  const Case cases[] = {
      {"/" + std::string(65, 'N'),
       "the directory name must not be more than 64 characters (it has 65)"},
      {"/BAD?", kForbidden},
      {"/BAD*", kForbidden},
      {"/A:B", kForbidden},
      {"/A\\B", kForbidden},
      {"/", "no directory name given"},
      // Lookups trim stored names: a blank at an end is refused, not cut.
      {"  ", "'  ': a name must not start or end with a blank"},
      {"  DOCS/ Old Stuff ",
       "'  DOCS': a name must not start or end with a blank"},
      {"/DOCS/ Old", "' Old': a name must not start or end with a blank"},
      {"/DOCS/New ", "'New ': a name must not start or end with a blank"},
      {"/DOCS", "'/DOCS' already exists"},
      {"DOCS/", "'/DOCS' already exists"},
      {"/F", "'/F' already exists"},  // a file of that name
      {"/NOWHERE/X", "directory '/NOWHERE/' not found"},
      {"/F/X", "directory '/F/' not found"},
      {"/A?/X",
       "'/A?/X' names no directory: a directory on the way holds '*', '?', "
       "':' or '\\'"},
      {"/\xE6\x97\xA5", "the path holds a character outside Windows-1252"},
  };
  for (const Case& c : cases) ExpectRefused({"mkdir", image_, c.path}, c.says);
}

TEST_F(DirectoryCommandsTest, RmdirRefusesWithOneLineAndWritesNothing) {
  Ok({"mkdir", image_, "/DOCS"});
  // Makes DOCS non-empty, which the first case below needs.
  Ok({"mkdir", image_, "/DOCS/2026"});
  PlaceFileF();
  struct Case {
    std::string path;
    std::string says;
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
      {"/A?/B", "'/A?/B' names no directory"},
  };
  for (const Case& c : cases) ExpectRefused({"rmdir", image_, c.path}, c.says);
}

TEST_F(DirectoryCommandsTest, FindPrintsEveryMatchInSlotOrder) {
  Ok({"mkdir", image_, "/DOCS"});
  // Placed between the mkdir calls so that F takes the root's second slot. Sorting by name would
  // put DRAFTS before F, so the expected output shows slot order.
  PlaceFileF();
  Ok({"mkdir", image_, "/DOCS/A"});
  Ok({"mkdir", image_, "/DOCS/B"});
  Ok({"mkdir", image_, "/DRAFTS"});
  struct Case {
    std::string path;
    std::string out;
  };
  // A pattern applies to one directory, so "*" does not list A and B. [OR] stands for one of the
  // two letters, case counts, and a path ending in "/" after DOCS has an empty last name that
  // matches nothing.
  const Case cases[] = {
      {"*", "DOCS\nF\nDRAFTS\n"},
      {"/*", "DOCS\nF\nDRAFTS\n"},
      {"D*", "DOCS\nDRAFTS\n"},
      {"/?", "F\n"},
      {"/DOCS/*", "A\nB\n"},
      {"/DOCS/", ""},
      {"/DOCS/?", "A\nB\n"},
      {"F", "F\n"},
      // Whole names only: the desktop's matcher would give "DOCS" for these.
      {"/DOCSX", ""},
      {"/DOCSX*", ""},
      {"/D[OR]*", "DOCS\nDRAFTS\n"},
      {"/d*", ""},
      {"/X*", ""},
      {"/NOWHERE/*", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Vq2Result result = Vq2({"find", image_, c.path});
    // No match is a quiet failure, as grep's.
    if (c.out.empty()) {
      EXPECT_TRUE(Failed(result, 1, "")) << c.path;
    } else {
      EXPECT_TRUE(Succeeded(result, c.out)) << c.path;
    }
  }
}

TEST_F(DirectoryCommandsTest, UsageErrorsAndUnreadableImages) {
  const std::string missing = (dir_ / "missing.img").string();
  auto usage = [](const std::string& command) {
    return "\nRun 'vq2 " + command + " --help' for usage.";
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 2 is for a wrong command line, 1 for a command that ran and failed. With both arguments
  // missing, rmdir names the first one, IMAGE.
  const Case cases[] = {
      {{"mkdir", image_}, 2, "vq2 mkdir: PATH is needed" + usage("mkdir")},
      {{"rmdir"}, 2, "vq2 rmdir: IMAGE is needed" + usage("rmdir")},
      {{"find", image_, "*", "more"},
       2,
       "vq2 find: unexpected argument 'more'" + usage("find")},
      {{"mkdir", missing, "/DOCS"},
       1,
       "vq2: " + missing + ": No such file or directory"},
      {{"find", missing, "*"},
       1,
       "vq2: " + missing + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Failed(Vq2(c.args), c.status, c.err))
        << c.args.size() << " " << c.args[0];
  }
  // A mkdir on a missing image must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace vq2
