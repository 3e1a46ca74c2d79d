// vq2 on volumes that are damaged, or whose names no terminal shows: names
// printed with their control characters escaped, members named by their
// descriptor's address ("@40"), members that cannot be read reported
// instead of passed over in silence, refusals of what would act on the
// wrong object, and media that hold no VQ2 volume.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/sector_device.h"
#include "vq2/templates.h"
#include "vq2/volume.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::Failed;
using test::SectorOf;
using test::Succeeded;
using test::Vq2;
using test::Vq2Result;

constexpr DirectoryRef kRoot{8, 0x44332211};
// What the image store says of a sector past the volume.
constexpr char kRefused[] =
    "refused: the sector address or count lies outside the image";

class IntegrityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = (dir_ / "v.img").string();
    test::WriteFileBytes(image_, test::NewVolumeBytes());
  }

  std::vector<uint8_t> Image() { return test::ReadFileBytes(image_); }

  // Changes the image with the core itself, under the fixed clock.
  void WithVolume(const std::function<void(Volume&)>& change) {
    test::WithImageVolume(image_, change);
  }

  // Records size bytes as name (Latin-1, any bytes at all) in parent.
  uint32_t Record(const std::string& name, std::size_t size,
                  DirectoryRef parent = kRoot) {
    uint32_t address = 0;
    WithVolume([&](Volume& volume) {
      Result<uint32_t> recorded = RecordFile(
          volume,
          {test::BytesSource(std::vector<uint8_t>(size, 0x41)),
           static_cast<uint32_t>(size), name, parent, volume.profile().file});
      ASSERT_TRUE(recorded.ok()) << name;
      address = recorded.value;
    });
    return address;
  }

  // Puts address into the first free slot of the root's data sector.
  void ListInRoot(uint32_t address) {
    std::vector<uint8_t> image = Image();
    auto data = SectorOf(image, 9);
    WriteSlot(data, *FindFreeSlot(data), address);
    test::WriteFileBytes(image_, image);
  }

  // A refusal: exit status, nothing on standard output, the one line
  // "vq2: IMAGE: " and then says, and the image as it was.
  void ExpectRefused(const std::vector<std::string>& args,
                     const std::string& says, int status = 1) {
    const std::vector<uint8_t> before = Image();
    EXPECT_TRUE(Failed(Vq2(args), status, "vq2: " + image_ + ": " + says))
        << args[0] << " " << args.back();
    EXPECT_TRUE(BytesEqual(Image(), before)) << args[0] << " " << args.back();
  }

  test::TempDir dir_;
  std::string image_;
};

// --- Names no terminal should be handed
// ---------------------------------------

TEST_F(IntegrityTest, NamesArePrintedWithTheirControlCharactersEscaped) {
  Record("\x1B[2J", 3);         // 10: ESC, which would clear the screen
  Record("two\r\nlines\a", 5);  // 12: CR, LF, BEL
  // 14: a byte Windows-1252 leaves undefined, then an ellipsis and e-acute
  Record("odd \x81 \x85 \xE9", 7);
  Record("back\\slash \x7F", 9);    // 16: a backslash (doubled), DEL
  WithVolume([&](Volume& volume) {  // 18
    ASSERT_TRUE(MakeDirectory(volume, kRoot, "dir\tname").ok());
  });

  EXPECT_TRUE(Succeeded(
      Vq2({"ls", image_}),
      "  10 File rw-------          3 21/12/2026 03:14:27 \\x1B[2J\n"
      "  12 File rw-------          5 21/12/2026 03:14:27 "
      "two\\x0D\\x0Alines\\x07\n"
      "  14 File rw-------          7 21/12/2026 03:14:27 odd \\x81 "
      "\xE2\x80\xA6 \xC3\xA9\n"
      "  16 File rw-------          9 21/12/2026 03:14:27 back\\\\slash "
      "\\x7F\n"
      "  18 DIR  rw-------            21/12/2026 03:14:27 dir\\x09name\n"
      "5 members, 24 bytes, 2860 sectors free\n"));
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "*"}),
                        "\\x1B[2J\n"
                        "two\\x0D\\x0Alines\\x07\n"
                        "odd \\x81 \xE2\x80\xA6 \xC3\xA9\n"
                        "back\\\\slash \\x7F\n"
                        "dir\\x09name\n"));
  // An error line that names the member escapes it as well.
  ExpectRefused(
      {"get", image_, "/@16"},
      "the file's name 'back\\\\slash \\x7F' cannot be used as a host "
      "file name; give HOSTPATH");
}

