// A whole new image file, compared with the layout of a new volume.
#include "vq2/new_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Hex;
using test::SectorOf;

// Gives bare file names, sorted because directory_iterator promises no order. The tests compare
// the whole list with what should be there, so a temporary file left behind shows under whatever
// name it has. The folder must exist: the iterator throws otherwise.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One pair of names and the bytes they must leave in the image. Both fields are written as hex.
// os_field must spell out all sixteen bytes, zeros included, while volume_field holds only the
// name, and the test works out from its length where the zero fill starts.
struct NamesCase {
  const char* label;
  NewVolumeNames names;
  const char* os_field;      // boot sector bytes 48..63
  const char* volume_field;  // RDT bytes 64..127, before the zero fill
  const char* volume_read;   // the volume name as read back
};
// Test names and failure messages show the label only.
void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.label; }

class NewImageNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(NewImageNamesTest, HoldsTheLayoutOfANewVolume) {
  const NamesCase& c = GetParam();
  test::TempDir dir;
  test::FixedServices fixed;
  const std::filesystem::path image = dir / "new.img";

  Outcome built = BuildNewImage(image, c.names, fixed.services());
  ASSERT_TRUE(built.ok()) << static_cast<int>(built.step) << " " << built.code;

  // 2880 sectors of 512 bytes make 1474560. The number is written out so that a wrong kImageSize
  // cannot agree with itself.
  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  ASSERT_EQ(bytes.size(), 1474560u);

  // Sector 0: the template with the operating-system name in 48..63.
  std::array<uint8_t, kSectorSize> boot = test::NewBootSectorTable();
  // Each row gives the full sixteen bytes, so the copy covers the template's own name completely.
  // A shorter field would leave the tail of that name in the expected sector.
  std::vector<uint8_t> os_field = Hex(c.os_field);
  std::copy(os_field.begin(), os_field.end(), boot.begin() + 48);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), boot));

  // Sectors 1 to 7: the MAT and DAT builders' bytes.
  std::array<uint8_t, kSectorSize> mat{};
  // The expected bytes come from the builders themselves, so these comparisons settle where the
  // tables land in the file: the MAT at byte 512, the DAT from byte 1024, which is sector 2.
  BuildMatSector(mat);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 1), mat));
  std::array<uint8_t, kDatBytes> dat{};
  BuildDatTable(dat);
  EXPECT_TRUE(BytesEqual(std::span(bytes).subspan(1024, kDatBytes), dat));

  // Sector 8: the RDT of the fixed clock and random, with the volume name.
  std::array<uint8_t, kSectorSize> rdt{};
  // A fresh set of services, not the one the build has already drawn from, so that this RDT starts
  // from the same clock and random source.
  test::FixedServices same;
  BuildRdtSector(rdt, same.services());
  // Only the first 64 bytes are compared with the builder's sector. The builder is given no volume
  // name here, and the name starts at byte 64.
  EXPECT_TRUE(
      BytesEqual(SectorOf(bytes, 8).first(64), std::span(rdt).first(64)));
  std::vector<uint8_t> volume_field = Hex(c.volume_field);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 8).subspan(64, volume_field.size()),
                         volume_field));
  // Zeros must run from the end of the name to the end of the sector: for "ABC" from byte 67, for
  // a name of 64 characters from byte 128.
  EXPECT_TRUE(
      AllBytesAre(SectorOf(bytes, 8).subspan(64 + volume_field.size()), 0x00));
  EXPECT_EQ(DescriptorName(SectorOf(bytes, 8)), c.volume_read);

  // Sector 9: an empty root directory; then 0xF6 to the end.
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 9), 0x00));
  // Byte 5120 is the start of sector 10, the first one after the root directory's data.
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(5120), 0xF6));

  // Nothing but the image is left in the folder.
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"new.img"});
}

