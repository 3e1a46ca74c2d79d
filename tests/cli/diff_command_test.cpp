// vq2 diff: one change of each kind made by vq2 or the core to a copy of
// a known image, and the line it is told as; the sector ranges of
// --sectors; the JSON read back by a JSON parser; the exit status of the
// same, different and unreadable images.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "tree_bench.h"
#include "vq2/descriptor_edits.h"
#include "vq2/layout.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::Vq2;
using test::Vq2Result;

// Runs vq2 diff on an image and a copy of it and compares what it prints and its exit status. The
// setup records a few files on the first image and then copies it, so the two differ only by what
// a test does afterwards, through further commands, the volume's edit calls or raw bytes. Commands
// run on a fixed clock, which keeps stamps equal unless a test asks for the later day. The tests
// go from text through sector ranges and JSON to the failures, where the status is 2 rather than
// 1.
class DiffCommandTest : public test::TreeBench {
 protected:
  // The first image: /A (600 bytes, sectors 10..12), /D (13..14) and /D/X
  // (15..17); the second its copy, which each test changes.
  void SetUp() override {
    // GoogleTest calls just this override, so the base's setup has to be called by hand before the
    // commands below use its image.
    TreeBench::SetUp();
    // 600 bytes need two data sectors of 512, which is why /A's descriptor in 10 is followed by 11
    // and 12.
    test::WriteFileBytes(Path("a"), Bytes(600, 1));
    // Stays on the host until a test puts it on an image, as a small file or as the startup file.
    test::WriteFileBytes(Path("boot"), Bytes(100, 2));
    Ok({"put", image_, Path("a"), "/A"});
    Ok({"mkdir", image_, "/D"});
    Ok({"put", image_, Path("a"), "/D/X"});
    std::filesystem::copy_file(image_, second_);
  }

  // The order decides the wording: image_ is the earlier side, so a file found just on second_ is
  // told as added.
  Vq2Result Diff(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"diff", image_, second_};
    args.insert(args.end(), more.begin(), more.end());
    return Vq2(args);
  }

  // Runs a command that must succeed a day after the fixed clock's day, so
  // that what it records is another object than one recorded before.
  void OkLater(const std::vector<std::string>& args) {
    test::FixedServices later;
    // The fixed clock stands at 21/12/2026 03:14:27, so this gives the same time on the 22nd.
    later.clock.now.day = 22;
    EXPECT_TRUE(test::Succeeded(Vq2(args, later.services()))) << args[0];
  }

  // Changes bytes of the second image at sector, offset.
  void Poke(uint32_t sector, std::size_t offset, const char* hex) {
    // The edit bypasses the volume code, so no stamp or table follows it. The place is counted
    // from the start of the image: sector 10, offset 28 is byte 10 * 512 + 28 = 5148. The bytes
    // must fit in the image, as std::copy checks no bounds.
    std::vector<uint8_t> image = test::ReadFileBytes(second_);
    const std::vector<uint8_t> bytes = test::Hex(hex);
    std::copy(bytes.begin(), bytes.end(),
              image.begin() + sector * kSectorSize + offset);
    test::WriteFileBytes(second_, image);
  }

  // Set while the fixture is constructed, so the name is there when SetUp copies the first image
  // to it.
  const std::string second_ = Path("b.img");
};

// vq2 diff exited 1 and printed exactly out, nothing on standard error.
::testing::AssertionResult Different(const Vq2Result& result,
                                     const std::string& out) {
  // Status 1 means the images differ. Trouble gives 2, so a run that broke off cannot pass here
  // even if its output matched.
  if (result.status == 1 && result.err.empty() && result.out == out) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected status 1 and:\n"
                                       << out << "got " << result;
}

struct ChangeCase {
  const char* what;
  // Edits second_ when it is called, not when the table is built.
  std::function<void()> change;
  // The whole expected output, so an extra line told for the same change fails the case.
  const char* told;
};

