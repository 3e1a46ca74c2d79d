// vq2 run in-process: mkfs and info, their messages and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/templates.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Failed;
using test::Hex;
using test::SectorOf;
using test::Succeeded;

using test::Vq2;
using test::Vq2Result;

// What info prints for a volume that vq2 mkfs made under the fixed services.
constexpr const char* kNewVolumeInfo =
    "Operation System Name : QM-CORVANE v1.0b\n"
    "\n"
    "FS Volume Name : NO NAME\n"
    "Volume Serial No : 4433-2211\n"
    "\n"
    "Volume Size : 2880 sectors  ( 1474560 bytes )\n"
    "Free Sectors : 2870  ( 1469440 bytes )\n";

// GoogleTest builds a fresh fixture object for each test, so the tests can reuse a name such as
// a.img without meeting another test's image. The layout test counts the entries of this folder,
// so nothing else may be put in it beforehand.
class CliTest : public ::testing::Test {
 protected:
  // Builds the name and touches nothing on disk. Path("absent/a.img") therefore gives a file
  // inside a folder that does not exist, which the missing-folder test depends on.
  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  test::TempDir dir_;
};

// Runs the two commands back to back, so info reads what mkfs really wrote and not a prepared
// fixture.
TEST_F(CliTest, MkfsThenInfoShowsTheNewVolume) {
  const std::string image = Path("a.img");
  EXPECT_TRUE(Succeeded(Vq2({"mkfs", image})));
  // 2880 sectors of 512 bytes. The check is an ASSERT because info's output means nothing for an
  // image of the wrong length.
  ASSERT_EQ(test::ReadFileBytes(image).size(), 1474560u);
  // The free count is 2870 because sectors 0 to 9 are taken on a new volume; 2870 x 512 gives the
  // 1469440 bytes shown.
  EXPECT_TRUE(Succeeded(Vq2({"info", image}), kNewVolumeInfo));
}

// The serial and the two stamps of the root come from the clock and random
// source vq2 is given, not from the system's.
TEST_F(CliTest, MkfsTakesTheDateAndSerialFromItsServices) {
  const std::string image = Path("a.img");
  test::FixedClock clock;
  // Year, month, day, hour, minute, second. The values all differ, so two fields swapped on the
  // way to the disk would show up in the stamps below.
  clock.now = {2031, 7, 4, 22, 5, 9};
  test::FixedRandom random({0xA1, 0xB2, 0xC3, 0xD4});
  EXPECT_TRUE(Succeeded(Vq2({"mkfs", image}, {clock, random})));
  // A run of mkfs has to reseed the random source it is given exactly once; a run that skipped the
  // reseed or repeated it fails here.
  EXPECT_EQ(random.reseeds, 1);

  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  // 71 bytes are the 64 bytes before the name plus the seven letters of "NO NAME". Numbers are
  // little-endian, so 512 reads 00 02 00 00. The stamps are packed decimal, two digits to a byte:
  // 2031 is stored as 20 31 and 22:05:09 as 22 05 09, with a zero byte closing each stamp.
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 8).first(71),
                         Hex("52 44 54 00 00 02 00 00"   // "RDT", 0, 512, 0
                             "08 00 00 00 00 00 00 00"   // self 8, next 0
                             "01 00 00 00 00 00 00 00"   // 1 data sector
                             "00 00 00 00 A1 B2 C3 D4"   // serial
                             "04 00 00 00 00 00 00 00"   // format word 4
                             "00 00 00 00 00 00 00 00"   //
                             "20 31 07 04 22 05 09 00"   // created
                             "20 31 07 04 22 05 09 00"   // modified
                             "4E 4F 20 4E 41 4D 45")));  // "NO NAME"
  // The remaining 441 bytes of the sector must be zero, which also proves that the name is padded
  // with zeros and not with blanks.
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 8).subspan(71), 0x00));
  // This run is not handed the clock and random source from above, so the serial has to come out
  // of the image. The bytes A1 B2 C3 D4 read as the little-endian number D4C3B2A1, hence
  // D4C3-B2A1.
  EXPECT_TRUE(Succeeded(Vq2({"info", image}),
                        "Operation System Name : QM-CORVANE v1.0b\n"
                        "\n"
                        "FS Volume Name : NO NAME\n"
                        "Volume Serial No : D4C3-B2A1\n"
                        "\n"
                        "Volume Size : 2880 sectors  ( 1474560 bytes )\n"
                        "Free Sectors : 2870  ( 1469440 bytes )\n"));
}

