// Mounting a volume: what is read, in which order, into which state, and
// what a failed or refused read leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/templates.h"
#include "vq2/volume.h"

namespace vq2 {
namespace {

using test::BytesEqual;
using test::SectorOf;
using test::Transfer;

// A new volume's bytes, built once per test program.
std::vector<uint8_t> NewVolume() {
  // The bytes are built on the first call and copied on each return, so a test can damage its own
  // image without changing what the next test gets.
  static const std::vector<uint8_t> bytes = test::NewVolumeBytes();
  return bytes;
}

// Fails the test when a transfer is handed a buffer smaller than its count
// of sectors, then forwards it.
class BufferCheckingDevice final : public SectorDevice {
 public:
  // Keeps a reference, so the inner device has to outlive this one; Bench sees to that by
  // declaring the medium before the checker.
  explicit BufferCheckingDevice(SectorDevice& inner) : inner_(inner) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    Check(count, buffer.size());
    return inner_.Read(first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    Check(count, buffer.size());
    return inner_.Write(first, count, buffer);
  }

 private:
  // Both directions share this check. It reports with ADD_FAILURE, which does not return from the
  // caller, so the transfer still goes through and the test goes on to show its own results. For
  // example, 6 sectors into a buffer of 2560 bytes is reported, since 6 * 512 = 3072.
  static void Check(int32_t count, std::size_t size) {
    // The count is tested for being positive first: a negative one cast to std::size_t would
    // become huge and be reported as a short buffer. Zero and negative counts are forwarded
    // unreported.
    if (count > 0 && static_cast<std::size_t>(count) * kSectorSize > size) {
      ADD_FAILURE() << "a transfer of " << count << " sectors into " << size
                    << " bytes";
    }
  }
  SectorDevice& inner_;
};

// A volume on a chain of devices: the volume talks to the recorder, which passes each transfer to
// the checker and that to the medium. With the recorder nearest the volume, a request that the
// medium turns down is still on record, which the failure tests rely on. Each device refers to the
// next, so a Bench has to stay where it was built.
struct Bench {
  explicit Bench(std::vector<uint8_t> image = NewVolume(),
                 const Profile& profile = kKivoProfile)
      : medium(std::move(image)),
        checker(medium),
        recorder(checker),
        volume(recorder, profile, fixed.services()) {}