TEST_F(DiffCommandTest, TellsEachKindOfChangeInOneLine) {
  // The Poke rows store numbers low byte first: 5902 is 0x0259 = 601, one more than the 600 bytes
  // recorded, and 78563412 is told as 1234-5678.
  const ChangeCase cases[] = {
      {"put",
       [this] {
         // Runs at the same fixed second as the setup, so /D's modified stamp stays equal and the
         // new file is the only line.
         Ok({"put", second_, Path("boot"), "/D/NEW"});
       },
       "added: /D/NEW\n"},
      {"mkdir",
       [this] {
         Ok({"mkdir", second_, "/E"});
       },
       "added: /E/\n"},
      {"rm",
       [this] {
         Ok({"rm", second_, "/D/X"});
       },
       "removed: /D/X\n"},
      {"rename",
       [this] {
         Ok({"mv", second_, "/A", "/B"});
       },
       "renamed: /A -> /B\n"},
      {"move",
       [this] {
         // The name stays A but the directory changes, and that makes it a move; a new name in the
         // same directory, as above, is a rename.
         Ok({"mv", second_, "/A", "/D/A"});
       },
       "moved: /A -> /D/A\n"},
      // The members of a renamed directory are not moved.
      {"rename a directory",
       [this] {
         Ok({"mv", second_, "/D", "/E"});
       },
       "renamed: /D/ -> /E/\n"},
      {"content", [this] { Poke(11, 5, "FF"); }, "changed content: /A\n"},
      // FileSize of /A.
      {"size", [this] { Poke(10, 28, "5902"); },
       "changed content: /A (600 -> 601 bytes)\n"},
      {"attributes",
       [this] {
         // 15 is the descriptor of /D/X, the first of its sectors. A failed ASSERT leaves only the
         // lambda, and the diff still runs after it.
         test::WithImageVolume(second_, [](Volume& volume) {
           ASSERT_TRUE(SetAttributeByte(volume, 15, 0x07).ok());
         });
       },
       "changed attributes: /D/X rw------- -> rwxr-----\n"},
      {"touch",
       [this] {
         // 13 is /D's descriptor. The stamp's hex digits read as decimal ones, year first: 20 27
         // 01 02 03 04 05 is told as 02/01/2027 03:04:05.
         test::WithImageVolume(second_, [](Volume& volume) {
           ASSERT_TRUE(
               SetModifiedStamp(
                   volume, 13, {0x20, 0x27, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00})
                   .ok());
         });
       },
       "changed dates: /D/ modified 21/12/2026 03:14:27 -> 02/01/2027 "
       "03:04:05\n"},
      // The RDT's name and serial.
      {"label", [this] { Poke(8, 64, "4241434B555000"); },
       "label: 'NO NAME' -> 'BACKUP'\n"},
      {"serial", [this] { Poke(8, 28, "78563412"); },
       "serial: 4433-2211 -> 1234-5678\n"},
      {"startup set",
       [this] {
         Ok({"startup", second_, "set", Path("boot"), "BOOT.COM"});
       },
       "startup file: none -> 'BOOT.COM'\n"},
  };
  // Each round starts from a fresh copy of the first image; otherwise the changes would pile up
  // and later cases would print several lines.
  for (const ChangeCase& one : cases) {
    SCOPED_TRACE(one.what);
    std::filesystem::copy_file(
        image_, second_, std::filesystem::copy_options::overwrite_existing);
    one.change();
    EXPECT_TRUE(Different(Diff(), one.told));
  }
}

TEST_F(DiffCommandTest, SortsManyDifferencesByPath) {
  // Made after the setup's copy, so the second image does not have OLD.COM.
  Ok({"startup", image_, "set", Path("boot"), "OLD.COM"});
  OkLater({"startup", second_, "set", Path("boot"), "NEW.COM"});
  Ok({"mv", second_, "/D/X", "/Y"});
  Ok({"rm", second_, "/A"});
  // rm has freed /A's sectors, so /C may get the same descriptor address; the later Created stamp
  // is what keeps this a removal and an addition instead of a rename. The commands run on the 22nd
  // also give / its dates line.
  OkLater({"put", second_, Path("boot"), "/C"});
  // Overwrites one byte of the label, the N of NO NAME, with B.
  Poke(8, 64, "42");
  // The label and the startup file belong to no path and come ahead of the sorted paths.
  EXPECT_TRUE(Different(Diff(),
                        "label: 'NO NAME' -> 'BO NAME'\n"
                        "startup file: 'OLD.COM' -> 'NEW.COM'\n"
                        "changed dates: / modified 21/12/2026 03:14:27 -> "
                        "22/12/2026 03:14:27\n"
                        "removed: /A\n"
                        "added: /C\n"
                        "moved: /D/X -> /Y\n"));
}