// Pins the fixed layout of a new volume: boot sector at 0, MAT at 1, DAT from 2, root descriptor
// at 8, its data sector at 9, and filler from 10 to the end.
TEST_F(CliTest, PlainMkfsWritesTheBootSectorTableAndTheLayout) {
  const std::string image = Path("a.img");
  ASSERT_TRUE(Succeeded(Vq2({"mkfs", image})));
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), test::NewBootSectorTable()));
  // After "MAT" and a zero byte come little-endian 32-bit values: 2880 (0B40) sectors, 0, 2, 6,
  // 2870 (0B36) and 10. The DAT starts at 2 and takes 6 sectors, so it ends just before the root
  // descriptor at 8. 2870 is the free count that info prints, and 10 is the first free sector.
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 1).first(28),
                         Hex("4D 41 54 00 40 0B 00 00 00 00 00 00 02 00 00 00"
                             "06 00 00 00 36 0B 00 00 0A 00 00 00")));
  EXPECT_EQ(DescriptorName(SectorOf(bytes, 8)), "NO NAME");
  // The root's single data sector is cleared, unlike the free sectors after it, so an empty
  // directory does not read as filler.
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 9), 0x00));
  // 5120 is 10 x 512, the start of sector 10. Every byte from there to the end of the image must
  // hold the filler.
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(5120), 0xF6));
  // Only the image is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The old file is five bytes that are no image at all, so the refusal depends on the file being
// there and not on what it holds.
TEST_F(CliTest, MkfsRefusesAnExistingImageWithoutForce) {
  const std::string image = Path("a.img");
  const std::vector<uint8_t> old = Hex("01 02 03 04 05");
  test::WriteFileBytes(image, old);

  EXPECT_TRUE(
      Failed(Vq2({"mkfs", image}), 1,
             "vq2: " + image + ": already exists (use --force to replace it)"));
  // Equal bytes prove that the refusal comes before the file is truncated or written.
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(image), old));

  // With --force the five bytes must give way to a full image; the size and boot sector checks
  // below would catch a file that was only partly overwritten.
  EXPECT_TRUE(Succeeded(Vq2({"mkfs", "--force", image})));
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), test::NewBootSectorTable()));
}

// mkfs does not make parent folders. The tail of the message is the system's own text for a
// missing path.
TEST_F(CliTest, MkfsIntoAMissingFolderFails) {
  const std::string image = Path("absent/a.img");
  EXPECT_TRUE(Failed(Vq2({"mkfs", image}), 1,
                     "vq2: " + image +
                         ": creating the image file failed: No such file or "
                         "directory"));
  EXPECT_FALSE(std::filesystem::exists(Path("absent")));
}

// Exactly as long as the operation system name may be, so one more letter makes the shortest name
// that is too long.
const std::string k16 = "ABCDEFGHIJKLMNOP";
// 26 + 26 + 10 + 2 = 64 characters, the limit for a volume name.
const std::string k64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Its 32 bytes exceed the 16-byte field, yet it must be accepted: the limit counts characters, and
// each of these becomes one byte when stored. A check on the UTF-8 length would wrongly refuse it.
const std::string kE16 = [] {  // sixteen e-acute: 32 bytes of UTF-8
  std::string text;
  for (int i = 0; i < 16; ++i) text += "\xC3\xA9";
  return text;
}();

// One row of the name table. The accepted flag decides how stored_or_refusal is read, so the two
// must be set to match; Refused() does that for the failing rows.
struct NameCase {
  const char* label;
  const char* option;  // "--os" or "--label"
  std::string value;
  // Latin-1 bytes in the field when accepted; when refused, what follows
  // "vq2: IMAGE: " on standard error.
  std::string stored_or_refusal;
  // Last and true by default, so that an accepted row can be written with four values and leave it
  // out.
  bool accepted = true;
};
// Test names and failure messages show the label only.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

// Builds a row with accepted set to false, which a plain four-value row would leave true; the
// refusal text would then be compared with the bytes on disk.
NameCase Refused(const char* label, const char* option, std::string value,
                 std::string refusal) {
  return {label, option, std::move(value), std::move(refusal), false};
}

// TEST_P needs a fixture derived from TestWithParam, so this one stands apart from CliTest. Each
// row gets its own folder.
class MkfsNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  test::TempDir dir_;
};

