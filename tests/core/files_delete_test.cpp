// Deleting a file: the parent checked and the slot found before anything is
// written, the FDT chain marked and released in its order, the slot marked
// deleted, and walks over damaged values that end without harm.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/files.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::FileBench;
using test::Hex;
using test::kRoot;
using test::Pattern;
using test::Transfer;

// Takes a snapshot that owns its bytes. The bench's dat() and sector() are views into the live
// medium, so a "before" value kept as a span would change along with the delete and compare equal
// to itself.
std::vector<uint8_t> Copy(std::span<const uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// The free count in its three places.
::testing::AssertionResult FreeCountIs(FileBench& bench, uint32_t expected) {
  // The medium's count is read straight from the MAT sector, the other two from the mounted
  // volume. Call this before a Remount: that replaces the Volume, and with it the buffer and state
  // the delete had to keep in step.
  uint32_t on_medium = bench.free_count();
  uint32_t in_buffer = GetMatFreeSectorCount(bench.volume->mat());
  uint32_t in_state = bench.volume->state().free_sector_count;
  if (on_medium == expected && in_buffer == expected && in_state == expected) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "expected " << expected << ": medium " << on_medium
         << ", MAT buffer " << in_buffer << ", state " << in_state;
}

// 1000 bytes need two data sectors behind the FDT, so the file takes 10 to 12 and the free count
// falls from 2870 to 2867. The delete has to bring the count, the DAT and the first free sector
// back.
TEST(DeleteFileTest, RecordThenDeleteRestoresTheAllocation) {
  FileBench bench;
  const std::vector<uint8_t> dat_before = Copy(bench.dat());
  ASSERT_TRUE(bench.Record("A.TXT", Pattern(1000)).ok());
  bench.Remount();
  // This copy is taken while the signature still reads FDT. It is the base for the expected sector
  // below, in which one byte alone may differ.
  const std::vector<uint8_t> fdt_before = Copy(bench.sector(10));

  ASSERT_TRUE(DeleteFile(*bench.volume, 10).ok());
  EXPECT_TRUE(FreeCountIs(bench, 2870));
  bench.Remount();
  EXPECT_TRUE(BytesEqual(bench.dat(), dat_before));
  // Recording had moved this past the file, so the freed run, which starts lower, must pull it
  // back to 10.
  EXPECT_EQ(bench.first_free(), 10u);
  // Slots are four bytes each. The used one becomes all 0xFF, while the next, not used so far,
  // keeps its zeros.
  EXPECT_TRUE(
      BytesEqual(bench.sector(9).first(8), Hex("FF FF FF FF 00 00 00 00")));
  // The FDT stays where it was with F, D, E as its signature.
  std::vector<uint8_t> marked = fdt_before;
  marked[2] = 'E';
  EXPECT_TRUE(BytesEqual(bench.sector(10), marked));
}

// The run to free lies between two files that stay, so the DAT codes, the first free sector and
// the slot must each change in the middle without touching their neighbours.
TEST(DeleteFileTest, AFreedRunBeforeTheFirstFreeSectorIsReused) {
  FileBench bench;
  ASSERT_TRUE(bench.Record("A", Pattern(1000)).ok());  // 10 .. 12
  ASSERT_TRUE(bench.Record("B", Pattern(513)).ok());   // 13 .. 15
  ASSERT_TRUE(bench.Record("C", Pattern(1)).ok());     // 16 .. 17
  bench.Remount();
  ASSERT_TRUE(DeleteFile(*bench.volume, 13).ok());
  bench.Remount();
  EXPECT_EQ(bench.first_free(), 13u);
  // A's three sectors and C's two remain in use, which leaves 2865. B's three have been given
  // back.
  EXPECT_EQ(bench.free_count(), 2870u - 3 - 2);
  EXPECT_TRUE(AllBytesAre(bench.dat().subspan(13, 3), 0x90));
  // Little-endian addresses: 0A is A at 10, the 0xFF slot was B's, and 10 hex is C at 16. C stays
  // in the third slot, as a delete does not close the gap.
  EXPECT_TRUE(
      BytesEqual(bench.sector(9).first(16),
                 Hex("0A 00 00 00 FF FF FF FF 10 00 00 00 00 00 00 00")));

  // The next file of that size takes the run and the slot again.
  Result<uint32_t> again = bench.Record("D", Pattern(600));
  // 600 bytes need one FDT and two data sectors, which is exactly the freed run 13 to 15.
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value, 13u);
  EXPECT_TRUE(
      BytesEqual(bench.sector(9).first(16),
                 Hex("0A 00 00 00 0D 00 00 00 10 00 00 00 00 00 00 00")));
  // With 13 to 15 taken again, 16 and 17 still belong to C, so the first free sector has to skip
  // them and land on 18.
  EXPECT_EQ(bench.first_free(), 18u);
}

