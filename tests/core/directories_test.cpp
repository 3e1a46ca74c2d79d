// Making and removing directories: the bytes they leave, the order of their
// transfers, the step a failure names, and the refusals that write nothing.
#include "vq2/directories.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "directory_fixture.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/lookup.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::FailingDevice;
using test::Hex;
using test::RecordingDevice;
using test::Transfer;
using test::VolumeFixture;

constexpr uint32_t kRdt = 8;
constexpr uint32_t kRootData = 9;

// Two readings of the clock 75 seconds apart, so a stamp on the volume shows which reading it came
// from.
constexpr LocalTime kMade{2027, 1, 2, 10, 20, 30};
constexpr LocalTime kStamped{2027, 1, 2, 10, 21, 45};

Transfer Read(uint32_t first, int32_t count = 1) {
  return {Transfer::kRead, first, count};
}
Transfer Write(uint32_t first, int32_t count = 1) {
  return {Transfer::kWrite, first, count};
}

// Every event an operation reports, "+" for begun and "." for done.
class EventLog final : public ProgressObserver {
 public:
  void Begun(Step step) override { events.emplace_back('+', step); }
  void Done(Step step) override { events.emplace_back('.', step); }
  std::vector<std::pair<char, Step>> events;
};

// Expands a list of steps that succeed: {kReadMat, kReadDat} becomes +kReadMat, .kReadMat,
// +kReadDat, .kReadDat, so a step is done before the next one begins.
std::vector<std::pair<char, Step>> BegunAndDone(std::vector<Step> steps) {
  std::vector<std::pair<char, Step>> events;
  for (Step step : steps) {
    events.emplace_back('+', step);
    events.emplace_back('.', step);
  }
  return events;
}

// Makes name in the directory path names, on a freshly mounted volume.
uint32_t Make(VolumeFixture& fixture, std::string_view parent,
              std::string_view name) {
  // Mounting anew takes in what a test wrote into the image by hand since the last mount.
  Volume& volume = fixture.Mount();
  std::optional<DirectoryRef> ref = ResolveDirectoryRef(volume, parent);
  EXPECT_TRUE(ref) << parent;
  if (!ref) return 0;
  Result<uint32_t> made = MakeDirectory(volume, *ref, name);
  EXPECT_TRUE(made.ok()) << name;
  return made.value;
}

TEST(MakeDirectoryTest, OnANewVolumeTakesSectors10And11) {
  struct Case {
    const Profile* profile;
    uint8_t descriptor_code;
    uint8_t data_code;
  };
  // The profile decides the codes in the allocation table; the descriptor and the free count come
  // out the same for both.
  const Case cases[] = {
      {&kKivoProfile, 0x0D, 0xD0},
      {&kDiskKivoProfile, 0x06, 0xF0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile->program);
    VolumeFixture fixture(*c.profile);
    Volume& volume = fixture.Mount();
    // Set after the mount, so that no reading is spent before MakeDirectory runs.
    fixture.clock.Set({kMade, kStamped});
    const int reseeds = fixture.random.reseeds;
    Result<uint32_t> made =
        MakeDirectory(volume, CurrentDirectory(volume), "DOCS");
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value, 10u);
    // A new volume has sectors 10 to 2879 free, 2870 in all; the descriptor and its one data
    // sector leave 2868.
    EXPECT_EQ(volume.state().free_sector_count, 2868u);
    EXPECT_EQ(fixture.random.reseeds, reseeds + 1);  // before the draw

    auto ddt = fixture.sector(10);
    // The descriptor names its own sector at offset 8 (0A), its parent at 20 (08, the root) and
    // the parent's serial at 24 (11 22 33 44); its own serial follows at 28. Created at 48 and
    // Modified at 56 both hold the first clock reading, and the name starts at 64.
    EXPECT_TRUE(BytesEqual(std::span(ddt).first(68),
                           Hex("44 44 54 00 00 02 00 00 0A 00 00 00 00 00 00 00"
                               "01 00 00 00 08 00 00 00 11 22 33 44 A7 1E 14 02"
                               "04 00 00 00 00 01 00 00 00 00 00 00 00 00 5A 00"
                               "20 27 01 02 10 20 30 00 20 27 01 02 10 20 30 00"
                               "44 4F 43 53")));
    EXPECT_TRUE(AllBytesAre(std::span(ddt).subspan(68, 60), 0x00));
    EXPECT_EQ(ddt[128], 0x30);
    EXPECT_TRUE(AllBytesAre(std::span(ddt).subspan(129), 0x00));
    EXPECT_TRUE(AllBytesAre(fixture.sector(11), 0x00));  // was 0xF6

    EXPECT_EQ(fixture.dat(10), c.descriptor_code);
    EXPECT_EQ(fixture.dat(11), c.data_code);
    // The next sector stays free, and the first-free mark checked below moves up to it.
    EXPECT_EQ(fixture.dat(12), 0x90);
    EXPECT_EQ(fixture.mat_free_count(), 2868u);
    EXPECT_EQ(fixture.mat_first_free(), 12u);

    auto root_data = fixture.sector(kRootData);
    EXPECT_TRUE(BytesEqual(std::span(root_data).first(4), Hex("0A 00 00 00")));
    EXPECT_TRUE(AllBytesAre(std::span(root_data).subspan(4), 0x00));
    // The RDT's Modified comes from a second reading of the clock; Created
    // stays the volume's.
    auto rdt = fixture.sector(kRdt);
    EXPECT_TRUE(BytesEqual(std::span(rdt).subspan(48, 16),
                           Hex("20 26 12 21 03 14 27 00"
                               "20 27 01 02 10 21 45 00")));

    // A second mount reads the volume afresh, so the count and the path must follow from the
    // sectors and not from the state kept while making.
    Volume& remounted = fixture.Mount();
    EXPECT_EQ(remounted.state().free_sector_count, 2868u);
    EXPECT_EQ(ResolveDirectory(remounted, "/DOCS"), 10u);
  }
}