TEST_F(IntegrityTest, TheStartupFilesNameIsEscapedToo) {
  const std::filesystem::path host = dir_ / "boot";
  test::WriteFileBytes(host, std::vector<uint8_t>{0xC3});
  ASSERT_TRUE(Succeeded(Vq2({"startup", image_, "set", host.string(),
                             "BOOT\x1B"
                             "COM"})));
  Vq2Result info = Vq2({"startup", image_, "info"});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out.substr(0, info.out.find('\n')),
            "FS Startup File Name : BOOT\\x1BCOM");
}

// --- Members named by their address
// -------------------------------------------

TEST_F(IntegrityTest, AMemberWhoseNameCannotBeTypedIsNamedByItsAddress) {
  // Names with a "/" or blanks at the ends: listed, but no path reaches
  // them by name.
  const uint32_t slash = Record("a/b", 600);        // 10
  const uint32_t blanks = Record("  padded ", 20);  // 13
  const uint32_t other = Record("other", 20);       // 15
  EXPECT_TRUE(Failed(Vq2({"get", image_, "/a/b"}), 1,
                     "vq2: " + image_ + ": no file '/a/b'"));

  const std::string out = (dir_ / "out.bin").string();
  EXPECT_TRUE(Succeeded(Vq2({"get", image_, "/@10", out})));
  EXPECT_TRUE(
      BytesEqual(test::ReadFileBytes(out), std::vector<uint8_t>(600, 0x41)));
  EXPECT_TRUE(
      Succeeded(Vq2({"mv", image_, "@" + std::to_string(slash), "a-b"})));
  EXPECT_TRUE(Succeeded(Vq2({"get", "--replace", image_, "/a-b", out})));
  EXPECT_TRUE(Succeeded(Vq2({"rm", image_, "/@" + std::to_string(blanks)})));
  EXPECT_TRUE(
      Succeeded(Vq2({"ls", image_}),
                "  10 File rw-------        600 21/12/2026 03:14:27 a-b\n"
                "  15 File rw-------         20 21/12/2026 03:14:27 other\n"
                "2 members, 620 bytes, 2865 sectors free\n"));
  // The rename checks the new name against the others, as by name.
  ExpectRefused({"mv", image_, "/@10", "other"},
                "'other' already exists in '/'");
  EXPECT_EQ(other, 15u);
}

TEST_F(IntegrityTest, TheAddressMustBeAMemberOfThatDirectory) {
  WithVolume([&](Volume& volume) {
    ASSERT_TRUE(MakeDirectory(volume, kRoot, "DOCS").ok());  // 10
  });
  std::vector<uint8_t> made = Image();
  const DirectoryRef docs{10, ReadU32(SectorOf(made, 10), desc::kSerial)};
  ASSERT_EQ(Record("inside", 30, docs), 12u);

  const std::string out = (dir_ / "x").string();
  EXPECT_TRUE(Succeeded(Vq2({"get", image_, "/DOCS/@12", out})));
  // Not a member of the root, though a file lies there; nor any sector.
  ExpectRefused({"get", image_, "/@12", out}, "no member at sector 12 in '/'");
  ExpectRefused({"rm", image_, "@12"}, "no member at sector 12 in '/'");
  ExpectRefused({"rm", image_, "@1"}, "no member at sector 1 in '/'");
  ExpectRefused({"rm", image_, "@99999999999"},
                "no member at sector 4294967295 in '/'");
  ExpectRefused({"get", image_, "/@10", out},
                "'/@10' is a directory (use -r to copy it and what it holds)");
  // A directory by its address: rmdir takes it, once it is empty.
  ExpectRefused({"rmdir", image_, "/@10"},
                "cannot remove '/@10': the directory is not empty");
  ASSERT_TRUE(Succeeded(Vq2({"rm", image_, "/DOCS/@12"})));
  ExpectRefused({"rmdir", image_, "/DOCS/@12"},
                "no member at sector 12 in '/DOCS/'");
  EXPECT_TRUE(Succeeded(Vq2({"rmdir", image_, "/@10"})));
  EXPECT_TRUE(Succeeded(Vq2({"ls", image_}),
                        "0 members, 0 bytes, 2870 sectors free\n"));
}

