// Moving whole sectors between an image file and a buffer: the refusals,
// where the bytes land, short buffers, the end of the image, and that the
// file is left closed and its length unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "host_bench.h"
#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/sector_device.h"

namespace vq2::host {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::SectorPattern;

// How many of this process's open descriptors refer to path.
int OpenDescriptorsOn(const std::filesystem::path& path) {
  // /proc/self/fd links to resolved names, so the path is resolved as well. Compared as given, a
  // path that runs through a link would match no descriptor even while the file was open.
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  int open = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd", error)) {
    // The listing also holds the descriptor the iteration itself has on the folder. Its link names
    // that folder, not target, so it adds nothing to the count.
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored) == target) ++open;
  }
  return open;
}

// Each test gets a new fixture object and with it a fresh folder and image, so what one test
// writes never reaches the next. original_ stays as the file began; tests that write patch a copy
// of it and compare the whole file with that.
class ImageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_ / "store.img";
    original_ = SectorPattern(kImageSize);
    test::WriteFileBytes(image_, original_);
  }
  std::vector<uint8_t> FileBytes() const { return test::ReadFileBytes(image_); }

  test::TempDir dir_;
  std::filesystem::path image_;
  std::vector<uint8_t> original_;
};

// --- Refusals -------------------------------------------------------------

enum class Operation { kRead, kWrite };
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(Operation operation, std::ostream* out) {
  *out << (operation == Operation::kRead ? "read" : "write");
}

// kEmptyPath passes no name at all, while kMissing passes a good name at which nothing was made.
// The other two make a file: kImage one of the right size, kSized one of RefusalCase::size bytes.
enum class FileKind { kEmptyPath, kMissing, kImage, kSized };

struct RefusalCase {
  const char* label;
  FileKind file;
  std::size_t size;  // for kSized
  uint32_t first;
  int32_t count;
};
// Test names and failure messages show the label only.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

// Combine pairs each of the 12 cases with both operations, which gives 24 tests. A case must
// therefore be one that reading and writing both refuse.
class RefusalTest
    : public ::testing::TestWithParam<std::tuple<Operation, RefusalCase>> {};