TEST(MakeDirectoryTest, WritesInTheOrderGivenAndReportsEachStep) {
  VolumeFixture fixture;
  RecordingDevice recording(fixture.device);
  Volume& volume = fixture.Mount(&recording);
  recording.transfers.clear();
  EventLog log;
  ASSERT_TRUE(
      MakeDirectory(volume, CurrentDirectory(volume), "DOCS", &log).ok());

  // New content goes out first, then the allocation, then the parent that names it. A stop before
  // the last write therefore leaves the new directory out of the parent's list, rather than listed
  // while its sectors still count as free. The parent is read twice: once to refuse early, once
  // more right before it is changed.
  EXPECT_EQ(
      recording.transfers,
      (std::vector<Transfer>{
          Read(8),
          Read(9),  // a directory with room for the entry, checked first
          Write(10),
          Write(11),            // the DDT, its data sector
          Read(1), Read(2, 6),  // CommitRun, before anything names the run
          Write(2, 6), Write(1), Read(8),
          Write(8),  // the parent's descriptor
          Read(9),
          Write(9),  // the parent's first data sector
      }));
  EXPECT_EQ(
      log.events,
      BegunAndDone({Step::kReadParentDescriptor, Step::kReadParentData,
                    Step::kWriteDdt, Step::kWriteDirectoryData, Step::kReadMat,
                    Step::kReadDat, Step::kWriteDat, Step::kWriteMat,
                    Step::kReadParentDescriptor, Step::kWriteParentDescriptor,
                    Step::kReadParentData, Step::kWriteParentData}));
}

TEST(MakeDirectoryTest, ATransferFailureNamesItsStepAndEndsThere) {
  struct Case {
    int failing;  // index in the order of the test above
    Step step;
  };
  const Case cases[] = {
      {0, Step::kReadParentDescriptor},
      {1, Step::kReadParentData},
      {2, Step::kWriteDdt},
      {3, Step::kWriteDirectoryData},
      {4, Step::kReadMat},
      {5, Step::kReadDat},
      {6, Step::kWriteDat},
      {7, Step::kWriteMat},
      {8, Step::kReadParentDescriptor},
      {9, Step::kWriteParentDescriptor},
      {10, Step::kReadParentData},
      {11, Step::kWriteParentData},
  };
  for (const Case& c : cases) {
    VolumeFixture fixture;
    // While this is -1 the && ends at calls >= 0, so the mount's transfers are neither counted nor
    // failed. From 0 on it counts: with failing = 4, transfers 0 to 3 pass and the fifth, the read
    // of sector 1, fails.
    int calls = -1;  // counting starts after the mount
    FailingDevice failing(fixture.device, [&calls, &c](const Transfer&) {
      return calls >= 0 && calls++ == c.failing;
    });
    Volume& volume = fixture.Mount(&failing);
    failing.passed.clear();
    calls = 0;
    EventLog log;
    Result<uint32_t> made =
        MakeDirectory(volume, CurrentDirectory(volume), "DOCS", &log);
    EXPECT_EQ(made.outcome, Outcome::TransferFailed(c.step, 5))
        << "transfer " << c.failing;
    // After the failure the counter has moved past c.failing, so a further transfer would pass and
    // raise this number; equality shows that none followed.
    EXPECT_EQ(failing.passed.size(), static_cast<std::size_t>(c.failing))
        << "transfer " << c.failing;
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back(), std::make_pair('+', c.step))
        << "the failed step is begun and never done";
  }
}

