// The chooser's flow over the drive room's medium as the program wires it:
// "Open" with each option, the choice of an image file with every box it
// shows, the test read of sector 0 handed to the volume and its warning, and
// image mode staying set once an image was accepted.
#include "vq2/ui/medium_chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "disk_kivo_bench.h"
#include "scripted_dialogs.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/ui/disk_kivo_commands.h"
#include "vq2/volume.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ui::ChooserOption;

constexpr char kNotReady[] = "Drive not ready or read error !";

const ui::FileDialogRequest kImageDialog{
    "OPEN FS IMAGE FILE", "",
    "All files (*.*)|*.*|IMG files (*.img)|*.img|DAT files (*.dat)|*.dat|"
    "BIN files (*.bin)|*.bin",
    528388};

class MediumChooserTest : public ::testing::Test {
 protected:
  MediumChooserTest() {
    stand_in.FillDrive("A:", drive_a_);
    std::array<uint8_t, kSectorSize> unread;
    unread.fill(0xEE);
    volume_.UseBootSector(unread);
  }

  // An image file of size bytes; a whole image is a volume other than the
  // one in drive A:.
  std::string ImageOf(std::size_t size, const std::string& name = "disk.img") {
    std::vector<uint8_t> bytes = NewVolumeBytes("IMAGE-OS");
    bytes.resize(size, 0xF6);
    std::filesystem::path path = stand_in.folder / name;
    WriteFileBytes(path, bytes);
    return path.string();
  }

  bool BootSectorUntouched() const {
    return std::all_of(volume_.boot_sector().begin(),
                       volume_.boot_sector().end(),
                       [](uint8_t b) { return b == 0xEE; });
  }

  std::vector<uint8_t> drive_a_ = NewVolumeBytes("DRIVE-OS");
  StandInMedium stand_in;
  drive::MediumDevice& medium = stand_in.medium;
  ScriptedDialogs dialogs;
  FixedServices fixed_;
  // The session's volume, which the chooser hands sector 0 to.
  Volume volume_{medium, kDiskKivoProfile, fixed_.services()};
  ui::MediumChooser chooser{stand_in.chooser_medium, dialogs, volume_};
};

TEST_F(MediumChooserTest, ADriveOptionSelectsTheDriveAndReadsItsSectorZero) {
  EXPECT_TRUE(chooser.Open(ChooserOption::kDriveA));

  EXPECT_EQ(medium.selected_drive(), "A:");
  EXPECT_FALSE(medium.image_mode());
  EXPECT_TRUE(BytesEqual(volume_.boot_sector(), SectorOf(drive_a_, 0)));
  EXPECT_TRUE(dialogs.transcript().empty());
}

// The warning of a drive that cannot be read, and under it why, since the
// main window's label is not shown yet.
std::string NotReady(const std::string& drive, const std::string& why) {
  return WarningLine(" Reading " + drive,
                     std::string(kNotReady) + "\r\n\r\n" + why);
}

TEST_F(MediumChooserTest, AnUnreadableDriveWarnsAndTheChooserStaysOpen) {
  // Nothing stands behind B:, as on a machine without a second drive.
  EXPECT_FALSE(chooser.Open(ChooserOption::kDriveB));

  EXPECT_EQ(medium.selected_drive(), "B:");
  EXPECT_THAT(dialogs.transcript(),
              ElementsAre(NotReady("B:", stand_in.DevicePath("B:").string() +
                                             " : no such device")));
  EXPECT_TRUE(BootSectorUntouched());

  // Another try, with a disk in A:, opens.
  EXPECT_TRUE(chooser.Open(ChooserOption::kDriveA));
  EXPECT_TRUE(BytesEqual(volume_.boot_sector(), SectorOf(drive_a_, 0)));
  EXPECT_EQ(dialogs.boxes().size(), 1u);
}

