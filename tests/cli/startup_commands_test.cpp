// vq2 startup IMAGE set / info / rm run in-process: what they write on the
// image, what they print, and the refusals that write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/layout.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Failed;
using test::Hex;
using test::SectorOf;
using test::Succeeded;

// The DAT starts at sector 2 (2 * 512 = 1024) and holds one byte for each sector, so the entry of
// sector n is at kDatOffset + n. In these tests an entry of 0x90 is a free sector.
constexpr std::size_t kDatOffset = 1024;

using test::Vq2;
using test::Vq2Result;

// Each test starts from a new image, where the first free sector is 10. A startup file set on it
// therefore has its descriptor at sector 10 and its data from sector 11 on, and the tests below
// use those numbers as literals.
class StartupCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Succeeded(Vq2({"mkfs", image_}))); }

  // Writes a host file beside the image and returns its path. The bytes count 1, 2, ... 251 and
  // start again, so none is 0 and zero padding after the data can be told from the data. The
  // period does not divide 512, so sectors differ too: the second one starts with 512 % 251 + 1 =
  // 11.
  std::string Host(const std::string& name, std::size_t size) {
    std::string path = (dir_ / name).string();
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
      bytes[i] = static_cast<uint8_t>(i % 251 + 1);
    }
    test::WriteFileBytes(path, bytes);
    return path;
  }
  // Reads the image anew at each call. A change to the returned bytes reaches the volume only when
  // a test writes them back.
  std::vector<uint8_t> ImageBytes() const {
    return test::ReadFileBytes(image_);
  }

  test::TempDir dir_;
  // Must stay below dir_: members are initialized in the order of their declaration, and this one
  // is built from dir_.
  const std::string image_ = (dir_ / "a.img").string();
};

TEST_F(StartupCommandsTest, SetRecordsTheHostFileAndInfoShowsIt) {
  ASSERT_TRUE(Succeeded(Vq2({"startup", image_, "set", Host("HELLO.COM", 3)})));

  std::vector<uint8_t> bytes = ImageBytes();
  // Bytes 20 to 23 of the boot sector hold the address of the descriptor, low byte first: 0A 00 00
  // 00 is sector 10.
  EXPECT_TRUE(
      BytesEqual(SectorOf(bytes, 0).subspan(20, 4), Hex("0A 00 00 00")));
  // The entries of sectors 10, 11 and 12: the descriptor, the one data sector that 3 bytes need,
  // and the first sector still free.
  EXPECT_TRUE(BytesEqual(std::span(bytes).subspan(kDatOffset + 10, 3),
                         Hex("06 07 90")));
  // A view into bytes, not a copy: the stamp copied through it further down changes bytes, which
  // is then written back to the image.
  auto fdt = SectorOf(bytes, 10);
  EXPECT_TRUE(
      BytesEqual(fdt.subspan(16, 16),
                 Hex("01 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00")));
  // The name starts at byte 64, and the zero after it shows that the field is filled up.
  EXPECT_TRUE(
      BytesEqual(fdt.subspan(64, 10), Hex("48 45 4C 4C 4F 2E 43 4F 4D 00")));
  // The fourth byte is 0 because the rest of the data sector is padded; the host file has only 01
  // 02 03.
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 11).first(4), Hex("01 02 03 00")));
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 9), 0x00));  // no directory entry

  // The five lines come from the descriptor: give it a known stamp.
  const std::vector<uint8_t> stamp = Hex("20 26 03 05 09 08 07 00");
  // The modification stamp is at byte 56 and keeps its decimal digits as hex digits, year first:
  // 20 26 03 05 is 5 March 2026, which info prints day first.
  std::copy(stamp.begin(), stamp.end(), fdt.begin() + 56);
  test::WriteFileBytes(image_, bytes);
  EXPECT_TRUE(Succeeded(Vq2({"startup", image_, "info"}),
                        "FS Startup File Name : HELLO.COM\n"
                        "Attributes : rw-------\n"
                        "File Size : 3 bytes\n"
                        "Last Modification Date : 05/03/2026\n"
                        "Last Modification Time : 09:08:07\n"));
}

struct NameCase {
  const char* label;
  std::string host_name;
  std::vector<std::string> name_argument;  // empty: none given
  std::string stored;                      // Latin-1, in bytes 64..127
  std::string shown;                       // UTF-8, as info prints it
};
// GoogleTest finds this by the type's namespace and names a failing row by its label, not by a
// dump of its bytes.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

