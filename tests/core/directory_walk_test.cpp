// The directory walker on crafted sectors: which slots it visits and where it
// stops, which sectors it reads and in what order, that it never reads past
// sector 2879, how far it follows continuations, and how a failed read ends
// it.
#include "vq2/directory_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "directory_fixture.h"
#include "file_bench.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::FailingDevice;
using test::RecordingDevice;
using test::Transfer;
using test::VolumeFixture;

constexpr uint32_t kDeleted = dir::kDeletedEntry;

// One sector per transfer: comparing a whole recorded list with these checks the address, the
// order and that each data sector or descriptor is fetched by a read of its own.
Transfer Read(uint32_t first) { return {Transfer::kRead, first, 1}; }

// Fills a data sector: the entries first, then `rest` in every later slot.
void FillSlots(std::span<uint8_t, kSectorSize> data,
               const std::vector<uint32_t>& entries, uint32_t rest) {
  // With kDeleted as `rest` the sector holds no end of list, so a walk runs off its last slot into
  // whatever comes next. With 0 the first slot after the entries ends the list.
  for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
    WriteSlot(data, slot, slot < entries.size() ? entries[slot] : rest);
  }
}

// A descriptor at address with count data sectors and a continuation.
void PlaceDescriptor(VolumeFixture& fixture, uint32_t address,
                     const char* signature, uint32_t count, uint32_t next) {
  // Writes straight into the device's bytes, so nothing is recorded as a transfer. The sector is
  // cleared first, which leaves every field not set here at zero. The DAT and the MAT are left as
  // they are.
  auto sector = fixture.sector(address);
  std::fill(sector.begin(), sector.end(), uint8_t{0});
  std::copy_n(signature, 3, sector.begin());
  WriteU32(sector, desc::kDataSectorCount, count);
  WriteU32(sector, desc::kNextDescriptor, next);
}

WalkPosition StartAt(VolumeFixture& fixture, uint32_t address) {
  // The starting descriptor is taken from the image, not read through the volume. That is why the
  // expected transfers below begin with the first data sector (101) and not with the descriptor
  // (100).
  return WalkStart(address, fixture.sector(address));
}

// What a visitor saw, slot by slot: the entry, and the descriptor and
// data sector it lay in.
struct Seen {
  uint32_t entry;
  uint32_t descriptor;
  // Counts from 1: index 1 of descriptor 300 is sector 301.
  uint32_t sector_index;
  std::size_t slot;
  friend bool operator==(const Seen&, const Seen&) = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << seen.entry << "@" << seen.descriptor << "/" << seen.sector_index
             << "/" << seen.slot;
}

