// A whole new image file, compared with the layout of a new volume, and the
// new-image device under it.
#include "vq2/host/new_image_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vq2/sector_device.h"
#include "vq2/templates.h"

namespace vq2::host {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Hex;
using test::SectorOf;

// Returns the names sorted, because directory_iterator gives entries in no set order. The tests
// compare the result with an exact list, so a temporary file left beside the image makes them
// fail.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One pair of names and the bytes they must leave on the image. os_field spells out all 16 bytes,
// trailing zeros included. volume_field stops at the last character, and the test checks the rest
// of the sector for zeros.
struct NamesCase {
  const char* label;
  VolumeNames names;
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

  // The fixed clock and random make the RDT repeatable, so the whole image can be compared byte
  // for byte.
  Outcome built = BuildNewImage(image, c.names, fixed.services());
  ASSERT_TRUE(built.ok()) << static_cast<int>(built.step) << " " << built.code;

  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  // 1474560 is 2880 sectors of 512 bytes. It is written out here, so the check does not lean on
  // kImageSize.
  ASSERT_EQ(bytes.size(), 1474560u);

  // Sector 0: the template with the operating-system name in 48..63.
  std::array<uint8_t, kSectorSize> boot = test::NewBootSectorTable();
  std::vector<uint8_t> os_field = Hex(c.os_field);
  // os_field must hold exactly 16 bytes: a shorter list would leave the end of the template's own
  // name in the expected sector, and a longer one would run past byte 63.
  std::copy(os_field.begin(), os_field.end(), boot.begin() + 48);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), boot));

  // Sectors 1 to 7: the MAT and DAT builders' bytes.
  std::array<uint8_t, kSectorSize> mat{};
  BuildMatSector(mat);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 1), mat));
  std::array<uint8_t, kDatBytes> dat{};
  BuildDatTable(dat);
  // Byte 1024 is 2 * 512, the start of sector 2, and the table runs up to the RDT in sector 8.
  EXPECT_TRUE(BytesEqual(std::span(bytes).subspan(1024, kDatBytes), dat));

  // Sector 8: the RDT of the fixed clock and random, with the volume name.
  std::array<uint8_t, kSectorSize> rdt{};
  // A second set of services starts from the same state as the first had before the build. Using
  // fixed again would make the expected RDT depend on what BuildNewImage already drew from it.
  test::FixedServices same;
  BuildRdtSector(rdt, same.services());
  // The comparison with the builder stops at byte 64, where the volume name begins, since
  // BuildRdtSector is not given the case's names.
  EXPECT_TRUE(
      BytesEqual(SectorOf(bytes, 8).first(64), std::span(rdt).first(64)));
  std::vector<uint8_t> volume_field = Hex(c.volume_field);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 8).subspan(64, volume_field.size()),
                         volume_field));
  // The zeros run from the end of the name to the end of the sector. For "ABC" that is bytes 67 to
  // 511, and for a name of 64 characters bytes 128 to 511.
  EXPECT_TRUE(
      AllBytesAre(SectorOf(bytes, 8).subspan(64 + volume_field.size()), 0x00));
  // A name of full width has no zero byte of its own after it within the field, so reading it back
  // also shows that the reader stops at 64 characters.
  EXPECT_EQ(DescriptorName(SectorOf(bytes, 8)), c.volume_read);

  // Sector 9: an empty root directory; then 0xF6 to the end.
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 9), 0x00));
  // 5120 is 10 * 512, so this covers sectors 10 to 2879.
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(5120), 0xF6));

  // Nothing but the image is left in the folder.
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"new.img"});
}

// The label becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores, as GoogleTest requires. The long volume name is 40 + 24 = 64
// characters, the full width of its field.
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

  // Empty names leave the template's own names in place, so sector 0 can be compared below with
  // the unchanged template.
  ASSERT_TRUE(BuildNewImage(image, {}, fixed.services()).ok());

  std::vector<uint8_t> bytes = test::ReadFileBytes(image);
  // If the old file were written over without being cut, its last 4096 bytes would remain and the
  // size would be 1478656.
  ASSERT_EQ(bytes.size(), 1474560u);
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
  // The exact errno is left open here; what counts is that the host's error number is passed on.
  EXPECT_GT(built.code, 0);
  // The missing parent folder must not be created on the way to the image.
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  EXPECT_TRUE(FolderEntries(dir.path()).empty());
}

