// vq2 on a medium: a loop device over an image file made by vq2 itself. The
// reading commands say of the device what they say of its image, changing
// ones write it, a write-protected device is read by every reading command
// and refused by every changing one with the cause, a device of another
// size or one held by another program is refused, and a sector the medium
// cannot read (the tests' FUSE flaky medium) is a read error.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "flaky_medium.h"
#include "tree_bench.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::Failed;
using test::Succeeded;
using test::Vq2;
using test::Vq2Result;
using test::Vq2WithInput;

// text with every from replaced by to.
std::string Replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// args with the word IMAGE replaced by image.
std::vector<std::string> On(std::vector<std::string> args,
                            const std::string& image) {
  for (std::string& word : args) {
    if (word == "IMAGE") word = image;
  }
  return args;
}

class MediumCommandsTest : public test::TreeBench {
 protected:
  // /A (6 sectors: its descriptor at 10, data 11..16), /DOCS/B and a
  // startup file.
  void SetUp() override {
    TreeBench::SetUp();
    test::WriteFileBytes(Path("a"), Bytes(6 * kSectorSize, 1));
    test::WriteFileBytes(Path("b"), Bytes(700, 2));
    test::WriteFileBytes(Path("HELLO.COM"), Bytes(3 * kSectorSize, 3));
    Ok({"put", image_, Path("a"), "/A"});
    Ok({"mkdir", image_, "/DOCS"});
    Ok({"put", image_, Path("b"), "/DOCS/B"});
    Ok({"startup", image_, "set", Path("HELLO.COM")});
  }

  // What vq2 says running args on device, and on the image file with its
  // name put in the device's place.
  void ExpectSaysTheSame(const std::vector<std::string>& args,
                         const std::string& device) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const Vq2Result from_image = Vq2(On(args, image_));
    const Vq2Result from_device = Vq2(On(args, device));
    EXPECT_EQ(from_device.status, from_image.status);
    EXPECT_EQ(from_device.out, Replaced(from_image.out, image_, device));
    EXPECT_EQ(from_device.err, Replaced(from_image.err, image_, device));
  }

  std::string WriteProtected(const std::string& device) const {
    return "vq2: " + device +
           ": is write-protected (Read-only file system): only commands "
           "that read it work";
  }
};

// Every command that only reads, with IMAGE for the image.
const std::vector<std::vector<std::string>> kReadingCommands = {
    {"info", "IMAGE"},
    {"ls", "IMAGE"},
    {"ls", "-R", "IMAGE"},
    {"ls", "--json", "IMAGE", "/DOCS"},
    {"find", "IMAGE", "*"},
    {"check", "-n", "IMAGE"},
    {"map", "IMAGE"},
    {"map", "IMAGE", "--member", "/A"},
    {"startup", "IMAGE", "info"},
};

TEST_F(MediumCommandsTest, ReadingCommandsSayOfAMediumWhatTheySayOfItsImage) {
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "read-only" : "read-write");
    const std::vector<uint8_t> before = Image();
    test::LoopDevice loop(image_, read_only);
    VQ2_SET_UP_MEDIUM(loop);
    const std::string device = loop.device().string();
    for (const std::vector<std::string>& args : kReadingCommands) {
      ExpectSaysTheSame(args, device);
    }
    // get copies the same bytes out.
    EXPECT_TRUE(Succeeded(Vq2({"get", device, "/DOCS/B", Path("b.out")})));
    EXPECT_EQ(test::ReadFileBytes(Path("b.out")), Bytes(700, 2));
    EXPECT_TRUE(Succeeded(Vq2({"get", device, "/A", Path("a.out")})));
    EXPECT_EQ(test::ReadFileBytes(Path("a.out")), Bytes(6 * kSectorSize, 1));
    std::filesystem::remove(Path("a.out"));
    std::filesystem::remove(Path("b.out"));
    EXPECT_TRUE(test::BytesEqual(Image(), before));
  }
}

TEST_F(MediumCommandsTest, ChangingCommandsWriteAMedium) {
  {
    test::LoopDevice loop(image_, false);
    VQ2_SET_UP_MEDIUM(loop);
    const std::string device = loop.device().string();
    EXPECT_TRUE(Succeeded(Vq2({"mkdir", device, "/NEW"})));
    EXPECT_TRUE(Succeeded(Vq2({"put", device, Path("b"), "/NEW/C"})));
    EXPECT_TRUE(Succeeded(Vq2({"rm", device, "/A"})));
    EXPECT_TRUE(Succeeded(
        Vq2WithInput({"batch", device}, "mv /DOCS/B /NEW/D\nrmdir /DOCS\n")));
  }
  // Written through to the image the device was set up over.
  const test::FileTree tree = test::ReadVolumeTree(image_, "/");
  EXPECT_EQ(tree, (test::FileTree{{"NEW", {true, {}}},
                                  {"NEW/C", {false, Bytes(700, 2)}},
                                  {"NEW/D", {false, Bytes(700, 2)}}}));
  EXPECT_TRUE(Succeeded(Vq2({"check", "-n", image_}),
                        image_ + ": 5 objects (2 directories, 3 files), 22 "
                                 "sectors used, 2858 free, 0 findings, 0 "
                                 "repaired\n"));
}

