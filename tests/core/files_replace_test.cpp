// Replacing a file: the new one recorded unlisted, then handed the old one's
// slot in one write, then the old one freed; the refusals made before
// anything is written; a slot that changed meanwhile; a failure after the
// hand-over.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/entries.h"
#include "vq2/files.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::FileBench;
using test::Hex;
using test::kFileCodes;
using test::kRoot;
using test::Pattern;
using test::Transfer;

// The root lists A (deleted: slot 0 free, sectors 10..11 free), then F (FDT
// 12, 700 bytes, data 13..14) in slot 1, and DOCS (15..16) in slot 2; 2865
// sectors free. A new F of one data sector fits into A's old run.
struct ReplaceBench : FileBench {
  ReplaceBench() {
    EXPECT_EQ(Record("A", Pattern(10, 7)).value, 10u);
    EXPECT_EQ(Record("F", Pattern(700, 1)).value, 12u);
    test::PlaceDirectory(medium.bytes, 15, "DOCS", kRoot, 0x01020304);
    Remount();
    EXPECT_TRUE(DeleteFile(*volume, 10).ok());
    Remount();
  }
  RecordRequest Request(const std::vector<uint8_t>& bytes,
                        std::optional<DirectoryRef> parent = kRoot) {
    return {test::BytesSource(bytes), static_cast<uint32_t>(bytes.size()), "F",
            parent, kFileCodes};
  }
};

TEST(ReplaceFileTest, TheNewFileTakesTheOldOnesSlotThenTheOldOneIsFreed) {
  ReplaceBench bench;
  const std::vector<uint8_t> old_fdt(bench.sector(12).begin(),
                                     bench.sector(12).end());
  bench.fixed.clock.now = {2027, 1, 2, 13, 4, 5};
  const std::vector<uint8_t> bytes = Pattern(500, 2);
  Result<uint32_t> replaced =
      ReplaceFile(*bench.volume, 12, bench.Request(bytes));
  ASSERT_EQ(replaced.outcome, Outcome::Success());
  EXPECT_EQ(replaced.value, 10u);

  // The old file and its slot are read before anything is written; the new
  // file is whole and allocated before the slot names it; the slot names it
  // before the old one is freed.
  EXPECT_EQ(
      bench.recorder.transfers,
      (std::vector<Transfer>{{Transfer::kRead, 12, 1},  // the old FDT
                             {Transfer::kRead, 8, 1},   // its parent and slot
                             {Transfer::kRead, 9, 1},
                             {Transfer::kWrite, 10, 1},  // the new FDT
                             {Transfer::kWrite, 11, 1},  // its data
                             {Transfer::kRead, 1, 1},    // its run allocated
                             {Transfer::kRead, 2, 6},
                             {Transfer::kWrite, 2, 6},
                             {Transfer::kWrite, 1, 1},
                             {Transfer::kRead, 8, 1},  // the parent's stamp
                             {Transfer::kWrite, 8, 1},
                             {Transfer::kRead, 9, 1},  // the slot handed over
                             {Transfer::kWrite, 9, 1},
                             {Transfer::kWrite, 12, 1},  // the old FDT marked
                             {Transfer::kRead, 2, 6},    // and its run freed
                             {Transfer::kWrite, 2, 6},
                             {Transfer::kRead, 1, 1},
                             {Transfer::kWrite, 1, 1}}));

  // Slot 1 names the new FDT; the free slot before it stays free.
  EXPECT_TRUE(
      BytesEqual(bench.sector(9).first(16),
                 Hex("FF FF FF FF 0A 00 00 00 0F 00 00 00 00 00 00 00")));
  std::vector<uint8_t> marked = old_fdt;
  marked[2] = 'E';
  EXPECT_TRUE(BytesEqual(bench.sector(12), marked));
  EXPECT_TRUE(BytesEqual(bench.sector(8).subspan(desc::kModified, 8),
                         Hex("20 27 01 02 13 04 05 00")));
  EXPECT_TRUE(
      BytesEqual(bench.dat().subspan(10, 7), Hex("0F F0 90 90 90 0D D0")));
  EXPECT_EQ(bench.free_count(), 2866u);
  EXPECT_EQ(bench.first_free(), 12u);
  bench.Remount();
  Result<FileCopy> copy = ReadFileForCopy(*bench.volume, 10, "");
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy.value.host_name, "F");
  EXPECT_TRUE(BytesEqual(copy.value.bytes, bytes));
}