TEST(NewImageTest, ReadOnlyFolderFailsAtCreateAndLeavesNothing) {
  test::TempDir dir;
  const std::filesystem::path folder = dir / "locked";
  std::filesystem::create_directory(folder);
  // The ordinary user must be able to pass through the temporary folder. Otherwise the failure
  // would come from there and not from the read-only folder under test.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Without write permission no entry can be made in the folder. Root is not held back by these
  // bits, so the build below runs as an ordinary user.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  // The lambda answers with a number instead of using test assertions. Zero means all three checks
  // held, and the other values say which one failed first.
  const int status = test::AsOrdinaryUser([&folder] {
    test::FixedServices fixed;
    Outcome built = BuildNewImage(folder / "new.img", {}, fixed.services());
    if (built.failure != Failure::kTransfer) return 1;
    if (built.step != Step::kCreateImage) return 2;
    return built.code > 0 ? 0 : 3;
  });

  ::chmod(folder.c_str(), 0755);
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0)
      << "1: not a transfer failure, 2: another step, 3: no code";
  EXPECT_TRUE(FolderEntries(folder).empty());
}

// A folder can never take the image, so it is refused before anything is
// written.
TEST(NewImageTest, TargetThatIsAFolderFailsAtCreateAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  test::FixedServices fixed;
  const std::filesystem::path target = dir / "new.img";
  std::filesystem::create_directory(target);

  Outcome built = BuildNewImage(target, {}, fixed.services());

  // The error must belong to the create step. Were the folder noticed only when the finished image
  // takes its name, the step would be a later one.
  EXPECT_EQ(built, Outcome::TransferFailed(Step::kCreateImage, EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_TRUE(std::filesystem::is_empty(target));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"new.img"});
}

TEST(NewImageTest, ALinkIsFollowedAndStaysALink) {
  test::TempDir dir;
  test::FixedServices fixed;
  test::WriteFileBytes(dir / "real.img", std::vector<uint8_t>{1, 2, 3});
  // The link's text is relative, so it is resolved against the folder that holds the link and not
  // against the working directory.
  std::filesystem::create_symlink("real.img", dir / "link.img");

  ASSERT_TRUE(BuildNewImage(dir / "link.img", {}, fixed.services()).ok());

  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.img"));
  // Comparing with a whole new volume also shows that nothing of the three old bytes is left.
  EXPECT_EQ(test::ReadFileBytes(dir / "real.img"), test::NewVolumeBytes());
  EXPECT_EQ(FolderEntries(dir.path()),
            (std::vector<std::string>{"link.img", "real.img"}));
}

// Logs '+' when a step begins and '-' when it is done. The eight steps must give sixteen events,
// with each step done before the next begins, so a step that is skipped, repeated or nested
// changes the list.
TEST(NewImageTest, StepsInTheirOrder) {
  test::TempDir dir;
  test::FixedServices fixed;
  struct Log final : ProgressObserver {
    void Begun(Step step) override { events.push_back({'+', step}); }
    void Done(Step step) override { events.push_back({'-', step}); }
    std::vector<std::pair<char, Step>> events;
  } log;
  ASSERT_TRUE(BuildNewImage(dir / "new.img", {}, fixed.services(), &log).ok());
  std::vector<std::pair<char, Step>> expected;
  for (Step step : {Step::kCreateImage, Step::kWriteBootSector, Step::kWriteMat,
                    Step::kWriteDat, Step::kWriteRdt, Step::kWriteRootData,
                    Step::kWriteDataSectors, Step::kFinishImage}) {
    expected.push_back({'+', step});
    expected.push_back({'-', step});
  }
  EXPECT_EQ(log.events, expected);
}

