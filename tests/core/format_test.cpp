// The formatter over a device in memory: every byte it writes against the
// layout of a new volume, its transfers and steps in order, a failed write
// at each step ending the build there, and the phases a desktop flow runs
// one by one, asking for names between building and writing.
#include "vq2/format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::BytesEqual;
using test::Hex;
using test::SectorOf;
using test::Transfer;
using ::testing::ElementsAreArray;

// What the medium held before: 0x5A in every byte, so that every byte the
// formatter wrote, and every one it left, shows.
constexpr uint8_t kOldByte = 0x5A;

// The MAT of a new volume: "MAT", 2880 sectors, DAT at 2 for 6 sectors,
// 2870 free, the first free sector 10.
std::vector<uint8_t> NewMat() {
  std::vector<uint8_t> mat =
      Hex("4D 41 54 00 40 0B 00 00 00 00 00 00 02 00 00 00"
          "06 00 00 00 36 0B 00 00 0A 00 00 00");
  mat.resize(kSectorSize, 0x00);
  return mat;
}

// The RDT of the fixed services (serial 11 22 33 44, 21/12/2026 03:14:27)
// up to its name field.
std::vector<uint8_t> NewRdtHead() {
  return Hex(
      "52 44 54 00 00 02 00 00 08 00 00 00 00 00 00 00"
      "01 00 00 00 00 00 00 00 00 00 00 00 11 22 33 44"
      "04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "20 26 12 21 03 14 27 00 20 26 12 21 03 14 27 00");
}

// One progress event as the observer saw it.
struct Event {
  bool done;  // false: begun
  Step step;
  friend bool operator==(const Event&, const Event&) = default;
};
void PrintTo(const Event& event, std::ostream* out) {
  *out << (event.done ? "done " : "begun ") << static_cast<int>(event.step);
}

class EventLog final : public ProgressObserver {
 public:
  void Begun(Step step) override { events.push_back({false, step}); }
  void Done(Step step) override { events.push_back({true, step}); }
  std::vector<Event> events;
};

// The steps of a whole build in order, each begun and done.
std::vector<Event> BegunAndDone(std::initializer_list<Step> steps) {
  std::vector<Event> events;
  for (Step step : steps) {
    events.push_back({false, step});
    events.push_back({true, step});
  }
  return events;
}

// The writes of a whole build on a device that takes per_call sectors a
// call: one transfer per structure, then the data sectors in runs of
// per_call and a shorter last one. Runs are never longer than 63 sectors,
// whatever the device takes.
std::vector<Transfer> WholeBuildWrites(int32_t per_call = 63) {
  std::vector<Transfer> writes = {{Transfer::kWrite, 0, 1},
                                  {Transfer::kWrite, 1, 1},
                                  {Transfer::kWrite, 2, 6},
                                  {Transfer::kWrite, 8, 1},
                                  {Transfer::kWrite, 9, 1}};
  for (int32_t sector = 10; sector <= 2879; sector += per_call) {
    writes.push_back({Transfer::kWrite, static_cast<uint32_t>(sector),
                      std::min(per_call, 2880 - sector)});
  }
  return writes;
}

struct NamesCase {
  const char* label;
  VolumeNames names;
  const char* os_field;      // boot sector bytes 48..63
  const char* volume_field;  // RDT bytes 64.., before the zero fill
};
void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.label; }

class FormatVolumeTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(FormatVolumeTest, WritesEverySectorOfANewVolumeInOrder) {
  const NamesCase& c = GetParam();
  test::MemoryDevice memory(std::vector<uint8_t>(kImageSize, kOldByte));
  test::FailingDevice device(memory, [](const Transfer&) { return false; });
  test::FixedServices fixed;
  EventLog log;

  ASSERT_TRUE(FormatVolume(device, c.names, fixed.services(), &log).ok());