TEST_F(MediumCommandsTest, AWriteProtectedMediumRefusesEveryChange) {
  const std::vector<uint8_t> before = Image();
  test::LoopDevice loop(image_, true);
  VQ2_SET_UP_MEDIUM(loop);
  const std::string device = loop.device().string();
  const std::vector<std::vector<std::string>> changes = {
      {"mkdir", device, "/NEW"},
      {"rmdir", device, "/DOCS"},
      {"put", device, Path("b"), "/C"},
      {"rm", device, "/A"},
      {"mv", device, "/A", "/Z"},
      {"startup", device, "rm"},
      {"defrag", device},
      {"undelete", device, "@10"},
      {"mkfs", "--force", device},
  };
  for (const std::vector<std::string>& args : changes) {
    SCOPED_TRACE(args[0]);
    EXPECT_TRUE(Failed(Vq2(args), 1, WriteProtected(device)));
  }
  // Repairs are refused before anything is looked for.
  EXPECT_TRUE(Failed(Vq2({"check", "-p", device}), 8, WriteProtected(device)));
  // A batch's reading lines run; its changing line is refused.
  const Vq2Result batch = Vq2WithInput({"batch", "--keep-going", device},
                                       "ls /DOCS\nmkdir /NEW\nfind *\n");
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.out,
            Vq2({"ls", image_, "/DOCS"}).out + Vq2({"find", image_, "*"}).out);
  EXPECT_EQ(batch.err,
            "vq2: stdin:2: " + WriteProtected(device).substr(5) + "\n");
  EXPECT_TRUE(test::BytesEqual(Image(), before));
}

TEST_F(MediumCommandsTest, AMediumOfAnotherSizeIsNoVolume) {
  test::WriteFileBytes(Path("small"), std::vector<uint8_t>(2000 * 512));
  test::LoopDevice loop(Path("small"), false);
  VQ2_SET_UP_MEDIUM(loop);
  const std::string device = loop.device().string();
  const std::string says = "vq2: " + device +
                           ": not a VQ2 medium: it has 1024000 bytes, a "
                           "medium has 1474560";
  EXPECT_TRUE(Failed(Vq2({"info", device}), 1, says));
  EXPECT_TRUE(Failed(Vq2({"mkdir", device, "/A"}), 1, says));
  EXPECT_TRUE(Failed(Vq2({"check", "-n", device}), 8, says));
  EXPECT_TRUE(Failed(Vq2({"mkfs", "--force", device}), 1, says));
  EXPECT_EQ(test::ReadFileBytes(Path("small")),
            std::vector<uint8_t>(2000 * 512));
}

TEST_F(MediumCommandsTest, AMediumHeldByAnotherProgramIsInUseForWriting) {
  const std::vector<uint8_t> before = Image();
  test::LoopDevice loop(image_, false);
  VQ2_SET_UP_MEDIUM(loop);
  const std::string device = loop.device().string();
  // As a mount of the device holds it.
  const int holder = ::open(device.c_str(), O_RDONLY | O_EXCL);
  ASSERT_GE(holder, 0);
  const std::string in_use =
      "vq2: " + device + ": is in use by another program";
  EXPECT_TRUE(Failed(Vq2({"mkdir", device, "/NEW"}), 1, in_use));
  EXPECT_TRUE(Failed(Vq2({"check", "-y", device}), 8, in_use));
  EXPECT_TRUE(Failed(Vq2({"mkfs", "--force", device}), 1, in_use));
  ExpectSaysTheSame({"ls", "-R", "IMAGE"}, device);
  ::close(holder);
  EXPECT_TRUE(test::BytesEqual(Image(), before));
  EXPECT_TRUE(Succeeded(Vq2({"mkdir", device, "/NEW"})));
}

