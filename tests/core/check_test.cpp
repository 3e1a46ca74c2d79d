// The checker over a volume in memory: the rules table, what it reads, that
// it writes only what the decider agrees to and in the safe order, that a
// fault at any of its writes leaves nothing a second check cannot repair,
// directory continuations, names, the profile's codes, and read failures.
#include "vq2/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "test_support.h"
#include "vq2/descriptors.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/text.h"
#include "vq2/volume.h"

namespace vq2 {

void PrintTo(const Finding& finding, std::ostream* out) {
  *out << "{kind " << static_cast<int>(finding.kind) << ", sector "
       << finding.sector << ", path \"" << finding.path << "\""
       << (finding.repaired ? ", repaired" : "") << "}";
}

namespace {

using test::BusyVolume;
using test::DatByte;
using test::FileIsWhole;
using test::FreeInDat;
using test::GetU32;
using test::MemoryDevice;
using test::PutFdt;
using test::PutU32;
using test::RecordingDevice;
using test::SectorOf;
using test::Transfer;

using Image = std::vector<uint8_t>;

const BusyVolume& Busy() {
  static const BusyVolume* busy = new BusyVolume();
  return *busy;
}

// Says yes to what its rule says, and remembers what it was asked.
class ScriptedDecider final : public RepairDecider {
 public:
  explicit ScriptedDecider(std::function<bool(const Finding&)> answer)
      : answer_(std::move(answer)) {}
  bool Repair(const Finding& finding) override {
    asked.push_back(finding);
    return answer_(finding);
  }
  std::vector<Finding> asked;