TEST(DirectoryWalkTest, VisitsSlotsInOrderAndStopsWhereTheRulesSay) {
  // Descriptor 100, data sector 101: a member, a deleted entry, a member, an
  // end of list and a member behind it; zeros after.
  VolumeFixture fixture;
  PlaceDescriptor(fixture, 100, "DDT", 1, 0);
  FillSlots(fixture.sector(101), {200, kDeleted, 201, 0, 202}, 0);

  struct Case {
    const char* what;
    bool stop_at_end_of_list;
    std::size_t from_slot;
    uint32_t stop_at_entry;  // the visitor stops here
    WalkEnd end;
    std::vector<uint32_t> entries;
    // Where the walk's position rests afterwards. An end of list leaves it on the 0 itself (slot
    // 3), which the visitor is not shown; a stop leaves it on the slot that was visited last; an
    // exhausted walk has left the sector, so it is back at 0.
    std::size_t end_slot;
  };
  // A value that no slot of the crafted sector holds, so the visitor goes on to the end.
  constexpr uint32_t kNever = 0x12345678;
  std::vector<uint32_t> all_slots = {200, kDeleted, 201, 0, 202};
  // The five crafted entries and 123 zeros make up the 128 slots. With the end of list ignored,
  // the visitor must be given the zeros as well.
  all_slots.resize(dir::kSlotsPerSector, 0);
  const Case cases[] = {
      {"up to the end of list",
       true,
       0,
       kNever,
       WalkEnd::kEndOfList,
       {200, kDeleted, 201},
       3},
      {"stopped by the visitor",
       true,
       0,
       201,
       WalkEnd::kStopped,
       {200, kDeleted, 201},
       2},
      {"resumed from a slot", true, 2, kNever, WalkEnd::kEndOfList, {201}, 3},
      {"every slot, end of list included", false, 0, kNever,
       WalkEnd::kExhausted, all_slots, 0},
      {"every slot, stopped behind the end of list",
       false,
       0,
       202,
       WalkEnd::kStopped,
       {200, kDeleted, 201, 0, 202},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDevice recording(fixture.device);
    // Mount replaces the fixture's Volume, so a reference from the case before is no longer valid.
    // The mount's own reads go through the recorder too and are cleared before the walk.
    Volume& volume = fixture.Mount(&recording);
    recording.transfers.clear();
    WalkRules rules;
    rules.stop_at_end_of_list = c.stop_at_end_of_list;
    WalkPosition from = StartAt(fixture, 100);
    from.slot = c.from_slot;
    std::vector<uint32_t> entries;
    std::vector<EntryKind> kinds;
    WalkResult walked = WalkDirectory(
        volume, from, rules, {[&](const WalkedSlot& slot) {
          entries.push_back(slot.entry);
          kinds.push_back(slot.kind);
          // The position and the sector bytes handed to the visitor have to agree: reading the
          // slot again at at.slot gives the same entry.
          EXPECT_EQ(ReadSlot(slot.data, slot.at.slot), slot.entry);
          return slot.entry == c.stop_at_entry ? WalkAction::kStop
                                               : WalkAction::kContinue;
        }});
    EXPECT_EQ(walked.end, c.end);
    EXPECT_TRUE(walked.outcome.ok());
    EXPECT_EQ(entries, c.entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(kinds[i], ClassifyEntry(entries[i])) << "slot " << i;
    }
    EXPECT_EQ(walked.at.slot, c.end_slot);
    // One read serves all slots of the sector, and resuming at slot 2 still costs that one read.
    EXPECT_EQ(recording.transfers, (std::vector<Transfer>{Read(101)}));
  }
}

TEST(DirectoryWalkTest, ReadsTheDataSectorsInOrderAndNoneOffTheVolume) {
  struct Case {
    const char* what;
    uint32_t descriptor;
    // The count the descriptor records, which need not fit the volume. In 32 bits 2876 +
    // 0xFFFFFFFF wraps round to 2875, below the descriptor itself, so a last sector computed that
    // way would yield no reads instead of the three expected.
    uint32_t count;
    std::vector<Transfer> reads;
  };
  const Case cases[] = {
      {"two data sectors", 100, 2, {Read(101), Read(102)}},
      {"no data sector", 100, 0, {}},
      {"four billion, cut at 2879",
       2876,
       0xFFFFFFFF,
       {Read(2877), Read(2878), Read(2879)}},
      {"the descriptor is the last sector", 2879, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VolumeFixture fixture;
    PlaceDescriptor(fixture, c.descriptor, "DDT", c.count, 0);
    // Fills up to three sectors behind the descriptor, more than the first two cases record, so
    // that a walk going too far would show up as an extra read. Deleted entries rather than zeros,
    // so that the count or the volume's edge ends the walk and not an end of list. For descriptor
    // 2879 the loop does not run.
    for (uint32_t s = c.descriptor + 1;
         s <= std::min(c.descriptor + 3, kLastSector); ++s) {
      FillSlots(fixture.sector(s), {}, kDeleted);
    }
    RecordingDevice recording(fixture.device);
    Volume& volume = fixture.Mount(&recording);
    recording.transfers.clear();
    std::vector<uint32_t> sectors;
    WalkResult walked =
        WalkDirectory(volume, StartAt(fixture, c.descriptor), WalkRules{},
                      {[&](const WalkedSlot& slot) {
                        // Slot 0 comes up once in each sector, so this notes every data sector
                        // once, in the order visited.
                        if (slot.at.slot == 0)
                          sectors.push_back(slot.at.sector());
                        return WalkAction::kContinue;
                      }});
    EXPECT_EQ(walked.end, WalkEnd::kExhausted);
    EXPECT_EQ(recording.transfers, c.reads);
    ASSERT_EQ(sectors.size(), c.reads.size());
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      EXPECT_EQ(sectors[i], c.reads[i].first);
    }
  }
}

TEST(DirectoryWalkTest, ReadsMembersOnlyWhenAskedAndTellsAFailedRead) {
  // Members: an FDT at 200, an address past the volume, an unreadable 201,
  // then a DDT at 202.
  VolumeFixture fixture;
  PlaceDescriptor(fixture, 100, "DDT", 1, 0);
  // 0x2880 is 10368, well past the last sector, 2879. The 0 in slot 4 ends the list after four
  // members.
  FillSlots(fixture.sector(101), {200, 0x2880, 201, 202}, 0);
  PlaceDescriptor(fixture, 200, "FDT", 0, 0);
  PlaceDescriptor(fixture, 202, "DDT", 1, 0);

  struct Told {
    uint32_t entry;
    Outcome read;
    std::string signature;
  };
  for (bool read_members : {false, true}) {
    SCOPED_TRACE(read_members ? "members read" : "members not read");
    FailingDevice failing(fixture.device,
                          [](const Transfer& t) { return t.first == 201; });
    // The recorder wraps the failing device, so the read of 201 is recorded although it fails.
    RecordingDevice recording(failing);
    Volume& volume = fixture.Mount(&recording);
    recording.transfers.clear();
    WalkRules rules;
    rules.read_members = read_members;
    std::vector<Told> told;
    test::EventLog log;
    WalkResult walked = WalkDirectory(
        volume, StartAt(fixture, 100), rules, {[&](const WalkedSlot& slot) {
          told.push_back(
              {slot.entry, slot.member_read,
               slot.member_read.ok() && read_members
                   ? std::string(slot.member.begin(), slot.member.begin() + 3)
                   : ""});
          return WalkAction::kContinue;
        }},
        &log);
    // A member that cannot be read does not end the walk, unlike a data sector or a continuation:
    // the visitor is told through member_read, and the walk goes on to 202 and the end of the
    // list.
    EXPECT_EQ(walked.end, WalkEnd::kEndOfList);
    ASSERT_EQ(told.size(), 4u);
    if (!read_members) {
      EXPECT_EQ(recording.transfers, (std::vector<Transfer>{Read(101)}));
      // Without read_members the outcome is success even for 0x2880 and 201, so a visitor can take
      // it to mean that the member was read only if it asked for that.
      for (const Told& t : told) EXPECT_TRUE(t.read.ok()) << t.entry;
      continue;
    }
    // The address past the volume never reaches the device.
    EXPECT_EQ(
        recording.transfers,
        (std::vector<Transfer>{Read(101), Read(200), Read(201), Read(202)}));
    EXPECT_EQ(told[0].signature, "FDT");
    // The two failures can be told apart: kTransferRefused for the address off the volume, the
    // device's own code 5 for sector 201.
    EXPECT_EQ(told[1].read,
              Outcome::TransferFailed(Step::kReadDescriptor, kTransferRefused));
    EXPECT_EQ(told[2].read, Outcome::TransferFailed(Step::kReadDescriptor, 5));
    EXPECT_EQ(told[3].signature, "DDT");
    // The member reads are steps too.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(),
                         test::Event{'+', Step::kReadDescriptor}),
              4);
  }
}

