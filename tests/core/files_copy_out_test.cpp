// Copying a file out to the host: only the run behind the FDT is read, the
// size decides how many bytes, a name from the volume is never used as a
// path, and the copy reaches its name only when it is complete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/files.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::FileBench;
using test::FolderEntries;
using test::Pattern;
using test::Transfer;

constexpr Transfer kReadFdt{Transfer::kRead, 10, 1};

// A new volume with a crafted FDT at 10 and five data sectors of pattern
// bytes behind it.
std::vector<uint8_t> ImageWithFile(const test::CraftedFdt& fdt) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, 10, fdt);
  std::vector<uint8_t> data = Pattern(5 * 512, 3);
  std::copy(data.begin(), data.end(), image.begin() + 11 * 512);
  return image;
}

// A folder for the copies inside the bench's host folder.
std::filesystem::path OutFolder(FileBench& bench) {
  std::filesystem::path out = bench.host / "out";
  std::filesystem::create_directory(out);
  return out;
}

struct SizeCase {
  const char* label;
  uint32_t file_size;
  uint32_t data_sector_count;
  uint32_t sectors_read;  // behind the FDT, one transfer each; 0: none
  std::optional<Outcome> refused;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

class CopyOutSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CopyOutSizeTest, ReadsOnlyWhatTheSizeNeeds) {
  const SizeCase& c = GetParam();
  FileBench bench(ImageWithFile({"F.BIN", c.file_size, c.data_sector_count}));
  const std::filesystem::path out = OutFolder(bench);

  Result<std::filesystem::path> copied =
      CopyFileOut(*bench.volume, 10, {out, ""});
  std::vector<Transfer> expected{kReadFdt};
  for (uint32_t k = 0; k < c.sectors_read; ++k) {
    expected.push_back({Transfer::kRead, 11 + k, 1});
  }
  EXPECT_EQ(bench.recorder.transfers, expected);
  EXPECT_FALSE(bench.wrote_anything());

  if (c.refused) {
    EXPECT_EQ(copied.outcome, *c.refused);
    EXPECT_TRUE(FolderEntries(out).empty());
    return;
  }
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.value, out / "F.BIN");
  EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"F.BIN"});
  std::vector<uint8_t> data = Pattern(5 * 512, 3);
  data.resize(c.file_size);
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(out / "F.BIN"), data));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CopyOutSizeTest,
    ::testing::Values(
        // 512 bytes from the first data sector, 488 from the second.
        SizeCase{"B1000InTwoSectors", 1000, 2, 2, std::nullopt},
        SizeCase{"B1024InTwoSectors", 1024, 2, 2, std::nullopt},
        SizeCase{"EmptyWithoutSectors", 0, 0, 0, std::nullopt},
        SizeCase{"EmptyWithASector", 0, 1, 0, std::nullopt},
        SizeCase{"MoreSectorsThanTheSizeNeeds", 600, 5, 2, std::nullopt},
        SizeCase{"FourBillionSectors", 1000, 0xFFFFFFFF, 2, std::nullopt},
        SizeCase{"SizeBeyondTheSectors", 1500, 2, 2,
                 Outcome::Refused(Failure::kSizeMismatch, Step::kReadFileData)},
        SizeCase{"SizeWithoutSectors", 100, 0, 0,
                 Outcome::Refused(Failure::kSizeMismatch, Step::kReadFileData)},
        // Four billion bytes would need sectors far past 2879.
        SizeCase{"FourBillionBytes", 0xFFFFFFFF, 0xFFFFFFFF, 0,
                 Outcome::Refused(Failure::kDamaged, Step::kReadFileData)}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(CopyFileOutTest, DataPastTheLastSectorIsNotRead) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, 2879, {"LAST", 1, 1});
  FileBench bench(std::move(image));
  const std::filesystem::path out = OutFolder(bench);
  EXPECT_EQ(CopyFileOut(*bench.volume, 2879, {out, ""}).outcome,
            Outcome::Refused(Failure::kDamaged, Step::kReadFileData));
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 2879, 1}}));
  EXPECT_TRUE(FolderEntries(out).empty());
}

TEST(CopyFileOutTest, StepsInTheirOrder) {
  FileBench bench(ImageWithFile({"F.BIN", 700, 2}));
  test::EventLog log;
  ASSERT_TRUE(
      CopyFileOut(*bench.volume, 10, {OutFolder(bench), ""}, &log).ok());
  std::vector<test::Event> expected;
  test::Both(expected, Step::kReadFdt);
  test::Both(expected, Step::kReadFileData);
  test::Both(expected, Step::kWriteHostFile);
  EXPECT_EQ(log.events, expected);
}

// --- Names from the volume ---------------------------------------------------

struct NameCase {
  const char* label;
  std::string stored;  // bytes 64.. of the FDT, up to 64
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class CopyOutUnsafeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CopyOutUnsafeNameTest, IsRefusedAndNothingIsWrittenAnywhere) {
  std::vector<uint8_t> image = ImageWithFile({"X", 10, 1});
  WriteTextField(test::SectorOf(image, 10), 64, 64, GetParam().stored);
  FileBench bench(std::move(image));
  const std::filesystem::path out = OutFolder(bench);

  EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out, ""}).outcome,
            Outcome::Refused(Failure::kUnsafeName, Step::kWriteHostFile));
  EXPECT_TRUE(FolderEntries(out).empty());
  // Nor beside the folder, where ".." or a "/" would lead.
  EXPECT_EQ(FolderEntries(bench.host.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(bench.recorder.transfers, std::vector<Transfer>{kReadFdt});

  // A name the caller gives is used instead.
  ASSERT_TRUE(CopyFileOut(*bench.volume, 10, {out, "chosen.bin"}).ok());
  EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"chosen.bin"});
}