// 26 + 26 + 10 + 2 = 64 characters, the longest name allowed. One more character makes the 65-byte
// name among the refusals.
const std::string k64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

class StartupNameTest : public StartupCommandsTest,
                        public ::testing::WithParamInterface<NameCase> {};

TEST_P(StartupNameTest, StoresLatin1AndPrintsUtf8) {
  const NameCase& c = GetParam();
  std::vector<std::string> args{"startup", image_, "set",
                                Host(c.host_name, 10)};
  // With an empty name_argument the command ends at the host path, and the name stored is the last
  // part of that path.
  args.insert(args.end(), c.name_argument.begin(), c.name_argument.end());
  ASSERT_TRUE(Succeeded(Vq2(args)));

  std::vector<uint8_t> bytes = ImageBytes();
  // Comparing all 64 bytes also proves that the rest of the field is zero. A name of 64 bytes
  // fills it and has no zero after it.
  std::vector<uint8_t> expected(64, 0);
  std::copy(c.stored.begin(), c.stored.end(), expected.begin());
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 10).subspan(64, 64), expected));
  // The date can be a literal because a run given no services of its own stamps a fixed time, 21
  // December 2026, 03:14:27.
  EXPECT_TRUE(Succeeded(Vq2({"startup", image_, "info"}),
                        "FS Startup File Name : " + c.shown +
                            "\n"
                            "Attributes : rw-------\n"
                            "File Size : 10 bytes\n"
                            "Last Modification Date : 21/12/2026\n"
                            "Last Modification Time : 03:14:27\n"));
}

// The two Latin-1 rows give names in UTF-8, where the u-umlaut is C3 BC, and expect one byte in
// the image, FC. The literals are split before the "e" because a hex escape takes in every hex
// digit that follows: "\x9Fe" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Names, StartupNameTest,
    ::testing::Values(
        NameCase{"HostFileName", "prog.bin", {}, "prog.bin", "prog.bin"},
        NameCase{"GivenName", "prog.bin", {"BOOT.COM"}, "BOOT.COM", "BOOT.COM"},
        NameCase{
            "InnerBlank", "prog.bin", {"BOOT COM"}, "BOOT COM", "BOOT COM"},
        NameCase{"Latin1Name",
                 "prog.bin",
                 {"Gr\xC3\xBC\xC3\x9F"
                  "e"},
                 "Gr\xFC\xDF"
                 "e",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e"},
        NameCase{"Latin1HostFileName",
                 "\xC3\x89T\xC3\x89.COM",
                 {},
                 "\xC9T\xC9.COM",
                 "\xC3\x89T\xC3\x89.COM"},
        NameCase{"SixtyFourBytes", "prog.bin", {k64}, k64, k64}),
    [](const auto& row) { return std::string(row.param.label); });

struct RefusalCase {
  const char* label;
  // Extra arguments after "startup IMAGE"; "HOST" becomes a 10-byte host
  // file, "EMPTY" an empty one, "FOLDER" a folder, "MISSING" a file that is
  // not there.
  std::vector<std::string> args;
  // What follows "vq2: IMAGE: "; "{dir}" stands for the test's folder.
  std::string says;
  // Needed by the row that refuses a second set: without it the volume has no startup file, and
  // that set would succeed.
  bool configure_first = false;  // a startup file is set beforehand
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

class StartupRefusalTest : public StartupCommandsTest,
                           public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartupRefusalTest, PrintsOneLineAndWritesNothing) {
  const RefusalCase& c = GetParam();
  if (c.configure_first) {
    ASSERT_TRUE(
        Succeeded(Vq2({"startup", image_, "set", Host("FIRST.COM", 5)})));
  }
  // The words of a row are replaced here, not in the table, because the temporary folder exists
  // only once the test runs. Words that are no placeholder, such as the sub-command and the name,
  // pass unchanged.
  std::vector<std::string> args{"startup", image_};
  for (const std::string& word : c.args) {
    if (word == "HOST") {
      args.push_back(Host("HOST.COM", 10));
    } else if (word == "EMPTY") {
      args.push_back(Host("EMPTY.COM", 0));
    } else if (word == "FOLDER") {
      args.push_back(dir_.path().string());
    } else if (word == "MISSING") {
      args.push_back((dir_ / "MISSING.COM").string());
    } else {
      args.push_back(word);
    }
  }
  std::string says = c.says;
  // Replaces the first "{dir}" only, 5 characters long; a row that used it twice would keep the
  // second.
  if (std::size_t at = says.find("{dir}"); at != std::string::npos) {
    says.replace(at, 5, dir_.path().string());
  }
  // Taken after the optional first set, so that the comparison covers the refused command alone.
  const std::vector<uint8_t> before = ImageBytes();

  EXPECT_TRUE(Failed(Vq2(args), 1, "vq2: " + image_ + ": " + says));
  EXPECT_TRUE(BytesEqual(ImageBytes(), before));
}