  // The order of these members is the order of construction, whatever the initializer list says.
  // The services and all three devices must stand before the volume, which is handed them in its
  // constructor, and they are destroyed after it.
  test::FixedServices fixed;
  test::MemoryDevice medium;
  BufferCheckingDevice checker;
  test::RecordingDevice recorder;
  Volume volume;
};

// Shorthand for an expected transfer: Read(2, 6) stands for a read of sectors 2 to 7.
constexpr Transfer Read(uint32_t first, int32_t count) {
  return {Transfer::kRead, first, count};
}

TEST(MountTest, NewVolumeState) {
  Bench bench;
  // An ASSERT, since the values below mean nothing after a failed mount.
  ASSERT_EQ(bench.volume.Mount(), Outcome::Success());
  const VolumeState& state = bench.volume.state();
  EXPECT_EQ(state.mat_address, 1u);
  EXPECT_EQ(state.dat_address, 2u);
  EXPECT_EQ(state.dat_sector_count, 6u);
  EXPECT_EQ(state.rdt_address, 8u);
  EXPECT_EQ(state.volume_size, 2880u);
  // Ten of the 2880 sectors are taken: the boot sector 0, the MAT 1, the DAT 2 to 7, the RDT 8 and
  // the root's data sector 9.
  EXPECT_EQ(state.free_sector_count, 2870u);
  EXPECT_EQ(state.startup_fdt_address, 0u);
  EXPECT_EQ(state.volume_name, "NO NAME");
  EXPECT_EQ(state.volume_serial, 0x44332211u);  // bytes 11 22 33 44
  EXPECT_EQ(state.current_directory_path, "/");
  EXPECT_EQ(state.current_directory_address, 8u);
  EXPECT_EQ(state.current_directory_serial, 0x44332211u);
  EXPECT_EQ(bench.volume.OperationSystemName(), "QM-CORVANE v1.0b");
}

TEST(MountTest, ReadsBootMatDatRdtInThatOrderIntoTheBuffers) {
  Bench bench;
  ASSERT_TRUE(bench.volume.Mount().ok());
  // Comparing the whole vector also catches a repeated or an additional read. The order follows
  // from the data: the boot sector gives the addresses of the MAT and the RDT, and the MAT gives
  // the address and length of the DAT.
  EXPECT_EQ(
      bench.recorder.transfers,
      (std::vector<Transfer>{Read(0, 1), Read(1, 1), Read(2, 6), Read(8, 1)}));
  std::vector<uint8_t>& medium = bench.medium.bytes;
  EXPECT_TRUE(BytesEqual(bench.volume.boot_sector(), SectorOf(medium, 0)));
  EXPECT_TRUE(BytesEqual(bench.volume.mat(), SectorOf(medium, 1)));
  // The DAT begins at sector 2, which is byte 2 * 512 = 1024 of the image.
  EXPECT_TRUE(BytesEqual(bench.volume.dat_table(),
                         std::span(medium).subspan(1024, kDatBytes)));
  EXPECT_TRUE(BytesEqual(bench.volume.rdt(), SectorOf(medium, 8)));
}

// Each structure behind the boot sector is moved and each number changed, so a mount that fell
// back on the values of a new volume would fail here. The originals stay at sectors 1, 2 and 8,
// where a read of the wrong place would still find plausible data.
TEST(MountTest, TakesEveryValueFromTheMedium) {
  std::vector<uint8_t> image = test::NewVolumeBytes("", "MOVED");
  // Boot sector: startup FDT 42, MAT at 100, RDT at 300.
  WriteU32(SectorOf(image, 0), 20, 42);
  WriteU32(SectorOf(image, 0), 24, 100);
  WriteU32(SectorOf(image, 0), 28, 300);
  // MAT at 100: 2000 sectors, DAT at 200 for 3 sectors, 1234 free.
  std::copy_n(image.begin() + 512, 512, image.begin() + 100 * 512);
  // The copy brings along the MAT's other contents; just these four fields differ from the
  // original at sector 1.
  WriteU32(SectorOf(image, 100), 4, 2000);
  WriteU32(SectorOf(image, 100), 12, 200);
  WriteU32(SectorOf(image, 100), 16, 3);
  WriteU32(SectorOf(image, 100), 20, 1234);
  // A fill that marks these three sectors, so that the last check can tell that the DAT buffer was
  // loaded from sector 200.
  std::fill_n(image.begin() + 200 * 512, 3 * 512, uint8_t{0x5D});
  // RDT at 300, naming itself 301, serial 01 02 03 04.
  std::copy_n(image.begin() + 8 * 512, 512, image.begin() + 300 * 512);
  // The RDT lies at 300 but records 301. The two differ on purpose: rdt_address has to come from
  // the boot sector (300) and current_directory_address from the RDT itself (301).
  WriteU32(SectorOf(image, 300), 8, 301);
  WriteU32(SectorOf(image, 300), 28, 0x04030201);
  Bench bench(std::move(image));

  ASSERT_TRUE(bench.volume.Mount().ok());

  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{Read(0, 1), Read(100, 1), Read(200, 3),
                                   Read(300, 1)}));
  const VolumeState& state = bench.volume.state();
  EXPECT_EQ(state.startup_fdt_address, 42u);
  EXPECT_EQ(state.mat_address, 100u);
  EXPECT_EQ(state.dat_address, 200u);
  EXPECT_EQ(state.dat_sector_count, 3u);
  EXPECT_EQ(state.rdt_address, 300u);
  EXPECT_EQ(state.volume_size, 2000u);
  EXPECT_EQ(state.free_sector_count, 1234u);
  EXPECT_EQ(state.volume_name, "MOVED");
  EXPECT_EQ(state.volume_serial, 0x04030201u);
  EXPECT_EQ(state.current_directory_serial, 0x04030201u);
  // The current directory is where the RDT says it lies.
  EXPECT_EQ(state.current_directory_address, 301u);
  // Three sectors were read into a buffer that has room for six, so the comparison stops after 3 *
  // 512 = 1536 bytes.
  EXPECT_TRUE(test::AllBytesAre(bench.volume.dat_table().first(3 * 512), 0x5D));
}