TEST(MakeDirectoryTest, RefusesBeforeWritingAnything) {
  struct Case {
    const char* what;
    std::function<void(VolumeFixture&)> prepare;
    Outcome outcome;
  };
  // Two sectors would hold a directory, yet a recorded count of 2 is refused, and by the count
  // alone, since the allocation table still shows long runs. The two cases after it keep the count
  // high enough to get to the search for a run.
  const Case cases[] = {
      {"2 free sectors", [](VolumeFixture& f) { f.set_mat_free_count(2); },
       Outcome::Refused(Failure::kNoFreeSpace)},
      {"no two adjacent free sectors",
       [](VolumeFixture& f) {
         // Taking 10, 12 and so on up to 2878 leaves the 1435 odd sectors free, none next to
         // another, which is the count set below.
         for (uint32_t s = 10; s <= kLastSector; s += 2) f.set_dat(s, 0x0F);
         f.set_mat_free_count(1435);
       },
       Outcome::Refused(Failure::kNoFreeRun)},
      {"the only run lies before the first free sector",
       [](VolumeFixture& f) {
         // Sectors 10, 11 and 13 end up free, hence the count of 3. With the first-free mark at 12
         // the search does not go back to the pair at 10, and 13 alone is too short.
         for (uint32_t s = 12; s <= kLastSector; ++s) f.set_dat(s, 0x0F);
         f.set_dat(13, 0x90);
         f.set_mat_free_count(3);
         WriteU32(f.sector(1), mat::kFirstFreeSector, 12);
       },
       Outcome::Refused(Failure::kNoFreeRun)},
      {"a full parent directory",
       [](VolumeFixture& f) {
         // A number in each slot leaves neither an unused nor a deleted one to take, and the
         // parent is not extended to make room.
         for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
           WriteSlot(f.sector(kRootData), slot, 2000);
         }
       },
       Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData)},
      // A directory of no data sectors has no slot to give: the sector
      // behind its descriptor is not its own.
      {"a parent that records no data sector",
       [](VolumeFixture& f) {
         WriteU32(f.sector(kRdt), desc::kDataSectorCount, 0);
       },
       Outcome::Refused(Failure::kDamaged, Step::kReadParentDescriptor)},
  };
  for (const Case& c : cases) {
    VolumeFixture fixture;
    c.prepare(fixture);
    // Taken after the preparation and before the mount, so the final comparison covers the mount
    // as well.
    const std::vector<uint8_t> before = fixture.device.bytes;
    RecordingDevice recording(fixture.device);
    Volume& volume = fixture.Mount(&recording);
    recording.transfers.clear();
    Result<uint32_t> made =
        MakeDirectory(volume, CurrentDirectory(volume), "DOCS");
    EXPECT_EQ(made.outcome, c.outcome) << c.what;
    for (const Transfer& transfer : recording.transfers) {
      EXPECT_EQ(transfer.kind, Transfer::kRead) << c.what << ": " << transfer;
    }
    EXPECT_TRUE(BytesEqual(fixture.device.bytes, before)) << c.what;
  }
}