// mkfs formats a medium in place, through the device: a medium that holds
// a volume only with --force, one that holds none without it.
TEST_F(MediumCommandsTest, MkfsFormatsAMediumInPlace) {
  const std::vector<uint8_t> before = Image();
  {
    test::LoopDevice loop(image_, false);
    VQ2_SET_UP_MEDIUM(loop);
    const std::string device = loop.device().string();
    EXPECT_TRUE(Failed(
        Vq2({"mkfs", device}), 1,
        "vq2: " + device + ": holds a VQ2 volume (use --force to replace it)"));
    EXPECT_TRUE(test::BytesEqual(Image(), before));
    EXPECT_TRUE(Succeeded(Vq2({"mkfs", "--force", device, "--label", "NEW",
                               "--serial", "1234-5678"})));
    EXPECT_TRUE(std::filesystem::is_block_file(device));
  }
  const std::string fresh =
      ": 1 object (1 directory, 0 files), 10 sectors used, 2870 free, 0 "
      "findings, 0 repaired\n";
  EXPECT_TRUE(Succeeded(Vq2({"check", "-n", image_}), image_ + fresh));
  const Vq2Result info = Vq2({"info", "--json", image_});
  EXPECT_NE(info.out.find("\"label\": \"NEW\""), std::string::npos) << info;
  EXPECT_NE(info.out.find("\"serial\": \"1234-5678\""), std::string::npos)
      << info;

  // A medium of zeros holds no volume: formatted without --force.
  test::WriteFileBytes(Path("zeros"), std::vector<uint8_t>(kImageSize, 0));
  {
    test::LoopDevice loop(Path("zeros"), false);
    VQ2_SET_UP_MEDIUM(loop);
    EXPECT_TRUE(Succeeded(Vq2({"mkfs", loop.device().string()})));
  }
  EXPECT_TRUE(
      Succeeded(Vq2({"check", "-n", Path("zeros")}), Path("zeros") + fresh));
}

TEST_F(MediumCommandsTest, RescuesAMediumIntoAnImage) {
  test::LoopDevice loop(image_, true);
  VQ2_SET_UP_MEDIUM(loop);
  EXPECT_TRUE(Succeeded(Vq2({"rescue", loop.device(), Path("copy.img")}),
                        "2880 sectors rescued, 0 bad\n"));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(Path("copy.img")), Image()));
}

#ifdef VQ2_FLAKY_MEDIUM_BINARY
// A sector of /A's data (13) the medium never reads: the read error reaches
// the command, read for read, not an older copy of the sector.
TEST_F(MediumCommandsTest, ASectorTheMediumCannotReadIsAReadError) {
  test::MediumFaults faults;
  faults.bad = {13};
  test::LoopMedium medium(VQ2_FLAKY_MEDIUM_BINARY, Image(), faults);
  VQ2_SET_UP_MEDIUM(medium);
  const std::string device = medium.device().string();
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again);
    EXPECT_TRUE(Failed(Vq2({"get", device, "/A", Path("a.out")}), 1,
                       "vq2: " + device +
                           ": reading the file data failed: "
                           "Input/output error"));
    EXPECT_FALSE(std::filesystem::exists(Path("a.out")));
  }
  // check judges the volume's structures, not a file's data: it reads
  // around sector 13 and finds the volume clean.
  const Vq2Result check = Vq2({"check", "-n", device});
  EXPECT_EQ(check.status, 0) << check;
  EXPECT_EQ(check.err, "") << check;
  // What can be read still is.
  EXPECT_TRUE(Succeeded(Vq2({"get", device, "/DOCS/B", Path("b.out")})));
  EXPECT_EQ(test::ReadFileBytes(Path("b.out")), Bytes(700, 2));
}

// /A's descriptor (10) never reads: the map is drawn all the same, that
// cell unread and /A's data held by nothing, every other cell as the
// image's own map has it.
TEST_F(MediumCommandsTest, TheMapOfAWornMediumShowsWhatDidNotRead) {
  test::MediumFaults faults;
  faults.bad = {10};
  test::LoopMedium medium(VQ2_FLAKY_MEDIUM_BINARY, Image(), faults);
  VQ2_SET_UP_MEDIUM(medium);
  const Vq2Result from_image = Vq2({"map", image_});
  const Vq2Result from_device = Vq2({"map", medium.device().string()});
  ASSERT_EQ(from_device.status, 0) << from_device;
  EXPECT_EQ(from_device.err, "");
  const std::string prefix = "  0    0      0 ";
  std::string expected =
      from_image.out.substr(0, from_image.out.find("Legend:"));
  const std::size_t track0 = expected.find("\n" + prefix) + 1 + prefix.size();
  expected.replace(track0 + 10, 7, "U??????");
  EXPECT_EQ(from_device.out.substr(0, from_device.out.find("Legend:")),
            expected);
  EXPECT_NE(from_device.out.find("\n  U could not be read for this map: 1\n"),
            std::string::npos)
      << from_device;
}
#endif

}  // namespace
}  // namespace vq2
