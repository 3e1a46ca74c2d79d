// vq2 run in-process: mkfs and info, their messages and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/templates.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Hex;
using test::SectorOf;

using test::Vq2;
using test::Vq2Result;

using test::LinesOf;

// One line "vq2: ..." on standard error that names the image.
::testing::AssertionResult OneErrorLineNaming(const std::string& err,
                                              const std::string& image) {
  std::vector<std::string> lines = LinesOf(err);
  if (lines.size() != 1 || err.back() != '\n') {
    return ::testing::AssertionFailure() << "not one line: \"" << err << "\"";
  }
  if (lines[0].rfind("vq2: ", 0) != 0) {
    return ::testing::AssertionFailure()
           << "no \"vq2: \" in front: " << lines[0];
  }
  if (lines[0].find(image) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "does not name " << image << ": " << lines[0];
  }
  return ::testing::AssertionSuccess();
}

// The seven lines info prints for a new volume with these names.
std::string NewVolumeInfo(const std::string& os_name, const std::string& label,
                          const std::string& serial) {
  return "Operation System Name : " + os_name +
         "\n\nFS Volume Name : " + label + "\nVolume Serial No : " + serial +
         "\n\nVolume Size : 2880 sectors  ( 1474560 bytes )"
         "\nFree Sectors : 2870  ( 1469440 bytes )\n";
}

// The serial text of an image's RDT.
std::string SerialOf(std::vector<uint8_t>& image) {
  return SerialText(SectorOf(image, 8).subspan<28, 4>());
}

class CliTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  test::TempDir dir_;
};

TEST_F(CliTest, MkfsThenInfoShowsTheNewVolume) {
  const std::string image = Path("a.img");
  Vq2Result mkfs = Vq2({"mkfs", image});
  EXPECT_EQ(mkfs.status, 0);
  EXPECT_EQ(mkfs.err, "");

  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  Vq2Result info = Vq2({"info", image});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err, "");
  EXPECT_EQ(info.out,
            NewVolumeInfo("QM-CORVANE v1.0b", "NO NAME", SerialOf(bytes)));
}

TEST_F(CliTest, PlainMkfsWritesTheBootSectorTableAndTheLayout) {
  const std::string image = Path("a.img");
  ASSERT_EQ(Vq2({"mkfs", image}).status, 0);
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), test::NewBootSectorTable()));
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 1).first(28),
                         Hex("4D 41 54 00 40 0B 00 00 00 00 00 00 02 00 00 00"
                             "06 00 00 00 36 0B 00 00 0A 00 00 00")));
  EXPECT_EQ(DescriptorName(SectorOf(bytes, 8)), "NO NAME");
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 9), 0x00));
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(5120), 0xF6));
  // Only the image is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(CliTest, MkfsRefusesAnExistingImageWithoutForce) {
  const std::string image = Path("a.img");
  const std::vector<uint8_t> old = Hex("01 02 03 04 05");
  test::WriteFileBytes(image, old);

  Vq2Result refused = Vq2({"mkfs", image});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(OneErrorLineNaming(refused.err, image));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(image), old));

  Vq2Result forced = Vq2({"mkfs", "--force", image});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "");
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), test::NewBootSectorTable()));
}

TEST_F(CliTest, MkfsIntoAMissingFolderFails) {
  const std::string image = Path("absent/a.img");
  Vq2Result result = Vq2({"mkfs", image});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(OneErrorLineNaming(result.err, image));
  EXPECT_FALSE(std::filesystem::exists(Path("absent")));
}

const std::string k16 = "ABCDEFGHIJKLMNOP";
const std::string k64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const std::string kE16 = [] {  // sixteen e-acute: 32 bytes of UTF-8
  std::string text;
  for (int i = 0; i < 16; ++i) text += "\xC3\xA9";
  return text;
}();