TEST(MakeDirectoryTest, RecordsItsParentWhenMadeInASubDirectory) {
  VolumeFixture fixture;
  ASSERT_EQ(Make(fixture, "/", "A"), 10u);  // serial A7 1E 14 02
  Volume& volume = fixture.Mount();
  std::optional<DirectoryRef> a = ResolveDirectoryRef(volume, "/A");
  ASSERT_TRUE(a);
  // The serial is stored low byte first: A7 1E 14 02 reads as 0x02141EA7. A ref carries it beside
  // the address because a child records both about its parent.
  EXPECT_EQ(*a, (DirectoryRef{10, 0x02141EA7}));
  // Set after A is made, so that A does not use up the readings meant for B and for A's own
  // Modified.
  fixture.clock.Set({kMade, kStamped});
  Result<uint32_t> made = MakeDirectory(volume, *a, "B");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(made.value, 12u);

  // B names A as parent, with A's serial.
  EXPECT_TRUE(BytesEqual(std::span(fixture.sector(12)).subspan(20, 8),
                         Hex("0A 00 00 00 A7 1E 14 02")));
  // A lists B and has a new Modified; the root still lists A alone.
  EXPECT_TRUE(BytesEqual(std::span(fixture.sector(11)).first(8),
                         Hex("0C 00 00 00 00 00 00 00")));
  EXPECT_TRUE(BytesEqual(std::span(fixture.sector(10)).subspan(56, 8),
                         Hex("20 27 01 02 10 21 45 00")));
  EXPECT_TRUE(BytesEqual(std::span(fixture.sector(kRootData)).first(8),
                         Hex("0A 00 00 00 00 00 00 00")));
  EXPECT_EQ(ResolveDirectory(fixture.Mount(), "/A/B"), 12u);
}

TEST(MakeDirectoryTest, TakesTheFirstSlotThatHoldsNoMember) {
  VolumeFixture fixture;
  test::PlaceFile(fixture.device.bytes, kRdt, 2000, "F");
  auto root_data = fixture.sector(kRootData);
  WriteSlot(root_data, 0, dir::kDeletedEntry);
  WriteSlot(root_data, 1, 2000);  // the file, a live member

  // The same name twice is made twice: the core does not refuse it.
  EXPECT_EQ(Make(fixture, "/", "X"), 10u);
  EXPECT_EQ(Make(fixture, "/", "X"), 12u);
  // The first X takes slot 0, whose entry was deleted; slot 1 keeps the file at 2000 (D0 07); the
  // second X takes slot 2, the first unused one, with 12 (0C).
  EXPECT_TRUE(
      BytesEqual(std::span(root_data).first(16),
                 Hex("0A 00 00 00 D0 07 00 00 0C 00 00 00 00 00 00 00")));
}

TEST(MakeDirectoryTest, StoresTheNameByteForByte) {
  // A space, a byte outside ASCII (the escape ends at r, which is no hex digit) and a name that
  // fills the 64-byte field with no room for a terminator.
  const std::string names[] = {"MY DIR", "\xC4rger", std::string(64, 'N')};
  for (const std::string& name : names) {
    VolumeFixture fixture;
    ASSERT_EQ(Make(fixture, "/", name), 10u);
    EXPECT_EQ(ReadTextField(fixture.sector(10), desc::kName, desc::kNameWidth),
              name);
    // This field lies right behind the name, so a terminator written after a 64-byte name would
    // overwrite its '0'.
    EXPECT_EQ(fixture.sector(10)[desc::kExtraText], '0') << name;
  }
}

// The tree the removals start from:
//   /A (10) holding B (12);  /E (14), empty;  /F a file (2000);
//   /G (16) holding the file notes (2001).
class RemoveDirectoryTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kA = 10;
  static constexpr uint32_t kB = 12;
  static constexpr uint32_t kE = 14;
  static constexpr uint32_t kG = 16;
  static constexpr uint32_t kF = 2000;
  static constexpr uint32_t kNotes = 2001;

  // The order fixes the addresses and the slots. A directory takes two sectors, so they start at
  // 10, 12, 14 and 16, and the root lists A, E, F and G in slots 0 to 3; F is placed before G is
  // made, which gives G slot 3. The ASSERTs guard the constants above.
  void SetUp() override {
    ASSERT_EQ(Make(fixture_, "/", "A"), kA);
    ASSERT_EQ(Make(fixture_, "/A", "B"), kB);
    ASSERT_EQ(Make(fixture_, "/", "E"), kE);
    test::PlaceFile(fixture_.device.bytes, kRdt, kF, "F");
    ASSERT_EQ(Make(fixture_, "/", "G"), kG);
    test::PlaceFile(fixture_.device.bytes, kG, kNotes, "notes");
  }

  VolumeFixture fixture_;
};