TEST(ReplaceFileTest, RefusesBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> damage;  // none: as built
    uint32_t old_address;
    std::optional<DirectoryRef> parent;
    uint32_t length;
    Outcome expected;
  };
  const DirectoryRef docs{15, 0x01020304};
  const Case cases[] = {
      {"no directory named", nullptr, 12, std::nullopt, 100,
       Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData)},
      {"no room for both", nullptr, 12, kRoot, 2865 * 512,
       Outcome::Refused(Failure::kNoFreeSpace)},
      {"the old one is no file", nullptr, 15, kRoot, 100,
       Outcome::Refused(Failure::kNotAFile, Step::kReadFdt)},
      {"another directory lists it", nullptr, 12, docs, 100,
       Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData)},
      {"the directory's serial differs", nullptr, 12,
       DirectoryRef{8, 0x12345678}, 100,
       Outcome::Refused(Failure::kWrongSerial, Step::kReadParentDescriptor)},
      {"its run leaves the volume",
       [](std::vector<uint8_t>& image) {
         WriteU32(test::SectorOf(image, 12), desc::kDataSectorCount, 5000);
       },
       12, kRoot, 100, Outcome::Refused(Failure::kDamaged, Step::kReadFdt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReplaceBench bench;
    if (c.damage) {
      c.damage(bench.medium.bytes);
      bench.Remount();
    }
    const std::vector<uint8_t> before = bench.medium.bytes;
    Result<uint32_t> replaced =
        ReplaceFile(*bench.volume, c.old_address,
                    bench.Request(Pattern(c.length), c.parent));
    EXPECT_EQ(replaced.outcome, c.expected);
    EXPECT_EQ(replaced.value, 0u);
    EXPECT_FALSE(bench.wrote_anything());
    EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
  }
}

// Another program lists something else in the slot between the check and
// the hand-over: the slot is left alone and the new run released again.
TEST(ReplaceFileTest, ASlotThatChangedMeanwhileIsLeftAndTheNewRunReleased) {
  ReplaceBench bench;
  const std::vector<uint8_t> dat_before(bench.dat().begin(), bench.dat().end());
  int slot_reads = 0;
  test::FailingDevice meddling(bench.medium, [&](const Transfer& t) {
    // The second read of the slot's sector is the one just before it is
    // written.
    if (t.kind == Transfer::kRead && t.first == 9 && ++slot_reads == 2) {
      WriteSlot(bench.sector(9), 1, 40);
    }
    return false;
  });
  bench.Remount(&meddling);
  Result<uint32_t> replaced =
      ReplaceFile(*bench.volume, 12, bench.Request(Pattern(500, 2)));
  EXPECT_EQ(replaced.outcome,
            Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData));
  EXPECT_EQ(replaced.value, 0u);
  EXPECT_EQ(ReadSlot(bench.sector(9), 1), 40u);
  EXPECT_TRUE(BytesEqual(bench.dat(), dat_before));
  EXPECT_EQ(bench.free_count(), 2865u);
  EXPECT_EQ(bench.first_free(), 10u);
  EXPECT_EQ(bench.sector(12)[2], 'T');  // the old FDT untouched
}

// Once the new file is listed, a failure freeing the old one still says
// where the new one is.
TEST(ReplaceFileTest, AFailureFreeingTheOldFileStillGivesTheNewOne) {
  ReplaceBench bench;
  test::FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kWrite && t.first == 12;
  });
  bench.Remount(&failing);
  Result<uint32_t> replaced =
      ReplaceFile(*bench.volume, 12, bench.Request(Pattern(500, 2)));
  EXPECT_EQ(replaced.outcome, Outcome::TransferFailed(Step::kWriteFdt, 5));
  EXPECT_EQ(replaced.value, 10u);
  EXPECT_EQ(ReadSlot(bench.sector(9), 1), 10u);
}

}  // namespace
}  // namespace vq2