TEST_F(MediumChooserTest, AWholeImageIsAcceptedAndReadWithOrWithoutItsOption) {
  for (ChooserOption option :
       {ChooserOption::kImageFile, ChooserOption::kNone}) {
    SCOPED_TRACE(static_cast<int>(option));
    StandInMedium fresh;
    ScriptedDialogs fresh_dialogs;
    FixedServices fresh_services;
    Volume volume(fresh.medium, kDiskKivoProfile, fresh_services.services());
    ui::MediumChooser flow(fresh.chooser_medium, fresh_dialogs, volume);
    std::vector<uint8_t> image = NewVolumeBytes("IMAGE-OS");
    WriteFileBytes(fresh.folder / "disk.img", image);
    fresh_dialogs.ChooseFile((fresh.folder / "disk.img").string());

    EXPECT_TRUE(flow.Open(option));

    EXPECT_TRUE(fresh.medium.image_mode());
    EXPECT_EQ(fresh.medium.chosen_image_path(), fresh.folder / "disk.img");
    EXPECT_EQ(fresh.medium.image_size(), 1474560u);
    EXPECT_EQ(fresh.medium.selected_drive(), "");
    EXPECT_TRUE(BytesEqual(volume.boot_sector(), SectorOf(image, 0)));
    EXPECT_THAT(fresh_dialogs.transcript(),
                ElementsAre(OpenDialogLine(kImageDialog)));
    EXPECT_EQ(flow.common_dialog(), kImageDialog);
  }
}

// "Open" when no image gets accepted: what is shown, in order, and whether
// the test read is made.
struct NoImageCase {
  const char* name;
  ChooserOption option;
  enum Dialog { kCancel, kTooShort, kEmptyFile, kFail } dialog;
  std::vector<std::string> shown_after_dialog;
};

void PrintTo(const NoImageCase& c, std::ostream* out) { *out << c.name; }

class ChooserWithoutImageTest
    : public MediumChooserTest,
      public ::testing::WithParamInterface<NoImageCase> {};

const std::string kDialogFailed = WarningLine(
    "! ERROR !", "CORVANE FS Image File could not open!...\r\rError Number: 7");
const std::string kNotValid =
    WarningLine(" Open CORVANE FS Image", "FS Image file is not valid !");
// With no drive selected, the read goes to the empty drive text, and the
// box says so under the warning.
const std::string kEmptyDriveRead = WarningLine(
    " Reading ", std::string(kNotReady) + "\r\n\r\nNo drive has been chosen.");