TEST(RemoveDirectoryAfterMakeTest, RestoresTheAllocationAndDeletesTheSlot) {
  VolumeFixture fixture;
  const std::vector<uint8_t> new_volume = fixture.device.bytes;
  // Cuts out sectors 2 to 7, the allocation table, because the volume as a whole does not return
  // to its former bytes.
  const auto dat_of = [](const std::vector<uint8_t>& image) {
    return std::vector<uint8_t>(image.begin() + 2 * kSectorSize,
                                image.begin() + 8 * kSectorSize);
  };
  ASSERT_EQ(Make(fixture, "/", "DOCS"), 10u);
  const std::vector<uint8_t> made = fixture.device.bytes;

  Volume& volume = fixture.Mount();
  ASSERT_EQ(RemoveDirectory(volume, 10), Outcome::Success());
  EXPECT_EQ(volume.state().free_sector_count, 2870u);

  EXPECT_TRUE(BytesEqual(dat_of(fixture.device.bytes), dat_of(new_volume)));
  EXPECT_EQ(fixture.mat_free_count(), 2870u);
  EXPECT_EQ(fixture.mat_first_free(), 10u);
  // The slot is marked deleted, not cleared to zero, so the root's data does not return to its new
  // state as the allocation does.
  EXPECT_TRUE(BytesEqual(std::span(fixture.sector(kRootData)).first(8),
                         Hex("FF FF FF FF 00 00 00 00")));
  // The DDT keeps its content; only its signature reads "DDE".
  std::vector<uint8_t> expected_ddt(made.begin() + 10 * kSectorSize,
                                    made.begin() + 11 * kSectorSize);
  expected_ddt[2] = 'E';
  EXPECT_TRUE(BytesEqual(fixture.sector(10), expected_ddt));

  Volume& remounted = fixture.Mount();
  EXPECT_EQ(remounted.state().free_sector_count, 2870u);
  EXPECT_EQ(ResolveDirectory(remounted, "/DOCS"), 0u);
  // The freed sectors and the deleted slot are taken again.
  EXPECT_EQ(Make(fixture, "/", "NEXT"), 10u);
  EXPECT_TRUE(BytesEqual(std::span(fixture.sector(kRootData)).first(8),
                         Hex("0A 00 00 00 00 00 00 00")));
}

TEST_F(RemoveDirectoryTest, ChecksEverythingBeforeItsWritesInTheOrderGiven) {
  RecordingDevice recording(fixture_.device);
  Volume& volume = fixture_.Mount(&recording);
  // The check makes the removal's reads and stops before its first write.
  recording.transfers.clear();
  // The check leaves nothing behind that the removal relies on: the removal below makes the same
  // four reads again.
  ASSERT_EQ(CheckRemoveDirectory(volume, kE), Outcome::Success());
  EXPECT_EQ(recording.transfers,
            (std::vector<Transfer>{Read(kE), Read(kE + 1), Read(kRdt),
                                   Read(kRootData)}));
  recording.transfers.clear();
  ASSERT_EQ(RemoveDirectory(volume, kE), Outcome::Success());
  // The entry goes first: from then on no directory lists E, so its sectors can be freed. In the
  // other order, a stop halfway would leave a listed directory on sectors that a new one may take.
  EXPECT_EQ(recording.transfers,
            (std::vector<Transfer>{
                Read(kE),
                Read(kE + 1),  // the DDT, the emptiness test
                Read(kRdt),
                Read(kRootData),   // the parent and its slot
                Write(kRootData),  // the deleted slot, before anything is freed
                Write(kE),         // "DDE"
                Read(2, 6),
                Write(2, 6),  // ReleaseRun
                Read(1),
                Write(1),
            }));
  // Slot 1, E's, becomes FF FF FF FF. The slots behind it do not move up, so 2000 (D0 07) and 16
  // (10) keep their places.
  EXPECT_TRUE(
      BytesEqual(std::span(fixture_.sector(kRootData)).first(16),
                 Hex("0A 00 00 00 FF FF FF FF D0 07 00 00 10 00 00 00")));
  EXPECT_EQ(fixture_.dat(kE), 0x90);
  EXPECT_EQ(fixture_.dat(kE + 1), 0x90);
  EXPECT_EQ(fixture_.mat_first_free(), kE);
}