TEST(DeleteFileTest, AfterTheLastFreeSectorWasUsedTheFirstFreeSectorStaysZero) {
  FileBench bench;
  const std::vector<uint8_t> dat_before = Copy(bench.dat());
  // 2869 data sectors and one FDT make 2870, the whole free area of a new volume. Nothing is left
  // free, and the first free sector becomes 0.
  ASSERT_TRUE(bench.Record("ALL", Pattern(2869 * 512)).ok());
  bench.Remount();
  ASSERT_TRUE(DeleteFile(*bench.volume, 10).ok());
  bench.Remount();
  EXPECT_TRUE(BytesEqual(bench.dat(), dat_before));
  EXPECT_EQ(bench.free_count(), 2870u);
  // 0 is not greater than the freed sector; the next search starts at 0.
  EXPECT_EQ(bench.first_free(), 0u);
  Result<uint32_t> again = bench.Record("NEXT", Pattern(10));
  ASSERT_TRUE(again.ok());
  // Starting the search at 0 is harmless here, since the sectors below 10 are in use by the volume
  // itself. The first free one found is still 10.
  EXPECT_EQ(again.value, 10u);
}

TEST(DeleteFileTest, AFileInASubDirectoryIsDeletedThere) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  // The directory must be in the image before the bench takes it over. It uses 10 for the
  // descriptor and 11 for its data, so the first file recorded afterwards lands at 12.
  test::PlaceDirectory(image, 10, "DOCS", kRoot, 0x0A0B0C0D);
  FileBench bench(std::move(image));
  // Address and serial must both match what was placed above, because a parent with another serial
  // is refused.
  const DirectoryRef docs{10, 0x0A0B0C0D};
  ASSERT_TRUE(bench.Record("A", Pattern(20), docs).ok());  // 12 .. 13
  ASSERT_TRUE(bench.Record("B", Pattern(20), docs).ok());  // 14 .. 15
  bench.Remount();
  // The root's data sector lists DOCS. It is kept to show that deleting inside DOCS leaves the
  // directory above alone.
  const std::vector<uint8_t> root_data = Copy(bench.sector(9));

  ASSERT_TRUE(DeleteFile(*bench.volume, 12).ok());
  bench.Remount();
  // A's slot, the first in sector 11, is marked deleted. B at 14 (0E) stays in the second slot.
  EXPECT_TRUE(BytesEqual(bench.sector(11).first(12),
                         Hex("FF FF FF FF 0E 00 00 00 00 00 00 00")));
  EXPECT_TRUE(BytesEqual(bench.sector(9), root_data));
  EXPECT_TRUE(AllBytesAre(bench.dat().subspan(12, 2), 0x90));
  // 0x0F is the descriptor code files are recorded with here, so B's FDT still counts as used
  // although the run just before it was freed.
  EXPECT_EQ(bench.dat()[14], 0x0F);
}

TEST(DeleteFileTest, ChecksBeforeItWritesAndWritesInItsOrder) {
  FileBench bench;
  ASSERT_TRUE(bench.Record("A", Pattern(1000)).ok());
  bench.Remount();
  // The check makes the delete's reads and stops before its first write.
  ASSERT_TRUE(CheckDeleteFile(*bench.volume, 10).ok());
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 10, 1},
                                   {Transfer::kRead, 8, 1},
                                   {Transfer::kRead, 9, 1}}));
  // Without this the check's three reads would stand in front of the delete's own transfers in the
  // next comparison.
  bench.recorder.transfers.clear();
  test::EventLog log;
  // The order matters if a delete is cut short. With the slot gone first, what remains is a file
  // no directory lists, whose sectors are still marked used. The other way round, a directory
  // could list sectors already free for the next file.
  ASSERT_TRUE(DeleteFile(*bench.volume, 10, &log).ok());
  // The slot is cleared before the FDT is marked and its run freed.
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 10, 1},
                                   {Transfer::kRead, 8, 1},
                                   {Transfer::kRead, 9, 1},
                                   {Transfer::kWrite, 9, 1},
                                   {Transfer::kWrite, 10, 1},
                                   {Transfer::kRead, 2, 6},
                                   {Transfer::kWrite, 2, 6},
                                   {Transfer::kRead, 1, 1},
                                   {Transfer::kWrite, 1, 1}}));
  // Nine steps match the nine transfers above one for one, and each must be done before the next
  // is begun.
  std::vector<test::Event> expected;
  for (Step step :
       {Step::kReadFdt, Step::kReadParentDescriptor, Step::kReadParentData,
        Step::kWriteParentData, Step::kWriteFdt, Step::kReadDat,
        Step::kWriteDat, Step::kReadMat, Step::kWriteMat}) {
    test::Both(expected, step);
  }
  EXPECT_EQ(log.events, expected);
}

