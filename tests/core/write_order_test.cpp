// Link before you point, unpoint before you free: every operation that
// links an object allocates its run before the slot (or the boot sector's
// startup pointer) names it, and every one that unlinks clears the slot
// first. Checked twice: by the order of the writes a recording device sees,
// and by a power cut at every write of each operation, after which no entry
// may name a sector the DAT calls free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "volume_invariant.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/startup.h"

namespace vq2 {
namespace {

using test::FileBench;
using test::kRoot;
using test::Pattern;
using test::Transfer;

// The tree every operation starts from: DOCS (10..11) and EMPTY (12..13),
// two empty directories, and the file A (14..16, 1000 bytes) in the root;
// LONG (17..18) in the root, whose FDT goes on to an FDT of its own at 19
// (data at 20); and, for the startup cases, BOOT.COM (21..22).
constexpr uint32_t kDocs = 10;
constexpr uint32_t kEmpty = 12;
constexpr uint32_t kFileA = 14;
constexpr uint32_t kLong = 17;

struct Tree {
  std::vector<uint8_t> image;
  DirectoryRef docs;
};

Tree BuildTree(bool with_startup) {
  FileBench bench;
  Volume& volume = *bench.volume;
  Result<uint32_t> docs = MakeDirectory(volume, kRoot, "DOCS");
  EXPECT_EQ(docs.value, kDocs);
  EXPECT_EQ(MakeDirectory(volume, kRoot, "EMPTY").value, kEmpty);
  EXPECT_EQ(bench.Record("A", Pattern(1000)).value, kFileA);
  EXPECT_EQ(bench.Record("LONG", Pattern(20)).value, kLong);
  // The continuation: an FDT of one data sector, allocated, listed nowhere.
  std::vector<uint8_t> image = bench.medium.bytes;
  test::PlaceFdt(image, 19, {"LONG", 20, 1});
  test::MarkUsed(image, 19, 2, test::kFileCodes);
  WriteU32(test::SectorOf(image, kLong), desc::kNextDescriptor, 19);
  bench.medium.bytes = image;
  if (with_startup) {
    bench.Remount();
    EXPECT_EQ(SaveStartupFile(*bench.volume, test::BytesSource(Pattern(600)),
                              600, "BOOT.COM")
                  .value,
              21u);
  }
  return {bench.medium.bytes, {kDocs, ReadU32(bench.sector(kDocs), 28)}};
}

// One changing operation, run on a volume mounted over the tree.
struct OperationCase {
  const char* label;
  bool with_startup;
  std::function<Outcome(FileBench&, const Tree&)> run;
  // The write that names the object (or stops naming it): a directory's
  // data sector, or the boot sector.
  uint32_t pointer_sector;
  bool links;  // true: allocate, then point; false: unpoint, then free
};
void PrintTo(const OperationCase& c, std::ostream* out) { *out << c.label; }

Outcome Record(FileBench& bench, const std::string& name, DirectoryRef parent) {
  return bench.Record(name, Pattern(1500), parent).outcome;
}

const OperationCase kOperations[] = {
    {"MakeDirectory", false,
     [](FileBench& bench, const Tree&) {
       return MakeDirectory(*bench.volume, kRoot, "NEW").outcome;
     },
     9, true},
    {"MakeDirectoryInASubDirectory", false,
     [](FileBench& bench, const Tree& tree) {
       return MakeDirectory(*bench.volume, tree.docs, "NEW").outcome;
     },
     11, true},
    {"RecordFile", false,
     [](FileBench& bench, const Tree&) { return Record(bench, "B", kRoot); }, 9,
     true},
    {"RecordFileInASubDirectory", false,
     [](FileBench& bench, const Tree& tree) {
       return Record(bench, "B", tree.docs);
     },
     11, true},
    {"DeleteFile", false,
     [](FileBench& bench, const Tree&) {
       return DeleteFile(*bench.volume, kFileA);
     },
     9, false},
    {"DeleteAChainOfFdts", false,
     [](FileBench& bench, const Tree&) {
       return DeleteFile(*bench.volume, kLong);
     },
     9, false},
    {"RemoveDirectory", false,
     [](FileBench& bench, const Tree&) {
       return RemoveDirectory(*bench.volume, kEmpty);
     },
     9, false},
    {"SaveStartupFile", false,
     [](FileBench& bench, const Tree&) {
       return SaveStartupFile(*bench.volume, test::BytesSource(Pattern(600)),
                              600, "BOOT.COM")
           .outcome;
     },
     0, true},
    {"DeleteStartupFile", true,
     [](FileBench& bench, const Tree&) {
       return DeleteStartupFile(*bench.volume);
     },
     0, false},
};

class WriteOrderTest : public ::testing::TestWithParam<OperationCase> {};

TEST_P(WriteOrderTest, AllocatesBeforeItPointsAndUnpointsBeforeItFrees) {
  const OperationCase& c = GetParam();
  const Tree tree = BuildTree(c.with_startup);
  FileBench bench(tree.image);
  ASSERT_EQ(c.run(bench, tree), Outcome::Success());

  std::vector<std::size_t> tables;  // the DAT and MAT writes, by position
  std::vector<std::size_t> pointer;
  const std::vector<Transfer>& transfers = bench.recorder.transfers;
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    if (transfers[i].kind != Transfer::kWrite) continue;
    if (transfers[i].first == 1 || transfers[i].first == 2) {
      tables.push_back(i);
    }
    if (transfers[i].first == c.pointer_sector) pointer.push_back(i);
  }
  ASSERT_EQ(pointer.size(), 1u) << "one write names the object";
  ASSERT_FALSE(tables.empty());
  if (c.links) {
    EXPECT_LT(tables.back(), pointer.front())
        << "the run is allocated before the slot names it";
  } else {
    EXPECT_LT(pointer.front(), tables.front())
        << "the slot is cleared before the run is freed";
  }
}

// A power cut at write n: that write and every later one fail. Whatever n
// is, no entry is left naming a sector the DAT calls free; after the last
// write the operation has succeeded.
TEST_P(WriteOrderTest, APowerCutAtAnyWriteLeavesNoEntryNamingAFreeSector) {
  const OperationCase& c = GetParam();
  const Tree tree = BuildTree(c.with_startup);
  ASSERT_TRUE(test::NoEntryNamesAFreeSector(tree.image));
  std::size_t writes = 0;
  {
    FileBench counting(tree.image);
    ASSERT_EQ(c.run(counting, tree), Outcome::Success());
    writes = std::count_if(
        counting.recorder.transfers.begin(), counting.recorder.transfers.end(),
        [](const Transfer& t) { return t.kind == Transfer::kWrite; });
  }
  ASSERT_GT(writes, 2u);

  for (std::size_t cut = 1; cut <= writes + 1; ++cut) {
    SCOPED_TRACE("power cut at write " + std::to_string(cut));
    FileBench bench(tree.image);
    std::size_t seen = 0;
    test::FailingDevice failing(bench.medium, [&seen, cut](const Transfer& t) {
      return t.kind == Transfer::kWrite && ++seen >= cut;
    });
    bench.Remount(&failing);
    const Outcome outcome = c.run(bench, tree);
    if (cut <= writes) {
      EXPECT_EQ(outcome.failure, Failure::kTransfer);
    } else {
      EXPECT_EQ(outcome, Outcome::Success());
    }
    EXPECT_TRUE(test::NoEntryNamesAFreeSector(bench.medium.bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, WriteOrderTest,
                         ::testing::ValuesIn(kOperations), [](const auto& row) {
                           return std::string(row.param.label);
                         });

// The helper itself finds what it is there to find.
TEST(NoEntryNamesAFreeSectorTest, FindsASlotNamingFreedSectors) {
  const Tree tree = BuildTree(true);
  std::vector<uint8_t> image = tree.image;
  image[test::kDatOffset + kFileA + 1] = 0x90;  // a data sector of A
  EXPECT_FALSE(test::NoEntryNamesAFreeSector(image));
  image = tree.image;
  image[test::kDatOffset + 21] = 0x90;  // the startup file's FDT
  EXPECT_FALSE(test::NoEntryNamesAFreeSector(image));
  image = tree.image;
  image[test::kDatOffset + 11] = 0x90;  // DOCS's data sector
  EXPECT_FALSE(test::NoEntryNamesAFreeSector(image));
  // Used sectors nothing names are allowed.
  image = tree.image;
  image[test::kDatOffset + 2000] = 0x0F;
  EXPECT_TRUE(test::NoEntryNamesAFreeSector(image));
}

}  // namespace
}  // namespace vq2