// Starts with the quote that closes the name: "the name 'A/B" + kForbidden reads "the name 'A/B'
// must not hold any of ...".
const std::string kForbidden =
    "' must not hold any of '/', '?', '*', ':' and '\\'";

INSTANTIATE_TEST_SUITE_P(
    Refusals, StartupRefusalTest,
    ::testing::Values(
        RefusalCase{"SetWhenConfigured",
                    {"set", "HOST"},
                    "a startup file is configured already: delete it first",
                    true},
        RefusalCase{"EmptyHostFile",
                    {"set", "EMPTY"},
                    "{dir}/EMPTY.COM: the file is empty"},
        RefusalCase{
            "HostFolder", {"set", "FOLDER"}, "{dir}: not a regular file"},
        RefusalCase{"NameOf65Bytes",
                    {"set", "HOST", k64 + "!"},
                    "the name must not be more than 64 bytes (it has 65)"},
        RefusalCase{"NameWithSlash",
                    {"set", "HOST", "A/B"},
                    "the name 'A/B" + kForbidden},
        RefusalCase{"NameWithQuestionMark",
                    {"set", "HOST", "A?B"},
                    "the name 'A?B" + kForbidden},
        RefusalCase{"NameWithStar",
                    {"set", "HOST", "A*B"},
                    "the name 'A*B" + kForbidden},
        RefusalCase{"NameWithColon",
                    {"set", "HOST", "A:B"},
                    "the name 'A:B" + kForbidden},
        RefusalCase{"NameWithBackslash",
                    {"set", "HOST", "A\\B"},
                    "the name 'A\\B" + kForbidden},
        RefusalCase{"NameOutsideWindows1252",
                    {"set", "HOST", "\xE6\x97\xA5"},
                    "the name '\xE6\x97\xA5' holds a character outside "
                    "Windows-1252"},
        RefusalCase{"BlankName",
                    {"set", "HOST", "   "},
                    "'   ': a name must not start or end with a blank"},
        RefusalCase{"PaddedName",
                    {"set", "HOST", "  BOOT COM  "},
                    "'  BOOT COM  ': a name must not start or end with a "
                    "blank"},
        RefusalCase{"InfoWithoutStartupFile",
                    {"info"},
                    "no startup file is configured"},
        RefusalCase{
            "RmWithoutStartupFile", {"rm"}, "no startup file is configured"}),
    [](const auto& row) { return std::string(row.param.label); });

// One sector too many: the data alone would fill all 2870 free sectors, and the descriptor needs
// one more, hence 2871.
TEST_F(StartupCommandsTest, SetRefusesAFileLargerThanTheFreeSpace) {
  const std::vector<uint8_t> before = ImageBytes();
  EXPECT_TRUE(
      Failed(Vq2({"startup", image_, "set", Host("BIG.COM", 2870 * 512)}), 1,
             "vq2: " + image_ +
                 ": not enough free space: 2871 sectors needed, 2870 free, "
                 "largest free run 2870"));
  EXPECT_TRUE(BytesEqual(ImageBytes(), before));
}