// Each row takes one of two paths. A refused name must give status 1, the exact message and no
// file; an accepted one must fill its whole field on disk as expected.
TEST_P(MkfsNameTest, ChecksTheNameAndStoresItTrimmed) {
  const NameCase& c = GetParam();
  const std::string image = (dir_ / "n.img").string();
  Vq2Result result = Vq2({"mkfs", c.option, c.value, image});
  if (!c.accepted) {
    EXPECT_TRUE(
        Failed(result, 1, "vq2: " + image + ": " + c.stored_or_refusal));
    // The name has to be checked before the image is created, or a refused run would leave a file
    // behind that blocks the next mkfs without --force.
    EXPECT_FALSE(std::filesystem::exists(image));
    return;
  }
  ASSERT_TRUE(Succeeded(result));
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  // Compared as a std::string because == on two const char pointers would compare addresses, not
  // text.
  const bool os = std::string(c.option) == "--os";
  // The operation system name is 16 bytes at offset 48 of the boot sector; the volume name is 64
  // bytes at offset 64 of the root descriptor in sector 8.
  std::span<const uint8_t> field = os ? SectorOf(bytes, 0).subspan(48, 16)
                                      : SectorOf(bytes, 8).subspan(64, 64);
  // Starts as zeros over the full field, so the comparison covers the padding too: "VQ2" must be
  // followed by 13 zero bytes. A name of full length leaves no room for a terminating zero.
  std::vector<uint8_t> expected(field.size(), 0);
  // The copy has no bound of its own, so the stored text of an accepted row must fit its field: at
  // most 16 bytes for --os and 64 for --label.
  std::copy(c.stored_or_refusal.begin(), c.stored_or_refusal.end(),
            expected.begin());
  EXPECT_TRUE(BytesEqual(field, expected));
}

constexpr const char* kOsOutsideLatin1 =
    "the operation system name holds a character outside Windows-1252";
// Expected for two different inputs: a well-formed character that the code page lacks, and bytes
// that are not valid UTF-8.
constexpr const char* kLabelOutsideLatin1 =
    "the volume name holds a character outside Windows-1252";

// The rows sit on both sides of each limit: 16 and 17, 64 and 65. Blanks are trimmed before
// counting, so k16 with two blanks on each side, 20 characters, is accepted. A name of blanks
// alone falls back to the default instead of storing an empty field. In LabelNotUtf8 the lone byte
// E9 would be a valid stored letter, but on the command line it is an incomplete UTF-8 sequence
// and is refused.
INSTANTIATE_TEST_SUITE_P(
    Names, MkfsNameTest,
    ::testing::Values(
        NameCase{"Os16", "--os", k16, k16},
        Refused("Os17", "--os", k16 + "Q",
                "the operation system name must not be more than 16 "
                "characters (it has 17)"),
        NameCase{"Os16WithBlanks", "--os", "  " + k16 + "  ", k16},
        NameCase{"OsShortTrimmed", "--os", "  VQ2 ", "VQ2"},
        NameCase{"OsAllBlanksIsTheTemplate", "--os", "   ", "QM-CORVANE v1.0b"},
        NameCase{"OsSixteenLatin1Letters", "--os", kE16,
                 std::string(16, '\xE9')},
        Refused("OsSeventeenLatin1Letters", "--os", kE16 + "\xC3\xA9",
                "the operation system name must not be more than 16 "
                "characters (it has 17)"),
        Refused("OsNotLatin1", "--os", "\xE6\x97\xA5\xE6\x9C\xAC",
                kOsOutsideLatin1),
        NameCase{"Label64", "--label", k64, k64},
        Refused("Label65", "--label", k64 + "x",
                "the volume name must not be more than 64 characters (it "
                "has 65)"),
        NameCase{"LabelTrimmed", "--label", "  DOCS  ", "DOCS"},
        NameCase{"LabelLatin1", "--label", "Caf\xC3\xA9", "Caf\xE9"},
        Refused("LabelNotLatin1", "--label", "\xCE\xA9mega",
                kLabelOutsideLatin1),
        Refused("LabelNotUtf8", "--label", "Caf\xE9", kLabelOutsideLatin1)),
    [](const auto& row) { return std::string(row.param.label); });

