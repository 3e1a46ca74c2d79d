// "Copy Disk to Image File...": the save dialog, the copy of every sector the
// drive gives into a new image, the rescue map beside it and the summary
// box naming what the unread sectors cost; the answers that stop it.
#include "vq2/ui/copy_disk_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "disk_kivo_bench.h"
#include "scripted_dialogs.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/rescue_map.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;

// The save dialog as the command must open it. The first test compares it as a whole with what was
// shown, so a changed title, filter or flag value fails there.
const ui::FileDialogRequest kCopyDialog{
    "COPY DISK TO IMAGE FILE", "",
    "IMG files (*.img)|*.img|All files (*.*)|*.*", 528388};

// gtest builds a new fixture for each test, so a file or drive content left by one test does not
// reach the next.
class CopyDiskTest : public ::testing::Test {
 protected:
  CopyDiskTest() {
    bench.ChooseDrive("A:", NewVolumeBytes("OS", "WORN"));
    ui::MountChosenMedium(bench.session, bench.chosen);
    bench.Mark();
  }

  // Only names the path; nothing is created here, so a test can check that the command left no
  // file there.
  std::string Copy() const { return (bench.folder / "copy.img").string(); }

  DiskKivoBench bench;
};

// With nothing unread there is no rescue map to keep, so the box has no map line and no .map file
// may lie beside the copy.
TEST_F(CopyDiskTest, AWholeDiskIsCopiedAndSummedUp) {
  bench.dialogs.ChooseFile(Copy());
  bench.Run("kivoCopyDisk");

  EXPECT_THAT(bench.Shown(),
              ElementsAre(SaveDialogLine(kCopyDialog),
                          NoticeLine(" Copy Disk to Image File",
                                     "Image File : " + Copy() +
                                         "\r\n2880 sectors rescued, 0 bad")));
  EXPECT_EQ(ReadFileBytes(Copy()), bench.DriveBytes("A:"));
  EXPECT_FALSE(std::filesystem::exists(Copy() + ".map"));
  // back() on an empty vector is undefined, so an empty progress list has to end the test here.
  ASSERT_FALSE(bench.dialogs.progress().empty());
  EXPECT_EQ(bench.dialogs.progress().back(),
            (ScriptedDialogs::Progress{2880, 2880}));
}

// The drive ends ten sectors early, where the last file's data lie: those
// sectors are zeros in the copy, the map records them bad, and the box
// names the file they belong to.
TEST_F(CopyDiskTest, UnreadSectorsAreNamedWithTheMembersTheyCost) {
  // One FDT and 2869 data sectors make 2870, which fills the volume from sector 10 to its last,
  // 2879. The ten sectors lost below therefore all belong to this file.
  ASSERT_EQ(bench.Save("BIG.DAT", std::vector<uint8_t>(2869 * 512, 0x5A)), 10u);
  std::vector<uint8_t> drive = bench.DriveBytes("A:");
  // Keeps sectors 0 to 2869; the ten from 2870 on are what the drive no longer gives.
  drive.resize(2870 * 512);
  bench.FillDrive("A:", drive);

  bench.dialogs.ChooseFile(Copy());
  bench.Run("kivoCopyDisk");

  const std::string map = Copy() + ".map";
  ASSERT_EQ(bench.Boxes().size(), 1u);
  EXPECT_EQ(bench.Boxes()[0],
            (ScriptedDialogs::Box{
                ui::MessageKind::kWarning, " Copy Disk to Image File",
                "Image File : " + Copy() +
                    "\r\n2870 sectors rescued, 10 bad\r\nRescue Map : " + map +
                    "\r\n\r\n/BIG.DAT: 10 of 2870 sectors unread (sectors "
                    "2870-2879)"}));
  // The copy keeps the full image size: what was read stays at its own offset and the missing tail
  // is filled with zeros.
  std::vector<uint8_t> expected = drive;
  expected.resize(kImageSize, 0);
  EXPECT_EQ(ReadFileBytes(Copy()), expected);
  const std::vector<uint8_t> text = ReadFileBytes(map);
  // The map is read back through its parser, so the test depends on what it records and not on its
  // layout. Both steps return a variant, and std::get throws on the wrong alternative, hence the
  // assertions before it.
  auto parsed = ParseRescueMap(std::string(text.begin(), text.end()));
  ASSERT_TRUE(std::holds_alternative<RescueMap>(parsed));
  auto statuses = ToSectorStatuses(std::get<RescueMap>(parsed));
  ASSERT_TRUE(std::holds_alternative<SectorStatuses>(statuses));
  EXPECT_EQ(CountSectors(std::get<SectorStatuses>(statuses),
                         ExtentStatus::kBadSector),
            10u);
}