  std::vector<uint8_t>& bytes = memory.bytes;
  std::array<uint8_t, kSectorSize> boot = test::NewBootSectorTable();
  std::vector<uint8_t> os_field = Hex(c.os_field);
  std::copy(os_field.begin(), os_field.end(), boot.begin() + 48);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), boot));
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 1), NewMat()));
  auto dat = std::span(bytes).subspan(2 * kSectorSize, kDatBytes);
  EXPECT_TRUE(BytesEqual(dat.first(10), Hex("01 02 03 03 03 03 03 03 04 05")));
  EXPECT_TRUE(AllBytesAre(dat.subspan(10, 2870), 0x90));
  EXPECT_TRUE(AllBytesAre(dat.subspan(2880), 0x00));
  std::vector<uint8_t> rdt = NewRdtHead();
  std::vector<uint8_t> volume_field = Hex(c.volume_field);
  rdt.insert(rdt.end(), volume_field.begin(), volume_field.end());
  rdt.resize(kSectorSize, 0x00);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 8), rdt));
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 9), 0x00));
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(10 * kSectorSize), 0xF6));

  EXPECT_THAT(device.passed, ElementsAreArray(WholeBuildWrites()));
  EXPECT_THAT(
      log.events,
      ElementsAreArray(BegunAndDone(
          {Step::kWriteBootSector, Step::kWriteMat, Step::kWriteDat,
           Step::kWriteRdt, Step::kWriteRootData, Step::kWriteDataSectors})));
  EXPECT_EQ(fixed.random.reseeds, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FormatVolumeTest,
    ::testing::Values(
        NamesCase{"TemplateNames",
                  {"", ""},
                  "51 4D 2D 43 4F 52 56 41 4E 45 20 76 31 2E 30 62",
                  "4E 4F 20 4E 41 4D 45"},
        // Sixteen characters fill the field with no zero byte.
        NamesCase{"FullWidthOsShortVolume",
                  {"ABCDEFGHIJKLMNOP", "ABC"},
                  "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50",
                  "41 42 43"},
        NamesCase{"Latin1Bytes",
                  {"Syst\xE8me", "Caf\xE9"},
                  "53 79 73 74 E8 6D 65 00 00 00 00 00 00 00 00 00",
                  "43 61 66 E9"}),
    [](const auto& row) { return std::string(row.param.label); });

// A write that fails at each step, on a device that takes 63 sectors a call
// as a raw drive does: the outcome names the step with the device's code,
// the step is begun and never done, nothing is written after it, and what
// was written before stays.
struct FailureCase {
  const char* name;
  uint32_t failing_sector;  // the transfer that covers it fails
  Step step;
  std::size_t writes_before;  // transfers that passed before the failure
  uint32_t failed_run;        // the first sector of the failed transfer
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FormatFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FormatFailureTest, StopsAtTheFailedWrite) {
  const FailureCase& c = GetParam();
  test::MemoryDevice memory(std::vector<uint8_t>(kImageSize, kOldByte));
  test::FailingDevice device(
      memory,
      [&c](const Transfer& t) {
        return t.kind == Transfer::kWrite && t.first <= c.failing_sector &&
               c.failing_sector < t.first + static_cast<uint32_t>(t.count);
      },
      /*code=*/28);
  test::RecordingDevice drive(device);
  drive.max_sectors = 63;
  test::FixedServices fixed;
  EventLog log;

  Outcome outcome = FormatVolume(drive, {}, fixed.services(), &log);

  EXPECT_EQ(outcome, Outcome::TransferFailed(c.step, 28));
  std::vector<Transfer> passed = WholeBuildWrites(63);
  passed.resize(c.writes_before);
  EXPECT_THAT(device.passed, ElementsAreArray(passed));
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back(), (Event{false, c.step}));
  EXPECT_EQ(
      std::count(log.events.begin(), log.events.end(), Event{true, c.step}), 0);
  // From the failed transfer on, the medium holds what it held.
  EXPECT_TRUE(AllBytesAre(
      std::span(memory.bytes).subspan(c.failed_run * kSectorSize), kOldByte));
  if (c.writes_before > 0) {
    EXPECT_TRUE(
        BytesEqual(SectorOf(memory.bytes, 0), test::NewBootSectorTable()));
  }
  if (c.failed_run > kFirstDataSector) {
    EXPECT_TRUE(AllBytesAre(
        std::span(memory.bytes)
            .subspan(kFirstDataSector * kSectorSize,
                     (c.failed_run - kFirstDataSector) * kSectorSize),
        0xF6));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FormatFailureTest,
    ::testing::Values(
        FailureCase{"BootSector", 0, Step::kWriteBootSector, 0, 0},
        FailureCase{"Mat", 1, Step::kWriteMat, 1, 1},
        FailureCase{"Dat", 2, Step::kWriteDat, 2, 2},
        FailureCase{"Rdt", 8, Step::kWriteRdt, 3, 8},
        FailureCase{"RootData", 9, Step::kWriteRootData, 4, 9},
        FailureCase{"FirstDataSector", 10, Step::kWriteDataSectors, 5, 10},
        // The run of sectors 10 to 72 is filled already; 73 to 135 fails.
        FailureCase{"DataSectorHalfWay", 100, Step::kWriteDataSectors, 6, 73},
        // 45 runs of 63 fill sectors 10 to 2844; the last 35 fail.
        FailureCase{"LastDataSector", 2879, Step::kWriteDataSectors, 50, 2845}),
    [](const auto& row) { return std::string(row.param.name); });

