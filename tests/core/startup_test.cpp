// The startup file: recorded with no directory and the profile's own DAT
// codes, pointed to by boot-sector bytes 20 to 23, refused while one is
// configured, deleted with its chain and the pointer cleared, and the size
// the boot code can load.
#include "vq2/startup.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/files.h"
#include "vq2/lookup.h"
#include "vq2/volume.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::FileBench;
using test::Hex;
using test::Transfer;

// Transfers read as kind, first sector, sector count. The fixed structures lie at the front of the
// volume: the boot sector at 0, the MAT at 1 and the DAT in six sectors from 2. The tests below
// compare whole transfer lists, so both the order and the grouping of sectors matter.
constexpr Transfer kReadBoot{Transfer::kRead, 0, 1};
constexpr Transfer kWriteBoot{Transfer::kWrite, 0, 1};
constexpr Transfer kReadMat{Transfer::kRead, 1, 1};
constexpr Transfer kWriteMat{Transfer::kWrite, 1, 1};
constexpr Transfer kReadDat{Transfer::kRead, 2, 6};
constexpr Transfer kWriteDat{Transfer::kWrite, 2, 6};

// Reads the pointer from the medium's bytes, not from a mounted volume's state, so a test can tell
// what was stored from what the volume remembers. Zero means no startup file is configured.
uint32_t StartupField(std::span<const uint8_t, kSectorSize> boot) {
  return ReadU32(boot, 20);
}

// Saves bytes as the startup file named name on volume.
Result<uint32_t> SaveStartup(Volume& volume, const std::string& name,
                             const std::vector<uint8_t>& bytes) {
  // The length is passed apart from the source and must match it; here both come from the same
  // vector.
  return SaveStartupFile(volume, test::BytesSource(bytes),
                         static_cast<uint32_t>(bytes.size()), name);
}

// The smallest file shows the full layout: one FDT sector at 10 and one data sector at 11. The
// test checks the transfers first, then the bytes of each structure the save touched or had to
// leave alone.
TEST(StartupFileTest, RecordsOneByteFileWithoutDirectory) {
  FileBench bench;
  // These are copies because bench.sector() gives a view of the medium, which the save is about to
  // change.
  const std::vector<uint8_t> boot_before(bench.sector(0).begin(),
                                         bench.sector(0).end());
  const std::vector<uint8_t> rdt_before(bench.sector(8).begin(),
                                        bench.sector(8).end());

  Result<uint32_t> saved = SaveStartup(*bench.volume, "HELLO.COM", {0xC3});
  ASSERT_TRUE(saved.ok());
  // The returned value is the address of the FDT, the same number that goes into the boot sector
  // and the volume's state.
  EXPECT_EQ(saved.value, 10u);
  EXPECT_EQ(bench.volume->state().startup_fdt_address, 10u);
  // FDT, data, CommitRun, then the boot sector; no directory sector.
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kWrite, 10, 1},
                                   {Transfer::kWrite, 11, 1},
                                   kReadMat,
                                   kReadDat,
                                   kWriteDat,
                                   kWriteMat,
                                   kReadBoot,
                                   kWriteBoot}));

  // Mounting again shows that the address comes back from the medium and not just from the state
  // the save left in memory.
  Volume& volume = bench.Remount();
  EXPECT_EQ(volume.state().startup_fdt_address, 10u);
  // Only bytes 20 to 23 of the boot sector changed.
  std::vector<uint8_t> boot_expected = boot_before;
  // Address 10 is stored little-endian as 0A 00 00 00. The upper three bytes were zero already, so
  // a single byte differs from the earlier copy.
  boot_expected[20] = 0x0A;
  EXPECT_TRUE(BytesEqual(bench.sector(0), boot_expected));
  // Sectors 8 and 9 are the root's descriptor and its data sector. An unchanged descriptor and an
  // all-zero slot table show that no directory names the file.
  EXPECT_TRUE(BytesEqual(bench.sector(8), rdt_before));
  EXPECT_TRUE(AllBytesAre(bench.sector(9), 0x00));

  // The sector size 512 is at offset 4, the FDT's own address 10 at 8, a next address of zero at
  // 12 and the data sector count 1 at 16. The two time stamps are at 48 and 56, and the name with
  // its closing zero starts at 64.
  std::vector<uint8_t> fdt_head =
      Hex("46 44 54 00 00 02 00 00 0A 00 00 00 00 00 00 00"
          "01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00"
          "00 00 00 00 00 01 00 00 00 00 00 00 00 00 5A 00"
          "20 26 12 21 03 14 27 00 20 26 12 21 03 14 27 00"
          "48 45 4C 4C 4F 2E 43 4F 4D 00");
  EXPECT_TRUE(BytesEqual(bench.sector(10).first(fdt_head.size()), fdt_head));
  EXPECT_EQ(bench.sector(11)[0], 0xC3);
  // The file fills one byte of its sector; the other 511 must be written as zeros.
  EXPECT_TRUE(AllBytesAre(bench.sector(11).subspan(1), 0x00));

  // Two sectors, coded 0x06 and 0x07 by KIVO.
  EXPECT_TRUE(BytesEqual(bench.dat().subspan(10, 3), Hex("06 07 90")));
  // A new volume has 2870 free sectors from 10 on. Two are taken, which leaves 2868 and moves the
  // first free one to 12.
  EXPECT_EQ(bench.free_count(), 2868u);
  EXPECT_EQ(bench.first_free(), 12u);
}