TEST(DeleteFileTest, TheSlotIsFoundInTheParentsContinuation) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  // The root's first data sector is full of other members; its continuation
  // at 20 (data at 21) lists the file.
  for (std::size_t slot = 0; slot < 128; ++slot) {
    WriteSlot(test::SectorOf(image, 9), slot,
              static_cast<uint32_t>(1000 + slot));
  }
  // Offset 12 of a descriptor holds the address of the next one.
  WriteU32(test::SectorOf(image, 8), 12, 20);
  std::copy_n(image.begin() + 8 * 512, 512, image.begin() + 20 * 512);
  // The copy was made after the link was set, so it too says 20. Left like that, the continuation
  // would point at itself and the walk would loop.
  WriteU32(test::SectorOf(image, 20), 12, 0);
  ClearSectorBuffer(test::SectorOf(image, 21));
  test::PlaceFdt(image, 10, {"A", 5, 1});
  // Slot 3 starts at byte 12, the place checked after the delete. The slots before it are empty,
  // so the search must pass over them rather than stop at the first.
  WriteSlot(test::SectorOf(image, 21), 3, 10);
  test::MarkUsed(image, 10, 2, test::kFileCodes);
  // The bench gets a copy, which leaves image as the unchanged reference for the comparison of
  // sector 9 below.
  FileBench bench(image);

  ASSERT_TRUE(DeleteFile(*bench.volume, 10).ok());
  EXPECT_TRUE(BytesEqual(bench.sector(21).subspan(12, 4), Hex("FF FF FF FF")));
  EXPECT_TRUE(BytesEqual(bench.sector(9), test::SectorOf(image, 9)));
}

// --- Refusals before anything is written ------------------------------------

// A new volume with the file "A" at 10 (data at 11) listed in the root.
std::vector<uint8_t> ImageWithListedFile(const test::CraftedFdt& fdt,
                                         uint32_t address = 10) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, address, fdt);
  WriteSlot(test::SectorOf(image, 9), 0, address);
  // The cap keeps a crafted count from filling the DAT: 0xFFFFFFFF marks six sectors, 10 to 15,
  // where adding one to the raw value would wrap to 0. A count of 1 marks 10 and 11.
  test::MarkUsed(image, address,
                 std::min<uint32_t>(fdt.data_sector_count, 5) + 1,
                 test::kFileCodes);
  return image;
}

// One refused delete. The image is a function, so each case builds its own volume when its test
// runs. The label becomes part of the test's name and may hold only letters, digits and
// underscores.
struct RefusalCase {
  const char* label;
  std::function<std::vector<uint8_t>()> image;
  uint32_t address;
  Outcome expected;
};
// GoogleTest finds this through the type's namespace and prints the label, instead of a dump of
// the object's bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

class DeleteRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DeleteRefusalTest, WritesNothing) {
  const RefusalCase& c = GetParam();
  const std::vector<uint8_t> image = c.image();
  // Built from a copy, so image can serve as the expected medium at the end. The constructor's
  // mount clears the recorded transfers, which leaves the check's reads alone in the list.
  FileBench bench(image);
  // The check alone refuses as the delete does, with the same reads.
  EXPECT_EQ(CheckDeleteFile(*bench.volume, c.address), c.expected);
  const std::vector<Transfer> checked = bench.recorder.transfers;
  bench.recorder.transfers.clear();
  // Runs on the same mounted volume as the check, so it also shows that a refused check leaves
  // nothing behind that changes a later answer or its reads.
  EXPECT_EQ(DeleteFile(*bench.volume, c.address), c.expected);
  EXPECT_EQ(bench.recorder.transfers, checked);
  EXPECT_FALSE(bench.wrote_anything());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
  // Bounded: no walk reads more than the volume has sectors.
  EXPECT_LE(bench.recorder.transfers.size(), 2u * kVolumeSectors + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DeleteRefusalTest,
    ::testing::Values(
        RefusalCase{"ADeletedFdt",
                    [] {
                      auto image = ImageWithListedFile({"A", 5, 1});
                      // The third byte turns the signature into FDE, the mark a delete leaves. The
                      // slot still lists the file, so the refusal rests on the descriptor alone.
                      image[10 * 512 + 2] = 'E';
                      return image;
                    },
                    10, Outcome::Refused(Failure::kNotAFile, Step::kReadFdt)},
        RefusalCase{"ADirectory",
                    [] {
                      auto image = test::NewVolumeBytes();
                      test::PlaceDirectory(image, 10, "DOCS", kRoot, 7);
                      return image;
                    },
                    10, Outcome::Refused(Failure::kNotAFile, Step::kReadFdt)},
        RefusalCase{
            "ParentIsNoDirectory",
            [] {
              // Sector 100 can be read but holds no directory descriptor, so the refusal comes
              // from its content and not from a failed transfer.
              return ImageWithListedFile(
                  {"A", 5, 1, DirectoryRef{100, 0x44332211}});
            },
            10,
            Outcome::Refused(Failure::kBadParent, Step::kReadParentDescriptor)},
        RefusalCase{
            "ParentIsAFile",
            [] {
              // The parent address is the file's own, so the sector read as the parent carries the
              // signature FDT where a directory's is needed.
              auto image =
                  ImageWithListedFile({"A", 5, 1, DirectoryRef{10, 0}});
              return image;
            },
            10,
            Outcome::Refused(Failure::kBadParent, Step::kReadParentDescriptor)},
        RefusalCase{"WrongSerial",
                    [] {
                      // The address is the root's and only the serial is off, by one in its last
                      // digit, so the address alone must not be enough.
                      return ImageWithListedFile(
                          {"A", 5, 1, DirectoryRef{8, 0x44332212}});
                    },
                    10,
                    Outcome::Refused(Failure::kWrongSerial,
                                     Step::kReadParentDescriptor)},
        RefusalCase{
            "NotListed",
            [] {
              auto image = ImageWithListedFile({"A", 5, 1});
              // Slot 0 now names 11, so the parent passes its checks and the walk through its data
              // ends without meeting 10.
              WriteSlot(test::SectorOf(image, 9), 0, 11);
              return image;
            },
            10,
            Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData)},
        RefusalCase{
            "ParentPastTheVolume",
            [] {
              // 5000 lies beyond the last sector, so the device turns the read down. The outcome
              // is therefore a failed transfer and not one of the refusals about content.
              return ImageWithListedFile({"A", 5, 1, DirectoryRef{5000, 0}});
            },
            10,
            Outcome::TransferFailed(Step::kReadParentDescriptor,
                                    kTransferRefused)},
        RefusalCase{
            "ParentWithFourBillionDataSectors",
            [] {
              auto image = ImageWithListedFile({"A", 5, 1});
              // With the file no longer in slot 0, the search cannot end early on a match, and the
              // absurd count written next to offset 16 has to be caught.
              WriteSlot(test::SectorOf(image, 9), 0, 11);
              WriteU32(test::SectorOf(image, 8), 16, 0xFFFFFFFF);
              return image;
            },
            10,
            Outcome::Refused(Failure::kDamaged, Step::kReadParentDescriptor)},
        RefusalCase{"ParentContinuationLoops",
                    [] {
                      auto image = ImageWithListedFile({"A", 5, 1});
                      WriteSlot(test::SectorOf(image, 9), 0, 11);
                      // The root names itself as its own continuation. Since 10 is not listed, the
                      // walk must follow the link and notice that it has come round, or it would
                      // not end.
                      WriteU32(test::SectorOf(image, 8), 12, 8);
                      return image;
                    },
                    10,
                    Outcome::Refused(Failure::kDamaged, Step::kReadParentData)},
        RefusalCase{"RunPastTheVolume",
                    [] {
                      auto image = test::NewVolumeBytes();
                      // The FDT at 2878 claims ten data sectors, 2879 to 2888, while the volume
                      // ends at 2879. The image is built by hand because the helper would mark six
                      // sectors from 2878, past the end as well.
                      test::PlaceFdt(image, 2878, {"A", 5000, 10});
                      WriteSlot(test::SectorOf(image, 9), 0, 2878);
                      return image;
                    },
                    2878, Outcome::Refused(Failure::kDamaged, Step::kReadFdt)},
        RefusalCase{"FourBillionDataSectors",
                    [] {
                      // The FDT plus 0xFFFFFFFF data sectors wraps to a run of 0 in 32 bits, which
                      // would pass a plain comparison with the volume's end. The case expects the
                      // count to be refused all the same.
                      return ImageWithListedFile({"A", 5, 0xFFFFFFFF});
                    },
                    10, Outcome::Refused(Failure::kDamaged, Step::kReadFdt)}),
    [](const auto& row) { return std::string(row.param.label); });

