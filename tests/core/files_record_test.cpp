// Recording host bytes as a file: the FDT and data sectors written, the
// directory's stamp and slot, the allocation, the order of every step, and
// the refusals and failures with what each leaves on the volume.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "file_bench.h"
#include "test_support.h"
#include "vq2/files.h"
#include "vq2/templates.h"

namespace vq2 {
namespace {

using test::AllBytesAre;
using test::Both;
using test::BytesEqual;
using test::Event;
using test::FailingDevice;
using test::FileBench;
using test::Hex;
using test::kRoot;
using test::Pattern;
using test::RecordingDevice;
using test::Transfer;

// 2 January 2027, 04:05:06: a clock that differs from the one that built the
// volume, so that a renewed stamp shows.
constexpr LocalTime kLater{2027, 1, 2, 4, 5, 6};
const std::vector<uint8_t> kLaterStamp = Hex("20 27 01 02 04 05 06 00");

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct SizeCase {
  const char* label;
  uint32_t length;
  const char* data_sector_count;  // FDT bytes 16..19
  const char* file_size;          // FDT bytes 28..31
  uint32_t data_sectors;
  uint32_t free_after;
  uint32_t first_free_after;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.label; }

class RecordSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RecordSizeTest, WritesOneRunAndCopiesBackByteForByte) {
  const SizeCase& c = GetParam();
  FileBench bench;
  bench.fixed.clock.now = kLater;
  const std::vector<uint8_t> bytes = Pattern(c.length);

  Result<uint32_t> recorded = bench.Record("DATA.BIN", bytes);
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ(recorded.value, 10u);
  Volume& volume = bench.Remount();

  // The FDT: the "Save" values, field by field.
  auto fdt = bench.sector(10);
  EXPECT_TRUE(
      BytesEqual(fdt.first(64),
                 Concat({Hex("46 44 54 00 00 02 00 00 0A 00 00 00 00 00 00 00"),
                         Hex(c.data_sector_count),
                         Hex("08 00 00 00 11 22 33 44"), Hex(c.file_size),
                         Hex("00 00 00 00 00 01 00 00 00 00 00 00 00 00 5A 00"),
                         kLaterStamp, kLaterStamp})));
  EXPECT_TRUE(
      BytesEqual(fdt.subspan(64, 9), Hex("44 41 54 41 2E 42 49 4E 00")));
  EXPECT_TRUE(AllBytesAre(fdt.subspan(73, 55), 0x00));
  EXPECT_EQ(fdt[128], 0x30);
  EXPECT_TRUE(AllBytesAre(fdt.subspan(129), 0x00));

  // The data sectors: the bytes in order, the last sector zero-padded.
  auto data = std::span(bench.medium.bytes)
                  .subspan(11 * kSectorSize, c.data_sectors * kSectorSize);
  EXPECT_TRUE(BytesEqual(data.first(c.length), bytes));
  EXPECT_TRUE(AllBytesAre(data.subspan(c.length), 0x00));
  EXPECT_EQ(bench.medium.bytes[(11 + c.data_sectors) * kSectorSize], 0xF6)
      << "a sector past the run was written";

  // The allocation in the DAT and its two counters.
  EXPECT_EQ(bench.dat()[10], 0x0F);
  EXPECT_TRUE(AllBytesAre(bench.dat().subspan(11, c.data_sectors), 0xF0));
  EXPECT_TRUE(AllBytesAre(
      bench.dat().subspan(11 + c.data_sectors, 2870 - 1 - c.data_sectors),
      0x90));
  EXPECT_EQ(bench.free_count(), c.free_after);
  EXPECT_EQ(bench.first_free(), c.first_free_after);
  EXPECT_EQ(volume.state().free_sector_count, c.free_after);

  // The root: its slot 0 holds the FDT's address, Modified is renewed and
  // Created kept.
  EXPECT_TRUE(
      BytesEqual(bench.sector(9).first(8), Hex("0A 00 00 00 00 00 00 00")));
  EXPECT_TRUE(BytesEqual(bench.sector(8).subspan(48, 8), test::kFixedStamp));
  EXPECT_TRUE(BytesEqual(bench.sector(8).subspan(56, 8), kLaterStamp));