// One row for each profile: the file size to save, then the DAT codes expected for sectors 10 to
// 13 and the free count expected in the MAT.
struct ProfileCase {
  const char* name;
  const Profile* profile;
  std::size_t size;
  const char* dat_10_to_13;
  uint32_t free_count;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure,
// where it would otherwise dump the struct's raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

class StartupCodesTest : public ::testing::TestWithParam<ProfileCase> {};

// The bench's own volume is not used for the save. A second one is built over the same recorder
// with the profile under test, so both see one medium.
TEST_P(StartupCodesTest, UsesTheProfilesCodes) {
  const ProfileCase& c = GetParam();
  FileBench bench;
  Volume volume(bench.recorder, *c.profile, bench.fixed.services());
  ASSERT_TRUE(volume.ReadBootSector().ok());
  ASSERT_TRUE(volume.Mount().ok());

  ASSERT_TRUE(SaveStartup(volume, "BOOT", test::Pattern(c.size)).ok());
  bench.Remount();
  EXPECT_TRUE(BytesEqual(bench.dat().subspan(10, 4), Hex(c.dat_10_to_13)));
  EXPECT_EQ(bench.free_count(), c.free_count);
  EXPECT_EQ(StartupField(bench.sector(0)), 10u);
}

// 600 bytes need two data sectors (512 + 88), three sectors with the FDT, so 2870 falls to 2867.
// The fourth code, 90, shows that the run stops there. The second profile marks the FDT 05 and its
// data F0, where the first uses 06 and 07.
INSTANTIATE_TEST_SUITE_P(
    Profiles, StartupCodesTest,
    ::testing::Values(
        ProfileCase{"Kivo", &kKivoProfile, 600, "06 07 07 90", 2867},
        ProfileCase{"DiskKivo", &kDiskKivoProfile, 600, "05 F0 F0 90", 2867}),
    [](const auto& row) { return std::string(row.param.name); });

// The refusal comes before any transfer, even a read, so it rests on the startup address the
// volume already holds from mounting.
TEST(StartupFileTest, SecondSaveIsRefusedAndWritesNothing) {
  FileBench bench;
  ASSERT_TRUE(SaveStartup(*bench.volume, "FIRST", {1, 2, 3}).ok());
  // Remounting also leaves the recorder empty, so the list checked below holds only what the
  // second save did.
  Volume& volume = bench.Remount();
  const std::vector<uint8_t> image_before = bench.medium.bytes;

  Result<uint32_t> again = SaveStartup(volume, "SECOND", {4, 5});
  EXPECT_EQ(again.outcome, Outcome::Refused(Failure::kStartupExists));
  EXPECT_TRUE(bench.recorder.transfers.empty());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image_before));
  EXPECT_EQ(volume.state().startup_fdt_address, 10u);
}