// --- The chain of FDTs
// ------------------------------------------------------------

struct ChainCase {
  const char* label;
  // Changes an image that already holds an FDT at 10 with one data sector at 11, marked used but
  // listed in no directory.
  std::function<void(std::vector<uint8_t>&)> craft;  // on top of a file at 10
  Outcome expected;
  std::vector<uint32_t> written;  // descriptor sectors written, in order
  std::vector<uint32_t> freed;    // sectors the DAT marks free afterwards
  std::vector<uint32_t> kept;     // sectors it still marks used
};
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.label; }

class ReleaseChainTest : public ::testing::TestWithParam<ChainCase> {};

// The chain is read whole before any of it is freed: a chain refused writes
// nothing at all.
TEST_P(ReleaseChainTest, FollowsNextDescriptorAsFarAsItMay) {
  // The file at 10 is placed without a slot, since reading and releasing a chain leaves
  // directories to the caller. Each case then adds its own links before the volume is mounted.
  const ChainCase& c = GetParam();
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, 10, {"A", 5, 1});
  test::MarkUsed(image, 10, 2, test::kFileCodes);
  c.craft(image);
  FileBench bench(image);

  // The release takes the chain that was read, so it runs only if the reading succeeded. Otherwise
  // the reader's outcome is the one compared.
  Result<FileChain> chain = ReadFileChain(*bench.volume, 10);
  EXPECT_EQ(
      chain.ok() ? ReleaseFileChain(*bench.volume, chain.value) : chain.outcome,
      c.expected);
  std::vector<uint32_t> written;
  for (const Transfer& t : bench.recorder.transfers) {
    // Writes to sector 1 (MAT) and sector 2 (start of the DAT) are left out, so the list holds the
    // descriptors alone, in the order they were marked.
    if (t.kind == Transfer::kWrite && t.first != 1 && t.first != 2) {
      written.push_back(t.first);
    }
  }
  EXPECT_EQ(written, c.written);
  for (uint32_t s : c.written) {
    EXPECT_EQ(bench.sector(s)[2], 'E') << s;
  }
  for (uint32_t s : c.freed) EXPECT_EQ(bench.dat()[s], 0x90) << s;
  for (uint32_t s : c.kept) EXPECT_NE(bench.dat()[s], 0x90) << s;
  // Every sector not written keeps its bytes.
  for (uint32_t s = 10; s < 40; ++s) {
    // Sectors 10 to 39 cover the descriptors and runs the cases craft below 40. Freed data sectors
    // are compared too, as a release changes their DAT codes and not their contents.
    if (std::find(c.written.begin(), c.written.end(), s) == c.written.end()) {
      EXPECT_TRUE(BytesEqual(bench.sector(s), test::SectorOf(image, s))) << s;
    }
  }
}

// Sets the link at offset 12 of an FDT that is already placed. Placing an FDT again would clear
// the whole sector first.
void SetNext(std::vector<uint8_t>& image, uint32_t fdt, uint32_t next) {
  WriteU32(test::SectorOf(image, fdt), 12, next);
}

// A bad link is reported at the step that follows it. A fault in the first FDT itself is reported
// at kReadFdt instead.
const Outcome kDamagedLink =
    Outcome::Refused(Failure::kDamaged, Step::kReadNextFdt);