struct NameCase {
  const char* label;
  const char* option;  // "--os" or "--label"
  std::string value;
  bool accepted;
  std::string stored;  // Latin-1 bytes in the field when accepted
};
// Test names and failure messages show the label only.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class MkfsNameTest : public ::testing::TestWithParam<NameCase> {
 protected:
  test::TempDir dir_;
};

TEST_P(MkfsNameTest, ChecksTheNameAndStoresItTrimmed) {
  const NameCase& c = GetParam();
  const std::string image = (dir_ / "n.img").string();
  Vq2Result result = Vq2({"mkfs", c.option, c.value, image});
  if (!c.accepted) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(OneErrorLineNaming(result.err, image));
    EXPECT_FALSE(std::filesystem::exists(image));
    return;
  }
  ASSERT_EQ(result.status, 0) << result.err;
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  const bool os = std::string(c.option) == "--os";
  std::span<const uint8_t> field = os ? SectorOf(bytes, 0).subspan(48, 16)
                                      : SectorOf(bytes, 8).subspan(64, 64);
  std::vector<uint8_t> expected(field.size(), 0);
  std::copy(c.stored.begin(), c.stored.end(), expected.begin());
  EXPECT_TRUE(BytesEqual(field, expected));
}

INSTANTIATE_TEST_SUITE_P(
    Names, MkfsNameTest,
    ::testing::Values(
        NameCase{"Os16", "--os", k16, true, k16},
        NameCase{"Os17", "--os", k16 + "Q", false, ""},
        NameCase{"Os16WithBlanks", "--os", "  " + k16 + "  ", true, k16},
        NameCase{"OsShortTrimmed", "--os", "  VQ2 ", true, "VQ2"},
        NameCase{"OsAllBlanksIsTheTemplate", "--os", "   ", true,
                 "QM-CORVANE v1.0b"},
        NameCase{"OsSixteenLatin1Letters", "--os", kE16, true,
                 std::string(16, '\xE9')},
        NameCase{"OsSeventeenLatin1Letters", "--os", kE16 + "\xC3\xA9", false,
                 ""},
        NameCase{"OsNotLatin1", "--os", "\xE6\x97\xA5\xE6\x9C\xAC", false, ""},
        NameCase{"Label64", "--label", k64, true, k64},
        NameCase{"Label65", "--label", k64 + "x", false, ""},
        NameCase{"LabelTrimmed", "--label", "  DOCS  ", true, "DOCS"},
        NameCase{"LabelLatin1", "--label", "Caf\xC3\xA9", true, "Caf\xE9"},
        NameCase{"LabelNotLatin1", "--label", "\xCE\xA9mega", false, ""},
        NameCase{"LabelNotUtf8", "--label", "Caf\xE9", false, ""}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(CliTest, InfoShowsTheNamesGiven) {
  const std::string image = Path("named.img");
  ASSERT_EQ(
      Vq2({"mkfs", "--os", " VQ2 ", "--label", " Caf\xC3\xA9 ", image}).status,
      0);
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);
  Vq2Result info = Vq2({"info", image});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.out, NewVolumeInfo("VQ2", "Caf\xC3\xA9", SerialOf(bytes)));
}

TEST_F(CliTest, InfoWorksOnAReadOnlyImage) {
  const std::string image = Path("ro.img");
  ASSERT_EQ(Vq2({"mkfs", image}).status, 0);
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  Vq2Result info = Vq2({"info", image});
  EXPECT_EQ(info.status, 0);
  EXPECT_EQ(info.err, "");
  EXPECT_EQ(info.out,
            NewVolumeInfo("QM-CORVANE v1.0b", "NO NAME", SerialOf(bytes)));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(image), bytes));
}

struct BadImageCase {
  const char* label;
  // Writes the file under test at path, or nothing for a missing file.
  void (*make)(const std::filesystem::path& path);
};
// Test names and failure messages show the label only.
void PrintTo(const BadImageCase& c, std::ostream* out) { *out << c.label; }