// A listing and a lookup both walk directory slots, and the startup file has none. The ordinary
// file OTHER is there to show that they do work on this volume.
TEST(StartupFileTest, NoListingOrLookupFindsIt) {
  FileBench bench;
  ASSERT_TRUE(bench.Record("OTHER", {9, 9}).ok());  // sectors 10 and 11
  ASSERT_TRUE(SaveStartup(*bench.volume, "HELLO.COM", {0xC3}).ok());
  Volume& volume = bench.Remount();
  // OTHER took sectors 10 and 11, so the startup file's FDT lands at 12. The wildcard result of 10
  // below can therefore only be OTHER.
  ASSERT_EQ(volume.state().startup_fdt_address, 12u);

  Result<std::vector<ListRow>> rows = ListDirectory(volume, 8);
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(rows.value[0].name, "OTHER");

  // FindEntry leaves its position in this state and FindNextEntry goes on from it, so the wildcard
  // search must come last, directly before the call that continues it.
  FindState state;
  EXPECT_FALSE(FindEntry(volume, "HELLO.COM", state).ok());
  EXPECT_FALSE(FindEntry(volume, "/HELLO.COM", state).ok());
  MemberResult any = FindEntry(volume, "*", state);
  ASSERT_TRUE(any.ok());
  EXPECT_EQ(any.value.address, 10u);
  // The wildcard has matched the one listed file; a second match would mean the startup file had
  // leaked into the directory.
  EXPECT_FALSE(FindNextEntry(volume, state).ok());
}

// 700 bytes take two data sectors, so the file fills 10 to 12 and the delete must free three
// sectors. The FDT is read first to learn what the run covers, and the DAT and MAT are updated
// last.
TEST(StartupFileTest, DeleteFreesItClearsTheBootSectorAndAllowsANewOne) {
  FileBench bench;
  ASSERT_TRUE(SaveStartup(*bench.volume, "HELLO.COM", test::Pattern(700)).ok());
  Volume& volume = bench.Remount();

  ASSERT_TRUE(DeleteStartupFile(volume).ok());
  EXPECT_EQ(volume.state().startup_fdt_address, 0u);
  // The boot sector lets go of the file before its sectors are freed.
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kRead, 10, 1},
                                   kReadBoot,
                                   kWriteBoot,
                                   {Transfer::kWrite, 10, 1},
                                   kReadDat,
                                   kWriteDat,
                                   kReadMat,
                                   kWriteMat}));

  Volume& after = bench.Remount();
  EXPECT_EQ(after.state().startup_fdt_address, 0u);
  // The whole boot sector must equal a new volume's, so the pointer returns to zero and nothing
  // beside it is disturbed.
  EXPECT_TRUE(BytesEqual(bench.sector(0), test::NewBootSectorTable()));
  // The tag reads "FDE" now instead of "FDT". This is how a later delete can tell a freed
  // descriptor from a live one.
  EXPECT_TRUE(BytesEqual(bench.sector(10).first(3), Hex("46 44 45")));
  EXPECT_TRUE(AllBytesAre(bench.dat().subspan(10, 3), 0x90));
  // 2867 free sectors plus the three returned make 2870 again, and the first free one moves back
  // to 10.
  EXPECT_EQ(bench.free_count(), 2870u);
  EXPECT_EQ(bench.first_free(), 10u);

  // The new file reuses sector 10, so its FDT replaces the deleted one and the tag is "FDT" again.
  Result<uint32_t> next = SaveStartup(after, "NEXT.COM", {0xC3});
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next.value, 10u);
  bench.Remount();
  EXPECT_EQ(StartupField(bench.sector(0)), 10u);
  EXPECT_TRUE(BytesEqual(bench.sector(10).first(3), Hex("46 44 54")));
}