  Result<FileCopy> copied = ReadFileForCopy(volume, 10, "");
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.value.host_name, "DATA.BIN");
  EXPECT_TRUE(BytesEqual(copied.value.bytes, bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordSizeTest,
    ::testing::Values(
        SizeCase{"One", 1, "01 00 00 00", "01 00 00 00", 1, 2868, 12},
        SizeCase{"B511", 511, "01 00 00 00", "FF 01 00 00", 1, 2868, 12},
        SizeCase{"B512", 512, "01 00 00 00", "00 02 00 00", 1, 2868, 12},
        SizeCase{"B513", 513, "02 00 00 00", "01 02 00 00", 2, 2867, 13},
        SizeCase{"B1000", 1000, "02 00 00 00", "E8 03 00 00", 2, 2867, 13},
        SizeCase{"B1024", 1024, "02 00 00 00", "00 04 00 00", 2, 2867, 13},
        SizeCase{"B1025", 1025, "03 00 00 00", "01 04 00 00", 3, 2866, 14}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(RecordFileTest, AFileFillingTheWholeFreeSpace) {
  FileBench bench;
  // 2869 data sectors and the FDT: every sector from 10 to 2879.
  const std::vector<uint8_t> bytes = Pattern(2869 * 512, 7);
  Result<uint32_t> recorded = bench.Record("ALL", bytes);
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ(recorded.value, 10u);
  Volume& volume = bench.Remount();

  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(16, 4), Hex("35 0B 00 00")));
  EXPECT_EQ(bench.free_count(), 0u);
  EXPECT_EQ(bench.first_free(), 0u);
  EXPECT_EQ(bench.dat()[10], 0x0F);
  EXPECT_TRUE(AllBytesAre(bench.dat().subspan(11, 2869), 0xF0));

  Result<FileCopy> copied = ReadFileForCopy(volume, 10, "");
  ASSERT_TRUE(copied.ok());
  EXPECT_TRUE(BytesEqual(copied.value.bytes, bytes));

  // Nothing more fits, not even an empty file.
  std::vector<uint8_t> before = bench.medium.bytes;
  EXPECT_EQ(bench.Record("EMPTY", {}).outcome,
            Outcome::Refused(Failure::kNoFreeSpace));
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
}

TEST(RecordFileTest, StepsAndTransfersInTheirOrder) {
  FileBench bench;
  test::EventLog log;
  ASSERT_TRUE(bench.Record("A", Pattern(1000), kRoot, &log).ok());

  EXPECT_EQ(
      bench.recorder.transfers,
      (std::vector<Transfer>{{Transfer::kRead, 8, 1},    // the parent check:
                             {Transfer::kRead, 9, 1},    // a directory, a slot
                             {Transfer::kWrite, 10, 1},  // FDT
                             {Transfer::kWrite, 11, 2},  // data, one run
                             {Transfer::kRead, 1, 1},    // CommitRun, before
                             {Transfer::kRead, 2, 6},    // anything names the
                             {Transfer::kWrite, 2, 6},   // run
                             {Transfer::kWrite, 1, 1},
                             {Transfer::kRead, 8, 1},  // RDT
                             {Transfer::kWrite, 8, 1},
                             {Transfer::kRead, 9, 1},  // root data
                             {Transfer::kWrite, 9, 1}}));
  std::vector<Event> expected;
  for (Step step :
       {Step::kReadParentDescriptor, Step::kReadParentData, Step::kWriteFdt,
        Step::kReadHostFile, Step::kWriteFileData, Step::kReadMat,
        Step::kReadDat, Step::kWriteDat, Step::kWriteMat,
        Step::kReadParentDescriptor, Step::kWriteParentDescriptor,
        Step::kReadParentData, Step::kWriteParentData}) {
    Both(expected, step);
  }
  EXPECT_EQ(log.events, expected);
}

TEST(RecordFileTest, AnEmptyHostFileIsAnFdtWithoutDataSectors) {
  FileBench bench;
  test::EventLog log;
  ASSERT_TRUE(bench.Record("EMPTY", {}, kRoot, &log).ok());
  Volume& volume = bench.Remount();

  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(16, 4), Hex("00 00 00 00")));
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(28, 4), Hex("00 00 00 00")));
  EXPECT_EQ(bench.dat()[10], 0x0F);
  EXPECT_EQ(bench.dat()[11], 0x90);
  EXPECT_EQ(bench.free_count(), 2869u);
  EXPECT_EQ(bench.first_free(), 11u);
  EXPECT_TRUE(AllBytesAre(bench.sector(11), 0xF6));
  // The data step is still told, so that a front end shows its line.
  EXPECT_NE(std::find(log.events.begin(), log.events.end(),
                      test::Done(Step::kWriteFileData)),
            log.events.end());

  Result<FileCopy> copied = ReadFileForCopy(volume, 10, "empty.out");
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.value.host_name, "empty.out");
  EXPECT_TRUE(copied.value.bytes.empty());
}

