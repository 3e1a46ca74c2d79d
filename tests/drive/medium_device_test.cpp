// The chosen medium and the dispatch: requests go to the raw drive until an
// image is accepted, and to the image from then on; what each mode returns;
// the requests refused before the drive is opened; the choice of an image.
#include "vq2/drive/medium_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "stand_in_device.h"
#include "test_support.h"
#include "vq2/files.h"
#include "vq2/host/image_device.h"
#include "vq2/volume.h"

namespace vq2::drive {
namespace {

using test::PatternBytes;
using test::RecordingHook;
using vq2::test::BytesEqual;

std::span<const uint8_t> BytesAt(const std::vector<uint8_t>& bytes,
                                 std::size_t offset, std::size_t size) {
  return std::span(bytes).subspan(offset, size);
}

class MediumDeviceTest : public ::testing::Test {
 protected:
  MediumDeviceTest()
      : image_path_(drives_ / "chosen.img"),
        image_(PatternBytes(1474560, 100)),
        medium_(RawDrive(drives_.paths()),
                {host::ReadImageSectors, host::WriteImageSectors}) {
    vq2::test::WriteFileBytes(image_path_, image_);
    medium_.raw_drive().set_hook(&hook_);
  }

  ImageChoice ChooseImage(const std::filesystem::path& path) {
    return medium_.ChooseImageFile({ImageDialogAnswer::End::kChosen, path});
  }

  test::StandInDrives drives_;
  std::filesystem::path image_path_;
  std::vector<uint8_t> image_;
  RecordingHook hook_;
  MediumDevice medium_;
};

TEST_F(MediumDeviceTest, StartsWithNoMediumChosen) {
  EXPECT_EQ(medium_.selected_drive(), "");
  EXPECT_TRUE(medium_.chosen_image_path().empty());
  EXPECT_FALSE(medium_.image_mode());
}

TEST_F(MediumDeviceTest, DriveModeReadsAndWritesTheSelectedDrive) {
  medium_.set_selected_drive("A:");
  std::vector<uint8_t> buffer(512);
  ASSERT_EQ(medium_.Read(2879, 1, buffer), 0);
  EXPECT_TRUE(BytesEqual(buffer, BytesAt(drives_.original(), 1474048, 512)));

  std::vector<uint8_t> data = PatternBytes(512, 200);
  ASSERT_EQ(medium_.Write(7, 1, data), 0);
  std::vector<uint8_t> expected = drives_.original();
  std::copy(data.begin(), data.end(), expected.begin() + 3584);
  EXPECT_TRUE(BytesEqual(drives_.DeviceBytes(), expected));
}

TEST_F(MediumDeviceTest, SixSectorsInDriveModeAreOneRawReadOf3072Bytes) {
  std::vector<uint8_t> dat(3072, 0xEE);
  ASSERT_EQ(medium_.ReadSector("A:", 2, 6, dat), 0);
  EXPECT_TRUE(BytesEqual(dat, BytesAt(drives_.original(), 1024, 3072)));
  std::vector<HostCallEvent> reads = hook_.EventsOf(HostCall::kRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].offset, 1024u);
  EXPECT_EQ(reads[0].length, 3072u);

  hook_.events.clear();
  ASSERT_EQ(medium_.WriteSector("A:", 2, 6, PatternBytes(3072, 200)), 0);
  std::vector<HostCallEvent> writes = hook_.EventsOf(HostCall::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].length, 3072u);
}

// The drive text given is the one used: the selected drive only serves the
// SectorDevice calls.
TEST_F(MediumDeviceTest, ReadSectorUsesTheDriveTextItIsGiven) {
  medium_.set_selected_drive("B:");
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(medium_.ReadSector("A:", 0, 1, buffer), 0);
  EXPECT_EQ(medium_.Read(0, 1, buffer), -1);
}

TEST_F(MediumDeviceTest, AMissingDriveGivesMinusOneForReadAndWrite) {
  std::vector<uint8_t> buffer(512, 0xEE);
  for (const char* drive : {"B:", ""}) {
    SCOPED_TRACE(drive);
    medium_.set_selected_drive(drive);
    EXPECT_EQ(medium_.Read(0, 1, buffer), -1);
    EXPECT_EQ(medium_.Write(0, 1, buffer), -1);
  }
  EXPECT_EQ(buffer, std::vector<uint8_t>(512, 0xEE));
}

