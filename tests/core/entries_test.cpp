// Linking and unlinking members: the slot reserved before anything is
// written, the entry added (and never over a live one when the medium
// changed in between, for directories and files alike), the entry found
// behind an end of list and removed.
#include "vq2/entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::FileBench;
using test::Hex;
using test::kRoot;
using test::Pattern;
using test::Transfer;

constexpr uint32_t kRootData = 9;

Transfer Read(uint32_t first, int32_t count = 1) {
  return {Transfer::kRead, first, count};
}
Transfer Write(uint32_t first, int32_t count = 1) {
  return {Transfer::kWrite, first, count};
}

// Forwards to another device, first letting `meddle` change the medium, as
// another program writing the same image between two transfers would.
class MeddlingDevice final : public SectorDevice {
 public:
  MeddlingDevice(SectorDevice& inner,
                 std::function<void(const Transfer&)> meddle)
      : inner_(inner), meddle_(std::move(meddle)) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    meddle_({Transfer::kRead, first, count});
    return inner_.Read(first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    meddle_({Transfer::kWrite, first, count});
    return inner_.Write(first, count, buffer);
  }

 private:
  SectorDevice& inner_;
  std::function<void(const Transfer&)> meddle_;
};

// 128 live members, none of them a free slot.
void FillWithMembers(std::span<uint8_t, kSectorSize> data) {
  for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
    WriteSlot(data, slot, static_cast<uint32_t>(2000 + slot));
  }
}

TEST(ReserveEntryTest, LooksAtTheDescriptorAndFirstDataSectorAndWritesNothing) {
  struct Case {
    const char* what;
    std::vector<uint32_t> slots;  // from slot 0; the rest are members
    bool rest_members;
    uint32_t parent;
    Outcome outcome;
    std::vector<Transfer> reads;
    std::function<void(std::vector<uint8_t>&)> damage = {};
  };
  const Outcome damaged =
      Outcome::Refused(Failure::kDamaged, Step::kReadParentDescriptor);
  const Case cases[] = {
      {"an empty directory",
       {},
       false,
       8,
       Outcome::Success(),
       {Read(8), Read(9)}},
      {"a deleted entry in the last slot",
       std::vector<uint32_t>(127, 2000),
       false,
       8,
       Outcome::Success(),
       {Read(8), Read(9)}},
      {"128 members",
       {},
       true,
       8,
       Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData),
       {Read(8), Read(9)}},
      {"a parent that is the volume's last sector",
       {},
       false,
       kLastSector,
       damaged,
       {Read(kLastSector)}},
      // Its "first data sector" would be the next object's descriptor.
      {"a parent that records no data sector",
       {},
       false,
       8,
       damaged,
       {Read(8)},
       [](std::vector<uint8_t>& image) {
         WriteU32(test::SectorOf(image, 8), desc::kDataSectorCount, 0);
       }},
      {"a parent that is no directory",
       {},
       false,
       8,
       damaged,
       {Read(8)},
       [](std::vector<uint8_t>& image) { test::SectorOf(image, 8)[0] = 'F'; }},
      {"a removed directory",
       {},
       false,
       8,
       damaged,
       {Read(8)},
       [](std::vector<uint8_t>& image) { test::SectorOf(image, 8)[2] = 'E'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = test::NewVolumeBytes();
    auto data = test::SectorOf(image, kRootData);
    if (c.rest_members) {
      FillWithMembers(data);
    } else if (!c.slots.empty()) {
      std::fill(data.begin(), data.end(), uint8_t{0xFF});
      for (std::size_t slot = 0; slot < c.slots.size(); ++slot) {
        WriteSlot(data, slot, c.slots[slot]);
      }
    }
    // Damaged after the mount, which reads the RDT as the volume's root.
    FileBench bench(image);
    if (c.damage) {
      c.damage(image);
      bench.medium.bytes = image;
    }
    EXPECT_EQ(ReserveEntry(*bench.volume, {c.parent, 0x44332211}), c.outcome);
    EXPECT_EQ(bench.recorder.transfers, c.reads);
    EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
  }
}

TEST(AddEntryTest, StampsTheParentThenTakesTheFirstFreeSlot) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  auto data = test::SectorOf(image, kRootData);
  WriteSlot(data, 0, 2000);
  WriteSlot(data, 1, 2001);
  WriteSlot(data, 2, dir::kDeletedEntry);
  WriteSlot(data, 3, 2002);
  FileBench bench(image);
  bench.fixed.clock.now = {2027, 3, 4, 5, 6, 7};
  test::EventLog log;

  ASSERT_EQ(AddEntry(*bench.volume, kRoot, 0x0B3F, &log), Outcome::Success());
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{Read(8), Write(8), Read(9), Write(9)}));
  std::vector<test::Event> expected;
  for (Step step : {Step::kReadParentDescriptor, Step::kWriteParentDescriptor,
                    Step::kReadParentData, Step::kWriteParentData}) {
    test::Both(expected, step);
  }
  EXPECT_EQ(log.events, expected);

  // Modified alone changes in the RDT; slot 2 alone in its data sector.
  std::vector<uint8_t> rdt(test::SectorOf(image, 8).begin(),
                           test::SectorOf(image, 8).end());
  const std::vector<uint8_t> stamp = Hex("20 27 03 04 05 06 07 00");
  std::copy(stamp.begin(), stamp.end(), rdt.begin() + desc::kModified);
  EXPECT_TRUE(BytesEqual(bench.sector(8), rdt));
  EXPECT_TRUE(BytesEqual(std::span(bench.sector(kRootData)).first(20),
                         Hex("D0 07 00 00 D1 07 00 00 3F 0B 00 00"
                             "D2 07 00 00 00 00 00 00")));
}