INSTANTIATE_TEST_SUITE_P(
    Chains, ReleaseChainTest,
    ::testing::Values(
        ChainCase{"One",
                  [](std::vector<uint8_t>&) {},
                  Outcome::Success(),
                  {10},
                  {10, 11},
                  {}},
        ChainCase{"TwoFdts",
                  [](std::vector<uint8_t>& image) {
                    SetNext(image, 10, 20);
                    // The continuation has the same name and parent as the FDT at 10 and no slot
                    // of its own, which sets it apart from the foreign objects in later cases. Two
                    // data sectors make its run 20 to 22.
                    test::PlaceFdt(image, 20, {"A", 5, 2});
                    test::MarkUsed(image, 20, 3, test::kFileCodes);
                  },
                  Outcome::Success(),
                  {10, 20},
                  {10, 11, 20, 21, 22},
                  {}},
        // A continuation that is not an FDT, and no object of its own, ends
        // the chain unwritten.
        ChainCase{"EndsAtASectorThatIsNoFdt",
                  [](std::vector<uint8_t>& image) {
                    SetNext(image, 10, 20);
                    // All that is left at 20 is a cleared sector without a signature. It is still
                    // marked used, so the case can tell that the release gives back 10 and 11 and
                    // no more.
                    ClearSectorBuffer(test::SectorOf(image, 20));
                    test::MarkUsed(image, 20, 1, test::kFileCodes);
                  },
                  Outcome::Success(),
                  {10},
                  {10, 11},
                  {20}},
        // A link that is another object's: freeing it would destroy that
        // object, so nothing of the chain is freed.
        ChainCase{"ReachesAListedDirectory",
                  [](std::vector<uint8_t>& image) {
                    SetNext(image, 10, 20);
                    test::PlaceDirectory(image, 20, "DOCS", kRoot, 7);
                  },
                  kDamagedLink,
                  {},
                  {},
                  {10, 11, 20, 21}},
        ChainCase{"ReachesAnotherFilesFdt",
                  [](std::vector<uint8_t>& image) {
                    SetNext(image, 10, 20);
                    test::PlaceFdt(image, 20, {"B", 5, 1});
                    test::MarkUsed(image, 20, 2, test::kFileCodes);
                    // The slot in the root makes B a file in its own right, so a link from A that
                    // reaches it is damage and not a continuation.
                    test::AddSlot(image, 9, 20);
                  },
                  kDamagedLink,
                  {},
                  {},
                  {10, 11, 20, 21}},
        ChainCase{"ReachesTheStartupFile",
                  [](std::vector<uint8_t>& image) {
                    SetNext(image, 10, 20);
                    // This file has parent 0 and no slot, so looking through directories would not
                    // reveal it. The address written to offset 20 of sector 0 is what shows that
                    // it belongs to something else.
                    test::PlaceFdt(image, 20, {"BOOT", 5, 1, {0, 0}});
                    test::MarkUsed(image, 20, 2, test::kFileCodes);
                    WriteU32(test::SectorOf(image, 0), 20, 20);
                  },
                  kDamagedLink,
                  {},
                  {},
                  {10, 11, 20, 21}},
        ChainCase{"PointsAtItself",
                  [](std::vector<uint8_t>& image) { SetNext(image, 10, 10); },
                  kDamagedLink,
                  {},
                  {},
                  {10, 11}},
        ChainCase{"TwoFdtsInACircle",
                  [](std::vector<uint8_t>& image) {
                    SetNext(image, 10, 20);
                    // Apart from its link back to 10 this is a proper continuation, so the circle
                    // is the one thing that can cause the refusal.
                    test::PlaceFdt(image, 20, {"A", 5, 1, kRoot, 10});
                    test::MarkUsed(image, 20, 2, test::kFileCodes);
                  },
                  kDamagedLink,
                  {},
                  {},
                  {10, 11, 20, 21}},
        ChainCase{"NextPastTheVolume",
                  [](std::vector<uint8_t>& image) { SetNext(image, 10, 5000); },
                  kDamagedLink,
                  {},
                  {},
                  {10, 11}},
        ChainCase{"ContinuationRunsPastTheVolume",
                  [](std::vector<uint8_t>& image) {
                    SetNext(image, 10, 20);
                    // The descriptor at 20 can be read, but a run of 4001 sectors from there would
                    // end at 4020, beyond the volume. Even the sound run at 10 must then stay
                    // unfreed.
                    test::PlaceFdt(image, 20, {"A", 5, 4000});
                    test::MarkUsed(image, 20, 2, test::kFileCodes);
                  },
                  kDamagedLink,
                  {},
                  {},
                  {10, 11, 20, 21}},
        ChainCase{"FourBillionDataSectors",
                  [](std::vector<uint8_t>& image) {
                    // Offset 16 holds the data sector count. Here the first FDT is the damaged
                    // one, so the step differs from that of the bad links.
                    WriteU32(test::SectorOf(image, 10), 16, 0xFFFFFFFF);
                  },
                  Outcome::Refused(Failure::kDamaged, Step::kReadFdt),
                  {},
                  {},
                  {10, 11}},
        // The run is where the FDT lies, whatever SelfAddress says.
        ChainCase{"ADamagedSelfAddress",
                  [](std::vector<uint8_t>& image) {
                    WriteU32(test::SectorOf(image, 10), 8, 30);
                    // Marking 30 and 31 used makes a mistake visible: a release that went by the
                    // address stored in the descriptor would free these two and leave 10 and 11.
                    test::MarkUsed(image, 30, 2, test::kFileCodes);
                  },
                  Outcome::Success(),
                  {10},
                  {10, 11},
                  {30, 31}}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(ReleaseFileChainTest, AFileOfNoDirectoryIsFreedWithoutDirectoryWork) {
  FileBench bench;
  // Recorded with no parent, the file takes 10 to 12: one FDT and two data sectors for 700 bytes.
  ASSERT_TRUE(bench.Record("BOOT", Pattern(700), std::nullopt).ok());
  bench.Remount();
  Result<FileChain> chain = ReadFileChain(*bench.volume, 10);
  ASSERT_TRUE(chain.ok());
  ASSERT_TRUE(ReleaseFileChain(*bench.volume, chain.value).ok());
  // The root's sectors 8 and 9 do not appear. What remains is the tail of a full delete: mark the
  // FDT, then update the DAT, then the MAT.
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 10, 1},
                                   {Transfer::kWrite, 10, 1},
                                   {Transfer::kRead, 2, 6},
                                   {Transfer::kWrite, 2, 6},
                                   {Transfer::kRead, 1, 1},
                                   {Transfer::kWrite, 1, 1}}));
  EXPECT_TRUE(FreeCountIs(bench, 2870));
  // The mark left at 10 makes a second read of the chain fail, so a caller that starts from
  // ReadFileChain cannot free the same run twice.
  EXPECT_EQ(ReadFileChain(*bench.volume, 10).outcome,
            Outcome::Refused(Failure::kNotAFile, Step::kReadFdt));
}