// Blanks at both ends survive the mount; trimming is no part of it.
TEST(MountTest, VolumeNameIsKeptAsStored) {
  std::vector<uint8_t> image = NewVolume();
  SetDescriptorName(SectorOf(image, 8), "  SPACED  ");
  Bench bench(std::move(image));
  ASSERT_TRUE(bench.volume.Mount().ok());
  EXPECT_EQ(bench.volume.state().volume_name, "  SPACED  ");
}

// --- Failures
// ------------------------------------------------------------------

// A state that no mount of the test volumes produces, to see what a failed
// mount leaves of it.
VolumeState EarlierState() {
  // The addresses and sizes run from 1111 to 1117 without a repeat, so a value stored in the wrong
  // field shows up. The DAT count of 3 differs from the 6 of a new volume for the same reason.
  VolumeState state;
  state.mat_address = 1111;
  state.dat_address = 1112;
  state.dat_sector_count = 3;
  state.rdt_address = 1113;
  state.volume_size = 1114;
  state.free_sector_count = 1115;
  state.startup_fdt_address = 1116;
  state.volume_name = "EARLIER";
  state.volume_serial = 0xE0E1E2E3;
  state.current_directory_path = "/EARLIER";
  state.current_directory_address = 1117;
  state.current_directory_serial = 0xE4E5E6E7;
  return state;
}

using Edit = void (*)(std::vector<uint8_t>&);

// One row of the table below: the edit is applied to a new volume, the state is preset to
// EarlierState(), and the mount must then fail at the step with the code, after exactly these
// transfers. The rows are filled by position, so the order of the fields matters.
struct MountFailureCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores, and no two
  // rows may share one.
  const char* label;
  // A plain function pointer, so the lambdas in the rows cannot capture anything and each writes
  // out its own sector and offset.
  Edit edit;  // damage done to a new volume
  Step step;
  int32_t code;
  std::vector<Transfer> transfers;
  VolumeState expected;  // EarlierState() with what the mount set
};
// Test names and failure messages show the label only.
void PrintTo(const MountFailureCase& c, std::ostream* out) { *out << c.label; }

// Lets a row name just the fields that the mount sets before it fails. Whatever the change leaves
// alone is expected to keep its earlier value, so a field set too soon fails the test as well.
VolumeState Earlier(void (*change)(VolumeState&)) {
  VolumeState state = EarlierState();
  change(state);
  return state;
}

class MountFailureTest : public ::testing::TestWithParam<MountFailureCase> {};

TEST_P(MountFailureTest, StopsAtTheStepAndKeepsWhatWasSetBefore) {
  const MountFailureCase& c = GetParam();
  std::vector<uint8_t> image = NewVolume();
  c.edit(image);
  Bench bench(std::move(image));
  // Has to come before the mount: it is what makes an untouched field distinguishable from one the
  // mount wrote or cleared.
  bench.volume.state() = EarlierState();
  // Taken after the edit, so the last comparison shows that the failed mount wrote nothing to the
  // medium.
  const std::vector<uint8_t> before = bench.medium.bytes;

  // An EXPECT, so that a wrong outcome still lets the transfers and the state be compared, which
  // tells how far the mount got.
  EXPECT_EQ(bench.volume.Mount(),
            (Outcome{Failure::kTransfer, c.step, c.code}));
  EXPECT_EQ(bench.recorder.transfers, c.transfers);

  const VolumeState& state = bench.volume.state();
  const VolumeState& expected = c.expected;
  EXPECT_EQ(state.mat_address, expected.mat_address);
  EXPECT_EQ(state.dat_address, expected.dat_address);
  EXPECT_EQ(state.dat_sector_count, expected.dat_sector_count);
  EXPECT_EQ(state.rdt_address, expected.rdt_address);
  EXPECT_EQ(state.volume_size, expected.volume_size);
  EXPECT_EQ(state.free_sector_count, expected.free_sector_count);
  EXPECT_EQ(state.startup_fdt_address, expected.startup_fdt_address);
  EXPECT_EQ(state.volume_name, expected.volume_name);
  EXPECT_EQ(state.volume_serial, expected.volume_serial);
  EXPECT_EQ(state.current_directory_path, expected.current_directory_path);
  EXPECT_EQ(state.current_directory_address,
            expected.current_directory_address);
  EXPECT_EQ(state.current_directory_serial, expected.current_directory_serial);
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
}