TEST_F(RemoveDirectoryTest, ATransferFailureNamesItsStepAndEndsThere) {
  struct Case {
    int failing;  // index in the order of the test above
    Step step;
  };
  const Case cases[] = {
      {0, Step::kReadDescriptor},
      {1, Step::kReadDirectoryData},
      {2, Step::kReadParentDescriptor},
      {3, Step::kReadParentData},
      {4, Step::kWriteParentData},
      {5, Step::kWriteDdt},
      {6, Step::kReadDat},
      {7, Step::kWriteDat},
      {8, Step::kReadMat},
      {9, Step::kWriteMat},
  };
  const std::vector<uint8_t> tree = fixture_.device.bytes;
  for (const Case& c : cases) {
    // A failure after the first write leaves a half-done removal, so the image is put back before
    // the next case.
    fixture_.device.bytes = tree;
    int calls = -1;
    FailingDevice failing(fixture_.device, [&calls, &c](const Transfer&) {
      return calls >= 0 && calls++ == c.failing;
    });
    Volume& volume = fixture_.Mount(&failing);
    failing.passed.clear();
    calls = 0;
    EXPECT_EQ(RemoveDirectory(volume, kE), Outcome::TransferFailed(c.step, 5))
        << "transfer " << c.failing;
    EXPECT_EQ(failing.passed.size(), static_cast<std::size_t>(c.failing))
        << "transfer " << c.failing;
    // Transfer 4 is the first write, so up to there the volume is untouched. From 5 on the slot is
    // already marked deleted and stays so: no transfer follows the failed one, and nothing is
    // rolled back.
    if (c.failing <= 4) {
      EXPECT_TRUE(BytesEqual(fixture_.device.bytes, tree))
          << "transfer " << c.failing;
    }
  }
}