TEST(RecordFileTest, WithoutADirectoryNoDirectoryIsReadOrWritten) {
  FileBench bench;
  const std::vector<uint8_t> root = {bench.medium.bytes.begin() + 8 * 512,
                                     bench.medium.bytes.begin() + 10 * 512};
  Result<uint32_t> recorded =
      bench.Record("BOOT.BIN", Pattern(600), std::nullopt);
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{{Transfer::kWrite, 10, 1},
                                   {Transfer::kWrite, 11, 2},
                                   {Transfer::kRead, 1, 1},
                                   {Transfer::kRead, 2, 6},
                                   {Transfer::kWrite, 2, 6},
                                   {Transfer::kWrite, 1, 1}}));
  // ParentAddress and ParentSerial are 0.
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(20, 8),
                         Hex("00 00 00 00 00 00 00 00")));
  EXPECT_TRUE(
      BytesEqual(std::span(bench.medium.bytes).subspan(8 * 512, 1024), root));
}

TEST(RecordFileTest, ASixtyFourCharacterNameFillsTheNameField) {
  FileBench bench;
  const std::string name(64, 'N');
  ASSERT_TRUE(bench.Record(name, Pattern(10)).ok());
  bench.Remount();
  EXPECT_TRUE(AllBytesAre(bench.sector(10).subspan(64, 64), 'N'));
  EXPECT_EQ(bench.sector(10)[128], 0x30);
}

TEST(RecordFileTest, GoesIntoASubDirectoryWithItsAddressAndSerial) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  test::PlaceDirectory(image, 10, "DOCS", kRoot, 0x0A0B0C0D);
  FileBench bench(std::move(image));
  bench.fixed.clock.now = kLater;
  const std::vector<uint8_t> root_data = {bench.sector(9).begin(),
                                          bench.sector(9).end()};
  const std::vector<uint8_t> rdt = {bench.sector(8).begin(),
                                    bench.sector(8).end()};

  Result<uint32_t> recorded =
      bench.Record("NOTE.TXT", Pattern(100), DirectoryRef{10, 0x0A0B0C0D});
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ(recorded.value, 12u);
  bench.Remount();

  EXPECT_TRUE(BytesEqual(bench.sector(12).subspan(20, 8),
                         Hex("0A 00 00 00 0D 0C 0B 0A")));
  EXPECT_TRUE(
      BytesEqual(bench.sector(11).first(8), Hex("0C 00 00 00 00 00 00 00")));
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(56, 8), kLaterStamp));
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(48, 8), test::kFixedStamp));
  // The root is not touched.
  EXPECT_TRUE(BytesEqual(bench.sector(9), root_data));
  EXPECT_TRUE(BytesEqual(bench.sector(8), rdt));
}

struct SlotCase {
  const char* label;
  const char* slots_before;  // root data bytes 0..11
  const char* slots_after;
};
void PrintTo(const SlotCase& c, std::ostream* out) { *out << c.label; }

class RecordSlotTest : public ::testing::TestWithParam<SlotCase> {};

TEST_P(RecordSlotTest, TakesTheFirstSlotThatIsAllZeroOrAllOnes) {
  const SlotCase& c = GetParam();
  std::vector<uint8_t> image = test::NewVolumeBytes();
  std::vector<uint8_t> before = Hex(c.slots_before);
  std::copy(before.begin(), before.end(), test::SectorOf(image, 9).begin());
  FileBench bench(std::move(image));
  ASSERT_TRUE(bench.Record("A", Pattern(3)).ok());
  EXPECT_TRUE(BytesEqual(bench.sector(9).first(12), Hex(c.slots_after)));
}