 private:
  std::function<bool(const Finding&)> answer_;
};

ScriptedDecider Yes() {
  return ScriptedDecider([](const Finding&) { return true; });
}

std::vector<FindingKind> KindsOf(const std::vector<Finding>& findings) {
  std::vector<FindingKind> kinds;
  for (const Finding& finding : findings) kinds.push_back(finding.kind);
  return kinds;
}

// Lists a minimal FDT of count data sectors at sector fdt in the slot of
// data sector `listed_in`, recording the directory descriptor at parent;
// the file codes in the DAT and the MAT's free count lowered.
void PlaceFile(Image& image, uint32_t listed_in, std::size_t slot, uint32_t fdt,
               uint32_t count, uint32_t parent, const std::string& name) {
  PutFdt(image, fdt, count, parent, name);
  WriteSlot(SectorOf(image, listed_in), slot, fdt);
  DatByte(image, fdt) = 0x0F;
  for (uint32_t s = fdt + 1; s <= fdt + count; ++s) DatByte(image, s) = 0xF0;
  PutU32(image, kNewMatAddress, mat::kFreeSectorCount,
         GetU32(image, kNewMatAddress, mat::kFreeSectorCount) - count - 1);
}

// A directory descriptor with one zeroed data sector at sector ddt; its
// codes in the DAT, the MAT's count lowered. Not listed anywhere.
void PutDirectory(Image& image, uint32_t ddt, uint32_t parent,
                  const std::string& name, const char* signature) {
  DdtRecord record;
  record.signature = signature;
  record.self_address = ddt;
  record.data_sector_count = 1;
  record.parent_address = parent;
  record.parent_serial = parent ? GetU32(image, parent, desc::kSerial) : 0;
  record.serial = 0x5A000000 + ddt;
  record.name = name;
  ClearSectorBuffer(SectorOf(image, ddt));
  EncodeDirectoryDescriptor(record, SectorOf(image, ddt));
  ClearSectorBuffer(SectorOf(image, ddt + 1));
  DatByte(image, ddt) = 0x0D;
  DatByte(image, ddt + 1) = 0xD0;
  PutU32(image, kNewMatAddress, mat::kFreeSectorCount,
         GetU32(image, kNewMatAddress, mat::kFreeSectorCount) - 2);
}

TEST(CheckRulesTest, EveryKindHasOneRowThatFitsItsSeverity) {
  std::set<FindingKind> seen;
  for (const FindingRule& rule : kFindingRules) {
    EXPECT_TRUE(seen.insert(rule.kind).second)
        << "two rows for kind " << static_cast<int>(rule.kind);
    EXPECT_EQ(&RuleOf(rule.kind), &rule);
    // Fatal findings have nothing to repair; an error has, unless it is
    // two equal claims to a sector, which are both kept. Of the notes only
    // duplicate names can be renamed, when that is asked for.
    const bool kept = rule.kind == FindingKind::kSharedSector ||
                      rule.kind == FindingKind::kUnsafeName;
    EXPECT_EQ(rule.repair == RepairAction::kNone,
              rule.severity == Severity::kFatal || kept)
        << static_cast<int>(rule.kind);
    if (rule.safe) {
      EXPECT_EQ(rule.severity, Severity::kError);
    }
  }
  EXPECT_EQ(seen.size(),
            static_cast<std::size_t>(FindingKind::kListedTwice) + 1);
  // Only repairs that bring the tables in line with the objects are safe.
  std::set<FindingKind> safe;
  for (const FindingRule& rule : kFindingRules) {
    if (rule.safe) safe.insert(rule.kind);
  }
  EXPECT_EQ(safe, (std::set<FindingKind>{
                      FindingKind::kVolumeSize, FindingKind::kSystemCode,
                      FindingKind::kRunFree, FindingKind::kLeak,
                      FindingKind::kMatFreeCount, FindingKind::kMatFirstFree,
                      FindingKind::kMemberCode}));
}

TEST(CheckVolumeTest, CleanVolumesReadWhatTheCheckJudgesOnceAndWriteNothing) {
  struct Case {
    const char* what;
    Image image;
    VolumeCounts counts;
    // A track's unread sectors in one call, from the first one looked at:
    // the busy volume's objects lie in sectors 10-25, its tree's first
    // descriptor past track 0 at 21 (/E.TXT), and nothing is read of the
    // 2854 free sectors after them.
    std::vector<Transfer> reads;
  };
  const Case cases[] = {
      {"new",
       test::NewVolumeBytes(),
       {1, 0, 10, 2870},
       {{Transfer::kRead, 0, 18}}},
      {"busy",
       Busy().image(),
       {3, 5, 26, 2854},
       {{Transfer::kRead, 0, 18}, {Transfer::kRead, 18, 18}}},
  };
  for (const Case& c : cases) {
    MemoryDevice memory(c.image);
    RecordingDevice device(memory);
    ScriptedDecider decider = Yes();
    CheckReport report = CheckVolume(device, {}, &decider);
    EXPECT_EQ(report.status, CheckStatus::kChecked) << c.what;
    EXPECT_TRUE(report.findings.empty()) << c.what;
    EXPECT_TRUE(decider.asked.empty()) << c.what;
    EXPECT_FALSE(report.written) << c.what;
    EXPECT_EQ(report.counts, c.counts) << c.what;
    EXPECT_EQ(device.transfers, c.reads) << c.what;
    EXPECT_TRUE(test::BytesEqual(memory.bytes, c.image)) << c.what;
  }
}

// E.TXT's run free in the DAT (marked again), B.TXT's entry past the volume
// (cleared, its sectors freed): repairs that mark and free. B.TXT's sectors
// hold only the fill of new data sectors, so that freeing them loses
// nothing.
Image MarkAndFreeImage() {
  Image image = Busy().image();
  FreeInDat(image, 21, 3);
  PutU32(image, 14, 0, 3001);
  std::fill_n(image.begin() + 15 * kSectorSize, 3 * kSectorSize, kNewDataFill);
  return image;
}

TEST(CheckVolumeTest, WithoutADeciderItReportsAndWritesNothing) {
  MemoryDevice memory(MarkAndFreeImage());
  RecordingDevice device(memory);
  CheckReport report = CheckVolume(device, {}, nullptr);
  EXPECT_EQ(KindsOf(report.findings),
            (std::vector<FindingKind>{
                FindingKind::kRunFree, FindingKind::kEntryPastEnd,
                FindingKind::kLeak, FindingKind::kMatFirstFree}));
  EXPECT_EQ(report.repaired(), 0u);
  EXPECT_FALSE(report.written);
  EXPECT_TRUE(
      std::all_of(device.transfers.begin(), device.transfers.end(),
                  [](const Transfer& t) { return t.kind == Transfer::kRead; }));
  EXPECT_TRUE(test::BytesEqual(memory.bytes, MarkAndFreeImage()));
}

TEST(CheckVolumeTest, TheDeciderIsAskedForEachRepairableFindingAsItComes) {
  Image image = MarkAndFreeImage();
  // A note too, which is not asked about.
  WriteTextField(SectorOf(image, 10), desc::kName, desc::kNameWidth, "..");
  MemoryDevice memory(image);
  // Yes to the entry only.
  ScriptedDecider decider([](const Finding& finding) {
    EXPECT_FALSE(finding.repaired);
    return finding.kind == FindingKind::kEntryPastEnd;
  });
  CheckReport report = CheckVolume(memory, {}, &decider);
  EXPECT_EQ(KindsOf(decider.asked),
            (std::vector<FindingKind>{
                FindingKind::kRunFree, FindingKind::kEntryPastEnd,
                FindingKind::kLeak, FindingKind::kMatFirstFree}));
  // The note comes with the root's names, before DOCS is walked.
  ASSERT_EQ(report.findings.size(), 5u);
  EXPECT_EQ(report.findings[1].kind, FindingKind::kUnsafeName);
  EXPECT_EQ(report.findings[1].path, "/..");
  EXPECT_EQ(report.findings[2].kind, FindingKind::kEntryPastEnd);
  EXPECT_EQ(report.findings[2].sector, 3001u);
  EXPECT_EQ(report.findings[2].holder, 14u);
  EXPECT_EQ(report.findings[2].slot, 0u);
  EXPECT_EQ(report.findings[2].path, "/DOCS");
  EXPECT_TRUE(report.findings[2].repaired);
  EXPECT_EQ(report.errors(), 4u);
  EXPECT_EQ(report.notes(), 1u);
  EXPECT_EQ(report.repaired(), 1u);
  // The slot holds the deleted marker; the DAT and MAT are as they were.
  EXPECT_EQ(GetU32(memory.bytes, 14, 0), dir::kDeletedEntry);
  EXPECT_TRUE(test::BytesEqual(
      std::span(memory.bytes).subspan(kSectorSize, 7 * kSectorSize),
      std::span(image).subspan(kSectorSize, 7 * kSectorSize)));
  EXPECT_EQ(KindsOf(report.errors_after_repair),
            (std::vector<FindingKind>{FindingKind::kRunFree, FindingKind::kLeak,
                                      FindingKind::kMatFirstFree}));
}

// The front ends' two deciders over the same damage: every repair, or only
// the safe ones, which mark E.TXT's run, free the leak and mend the MAT but
// leave B.TXT's entry past the volume where it is.
TEST(CheckVolumeTest, RepairAllTakesEveryRepairAndRepairSafeTheSafeOnes) {
  RepairAll all;
  RepairSafe safe;
  struct Case {
    const char* what;
    RepairDecider& decider;
    std::vector<FindingKind> repaired;
    std::vector<FindingKind> left;
  };
  const Case cases[] = {
      {"all",
       all,
       {FindingKind::kRunFree, FindingKind::kEntryPastEnd, FindingKind::kLeak,
        FindingKind::kMatFirstFree},
       {}},
      {"safe",
       safe,
       {FindingKind::kRunFree, FindingKind::kLeak, FindingKind::kMatFirstFree},
       {FindingKind::kEntryPastEnd}},
  };
  for (const Case& c : cases) {
    MemoryDevice memory(MarkAndFreeImage());
    CheckReport report = CheckVolume(memory, {}, &c.decider);
    std::vector<Finding> repaired;
    std::copy_if(report.findings.begin(), report.findings.end(),
                 std::back_inserter(repaired),
                 [](const Finding& f) { return f.repaired; });
    EXPECT_EQ(KindsOf(repaired), c.repaired) << c.what;
    EXPECT_EQ(KindsOf(report.errors_after_repair), c.left) << c.what;
    EXPECT_EQ(GetU32(memory.bytes, 14, 0),
              c.left.empty() ? dir::kDeletedEntry : 3001u)
        << c.what;
  }
}

// Which kinds are errors and which have a repair, as the front ends ask:
// the two name notices are no errors; the fatal kinds, the unsafe-name
// notice and a shared sector (both claims kept) have no repair.
TEST(CheckRulesTest, IsErrorAndHasRepairFollowTheRules) {
  std::set<FindingKind> notes;
  std::set<FindingKind> without_repair;
  for (const FindingRule& rule : kFindingRules) {
    Finding finding;
    finding.kind = rule.kind;
    if (!IsError(finding)) notes.insert(rule.kind);
    if (!HasRepair(finding)) without_repair.insert(rule.kind);
  }
  EXPECT_EQ(notes, (std::set<FindingKind>{FindingKind::kDuplicateName,
                                          FindingKind::kUnsafeName}));
  EXPECT_EQ(without_repair,
            (std::set<FindingKind>{
                FindingKind::kMatPastEnd, FindingKind::kNoMat,
                FindingKind::kRdtPastEnd, FindingKind::kNoRdt,
                FindingKind::kDatPastEnd, FindingKind::kDatOverlaps,
                FindingKind::kSharedSector, FindingKind::kUnsafeName}));
}

TEST(CheckVolumeTest, RepairsMarkFirstUnpointThenFreeAndTheMatLast) {
  MemoryDevice memory(MarkAndFreeImage());
  RecordingDevice device(memory);
  ScriptedDecider decider = Yes();
  CheckReport report = CheckVolume(device, {}, &decider);
  EXPECT_TRUE(report.written);
  EXPECT_TRUE(report.errors_after_repair.empty());
  std::vector<Transfer> writes;
  for (const Transfer& t : device.transfers) {
    if (t.kind == Transfer::kWrite) writes.push_back(t);
  }
  EXPECT_EQ(writes, (std::vector<Transfer>{{Transfer::kWrite, 2, 6},
                                           {Transfer::kWrite, 14, 1},
                                           {Transfer::kWrite, 2, 6},
                                           {Transfer::kWrite, 1, 1}}));
  // After the first write E.TXT's run is in use and B.TXT's still is: cut
  // the power there and nothing an entry names is free.
  MemoryDevice cut(MarkAndFreeImage());
  test::FailingDevice after_first(cut, [count = 0](const Transfer& t) mutable {
    return t.kind == Transfer::kWrite && ++count > 1;
  });
  CheckVolume(after_first, {}, &decider);
  for (uint32_t s : {15u, 16u, 17u, 21u, 22u, 23u}) {
    EXPECT_NE(DatByte(cut.bytes, s), dat::kFree) << s;
  }
  EXPECT_EQ(GetU32(cut.bytes, 14, 0), 3001u);
  // Repaired in full: E.TXT marked with the file codes, B.TXT's run free.
  EXPECT_EQ(DatByte(memory.bytes, 21), 0x0F);
  EXPECT_EQ(DatByte(memory.bytes, 22), 0xF0);
  EXPECT_EQ(DatByte(memory.bytes, 15), dat::kFree);
  EXPECT_EQ(GetU32(memory.bytes, 1, mat::kFreeSectorCount), 2857u);
  EXPECT_EQ(GetU32(memory.bytes, 1, mat::kFirstFreeSector), 15u);
}

// A power cut at each write of a repair (that write and every one after it
// fail): the volume is left with nothing a second check cannot repair, and
// no finding but those of the damage and unheld sectors.
TEST(CheckVolumeTest, AFaultAtAnyRepairWriteLeavesNothingWorse) {
  Image damaged = MarkAndFreeImage();
  // A few more repairs: a rename (asked for), a cut chain, the startup
  // pointer.
  const CheckOptions renaming{.rename_duplicates = true};
  WriteTextField(SectorOf(damaged, 21), desc::kName, desc::kNameWidth, "A.TXT");
  PutU32(damaged, 10, desc::kNextDescriptor, 10);
  PutU32(damaged, 0, boot::kStartupFdtAddress, 3000);
  const std::set<FindingKind> expected_kinds = {
      FindingKind::kRunFree,        FindingKind::kEntryPastEnd,
      FindingKind::kChainLoop,      FindingKind::kDuplicateName,
      FindingKind::kStartupPastEnd, FindingKind::kLeak,
      FindingKind::kOrphanData,     FindingKind::kMatFreeCount,
      FindingKind::kMatFirstFree};

  MemoryDevice whole_run(damaged);
  RecordingDevice recorder(whole_run);
  ScriptedDecider decider = Yes();
  CheckReport full = CheckVolume(recorder, renaming, &decider);
  ASSERT_TRUE(full.errors_after_repair.empty());
  int writes = static_cast<int>(std::count_if(
      recorder.transfers.begin(), recorder.transfers.end(),
      [](const Transfer& t) { return t.kind == Transfer::kWrite; }));
  // The DAT marked; sectors 0, 10, 14 and 21; the DAT freed; the MAT. Then
  // the startup file's bytes, which the cleared pointer leaves to nothing,
  // recorded in /FOUND: the directory made (its DDT, data sector, DAT, MAT,
  // the root's descriptor and data), the file recorded (FDT, data, DAT,
  // MAT, /FOUND's descriptor and data), the old run freed (DAT, MAT).
  ASSERT_EQ(writes, 7 + 6 + 6 + 2);

  for (int cut_at = 1; cut_at <= writes; ++cut_at) {
    MemoryDevice memory(damaged);
    test::FailingDevice failing(
        memory, [cut_at, count = 0](const Transfer& t) mutable {
          return t.kind == Transfer::kWrite && ++count >= cut_at;
        });
    CheckReport cut = CheckVolume(failing, renaming, &decider);
    EXPECT_EQ(cut.status, CheckStatus::kWriteFailed) << cut_at;

    CheckReport after = CheckVolume(memory, {}, nullptr);
    for (const Finding& finding : after.findings) {
      EXPECT_TRUE(expected_kinds.contains(finding.kind))
          << "cut at write " << cut_at << ": "
          << ::testing::PrintToString(finding);
    }
    CheckReport repaired = CheckVolume(memory, renaming, &decider);
    EXPECT_TRUE(repaired.errors_after_repair.empty()) << cut_at;
    for (const char* path : {"/A.TXT", "/DOCS/SUB/C.BIN", "/E.TXT"}) {
      EXPECT_TRUE(FileIsWhole(memory.bytes, Busy().file(path)))
          << "cut at write " << cut_at;
    }
  }
}

// A root whose data-sector count is repaired to 1 reaches, once its first
// data sector holds no end of list, a continuation no walk reached before:
// the continuation's own repair (here a chain cut before a descriptor with
// the wrong self address, whose data lists a file on free sectors) must
// reach the medium first, so that a power cut at any write never lets a
// search find that file.
TEST(CheckVolumeTest, ARootCountIsRepairedAfterWhatItBringsIntoTheWalk) {
  Image damaged = Busy().image();
  for (std::size_t slot = 3; slot < dir::kSlotsPerSector; ++slot) {
    WriteSlot(SectorOf(damaged, kNewRootDataAddress), slot, dir::kDeletedEntry);
  }
  PutU32(damaged, kNewRdtAddress, desc::kDataSectorCount, 2879);
  PutU32(damaged, kNewRdtAddress, desc::kNextDescriptor, 30);
  PutDirectory(damaged, 30, kNewRdtAddress, "C", "DDT");
  for (std::size_t slot = 0; slot < dir::kSlotsPerSector; ++slot) {
    WriteSlot(SectorOf(damaged, 31), slot, dir::kDeletedEntry);
  }
  PutU32(damaged, 30, desc::kNextDescriptor, 40);
  PutDirectory(damaged, 40, kNewRdtAddress, "D", "DDT");
  PutU32(damaged, 40, desc::kSelfAddress, 41);
  WriteSlot(SectorOf(damaged, 41), 0, 50);
  PutFdt(damaged, 50, 2, 40, "M");  // its run free in the DAT

  // What a search finds of /M, and whether its run is free.
  auto finds_m_on_free_sectors = [](Image& image) {
    MemoryDevice memory(image);
    test::FixedServices fixed;
    Volume volume(memory, kKivoProfile, fixed.services());
    if (!volume.Mount().ok()) return false;
    MemberResult found = FindMemberNamed(volume, "/M");
    return found.ok() && DatByte(image, 50) == dat::kFree;
  };
  ASSERT_FALSE(finds_m_on_free_sectors(damaged));

  MemoryDevice whole_run(damaged);
  RecordingDevice recorder(whole_run);
  ScriptedDecider decider = Yes();
  CheckReport full = CheckVolume(recorder, {}, &decider);
  ASSERT_TRUE(full.errors_after_repair.empty());
  std::vector<FindingKind> kinds = KindsOf(full.findings);
  ASSERT_EQ(std::count(kinds.begin(), kinds.end(), FindingKind::kRootDataCount),
            1);
  ASSERT_EQ(std::count(kinds.begin(), kinds.end(), FindingKind::kChainDeadEnd),
            1);
  EXPECT_FALSE(finds_m_on_free_sectors(whole_run.bytes));
  int writes = static_cast<int>(std::count_if(
      recorder.transfers.begin(), recorder.transfers.end(),
      [](const Transfer& t) { return t.kind == Transfer::kWrite; }));
  for (int cut_at = 1; cut_at <= writes; ++cut_at) {
    MemoryDevice memory(damaged);
    test::FailingDevice failing(
        memory, [cut_at, count = 0](const Transfer& t) mutable {
          return t.kind == Transfer::kWrite && ++count >= cut_at;
        });
    CheckVolume(failing, {}, &decider);
    EXPECT_FALSE(finds_m_on_free_sectors(memory.bytes))
        << "cut at write " << cut_at << " of " << writes;
  }
}

TEST(CheckVolumeTest, WhatIsNoVolumeEndsTheCheckBeforeAnyQuestion) {
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    FindingKind kind;
    uint32_t sector;
  };
  const Case cases[] = {
      {"zeros", [](Image& b) { std::fill(b.begin(), b.end(), 0); },
       FindingKind::kNoMat, 0},
      {"MAT past the end", [](Image& b) { PutU32(b, 0, 24, 2880); },
       FindingKind::kMatPastEnd, 2880},
      {"no RDT", [](Image& b) { SectorOf(b, 8)[0] = 'X'; }, FindingKind::kNoRdt,
       8},
      {"RDT past the end", [](Image& b) { PutU32(b, 0, 28, 4000); },
       FindingKind::kRdtPastEnd, 4000},
      {"DAT past the end", [](Image& b) { PutU32(b, 1, 12, 2875); },
       FindingKind::kDatPastEnd, 2875},
      {"DAT over the MAT", [](Image& b) { PutU32(b, 1, 12, 1); },
       FindingKind::kDatOverlaps, 1},
  };
  for (const Case& c : cases) {
    Image image = Busy().image();
    image[510] = 0;  // a finding that would be asked about on a volume
    c.damage(image);
    MemoryDevice memory(image);
    ScriptedDecider decider = Yes();
    CheckReport report = CheckVolume(memory, {}, &decider);
    EXPECT_EQ(report.status, CheckStatus::kNotAVolume) << c.what;
    ASSERT_EQ(report.findings.size(), 1u) << c.what;
    EXPECT_EQ(report.findings[0].kind, c.kind) << c.what;
    EXPECT_EQ(report.findings[0].sector, c.sector) << c.what;
    EXPECT_TRUE(decider.asked.empty()) << c.what;
    EXPECT_TRUE(test::BytesEqual(memory.bytes, image)) << c.what;
  }
}

// A sector the check judges that cannot be read ends it with that sector
// named, nothing found and nothing written, though a finding came before
// it; one it does not judge (file data, a free sector) is not read at all.
TEST(CheckVolumeTest, AFailedReadNamesItsSectorAndTrackReadsMayBeRefused) {
  struct Case {
    const char* what;
    uint32_t bad;
    CheckStatus status;
  };
  const Case cases[] = {
      {"the MAT", 1, CheckStatus::kReadFailed},
      {"/DOCS/SUB's descriptor", 18, CheckStatus::kReadFailed},
      {"/E.TXT's descriptor", 21, CheckStatus::kReadFailed},
      {"the startup file's descriptor", 24, CheckStatus::kReadFailed},
      {"/E.TXT's data", 22, CheckStatus::kChecked},
      {"a free sector", 100, CheckStatus::kChecked},
  };
  Image image = Busy().image();
  PutU32(image, 1, mat::kVolumeSize, 2000);  // a finding before any failure
  for (const Case& c : cases) {
    MemoryDevice memory(image);
    test::FailingDevice failing(memory, [&c](const Transfer& t) {
      return t.kind == Transfer::kRead && t.first <= c.bad &&
             c.bad < t.first + static_cast<uint32_t>(t.count);
    });
    ScriptedDecider decider = Yes();
    CheckReport report = CheckVolume(failing, {}, &decider);
    EXPECT_EQ(report.status, c.status) << c.what;
    EXPECT_TRUE(test::BytesEqual(memory.bytes, image) ==
                (c.status == CheckStatus::kReadFailed))
        << c.what;
    if (c.status != CheckStatus::kReadFailed) continue;
    EXPECT_EQ(report.failed_sector, c.bad) << c.what;
    EXPECT_EQ(report.code, 5) << c.what;
    EXPECT_TRUE(report.findings.empty()) << c.what;
    EXPECT_FALSE(report.written) << c.what;
  }

  // A medium that moves one sector a call is read a sector at a time: the
  // two tracks the busy volume uses.
  MemoryDevice memory(Busy().image());
  test::FailingDevice single(
      memory, [](const Transfer& t) { return t.count > 1; }, -1);
  CheckReport checked = CheckVolume(single, {}, nullptr);
  EXPECT_EQ(checked.status, CheckStatus::kChecked);
  EXPECT_TRUE(checked.findings.empty());
  EXPECT_EQ(single.passed.size(), 36u);
}

// A new volume whose root's data sector lists 128 files (sectors 10..139,
// the first with two data sectors) and whose RDT continues at sector 200, a
// "DDT" whose data sector lists /LAST at 202.
Image FullRootImage() {
  Image image = test::NewVolumeBytes();
  PlaceFile(image, 9, 0, 10, 2, 8, "F0");
  for (std::size_t slot = 1; slot < dir::kSlotsPerSector; ++slot) {
    PlaceFile(image, 9, slot, static_cast<uint32_t>(12 + slot), 0, 8,
              "F" + std::to_string(slot));
  }
  PutDirectory(image, 200, 0, "", desc::kDdt);
  PlaceFile(image, 201, 0, 202, 0, 8, "LAST");
  PutU32(image, 8, desc::kNextDescriptor, 200);
  PutU32(image, 1, mat::kFirstFreeSector, 140);
  return image;
}

TEST(CheckVolumeTest, ADirectoryContinuesOnlyPastAFullListAndItsChainIsCut) {
  {
    MemoryDevice memory(FullRootImage());
    CheckReport clean = CheckVolume(memory, {}, nullptr);
    EXPECT_TRUE(clean.findings.empty())
        << ::testing::PrintToString(clean.findings);
    EXPECT_EQ(clean.counts, (VolumeCounts{1, 129, 143, 2737}));
  }
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    std::vector<FindingKind> kinds;
    uint32_t holder;
    uint32_t sector;
    std::string other_path;
  };
  const Case cases[] = {
      {"loop back to the root",
       [](Image& b) { PutU32(b, 8, 12, 8); },
       {FindingKind::kChainLoop, FindingKind::kOrphanData, FindingKind::kLeak},
       8,
       8,
       ""},
      {"past the volume",
       [](Image& b) { PutU32(b, 8, 12, 3000); },
       {FindingKind::kChainDeadEnd, FindingKind::kOrphanData,
        FindingKind::kLeak},
       8,
       3000,
       ""},
      {"a file, not a directory descriptor",
       [](Image& b) { PutU32(b, 8, 12, 13); },
       {FindingKind::kChainDeadEnd, FindingKind::kOrphanData,
        FindingKind::kLeak},
       8,
       13,
       ""},
      {"over a member's data",
       [](Image& b) {
         PutDirectory(b, 11, 0, "", desc::kDdt);
         PutU32(b, 8, 12, 11);
       },
       // The descriptor put over F0's data gave it a directory's codes.
       {FindingKind::kMemberCode, FindingKind::kChainShared,
        FindingKind::kOrphanData, FindingKind::kLeak,
        FindingKind::kMatFreeCount},
       8,
       11,
       "/F0"},
  };
  for (const Case& c : cases) {
    Image image = FullRootImage();
    c.damage(image);
    MemoryDevice memory(image);
    ScriptedDecider decider = Yes();
    CheckReport report = CheckVolume(memory, {}, &decider);
    ASSERT_FALSE(report.findings.empty()) << c.what;
    EXPECT_EQ(KindsOf(report.findings), c.kinds) << c.what;
    auto chain_at = std::find_if(
        report.findings.begin(), report.findings.end(), [](const Finding& f) {
          return f.kind == FindingKind::kChainLoop ||
                 f.kind == FindingKind::kChainDeadEnd ||
                 f.kind == FindingKind::kChainShared;
        });
    ASSERT_NE(chain_at, report.findings.end()) << c.what;
    const Finding& chain = *chain_at;
    EXPECT_EQ(chain.holder, c.holder) << c.what;
    EXPECT_EQ(chain.sector, c.sector) << c.what;
    EXPECT_EQ(chain.path, "/") << c.what;
    EXPECT_EQ(chain.other_path, c.other_path) << c.what;
    EXPECT_EQ(GetU32(memory.bytes, c.holder, desc::kNextDescriptor), 0u)
        << c.what;
    // The continuation cut off lists a member, which is data: with the
    // root full there is no room for /FOUND, so it stays in use.
    EXPECT_EQ(KindsOf(report.errors_after_repair),
              std::vector<FindingKind>{FindingKind::kOrphanData})
        << c.what;
    EXPECT_NE(DatByte(memory.bytes, 201), dat::kFree) << c.what;
  }