// Follows a letter both ways: C3 A9 on the command line is stored as the single byte E9, and info
// must turn it back into C3 A9. The blanks around both names must be gone.
TEST_F(CliTest, InfoShowsTheNamesGiven) {
  const std::string image = Path("named.img");
  ASSERT_TRUE(Succeeded(
      Vq2({"mkfs", "--os", " VQ2 ", "--label", " Caf\xC3\xA9 ", image})));
  EXPECT_TRUE(Succeeded(Vq2({"info", image}),
                        "Operation System Name : VQ2\n"
                        "\n"
                        "FS Volume Name : Caf\xC3\xA9\n"
                        "Volume Serial No : 4433-2211\n"
                        "\n"
                        "Volume Size : 2880 sectors  ( 1474560 bytes )\n"
                        "Free Sectors : 2870  ( 1469440 bytes )\n"));
}

// info has to open the image without asking for write access, and must leave its bytes as they
// were.
TEST_F(CliTest, InfoWorksOnAReadOnlyImage) {
  const std::string image = Path("ro.img");
  ASSERT_TRUE(Succeeded(Vq2({"mkfs", image})));
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  EXPECT_TRUE(Succeeded(Vq2({"info", image}), kNewVolumeInfo));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(image), bytes));
}

// One row of the bad image table. make is a plain function pointer, so the lambdas in the rows may
// not capture anything; what they need has to be a constant or built inside them.
struct BadImageCase {
  const char* label;
  // Writes the file under test at path, or nothing for a missing file.
  void (*make)(const std::filesystem::path& path);
  // What follows "vq2: PATH: " on standard error; "{size}" stands for the
  // size the host gives the file (a folder's varies between file systems).
  std::string says;
};
// Test names and failure messages show the label only.
void PrintTo(const BadImageCase& c, std::ostream* out) { *out << c.label; }

class InfoBadImageTest : public ::testing::TestWithParam<BadImageCase> {
 protected:
  test::TempDir dir_;
};

// Makes the bad file, notes its state, runs info and expects status 1 with a single message that
// starts with the path. A regular file must also come through unchanged.
TEST_P(InfoBadImageTest, FailsWithOneLineNamingTheFile) {
  const BadImageCase& c = GetParam();
  const std::filesystem::path path = dir_ / "bad.img";
  c.make(path);
  struct stat info {};
  // stat fails for the Missing row, which is expected here and leaves both flags false.
  const bool exists = ::stat(path.c_str(), &info) == 0;
  const bool is_file = exists && S_ISREG(info.st_mode);
  // Read before info runs, to compare afterwards. A folder or a missing file has no bytes to read,
  // so it gets an empty vector that is never compared.
  const std::vector<uint8_t> before =
      is_file ? test::ReadFileBytes(path) : std::vector<uint8_t>{};
  std::string says = c.says;
  if (std::size_t at = says.find("{size}"); at != std::string::npos) {
    ASSERT_TRUE(exists);
    says.replace(at, 6, std::to_string(info.st_size));
  }
  EXPECT_TRUE(Failed(Vq2({"info", path.string()}), 1,
                     "vq2: " + path.string() + ": " + says));
  if (is_file) {
    EXPECT_TRUE(BytesEqual(test::ReadFileBytes(path), before));
  }
}

// The tail shared by the three rows with a damaged address or count. Each puts its own step in
// front, as in "reading the MAT sector failed: refused: ...", so the message tells which read was
// turned down.
constexpr const char* kRefused =
    "failed: refused: the sector address or count lies outside the image";