TEST_P(RefusalTest, RefusesBeforeAnyAccessAndMovesNothing) {
  const auto& [operation, c] = GetParam();
  test::TempDir dir;
  std::filesystem::path path = dir / "store.img";
  std::vector<uint8_t> content;
  switch (c.file) {
    case FileKind::kEmptyPath:
      path.clear();
      break;
    case FileKind::kMissing:
      break;
    case FileKind::kImage:
      content = SectorPattern(kImageSize);
      break;
    case FileKind::kSized:
      content = SectorPattern(c.size);
      break;
  }
  // This also picks the check at the end: a file that was made must keep its bytes, a missing one
  // must not have been created, and with an empty path there is nothing to look at.
  const bool file_exists =
      c.file == FileKind::kImage || c.file == FileKind::kSized;
  if (file_exists) test::WriteFileBytes(path, content);

  // Three sectors are more than any case asks for, so a short buffer cannot be the cause of a
  // refusal. For a read the 0xCD bytes show whether anything was copied in; for a write they are
  // what would turn up in the file.
  std::vector<uint8_t> buffer(3 * kSectorSize, 0xCD);
  int32_t result = operation == Operation::kRead
                       ? ReadImageSectors(path, c.first, c.count, buffer)
                       : WriteImageSectors(path, c.first, c.count, buffer);

  // The value is exactly -1, which sets a refusal apart from the positive result of a transfer
  // that began and could not finish.
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(AllBytesAre(buffer, 0xCD));
  if (file_exists) {
    EXPECT_TRUE(BytesEqual(test::ReadFileBytes(path), content));
  } else if (!path.empty()) {
    // A write that opened the path with leave to create it would have left a file here.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The columns are label, file, size, first and count. OneSectorShort is still a whole number of
// sectors, 2879, and asks for sector 0, which such a file has, so only a check for the exact image
// size can refuse it.
const RefusalCase kRefusalCases[] = {
    {"EmptyPath", FileKind::kEmptyPath, 0, 0, 1},
    {"MissingFile", FileKind::kMissing, 0, 0, 1},
    {"EmptyFile", FileKind::kSized, 0, 0, 1},
    {"OneByteShort", FileKind::kSized, kImageSize - 1, 0, 1},
    {"OneByteLong", FileKind::kSized, kImageSize + 1, 0, 1},
    {"OneSectorShort", FileKind::kSized, kImageSize - kSectorSize, 0, 1},
    {"CountZero", FileKind::kImage, 0, 0, 0},
    {"CountNegative", FileKind::kImage, 0, 0, -1},
    {"CountMostNegative", FileKind::kImage, 0, 0, INT32_MIN},
    {"FirstPastLastSector", FileKind::kImage, 0, 2880, 1},
    // 2^23 sectors are 2^32 bytes: a first byte that must not wrap to 0.
    {"FirstWrapsInThirtyTwoBits", FileKind::kImage, 0, 8388608, 1},
    {"FirstHighest", FileKind::kImage, 0, 0xFFFFFFFF, 1},
};

INSTANTIATE_TEST_SUITE_P(
    BothOperations, RefusalTest,
    ::testing::Combine(::testing::Values(Operation::kRead, Operation::kWrite),
                       ::testing::ValuesIn(kRefusalCases)),
    [](const auto& row) {
      // The prefix keeps names unique across the two operations, as in ReadCountZero and
      // WriteCountZero; GoogleTest does not accept the same name twice in a suite.
      return std::string(std::get<0>(row.param) == Operation::kRead ? "Read"
                                                                    : "Write") +
             std::get<1>(row.param).label;
    });

// --- Transfers that succeed ---------------------------------------------

struct RangeCase {
  uint32_t first;
  int32_t count;
  std::size_t file_offset;  // where the first byte lies in the file
};

// The offsets are written out instead of computed in the tests, so a wrong sector size cannot
// cancel itself out: sector 9 lies at 9 * 512 = 4608. The last range runs from 2817 to 2879, since
// 2817 + 63 = 2880.
const RangeCase kRanges[] = {
    {0, 1, 0},           {2, 6, 1024},  // the DAT: file bytes 1024 to 4095
    {9, 1, 4608},        {1000, 2, 512000},
    {2879, 1, 1474048},   // the last sector
    {2817, 63, 1442304},  // the largest transfer, ending at the last sector
};

TEST_F(ImageStoreTest, ReadsTheSectorsAskedFor) {
  for (const RangeCase& c : kRanges) {
    const std::size_t size = static_cast<std::size_t>(c.count) * kSectorSize;
    std::vector<uint8_t> buffer(size, 0xCD);
    EXPECT_EQ(ReadImageSectors(image_, c.first, c.count, buffer), 0)
        << "first " << c.first;
    EXPECT_TRUE(
        BytesEqual(buffer, std::span(original_).subspan(c.file_offset, size)))
        << "first " << c.first << " count " << c.count;
  }
  EXPECT_TRUE(BytesEqual(FileBytes(), original_));
}

TEST_F(ImageStoreTest, WritesTheSectorsAskedForAndNothingElse) {
  std::vector<uint8_t> expected = original_;
  // Each range starts 0x40 higher and wraps in a byte: 0x10, 0x50, 0x90, 0xD0, 0x10, 0x50. Sector
  // 2879 is written twice, as 0x10 by the fifth range and as 0x50 + 62 = 0x8E by the sixth, so the
  // second write shows.
  uint8_t fill = 0x10;
  for (const RangeCase& c : kRanges) {
    const std::size_t size = static_cast<std::size_t>(c.count) * kSectorSize;
    std::vector<uint8_t> buffer(size);
    for (std::size_t i = 0; i < size; ++i) {
      // Sectors of one range differ by one, so sectors written in the wrong order are caught:
      // bytes 0 to 511 hold fill, bytes 512 to 1023 hold fill + 1.
      buffer[i] = static_cast<uint8_t>(fill + i / kSectorSize);
    }
    EXPECT_EQ(WriteImageSectors(image_, c.first, c.count, buffer), 0)
        << "first " << c.first;
    // expected gathers the writes of all ranges so far, so the comparison below also shows that a
    // later write left the earlier ones alone.
    std::copy(buffer.begin(), buffer.end(), expected.begin() + c.file_offset);
    fill = static_cast<uint8_t>(fill + 0x40);

    EXPECT_EQ(std::filesystem::file_size(image_), 1474560u);
    EXPECT_TRUE(BytesEqual(FileBytes(), expected))
        << "after writing first " << c.first << " count " << c.count;
  }
}

TEST_F(ImageStoreTest, StoreObjectUsesItsPath) {
  ImageSectorStore store(image_);
  std::vector<uint8_t> buffer(kDatBytes);
  EXPECT_EQ(store.Read(2, 6, buffer), 0);
  EXPECT_TRUE(
      BytesEqual(buffer, std::span(original_).subspan(1024, kDatBytes)));

  std::vector<uint8_t> sector(kSectorSize, 0x3C);
  EXPECT_EQ(store.Write(7, 1, sector), 0);
  const std::vector<uint8_t> bytes = FileBytes();
  EXPECT_TRUE(BytesEqual(std::span(bytes).subspan(3584, kSectorSize), sector));

  // The buffer has room for the sector and the range is valid, so the lack of a path is all that
  // is left to refuse. The result is the same -1 that an empty path gives.
  ImageSectorStore unset;
  EXPECT_EQ(unset.Read(0, 1, buffer), -1);
}

// --- Transfers cut short ----------------------------------------------------

TEST_F(ImageStoreTest, ReadIntoTooSmallBufferFailsAfterTheBytesThatFit) {
  std::vector<uint8_t> buffer(kSectorSize, 0xCD);
  // The range itself is valid, so this is no refusal: sector 5, at byte 5 * 512 = 2560, arrives
  // and sector 6 has no room.
  EXPECT_GT(ReadImageSectors(image_, 5, 2, buffer), 0);
  EXPECT_TRUE(
      BytesEqual(buffer, std::span(original_).subspan(2560, kSectorSize)));
}

TEST_F(ImageStoreTest, WriteFromTooSmallBufferWritesOnlyWhatItHolds) {
  std::vector<uint8_t> buffer(kSectorSize, 0x77);
  EXPECT_GT(WriteImageSectors(image_, 5, 2, buffer), 0);
  std::vector<uint8_t> expected = original_;
  // Only sector 5 changes in expected. Sector 6, from byte 3072, must keep its old bytes, not take
  // whatever lies behind the buffer.
  std::fill_n(expected.begin() + 2560, kSectorSize, uint8_t{0x77});
  EXPECT_TRUE(BytesEqual(FileBytes(), expected));
}

TEST_F(ImageStoreTest, ReadPastTheLastSectorFailsAndKeepsTheFile) {
  std::vector<uint8_t> buffer(2 * kSectorSize, 0xCD);
  // Only the first sector decides a refusal. 2879 exists, so the transfer starts, delivers that
  // sector and then fails at 2880.
  EXPECT_GT(ReadImageSectors(image_, 2879, 2, buffer), 0);
  EXPECT_TRUE(BytesEqual(std::span(buffer).first(kSectorSize),
                         std::span(original_).subspan(1474048, kSectorSize)));
  EXPECT_TRUE(BytesEqual(FileBytes(), original_));
}

TEST_F(ImageStoreTest, WritePastTheLastSectorNeverGrowsTheFile) {
  struct Case {
    uint32_t first;
    int32_t count;
  };
  // The three runs end 1, 1 and 53 sectors past the image: 2878 + 3 and 2879 + 2 are 2881, and
  // 2870 + 63 is 2933.
  for (const Case& c : {Case{2878, 3}, Case{2879, 2}, Case{2870, 63}}) {
    // The case before may have changed sectors in front of this one's start, so the image is put
    // back first.
    test::WriteFileBytes(image_, original_);
    std::vector<uint8_t> buffer(static_cast<std::size_t>(c.count) * kSectorSize,
                                0x66);
    EXPECT_GT(WriteImageSectors(image_, c.first, c.count, buffer), 0)
        << "first " << c.first << " count " << c.count;
    EXPECT_EQ(std::filesystem::file_size(image_), 1474560u);
    // Nothing before the transfer's first sector changed.
    std::vector<uint8_t> bytes = FileBytes();
    const std::size_t start = c.first * kSectorSize;
    EXPECT_TRUE(BytesEqual(std::span(bytes).first(start),
                           std::span(original_).first(start)));
  }
}

// --- The file itself --------------------------------------------------------

TEST_F(ImageStoreTest, ReadsAReadOnlyFile) {
  // The other user needs search permission on the folder to reach the image at all. Without it the
  // read would fail for a reason that has nothing to do with the file's own mode.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);
  // Root passes over permission bits, so the call has to run without root for mode 0444 to mean
  // anything.
  const int status = test::AsOrdinaryUser([this] {
    std::vector<uint8_t> buffer(kDatBytes, 0xCD);
    if (ReadImageSectors(image_, 2, 6, buffer) != 0) return 1;
    return std::equal(buffer.begin(), buffer.end(), original_.begin() + 1024)
               ? 0
               : 2;
  });
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << "1: the read failed, 2: it gave the wrong bytes";
}

TEST_F(ImageStoreTest, WriteToAReadOnlyFileFailsAndLeavesIt) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);
  const int status = test::AsOrdinaryUser([this] {
    std::vector<uint8_t> buffer(kSectorSize, 0x42);
    // Only a positive result counts. A -1 would mean the arguments or the file's size were
    // refused, and the write permission never came into it.
    return WriteImageSectors(image_, 3, 1, buffer) > 0 ? 0 : 1;
  });
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << "the write did not fail with a host error";
  EXPECT_TRUE(BytesEqual(FileBytes(), original_));
}

TEST_F(ImageStoreTest, LeavesTheFileClosedAfterEveryCall) {
  // Starting from zero, any descriptor counted at the end was left by the calls below.
  ASSERT_EQ(OpenDescriptorsOn(image_), 0);
  std::vector<uint8_t> buffer(kSectorSize, 0x21);
  struct Call {
    const char* what;
    int32_t result;
  };
  // A braced list is evaluated from left to right, so the calls run in this order. The read fills
  // buffer with sector 4 and the write puts those same bytes back.
  const Call calls[] = {
      {"read", ReadImageSectors(image_, 4, 1, buffer)},
      {"write", WriteImageSectors(image_, 4, 1, buffer)},
      {"short read", ReadImageSectors(image_, 4, 2, buffer)},
      {"short write", WriteImageSectors(image_, 4, 2, buffer)},
      {"read past the end", ReadImageSectors(image_, 2879, 2, buffer)},
  };
  for (const Call& call : calls) {
    // A refused call might never have opened the file, and then the count below would prove
    // nothing about closing it.
    EXPECT_NE(call.result, -1) << call.what;
  }
  EXPECT_EQ(OpenDescriptorsOn(image_), 0);
}

}  // namespace
}  // namespace vq2::host