// Together the rows show when the state changes. An address or count is stored as soon as the
// sector holding it has been read, before it is used for the next read. The volume size, free
// count, startup FDT, name and serials keep their earlier values in every row, even when only the
// RDT is left to read.
INSTANTIATE_TEST_SUITE_P(
    Damage, MountFailureTest,
    ::testing::Values(
        MountFailureCase{"AllZeroImage",
                         [](std::vector<uint8_t>& image) {
                           // With no signature to stop it, the mount takes 0 as the MAT's address
                           // and reads sector 0 a second time. That gives a DAT of 0 sectors,
                           // which is refused without a transfer, so the failure is told at the
                           // DAT and not at the boot sector.
                           std::fill(image.begin(), image.end(), uint8_t{0});
                         },
                         Step::kReadDat,
                         -1,
                         {Read(0, 1), Read(0, 1)},
                         Earlier([](VolumeState& s) {
                           s.mat_address = 0;
                           s.dat_address = 0;
                           s.dat_sector_count = 0;
                         })},
        // The DAT buffer holds 6 sectors; 200 is refused before any transfer.
        MountFailureCase{"DatCount200",
                         [](std::vector<uint8_t>& image) {
                           WriteU32(SectorOf(image, 1), 16, 200);
                         },
                         Step::kReadDat,
                         -1,
                         {Read(0, 1), Read(1, 1)},
                         Earlier([](VolumeState& s) {
                           s.mat_address = 1;
                           s.dat_address = 2;
                           // The count is stored before it is refused, so the state holds 200
                           // although no DAT was read.
                           s.dat_sector_count = 200;
                         })},
        MountFailureCase{"DatCount7",
                         [](std::vector<uint8_t>& image) {
                           // The smallest count that is too large: 7 sectors are 3584 bytes, and
                           // the buffer has 3072.
                           WriteU32(SectorOf(image, 1), 16, 7);
                         },
                         Step::kReadDat,
                         -1,
                         {Read(0, 1), Read(1, 1)},
                         Earlier([](VolumeState& s) {
                           s.mat_address = 1;
                           s.dat_address = 2;
                           s.dat_sector_count = 7;
                         })},
        MountFailureCase{"MatPastTheLastSector",
                         [](std::vector<uint8_t>& image) {
                           // Sectors are numbered 0 to 2879, so 2880 is the first one past the
                           // end. Unlike a DAT count, an address is not checked beforehand: the
                           // read is requested, and the failure comes back from it.
                           WriteU32(SectorOf(image, 0), 24, 2880);
                         },
                         Step::kReadMat,
                         -1,
                         {Read(0, 1), Read(2880, 1)},
                         Earlier([](VolumeState& s) { s.mat_address = 2880; })},
        MountFailureCase{"MatAt5000",
                         [](std::vector<uint8_t>& image) {
                           WriteU32(SectorOf(image, 0), 24, 5000);
                         },
                         Step::kReadMat,
                         -1,
                         {Read(0, 1), Read(5000, 1)},
                         Earlier([](VolumeState& s) { s.mat_address = 5000; })},
        MountFailureCase{"DatPastTheLastSector",
                         [](std::vector<uint8_t>& image) {
                           // The count stays at 6, so the request does go out, as Read(2880, 6).
                           WriteU32(SectorOf(image, 1), 12, 2880);
                         },
                         Step::kReadDat,
                         -1,
                         {Read(0, 1), Read(1, 1), Read(2880, 6)},
                         Earlier([](VolumeState& s) {
                           s.mat_address = 1;
                           s.dat_address = 2880;
                           s.dat_sector_count = 6;
                         })},
        // The current directory is set to the RDT's address before the read.
        MountFailureCase{"RdtPastTheLastSector",
                         [](std::vector<uint8_t>& image) {
                           WriteU32(SectorOf(image, 0), 28, 2880);
                         },
                         Step::kReadRdt,
                         -1,
                         {Read(0, 1), Read(1, 1), Read(2, 6), Read(2880, 1)},
                         Earlier([](VolumeState& s) {
                           s.mat_address = 1;
                           s.dat_address = 2;
                           s.dat_sector_count = 6;
                           s.rdt_address = 2880;
                           s.current_directory_path = "/";
                           // The serial of the current directory is not listed here: it is taken
                           // from the RDT, which could not be read, so the earlier one stays.
                           s.current_directory_address = 2880;
                         })}),
    [](const auto& row) { return std::string(row.param.label); });