  // An end of list in the first data sector: the continuation is not the
  // root's, and what only it lists is held by nothing.
  Image ended = FullRootImage();
  PutU32(ended, 9, 127 * dir::kSlotSize, dir::kEndOfList);
  MemoryDevice memory(ended);
  CheckReport report = CheckVolume(memory, {}, nullptr);
  ASSERT_EQ(
      KindsOf(report.findings),
      (std::vector<FindingKind>{FindingKind::kLeak, FindingKind::kOrphanData,
                                FindingKind::kLeak}));
  EXPECT_EQ(report.findings[0].sector, 139u);
  EXPECT_EQ(report.findings[0].count, 1u);
  // The continuation and its data sector, then LAST's empty FDT.
  EXPECT_EQ(report.findings[1].sector, 200u);
  EXPECT_EQ(report.findings[1].count, 2u);
  EXPECT_EQ(report.findings[2].sector, 202u);
  EXPECT_EQ(report.findings[2].count, 1u);
}

TEST(CheckVolumeTest, NamesThatCannotBeHostNamesAreNotesOnly) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  const Case cases[] = {
      {"", true},     {"   ", true},       {".", true},    {"..", true},
      {"a/b", true},  {"tab\there", true}, {"\x7F", true}, {"\x85", true},
      {"...", true},  {"x:y", true},       {"a*", true},   {"a?", true},
      {"a\\b", true}, {"E.", true},        {"B ", true},   {" B", false},
      {".x", false},  {"caf\xE9", false},  {"a b", false}, {"x.y", false},
  };
  for (const Case& c : cases) {
    Image image = Busy().image();
    WriteTextField(SectorOf(image, 21), desc::kName, desc::kNameWidth, c.name);
    MemoryDevice memory(image);
    ScriptedDecider decider = Yes();
    CheckReport report = CheckVolume(memory, {}, &decider);
    EXPECT_EQ(report.errors(), 0u) << c.name;
    EXPECT_FALSE(report.written) << c.name;
    if (!c.unsafe) {
      EXPECT_TRUE(report.findings.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(report.findings.size(), 1u) << c.name;
    EXPECT_EQ(report.findings[0].kind, FindingKind::kUnsafeName);
    EXPECT_EQ(report.findings[0].sector, 21u);
    EXPECT_EQ(report.findings[0].path, "/" + std::string(TrimBlanks(c.name)));
  }
}

TEST(CheckVolumeTest, APathPastTheLongestIsCutAtTheFront) {
  // Ten directories nested under /, each with a name of 64 letters: the
  // deepest one's path is 650 bytes long.
  Image image = Busy().image();
  std::string path;
  uint32_t listed_in = kNewRootDataAddress;
  std::size_t slot = 3;
  uint32_t parent = kNewRdtAddress;
  for (uint32_t level = 0; level < 10; ++level) {
    const uint32_t ddt = 30 + 2 * level;
    const std::string name(64, static_cast<char>('A' + level));
    PutDirectory(image, ddt, parent, name, "DDT");
    WriteSlot(SectorOf(image, listed_in), slot, ddt);
    path += "/" + name;
    listed_in = ddt + 1;
    slot = 0;
    parent = ddt;
  }
  // An entry in the deepest directory that names a sector past the end.
  WriteSlot(SectorOf(image, listed_in), 0, 4000);
  MemoryDevice memory(image);
  CheckReport report = CheckVolume(memory, {}, nullptr);
  ASSERT_EQ(KindsOf(report.findings),
            std::vector<FindingKind>{FindingKind::kEntryPastEnd});
  const std::string& reported = report.findings[0].path;
  EXPECT_LE(reported.size(), kMaxReportedPath);
  EXPECT_EQ(reported.substr(0, 4), ".../");
  // What is kept is the end of the path, from a "/" on.
  ASSERT_GT(reported.size(), 3u);
  const std::string kept = reported.substr(3);
  EXPECT_EQ(path.substr(path.size() - kept.size()), kept);
  EXPECT_GE(kept.size(), kMaxReportedPath - 3 - 64);
}

TEST(CheckVolumeTest, LaterMembersOfOneNameAreNoticesRenamedOnlyWhenAsked) {
  const std::string long_name(64, 'n');
  Image image = test::NewVolumeBytes();
  const char* names[] = {"X", "X~1", " X", "X ", "X~2"};
  uint32_t fdt = 10;
  for (std::size_t slot = 0; slot < std::size(names); ++slot) {
    PlaceFile(image, 9, slot, fdt++, 0, 8, names[slot]);
  }
  PlaceFile(image, 9, 5, fdt++, 0, 8, long_name);
  PlaceFile(image, 9, 6, fdt++, 0, 8, long_name);
  // Without the option they are notices, and nothing is asked or written.
  {
    MemoryDevice untouched(image);
    ScriptedDecider decider = Yes();
    CheckReport report = CheckVolume(untouched, {}, &decider);
    EXPECT_EQ(KindsOf(report.findings),
              (std::vector<FindingKind>{FindingKind::kDuplicateName,
                                        FindingKind::kDuplicateName,
                                        FindingKind::kDuplicateName}));
    EXPECT_EQ(report.errors(), 0u);
    EXPECT_TRUE(decider.asked.empty());
    EXPECT_FALSE(report.written);
    EXPECT_TRUE(test::BytesEqual(untouched.bytes, image));
  }
  MemoryDevice memory(image);
  ScriptedDecider decider = Yes();
  CheckReport report =
      CheckVolume(memory, {.rename_duplicates = true}, &decider);
  std::erase_if(report.findings, [](const Finding& f) {
    return f.kind != FindingKind::kDuplicateName;
  });
  ASSERT_EQ(report.findings.size(), 3u);
  struct Renamed {
    uint32_t sector;
    std::string new_name;
  };
  const Renamed renamed[] = {
      {12, "X~3"}, {13, "X~4"}, {16, std::string(62, 'n') + "~1"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(report.findings[i].kind, FindingKind::kDuplicateName);
    EXPECT_EQ(report.findings[i].sector, renamed[i].sector);
    EXPECT_EQ(report.findings[i].new_name, renamed[i].new_name);
    EXPECT_TRUE(report.findings[i].repaired);
    EXPECT_EQ(test::NameOf(memory.bytes, renamed[i].sector),
              renamed[i].new_name);
  }
  EXPECT_EQ(report.findings[2].path, "/" + long_name);
  EXPECT_TRUE(report.errors_after_repair.empty());
}

TEST(CheckVolumeTest, RunsAreMarkedWithTheProfilesCodesAndEitherSetPasses) {
  struct Case {
    const Profile* profile;
    std::vector<uint8_t> codes;  // sectors 18, 19, 21, 22, 24, 25
  };
  const Case cases[] = {
      {&kKivoProfile, {0x0D, 0xD0, 0x0F, 0xF0, 0x06, 0x07}},
      {&kDiskKivoProfile, {0x06, 0xF0, 0x0F, 0xF0, 0x05, 0xF0}},
  };
  const uint32_t sectors[] = {18, 19, 21, 22, 24, 25};
  for (const Case& c : cases) {
    Image image = Busy().image();
    FreeInDat(image, 18, 2);  // /DOCS/SUB
    FreeInDat(image, 21, 3);  // /E.TXT
    FreeInDat(image, 24, 2);  // the startup file
    MemoryDevice memory(image);
    ScriptedDecider decider = Yes();
    CheckOptions options{*c.profile};
    CheckReport report = CheckVolume(memory, options, &decider);
    ASSERT_EQ(report.findings.size(), 4u) << c.profile->program;
    EXPECT_TRUE(report.findings[2].startup_file);
    EXPECT_EQ(report.findings[2].path, "BOOT.BIN");
    for (std::size_t i = 0; i < std::size(sectors); ++i) {
      EXPECT_EQ(DatByte(memory.bytes, sectors[i]), c.codes[i])
          << c.profile->program << " sector " << sectors[i];
    }
    EXPECT_TRUE(report.errors_after_repair.empty());

    // A volume coded by that program is clean under either profile.
    for (const Profile* other : {&kKivoProfile, &kDiskKivoProfile}) {
      MemoryDevice again(memory.bytes);
      CheckReport clean = CheckVolume(again, CheckOptions{*other}, nullptr);
      EXPECT_TRUE(clean.findings.empty())
          << c.profile->program << " under " << other->program;
    }
  }
}

// An entry kept with a finding still keeps what it names from being freed:
// a directory whose run covers a file listed before it, kept, with a member.
TEST(CheckVolumeTest, AKeptEntryKeepsItsSectorsAndItsMembersFromBeingFreed) {
  Image image = Busy().image();
  PlaceFile(image, 9, 3, 43, 0, 8, "Z");
  PutDirectory(image, 40, 8, "X", desc::kDdt);
  PutU32(image, 40, desc::kDataSectorCount, 4);  // 40..44 covers Z at 43
  WriteSlot(SectorOf(image, 9), 4, 40);
  PlaceFile(image, 41, 0, 45, 0, 40, "W");

  MemoryDevice kept(image);
  ScriptedDecider all_but_sharing([](const Finding& finding) {
    return finding.kind != FindingKind::kSharedSector;
  });
  CheckReport report = CheckVolume(kept, {}, &all_but_sharing);
  ASSERT_EQ(report.findings.size(), 1u)
      << ::testing::PrintToString(report.findings);
  EXPECT_EQ(report.findings[0].kind, FindingKind::kSharedSector);
  EXPECT_EQ(report.findings[0].path, "/X");
  EXPECT_EQ(report.findings[0].shared, 43u);
  EXPECT_EQ(report.findings[0].other_path, "/Z");
  EXPECT_FALSE(report.written);

  // Two equal claims: even with every repair agreed to, both stay, the
  // finding is left, and nothing either names is freed.
  MemoryDevice both(image);
  ScriptedDecider decider = Yes();
  CheckReport repaired = CheckVolume(both, {}, &decider);
  EXPECT_EQ(KindsOf(repaired.findings),
            std::vector<FindingKind>{FindingKind::kSharedSector});
  EXPECT_TRUE(decider.asked.empty());
  EXPECT_FALSE(repaired.written);
  EXPECT_TRUE(test::BytesEqual(both.bytes, image));
}

// A file listed twice: the second entry is the finding, cleared when agreed
// to, and whatever the answer, the file and its continuation stay as they
// are.
TEST(CheckVolumeTest, AFileListedTwiceKeepsItsChainWhateverTheAnswer) {
  Image image = Busy().image();
  PutFdt(image, 40, 1, 0, "");
  DatByte(image, 40) = 0x0F;
  DatByte(image, 41) = 0xF0;
  PutU32(image, 1, mat::kFreeSectorCount, 2852);
  PutU32(image, 10, desc::kNextDescriptor, 40);  // A.TXT continues at 40
  WriteSlot(SectorOf(image, 9), 3, 10);          // and is listed again

  struct Case {
    const char* what;
    std::function<bool(const Finding&)> answer;
    std::vector<FindingKind> kinds;
  };
  const Case cases[] = {
      {"yes", [](const Finding&) { return true; }, {FindingKind::kListedTwice}},
      {"no to clearing",
       [](const Finding& f) { return f.kind != FindingKind::kListedTwice; },
       {FindingKind::kListedTwice, FindingKind::kDuplicateName}},
  };
  for (const Case& c : cases) {
    MemoryDevice memory(image);
    ScriptedDecider decider(c.answer);
    CheckReport report = CheckVolume(memory, {}, &decider);
    EXPECT_EQ(KindsOf(report.findings), c.kinds) << c.what;
    EXPECT_EQ(report.findings[0].path, "/A.TXT") << c.what;
    EXPECT_EQ(report.findings[0].other_path, "/A.TXT") << c.what;
    EXPECT_EQ(GetU32(memory.bytes, 10, desc::kNextDescriptor), 40u) << c.what;
    EXPECT_EQ(test::NameOf(memory.bytes, 10), "A.TXT") << c.what;
    EXPECT_NE(DatByte(memory.bytes, 41), dat::kFree) << c.what;
    EXPECT_TRUE(FileIsWhole(memory.bytes, Busy().file("/A.TXT"))) << c.what;
  }
}

TEST(CheckVolumeTest, ARootCountThatStaysIsWalkedInItsFirstDataSectorOnly) {
  struct Case {
    uint32_t count;
    VolumeCounts counts;
  };
  // Nothing is called a leak: what the root holds is not known.
  const Case cases[] = {{0, {1, 1, 26, 2854}}, {5000, {3, 5, 26, 2854}}};
  for (const Case& c : cases) {
    Image image = Busy().image();
    PutU32(image, 8, desc::kDataSectorCount, c.count);
    MemoryDevice memory(image);
    CheckReport report = CheckVolume(memory, {}, nullptr);
    EXPECT_EQ(KindsOf(report.findings),
              (std::vector<FindingKind>{FindingKind::kRootDataCount}))
        << c.count;
    EXPECT_EQ(report.findings[0].found, c.count);
    EXPECT_EQ(report.counts, c.counts) << c.count;
  }
}

// Random damage to the busy volume's structures: the check ends, repairs
// what it finds, and the check after the repairs finds no error.
TEST(CheckVolumeTest, RandomDamageIsRepairedInOnePass) {
  uint32_t state = 2024;
  auto next = [&state] {
    state = state * 1103515245 + 12345;
    return state >> 8;
  };
  constexpr int kRounds = 400;
  int damaged_rounds = 0;
  std::set<FindingKind> kinds_seen;
  for (int round = 0; round < kRounds; ++round) {
    Image image = Busy().image();
    int changes = 1 + static_cast<int>(next() % 8);
    for (int i = 0; i < changes; ++i) {
      // The sectors that hold structures: boot, MAT, DAT, RDT, and the
      // descriptors and data sectors of the tree; in descriptors mostly
      // the fields before the extra text.
      uint32_t sector = next() % 26;
      bool whole = (sector >= 2 && sector <= 7) || round % 2 == 1;
      uint32_t offset = next() % (whole ? kSectorSize : 128);
      image[sector * kSectorSize + offset] = static_cast<uint8_t>(next());
    }
    MemoryDevice memory(image);
    ScriptedDecider decider = Yes();
    CheckReport report = CheckVolume(memory, {}, &decider);
    if (report.status == CheckStatus::kNotAVolume) continue;
    ASSERT_EQ(report.status, CheckStatus::kChecked) << "round " << round;
    if (report.errors() > 0) ++damaged_rounds;
    for (const Finding& finding : report.findings) {
      kinds_seen.insert(finding.kind);
    }
    EXPECT_TRUE(report.errors_after_repair.empty())
        << "round " << round << ": "
        << ::testing::PrintToString(report.errors_after_repair);
  }
  // The damage reaches the checks: most rounds have errors, of many kinds.
  EXPECT_GT(damaged_rounds, kRounds / 2);
  EXPECT_GT(kinds_seen.size(), 12u);
}

// A file of the given size recorded by hand at fdt with count data sectors
// of pattern bytes, listed in slot of data sector listed_in under parent.
void PutFile(Image& image, uint32_t listed_in, std::size_t slot, uint32_t fdt,
             uint32_t count, uint32_t size, uint32_t parent,
             const std::string& name) {
  PutFdt(image, fdt, count, parent, name);
  PutU32(image, fdt, desc::kFileSize, size);
  WriteSlot(SectorOf(image, listed_in), slot, fdt);
  DatByte(image, fdt) = 0x0F;
  for (uint32_t s = fdt + 1; s <= fdt + count; ++s) {
    DatByte(image, s) = 0xF0;
    std::fill_n(image.begin() + std::ptrdiff_t{s} * kSectorSize, kSectorSize,
                static_cast<uint8_t>(s));
  }
  PutU32(image, kNewMatAddress, mat::kFreeSectorCount,
         GetU32(image, kNewMatAddress, mat::kFreeSectorCount) - count - 1);
}

// The findings of each mode are the same; the repairs decide only what is
// written.
std::vector<FindingKind> SameInEveryMode(const Image& image) {
  MemoryDevice none(image);
  MemoryDevice safe_device(image);
  MemoryDevice all_device(image);
  RepairSafe safe;
  RepairAll all;
  std::vector<FindingKind> kinds =
      KindsOf(CheckVolume(none, {}, nullptr).findings);
  EXPECT_EQ(KindsOf(CheckVolume(safe_device, {}, &safe).findings), kinds);
  EXPECT_EQ(KindsOf(CheckVolume(all_device, {}, &all).findings), kinds);
  return kinds;
}

// A count past what the size needs that reaches another object's claim is
// the damage: trimmed, and the other object is whole, whichever is met
// first. Every mode finds the same.
TEST(CheckCountTest, ACountPastItsSizeIsTrimmedWhicheverClaimComesFirst) {
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    uint32_t file;      // the descriptor whose count is trimmed
    uint32_t trimmed;   // its count after the repair
    uint32_t reached;   // the sector it reached
    std::string other;  // who held that sector already, if anyone
  };
  const Case cases[] = {
      {"into a directory met later",
       [](Image& b) { PutU32(b, 10, desc::kDataSectorCount, 3); }, 10, 2, 13,
       ""},
      {"into a file met earlier",
       [](Image& b) {
         PutFile(b, 9, 3, 42, 1, 300, 8, "R");
         PutFile(b, 14, 2, 40, 1, 400, 13, "D");
         PutU32(b, 40, desc::kDataSectorCount, 3);  // 41, then R's 42, 43
       },
       40, 1, 42, "/R"},
  };
  for (const Case& c : cases) {
    Image image = Busy().image();
    c.damage(image);
    EXPECT_EQ(SameInEveryMode(image),
              std::vector<FindingKind>{FindingKind::kCountPastSize})
        << c.what;
    MemoryDevice memory(image);
    RepairAll all;
    CheckReport report = CheckVolume(memory, {}, &all);
    ASSERT_EQ(report.findings.size(), 1u) << c.what;
    EXPECT_EQ(report.findings[0].sector, c.file) << c.what;
    EXPECT_EQ(report.findings[0].shared, c.reached) << c.what;
    EXPECT_EQ(report.findings[0].other_path, c.other) << c.what;
    EXPECT_TRUE(report.findings[0].repaired) << c.what;
    EXPECT_TRUE(report.errors_after_repair.empty()) << c.what;
    EXPECT_EQ(GetU32(memory.bytes, c.file, desc::kDataSectorCount), c.trimmed)
        << c.what;
    for (const test::FixtureFile& file : Busy().files()) {
      EXPECT_TRUE(FileIsWhole(memory.bytes, file)) << c.what << file.path;
    }
  }
}

// What a check -y records in /FOUND, read back through the volume.
std::vector<uint8_t> FoundFile(Image& image, const std::string& name) {
  MemoryDevice device(image);
  test::FixedServices fixed;
  Volume volume(device, kKivoProfile, fixed.services());
  EXPECT_TRUE(volume.Mount().ok());
  MemberResult member = FindMemberNamed(volume, "/FOUND/" + name);
  EXPECT_TRUE(member.ok()) << name;
  Result<FileCopy> copy = ReadFileForCopy(volume, member.value.address, "x");
  EXPECT_TRUE(copy.ok()) << name;
  return copy.value.bytes;
}

// E.TXT's descriptor lost its signature and its entry; sectors 40-41 hold
// data nothing lists; sectors 50-51 only the fill of new data sectors.
Image OrphanImage() {
  Image image = Busy().image();
  SectorOf(image, 21)[0] = 'X';
  WriteSlot(SectorOf(image, 9), 2, dir::kDeletedEntry);
  for (uint32_t s : {40u, 41u, 50u, 51u}) DatByte(image, s) = 0xF0;
  std::fill_n(image.begin() + 40 * kSectorSize, 2 * kSectorSize, uint8_t{'d'});
  PutU32(image, kNewMatAddress, mat::kFreeSectorCount, 2850);
  return image;
}

TEST(CheckOrphanTest, DataNothingHoldsIsRecordedInFoundBeforeItIsFreed) {
  const Image image = OrphanImage();
  EXPECT_EQ(
      SameInEveryMode(image),
      (std::vector<FindingKind>{FindingKind::kOrphanData,
                                FindingKind::kOrphanData, FindingKind::kLeak}));
  MemoryDevice memory(image);
  test::FixedServices fixed;
  RepairAll all;
  CheckReport report =
      CheckVolume(memory, {.services = fixed.services()}, &all);
  ASSERT_EQ(report.findings.size(), 3u);
  EXPECT_EQ(report.findings[0].sector, 21u);
  EXPECT_EQ(report.findings[0].count, 3u);
  EXPECT_EQ(report.findings[0].new_name, "/FOUND/FILE0001.REC");
  EXPECT_EQ(report.findings[1].sector, 40u);
  EXPECT_EQ(report.findings[1].new_name, "/FOUND/FILE0002.REC");
  EXPECT_EQ(report.repaired(), 3u);
  EXPECT_TRUE(report.errors_after_repair.empty());
  // E.TXT's two data sectors, whole; the two sectors of data.
  Image e(1024, 0);
  const Image& e_bytes = Busy().file("/E.TXT").bytes;
  std::copy(e_bytes.begin(), e_bytes.end(), e.begin());
  EXPECT_TRUE(test::BytesEqual(FoundFile(memory.bytes, "FILE0001.REC"), e));
  EXPECT_TRUE(test::BytesEqual(FoundFile(memory.bytes, "FILE0002.REC"),
                               Image(1024, 'd')));
  // Each orphan freed once copied (the second copy takes the first's old
  // place) and the fill freed: the busy volume's 26 sectors less E.TXT's 3,
  // and /FOUND's 2 and the copies' 3 each.
  EXPECT_EQ(report.counts.used_sectors, 31u);
  EXPECT_EQ(report.counts.files, 6u);
  EXPECT_EQ(DatByte(memory.bytes, 50), dat::kFree);
  EXPECT_EQ(DatByte(memory.bytes, 51), dat::kFree);
  // A second check finds /FOUND an ordinary directory.
  MemoryDevice again(memory.bytes);
  EXPECT_TRUE(CheckVolume(again, {}, nullptr).findings.empty());
}

TEST(CheckOrphanTest, DataStaysInUseWhenItIsNotRecorded) {
  struct Case {
    const char* what;
    std::function<void(Image&)> change;
    bool safe_only;
  };
  const Case cases[] = {
      // -p frees only the fill.
      {"safe repairs", [](Image&) {}, true},
      // /FOUND is a file: nothing can be recorded there.
      {"FOUND a file",
       [](Image& b) {
         PutFdt(b, 60, 0, 8, "FOUND");
         WriteSlot(SectorOf(b, 9), 3, 60);
         DatByte(b, 60) = 0x0F;
         PutU32(b, kNewMatAddress, mat::kFreeSectorCount, 2849);
       },
       false},
  };
  for (const Case& c : cases) {
    Image image = OrphanImage();
    c.change(image);
    MemoryDevice memory(image);
    RepairAll all;
    RepairSafe safe;
    CheckReport report = CheckVolume(
        memory, {}, c.safe_only ? static_cast<RepairDecider*>(&safe) : &all);
    EXPECT_EQ(KindsOf(report.errors_after_repair),
              (std::vector<FindingKind>{FindingKind::kOrphanData,
                                        FindingKind::kOrphanData}))
        << c.what;
    for (uint32_t s : {22u, 23u, 40u, 41u}) {
      EXPECT_NE(DatByte(memory.bytes, s), dat::kFree) << c.what << s;
    }
    EXPECT_EQ(DatByte(memory.bytes, 50), dat::kFree) << c.what;
  }
}

// The MAT holds nothing the DAT does not tell: without its signature it is
// built again, but only from a boot sector and a DAT that can be trusted.
TEST(CheckMatTest, AMatWithoutItsSignatureIsRebuiltFromATrustedDatOnly) {
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    bool rebuilt;
  };
  const Case cases[] = {
      {"signature", [](Image& b) { SectorOf(b, 1)[1] = 'X'; }, true},
      {"all of it, the DAT where a new volume has it",
       [](Image& b) { std::fill_n(b.begin() + kSectorSize, kSectorSize, 0); },
       true},
      {"and the boot signature",
       [](Image& b) {
         SectorOf(b, 1)[1] = 'X';
         b[511] = 0;
       },
       false},
      {"and the DAT's code for itself",
       [](Image& b) {
         SectorOf(b, 1)[1] = 'X';
         DatByte(b, 3) = 0xF0;
       },
       false},
  };
  for (const Case& c : cases) {
    Image image = Busy().image();
    c.damage(image);
    MemoryDevice memory(image);
    RepairAll all;
    CheckReport report = CheckVolume(memory, {}, &all);
    if (!c.rebuilt) {
      EXPECT_EQ(report.status, CheckStatus::kNotAVolume) << c.what;
      EXPECT_EQ(KindsOf(report.findings).back(), FindingKind::kNoMat) << c.what;
      EXPECT_TRUE(test::BytesEqual(memory.bytes, image)) << c.what;
      continue;
    }
    EXPECT_EQ(KindsOf(report.findings),
              std::vector<FindingKind>{FindingKind::kMatSignature})
        << c.what;
    EXPECT_TRUE(report.errors_after_repair.empty()) << c.what;
    Image original = Busy().image();
    EXPECT_TRUE(
        test::BytesEqual(SectorOf(memory.bytes, 1), SectorOf(original, 1)))
        << c.what;
  }
}

