// The damage report: which members and system structures a set of unread
// sectors touches, on a small volume made by the core's own operations.
#include "vq2/damage_report.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "file_bench.h"
#include "vq2/directories.h"
#include "vq2/startup.h"

namespace vq2 {
namespace {

using test::kRoot;

// The root holds DOCS, which holds LETTER.TXT (an FDT and 13 data
// sectors), and A.BIN; BOOT.COM is the startup file.
class DamageReportTest : public ::testing::Test {
 protected:
  // The order matters: DOCS must exist before LETTER.TXT can be recorded in it. A failed ASSERT
  // here ends the setup, and the test body is then not run.
  void SetUp() override {
    Volume& volume = *bench_.volume;
    Result<uint32_t> docs = MakeDirectory(volume, kRoot, "DOCS");
    ASSERT_TRUE(docs.ok());
    docs_ = docs.value;
    // A directory is referred to by its address together with its serial, so the serial is read
    // back from the descriptor just written.
    const DirectoryRef docs_ref{docs_,
                                ReadU32(bench_.sector(docs_), desc::kSerial)};
    // 13 * 512 - 100 is 6556 bytes: twelve full sectors and 412 bytes in the thirteenth. With the
    // descriptor that makes the 14 sectors expected below.
    Result<uint32_t> letter =
        bench_.Record("LETTER.TXT", test::Pattern(13 * 512 - 100, 1), docs_ref);
    ASSERT_TRUE(letter.ok());
    letter_ = letter.value;
    Result<uint32_t> file = bench_.Record("A.BIN", test::Pattern(700, 2));
    ASSERT_TRUE(file.ok());
    file_ = file.value;
    Result<uint32_t> startup = SaveStartupFile(
        volume, test::BytesSource(test::Pattern(600, 3)), 600, "BOOT.COM");
    ASSERT_TRUE(startup.ok());
    startup_ = startup.value;
  }

  // Nothing is damaged on the medium itself. The sectors keep their good bytes and only the set
  // calls them unread, so a report that went by the bytes alone would fail these tests.
  DamageReport Report(std::initializer_list<uint32_t> unread) {
    SectorSet set;
    for (uint32_t sector : unread) set.set(sector);
    return ReportDamage(bench_.medium, set);
  }