// The rows go deeper step by step: no file, wrong size or kind, right size without a signature,
// then an otherwise good volume with one field damaged. Each must stop at its own check, with that
// check's message.
INSTANTIATE_TEST_SUITE_P(
    Files, InfoBadImageTest,
    ::testing::Values(
        BadImageCase{"Missing", [](const std::filesystem::path&) {},
                     "No such file or directory"},
        BadImageCase{"OneByteShort",
                     [](const std::filesystem::path& path) {
                       // These zeros have no signature either, so the size message shows that the
                       // length is checked before the boot sector is examined.
                       test::WriteFileBytes(
                           path, std::vector<uint8_t>(kImageSize - 1, 0));
                     },
                     "not a VQ2 image: it has 1474559 bytes, an image has "
                     "1474560"},
        BadImageCase{"Empty",
                     [](const std::filesystem::path& path) {
                       test::WriteFileBytes(path, std::vector<uint8_t>{});
                     },
                     "not a VQ2 image: it has 0 bytes, an image has 1474560"},
        BadImageCase{"Folder",
                     [](const std::filesystem::path& path) {
                       std::filesystem::create_directory(path);
                     },
                     "is a folder, not an image file"},
        BadImageCase{"AllZero",
                     [](const std::filesystem::path& path) {
                       // The right length this time, so the size check passes and the missing
                       // signature is what info reports.
                       test::WriteFileBytes(
                           path, std::vector<uint8_t>(kImageSize, 0));
                     },
                     "not a VQ2 volume: the boot sector has no 55 AA "
                     "signature"},
        BadImageCase{"DatCount200",
                     [](const std::filesystem::path& path) {
                       std::vector<uint8_t> image = test::NewVolumeBytes();
                       // Offset 16 of the MAT holds the number of DAT sectors, 6 on a plain new
                       // volume. The boot sector is left alone, so info gets past the MAT and
                       // fails at the DAT.
                       WriteU32(SectorOf(image, 1), 16, 200);
                       test::WriteFileBytes(path, image);
                     },
                     std::string("reading the DAT sectors ") + kRefused},
        BadImageCase{"MatAt5000",
                     [](const std::filesystem::path& path) {
                       std::vector<uint8_t> image = test::NewVolumeBytes();
                       // Offset 24 of the boot sector is the MAT's address. Sectors run from 0 to
                       // 2879, so 5000 lies far outside.
                       WriteU32(SectorOf(image, 0), 24, 5000);
                       test::WriteFileBytes(path, image);
                     },
                     std::string("reading the MAT sector ") + kRefused},
        BadImageCase{"RdtAt2880",
                     [](const std::filesystem::path& path) {
                       std::vector<uint8_t> image = test::NewVolumeBytes();
                       // Offset 28 is the root descriptor's address. 2880 is the first number past
                       // the last sector, 2879, so a bounds test that is off by one would let it
                       // through.
                       WriteU32(SectorOf(image, 0), 28, 2880);
                       test::WriteFileBytes(path, image);
                     },
                     std::string("reading the RDT sector ") + kRefused}),
    [](const auto& row) { return std::string(row.param.label); });

constexpr const char* kHelp =
    "vq2: make, inspect and change VQ2 file systems on 1.44 MB floppy image "
    "files\n"
    "Usage: vq2 [OPTIONS] SUBCOMMAND\n"
    "\n"
    "Options:\n"
    "  -h,--help                   Print this help message and exit\n"
    "  -V,--version                Display program version information and "
    "exit\n"
    "  --sync                      flush the image and every host file "
    "written to the medium before exiting (default: no flush; the system "
    "writes them back in its own time)\n"
    "\n"
    "Subcommands:\n"
    "  mkfs                        Write a new, empty VQ2 image file, as KIVO "
    "builds one\n"
    "  info                        Mount an image and show its volume "
    "information\n"
    "  mkdir                       Make a directory\n"
    "  rmdir                       Remove an empty directory\n"
    "  find                        Print the members whose names match, in "
    "slot order\n"
    "  ls                          List the members of a directory: address, "
    "type, attributes, size, date, time and name\n"
    "  put                         Record host files (with -r, folders) on "
    "the volume\n"
    "  get                         Copy files (with -r, directories) of the "
    "volume out to the host\n"
    "  rm                          Delete files (with -r, directories) of the "
    "volume\n"
    "  mv                          Move or rename files and directories\n"
    "  startup                     Show, record or delete the startup file "
    "the boot code loads\n"
    "  check                       Check a volume's consistency and repair "
    "what is found\n"
    "  mount                       Mount the volume as a folder, until 'vq2 "
    "umount MOUNTPOINT'\n"
    "  umount                      Unmount a volume and wait until the image "
    "is free\n"
    "  batch                       Run many sub-commands on one image, one a "
    "line, the image left out\n"
    "  defrag                      Move files and directories towards the "
    "start, so that the free space becomes one run\n"
    "  undelete                    Bring back a deleted file or directory "
    "that 'ls --deleted' shows whole\n"
    "  map                         Draw every sector of the disk by what it "
    "holds, on the terminal or as SVG or PNG\n"
    "  rescue                      Copy what can be read of a disk's image to "
    "a new image, with a rescue map to resume from\n"
    "  scan                        Find the images in folders and report "
    "each: its volume, its check and with --hash its files' digests\n"
    "  diff                        Tell what differs between two images: "
    "members, volume fields and, with --sectors, sectors\n"
    "  write                       Write a VQ2 image onto a floppy disk, track "
    "by track, reading each track back to verify it\n"
    "\n";