TEST(DirectoryWalkTest, FollowsContinuationsOnlyWhenAskedAndAsFarAsAllowed) {
  // 100 lists only deleted entries and continues at 300, which lists 400.
  VolumeFixture fixture;
  PlaceDescriptor(fixture, 100, "DDT", 1, 300);
  // No end of list in 101, or the walk would finish there and the continuation would not come up.
  FillSlots(fixture.sector(101), {}, kDeleted);
  PlaceDescriptor(fixture, 300, "RDT", 1, 0);
  FillSlots(fixture.sector(301), {400}, 0);

  struct Case {
    const char* what;
    bool follow;
    bool accept;  // what the continuation callback says
    WalkEnd end;
    std::vector<Transfer> reads;
    std::vector<Seen> members;
  };
  const Case cases[] = {
      {"not followed", false, true, WalkEnd::kExhausted, {Read(101)}, {}},
      {"followed",
       true,
       true,
       WalkEnd::kEndOfList,
       {Read(101), Read(300), Read(301)},
       {{400, 300, 1, 0}}},
      {"refused by the visitor",
       true,
       false,
       WalkEnd::kStopped,
       {Read(101), Read(300)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDevice recording(fixture.device);
    Volume& volume = fixture.Mount(&recording);
    recording.transfers.clear();
    WalkRules rules;
    rules.follow_continuations = c.follow;
    std::vector<Seen> members;
    std::vector<uint32_t> offered;
    WalkResult walked = WalkDirectory(
        volume, StartAt(fixture, 100), rules,
        {[&](const WalkedSlot& slot) {
           if (slot.kind == EntryKind::kMember) {
             // The 128 deleted slots of sector 101 are visited too but not noted. The one member,
             // 400, lies behind the continuation, hence the count of 1.
             members.push_back({slot.entry, slot.at.descriptor,
                                slot.at.sector_index, slot.at.slot});
             EXPECT_EQ(slot.at.continuations, 1u);
           }
           return WalkAction::kContinue;
         },
         [&](uint32_t address, ConstSectorBytes descriptor) {
           // The callback is given the descriptor already read, so a refusal still costs the read
           // of 300 but saves that of its data sector, 301.
           offered.push_back(address);
           EXPECT_TRUE(HasSignature(descriptor, "RDT"));
           return c.accept ? WalkAction::kContinue : WalkAction::kStop;
         }});
    EXPECT_EQ(walked.end, c.end);
    EXPECT_EQ(recording.transfers, c.reads);
    EXPECT_EQ(members, c.members);
    EXPECT_EQ(offered,
              c.follow ? std::vector<uint32_t>{300} : std::vector<uint32_t>{});
  }
}

TEST(DirectoryWalkTest, ALoopingChainEndsAfterTheContinuationsAllowed) {
  // 100 continues into itself, its one data sector all deleted entries.
  VolumeFixture fixture;
  PlaceDescriptor(fixture, 100, "DDT", 1, 100);
  FillSlots(fixture.sector(101), {}, kDeleted);
  struct Case {
    uint32_t max_continuations;
    uint32_t already_followed;
    // What is left of the allowance: 3 allowed with 2 followed before leaves 1. In the last case
    // coverage is the limit: the start covers 2 sectors and each continuation 2 more, so 2880 / 2
    // - 1 = 1439 continuations reach 2880.
    std::size_t continuation_reads;
    uint32_t followed_at_end;
  };
  // Allowed every continuation, the chain ends once it has covered as many
  // sectors as the volume has: two a step.
  for (const Case& c : {Case{3, 0, 3, 3}, Case{3, 2, 1, 3}, Case{3, 3, 0, 3},
                        Case{kMaxDescriptorChain, 0, kVolumeSectors / 2 - 1,
                             kVolumeSectors / 2 - 1}}) {
    SCOPED_TRACE(std::to_string(c.max_continuations) + " allowed, " +
                 std::to_string(c.already_followed) + " followed before");
    RecordingDevice recording(fixture.device);
    Volume& volume = fixture.Mount(&recording);
    recording.transfers.clear();
    WalkRules rules;
    rules.follow_continuations = true;
    rules.max_continuations = c.max_continuations;
    WalkPosition from = StartAt(fixture, 100);
    // The position carries the number already followed, so a walk taken up again goes on with the
    // old allowance and does not start a new one.
    from.continuations = c.already_followed;
    WalkResult walked = WalkDirectory(
        volume, from, rules,
        {[](const WalkedSlot&) { return WalkAction::kContinue; }});
    EXPECT_EQ(walked.end, WalkEnd::kChainTooLong);
    EXPECT_EQ(walked.at.continuations, c.followed_at_end);
    // The data sector, then a descriptor and its data sector per step.
    EXPECT_EQ(recording.transfers.size(), 1 + 2 * c.continuation_reads);
    EXPECT_EQ(std::count(recording.transfers.begin(), recording.transfers.end(),
                         Read(100)),
              static_cast<std::ptrdiff_t>(c.continuation_reads));
  }
}

// A descriptor of many data sectors that continues into itself: the walk
// stops once the chain has covered the volume's 2880 sectors, here after
// one continuation, not after 2880 of them (5.8 million reads).
TEST(DirectoryWalkTest, ALoopingChainOfALongRunEndsOnceItCoveredTheVolume) {
  VolumeFixture fixture;
  // One pass covers 2001 sectors with the descriptor, fewer than 2880, so one continuation is
  // followed; two passes make 4002 and end the chain. The run lies in 101 to 2100, within the
  // volume.
  constexpr uint32_t kData = 2000;
  PlaceDescriptor(fixture, 100, "DDT", kData, 100);
  for (uint32_t k = 1; k <= kData; ++k) {
    FillSlots(fixture.sector(100 + k), {}, kDeleted);
  }
  RecordingDevice recording(fixture.device);
  Volume& volume = fixture.Mount(&recording);
  recording.transfers.clear();
  WalkRules rules;
  rules.follow_continuations = true;
  WalkResult walked =
      WalkDirectory(volume, StartAt(fixture, 100), rules,
                    {[](const WalkedSlot&) { return WalkAction::kContinue; }});
  EXPECT_EQ(walked.end, WalkEnd::kChainTooLong);
  EXPECT_EQ(walked.at.continuations, 1u);
  // The data sectors, the descriptor again and its data sectors again.
  EXPECT_EQ(recording.transfers.size(), kData + 1 + kData);
}

TEST(DirectoryWalkTest, AFailedReadEndsTheWalkNamingItsStep) {
  VolumeFixture fixture;
  PlaceDescriptor(fixture, 100, "DDT", 2, 300);
  FillSlots(fixture.sector(101), {}, kDeleted);
  FillSlots(fixture.sector(102), {}, kDeleted);
  PlaceDescriptor(fixture, 300, "DDT", 1, 0);
  FillSlots(fixture.sector(301), {}, 0);

  struct Case {
    uint32_t failing;
    Step step;
    // A failed continuation leaves the position in the old descriptor, one past its last data
    // sector: 3 where 100 records two. Once 300 has been read the index starts again at 1.
    uint32_t at_sector_index;
    std::size_t visited;  // slots, none of the sector that failed
  };
  constexpr std::size_t kSlots = dir::kSlotsPerSector;
  for (const Case& c : {Case{101, Step::kReadParentData, 1, 0},
                        Case{102, Step::kReadParentData, 2, kSlots},
                        Case{300, Step::kReadParentDescriptor, 3, 2 * kSlots},
                        Case{301, Step::kReadParentData, 1, 2 * kSlots}}) {
    SCOPED_TRACE(c.failing);
    // The device fails from the mount on, so the failing sectors have to be ones the mount does
    // not read.
    FailingDevice failing(fixture.device, [&c](const Transfer& t) {
      return t.first == c.failing;
    });
    Volume& volume = fixture.Mount(&failing);
    WalkRules rules;
    // Data sectors and continuations get different steps, so that the outcome shows which kind of
    // read failed.
    rules.data_step = Step::kReadParentData;
    rules.follow_continuations = true;
    rules.continuation_step = Step::kReadParentDescriptor;
    test::EventLog log;
    std::size_t visited = 0;
    WalkResult walked = WalkDirectory(volume, StartAt(fixture, 100), rules,
                                      {[&](const WalkedSlot&) {
                                        ++visited;
                                        return WalkAction::kContinue;
                                      }},
                                      &log);
    EXPECT_EQ(walked.end, WalkEnd::kReadFailed);
    EXPECT_EQ(walked.outcome, Outcome::TransferFailed(c.step, 5));
    EXPECT_EQ(walked.at.sector_index, c.at_sector_index);
    ASSERT_FALSE(log.events.empty());
    // The failed step is begun in the log, and no further event follows it.
    EXPECT_EQ(log.events.back(), test::Begun(c.step));
    EXPECT_EQ(visited, c.visited);
  }
}

// What each end of a walk means to its caller: the failed read, a refusal
// as damage at the caller's step for a chain too long, success otherwise.
TEST(WalkOutcomeTest, OnlyAFailedReadAndAChainTooLongFail) {
  // Its step differs from the one passed to WalkOutcome below, which shows that a failed read
  // keeps its own step and that the caller's is used for the chain too long.
  const Outcome failed_read =
      Outcome::TransferFailed(Step::kReadDirectoryData, 5);
  struct Case {
    WalkEnd end;
    Outcome expected;
  };
  for (const Case& c :
       {Case{WalkEnd::kEndOfList, Outcome::Success()},
        Case{WalkEnd::kStopped, Outcome::Success()},
        Case{WalkEnd::kExhausted, Outcome::Success()},
        Case{WalkEnd::kChainTooLong,
             Outcome::Refused(Failure::kDamaged, Step::kReadParentData)},
        Case{WalkEnd::kReadFailed, failed_read}}) {
    SCOPED_TRACE(static_cast<int>(c.end));
    WalkResult walked;
    walked.end = c.end;
    // Set for the failed read alone. For a chain too long the outcome stays as constructed, so the
    // refusal has to come from WalkOutcome.
    if (c.end == WalkEnd::kReadFailed) walked.outcome = failed_read;
    EXPECT_EQ(WalkOutcome(walked, Step::kReadParentData), c.expected);
  }
}

// The searches go on only into continuations that are directory descriptors.
TEST(DirectoriesOnlyTest, ContinuesIntoRdtAndDdtAndStopsAtAnythingElse) {
  struct Case {
    const char* signature;
    WalkAction action;
  };
  for (const Case& c :
       {Case{"RDT", WalkAction::kContinue}, Case{"DDT", WalkAction::kContinue},
        Case{"FDT", WalkAction::kStop}, Case{"DDE", WalkAction::kStop},
        Case{"\0\0\0", WalkAction::kStop}}) {
    SCOPED_TRACE(c.signature);
    std::array<uint8_t, kSectorSize> descriptor{};
    // Exactly three bytes, without the terminator, so the all-zero signature is copied like the
    // rest. DDE differs from DDT in its last byte alone, so all three have to be compared.
    std::copy_n(c.signature, 3, descriptor.begin());
    EXPECT_EQ(DirectoriesOnly(100, descriptor), c.action);
  }
}

}  // namespace
}  // namespace vq2