TEST_F(MediumDeviceTest, AShortRawReadFailsAndCopiesNothing) {
  // Six sectors from 2878: the device holds only two of them.
  std::vector<uint8_t> buffer(3072, 0xEE);
  EXPECT_EQ(medium_.ReadSector("A:", 2878, 6, buffer), -1);
  EXPECT_EQ(buffer, std::vector<uint8_t>(3072, 0xEE));
  // It was a real read that came back short, not a refusal.
  std::vector<HostCallEvent> reads = hook_.EventsOf(HostCall::kRead);
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0].result, 1024);
}

TEST_F(MediumDeviceTest, AFailedRawWriteGivesMinusOneAndIsNotTriedAgain) {
  // Only the first write fails: a second try would have written.
  hook_.fail_first[HostCall::kWrite] = 1;
  int told = 0;
  medium_.set_fault_listener(
      [&told](std::string_view, const DriveFault&) { ++told; });
  EXPECT_EQ(medium_.WriteSector("A:", 0, 1, PatternBytes(512, 200)), -1);
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
  EXPECT_EQ(hook_.EventsOf(HostCall::kWrite).size(), 1u);
  EXPECT_EQ(told, 1);
}

// A drive read that fails is tried again three times: a read failing k
// times in a row succeeds while k is at most 3, with k + 1 reads, and the
// fault listener hears only of a read that failed for good.
TEST_F(MediumDeviceTest, AFailedReadIsTriedAgainThreeTimes) {
  struct Case {
    int failing;
    int32_t result;
    std::size_t reads;
    int told;
  };
  for (const Case& c : {Case{0, 0, 1, 0}, Case{1, 0, 2, 0}, Case{3, 0, 4, 0},
                        Case{4, -1, 4, 1}, Case{9, -1, 4, 1}}) {
    SCOPED_TRACE(c.failing);
    RecordingHook hook;
    hook.fail_first[HostCall::kRead] = c.failing;
    medium_.raw_drive().set_hook(&hook);
    int told = 0;
    medium_.set_fault_listener(
        [&told](std::string_view, const DriveFault&) { ++told; });
    std::vector<uint8_t> buffer(512, 0xEE);
    EXPECT_EQ(medium_.ReadSector("A:", 3, 1, buffer), c.result);
    EXPECT_EQ(hook.EventsOf(HostCall::kOpenForReading).size(), c.reads);
    EXPECT_EQ(told, c.told);
    const std::vector<uint8_t> untouched(512, 0xEE);
    EXPECT_TRUE(BytesEqual(buffer, c.result == 0
                                       ? BytesAt(drives_.original(), 1536, 512)
                                       : std::span<const uint8_t>(untouched)));
  }
  medium_.raw_drive().set_hook(nullptr);
}

TEST_F(MediumDeviceTest, ADriveWithoutADeviceIsReadOnce) {
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(medium_.ReadSector("B:", 0, 1, buffer), -1);
  EXPECT_EQ(hook_.EventsOf(HostCall::kOpenForReading).size(), 1u);
}

struct RefusedRequest {
  const char* what;
  uint32_t sector;
  int32_t count;
  std::size_t buffer_size;
};

class RefusedRequestTest
    : public MediumDeviceTest,
      public ::testing::WithParamInterface<RefusedRequest> {};