INSTANTIATE_TEST_SUITE_P(
    Names, CopyOutUnsafeNameTest,
    ::testing::Values(NameCase{"DotDot", ".."}, NameCase{"Dot", "."},
                      NameCase{"DotDotWithBlanks", "  ..  "},
                      NameCase{"Slash", "a/b"},
                      NameCase{"SlashUpwards", "../x"},
                      NameCase{"Backslash", "a\\b"}, NameCase{"Colon", "a:b"},
                      NameCase{"Star", "a*"}, NameCase{"Question", "a?"},
                      NameCase{"Empty", ""}, NameCase{"OnlyBlanks", "   "}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(CopyFileOutTest, AGivenNameMustBePlain) {
  FileBench bench(ImageWithFile({"F", 10, 1}));
  const std::filesystem::path out = OutFolder(bench);
  for (const char* name : {"..", ".", "a/b"}) {
    EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out, name}).outcome,
              Outcome::Refused(Failure::kUnsafeName, Step::kWriteHostFile))
        << name;
  }
  EXPECT_TRUE(FolderEntries(out).empty());
}

TEST(CopyFileOutTest, ALatin1NameBecomesAUtf8HostName) {
  FileBench bench(ImageWithFile({"Caf\xE9 au lait", 10, 1}));
  const std::filesystem::path out = OutFolder(bench);
  ASSERT_TRUE(CopyFileOut(*bench.volume, 10, {out, ""}).ok());
  EXPECT_EQ(FolderEntries(out),
            std::vector<std::string>{"Caf\xC3\xA9 au lait"});
}

struct NotAFileCase {
  const char* label;
  uint32_t address;
  std::size_t offset;  // a byte of the FDT at 10 changed, unless address is 8
  uint8_t value;
};
void PrintTo(const NotAFileCase& c, std::ostream* out) { *out << c.label; }

class CopyOutNotAFileTest : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(CopyOutNotAFileTest, IsRefusedWithoutReadingData) {
  const NotAFileCase& c = GetParam();
  std::vector<uint8_t> image = ImageWithFile({"F", 10, 1});
  if (c.address == 10) image[10 * 512 + c.offset] = c.value;
  FileBench bench(std::move(image));
  const std::filesystem::path out = OutFolder(bench);
  EXPECT_EQ(CopyFileOut(*bench.volume, c.address, {out, ""}).outcome,
            Outcome::Refused(Failure::kNotAFile, Step::kReadFdt));
  EXPECT_EQ(bench.recorder.transfers.size(), 1u);
  EXPECT_TRUE(FolderEntries(out).empty());
}

INSTANTIATE_TEST_SUITE_P(NotFiles, CopyOutNotAFileTest,
                         ::testing::Values(NotAFileCase{"Deleted", 10, 2, 'E'},
                                           NotAFileCase{"FormatByte", 10, 3, 1},
                                           NotAFileCase{"SectorSize", 10, 5, 4},
                                           NotAFileCase{"TheRoot", 8, 0, 0}),
                         [](const auto& row) {
                           return std::string(row.param.label);
                         });

// --- The host side
// -------------------------------------------------------------

TEST(CopyFileOutTest, ReplacesAnExistingFileWholeAsAnOrdinaryDocument) {
  FileBench bench(ImageWithFile({"F", 300, 1}));
  const std::filesystem::path out = OutFolder(bench);
  test::WriteFileBytes(out / "F", Pattern(5000, 9));
  mode_t old_mask = ::umask(022);
  Result<std::filesystem::path> copied =
      CopyFileOut(*bench.volume, 10, {out, ""});
  ::umask(old_mask);
  ASSERT_TRUE(copied.ok());

  std::vector<uint8_t> expected = Pattern(5 * 512, 3);
  expected.resize(300);
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(out / "F"), expected));
  EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"F"});
  struct stat info {};
  ASSERT_EQ(::stat((out / "F").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(CopyFileOutTest, AFailedCopyLeavesAnExistingFileAsItWas) {
  FileBench bench(ImageWithFile({"F", 300, 1}));
  const std::filesystem::path out = OutFolder(bench);
  const std::vector<uint8_t> old = Pattern(5000, 9);
  test::WriteFileBytes(out / "F", old);
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == 11;
  });
  bench.Remount(&failing);

  EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out, ""}).outcome,
            Outcome::TransferFailed(Step::kReadFileData, 5));
  EXPECT_TRUE(BytesEqual(test::ReadFileBytes(out / "F"), old));
  EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"F"});
}

TEST(CopyFileOutTest, AHostFileThatCannotBeWrittenIsAFailureLeavingNothing) {
  FileBench bench(ImageWithFile({"F", 300, 1}));
  const std::filesystem::path out = OutFolder(bench);

  // No such folder.
  EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out / "absent", ""}).outcome,
            Outcome::TransferFailed(Step::kWriteHostFile, ENOENT));
  // The name is taken by a folder, which a file cannot replace.
  std::filesystem::create_directory(out / "F");
  EXPECT_EQ(CopyFileOut(*bench.volume, 10, {out, ""}).outcome,
            Outcome::TransferFailed(Step::kWriteHostFile, EISDIR));
  EXPECT_EQ(FolderEntries(out), std::vector<std::string>{"F"});
  EXPECT_TRUE(std::filesystem::is_empty(out / "F"));
}

}  // namespace
}  // namespace vq2