class InfoBadImageTest : public ::testing::TestWithParam<BadImageCase> {
 protected:
  test::TempDir dir_;
};

TEST_P(InfoBadImageTest, FailsWithOneLineNamingTheFile) {
  const std::filesystem::path path = dir_ / "bad.img";
  GetParam().make(path);
  const bool is_file = std::filesystem::is_regular_file(path);
  const std::vector<uint8_t> before =
      is_file ? test::ReadFileBytes(path) : std::vector<uint8_t>{};
  Vq2Result result = Vq2({"info", path.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(OneErrorLineNaming(result.err, path.string()));
  if (is_file) {
    EXPECT_TRUE(BytesEqual(test::ReadFileBytes(path), before));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, InfoBadImageTest,
    ::testing::Values(
        BadImageCase{"Missing", [](const std::filesystem::path&) {}},
        BadImageCase{"OneByteShort",
                     [](const std::filesystem::path& path) {
                       test::WriteFileBytes(
                           path, std::vector<uint8_t>(kImageSize - 1, 0));
                     }},
        BadImageCase{"Empty",
                     [](const std::filesystem::path& path) {
                       test::WriteFileBytes(path, std::vector<uint8_t>{});
                     }},
        BadImageCase{"Folder",
                     [](const std::filesystem::path& path) {
                       std::filesystem::create_directory(path);
                     }},
        BadImageCase{"AllZero",
                     [](const std::filesystem::path& path) {
                       test::WriteFileBytes(
                           path, std::vector<uint8_t>(kImageSize, 0));
                     }},
        BadImageCase{"DatCount200",
                     [](const std::filesystem::path& path) {
                       std::vector<uint8_t> image = test::NewVolumeBytes();
                       WriteU32(SectorOf(image, 1), 16, 200);
                       test::WriteFileBytes(path, image);
                     }},
        BadImageCase{"MatAt5000",
                     [](const std::filesystem::path& path) {
                       std::vector<uint8_t> image = test::NewVolumeBytes();
                       WriteU32(SectorOf(image, 0), 24, 5000);
                       test::WriteFileBytes(path, image);
                     }},
        BadImageCase{"RdtAt2880",
                     [](const std::filesystem::path& path) {
                       std::vector<uint8_t> image = test::NewVolumeBytes();
                       WriteU32(SectorOf(image, 0), 28, 2880);
                       test::WriteFileBytes(path, image);
                     }}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(CliHelpTest, HelpSucceedsOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {{"--help"}, {"mkfs", "info"}},
      {{"-h"}, {"mkfs", "info"}},
      {{"info", "--help"}, {"IMAGE"}},
      {{"mkfs", "--help"}, {"IMAGE", "--os", "--label", "--force"}},
  };
  for (const Case& c : cases) {
    Vq2Result result = Vq2(c.args);
    EXPECT_EQ(result.status, 0) << c.args.front();
    EXPECT_EQ(result.err, "");
    for (const std::string& word : c.mentions) {
      EXPECT_NE(result.out.find(word), std::string::npos)
          << word << " missing from: " << result.out;
    }
  }
}

TEST_F(CliTest, UsageErrorsExitTwo) {
  const std::string image = Path("u.img");
  const std::vector<std::string> cases[] = {
      {},
      {"info"},
      {"mkfs"},
      {"mkfs", "--bogus", image},
      {"mkfs", "--os"},
      {"info", image, image},
      {"frobnicate", image},
  };
  for (const auto& args : cases) {
    Vq2Result result = Vq2(args);
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    EXPECT_EQ(result.status, 2) << "vq2" << shown;
    EXPECT_EQ(result.out, "") << "vq2" << shown;
    EXPECT_EQ(result.err.rfind("vq2: ", 0), 0u)
        << "vq2" << shown << ": " << result.err;
    EXPECT_FALSE(std::filesystem::exists(image)) << "vq2" << shown;
  }
}

}  // namespace
}  // namespace vq2
