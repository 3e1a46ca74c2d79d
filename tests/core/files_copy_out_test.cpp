// Reading a file for a copy on the host: only the run behind the FDT is read,
// the size decides how many bytes, and a name from the volume is never given
// out as a host name unless it is a plain one.
#include <gtest/gtest.h>

#include <cstdint>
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
using test::Pattern;
using test::Transfer;

// Runs ReadFileForCopy over crafted images and compares the outcome, the bytes and the exact list
// of transfers, so a needless read fails a test just as a wrong result does. ImageWithFile lays an
// FDT at sector 10 with pattern data in 11 to 15; the tests vary its values, and FileBench mounts
// the image and empties the recorder so that only the transfers of the call remain. The FDT is
// neither listed in a directory nor marked in the DAT, so the copy has to work from the address
// alone.
constexpr Transfer kReadFdt{Transfer::kRead, 10, 1};

// A new volume with a crafted FDT at 10 and five data sectors of pattern
// bytes behind it.
std::vector<uint8_t> ImageWithFile(const test::CraftedFdt& fdt) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, 10, fdt);
  // The size and seed 3 are repeated in ReadsOnlyWhatTheSizeNeeds, which builds the same pattern
  // to compare; change both together.
  std::vector<uint8_t> data = Pattern(5 * 512, 3);
  std::copy(data.begin(), data.end(), image.begin() + 11 * 512);
  return image;
}

// One file size against one recorded sector count. Where data is read, sectors_read is the smaller
// of the size rounded up to sectors and the recorded count: 600 bytes with 5 sectors give 2, and
// 1500 bytes with 2 sectors also give 2.
struct SizeCase {
  const char* label;
  uint32_t file_size;
  uint32_t data_sector_count;
  uint32_t sectors_read;  // behind the FDT, in one transfer; 0: none
  std::optional<Outcome> refused;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

class CopyOutSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CopyOutSizeTest, ReadsOnlyWhatTheSizeNeeds) {
  const SizeCase& c = GetParam();
  FileBench bench(ImageWithFile({"F.BIN", c.file_size, c.data_sector_count}));

  Result<FileCopy> copied = ReadFileForCopy(*bench.volume, 10, "");
  std::vector<Transfer> expected{kReadFdt};
  if (c.sectors_read > 0) {
    expected.push_back(
        {Transfer::kRead, 11, static_cast<int32_t>(c.sectors_read)});
  }
  EXPECT_EQ(bench.recorder.transfers, expected);
  EXPECT_FALSE(bench.wrote_anything());

  // A size mismatch can show up after data was read: 1500 bytes do not fit the 1024 in two
  // sectors, yet both are read first. Even then the caller gets no partial bytes.
  if (c.refused) {
    EXPECT_EQ(copied.outcome, *c.refused);
    EXPECT_TRUE(copied.value.bytes.empty());
    return;
  }
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.value.host_name, "F.BIN");
  std::vector<uint8_t> data = Pattern(5 * 512, 3);
  // Cutting the pattern to the size proves that the rest of the last sector is left out: for 1000
  // bytes, the final 24 of the second sector.
  data.resize(c.file_size);
  EXPECT_TRUE(BytesEqual(copied.value.bytes, data));
}

// A huge sector count does no harm while the size needs only two. A huge size does: 0xFFFFFFFF
// bytes need 8388608 sectors, and rounding up in 32 bits would wrap (0xFFFFFFFF + 511 is 510) and
// look like an empty file.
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

TEST(ReadFileForCopyTest, DataPastTheLastSectorIsNotRead) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  // The FDT takes the last sector, 2879, so its one data sector would be 2880. The run is refused
  // before the device is asked for it.
  test::PlaceFdt(image, 2879, {"LAST", 1, 1});
  FileBench bench(std::move(image));
  EXPECT_EQ(ReadFileForCopy(*bench.volume, 2879, "").outcome,
            Outcome::Refused(Failure::kDamaged, Step::kReadFileData));
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 2879, 1}}));
}