// A desktop flow's phases, one by one: it completes a sector between
// building and writing it, pauses while the clock runs on, and leaves the
// data sectors as the medium held them.
TEST(FormatterPhasesTest, WritesWhatTheCallerCompletedAndSkipsTheDataSectors) {
  test::MemoryDevice memory(std::vector<uint8_t>(kImageSize, kOldByte));
  test::FailingDevice device(memory, [](const Transfer&) { return false; });
  test::FixedServices fixed;
  EventLog log;
  Formatter formatter(device, fixed.services(), &log);

  // The name asked for after the boot sector was built.
  SectorBytes boot = formatter.BuildBootSector();
  EXPECT_EQ(OperationSystemName(boot), "QM-CORVANE v1.0b");
  SetOperationSystemName(boot, "MyOS");
  ASSERT_TRUE(formatter.WriteBootSector().ok());
  ASSERT_TRUE(formatter.WriteAllocationTables().ok());
  // Three seconds of pauses before the root directory is built.
  fixed.clock.now.second = 30;
  SectorBytes rdt = formatter.BuildRootDirectory();
  EXPECT_EQ(DescriptorName(rdt), "NO NAME");
  SetDescriptorName(rdt, "Data Disk");
  ASSERT_TRUE(formatter.WriteRootDirectory().ok());

  EXPECT_EQ(OperationSystemName(SectorOf(memory.bytes, 0)), "MyOS");
  EXPECT_TRUE(BytesEqual(SectorOf(memory.bytes, 0), formatter.boot_sector()));
  EXPECT_TRUE(BytesEqual(SectorOf(memory.bytes, 1), formatter.mat()));
  EXPECT_TRUE(
      BytesEqual(std::span(memory.bytes).subspan(2 * kSectorSize, kDatBytes),
                 formatter.dat_table()));
  std::vector<uint8_t> rdt_expected = NewRdtHead();
  rdt_expected[54] = 0x30;
  rdt_expected[62] = 0x30;
  std::vector<uint8_t> name = Hex("44 61 74 61 20 44 69 73 6B");
  rdt_expected.insert(rdt_expected.end(), name.begin(), name.end());
  rdt_expected.resize(kSectorSize, 0x00);
  EXPECT_TRUE(BytesEqual(SectorOf(memory.bytes, 8), rdt_expected));
  EXPECT_TRUE(AllBytesAre(SectorOf(memory.bytes, 9), 0x00));
  EXPECT_TRUE(
      AllBytesAre(std::span(memory.bytes).subspan(10 * kSectorSize), kOldByte));
  EXPECT_THAT(log.events,
              ElementsAreArray(BegunAndDone(
                  {Step::kWriteBootSector, Step::kWriteMat, Step::kWriteDat,
                   Step::kWriteRdt, Step::kWriteRootData})));
}

// Names given to the builders, or none built at all: a phase written
// without its build takes the template's sector.
TEST(FormatterPhasesTest, BuildsTheTemplateWhenAPhaseIsWrittenUnbuilt) {
  test::MemoryDevice memory(std::vector<uint8_t>(kImageSize, kOldByte));
  test::FixedServices fixed;
  {
    Formatter formatter(memory, fixed.services());
    ASSERT_TRUE(formatter.WriteBootSector().ok());
    ASSERT_TRUE(formatter.WriteRootDirectory().ok());
  }
  EXPECT_TRUE(
      BytesEqual(SectorOf(memory.bytes, 0), test::NewBootSectorTable()));
  std::vector<uint8_t> rdt = NewRdtHead();
  std::vector<uint8_t> name = Hex("4E 4F 20 4E 41 4D 45");  // "NO NAME"
  rdt.insert(rdt.end(), name.begin(), name.end());
  rdt.resize(kSectorSize, 0x00);
  EXPECT_TRUE(BytesEqual(SectorOf(memory.bytes, 8), rdt));
  // The allocation tables were not asked for.
  EXPECT_TRUE(AllBytesAre(
      std::span(memory.bytes).subspan(kSectorSize, 7 * kSectorSize), kOldByte));

  Formatter named(memory, fixed.services());
  named.BuildBootSector("VQ2");
  named.BuildRootDirectory("ABC");
  ASSERT_TRUE(named.WriteBootSector().ok());
  ASSERT_TRUE(named.WriteRootDirectory().ok());
  EXPECT_EQ(OperationSystemName(SectorOf(memory.bytes, 0)), "VQ2");
  EXPECT_EQ(DescriptorName(SectorOf(memory.bytes, 8)), "ABC");
}

}  // namespace
}  // namespace vq2
