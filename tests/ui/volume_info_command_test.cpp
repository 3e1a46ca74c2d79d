// "FS Info" (Command1), "Image File Info" (Command2) and the volume
// information that commands freeing space show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/ui/volume_commands.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;

// Fields run year, month, day, hour, minute, second; shown day first, this becomes 02/01/2026
// 08:09:10. A day and month that differ reveal a swap.
constexpr LocalTime kFileTime{2026, 1, 2, 8, 9, 10};

// Runs the commands through a SessionBench, looking them up by control name as the window would,
// and reads the results from the scripted dialogs.
class VolumeInfoTest : public ::testing::Test {
 protected:
  // Loads an image file holding bytes, as "Open KIVO Image" leaves it.
  std::string Load(const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = bench.Path("disk.img");
    WriteFileBytes(path, bytes);
    // Must follow the write, which would itself change the file's modification time.
    SetModified(path, kFileTime);
    bench.session.set_image_path(path);
    return path.string();
  }

  // Declared before dialogs, because members are initialised in order and the reference binds to a
  // part of bench.
  SessionBench bench{ui::RegisterVolumeCommands};
  ScriptedDialogs& dialogs = bench.dialogs;
};

TEST_F(VolumeInfoTest, FsInfoWithoutAnImageSaysNoneIsLoaded) {
  bench.Run("Command1");

  // ElementsAre fixes the order and the number of entries: the label is cleared, then set, and the
  // box comes last.
  EXPECT_THAT(
      dialogs.transcript(),
      ElementsAre(LabelSetLine(""), LabelSetLine("FS Image File : NONE"),
                  WarningLine(" CORVANE FS Image File Info",
                              "There is not a loaded CORVANE FS Image "
                              "file !")));
}

TEST_F(VolumeInfoTest, FsInfoReadsTheVolumeAgain) {
  std::vector<uint8_t> bytes = NewVolumeBytes("OS", "  Spaced Name  ");
  Load(bytes);
  bench.Run("Command1");
  // The image changes on disk; FS Info shows what it holds now.
  WriteU32(SectorOf(bytes, 1), mat::kFreeSectorCount, 7);
  // Only the file gets the new count; the session still holds what the first run read, so a 7 in
  // the label proves a fresh read.
  WriteFileBytes(bench.session.image_path(), bytes);
  dialogs.SetLabel("something else");

  bench.Run("Command1");

  // Counted back from the newest entry: the label was blanked before the new text went in, so
  // "something else" cannot linger.
  EXPECT_EQ(dialogs.label_history().end()[-3], "");
  // The name keeps its outer blanks here, unlike in ShowVolumeInfo. The free bytes are 7 * 512 =
  // 3584.
  EXPECT_EQ(dialogs.LabelText(),
            "Operation System Name : OS\r\n"
            "\r\n"
            "FS Volume Name :   Spaced Name  \r\n"
            "Volume Serial No : 4433-2211\r\n"
            "\r\n"
            "Volume Size : 2880 sectors  ( 1474560 bytes )\r\n"
            "Free Sectors : 7  ( 3584 bytes )");
  EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(VolumeInfoTest, FsInfoOnAVanishedImageCannotReadTheBootSector) {
  Load(NewVolumeBytes());
  std::filesystem::remove(bench.session.image_path());

  bench.Run("Command1");

  EXPECT_THAT(dialogs.transcript(),
              ElementsAre(LabelSetLine(""), WarningLine(" Reading Boot Sector",
                                                        "Reading Error !")));
  // A failed read does not unload the image, whereas Command2 does unload one whose file is gone.
  EXPECT_TRUE(bench.session.image_loaded());
}

TEST_F(VolumeInfoTest, ImageFileInfoShowsTheLoadedFile) {
  std::string path = Load(NewVolumeBytes());

  bench.Run("Command2");

  EXPECT_EQ(dialogs.LabelText(),
            "Image File Name : " + path +
                "\r\n"
                "Image File Size : 1474560 bytes\r\n"
                "File Date and Time : 02/01/2026 08:09:10");
  // The command also leaves the size in the session, not only in the label.
  EXPECT_EQ(bench.session.image_file_size(), 1474560u);
  EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(VolumeInfoTest, ImageFileInfoUnloadsAnImageWhoseFileHasGone) {
  Load(NewVolumeBytes());
  std::filesystem::remove(bench.session.image_path());

  bench.Run("Command2");

  EXPECT_EQ(dialogs.LabelText(), "FS Image File : NONE");
  EXPECT_FALSE(bench.session.image_loaded());
  // And without an image it says the same.
  bench.Run("Command2");
  EXPECT_EQ(dialogs.LabelText(), "FS Image File : NONE");
  EXPECT_TRUE(dialogs.boxes().empty());
}

TEST(ShowVolumeInfoTest, ShowsTheStateTrimmedWithoutReadingASector) {
  std::vector<uint8_t> bytes = NewVolumeBytes("OS", "  Spaced Name  ");
  // Bytes 28 to 31 of sector 8 hold the serial, low byte first: 01 02 03 04 is 0x04030201, shown
  // as 0403-0201.
  SectorOf(bytes, 8)[28] = 0x01;
  SectorOf(bytes, 8)[29] = 0x02;
  SectorOf(bytes, 8)[30] = 0x03;
  SectorOf(bytes, 8)[31] = 0x04;
  MemoryDevice memory(bytes);
  RecordingDevice device(memory);
  FixedServices fixed;
  ScriptedDialogs dialogs;
  ui::Session session(kKivoProfile, dialogs, fixed.services(), device);
  ASSERT_TRUE(ui::MountVolume(session).ok());
  // Changed in memory only, so the 2860 in the label (2860 * 512 = 1464320 bytes) can come only
  // from the mounted state.
  session.volume().state().free_sector_count = 2860;
  // Counted after the mount, so that the mount's own transfers do not matter.
  const std::size_t transfers = device.transfers.size();

  ui::ShowVolumeInfo(session);

  EXPECT_EQ(device.transfers.size(), transfers);
  EXPECT_EQ(dialogs.LabelText(),
            "FS Volume Name : Spaced Name\r\n"
            "Volume Serial No : 0403-0201\r\n"
            "\r\n"
            "Volume Size : 2880 sectors  ( 1474560 bytes )\r\n"
            "Free Sectors : 2860  ( 1464320 bytes )");
}

}  // namespace
}  // namespace vq2::test