INSTANTIATE_TEST_SUITE_P(
    Slots, RecordSlotTest,
    ::testing::Values(
        SlotCase{"Empty", "00 00 00 00 00 00 00 00 00 00 00 00",
                 "0A 00 00 00 00 00 00 00 00 00 00 00"},
        SlotCase{"DeletedFirst", "FF FF FF FF 00 00 00 00 00 00 00 00",
                 "0A 00 00 00 00 00 00 00 00 00 00 00"},
        SlotCase{"MemberThenDeleted", "C8 00 00 00 FF FF FF FF C9 00 00 00",
                 "C8 00 00 00 0A 00 00 00 C9 00 00 00"},
        SlotCase{"MixedBytesAreAMember", "FF FF FF 00 00 00 00 00 00 00 00 00",
                 "FF FF FF 00 0A 00 00 00 00 00 00 00"}),
    [](const auto& row) { return std::string(row.param.label); });

// --- Refusals ---------------------------------------------------------------

struct RefusalCase {
  const char* label;
  uint32_t length;
  void (*craft)(std::vector<uint8_t>& image);
  Outcome expected;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.label; }

class RecordRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RecordRefusalTest, LeavesTheImageUnchanged) {
  const RefusalCase& c = GetParam();
  std::vector<uint8_t> image = test::NewVolumeBytes();
  c.craft(image);
  FileBench bench(image);
  test::EventLog log;
  EXPECT_EQ(bench.Record("A", Pattern(c.length), kRoot, &log).outcome,
            c.expected);
  EXPECT_FALSE(bench.wrote_anything());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
  for (const Event& event : log.events) {
    EXPECT_TRUE(event.step == Step::kReadParentDescriptor ||
                event.step == Step::kReadParentData)
        << "only the parent check runs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RecordRefusalTest,
    ::testing::Values(
        // 2870 free sectors hold 2869 * 512 bytes behind the FDT.
        RefusalCase{"OneByteMoreThanTheVolumeHolds", 2869 * 512 + 1,
                    [](std::vector<uint8_t>&) {},
                    Outcome::Refused(Failure::kNoFreeSpace)},
        // The check reads the MAT's counter only: 2 sectors * 512 < 1000 + 512.
        RefusalCase{"TheMatCountsTooFewFreeSectors", 1000,
                    [](std::vector<uint8_t>& image) {
                      WriteU32(test::SectorOf(image, 1), 20, 2);
                    },
                    Outcome::Refused(Failure::kNoFreeSpace)},
        // Every third sector used: no three free sectors in a row.
        RefusalCase{"NoRunOfConsecutiveFreeSectors", 1000,
                    [](std::vector<uint8_t>& image) {
                      for (uint32_t s = 12; s <= kLastSector; s += 3) {
                        image[test::kDatOffset + s] = 0xF0;
                      }
                    },
                    Outcome::Refused(Failure::kNoFreeRun)},
        // The run is searched from the first free sector on, never before.
        RefusalCase{"RunOnlyBeforeTheFirstFreeSector", 1000,
                    [](std::vector<uint8_t>& image) {
                      WriteU32(test::SectorOf(image, 1), 24, 2878);
                    },
                    Outcome::Refused(Failure::kNoFreeRun)},
        RefusalCase{
            "TheDirectoryHoldsOneHundredTwentyEightMembers", 1000,
            [](std::vector<uint8_t>& image) {
              for (std::size_t slot = 0; slot < 128; ++slot) {
                WriteSlot(test::SectorOf(image, 9), slot,
                          static_cast<uint32_t>(1000 + slot));
              }
            },
            Outcome::Refused(Failure::kDirectoryFull, Step::kReadParentData)},
        // Its "first data sector" would be the next object's descriptor.
        RefusalCase{
            "TheDirectoryRecordsNoDataSector", 1000,
            [](std::vector<uint8_t>& image) {
              WriteU32(test::SectorOf(image, 8), 16, 0);
            },
            Outcome::Refused(Failure::kDamaged, Step::kReadParentDescriptor)}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(RecordFileTest, AFreeCountOfExactlyTheSectorsNeededPasses) {
  std::vector<uint8_t> image = test::NewVolumeBytes();
  WriteU32(test::SectorOf(image, 1), 20, 3);  // (1024 + 512) / 512
  FileBench bench(std::move(image));
  ASSERT_TRUE(bench.Record("A", Pattern(1024)).ok());
  EXPECT_EQ(bench.free_count(), 0u);
}

// --- The host file changes, and failed transfers ---------------------------

struct HostCase {
  const char* label;
  // What the source answers to a request of 1000 bytes.
  HostFileBytes answer;
  Outcome expected;
  bool has_source = true;
};
void PrintTo(const HostCase& c, std::ostream* out) { *out << c.label; }

class RecordHostFileTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(RecordHostFileTest, StopsAfterTheFdtWithTheTablesUnchanged) {
  const HostCase& c = GetParam();
  FileBench bench;
  const std::vector<uint8_t> before = bench.medium.bytes;
  test::EventLog log;
  int calls = 0;
  RecordRequest request{{}, 1000, "A", kRoot, test::kFileCodes};
  if (c.has_source) {
    request.source = [&] {
      ++calls;
      return c.answer;
    };
  }
  EXPECT_EQ(RecordFile(*bench.volume, request, &log).outcome, c.expected);
  EXPECT_EQ(calls, c.has_source ? 1 : 0);

  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back(), test::Begun(Step::kReadHostFile));
  // Only the FDT was written, into a sector the DAT still marks free.
  EXPECT_TRUE(BytesEqual(std::span(bench.medium.bytes).first(10 * 512),
                         std::span(before).first(10 * 512)));
  EXPECT_TRUE(BytesEqual(std::span(bench.medium.bytes).subspan(11 * 512),
                         std::span(before).subspan(11 * 512)));
  EXPECT_TRUE(HasSignature(bench.sector(10), "FDT"));
}

INSTANTIATE_TEST_SUITE_P(
    HostFiles, RecordHostFileTest,
    ::testing::Values(
        HostCase{
            "SaysChanged",
            {{}, 0, true},
            Outcome::Refused(Failure::kHostFileChanged, Step::kReadHostFile)},
        // A source that gives other than the length chosen has changed too,
        // whatever it says.
        HostCase{
            "GivesFewerBytes",
            {Pattern(999), 0, false},
            Outcome::Refused(Failure::kHostFileChanged, Step::kReadHostFile)},
        HostCase{
            "GivesMoreBytes",
            {Pattern(1001), 0, false},
            Outcome::Refused(Failure::kHostFileChanged, Step::kReadHostFile)},
        HostCase{"Missing",
                 {{}, ENOENT, false},
                 Outcome::TransferFailed(Step::kReadHostFile, ENOENT)},
        HostCase{"AFolder",
                 {{}, EISDIR, false},
                 Outcome::TransferFailed(Step::kReadHostFile, EISDIR)},
        HostCase{"NoSource",
                 {},
                 Outcome::TransferFailed(Step::kReadHostFile, EINVAL),
                 false}),
    [](const auto& row) { return std::string(row.param.label); });

struct FailCase {
  const char* label;
  Transfer::Kind kind;
  uint32_t sector;
  int occurrence;  // which transfer of that kind and sector fails, from 1
  Step step;
  bool tables_written;  // whether the DAT on the medium changed before it
};
void PrintTo(const FailCase& c, std::ostream* out) { *out << c.label; }

class RecordTransferFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(RecordTransferFailureTest, NamesTheStepAndStopsThere) {
  const FailCase& c = GetParam();
  FileBench bench;
  const std::vector<uint8_t> dat_before = {bench.dat().begin(),
                                           bench.dat().end()};
  const std::vector<uint8_t> mat_before = {bench.sector(1).begin(),
                                           bench.sector(1).end()};
  // Armed once mounted, so that the mount's own reads pass.
  auto armed = std::make_shared<bool>(false);
  auto seen = std::make_shared<int>(0);
  test::FailingDevice failing(
      bench.medium, [c, armed, seen](const Transfer& t) {
        return *armed && t.kind == c.kind && t.first == c.sector &&
               ++*seen == c.occurrence;
      });
  bench.Remount(&failing);
  *armed = true;
  test::EventLog log;

  EXPECT_EQ(bench.Record("A", Pattern(1000), kRoot, &log).outcome,
            Outcome::TransferFailed(c.step, 5));
  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back(), test::Begun(c.step));
  EXPECT_EQ(static_cast<bool>(BytesEqual(bench.dat(), dat_before)),
            !c.tables_written);
  if (!c.tables_written) {
    EXPECT_TRUE(BytesEqual(bench.sector(1), mat_before));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RecordTransferFailureTest,
    ::testing::Values(
        FailCase{"DescriptorCheck", Transfer::kRead, 8, 1,
                 Step::kReadParentDescriptor, false},
        FailCase{"SlotCheck", Transfer::kRead, 9, 1, Step::kReadParentData,
                 false},
        FailCase{"Fdt", Transfer::kWrite, 10, 1, Step::kWriteFdt, false},
        FailCase{"Data", Transfer::kWrite, 11, 1, Step::kWriteFileData, false},
        FailCase{"ReadMat", Transfer::kRead, 1, 1, Step::kReadMat, false},
        FailCase{"WriteDat", Transfer::kWrite, 2, 1, Step::kWriteDat, false},
        FailCase{"WriteMat", Transfer::kWrite, 1, 1, Step::kWriteMat, true},
        // Past the commit: the run is allocated and no directory lists it.
        FailCase{"ReadRdt", Transfer::kRead, 8, 2, Step::kReadParentDescriptor,
                 true},
        FailCase{"WriteRdt", Transfer::kWrite, 8, 1,
                 Step::kWriteParentDescriptor, true},
        FailCase{"ReadRootData", Transfer::kRead, 9, 2, Step::kReadParentData,
                 true},
        FailCase{"WriteRootData", Transfer::kWrite, 9, 1,
                 Step::kWriteParentData, true}),
    [](const auto& row) { return std::string(row.param.label); });

// A raw drive takes at most 63 sectors a call, so a file's data must move a
// sector at a time however large the file is.
// A file's data moves in runs as long as the device takes: one run on a
// device without a limit, runs of the limit and a rest on one with a limit;
// the copy out reads it back the same way. Each run lands where it belongs.
TEST(RecordFileTest, DataMovesInRunsOfTheDevicesLimit) {
  struct Case {
    int32_t limit;  // 0: the memory device's own
    std::vector<int32_t> runs;
  };
  // Six is the least any device takes: the DAT moves in one call.
  std::vector<int32_t> sixes(10, 6);
  sixes.push_back(5);
  for (const Case& c :
       {Case{0, {65}}, Case{63, {63, 2}}, Case{65, {65}}, Case{64, {64, 1}},
        Case{6, sixes}, Case{20, {20, 20, 20, 5}}}) {
    SCOPED_TRACE(c.limit);
    FileBench bench;
    bench.recorder.max_sectors = c.limit;
    const std::vector<uint8_t> bytes = Pattern(64 * 512 + 1);
    test::EventLog log;
    Result<uint32_t> recorded = bench.Record("BIG.BIN", bytes, kRoot, &log);
    ASSERT_TRUE(recorded.ok());
    std::vector<Transfer> expected;
    uint32_t first = 11;
    for (int32_t run : c.runs) {
      expected.push_back({Transfer::kWrite, first, run});
      first += static_cast<uint32_t>(run);
    }
    std::vector<Transfer> data_writes;
    std::copy_if(
        bench.recorder.transfers.begin(), bench.recorder.transfers.end(),
        std::back_inserter(data_writes), [](const Transfer& t) {
          return t.kind == Transfer::kWrite && t.first >= 11 && t.first <= 75;
        });
    EXPECT_EQ(data_writes, expected);
    // Still one step for all the data.
    EXPECT_EQ(std::count(log.events.begin(), log.events.end(),
                         test::Begun(Step::kWriteFileData)),
              1);

    bench.Remount();
    bench.recorder.max_sectors = c.limit;
    Result<FileCopy> copied = ReadFileForCopy(*bench.volume, 10, "");
    ASSERT_TRUE(copied.ok());
    for (Transfer& t : expected) t.kind = Transfer::kRead;
    expected.insert(expected.begin(), {Transfer::kRead, 10, 1});
    EXPECT_EQ(bench.recorder.transfers, expected);
    EXPECT_TRUE(BytesEqual(copied.value.bytes, bytes));
  }
}

// A failed run ends the move there: the runs after it are not tried.
TEST(RecordFileTest, AFailedRunEndsTheData) {
  FileBench bench;
  FailingDevice failing(bench.medium, [](const Transfer& t) {
    return t.kind == Transfer::kWrite && t.first == 11 + 20;
  });
  RecordingDevice limited(failing);
  limited.max_sectors = 20;
  bench.Remount(&limited);
  Result<uint32_t> recorded = bench.Record("BIG.BIN", Pattern(64 * 512 + 1));
  EXPECT_EQ(recorded.outcome, Outcome::TransferFailed(Step::kWriteFileData, 5));
  // The failed run was the last transfer asked for; the one before it was
  // the first run, which went through.
  EXPECT_EQ(limited.transfers.back(), (Transfer{Transfer::kWrite, 31, 20}));
  EXPECT_EQ(failing.passed.back(), (Transfer{Transfer::kWrite, 11, 20}));
}

}  // namespace
}  // namespace vq2