// The descriptor's address and its identity (a file's Created stamp) make
// an object: a file recorded where another was, at the same second, is
// taken for it.
TEST_F(DiffCommandTest, AFileAtTheSameAddressAndStampIsTheSameObject) {
  // Must come before the put: it frees sector 10, where /B's descriptor then lands with the same
  // Created second as /A's.
  Ok({"rm", second_, "/A"});
  Ok({"put", second_, Path("boot"), "/B"});
  EXPECT_TRUE(Different(Diff(),
                        "renamed: /A -> /B\n"
                        "changed content: /A (600 -> 100 bytes)\n"));
}

TEST_F(DiffCommandTest, SameImagesSayNothing) {
  EXPECT_TRUE(test::Succeeded(Diff()));
  EXPECT_TRUE(test::Succeeded(Diff({"--sectors"})));
  // Text output is empty for equal images, but JSON still prints a whole document with empty
  // arrays, so a reader can parse it either way.
  EXPECT_TRUE(test::Succeeded(Diff({"--json", "--sectors"}),
                              "{\"schema\": 1, \"differences\": [], "
                              "\"sectors\": []}\n"));
  // Sectors not compared are null, not left out.
  EXPECT_TRUE(test::Succeeded(Diff({"--json"}),
                              "{\"schema\": 1, \"differences\": [], "
                              "\"sectors\": null}\n"));
  EXPECT_TRUE(test::Succeeded(Vq2({"diff", image_, image_})));
}

TEST_F(DiffCommandTest, SectorsNameWhatHoldsThemInEachImage) {
  test::WriteFileBytes(Path("c"), Bytes(1100, 3));
  // Recorded while /A still holds its sectors, so /C goes to free space from 18 on: one descriptor
  // and, for 1100 bytes, three data sectors.
  Ok({"put", second_, Path("c"), "/C"});
  Ok({"rm", second_, "/A"});
  Poke(16, 0, "00");  // /D/X's data
  // Only sectors whose bytes differ are listed: /A's data in 11 and 12 is missing although its
  // file is gone. Neighbours join into one range when their holders agree on both sides, so 19-21
  // is one line while 18, a descriptor, stands alone.
  EXPECT_TRUE(Different(Diff({"--sectors"}),
                        "removed: /A\n"
                        "added: /C\n"
                        "changed content: /D/X\n"
                        "sector 1: mat -> mat\n"
                        "sector 2: dat -> dat\n"
                        "sector 9: root-data / -> root-data /\n"
                        "sector 10: file-descriptor /A -> deleted-whole A\n"
                        "sector 16: file-data /D/X -> file-data /D/X\n"
                        "sector 18: free -> file-descriptor /C\n"
                        "sectors 19-21: free -> file-data /C\n"));
}

TEST_F(DiffCommandTest, JsonIsOneObjectADifference) {
  // The new name starts with a control byte. The literal is split because a hex escape takes in
  // every hex digit after it, and A is one.
  Ok({"mv", second_, "/A",
      "/D/\x1b"
      "A"});
  Poke(8, 28, "78563412");
  const Vq2Result result = Diff({"--json", "--sectors"});
  ASSERT_EQ(result.status, 1) << result;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromStdString(result.out), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << result.out;
  const QJsonObject top = document.object();
  EXPECT_EQ(top["schema"].toInt(), 1);
  const QJsonArray differences = top["differences"].toArray();
  // Fatal, because the elements are indexed below.
  ASSERT_EQ(differences.size(), 2) << result.out;
  const QJsonObject serial = differences[0].toObject();
  EXPECT_EQ(serial["kind"].toString(), "serial");
  EXPECT_EQ(serial["first"].toString(), "4433-2211");
  EXPECT_EQ(serial["second"].toString(), "1234-5678");
  // Both the directory and the name changed, yet it is one difference, of kind moved.
  const QJsonObject moved = differences[1].toObject();
  EXPECT_EQ(moved["kind"].toString(), "moved");
  const QJsonObject first = moved["first"].toObject();
  const QJsonObject second = moved["second"].toObject();
  EXPECT_EQ(first["path"].toString(), "/A");
  EXPECT_FALSE(first.contains("raw_path"));
  EXPECT_EQ(second["path"].toString(),
            "/D/\x1b"
            "A");
  // The path's bytes in hex: 2F 44 2F for /D/, then 1B and 41 for the name. The plain path /A
  // above comes without this field.
  EXPECT_EQ(second["raw_path"].toString(), "2F442F1B41");
  EXPECT_EQ(second["kind"].toString(), "file");
  // The move left the descriptor in sector 10; what changed is the name and the directory data
  // that lists it.
  EXPECT_EQ(second["address"].toInt(), 10);
  EXPECT_EQ(second["size"].toInt(), 600);
  EXPECT_EQ(second["attributes"].toString(), "rw-------");
  EXPECT_EQ(second["created"].toString(), "2026-12-21T03:14:27");
  // The RDT (the serial), the root's data, /A's FDT (its name) and /D's
  // data differ.
  const QJsonArray sectors = top["sectors"].toArray();
  ASSERT_EQ(sectors.size(), 4) << result.out;
  const QJsonObject rdt = sectors[0].toObject();
  EXPECT_EQ(rdt["first"].toInt(), 8);
  EXPECT_EQ(rdt["count"].toInt(), 1);
  EXPECT_EQ(rdt["in_first"].toObject()["kind"].toString(), "root_descriptor");
  EXPECT_EQ(rdt["in_second"].toObject()["path"].toString(), "/");
  const QJsonObject fdt = sectors[2].toObject();
  EXPECT_EQ(fdt["first"].toInt(), 10);
  EXPECT_EQ(fdt["in_second"].toObject()["raw_path"].toString(), "2F442F1B41");
  // The address is that of the holder's descriptor, 13 for /D, and not of the changed data sector
  // itself.
  EXPECT_EQ(sectors[3].toObject()["in_second"].toObject()["address"].toInt(),
            13);
}