TEST_F(RemoveDirectoryTest, RefusesBeforeWritingAnything) {
  struct Case {
    const char* what;
    uint32_t address;
    const char* current;  // the current directory
    std::function<void(VolumeFixture&)> damage;
    Outcome outcome;
  };
  const auto none = [](VolumeFixture&) {};
  // Fills a data sector with the deleted mark, so it holds no member and the walk has to go on to
  // a continuation.
  const auto all_deleted = [](VolumeFixture& f, uint32_t data) {
    auto bytes = f.sector(data);
    std::fill(bytes.begin(), bytes.end(), uint8_t{0xFF});
  };
  // The root is tried with /A as the current directory, so that the refusal comes from its
  // descriptor and not from its being current. An ancestor of the current directory is caught by
  // the emptiness test: A holds B.
  const Case cases[] = {
      {"a file", kF, "/", none,
       Outcome::Refused(Failure::kNotADirectory, Step::kReadDescriptor)},
      {"the root", kRdt, "/A", none,
       Outcome::Refused(Failure::kNotADirectory, Step::kReadDescriptor)},
      {"a removed directory", kE, "/",
       [](VolumeFixture& f) { f.sector(kE)[2] = 'E'; },
       Outcome::Refused(Failure::kNotADirectory, Step::kReadDescriptor)},
      {"past the volume", 2880, "/", none,
       Outcome::TransferFailed(Step::kReadDescriptor, kTransferRefused)},
      {"the current directory", kE, "/E", none,
       Outcome::Refused(Failure::kCurrentDirectory)},
      {"an ancestor of the current directory", kA, "/A/B", none,
       Outcome::Refused(Failure::kNotEmpty, Step::kReadDirectoryData)},
      {"a directory holding a file", kG, "/", none,
       Outcome::Refused(Failure::kNotEmpty, Step::kReadDirectoryData)},
      {"a member behind deleted entries", kE, "/",
       [&](VolumeFixture& f) {
         all_deleted(f, kE + 1);
         // A continuation of E's own (no directory lists it) lists F.
         WriteU32(f.sector(kE), desc::kNextDescriptor, 2100);
         // A's descriptor serves as the pattern for the continuation, but it claims sector 10, so
         // that address is written over. The continuation's data sector is the one behind it,
         // 2101.
         std::copy(f.sector(kA).begin(), f.sector(kA).end(),
                   f.sector(2100).begin());
         WriteU32(f.sector(2100), desc::kSelfAddress, 2100);
         ClearSectorBuffer(f.sector(2101));
         WriteSlot(f.sector(2101), 0, kF);
       },
       Outcome::Refused(Failure::kNotEmpty, Step::kReadDirectoryData)},
      {"a continuation chain that loops", kE, "/",
       [&](VolumeFixture& f) {
         all_deleted(f, kE + 1);
         WriteU32(f.sector(kE), desc::kNextDescriptor, 2100);
         // Copied after E's pointer is set, so the copy points to 2100 too, which is its own
         // sector.
         std::copy(f.sector(kE).begin(), f.sector(kE).end(),
                   f.sector(2100).begin());  // which goes on to itself
         WriteU32(f.sector(2100), desc::kNextDescriptor, 2100);
         all_deleted(f, 2101);
       },
       Outcome::Refused(Failure::kDamaged, Step::kReadDirectoryData)},
      // Walked as E's, A's members would be taken for E's; removed with E,
      // A would stay listed in a removed directory.
      {"a continuation that is a listed directory", kE, "/",
       [&](VolumeFixture& f) {
         all_deleted(f, kE + 1);
         WriteU32(f.sector(kE), desc::kNextDescriptor, kA);
       },
       Outcome::Refused(Failure::kDamaged, Step::kReadDirectoryData)},
      {"a continuation that is the directory itself", kE, "/",
       [&](VolumeFixture& f) {
         all_deleted(f, kE + 1);
         WriteU32(f.sector(kE), desc::kNextDescriptor, kE);
       },
       Outcome::Refused(Failure::kDamaged, Step::kReadDirectoryData)},
      {"a DDT claiming another sector", kE, "/",
       [](VolumeFixture& f) {
         WriteU32(f.sector(kE), desc::kSelfAddress, kE + 1);
       },
       Outcome::Refused(Failure::kDamaged, Step::kReadDescriptor)},
      {"a run past the volume", kE, "/",
       [](VolumeFixture& f) {
         // Added up in 32 bits, 14 + 1 + 0xFFFFFFFF wraps to 14 and would look like a run inside
         // the volume, so the refusal has to come from a check that does not wrap.
         WriteU32(f.sector(kE), desc::kDataSectorCount, 0xFFFFFFFF);
       },
       Outcome::Refused(Failure::kDamaged, Step::kReadDescriptor)},
      {"a parent that is a file", kE, "/",
       [](VolumeFixture& f) {
         WriteU32(f.sector(kE), desc::kParentAddress, kF);
       },
       Outcome::Refused(Failure::kBadParent, Step::kReadParentDescriptor)},
      {"a parent with another serial", kE, "/",
       [](VolumeFixture& f) {
         // E records the root's serial as 0x44332211; raising the high half from 0x4433 to 0x4434
         // is enough for a mismatch.
         WriteU16(f.sector(kE), desc::kParentSerialHigh, 0x4434);
       },
       Outcome::Refused(Failure::kWrongSerial, Step::kReadParentDescriptor)},
      {"a parent without the entry", kE, "/",
       [](VolumeFixture& f) {
         // Slot 1 is E's. The parent is the right one but no longer lists E, so there is no entry
         // to delete.
         WriteSlot(f.sector(kRootData), 1, dir::kDeletedEntry);
       },
       Outcome::Refused(Failure::kEntryMissing, Step::kReadParentData)},
      {"a parent whose continuation loops", kE, "/",
       [&](VolumeFixture& f) {
         // This wipes E's entry as well, so the search goes on to the continuation, which is the
         // root again.
         all_deleted(f, kRootData);
         WriteU32(f.sector(kRdt), desc::kNextDescriptor, kRdt);
       },
       Outcome::Refused(Failure::kDamaged, Step::kReadParentData)},
  };
  const std::vector<uint8_t> tree = fixture_.device.bytes;
  for (const Case& c : cases) {
    fixture_.device.bytes = tree;
    c.damage(fixture_);
    const std::vector<uint8_t> before = fixture_.device.bytes;
    RecordingDevice recording(fixture_.device);
    Volume& volume = fixture_.Mount(&recording);
    // Done before the clear, so the reads along the current path stay out of the count below.
    ASSERT_GT(ChangeDirectory(volume, c.current), 0u) << c.what;
    recording.transfers.clear();

    // The check alone refuses as the removal does, and writes nothing.
    EXPECT_EQ(CheckRemoveDirectory(volume, c.address), c.outcome) << c.what;
    EXPECT_EQ(RemoveDirectory(volume, c.address), c.outcome) << c.what;
    for (const Transfer& transfer : recording.transfers) {
      ASSERT_EQ(transfer.kind, Transfer::kRead) << c.what << ": " << transfer;
      // An address past the volume is turned down before it gets to the device, so not even a read
      // of it may show up here.
      ASSERT_LE(transfer.first, kLastSector) << c.what;
    }
    // The factor 2 stands for the two calls above. This bound catches a walk that follows a
    // looping chain round and round before it gives up.
    EXPECT_LE(recording.transfers.size(), 2 * (kMaxDescriptorChain + 2))
        << c.what;
    EXPECT_TRUE(BytesEqual(fixture_.device.bytes, before)) << c.what;
  }
}