// --- Members that cannot be read
// ------------------------------------------------

// A slot naming a sector past the volume: the image store refuses the read,
// as a drive would fail a bad sector. ls and find list the rest, name the
// member they could not read, and tell by their status.
TEST_F(IntegrityTest, LsAndFindReportAMemberTheyCannotRead) {
  Record("A", 3);  // 10
  WithVolume([&](Volume& volume) {
    ASSERT_TRUE(MakeDirectory(volume, kRoot, "DOCS").ok());  // 12
  });
  ListInRoot(2880);
  Record("B", 4);  // 14

  Vq2Result ls = Vq2({"ls", image_});
  EXPECT_EQ(ls.status, 1);
  EXPECT_EQ(ls.out,
            "  10 File rw-------          3 21/12/2026 03:14:27 A\n"
            "  12 DIR  rw-------            21/12/2026 03:14:27 DOCS\n"
            "  14 File rw-------          4 21/12/2026 03:14:27 B\n"
            "3 members, 7 bytes, 2864 sectors free\n");
  EXPECT_EQ(ls.err, "vq2: " + image_ +
                        ": /: member at sector 2880 could not be read: " +
                        kRefused + "\n");

  Vq2Result find = Vq2({"find", image_, "*"});
  EXPECT_EQ(find.status, 3);
  EXPECT_EQ(find.out, "A\nDOCS\nB\n");
  EXPECT_EQ(find.err, ls.err);
  // Nothing that matches is 1, as before; a read error beats it.
  EXPECT_TRUE(Failed(Vq2({"find", image_, "/DOCS/*"}), 1, ""));
  Vq2Result none = Vq2({"find", image_, "Z*"});
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "");

  Vq2Result help = Vq2({"find", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Exit status: 0 when a member matched, 1 when none "
                          "did, 3 when a sector could not be read"),
            std::string::npos)
      << help.out;
}

// The test that no member has the name yet cannot be answered when a member
// cannot be read: put, mkdir and mv refuse with the read instead of making
// a second member of that name, and put --replace does not leave the old
// file behind a new one.
TEST_F(IntegrityTest, ANameTestThatCannotReadEveryMemberRefuses) {
  Record("OLD", 3);  // 10
  ListInRoot(2880);
  const std::string host = (dir_ / "new").string();
  test::WriteFileBytes(host, std::vector<uint8_t>(5, 0x42));
  const std::string unread =
      std::string("the member at sector 2880 could not be read: ") + kRefused;

  ExpectRefused({"put", image_, host, "/NEW"},
                "cannot record 'NEW' in '/': " + unread);
  ExpectRefused({"put", image_, host, "/NEW", "--replace"},
                "cannot record 'NEW' in '/': " + unread);
  ExpectRefused({"mkdir", image_, "/NEW"}, "cannot make '/NEW': " + unread);
  ExpectRefused({"mv", image_, "/OLD", "NEW"},
                "cannot rename '/OLD': " + unread);
  ExpectRefused({"rmdir", image_, "/NEW"}, "cannot remove '/NEW': " + unread);
  // A name a readable member bears is found all the same.
  ExpectRefused({"put", image_, host, "/OLD"},
                "'OLD' already exists in '/' (use --replace to replace it)");
  EXPECT_TRUE(Succeeded(Vq2({"put", image_, host, "/OLD", "--replace"})));
}

// --- Refusals of what would act on the wrong object
// ---------------------------