TEST_F(DiffCommandTest, TroubleNamesTheImage) {
  const std::string none = Path("none.img");
  EXPECT_TRUE(test::Failed(Vq2({"diff", image_, none}), 2,
                           "vq2: " + none + ": No such file or directory"));
  // Of the right size, so it passes the size check and fails at the boot sector.
  test::WriteFileBytes(Path("zeros.img"), std::vector<uint8_t>(kImageSize, 0));
  EXPECT_TRUE(
      test::Failed(Vq2({"diff", Path("zeros.img"), image_}), 2,
                   "vq2: " + Path("zeros.img") +
                       ": not a VQ2 volume: the boot sector has no 55 AA "
                       "signature"));
  // These zeros have no signature either, but the size is what is told, so it is checked first.
  test::WriteFileBytes(Path("short.img"), std::vector<uint8_t>(512, 0));
  EXPECT_TRUE(test::Failed(Vq2({"diff", image_, Path("short.img")}), 2,
                           "vq2: " + Path("short.img") +
                               ": not a VQ2 image: it has 512 bytes, an image "
                               "has 1474560"));
  // A usage error also gives 2, but is told with the sub-command's name since no image is at
  // fault.
  EXPECT_TRUE(test::Failed(Vq2({"diff", image_}), 2,
                           "vq2 diff: B is needed\n"
                           "Run 'vq2 diff --help' for usage."));
}

// A sector of the second image that cannot be read is trouble, told of
// that image; the first is read whole before it.
TEST_F(DiffCommandTest, AnUnreadableSectorIsTroubleOfItsImage) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  test::FixedServices fixed;
  cli::Environment environment{{in, out, err}, fixed.services()};
  int opened = 0;
  // Called once for each image as it is opened, which lets the count tell the second from the
  // first.
  environment.image_device = [&](SectorDevice& device) {
    // Fixed for this device here and copied into the inner lambda, since opened goes on counting.
    const bool second = ++opened == 2;
    return std::make_unique<test::FailingDevice>(
        device, [second](const test::Transfer& transfer) {
          // Returning true fails the transfer. first + count is the sector after the last one
          // read, so a read ending with sector 1999 passes and one that reaches sector 2000 fails.
          return second && transfer.kind == test::Transfer::kRead &&
                 transfer.first + transfer.count > 2000;
        });
  };
  const char* argv[] = {"vq2", "diff", image_.c_str(), second_.c_str()};
  EXPECT_EQ(cli::Run(4, argv, environment), 2);
  EXPECT_EQ(err.str(), "vq2: " + second_ +
                           ": reading the volume's sectors failed: "
                           "Input/output error\n");
  // No difference is printed before both images have been read.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(opened, 2);
}

}  // namespace
}  // namespace vq2