  test::FileBench bench_;
  uint32_t docs_ = 0;
  uint32_t letter_ = 0;
  uint32_t file_ = 0;
  uint32_t startup_ = 0;
};

TEST_F(DamageReportTest, AWholeVolumeHasNoDamage) {
  DamageReport report = Report({});
  EXPECT_TRUE(report.volume);
  EXPECT_TRUE(report.structures.empty());
  EXPECT_TRUE(report.members.empty());
}

// Neighbouring sectors join into one range, given as first sector and length: +2 and +3 become a
// range of 2, while +9 stands alone as a range of 1. The descriptor is readable, so the full path
// is known.
TEST_F(DamageReportTest, NamesTheFileAndTheRangesUnread) {
  DamageReport report = Report({letter_ + 2, letter_ + 3, letter_ + 9});
  ASSERT_EQ(report.members.size(), 1u);
  const MemberDamage& damage = report.members[0];
  EXPECT_EQ(damage.path, "/DOCS/LETTER.TXT");
  EXPECT_EQ(damage.kind, ObjectKind::kFile);
  EXPECT_EQ(damage.descriptor, letter_);
  EXPECT_FALSE(damage.descriptor_unread);
  EXPECT_EQ(damage.sectors, 14u);
  EXPECT_EQ(damage.unread_sectors, 3u);
  EXPECT_EQ(damage.unread,
            (std::vector<SectorRange>{{letter_ + 2, 2}, {letter_ + 9, 1}}));
  EXPECT_TRUE(report.structures.empty());
}

// The descriptor of DOCS can be read, which gives its path and its length of 2. LETTER.TXT gets no
// entry of its own, as the sector that is lost is the one that would lead to it.
TEST_F(DamageReportTest, AnUnreadDirectorySectorLeavesItsMembersUnknown) {
  DamageReport report = Report({docs_ + 1});
  ASSERT_EQ(report.members.size(), 1u);
  const MemberDamage& damage = report.members[0];
  EXPECT_EQ(damage.path, "/DOCS");
  EXPECT_EQ(damage.kind, ObjectKind::kDirectory);
  EXPECT_TRUE(damage.members_unknown);
  EXPECT_EQ(damage.sectors, 2u);
  EXPECT_EQ(damage.unread, (std::vector<SectorRange>{{docs_ + 1, 1}}));
}

// A.BIN loses a data sector and keeps its own path. The letter loses its descriptor, so its entry
// carries the path of the directory that lists it, and the descriptor address tells which member
// is meant.
TEST_F(DamageReportTest, AnUnreadDescriptorIsReportedUnderItsDirectory) {
  DamageReport report = Report({letter_, file_ + 1});
  ASSERT_EQ(report.members.size(), 2u);
  // The walk meets the root's members before it walks DOCS.
  EXPECT_EQ(report.members[0].path, "/A.BIN");
  EXPECT_EQ(report.members[0].unread_sectors, 1u);
  const MemberDamage& letter = report.members[1];
  EXPECT_EQ(letter.path, "/DOCS");
  EXPECT_TRUE(letter.descriptor_unread);
  EXPECT_EQ(letter.descriptor, letter_);
  EXPECT_EQ(letter.unread, (std::vector<SectorRange>{{letter_, 1}}));
}

TEST_F(DamageReportTest, NamesTheSystemStructuresUnread) {
  DamageReport report = Report({4, 5});
  EXPECT_TRUE(report.volume);
  ASSERT_EQ(report.structures.size(), 1u);
  // The DAT starts at sector 2 and is 6 sectors long, so sectors 4 and 5 give one unread range of
  // 2. The flag is false because the boot sector could be read and the place did not have to be
  // assumed.
  EXPECT_EQ(report.structures[0],
            (StructureDamage{SystemStructure::kDat, {2, 6}, false, {{4, 2}}}));
  EXPECT_TRUE(report.members.empty());
}

TEST_F(DamageReportTest, AnUnreadBootSectorAssumesTheNewPlaces) {
  DamageReport report = Report({0, 1});
  // The RDT at its new place still tells a volume, and the tree is walked.
  EXPECT_TRUE(report.volume);
  ASSERT_EQ(report.structures.size(), 2u);
  EXPECT_EQ(report.structures[0].structure, SystemStructure::kBootSector);
  // With sector 0 unread the place of the MAT is assumed, hence true. Sector 1 is its whole run
  // and also the whole unread range.
  EXPECT_EQ(report.structures[1],
            (StructureDamage{SystemStructure::kMat, {1, 1}, true, {{1, 1}}}));
  EXPECT_TRUE(report.members.empty());
}

// The root is reported twice, as the structure kRdt and as the member "/". The unread data sector
// of the letter adds no entry, since the walk cannot get to it.
TEST_F(DamageReportTest, AnUnreadRootLeavesEveryMemberUnknown) {
  DamageReport report = Report({kNewRdtAddress, letter_ + 1});
  ASSERT_EQ(report.structures.size(), 1u);
  EXPECT_EQ(report.structures[0].structure, SystemStructure::kRdt);
  // The MAT still tells a volume; nothing below the root can be found.
  EXPECT_TRUE(report.volume);
  ASSERT_EQ(report.members.size(), 1u);
  EXPECT_EQ(report.members[0].path, "/");
  EXPECT_TRUE(report.members[0].descriptor_unread);
  EXPECT_TRUE(report.members[0].members_unknown);
}

// The startup file belongs to no directory, so its path has no leading slash. Its 600 bytes need
// two data sectors, three with the descriptor.
TEST_F(DamageReportTest, NamesTheStartupFile) {
  DamageReport report = Report({startup_ + 1});
  ASSERT_EQ(report.members.size(), 1u);
  EXPECT_EQ(report.members[0].path, "BOOT.COM");
  EXPECT_EQ(report.members[0].kind, ObjectKind::kStartupFile);
  EXPECT_EQ(report.members[0].sectors, 3u);
}

// An unread sector is given on purpose: without a volume there is nothing to assign it to, so both
// lists stay empty.
TEST(DamageReport, NoVolumeWithoutItsSignatures) {
  test::MemoryDevice blank;
  SectorSet unread;
  unread.set(1000);
  DamageReport report = ReportDamage(blank, unread);
  EXPECT_FALSE(report.volume);
  EXPECT_TRUE(report.members.empty());
  EXPECT_TRUE(report.structures.empty());
}

TEST(DamageReport, UnreadSectorsAreThoseNotFinished) {
  SectorStatuses statuses;
  statuses.fill(ExtentStatus::kFinished);
  statuses[3] = ExtentStatus::kBadSector;
  statuses[9] = ExtentStatus::kNonTried;
  statuses[10] = ExtentStatus::kNonScraped;
  SectorSet unread = UnreadSectors(statuses);
  // A count of 3 together with the three tests below proves that no finished sector got into the
  // set.
  EXPECT_EQ(unread.count(), 3u);
  EXPECT_TRUE(unread.test(3) && unread.test(9) && unread.test(10));
}

}  // namespace
}  // namespace vq2