TEST_F(StartupCommandsTest, WarnsAboutAFileTheBootCodeCannotLoad) {
  struct Case {
    std::size_t size;
    std::string err;
  };
  // 65024 is 127 * 512, the most the boot code loads; one byte more starts a 128th data sector.
  const Case cases[] = {
      {65024, ""},
      {65025,
       "vq2: " + image_ +
           ": warning: the startup file 'S.COM' has 128 data sectors; the "
           "boot code loads at most 127 (65024 bytes), so it will not "
           "start\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // A new volume for each size, since set refuses while a startup file is configured.
    ASSERT_TRUE(Succeeded(Vq2({"mkfs", "--force", image_})));
    Vq2Result set = Vq2({"startup", image_, "set", Host("S.COM", c.size)});
    // The three results are checked one by one because the second case exits with 0 and still
    // prints a warning on standard error.
    EXPECT_EQ(set.status, 0);
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err, c.err);
    // Recorded either way.
    std::vector<uint8_t> bytes = ImageBytes();
    EXPECT_EQ(ReadU32(SectorOf(bytes, 0), 20), 10u);
    EXPECT_EQ(ReadU32(SectorOf(bytes, 10), 28), c.size);
  }
}

TEST_F(StartupCommandsTest, RmDeletesItAndANewOneCanBeSet) {
  // 600 bytes take two data sectors, so the file covers sectors 10 to 12, the three DAT entries
  // checked after rm.
  ASSERT_TRUE(Succeeded(Vq2({"startup", image_, "set", Host("OLD.COM", 600)})));

  ASSERT_TRUE(Succeeded(Vq2({"startup", image_, "rm"})));
  std::vector<uint8_t> bytes = ImageBytes();
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), test::NewBootSectorTable()));
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(kDatOffset + 10, 3), 0x90));
  // 36 0B is 0x0B36 = 2870, the free sectors of a new volume, and 0A is sector 10, where the freed
  // run begins.
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 1).subspan(20, 8),
                         Hex("36 0B 00 00 0A 00 00 00")));
  // The descriptor's sector is free in the DAT but not wiped: rm leaves its mark there.
  EXPECT_EQ(SectorOf(bytes, 10)[2], 'E');

  // Set at another time: info shows the new file's own stamp.
  test::FixedServices later;
  later.clock.now = {2027, 8, 9, 10, 11, 12};
  // This set succeeding shows that rm cleared the pointer; otherwise it would be refused as
  // configured already.
  ASSERT_TRUE(Succeeded(
      Vq2({"startup", image_, "set", Host("NEW.COM", 1)}, later.services())));
  EXPECT_TRUE(Succeeded(Vq2({"startup", image_, "info"}),
                        "FS Startup File Name : NEW.COM\n"
                        "Attributes : rw-------\n"
                        "File Size : 1 bytes\n"
                        "Last Modification Date : 09/08/2027\n"
                        "Last Modification Time : 10:11:12\n"));
}

TEST_F(StartupCommandsTest, InfoAndRmRefuseAPointerToNoFileDescriptor) {
  // The boot sector points at the root directory's data sector.
  std::vector<uint8_t> bytes = ImageBytes();
  // Sector 9 is all zeros on a new volume, so it cannot pass for the descriptor of a file.
  WriteU32(SectorOf(bytes, 0), 20, 9);
  test::WriteFileBytes(image_, bytes);

  // Both commands can run on the same image because neither may write to it; the comparison is
  // with the changed bytes, not with those of mkfs.
  for (const char* command : {"info", "rm"}) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(Failed(Vq2({"startup", image_, command}), 1,
                       "vq2: " + image_ +
                           ": the startup file's descriptor at sector 9: not "
                           "a file"));
    EXPECT_TRUE(BytesEqual(ImageBytes(), bytes));
  }
}

// Errors in the command line exit with 2, whereas a command refused because of the volume or the
// host file exits with 1.
TEST_F(StartupCommandsTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"startup", image_}, "vq2 startup: a sub-command is needed"},
      {{"startup", image_, "set"}, "vq2 startup set: HOSTFILE is needed"},
      {{"startup", image_, "unknown"}, "vq2 startup: a sub-command is needed"},
      {{"startup", image_, "info", "extra"},
       "vq2 startup info: unexpected argument 'extra'"},
  };
  for (const Case& c : cases) {
    const std::string line = c.says;
    // The part before the colon is the command whose help is suggested: "vq2 startup set: HOSTFILE
    // is needed" leads to "Run 'vq2 startup set --help' for usage." An unknown sub-command gets
    // the hint of "vq2 startup" itself.
    const std::string command = line.substr(0, line.find(':'));
    EXPECT_TRUE(Failed(Vq2(c.args), 2,
                       line + "\nRun '" + command + " --help' for usage."))
        << c.args.back();
  }
}

}  // namespace
}  // namespace vq2