// Taking the slot that ended the list (0) hands the end on, so that what lay
// behind the old end (stale values a directory never listed) does not
// become members.
TEST(AddEntryTest, TakingTheEndOfListHandsTheEndOn) {
  struct Case {
    const char* what;
    std::vector<uint32_t> slots;  // slot 0 on; the rest of the sector is 0
    std::string first_bytes;      // slots 0..3 afterwards
  };
  const Case cases[] = {
      {"a stale value behind the end",
       {2000, 0, 2001, 2002},
       "D0 07 00 00 3F 0B 00 00 00 00 00 00 D2 07 00 00"},
      {"a stale deleted entry behind the end",
       {2000, 0, dir::kDeletedEntry},
       "D0 07 00 00 3F 0B 00 00 00 00 00 00 00 00 00 00"},
      {"the end followed by another end",
       {2000, 0, 0, 2001},
       "D0 07 00 00 3F 0B 00 00 00 00 00 00 D1 07 00 00"},
      // A deleted slot is taken before the end: the end stays where it is.
      {"a deleted slot before the end",
       {dir::kDeletedEntry, 0, 2001},
       "3F 0B 00 00 00 00 00 00 D1 07 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = test::NewVolumeBytes();
    auto data = test::SectorOf(image, kRootData);
    for (std::size_t slot = 0; slot < c.slots.size(); ++slot) {
      WriteSlot(data, slot, c.slots[slot]);
    }
    FileBench bench(image);
    ASSERT_EQ(AddEntry(*bench.volume, kRoot, 0x0B3F), Outcome::Success());
    // One write of the sector, the new end in it.
    EXPECT_EQ(bench.recorder.transfers,
              (std::vector<Transfer>{Read(8), Write(8), Read(9), Write(9)}));
    EXPECT_TRUE(BytesEqual(std::span(bench.sector(kRootData)).first(16),
                           Hex(c.first_bytes)));
  }
}

// The last slot of the first data sector ends the list with the sector; a
// directory that records a second data sector would go on into it, so the
// end is written there first, in a write of its own.
TEST(AddEntryTest, TakingTheLastSlotEndsTheListInTheSecondDataSector) {
  struct Case {
    const char* what;
    uint32_t data_sectors;
    uint32_t second_slot_0;  // what slot 0 of sector 10 holds before
    std::vector<Transfer> transfers;
    uint32_t second_slot_0_after;
  };
  const Case cases[] = {
      {"a stale value there",
       2,
       2005,
       {Read(8), Write(8), Read(9), Read(10), Write(10), Write(9)},
       0},
      {"an end there already",
       2,
       0,
       {Read(8), Write(8), Read(9), Read(10), Write(9)},
       0},
      // Sector 10 is no part of a directory of one data sector.
      {"one data sector only",
       1,
       2005,
       {Read(8), Write(8), Read(9), Write(9)},
       2005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = test::NewVolumeBytes();
    WriteU32(test::SectorOf(image, 8), desc::kDataSectorCount, c.data_sectors);
    auto data = test::SectorOf(image, kRootData);
    for (std::size_t slot = 0; slot < 127; ++slot) {
      WriteSlot(data, slot, static_cast<uint32_t>(2000 + slot));
    }
    auto second = test::SectorOf(image, 10);
    ClearSectorBuffer(second);
    WriteSlot(second, 0, c.second_slot_0);
    FileBench bench(image);

    ASSERT_EQ(AddEntry(*bench.volume, kRoot, 0x0B3F), Outcome::Success());
    EXPECT_EQ(bench.recorder.transfers, c.transfers);
    EXPECT_EQ(ReadSlot(bench.sector(kRootData), 127), 0x0B3Fu);
    EXPECT_EQ(ReadSlot(bench.sector(10), 0), c.second_slot_0_after);
  }
}

// The parent's first data sector fills up (another program adds members)
// after the check and before the slot is written: the object is refused as
// kDirectoryFull, no live entry is overwritten, and its run, committed
// before the slot, is released again, so the tables are as they were.
struct GoneSlotCase {
  const char* label;
  // Makes the object in the root of the volume.
  std::function<Outcome(Volume&, FileBench&)> make;
  std::vector<Transfer> transfers;
};
void PrintTo(const GoneSlotCase& c, std::ostream* out) { *out << c.label; }

class GoneSlotTest : public ::testing::TestWithParam<GoneSlotCase> {};

TEST_P(GoneSlotTest, IsRefusedAndNothingIsOverwritten) {
  const GoneSlotCase& c = GetParam();
  FileBench bench;
  std::vector<uint8_t> crowded(kSectorSize);
  FillWithMembers(std::span<uint8_t, kSectorSize>(crowded));
  int parent_data_reads = 0;
  MeddlingDevice meddling(bench.medium, [&](const Transfer& t) {
    if (t.kind == Transfer::kRead && t.first == kRootData &&
        ++parent_data_reads == 2) {
      std::copy(crowded.begin(), crowded.end(),
                bench.sector(kRootData).begin());
    }
  });
  test::RecordingDevice recording(meddling);
  Volume& volume = bench.Remount(&recording);
  recording.transfers.clear();
  const std::vector<uint8_t> tables(bench.medium.bytes.begin() + 1 * 512,
                                    bench.medium.bytes.begin() + 8 * 512);

  EXPECT_EQ(c.make(volume, bench),
            Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData));
  EXPECT_EQ(parent_data_reads, 2);
  EXPECT_EQ(recording.transfers, c.transfers);
  EXPECT_TRUE(BytesEqual(bench.sector(kRootData), crowded));
  EXPECT_TRUE(BytesEqual(
      std::span(bench.medium.bytes).subspan(1 * 512, 7 * 512), tables));
}

INSTANTIATE_TEST_SUITE_P(
    DirectoryAndFile, GoneSlotTest,
    ::testing::Values(
        GoneSlotCase{"MakeDirectory",
                     [](Volume& volume, FileBench&) {
                       return MakeDirectory(volume, kRoot, "DOCS").outcome;
                     },
                     {Read(8), Read(9), Write(10), Write(11), Read(1),
                      Read(2, 6), Write(2, 6), Write(1), Read(8), Write(8),
                      Read(9), Read(2, 6), Write(2, 6), Read(1), Write(1)}},
        GoneSlotCase{"RecordFile",
                     [](Volume&, FileBench& bench) {
                       return bench.Record("A.TXT", Pattern(600)).outcome;
                     },
                     {Read(8),
                      Read(9),
                      Write(10),
                      {Transfer::kWrite, 11, 2},
                      Read(1),
                      Read(2, 6),
                      Write(2, 6),
                      Write(1),
                      Read(8),
                      Write(8),
                      Read(9),
                      Read(2, 6),
                      Write(2, 6),
                      Read(1),
                      Write(1)}}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(RemoveEntryTest, FindsTheEntryBehindAnEndOfListAndDeletesOnlyIt) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceFdt(image, 10, {"A", 5, 1});
  auto data = test::SectorOf(image, kRootData);
  WriteSlot(data, 0, 2000);
  WriteSlot(data, 1, dir::kEndOfList);
  WriteSlot(data, 2, 2001);
  WriteSlot(data, 5, 10);  // the entry, behind the end of list
  WriteSlot(data, 6, 10);  // a second copy stays
  FileBench bench(image);

  Result<ParentSlot> found =
      FindParentSlot(*bench.volume, 8, 0x44332211, 10, nullptr);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value.sector, kRootData);
  EXPECT_EQ(found.value.slot, 5u);
  EXPECT_TRUE(BytesEqual(found.value.data, data));
  bench.recorder.transfers.clear();

  ASSERT_EQ(RemoveEntry(*bench.volume, found.value), Outcome::Success());
  EXPECT_EQ(bench.recorder.transfers, (std::vector<Transfer>{Write(9)}));
  std::vector<uint8_t> expected(data.begin(), data.end());
  WriteSlot(std::span<uint8_t, kSectorSize>(expected), 5, dir::kDeletedEntry);
  EXPECT_TRUE(BytesEqual(bench.sector(kRootData), expected));
}

// The slot found before is looked for again in the sector as it is now:
// wherever the entry went in that sector, or refused once it is gone.
TEST(RereadParentSlotTest, FollowsTheEntryWithinItsSectorOrRefusesItsLoss) {
  struct Case {
    const char* label;
    std::size_t now_at;  // where the entry lies when read again; 128: gone
    Outcome expected;
    std::size_t slot;  // found.slot afterwards
  };
  for (const Case& c :
       {Case{"InPlace", 5, Outcome::Success(), 5},
        Case{"Moved", 3, Outcome::Success(), 3},
        Case{"Gone", dir::kSlotsPerSector,
             Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData),
             5}}) {
    SCOPED_TRACE(c.label);
    std::vector<uint8_t> image = test::NewVolumeBytes();
    test::PlaceFdt(image, 10, {"A", 5, 1});
    auto data = test::SectorOf(image, kRootData);
    WriteSlot(data, 0, 2000);
    WriteSlot(data, 5, 10);
    FileBench bench(image);
    Result<ParentSlot> found =
        FindParentSlot(*bench.volume, 8, 0x44332211, 10, nullptr);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found.value.slot, 5u);

    auto medium = bench.sector(kRootData);
    WriteSlot(medium, 5, dir::kDeletedEntry);
    if (c.now_at < dir::kSlotsPerSector) WriteSlot(medium, c.now_at, 10);
    bench.recorder.transfers.clear();
    EXPECT_EQ(RereadParentSlot(*bench.volume, found.value, 10), c.expected);
    EXPECT_EQ(bench.recorder.transfers, (std::vector<Transfer>{Read(9)}));
    EXPECT_EQ(found.value.slot, c.slot);
    EXPECT_TRUE(BytesEqual(found.value.data, bench.sector(kRootData)));
  }
}

}  // namespace
}  // namespace vq2