// --- Failed transfers
// -------------------------------------------------------------

TEST(DeleteFileTest, AFailedContinuationReadEndsTheDeleteBeforeAnyWrite) {
  std::vector<uint8_t> image = ImageWithListedFile({"A", 5, 1, kRoot, 20});
  test::PlaceFdt(image, 20, {"A", 5, 1});
  FileBench bench(image);
  // This device sits directly on the medium and bypasses the recorder, so the test judges by the
  // medium's bytes rather than by recorded transfers.
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kRead && t.first == 20;
  });
  bench.Remount(&failing);
  // The link from 10 to 20 is followed before the slot is cleared. If it were read later, this
  // failure would leave a file that is unlisted but still holds its sectors.
  EXPECT_EQ(DeleteFile(*bench.volume, 10),
            Outcome::TransferFailed(Step::kReadNextFdt, 5));
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
}

TEST(DeleteFileTest, AFailedSlotWriteLeavesEverythingAsItWas) {
  const std::vector<uint8_t> image = ImageWithListedFile({"A", 5, 1});
  FileBench bench(image);
  // Every write fails, so the step named in the outcome shows which write comes first: the
  // parent's slot. Reads still work, which the mount and the checks need.
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kWrite;
  });
  bench.Remount(&failing);
  EXPECT_EQ(DeleteFile(*bench.volume, 10),
            Outcome::TransferFailed(Step::kWriteParentData, 5));
  // The delete must stop at the failed slot write. Had it gone on to mark the FDT or free the run,
  // the directory would still list a file that is gone.
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
}

}  // namespace
}  // namespace vq2
