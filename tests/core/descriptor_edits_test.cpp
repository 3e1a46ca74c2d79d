// Editing a member's attribute byte and Modified stamp in place: only that
// field of that one sector changes, in one write of the descriptor, and a
// sector that is not the right kind of descriptor is refused unwritten.
#include "vq2/descriptor_edits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "file_bench.h"
#include "test_support.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::FileBench;
using test::Pattern;
using test::Transfer;

constexpr uint32_t kFile = 10;  // the first file recorded on a new volume
constexpr uint32_t kDirectory = 100;
constexpr uint32_t kRdt = 8;
// Binary-coded decimal, year first: 2015-03-12 05:06:07, with the last byte zero.
const DateTimeStamp kStamp{0x20, 0x15, 0x03, 0x12, 0x05, 0x06, 0x07, 0};

// A new volume with the file A at 10 and the directory D at 100.
std::vector<uint8_t> Tree() {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceDirectory(image, kDirectory, "D", test::kRoot, 0x55667788);
  FileBench bench(image);
  // The tests below rest on this address, so it is checked here. EXPECT and not ASSERT, because a
  // function that returns a value cannot hold gtest's fatal assertions.
  EXPECT_EQ(bench.Record("A", Pattern(700)).value, kFile);
  return bench.medium.bytes;
}

struct EditCase {
  const char* what;
  uint32_t address;
  bool attributes;  // else the Modified stamp
  Outcome outcome;
  Step write;  // Step::kNone: nothing written
};

TEST(DescriptorEditTest, WritesOnlyItsFieldOrRefusesUnwritten) {
  const Outcome kNotAFile =
      Outcome::Refused(Failure::kNotAFile, Step::kReadDescriptor);
  // The root is the one descriptor here that the two edits treat differently: its stamp can be
  // set, its attribute byte cannot. kFile + 1 holds file content, so it is read and then refused.
  const EditCase kCases[] = {
      {"attributes of a file", kFile, true, Outcome::Success(),
       Step::kWriteFdt},
      {"attributes of a directory", kDirectory, true, Outcome::Success(),
       Step::kWriteDdt},
      {"attributes of the root", kRdt, true, kNotAFile, Step::kNone},
      {"attributes of a data sector", kFile + 1, true, kNotAFile, Step::kNone},
      {"attributes past the volume", kLastSector + 1, true,
       Outcome::TransferFailed(Step::kReadDescriptor, kTransferRefused),
       Step::kNone},
      {"stamp of a file", kFile, false, Outcome::Success(), Step::kWriteFdt},
      {"stamp of a directory", kDirectory, false, Outcome::Success(),
       Step::kWriteDdt},
      {"stamp of the root", kRdt, false, Outcome::Success(), Step::kWriteDdt},
      {"stamp of a data sector", kFile + 1, false, kNotAFile, Step::kNone},
  };
  const std::vector<uint8_t> tree = Tree();
  for (const EditCase& c : kCases) {
    // A bench of its own for each case, so an earlier edit cannot show up in a later comparison.
    FileBench bench(tree);
    test::EventLog log;
    const Outcome edited =
        c.attributes ? SetAttributeByte(*bench.volume, c.address, 0xA5, &log)
                     : SetModifiedStamp(*bench.volume, c.address, kStamp, &log);
    EXPECT_EQ(edited, c.outcome) << c.what;
    std::vector<uint8_t> expected = tree;
    std::vector<Transfer> transfers;
    // An address past the last sector is turned down before the device sees it, so no read is
    // expected. Otherwise exactly one read comes first, even when the edit is then refused.
    if (c.address <= kLastSector) {
      transfers.push_back({Transfer::kRead, c.address, 1});
    }
    if (c.write != Step::kNone) {
      transfers.push_back({Transfer::kWrite, c.address, 1});
      // A view into expected, so the assignments below patch the full image that the medium is
      // compared with.
      auto sector = test::SectorOf(expected, c.address);
      if (c.attributes) {
        sector[desc::kAttributes] = 0xA5;
      } else {
        std::copy(kStamp.begin(), kStamp.end(),
                  sector.begin() + desc::kModified);
      }
      // The write's completion is the last event, so no step is reported after it.
      EXPECT_EQ(log.events.back(), test::Done(c.write)) << c.what;
    }
    EXPECT_EQ(bench.recorder.transfers, transfers) << c.what;
    EXPECT_TRUE(BytesEqual(bench.medium.bytes, expected)) << c.what;
  }
}

TEST(DescriptorEditTest, AFieldThatHoldsTheValueAlreadyIsNotWritten) {
  const std::vector<uint8_t> tree = Tree();
  FileBench bench(tree);
  // Taken from the image rather than assumed, so the test holds whatever values recording gave the
  // file.
  const uint8_t attributes = bench.sector(kFile)[desc::kAttributes];
  DateTimeStamp modified{};
  std::copy_n(bench.sector(kFile).begin() + desc::kModified, modified.size(),
              modified.begin());
  // Success is returned without a write, so the outcome alone does not tell a caller whether the
  // medium was touched.
  EXPECT_TRUE(SetAttributeByte(*bench.volume, kFile, attributes).ok());
  EXPECT_TRUE(SetModifiedStamp(*bench.volume, kFile, modified).ok());
  EXPECT_FALSE(bench.wrote_anything());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, tree));
}

TEST(DescriptorEditTest, AFailedWriteIsNamedAndLeavesTheSector) {
  const std::vector<uint8_t> tree = Tree();
  FileBench bench(tree);
  // Reads pass, so the descriptor is accepted and the edit gets as far as its write. The 5
  // expected below is the device's error, carried in the outcome.
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kWrite;
  });
  Volume& volume = bench.Remount(&failing);
  EXPECT_EQ(SetAttributeByte(volume, kDirectory, 0xA5),
            Outcome::TransferFailed(Step::kWriteDdt, 5));
  EXPECT_EQ(SetModifiedStamp(volume, kFile, kStamp),
            Outcome::TransferFailed(Step::kWriteFdt, 5));
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, tree));
}

}  // namespace
}  // namespace vq2