TEST_P(ChooserWithoutImageTest, ShowsWhatItShouldAndStaysOpen) {
  const NoImageCase& c = GetParam();
  switch (c.dialog) {
    case NoImageCase::kCancel:
      dialogs.CancelFileDialog();
      break;
    case NoImageCase::kTooShort:
      dialogs.ChooseFile(ImageOf(1474559));
      break;
    case NoImageCase::kEmptyFile:
      dialogs.ChooseFile(ImageOf(0));
      break;
    case NoImageCase::kFail:
      dialogs.FailFileDialog(7);
      break;
  }

  EXPECT_FALSE(chooser.Open(c.option));

  std::vector<std::string> expected = {OpenDialogLine(kImageDialog)};
  expected.insert(expected.end(), c.shown_after_dialog.begin(),
                  c.shown_after_dialog.end());
  EXPECT_THAT(dialogs.transcript(), ElementsAreArray(expected));
  EXPECT_FALSE(medium.image_mode());
  EXPECT_TRUE(medium.chosen_image_path().empty());
  EXPECT_TRUE(BootSectorUntouched());
  EXPECT_TRUE(dialogs.ScriptUsed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooserWithoutImageTest,
    ::testing::Values(NoImageCase{"ImageCancelled",
                                  ChooserOption::kImageFile,
                                  NoImageCase::kCancel,
                                  {}},
                      NoImageCase{"ImageOneByteShort",
                                  ChooserOption::kImageFile,
                                  NoImageCase::kTooShort,
                                  {kNotValid}},
                      NoImageCase{"ImageEmpty",
                                  ChooserOption::kImageFile,
                                  NoImageCase::kEmptyFile,
                                  {}},
                      NoImageCase{"ImageDialogFailed",
                                  ChooserOption::kImageFile,
                                  NoImageCase::kFail,
                                  {std::string(kBeepLine), kDialogFailed}},
                      NoImageCase{"NoOptionCancelled",
                                  ChooserOption::kNone,
                                  NoImageCase::kCancel,
                                  {kEmptyDriveRead}},
                      NoImageCase{"NoOptionOneByteShort",
                                  ChooserOption::kNone,
                                  NoImageCase::kTooShort,
                                  {kNotValid, kEmptyDriveRead}},
                      NoImageCase{"NoOptionDialogFailed",
                                  ChooserOption::kNone,
                                  NoImageCase::kFail,
                                  {std::string(kBeepLine), kDialogFailed,
                                   kEmptyDriveRead}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MediumChooserTest, ACancelledDialogKeepsTheDriveSelectedBefore) {
  ASSERT_FALSE(chooser.Open(ChooserOption::kDriveB));
  dialogs.CancelFileDialog();

  // No option set: the test read goes to the drive used last.
  EXPECT_FALSE(chooser.Open(ChooserOption::kNone));

  const std::string missing =
      stand_in.DevicePath("B:").string() + " : no such device";
  EXPECT_THAT(dialogs.transcript(),
              ElementsAre(NotReady("B:", missing), OpenDialogLine(kImageDialog),
                          NotReady("B:", missing)));
}

// Why the test read failed, told as the host told it; a missing standard
// device points at the option that maps the drive elsewhere.
struct ProblemCase {
  const char* name;
  drive::DevicePaths paths;
  ChooserOption option;
  std::string why;
};
void PrintTo(const ProblemCase& c, std::ostream* out) { *out << c.name; }

class ChooserProblemTest : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(ChooserProblemTest, NamesTheReasonUnderTheWarning) {
  const ProblemCase& c = GetParam();
  TempDir folder;
  drive::MediumDevice medium{drive::RawDrive(c.paths)};
  disk_kivo::DriveMedium chooser_medium(medium);
  ScriptedDialogs dialogs;
  FixedServices fixed;
  Volume volume(medium, kDiskKivoProfile, fixed.services());
  ui::MediumChooser chooser(chooser_medium, dialogs, volume);

  EXPECT_FALSE(chooser.Open(c.option));

  const std::string drive = c.option == ChooserOption::kDriveA ? "A:" : "B:";
  EXPECT_THAT(dialogs.transcript(), ElementsAre(NotReady(drive, c.why)));
}

// Paths that exist on no machine, so that no test touches a real drive.
const std::filesystem::path kNowhere = "/nonexistent-vq2-test/fd7";

INSTANTIATE_TEST_SUITE_P(
    Devices, ChooserProblemTest,
    ::testing::Values(ProblemCase{"MappedA",
                                  {{"A:", kNowhere}},
                                  ChooserOption::kDriveA,
                                  kNowhere.string() + " : no such device"},
                      ProblemCase{"UnmappedB",
                                  {{"A:", kNowhere}},
                                  ChooserOption::kDriveB,
                                  "Drive B: has no device."}),
    [](const auto& row) { return std::string(row.param.name); });

// Drive A: has no device of its own and two USB floppy drives are there:
// neither is taken, and the warning lists both with the option that picks
// one.
TEST(UsbFloppyChooserTest, SeveralUsbFloppyDrivesAreListedInTheWarning) {
  StandInMedium stand_in;
  stand_in.AddUsbFloppy("sdc", NewVolumeBytes("C-OS"));
  stand_in.AddUsbFloppy("sdb", NewVolumeBytes("B-OS"));
  ScriptedDialogs dialogs;
  FixedServices fixed;
  Volume volume(stand_in.medium, kDiskKivoProfile, fixed.services());
  ui::MediumChooser chooser(stand_in.chooser_medium, dialogs, volume);

  EXPECT_FALSE(chooser.Open(ChooserOption::kDriveA));

  const std::filesystem::path& folder = stand_in.folder.path();
  EXPECT_THAT(
      dialogs.transcript(),
      ElementsAre(NotReady(
          "A:", (folder / "fd0").string() +
                    " : no such device\r\nUSB floppy drives found : " +
                    (folder / "sdb").string() + ", " +
                    (folder / "sdc").string() +
                    "\r\nStart disk_kivo with --drive-a DEVICE to choose "
                    "one.")));
  EXPECT_EQ(stand_in.chooser_medium.Info().usb_device, "");

  // With one of them gone, the other is drive A:.
  std::filesystem::remove_all(folder / "sys" / "block" / "sdc");
  EXPECT_TRUE(chooser.Open(ChooserOption::kDriveA));
  EXPECT_EQ(stand_in.chooser_medium.Info().usb_device, folder / "sdb");
  EXPECT_EQ(volume.OperationSystemName(), "B-OS");
}

TEST(ChooserProblemWordsTest, AMissingStandardDeviceNamesTheOption) {
  for (const char* drive : {"A:", "B:"}) {
    SCOPED_TRACE(drive);
    const std::string device =
        drive == std::string("A:") ? "/dev/fd0" : "/dev/fd1";
    const std::string option =
        drive == std::string("A:") ? "--drive-a" : "--drive-b";
    EXPECT_EQ(ui::MediumProblemText({ui::MediumProblem::Kind::kNoDevice,
                                     drive,
                                     device,
                                     true,
                                     ENOENT,
                                     {}}),
              device +
                  " : no such device\r\nA USB floppy drive is another "
                  "device: start disk_kivo with " +
                  option + " DEVICE.");
  }
  // The other reasons name no option.
  const struct {
    ui::MediumProblem::Kind kind;
    int error;
    const char* why;
  } reasons[] = {
      {ui::MediumProblem::Kind::kNoDisk, ENOMEDIUM, "no disk in the drive"},
      {ui::MediumProblem::Kind::kPermissionDenied, EACCES, "permission denied"},
      {ui::MediumProblem::Kind::kWriteProtected, EROFS,
       "the disk is write-protected"},
      {ui::MediumProblem::Kind::kShort, 0,
       "the device ends before the sectors asked for"},
      {ui::MediumProblem::Kind::kHostError, EIO, "Input/output error"},
  };
  for (const auto& reason : reasons) {
    EXPECT_EQ(ui::MediumProblemText(
                  {reason.kind, "A:", "/dev/fd0", true, reason.error, {}}),
              std::string("/dev/fd0 : ") + reason.why);
  }
}

TEST_F(MediumChooserTest, ImageModeStaysSetAfterAFailedTestRead) {
  // The image is accepted, but its sector 0 cannot be read: a reader
  // without permission to read it, which needs a user other than root.
  const std::filesystem::path image = ImageOf(kImageSize);
  std::vector<uint8_t> image_bytes = ReadFileBytes(image);
  const std::filesystem::path folder = stand_in.folder.path();
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder / "fd0").c_str(), 0666), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(image.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(image.c_str(), 0200), 0);
  dialogs.ChooseFile(image.string());

  // The checks run where reading is refused; each failed one returns its
  // number.
  const int failed = AsOrdinaryUser([&]() -> int {
    if (chooser.Open(ChooserOption::kImageFile)) return 1;
    if (!medium.image_mode()) return 2;
    if (dialogs.transcript() !=
        std::vector<std::string>{OpenDialogLine(kImageDialog),
                                 WarningLine(" Reading ", kNotReady)}) {
      return 3;
    }
    // Readable again, a second "Open" with "A: (fd0)" set reads the image,
    // not drive A:, and the chooser may close.
    if (::chmod(image.c_str(), 0600) != 0) return 4;
    if (!chooser.Open(ChooserOption::kDriveA)) return 5;
    if (medium.selected_drive() != "A:" || !medium.image_mode()) return 6;
    if (!std::equal(volume_.boot_sector().begin(), volume_.boot_sector().end(),
                    image_bytes.begin())) {
      return 7;
    }
    return 0;
  });
  if (failed == kCannotDropRoot) GTEST_SKIP() << "cannot give up root";
  EXPECT_EQ(failed, 0);
  // The two volumes really differ where the test looks.
  EXPECT_FALSE(BytesEqual(SectorOf(image_bytes, 0), SectorOf(drive_a_, 0)));
}

}  // namespace
}  // namespace vq2::test