// The same ten sectors are missing as above, but no file was saved over them, so the summary must
// say that nothing was lost. The map is still named, since the sectors are bad all the same.
TEST_F(CopyDiskTest, UnreadFreeSectorsCostNothing) {
  std::vector<uint8_t> drive = bench.DriveBytes("A:");
  drive.resize(2870 * 512);
  bench.FillDrive("A:", drive);
  bench.dialogs.ChooseFile(Copy());
  bench.Run("kivoCopyDisk");

  ASSERT_EQ(bench.Boxes().size(), 1u);
  EXPECT_EQ(bench.Boxes()[0].text,
            "Image File : " + Copy() +
                "\r\n2870 sectors rescued, 10 bad\r\nRescue Map : " + Copy() +
                ".map\r\n\r\nThe unread sectors hold no structure and no "
                "member.");
}

// Runs the command three times on one bench: cancelled at the file dialog, answered No, then
// answered Yes. Only the last may change what lies at the path.
TEST_F(CopyDiskTest, CancelOrNoToAnExistingFileWritesNothing) {
  bench.dialogs.CancelFileDialog();
  bench.Run("kivoCopyDisk");
  EXPECT_FALSE(std::filesystem::exists(Copy()));

  // Content of 100 bytes that could not be mistaken for a disk image, so a partial overwrite would
  // show.
  const std::vector<uint8_t> old(100, 0x33);
  WriteFileBytes(Copy(), old);
  bench.dialogs.ChooseFile(Copy());
  bench.dialogs.AnswerQuestion(ui::Answer::kNo);
  bench.Run("kivoCopyDisk");
  EXPECT_EQ(bench.dialogs.transcript().back(),
            QuestionLine(" Copy Disk to Image File",
                         "Do you want to overwrite file '" + Copy() + " ' ?"));
  EXPECT_EQ(ReadFileBytes(Copy()), old);

  // Yes replaces it.
  bench.dialogs.ChooseFile(Copy());
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.Run("kivoCopyDisk");
  EXPECT_EQ(ReadFileBytes(Copy()), bench.DriveBytes("A:"));
  EXPECT_TRUE(bench.dialogs.ScriptUsed());
}

// Stands outside the fixture because it needs an image file as the chosen medium, not a drive.
TEST(CopyDiskImageTest, TheMediumsOwnImageIsNotItsCopy) {
  DiskKivoBench bench;
  const std::filesystem::path image =
      bench.ChooseImage(NewVolumeBytes("OS", "IMAGE"));
  // Taken before the command runs, to show that the refusal comes before the file is opened for
  // writing and cut short.
  const std::vector<uint8_t> before = ReadFileBytes(image);
  // Another spelling of the same path.
  bench.dialogs.ChooseFile((bench.folder / "." / "chosen.img").string());
  bench.Run("kivoCopyDisk");

  EXPECT_EQ(bench.dialogs.transcript().back(),
            WarningLine(" Copy Disk to Image File",
                        "The disk's own image file cannot be its copy !"));
  EXPECT_EQ(ReadFileBytes(image), before);
}

// The folder in the target path does not exist, so creating the file fails and the system's own
// error text ends up in the warning after the path.
TEST(CopyDiskImageTest, AnImageThatCannotBeMadeIsWarnedAbout) {
  DiskKivoBench bench;
  bench.ChooseDrive("A:", NewVolumeBytes("OS", "DISK"));
  const std::string target =
      (bench.folder / "no-such-folder" / "c.img").string();
  bench.dialogs.ChooseFile(target);
  bench.Run("kivoCopyDisk");

  EXPECT_EQ(bench.dialogs.transcript().back(),
            WarningLine(" Copy Disk to Image File",
                        "The image file could not be written !\r\n" + target +
                            " : No such file or directory"));
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace vq2::test
