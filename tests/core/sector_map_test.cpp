// The sector map: what each of the 2880 sectors is, and whose, on a small
// volume made by the core's own operations.
#include "vq2/sector_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/startup.h"
#include "vq2/undelete.h"

namespace vq2 {
namespace {

using test::FileBench;
using test::kRoot;
using test::Pattern;

// Sectors first to last are kind, held by the object at owner (0: none)
// under path.
struct Stretch {
  uint32_t first;
  uint32_t last;
  SectorKind kind;
  uint32_t owner;
  const char* path;
};

// The volume of the test below:
//   /A.TXT     1000 bytes, sectors 10-12 (10 bad in the rescue map)
//   /D         sectors 13-14, listed twice in the root
//   /D/B.TXT   600 bytes, sectors 15-17
//   C.TXT      513 bytes, sectors 18-20, deleted and still whole
//   START.COM  300 bytes, the startup file, sectors 21-22
//   sector 30  in use, held by nothing; sector 40 bad
constexpr Stretch kExpected[] = {
    {0, 0, SectorKind::kBootSector, 0, ""},
    {1, 1, SectorKind::kMat, 0, ""},
    {2, 7, SectorKind::kDat, 0, ""},
    {8, 8, SectorKind::kRootDescriptor, 8, "/"},
    {9, 9, SectorKind::kRootData, 8, "/"},
    {10, 10, SectorKind::kBad, 0, ""},
    {11, 12, SectorKind::kFileData, 10, "/A.TXT"},
    {13, 13, SectorKind::kDirectoryDescriptor, 13, "/D"},
    {14, 14, SectorKind::kDirectoryData, 13, "/D"},
    {15, 15, SectorKind::kFileDescriptor, 15, "/D/B.TXT"},
    {16, 17, SectorKind::kFileData, 15, "/D/B.TXT"},
    {18, 20, SectorKind::kFreeDeletedWhole, 18, "C.TXT"},
    {21, 21, SectorKind::kStartupDescriptor, 21, "START.COM"},
    {22, 22, SectorKind::kStartupData, 21, "START.COM"},
    {23, 29, SectorKind::kFree, 0, ""},
    {30, 30, SectorKind::kUnowned, 0, ""},
    {31, 39, SectorKind::kFree, 0, ""},
    {40, 40, SectorKind::kBad, 0, ""},
    {41, kLastSector, SectorKind::kFree, 0, ""},
};

// /A.TXT, /D, /D/B.TXT, C.TXT deleted and START.COM, where kExpected
// puts them.
void RecordTheTree(FileBench& bench) {
  ASSERT_EQ(bench.Record("A.TXT", Pattern(1000, 1)).value, 10u);
  Result<uint32_t> d = MakeDirectory(*bench.volume, kRoot, "D");
  ASSERT_EQ(d.value, 13u);
  const DirectoryRef d_ref{13, ReadU32(bench.sector(13), desc::kSerial)};
  ASSERT_EQ(bench.Record("B.TXT", Pattern(600, 2), d_ref).value, 15u);
  ASSERT_EQ(bench.Record("C.TXT", Pattern(513, 3)).value, 18u);
  const std::vector<uint8_t> boot = Pattern(300, 4);
  ASSERT_EQ(SaveStartupFile(*bench.volume, test::BytesSource(boot),
                            static_cast<uint32_t>(boot.size()), "START.COM")
                .value,
            21u);
  ASSERT_TRUE(DeleteFile(*bench.volume, 18).ok());
}

// Each sector of the stretches has their kind and owner in map.
void ExpectStretches(const SectorMap& map, std::span<const Stretch> stretches) {
  for (const Stretch& stretch : stretches) {
    for (uint32_t s = stretch.first; s <= stretch.last; ++s) {
      SCOPED_TRACE(::testing::Message() << "sector " << s);
      const SectorCell& cell = map.cells[s];
      EXPECT_EQ(cell.kind, stretch.kind);
      EXPECT_EQ(cell.owner, (SectorOwner{stretch.owner, stretch.path}));
    }
  }
}

TEST(SectorMapTest, EverySectorHasItsKindAndOwner) {
  FileBench bench;
  ASSERT_NO_FATAL_FAILURE(RecordTheTree(bench));
  // A record cut off after its allocation.
  ASSERT_TRUE(bench.volume->CommitRun(30, 1, test::kFileCodes).ok());
  // D a second time in the root: walked once, its sectors still its own.
  std::vector<uint8_t> image = bench.medium.bytes;
  test::AddSlot(image, 9, 13);
  bench.medium.bytes = image;
  bench.Remount();

  SectorSet bad;
  bad.set(10);
  bad.set(40);
  Result<SectorMap> map = MapSectors(*bench.volume, &bad);
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map.value.cells.size(), kVolumeSectors);
  EXPECT_FALSE(bench.wrote_anything());
  ExpectStretches(map.value, kExpected);

  // Without a rescue map the bad sectors are what they hold.
  Result<SectorMap> plain = MapSectors(*bench.volume);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value.cells[10].kind, SectorKind::kFileDescriptor);
  EXPECT_EQ(plain.value.cells[10].owner, (SectorOwner{10, "/A.TXT"}));
  EXPECT_EQ(plain.value.cells[40].kind, SectorKind::kFree);
}