// A DAT count from a damaged MAT larger than the DAT buffer, or a sector the
// drive cannot take as asked, is refused before the drive is opened: nothing
// is read past the buffer and nothing lands on another sector.
TEST_P(RefusedRequestTest, IsRefusedInDriveModeBeforeTheDriveIsOpened) {
  const RefusedRequest& c = GetParam();
  std::vector<uint8_t> buffer(c.buffer_size, 0xEE);
  EXPECT_EQ(medium_.ReadSector("A:", c.sector, c.count, buffer), -1);
  EXPECT_EQ(medium_.WriteSector("A:", c.sector, c.count, buffer), -1);
  EXPECT_TRUE(hook_.events.empty()) << hook_.events.size() << " host calls";
  EXPECT_EQ(buffer, std::vector<uint8_t>(c.buffer_size, 0xEE));
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RefusedRequestTest,
    ::testing::Values(
        RefusedRequest{"no_sector", 0, 0, 512},
        RefusedRequest{"negative_count", 0, -1, 512},
        RefusedRequest{"seven_sectors_into_the_dat_buffer", 2, 7, 3072},
        RefusedRequest{"two_sectors_into_one", 0, 2, 512},
        RefusedRequest{"64_sectors", 0, 64, 32768},
        RefusedRequest{"count_that_wraps_in_32_bits", 0, 8388609, 32768},
        // Taken as a signed number, this is -2147483648: sector 0.
        RefusedRequest{"sector_past_signed_range", 2147483648u, 1, 512},
        RefusedRequest{"largest_sector", 4294967295u, 1, 512}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(MediumDeviceTest, SixtyThreeSectorsAreTheMostOneRequestMoves) {
  std::vector<uint8_t> buffer(32256);
  EXPECT_EQ(medium_.ReadSector("A:", 0, 63, buffer), 0);
  EXPECT_TRUE(BytesEqual(buffer, BytesAt(drives_.original(), 0, 32256)));
}

TEST_F(MediumDeviceTest, ImageModeGoesToTheImageEvenWithADriveChosen) {
  medium_.set_selected_drive("A:");
  ASSERT_EQ(ChooseImage(image_path_), ImageChoice::kAccepted);

  std::vector<uint8_t> buffer(3072);
  ASSERT_EQ(medium_.Read(2, 6, buffer), 0);
  EXPECT_TRUE(BytesEqual(buffer, BytesAt(image_, 1024, 3072)));
  std::vector<uint8_t> data = PatternBytes(512, 200);
  ASSERT_EQ(medium_.ReadSector("B:", 0, 1, buffer), 0);  // text ignored
  ASSERT_EQ(medium_.Write(2879, 1, data), 0);

  std::vector<uint8_t> expected = image_;
  std::copy(data.begin(), data.end(), expected.begin() + 1474048);
  EXPECT_TRUE(BytesEqual(vq2::test::ReadFileBytes(image_path_), expected));
  EXPECT_EQ(drives_.DeviceBytes(), drives_.original());
  EXPECT_TRUE(hook_.events.empty());
}

// In image mode the result is the store's own: -1 for what it refuses, its
// host error number for a buffer too small.
TEST_F(MediumDeviceTest, ImageModeReturnsTheStoresOwnResult) {
  ASSERT_EQ(ChooseImage(image_path_), ImageChoice::kAccepted);
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(medium_.ReadSector("", 0, 0, buffer), -1);
  EXPECT_EQ(medium_.ReadSector("", 2880, 1, buffer), -1);
  EXPECT_EQ(medium_.ReadSector("", 0, 2, buffer), EOVERFLOW);
  EXPECT_EQ(medium_.WriteSector("", 0, 2, buffer), EOVERFLOW);
}

struct ChoiceCase {
  const char* what;
  ImageDialogAnswer::End end;
  std::size_t file_size;  // 0 with no_file: no file at the path
  bool no_file;
  ImageChoice choice;
  bool keeps_path;
  bool image_mode;
  uint64_t image_size;
};

class ChooseImageFileTest : public MediumDeviceTest,
                            public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChooseImageFileTest, KeepsAnImageOfExactly1474560Bytes) {
  const ChoiceCase& c = GetParam();
  std::filesystem::path path = drives_ / "candidate.img";
  if (!c.no_file) {
    vq2::test::WriteFileBytes(path, PatternBytes(c.file_size, 3));
  }

  EXPECT_EQ(medium_.ChooseImageFile({c.end, path}), c.choice);

  EXPECT_EQ(medium_.chosen_image_path(),
            c.keeps_path ? path : std::filesystem::path());
  EXPECT_EQ(medium_.image_mode(), c.image_mode);
  EXPECT_EQ(medium_.image_size(), c.image_size);
  if (c.image_size != 0) {
    EXPECT_EQ(medium_.image_date(), std::filesystem::last_write_time(path));
  }
}

using End = ImageDialogAnswer::End;
INSTANTIATE_TEST_SUITE_P(
    Choices, ChooseImageFileTest,
    ::testing::Values(ChoiceCase{"image", End::kChosen, 1474560, false,
                                 ImageChoice::kAccepted, true, true, 1474560},
                      ChoiceCase{"one_byte_short", End::kChosen, 1474559, false,
                                 ImageChoice::kNotValid, false, false, 1474559},
                      ChoiceCase{"one_byte_long", End::kChosen, 1474561, false,
                                 ImageChoice::kNotValid, false, false, 1474561},
                      ChoiceCase{"one_sector_short", End::kChosen, 1474048,
                                 false, ImageChoice::kNotValid, false, false,
                                 1474048},
                      ChoiceCase{"empty_file", End::kChosen, 0, false,
                                 ImageChoice::kNone, false, false, 0},
                      ChoiceCase{"missing_file", End::kChosen, 0, true,
                                 ImageChoice::kNone, false, false, 0},
                      ChoiceCase{"cancelled", End::kCancelled, 1474560, false,
                                 ImageChoice::kNone, false, false, 0},
                      ChoiceCase{"failed", End::kFailed, 1474560, false,
                                 ImageChoice::kDialogFailed, false, false, 0}),
    [](const auto& param) { return std::string(param.param.what); });

TEST_F(MediumDeviceTest, ACancelledDialogKeepsTheAcceptedImage) {
  ASSERT_EQ(ChooseImage(image_path_), ImageChoice::kAccepted);
  EXPECT_EQ(medium_.ChooseImageFile({End::kCancelled, {}}),
            ImageChoice::kAccepted);
  EXPECT_EQ(medium_.chosen_image_path(), image_path_);
  EXPECT_TRUE(medium_.image_mode());
}

// Image mode is never cleared: a drive chosen later, a rejected file or a
// failed dialog leave every request going to the image store.
TEST_F(MediumDeviceTest, ImageModeOutlivesEveryLaterChoice) {
  ASSERT_EQ(ChooseImage(image_path_), ImageChoice::kAccepted);
  medium_.set_selected_drive("A:");
  std::filesystem::path short_file = drives_ / "short.img";
  vq2::test::WriteFileBytes(short_file, PatternBytes(1474559, 3));
  EXPECT_EQ(ChooseImage(short_file), ImageChoice::kNotValid);
  EXPECT_EQ(medium_.ChooseImageFile({End::kFailed, {}}),
            ImageChoice::kDialogFailed);

  EXPECT_TRUE(medium_.image_mode());
  EXPECT_TRUE(medium_.chosen_image_path().empty());
  // The store refuses an empty path; the drive is never asked.
  std::vector<uint8_t> buffer(512);
  EXPECT_EQ(medium_.Read(0, 1, buffer), -1);
  EXPECT_TRUE(hook_.events.empty());
}

// The dispatch serves the core as its medium: a volume mounts from the
// stand-in drive exactly as from an image.
TEST_F(MediumDeviceTest, AVolumeMountsFromTheDrive) {
  drives_.Replace(vq2::test::NewVolumeBytes("QM-CORVANE v1.0b", "DRIVE"));
  medium_.set_selected_drive("A:");
  vq2::test::FixedServices fixed;
  Volume volume(medium_, kDiskKivoProfile, fixed.services());
  ASSERT_TRUE(volume.ReadBootSector().ok());
  Outcome mounted = volume.Mount();
  ASSERT_TRUE(mounted.ok()) << static_cast<int>(mounted.step);
  EXPECT_EQ(volume.state().dat_address, 2u);
  EXPECT_EQ(volume.state().dat_sector_count, 6u);
  EXPECT_EQ(volume.state().rdt_address, 8u);
  EXPECT_EQ(volume.state().volume_size, 2880u);
  EXPECT_EQ(volume.state().free_sector_count, 2870u);
  EXPECT_EQ(volume.state().volume_name, "DRIVE");
  // Boot sector, MAT, the DAT in one read, the RDT.
  std::vector<HostCallEvent> reads = hook_.EventsOf(HostCall::kRead);
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[2].offset, 1024u);
  EXPECT_EQ(reads[2].length, 3072u);
}