TEST_F(RemoveDirectoryTest, RemovesADirectoryOnceItsLastMemberIsDeleted) {
  ASSERT_EQ(RemoveDirectory(fixture_.Mount(), kG).failure, Failure::kNotEmpty);
  WriteSlot(fixture_.sector(kG + 1), 0, dir::kDeletedEntry);
  // Mounted again, because the slot was changed in the image and not through the volume.
  ASSERT_EQ(RemoveDirectory(fixture_.Mount(), kG), Outcome::Success());
  EXPECT_EQ(ReadSlot(fixture_.sector(kRootData), 3), dir::kDeletedEntry);
}

TEST_F(RemoveDirectoryTest, PassesTheSerialCheckInASubDirectory) {
  // B records A's serial, not the root's, so the parent check has to compare with the descriptor
  // at 10.
  ASSERT_EQ(RemoveDirectory(fixture_.Mount(), kB), Outcome::Success());
  EXPECT_EQ(ReadSlot(fixture_.sector(kA + 1), 0), dir::kDeletedEntry);
  EXPECT_EQ(fixture_.dat(kB), 0x90);
  EXPECT_EQ(fixture_.dat(kB + 1), 0x90);
  // Now A is empty and goes too.
  ASSERT_EQ(RemoveDirectory(fixture_.Mount(), kA), Outcome::Success());
  EXPECT_EQ(ReadSlot(fixture_.sector(kRootData), 0), dir::kDeletedEntry);
  EXPECT_EQ(fixture_.mat_first_free(), kA);
}

TEST_F(RemoveDirectoryTest, FindsTheEntryInAContinuationOfTheParent) {
  // The root's own data sector lists nothing alive; its continuation (a
  // "DDT" with the root's serial, at 2100) lists E in slot 3.
  auto root_data = fixture_.sector(kRootData);
  std::fill(root_data.begin(), root_data.end(), uint8_t{0xFF});
  WriteU32(fixture_.sector(kRdt), desc::kNextDescriptor, 2100);
  auto continuation = fixture_.sector(2100);
  std::copy(fixture_.sector(kE).begin(), fixture_.sector(kE).end(),
            continuation.begin());
  WriteU32(continuation, desc::kSerial, 0x44332211);
  auto continuation_data = fixture_.sector(2101);
  std::fill(continuation_data.begin(), continuation_data.end(), uint8_t{0});
  WriteSlot(continuation_data, 3, kE);

  ASSERT_EQ(RemoveDirectory(fixture_.Mount(), kE), Outcome::Success());
  EXPECT_EQ(ReadSlot(fixture_.sector(2101), 3), dir::kDeletedEntry);
  EXPECT_TRUE(AllBytesAre(fixture_.sector(kRootData), 0xFF));
}

TEST_F(RemoveDirectoryTest, NoDataSectorsCountsAsEmpty) {
  // With a count of 0 the sector behind the descriptor is not taken as G's, so notes, still listed
  // there, does not make G count as holding a member. The run to free is then one sector long.
  WriteU32(fixture_.sector(kG), desc::kDataSectorCount, 0);
  ASSERT_EQ(RemoveDirectory(fixture_.Mount(), kG), Outcome::Success());
  EXPECT_EQ(fixture_.dat(kG), 0x90);
  EXPECT_EQ(fixture_.dat(kG + 1), 0xD0);  // not part of the run any more
}

}  // namespace
}  // namespace vq2