// Help is a success, sent to standard output, even where the same command without it would be a
// usage error: "info --help" needs no IMAGE. The texts are compared whole, so adding or rewording
// an option or sub-command means changing them here too.
TEST(CliHelpTest, HelpSucceedsOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--help"}, kHelp},
      {{"-h"}, kHelp},
      {{"info", "--help"},
       "Mount an image and show its volume information\n"
       "Usage: vq2 info [OPTIONS] IMAGE\n"
       "\n"
       "Positionals:\n"
       "  IMAGE TEXT REQUIRED         image file to read\n"
       "\n"
       "Options:\n"
       "  -h,--help                   Print this help message and exit\n"
       "  --json                      print the information as one JSON "
       "object instead\n"
       "\n"},
      {{"mkfs", "--help"},
       "Write a new, empty VQ2 image file, as KIVO builds one\n"
       "Usage: vq2 mkfs [OPTIONS] IMAGE\n"
       "\n"
       "Positionals:\n"
       "  IMAGE TEXT REQUIRED         image file to write, or medium to "
       "format\n"
       "\n"
       "Options:\n"
       "  -h,--help                   Print this help message and exit\n"
       "  --os TEXT                   operation system name, at most 16 "
       "characters (default \"QM-CORVANE v1.0b\")\n"
       "  --label TEXT                volume name, at most 64 characters "
       "(default \"NO NAME\")\n"
       "  --serial TEXT               volume serial number, as info shows it "
       "(XXXX-XXXX); default: random, or fixed by SOURCE_DATE_EPOCH\n"
       "  --force                     replace IMAGE if it exists, or format a "
       "medium that holds a VQ2 volume\n"
       "\n"},
  };
  for (const Case& c : cases) {
    // front() needs at least one argument, which every row above has.
    EXPECT_TRUE(Succeeded(Vq2(c.args), c.out)) << "vq2 " << c.args.front();
  }
}

// The expected text uses the VQ2_VERSION macro, so a new version number needs no change here.
TEST(CliVersionTest, VersionSucceedsOnStandardOutput) {
  for (const char* flag : {"--version", "-V"}) {
    EXPECT_TRUE(
        Succeeded(Vq2({flag}), std::string("vq2 ") + VQ2_VERSION + "\n"))
        << flag;
  }
}

// Status 2 is for a command line that cannot be understood; the failures in the tests above, where
// the command itself ran, give 1.
TEST_F(CliTest, UsageErrorsExitTwo) {
  const std::string image = Path("u.img");
  struct Case {
    std::vector<std::string> args;
    // The innermost command reached: "startup IMAGE set" without a file is reported by "vq2
    // startup set", while an unknown command is reported by "vq2" itself.
    std::string command;  // whose words and help: "vq2" or "vq2 mkfs"
    std::string says;     // the first line, after "COMMAND: "
  };
  // Some answers depend on detail: one surplus argument is quoted, while several are listed
  // unquoted and last first, so "a b" comes out as "b a". An unknown command gives the same
  // message with or without an image after it.
  const Case cases[] = {
      {{}, "vq2", "a sub-command is needed"},
      {{"--sync"}, "vq2", "a sub-command is needed"},
      {{"info"}, "vq2 info", "IMAGE is needed"},
      {{"mkfs"}, "vq2 mkfs", "IMAGE is needed"},
      {{"mkfs", "--bogus", image}, "vq2 mkfs", "unexpected argument '--bogus'"},
      {{"mkfs", "--os"}, "vq2 mkfs", "--os needs a value"},
      {{"info", image, image},
       "vq2 info",
       "unexpected argument '" + image + "'"},
      {{"info", image, "a", "b"}, "vq2 info", "unexpected arguments: b a"},
      {{"startup", image}, "vq2 startup", "a sub-command is needed"},
      {{"startup", image, "set"}, "vq2 startup set", "HOSTFILE is needed"},
      {{"frobnicate", image}, "vq2", "unknown command 'frobnicate'"},
      {{"frobnicate"}, "vq2", "unknown command 'frobnicate'"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Joins the arguments for the failure message. The first row has none, so it simply shows
    // "vq2".
    for (const std::string& arg : c.args) shown += " " + arg;
    // Two lines are expected, for example "vq2 info: IMAGE is needed" and then "Run 'vq2 info
    // --help' for usage."
    EXPECT_TRUE(Failed(Vq2(c.args), 2,
                       c.command + ": " + c.says + "\nRun '" + c.command +
                           " --help' for usage."))
        << "vq2" << shown;
    // The image is never made beforehand, so a file here would mean that a command ran despite the
    // error, as mkfs might after skipping --bogus.
    EXPECT_FALSE(std::filesystem::exists(image)) << "vq2" << shown;
  }
}

}  // namespace
}  // namespace vq2