// --- The device -------------------------------------------------------------

std::vector<uint8_t> Sectors(uint8_t value, std::size_t count) {
  return std::vector<uint8_t>(count * kSectorSize, value);
}

TEST(NewImageFileTest, TakesSectorsInAnyOrderAndFinishesAWholeImage) {
  test::TempDir dir;
  const std::filesystem::path target = dir / "new.img";
  NewImageFile image(target);
  ASSERT_TRUE(image.Create().ok());
  // The last sector goes first: 2879 is the highest number in an image of 2880 sectors.
  EXPECT_EQ(image.Write(2879, 1, Sectors(0xEE, 1)), 0);
  // Fills sectors 3 and 4. Sector 4 is overwritten below, so the later write must win there while
  // sector 3 keeps 0x33.
  EXPECT_EQ(image.Write(3, 2, Sectors(0x33, 2)), 0);
  EXPECT_EQ(image.Write(0, 1, Sectors(0x00, 1)), 0);
  EXPECT_EQ(image.Write(4, 1, Sectors(0x44, 1)), 0) << "written again";
  EXPECT_FALSE(std::filesystem::exists(target)) << "not before Finish";

  std::vector<uint8_t> back(3 * kSectorSize);
  // Reads sectors 3, 4 and 5 before Finish, so the device must give back what it was sent even
  // though the target does not exist yet.
  ASSERT_EQ(image.Read(3, 3, back), 0);
  std::vector<uint8_t> expected = Sectors(0x33, 1);
  std::vector<uint8_t> rest = Sectors(0x44, 1);
  expected.insert(expected.end(), rest.begin(), rest.end());
  rest = Sectors(0x00, 1);  // not written: zeros
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_TRUE(BytesEqual(back, expected));

  ASSERT_TRUE(image.Finish().ok());
  std::vector<uint8_t> bytes = test::ReadFileBytes(target);
  ASSERT_EQ(bytes.size(), kImageSize);
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 3), 0x33));
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 4), 0x44));
  // 5 + 2874 = 2879, so this covers every sector between the last one written at the front and the
  // one written at the end.
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(5 * 512, 2874 * 512), 0));
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 2879), 0xEE));
  EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"new.img"});
}

TEST(NewImageFileTest, RefusesWhatLiesOutsideTheImageBeforeAnyAccess) {
  test::TempDir dir;
  NewImageFile image(dir / "new.img");
  std::vector<uint8_t> buffer = Sectors(0x11, 2);
  EXPECT_EQ(image.Write(0, 1, buffer), kTransferRefused) << "not created";
  EXPECT_EQ(image.Read(0, 1, buffer), kTransferRefused) << "not created";
  // Finish without Create reports EBADF under its own step, while the transfers answer with the
  // refusal code.
  EXPECT_EQ(image.Finish(), Outcome::TransferFailed(Step::kFinishImage, EBADF));

  ASSERT_TRUE(image.Create().ok());
  // The buffer's size is kept apart from count so that a case can make the two disagree.
  struct Case {
    uint32_t first;
    int32_t count;
    std::size_t buffer_bytes;
  };
  // In order: a first sector just past the end, a range that starts inside and runs over the end,
  // a count of zero, a negative count, and a buffer one byte short of two sectors.
  for (const Case& c : {Case{2880, 1, 512}, Case{2879, 2, 1024},
                        Case{0, 0, 512}, Case{0, -1, 512}, Case{0, 2, 1023}}) {
    std::vector<uint8_t> bytes(c.buffer_bytes, 0x11);
    EXPECT_EQ(image.Write(c.first, c.count, bytes), kTransferRefused)
        << c.first << " " << c.count;
    EXPECT_EQ(image.Read(c.first, c.count, bytes), kTransferRefused)
        << c.first << " " << c.count;
  }
  // Still good after the refusals.
  EXPECT_EQ(image.Write(2878, 2, buffer), 0);
  EXPECT_TRUE(image.Finish().ok());
}

}  // namespace
}  // namespace vq2::host