// The core splits a long run at what the medium says it takes: 63 sectors,
// on the drive and on an image alike.
TEST_F(MediumDeviceTest, AFilesDataReachesTheDriveInRunsOfSixtyThree) {
  EXPECT_EQ(medium_.MaxSectorsPerTransfer(), 63);
  drives_.Replace(vq2::test::NewVolumeBytes());
  medium_.set_selected_drive("A:");
  vq2::test::FixedServices fixed;
  Volume volume(medium_, kDiskKivoProfile, fixed.services());
  ASSERT_TRUE(volume.ReadBootSector().ok());
  ASSERT_TRUE(volume.Mount().ok());
  const std::vector<uint8_t> bytes = PatternBytes(64 * 512 + 1, 9);
  hook_.events.clear();
  RecordRequest request{vq2::test::BytesSource(bytes),
                        static_cast<uint32_t>(bytes.size()), "BIG",
                        std::nullopt, kDiskKivoProfile.file};
  ASSERT_TRUE(RecordFile(volume, request).ok());

  // The FDT, the data in two runs, the DAT and the MAT.
  std::vector<uint64_t> written;
  for (const HostCallEvent& event : hook_.EventsOf(HostCall::kWrite)) {
    written.push_back(event.length);
  }
  EXPECT_EQ(written,
            (std::vector<uint64_t>{512, 63 * 512, 2 * 512, 3072, 512}));
  EXPECT_TRUE(BytesEqual(BytesAt(drives_.DeviceBytes(), 11 * 512, 33280), [&] {
    std::vector<uint8_t> padded = bytes;
    padded.resize(33280, 0);
    return padded;
  }()));

  ASSERT_EQ(ChooseImage(image_path_), ImageChoice::kAccepted);
  EXPECT_EQ(medium_.MaxSectorsPerTransfer(), 63);
}

}  // namespace
}  // namespace vq2::drive