// Googletest puts the table's tests under Damage/MountFailureTest, so the plain tests of this name
// form a suite of their own.
TEST(MountFailureTest, FailedRdtReadLeavesTheRdtBufferWithoutSignature) {
  std::vector<uint8_t> image = NewVolume();
  WriteU32(SectorOf(image, 0), 28, 2880);
  Bench bench(std::move(image));
  // The volume starts with a built RDT in its buffer.
  ASSERT_TRUE(HasSignature(bench.volume.rdt(), "RDT"));
  EXPECT_FALSE(bench.volume.Mount().ok());
  // The three bytes where "RDT" stood are zero, so after the failure the RDT built at the start
  // cannot be mistaken for one read from the medium.
  EXPECT_TRUE(BytesEqual(bench.volume.rdt().first(3), test::Hex("00 00 00")));
}

// Each of the four reads fails in turn with code 13. The outcome must carry that code unchanged
// next to the step, and the transfers that got through must be those before the failing one, so
// nothing is read after a failure.
TEST(MountFailureTest, ReadFailuresNameTheirStep) {
  struct Case {
    Transfer failing;
    Step step;
    std::vector<Transfer> passed;
  };
  const Case cases[] = {
      {Read(0, 1), Step::kReadBootSector, {}},
      {Read(1, 1), Step::kReadMat, {Read(0, 1)}},
      {Read(2, 6), Step::kReadDat, {Read(0, 1), Read(1, 1)}},
      {Read(8, 1), Step::kReadRdt, {Read(0, 1), Read(1, 1), Read(2, 6)}},
  };
  for (const Case& c : cases) {
    // Built anew for each case in place of a Bench, because the failing device has to sit between
    // the volume and the medium.
    test::MemoryDevice medium(NewVolume());
    test::FailingDevice device(
        medium, [&](const Transfer& t) { return t == c.failing; }, 13);
    test::FixedServices fixed;
    Volume volume(device, kKivoProfile, fixed.services());
    EXPECT_EQ(volume.Mount(), (Outcome{Failure::kTransfer, c.step, 13}))
        << c.failing;
    EXPECT_EQ(device.passed, c.passed) << c.failing;
  }
}

// Here the DAT starts inside the image and ends outside: sectors 2877 to 2879 exist, 2880 to 2882
// do not. A partial read has to count as a failure, and it is tried on a real image file.
TEST(MountFailureTest, DatRunningPastTheImageEndFailsAtTheDatRead) {
  // Declared first and so destroyed last, after the store that works on a file inside it.
  test::TempDir dir;
  const std::filesystem::path path = dir / "damaged.img";
  std::vector<uint8_t> image = NewVolume();
  WriteU32(SectorOf(image, 1), 12, 2877);  // six sectors from 2877
  test::WriteFileBytes(path, image);
  host::ImageSectorStore store(path);
  test::FixedServices fixed;
  Volume volume(store, kKivoProfile, fixed.services());

  Outcome outcome = volume.Mount();

  EXPECT_EQ(outcome.failure, Failure::kTransfer);
  EXPECT_EQ(outcome.step, Step::kReadDat);
  // The image file store reports a positive code here, where the device in memory gives -1, so
  // only the sign is checked.
  EXPECT_GT(outcome.code, 0);
  // 2880 * 512 bytes: the read past the end did not make the file longer.
  EXPECT_EQ(std::filesystem::file_size(path), 1474560u);
}