// Empty names fall back on the template's. The two full-width rows fill 16 and 64 bytes exactly,
// where a reader that relies on a closing zero would run on. The Latin-1 row must keep one byte a
// letter, E8 and E9 unchanged. The labels become test names, so they may hold only letters, digits
// and underscores, and must differ.
INSTANTIATE_TEST_SUITE_P(
    Names, NewImageNamesTest,
    ::testing::Values(
        NamesCase{"TemplateNames",
                  {"", ""},
                  "51 4D 2D 43 4F 52 56 41 4E 45 20 76 31 2E 30 62",
                  "4E 4F 20 4E 41 4D 45",
                  "NO NAME"},
        // Sixteen characters fill the field with no zero byte.
        NamesCase{"FullWidthOsShortVolume",
                  {"ABCDEFGHIJKLMNOP", "ABC"},
                  "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50",
                  "41 42 43",
                  "ABC"},
        NamesCase{"ShortOsFullWidthVolume",
                  {"VQ2",
                   "0123456789012345678901234567890123456789"
                   "012345678901234567890123"},
                  "56 51 32 00 00 00 00 00 00 00 00 00 00 00 00 00",
                  "30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35"
                  "36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31"
                  "32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37"
                  "38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33",
                  "0123456789012345678901234567890123456789"
                  "012345678901234567890123"},
        NamesCase{"Latin1Bytes",
                  {"Syst\xE8me", "Caf\xE9"},
                  "53 79 73 74 E8 6D 65 00 00 00 00 00 00 00 00 00",
                  "43 61 66 E9",
                  "Caf\xE9"}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(NewImageTest, ReplacesAnExistingFile) {
  test::TempDir dir;
  test::FixedServices fixed;
  const std::filesystem::path image = dir / "new.img";
  // Longer than an image, so that writing over it in place would show.
  test::WriteFileBytes(image, std::vector<uint8_t>(kImageSize + 4096, 0x5A));

  ASSERT_TRUE(BuildNewImage(image, {}, fixed.services()).ok());

  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  // Written over in place without being cut, the file would still have 1478656 bytes.
  ASSERT_EQ(bytes.size(), 1474560u);
  // No names were given, so the template is expected as it stands, with no field copied into it.
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), test::NewBootSectorTable()));
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(5120), 0xF6));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"new.img"});
}

TEST(NewImageTest, MissingFolderFailsAtCreateAndLeavesNothing) {
  test::TempDir dir;
  test::FixedServices fixed;
  const std::filesystem::path image = dir / "absent" / "new.img";

  Outcome built = BuildNewImage(image, {}, fixed.services());

  EXPECT_EQ(built.failure, Failure::kTransfer);
  EXPECT_EQ(built.step, Step::kCreateImage);
  EXPECT_GT(built.code, 0);
  // The missing parent folder must not be made on the way either.
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST(NewImageTest, ReadOnlyFolderFailsAtCreateAndLeavesNothing) {
  test::TempDir dir;
  const std::filesystem::path folder = dir / "locked";
  std::filesystem::create_directory(folder);
  // The ordinary user has to pass through the outer folder to reach the locked one. Mode 0555 then
  // lets that user look into the inner folder but create nothing there.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  // Root is not held back by mode bits, so the build runs without root's rights. The result comes
  // back as a number: 0 for the expected refusal, otherwise the first check that failed.
  const int status = test::AsOrdinaryUser([&folder] {
    test::FixedServices fixed;
    Outcome built = BuildNewImage(folder / "new.img", {}, fixed.services());
    if (built.failure != Failure::kTransfer) return 1;
    if (built.step != Step::kCreateImage) return 2;
    return built.code > 0 ? 0 : 3;
  });

  ::chmod(folder.c_str(), 0755);
  // The skip leaves the test at once, so it stands after the chmod that makes the folder writable
  // again.
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0)
      << "1: not a transfer failure, 2: another step, 3: no code";
  EXPECT_TRUE(FolderEntries(folder).empty());
}

// Here the folder can be written to, so creating the image succeeds and the fault comes only at
// kFinishImage: a file cannot take the place of a directory. By then there is a temporary file to
// clear away.
TEST(NewImageTest, TargetThatIsAFolderFailsAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  test::FixedServices fixed;
  const std::filesystem::path target = dir / "new.img";
  std::filesystem::create_directory(target);

  Outcome built = BuildNewImage(target, {}, fixed.services());

  EXPECT_EQ(built.failure, Failure::kTransfer);
  EXPECT_EQ(built.step, Step::kFinishImage);
  EXPECT_GT(built.code, 0);
  EXPECT_TRUE(std::filesystem::is_directory(target));
  // Nothing may have been put inside the directory that has the image's name.
  EXPECT_TRUE(std::filesystem::is_empty(target));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"new.img"});
}

}  // namespace
}  // namespace vq2