// Eight levels of 64-character names: the eighth's path is 520 characters
// long. Cut at its last "/" within 512, it named the seventh, and "rm" of
// a file in the eighth deleted the file of that name in the seventh.
TEST_F(IntegrityTest, APathLongerThanTheVolumeHoldsIsRefusedNeverCut) {
  std::string path;
  std::vector<DirectoryRef> levels;
  WithVolume([&](Volume& volume) {
    for (char level = '1'; level <= '8'; ++level) {
      std::optional<DirectoryRef> parent =
          ResolveDirectoryRef(volume, path.empty() ? "/" : path);
      ASSERT_TRUE(parent);
      const std::string name(64, level);
      ASSERT_TRUE(MakeDirectory(volume, *parent, name).ok());
      path += "/" + name;
      levels.push_back(*ResolveDirectoryRef(volume, path));
    }
  });
  ASSERT_EQ(path.size(), 520u);
  Record("F", 3, levels[6]);  // in the seventh
  Record("F", 4, levels[7]);  // in the eighth
  const std::string seventh = path.substr(0, 7 * 65);

  const std::string too_long =
      "the path '" + path +
      "/F' names nothing: its directory part is longer than 512 characters";
  ExpectRefused({"rm", image_, path + "/F"}, too_long);
  ExpectRefused({"get", image_, path + "/F"}, too_long);
  ExpectRefused({"mkdir", image_, path + "/N"},
                "'" + path +
                    "/N' names no directory: its directory part is longer "
                    "than 512 characters");
  // The seventh's file is reached as it always was; the eighth's stays.
  EXPECT_TRUE(Succeeded(Vq2({"rm", image_, seventh + "/F"})));
  WithVolume([&](Volume& volume) {
    Result<std::vector<ListRow>> eighth =
        ListDirectory(volume, levels[7].address);
    ASSERT_EQ(eighth.value.size(), 1u);
    EXPECT_EQ(eighth.value[0].name, "F");
    EXPECT_EQ(eighth.value[0].file_size, 4u);
    Result<std::vector<ListRow>> in_seventh =
        ListDirectory(volume, levels[6].address);
    ASSERT_EQ(in_seventh.value.size(), 1u);
    EXPECT_EQ(in_seventh.value[0].name, std::string(64, '8'));
  });
}

TEST_F(IntegrityTest, NoNewMemberIsNamedDotOrDotDot) {
  ASSERT_TRUE(Succeeded(Vq2({"mkdir", image_, "/D"})));
  const std::string host = (dir_ / "h").string();
  test::WriteFileBytes(host, std::vector<uint8_t>{1});
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, host, "/F"})));
  ExpectRefused({"mkdir", image_, "/D/.."},
                "the directory name must not be '.' or '..'");
  ExpectRefused({"mkdir", image_, "/."},
                "the directory name must not be '.' or '..'");
  ExpectRefused({"put", image_, host, "/D/.."},
                "'..': the name must not be '.' or '..'");
  ExpectRefused({"mv", image_, "/F", "."},
                "'.': the name must not be '.' or '..' (a file is renamed "
                "within its directory)");
  ExpectRefused({"startup", image_, "set", host, ".."},
                "the name must not be '.' or '..'");
}

// --- Media that hold no VQ2 volume
// ---------------------------------------------

TEST_F(IntegrityTest, AMediumWithoutTheSignaturesIsNoVq2Volume) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>& image);
    std::string says;
  };
  const Case cases[] = {
      {"an image of zeros",
       [](std::vector<uint8_t>& image) {
         std::fill(image.begin(), image.end(), uint8_t{0});
       },
       "the boot sector has no 55 AA signature"},
      {"a boot sector that names the DAT as the MAT",
       [](std::vector<uint8_t>& image) { WriteU32(SectorOf(image, 0), 24, 3); },
       "no MAT at sector 3"},
      {"a MAT without its signature",
       [](std::vector<uint8_t>& image) { SectorOf(image, 1)[0] = 'X'; },
       "no MAT at sector 1"},
      {"a boot sector that names the root's data as the RDT",
       [](std::vector<uint8_t>& image) { WriteU32(SectorOf(image, 0), 28, 9); },
       "the root directory at sector 9 has no RDT signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = test::NewVolumeBytes();
    c.damage(image);
    test::WriteFileBytes(image_, image);
    for (const char* command : {"info", "ls"}) {
      ExpectRefused({command, image_}, "not a VQ2 volume: " + c.says);
    }
  }
  // A read that fails is told as a read, not as a missing signature.
  std::vector<uint8_t> image = test::NewVolumeBytes();
  WriteU32(SectorOf(image, 0), 28, 2880);
  test::WriteFileBytes(image_, image);
  ExpectRefused({"ls", image_},
                std::string("reading the RDT sector failed: ") + kRefused);
}

}  // namespace
}  // namespace vq2