struct DeleteRefusalCase {
  const char* name;
  // Prepares the image; the boot sector's startup field is what matters.
  std::function<void(FileBench&)> prepare;
  // The outcome is compared whole: the failure and, where the refusal came from reading the FDT,
  // that step too.
  Outcome expected;
};
void PrintTo(const DeleteRefusalCase& c, std::ostream* out) { *out << c.name; }

class DeleteRefusalTest : public ::testing::TestWithParam<DeleteRefusalCase> {};

// The remount after prepare matters: prepare may edit the boot sector directly, and only a fresh
// mount picks the new pointer up. The image is copied after that, so the comparison covers just
// the delete.
TEST_P(DeleteRefusalTest, WritesNothing) {
  const DeleteRefusalCase& c = GetParam();
  FileBench bench;
  c.prepare(bench);
  Volume& volume = bench.Remount();
  const std::vector<uint8_t> image_before = bench.medium.bytes;

  EXPECT_EQ(DeleteStartupFile(volume), c.expected);
  // Reads are allowed here, since two of the cases are refused only once the FDT has been read.
  EXPECT_FALSE(bench.wrote_anything());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image_before));
}

// Sector 9 is the root's data sector, all zeros on a new volume, so it carries no FDT tag.
INSTANTIATE_TEST_SUITE_P(
    Refusals, DeleteRefusalTest,
    ::testing::Values(
        DeleteRefusalCase{"NoneConfigured", [](FileBench&) {},
                          Outcome::Refused(Failure::kNoStartupFile)},
        DeleteRefusalCase{
            "PointsAtRootData",
            [](FileBench& bench) { WriteU32(bench.sector(0), 20, 9); },
            Outcome::Refused(Failure::kNotAFile, Step::kReadFdt)},
        // A delete whose boot-sector write failed leaves the pointer at the
        // freed FDT: deleting again must not free its sectors twice.
        DeleteRefusalCase{
            "PointsAtDeletedFdt",
            [](FileBench& bench) {
              // Saving and deleting leaves a descriptor with the deleted tag in sector 10. The
              // pointer is then put back by hand to stand for the write that failed.
              ASSERT_TRUE(SaveStartup(*bench.volume, "OLD", {1}).ok());
              ASSERT_TRUE(DeleteStartupFile(*bench.volume).ok());
              WriteU32(bench.sector(0), 20, 10);
            },
            Outcome::Refused(Failure::kNotAFile, Step::kReadFdt)}),
    [](const auto& row) { return std::string(row.param.name); });

// A device that fails the chosen transfer once the volume is mounted.
struct ArmedFailure {
  // The predicate captures this and reads armed at each transfer, so the object must stay where it
  // was built; a copy or move would leave the device looking at the old one. The bench must
  // outlive it as well.
  explicit ArmedFailure(FileBench& bench, Transfer target)
      : device(
            bench.medium,
            [this, target](const Transfer& t) { return armed && t == target; }),
        volume(device, kKivoProfile, bench.fixed.services()) {
    // Mounting happens unarmed, so that a case failing the boot sector read hits the operation's
    // read and not the mount's. EXPECT is used because ASSERT returns from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(volume.Mount().ok());
    armed = true;
  }
  // Members are initialised in the order declared: the flag before the device that consults it,
  // and the device before the volume built on it.
  bool armed = false;
  test::FailingDevice device;
  Volume volume;
};