TEST(ReadFileForCopyTest, StepsInTheirOrder) {
  FileBench bench(ImageWithFile({"F.BIN", 700, 2}));
  test::EventLog log;
  ASSERT_TRUE(ReadFileForCopy(*bench.volume, 10, "", &log).ok());
  // The 700 bytes span two sectors but come in one transfer, so one pair of events is expected for
  // the data.
  std::vector<test::Event> expected;
  test::Both(expected, Step::kReadFdt);
  test::Both(expected, Step::kReadFileData);
  EXPECT_EQ(log.events, expected);
}

// --- Names from the volume ---------------------------------------------------

struct NameCase {
  const char* label;
  std::string stored;  // bytes 64.. of the FDT, up to 64
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class CopyOutUnsafeNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CopyOutUnsafeNameTest, IsRefusedBeforeAnyDataIsRead) {
  std::vector<uint8_t> image = ImageWithFile({"X", 10, 1});
  // Overwrites the name X that PlaceFdt encoded, so the FDT is valid in all but its name.
  WriteTextField(test::SectorOf(image, 10), 64, 64, GetParam().stored);
  FileBench bench(std::move(image));

  Result<FileCopy> refused = ReadFileForCopy(*bench.volume, 10, "");
  // The refusal carries the step of writing the host file although none was begun; the name is
  // judged after the FDT is read and before the data.
  EXPECT_EQ(refused.outcome,
            Outcome::Refused(Failure::kUnsafeName, Step::kWriteHostFile));
  EXPECT_EQ(refused.value.host_name, "");
  EXPECT_EQ(bench.recorder.transfers, std::vector<Transfer>{kReadFdt});

  // A name the caller gives is used instead.
  Result<FileCopy> named = ReadFileForCopy(*bench.volume, 10, "chosen.bin");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named.value.host_name, "chosen.bin");
  EXPECT_EQ(named.value.bytes.size(), 10u);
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

TEST(ReadFileForCopyTest, AGivenNameMustBePlain) {
  FileBench bench(ImageWithFile({"F", 10, 1}));
  // The empty string is not in this list because it asks for the name stored on the volume.
  for (const char* name : {"..", ".", "a/b"}) {
    EXPECT_EQ(ReadFileForCopy(*bench.volume, 10, name).outcome,
              Outcome::Refused(Failure::kUnsafeName, Step::kWriteHostFile))
        << name;
  }
}

TEST(ReadFileForCopyTest, ALatin1NameBecomesAUtf8HostName) {
  FileBench bench(ImageWithFile({"Caf\xE9 au lait", 10, 1}));
  Result<FileCopy> copied = ReadFileForCopy(*bench.volume, 10, "");
  ASSERT_TRUE(copied.ok());
  // 0xE9 lies above 0x7F, so UTF-8 needs two bytes for it: C3 A9.
  EXPECT_EQ(copied.value.host_name, "Caf\xC3\xA9 au lait");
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
  // For address 8 the root's own descriptor is the wrong kind already, so offset and value are not
  // used.
  if (c.address == 10) image[10 * 512 + c.offset] = c.value;
  FileBench bench(std::move(image));
  EXPECT_EQ(ReadFileForCopy(*bench.volume, c.address, "").outcome,
            Outcome::Refused(Failure::kNotAFile, Step::kReadFdt));
  EXPECT_EQ(bench.recorder.transfers.size(), 1u);
}

// An E in byte 2 makes the signature F, D, E, the mark a delete leaves, so a deleted file can't be
// copied out by its old address.
INSTANTIATE_TEST_SUITE_P(NotFiles, CopyOutNotAFileTest,
                         ::testing::Values(NotAFileCase{"Deleted", 10, 2, 'E'},
                                           NotAFileCase{"FormatByte", 10, 3, 1},
                                           NotAFileCase{"SectorSize", 10, 5, 4},
                                           NotAFileCase{"TheRoot", 8, 0, 0}),
                         [](const auto& row) {
                           return std::string(row.param.label);
                         });

}  // namespace
}  // namespace vq2