// The codes some program writes for a role pass, whichever profile checks;
// any other is a finding, set to the checking profile's code.
TEST(CheckCodesTest, ACodeNoProgramWritesForItsRoleIsFound) {
  struct Case {
    uint32_t sector;
    uint8_t code;
    std::optional<uint8_t> set_to;
  };
  const Case cases[] = {
      {11, 0x42, 0xF0},          // A.TXT's data
      {10, 0xF0, 0x0F},          // A.TXT's FDT with a data code
      {13, 0x06, std::nullopt},  // DOCS's DDT, as disk_kivo codes it
      {14, 0xF0, std::nullopt},  // and its data
      {14, 0x07, 0xD0},          // a startup code on a directory
      {24, 0x05, std::nullopt},  // BOOT.BIN, as disk_kivo codes it
      {25, 0xF0, std::nullopt}, {25, 0xD0, 0x07},
  };
  for (const Case& c : cases) {
    Image image = Busy().image();
    DatByte(image, c.sector) = c.code;
    MemoryDevice memory(image);
    RepairAll all;
    CheckReport report = CheckVolume(memory, {}, &all);
    if (!c.set_to) {
      EXPECT_TRUE(report.findings.empty()) << c.sector;
      continue;
    }
    ASSERT_EQ(KindsOf(report.findings),
              std::vector<FindingKind>{FindingKind::kMemberCode})
        << c.sector;
    EXPECT_EQ(report.findings[0].sector, c.sector);
    EXPECT_EQ(report.findings[0].found, c.code);
    EXPECT_EQ(report.findings[0].expected, *c.set_to);
    EXPECT_EQ(DatByte(memory.bytes, c.sector), *c.set_to);
    EXPECT_TRUE(report.errors_after_repair.empty());
  }
}