TEST(SectorMapTest, ADirectoryThatListsItselfIsWalkedOnce) {
  FileBench bench;
  Result<uint32_t> d = MakeDirectory(*bench.volume, kRoot, "D");  // 10 .. 11
  ASSERT_TRUE(d.ok());
  std::vector<uint8_t> image = bench.medium.bytes;
  test::AddSlot(image, 11, 10);
  bench.medium.bytes = image;
  bench.Remount();
  Result<SectorMap> map = MapSectors(*bench.volume);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map.value.cells[10].kind, SectorKind::kDirectoryDescriptor);
  EXPECT_EQ(map.value.cells[11].owner, (SectorOwner{10, "/D"}));
  // D's data sector read once by the walk (the scan reads it in its track).
  EXPECT_EQ(std::count(bench.recorder.transfers.begin(),
                       bench.recorder.transfers.end(),
                       test::Transfer{test::Transfer::kRead, 11, 1}),
            1);
}

// Whether a read touches one of sectors.
std::function<bool(const test::Transfer&)> ReadsAny(
    std::vector<uint32_t> sectors) {
  return [sectors = std::move(sectors)](const test::Transfer& t) {
    return t.kind == test::Transfer::kRead &&
           std::any_of(sectors.begin(), sectors.end(), [&t](uint32_t s) {
             return s >= t.first && s < t.first + uint32_t(t.count);
           });
  };
}

// The volume of the test below, on a medium whose reads of sectors 10, 14,
// 20 and 40 fail:
//   /A.TXT     sectors 10-12, its descriptor unread
//   /D         sectors 13-14, its data sector unread, so /D/B.TXT at 15-17
//              is listed nowhere the map could read
//   C.TXT      sectors 18-20, deleted and still whole, its last sector unread
//   START.COM  the startup file, sectors 21-22
//   sector 40  free, unread by the deleted-object scan
constexpr Stretch kExpectedOnAWornDisk[] = {
    {0, 0, SectorKind::kBootSector, 0, ""},
    {1, 1, SectorKind::kMat, 0, ""},
    {2, 7, SectorKind::kDat, 0, ""},
    {8, 8, SectorKind::kRootDescriptor, 8, "/"},
    {9, 9, SectorKind::kRootData, 8, "/"},
    {10, 10, SectorKind::kUnread, 0, ""},
    {11, 12, SectorKind::kUnowned, 0, ""},
    {13, 13, SectorKind::kDirectoryDescriptor, 13, "/D"},
    {14, 14, SectorKind::kUnread, 13, "/D"},
    {15, 17, SectorKind::kUnowned, 0, ""},
    {18, 19, SectorKind::kFreeDeletedWhole, 18, "C.TXT"},
    {20, 20, SectorKind::kUnread, 18, "C.TXT"},
    {21, 21, SectorKind::kStartupDescriptor, 21, "START.COM"},
    {22, 22, SectorKind::kStartupData, 21, "START.COM"},
    {23, 39, SectorKind::kFree, 0, ""},
    {40, 40, SectorKind::kUnread, 0, ""},
    {41, kLastSector, SectorKind::kFree, 0, ""},
};

TEST(SectorMapTest, SectorsThatDoNotReadAreUnreadAndTheRestIsMapped) {
  FileBench bench;
  ASSERT_NO_FATAL_FAILURE(RecordTheTree(bench));
  test::FailingDevice failing(bench.medium, ReadsAny({10, 14, 20, 40}));
  bench.Remount(&failing);

  Result<SectorMap> map = MapSectors(*bench.volume);
  ASSERT_TRUE(map.ok());
  ASSERT_EQ(map.value.cells.size(), kVolumeSectors);
  EXPECT_TRUE(std::none_of(failing.passed.begin(), failing.passed.end(),
                           [](const test::Transfer& t) {
                             return t.kind == test::Transfer::kWrite;
                           }));
  ExpectStretches(map.value, kExpectedOnAWornDisk);

  // A sector bad in the rescue map stays bad though it did not read either.
  SectorSet bad;
  bad.set(40);
  Result<SectorMap> with_map = MapSectors(*bench.volume, &bad);
  ASSERT_TRUE(with_map.ok());
  EXPECT_EQ(with_map.value.cells[40].kind, SectorKind::kBad);
  EXPECT_EQ(with_map.value.cells[10].kind, SectorKind::kUnread);
}

// A failed read elsewhere than in the map still ends what it serves: the
// deleted-object list has no partial answer.
TEST(SectorMapTest, TheDeletedListStillEndsAtAFailedRead) {
  FileBench bench;
  ASSERT_TRUE(bench.Record("A.TXT", Pattern(1000, 1)).ok());
  test::FailingDevice failing(bench.medium, ReadsAny({10}));
  bench.Remount(&failing);
  EXPECT_EQ(FindDeleted(*bench.volume).outcome,
            Outcome::TransferFailed(Step::kReadTree, 5));
}

}  // namespace
}  // namespace vq2