// Shared by the save and the delete suites. The same failing transfer can leave different bytes in
// each, because the two operations run their steps in opposite order.
struct FailureCase {
  const char* name;
  Transfer fails;
  Step step;
  // What the medium holds afterwards.
  const char* dat_10_and_11;
  uint32_t startup_field;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SaveFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The save writes the FDT and data, then the DAT and MAT, then the boot sector. A failure at any
// of the listed points must leave the startup pointer at zero, both in the volume's state and on
// the medium.
TEST_P(SaveFailureTest, StopsAtTheFailedStep) {
  const FailureCase& c = GetParam();
  FileBench bench;
  ArmedFailure failing(bench, c.fails);

  Result<uint32_t> saved = SaveStartup(failing.volume, "HELLO.COM", {1});
  EXPECT_EQ(saved.outcome, Outcome::TransferFailed(c.step, 5));
  EXPECT_EQ(failing.volume.state().startup_fdt_address, 0u);
  // This mounts the medium without the failing device, so the checks can read what was really
  // stored.
  bench.Remount();
  EXPECT_TRUE(BytesEqual(bench.dat().subspan(10, 2), Hex(c.dat_10_and_11)));
  EXPECT_EQ(StartupField(bench.sector(0)), c.startup_field);
}

// The FDT is written before anything is allocated, so a failure there leaves sectors 10 and 11
// free, both still coded 90.
INSTANTIATE_TEST_SUITE_P(
    Failures, SaveFailureTest,
    ::testing::Values(
        FailureCase{"WritingFdt",
                    {Transfer::kWrite, 10, 1},
                    Step::kWriteFdt,
                    "90 90",
                    0},
        // The run is allocated, but the boot sector does not point to it.
        FailureCase{"ReadingBootSector", kReadBoot, Step::kReadBootSector,
                    "06 07", 0},
        FailureCase{"WritingBootSector", kWriteBoot, Step::kWriteBootSector,
                    "06 07", 0}),
    [](const auto& row) { return std::string(row.param.name); });

class DeleteFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The file is saved through the bench's healthy volume first. ArmedFailure then mounts its own
// volume, which finds the pointer 10 already on the medium.
TEST_P(DeleteFailureTest, StopsAtTheFailedStep) {
  const FailureCase& c = GetParam();
  FileBench bench;
  ASSERT_TRUE(SaveStartup(*bench.volume, "HELLO.COM", {1}).ok());
  ArmedFailure failing(bench, c.fails);

  EXPECT_EQ(DeleteStartupFile(failing.volume),
            Outcome::TransferFailed(c.step, 5));
  bench.Remount();
  EXPECT_TRUE(BytesEqual(bench.dat().subspan(10, 2), Hex(c.dat_10_and_11)));
  EXPECT_EQ(StartupField(bench.sector(0)), c.startup_field);
}

// The boot sector is updated before the FDT. Failing the FDT write therefore finds the pointer
// already zero, while failing either boot sector transfer leaves it at 10.
INSTANTIATE_TEST_SUITE_P(
    Failures, DeleteFailureTest,
    ::testing::Values(
        // Nothing names the file any more; its sectors stay allocated,
        // which a check reclaims, and none is named while free.
        FailureCase{"WritingFdt",
                    {Transfer::kWrite, 10, 1},
                    Step::kWriteFdt,
                    "06 07",
                    0},
        // Nothing is freed before the boot sector lets go of the file.
        FailureCase{"ReadingBootSector", kReadBoot, Step::kReadBootSector,
                    "06 07", 10},
        FailureCase{"WritingBootSector", kWriteBoot, Step::kWriteBootSector,
                    "06 07", 10}),
    [](const auto& row) { return std::string(row.param.name); });

// Lengths are rounded up to whole 512-byte sectors: 65024 is exactly 127 × 512, and one byte more
// needs a 128th sector. The cases sit on both sides of each boundary.
TEST(BootCodeCanLoadTest, OneTo127DataSectors) {
  struct Case {
    uint32_t length;
    bool loads;
  };
  const Case cases[] = {
      {0, false},           // no data sector: the boot code does not start
      {1, true},            // one sector
      {512, true},          // one full sector
      {513, true},          // two sectors
      {65024, true},        // 127 sectors
      {65025, false},       // 128: crosses physical 20000h
      {65536, false},       // 128 full sectors
      {1151 * 512, false},  // the boot code's own count limit
      {std::numeric_limits<uint32_t>::max(), false},
  };
  // All the cases share one test, so the message gives the length to show which row failed.
  for (const Case& c : cases) {
    EXPECT_EQ(BootCodeCanLoad(c.length), c.loads) << c.length << " bytes";
  }
}

}  // namespace
}  // namespace vq2