TEST(MountTest, ImageFileOfANewVolumeMounts) {
  test::TempDir dir;
  const std::filesystem::path path = dir / "new.img";
  test::WriteFileBytes(path, test::NewVolumeBytes("VQ2", "FLOPPY"));
  host::ImageSectorStore store(path);
  test::FixedServices fixed;
  Volume volume(store, kKivoProfile, fixed.services());
  ASSERT_EQ(volume.Mount(), Outcome::Success());
  EXPECT_EQ(volume.OperationSystemName(), "VQ2");
  EXPECT_EQ(volume.state().volume_name, "FLOPPY");
  EXPECT_EQ(volume.state().free_sector_count, 2870u);
}

// --- The drive program's mount
// -------------------------------------------------

TEST(DiskKivoMountTest, UsesTheBootSectorInMemory) {
  std::vector<uint8_t> image = test::NewVolumeBytes("ON DISK", "");
  // A MAT copy at 100 that only the boot sector in memory points to.
  std::copy_n(image.begin() + 512, 512, image.begin() + 100 * 512);
  // The number that tells the two MATs apart: the one at sector 1 still says 2870 free. The copy
  // keeps the DAT's address, so the DAT is still read from sector 2.
  WriteU32(SectorOf(image, 100), 20, 1000);
  std::vector<uint8_t> boot(image.begin(), image.begin() + 512);
  SetOperationSystemName(SectorOf(boot, 0), "IN MEMORY");
  WriteU32(SectorOf(boot, 0), 20, 77);
  WriteU32(SectorOf(boot, 0), 24, 100);
  Bench bench(std::move(image), kDiskKivoProfile);
  // Has to come before the mount, which with this profile starts from the boot sector it finds in
  // memory.
  bench.volume.UseBootSector(SectorOf(boot, 0));

  ASSERT_TRUE(bench.volume.Mount().ok());

  // There is no Read(0, 1): the boot sector on the medium, with its name "ON DISK" and its MAT at
  // 1, is not consulted.
  EXPECT_EQ(bench.recorder.transfers,
            (std::vector<Transfer>{Read(100, 1), Read(2, 6), Read(8, 1)}));
  EXPECT_EQ(bench.volume.OperationSystemName(), "IN MEMORY");
  EXPECT_EQ(bench.volume.state().mat_address, 100u);
  EXPECT_EQ(bench.volume.state().free_sector_count, 1000u);
  EXPECT_EQ(bench.volume.state().startup_fdt_address, 77u);
  EXPECT_EQ(bench.volume.state().current_directory_path, "/");
  EXPECT_EQ(bench.volume.state().current_directory_address, 8u);
}

// The counterpart of the RdtPastTheLastSector row. With kKivoProfile the current directory has
// already become "/" at 2880 when the RDT read fails; with this profile it still has its earlier
// path and address.
TEST(DiskKivoMountTest, FailedRdtReadLeavesTheCurrentDirectory) {
  std::vector<uint8_t> image = NewVolume();
  Bench bench(std::move(image), kDiskKivoProfile);
  // Copied from the medium, since the image itself was moved into the bench.
  std::vector<uint8_t> boot(bench.medium.bytes.begin(),
                            bench.medium.bytes.begin() + 512);
  WriteU32(boot, 28, 2880);
  bench.volume.UseBootSector(SectorOf(boot, 0));
  bench.volume.state() = EarlierState();

  EXPECT_EQ(bench.volume.Mount(),
            (Outcome{Failure::kTransfer, Step::kReadRdt, -1}));

  // The RDT's address is stored before the read here too; it is the current directory that waits
  // for the read to succeed.
  EXPECT_EQ(bench.volume.state().rdt_address, 2880u);
  EXPECT_EQ(bench.volume.state().current_directory_path, "/EARLIER");
  EXPECT_EQ(bench.volume.state().current_directory_address, 1117u);
}

}  // namespace
}  // namespace vq2