// The MAT's counters are judged on the DAT as read: a leak the MAT already
// counts free is one finding in every mode, and the MAT follows the DAT the
// repair writes.
TEST(CheckMatTest, TheCountersAreJudgedBeforeAnyRepair) {
  Image image = Busy().image();
  DatByte(image, 40) = 0xF0;  // marked, the MAT not yet lowered
  EXPECT_EQ(SameInEveryMode(image),
            (std::vector<FindingKind>{FindingKind::kLeak,
                                      FindingKind::kMatFreeCount}));
  MemoryDevice memory(image);
  RepairSafe safe;
  CheckReport report = CheckVolume(memory, {}, &safe);
  EXPECT_EQ(report.repaired(), 2u);
  EXPECT_TRUE(report.errors_after_repair.empty());
  EXPECT_EQ(GetU32(memory.bytes, 1, mat::kFreeSectorCount), 2854u);
  // Declined, the count stays as wrong as it was while the leak is freed.
  MemoryDevice declined(image);
  class DeclineTheCount final : public RepairDecider {
   public:
    bool Repair(const Finding& finding) override {
      return finding.kind != FindingKind::kMatFreeCount;
    }
  } decider;
  CheckVolume(declined, {}, &decider);
  EXPECT_EQ(DatByte(declined.bytes, 40), dat::kFree);
  EXPECT_EQ(GetU32(declined.bytes, 1, mat::kFreeSectorCount), 2855u);
}

}  // namespace
}  // namespace vq2
