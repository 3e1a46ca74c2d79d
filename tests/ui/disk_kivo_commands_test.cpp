// disk_kivo's own commands over the chosen medium: the mount of the load
// step and "FS Info" with the caption they set, "Image File Info" with the
// drive lines, and "New Corvane FS" with the bytes it writes, what a failed
// write stops, and the volume it leaves mounted; why a drive failed, named
// in the label, on a stand-in and on a read-only block device.
#include "vq2/ui/disk_kivo_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "disk_kivo_bench.h"
#include "scripted_dialogs.h"
#include "stand_in_device.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/templates.h"
#include "vq2/ui/chosen_medium.h"
#include "vq2/ui/window_layout.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr LocalTime kFileTime{2026, 1, 2, 8, 9, 10};

// The seven lines of a mount of NewVolumeBytes("OS", "DISK") with free
// sectors as given.
std::string MountLines(const std::string& free) {
  return "Operation System Name : OS\r\n"
         "\r\n"
         "FS Volume Name : DISK\r\n"
         "Volume Serial No : 4433-2211\r\n"
         "\r\n"
         "Volume Size : 2880 sectors  ( 1474560 bytes )\r\n"
         "Free Sectors : " +
         free;
}

TEST(DiskKivoCommandsTest, RegistersItsCommandsUnderDiskKivoControls) {
  ui::MediumInfo medium;
  ui::CommandRegistry registry;
  ui::RegisterDiskKivoCommands(registry, medium);

  EXPECT_THAT(
      registry.Names(),
      ElementsAre("Command1", "Command2", "Command3", "Command4", "WinOpenFile",
                  "fdfdExit", "fsChDir", "fsCurDir", "fsDeleteFile",
                  "fsDeleteStartupFile", "fsDirList", "fsMkDir", "fsOpenFile",
                  "fsOpenNextFile", "fsRenameFile", "fsRmDir", "fsSaveFile",
                  "fsSaveStartupFile", "fsStartupFileInfo", "kivoCopyDisk",
                  "kivoNewImage", "kivoSectorMap", "kivoWriteImage"));
  std::set<std::string> controls;
  for (const ui::ControlLayout& control : ui::kControls) {
    controls.emplace(control.object_name);
  }
  for (const ui::Menu& menu : ui::kDiskKivoWindow.menus) {
    for (const ui::MenuEntry& entry : menu.entries) {
      controls.emplace(entry.object_name);
    }
  }
  for (const std::string& name : registry.Names()) {
    EXPECT_TRUE(controls.contains(name))
        << name << " is no control of disk_kivo";
  }
}

// The mount of the load step on each medium, and the caption it leaves.
struct MediumCase {
  const char* name;
  const char* drive;  // empty: an image file
  const char* caption;
};
void PrintTo(const MediumCase& c, std::ostream* out) { *out << c.name; }

class MountChosenMediumTest : public ::testing::TestWithParam<MediumCase> {};

TEST_P(MountChosenMediumTest, ShowsTheVolumeAndNamesTheMediumInTheCaption) {
  const MediumCase& c = GetParam();
  DiskKivoBench bench;
  std::string caption = c.caption;
  if (*c.drive) {
    bench.ChooseDrive(c.drive, NewVolumeBytes("OS", "DISK"));
  } else {
    caption += bench.ChooseImage(NewVolumeBytes("OS", "DISK")).string() + " ]";
  }

  EXPECT_TRUE(ui::MountChosenMedium(bench.session, bench.chosen).ok());

  EXPECT_THAT(bench.dialogs.transcript(),
              ElementsAre(LabelSetLine("Operation System Name : OS"),
                          LabelAddLine(
                              MountLines("2870  ( 1469440 bytes )").substr(26)),
                          "caption = " + caption));
  EXPECT_EQ(bench.dialogs.caption(), caption);
  const VolumeState& state = bench.session.volume().state();
  EXPECT_EQ(state.current_directory_address, 8u);
  EXPECT_EQ(state.current_directory_serial, 0x44332211u);
}

INSTANTIATE_TEST_SUITE_P(
    Media, MountChosenMediumTest,
    ::testing::Values(
        MediumCase{"DriveA", "A:", " Corvane FS Drive :  fd0 (A:)"},
        MediumCase{"DriveB", "B:", " Corvane FS Drive :  fd1 (B:)"},
        MediumCase{"Image", "", " FS Image File [ "}),
    [](const auto& row) { return std::string(row.param.name); });

// Drive A: has no /dev/fd0, and one USB floppy drive stands in for it: the
// volume is read from it and the label says which device that is, after
// the mount's lines; "FS Info" says it again.
TEST(DiskKivoMountTest, AUsbFloppyDriveInPlaceOfDriveAIsNamedInTheLabel) {
  DiskKivoBench bench;
  bench.AddUsbFloppy("sdb", NewVolumeBytes("USB-OS", "DISK"));
  bench.SelectDrive("A:");
  const std::string device = (bench.folder / "sdb").string();
  ASSERT_EQ(bench.chosen.usb_device, device);

  EXPECT_TRUE(ui::MountChosenMedium(bench.session, bench.chosen).ok());

  const std::string usb_line = "Drive A: is the USB floppy drive " + device;
  EXPECT_THAT(bench.dialogs.transcript(),
              ElementsAre(LabelSetLine("Operation System Name : USB-OS"),
                          LabelAddLine(
                              MountLines("2870  ( 1469440 bytes )").substr(26)),
                          LabelAddLine("\r\n" + usb_line),
                          "caption =  Corvane FS Drive :  fd0 (A:)"));
  ui::ShowFsInfo(bench.session, bench.chosen);
  EXPECT_TRUE(bench.dialogs.LabelText().ends_with("\r\n" + usb_line));
  // A drive read through its own device says nothing of the kind.
  EXPECT_EQ(ui::UsbDriveLine({false, "A:", {}, {}}), "");
}

TEST(DiskKivoMountTest, AMatThatCannotBeReadKeepsTheCaption) {
  DiskKivoBench bench;
  std::vector<uint8_t> bytes = NewVolumeBytes("OS", "DISK");
  // The boot sector reads, but names a MAT past the end of the medium.
  WriteU32(SectorOf(bytes, 0), boot::kMatAddress, 3000);
  bench.ChooseDrive("A:", bytes);

  EXPECT_FALSE(ui::MountChosenMedium(bench.session, bench.chosen).ok());

  EXPECT_THAT(
      bench.dialogs.transcript(),
      ElementsAre(LabelSetLine("Operation System Name : OS"),
                  WarningLine(" Reading MAT Sector", "Reading Error !")));
  EXPECT_EQ(bench.dialogs.caption(), "");
}

TEST(DiskKivoFsInfoTest, MountsUnderTheHourglassFromTheBootSectorHeld) {
  DiskKivoBench bench;
  bench.ChooseDrive("A:", NewVolumeBytes("OS", "DISK"));
  // Another floppy goes in: its own boot sector names another system, and
  // its MAT counts other free sectors.
  std::vector<uint8_t> other = NewVolumeBytes("OTHER-OS", "DISK");
  WriteU32(SectorOf(other, 1), mat::kFreeSectorCount, 7);
  bench.FillDrive("A:", other);

  bench.Run("Command1");

  EXPECT_THAT(
      bench.dialogs.transcript(),
      ElementsAre("busy on", LabelSetLine("Operation System Name : OS"),
                  LabelAddLine(MountLines("7  ( 3584 bytes )").substr(26)),
                  "caption =  Corvane FS Drive :  fd0 (A:)", "busy off"));
  EXPECT_EQ(bench.dialogs.LabelText(), MountLines("7  ( 3584 bytes )"));
  EXPECT_EQ(bench.session.volume().state().free_sector_count, 7u);
}

TEST(DiskKivoFsInfoTest, AFailedMountStillEndsTheHourglass) {
  DiskKivoBench bench;
  bench.ChooseDrive("A:", NewVolumeBytes("OS", "DISK"));
  std::filesystem::remove(bench.DevicePath("A:"));  // the floppy is out

  bench.Run("Command1");

  EXPECT_THAT(bench.dialogs.transcript(),
              ElementsAre("busy on", LabelSetLine("Operation System Name : OS"),
                          WarningLine(" Reading MAT Sector", "Reading Error !"),
                          "busy off"));
  EXPECT_FALSE(bench.dialogs.busy());
}

// "Image File Info" on each medium.
TEST(DiskKivoImageFileInfoTest, ShowsTheChosenImageOrTheDrive) {
  {
    DiskKivoBench bench;
    std::filesystem::path image = bench.ChooseImage(NewVolumeBytes());
    SetModified(image, kFileTime);
    bench.Run("Command2");
    EXPECT_EQ(bench.dialogs.LabelText(),
              "Image File Name : " + image.string() +
                  "\r\n"
                  "Image File Size : 1474560 bytes\r\n"
                  "File Date and Time : 02/01/2026 08:09:10");

    // The file goes; the medium stays the one chosen.
    std::filesystem::remove(image);
    bench.Run("Command2");
    EXPECT_EQ(bench.dialogs.LabelText(), "FS Image File : NONE");
    EXPECT_EQ(bench.medium.chosen_image_path(), image);
    EXPECT_TRUE(bench.medium.image_mode());
  }
  for (const auto& [drive, line] :
       {std::pair{"A:", "FS Drv Name : fd0 (A:)"},
        std::pair{"B:", "FS Drv Name : fd1 (B:)"}}) {
    DiskKivoBench bench;
    bench.ChooseDrive(drive, NewVolumeBytes());
    bench.Run("Command2");
    EXPECT_EQ(bench.dialogs.LabelText(),
              std::string("FS Image File : NONE\r\n\r\n") + line);
  }
}

// --- New Corvane FS --------------------------------------------------------

constexpr char kBuiltLines[] =
    "Corvane File System has been built...\r\n"
    "File System Size: 2880 sectors, 512 bytes/sector\r\n";

// What the medium held before: a volume whose MAT and DAT differ from a
// new one's, and 0x5A in every byte from sector 10 on, so that what the
// build wrote and what it left show.
std::vector<uint8_t> OldMedium() {
  std::vector<uint8_t> bytes = NewVolumeBytes("OLD", "OLD VOLUME");
  WriteU32(SectorOf(bytes, 1), mat::kFreeSectorCount, 1234);
  SectorOf(bytes, 2)[10] = 0x0F;
  std::fill(bytes.begin() + 10 * kSectorSize, bytes.end(), 0x5A);
  return bytes;
}

struct NewFsCase {
  const char* name;
  const char* drive;  // empty: an image file
  const char* question_drive;
  const char* built_type;
  const char* built_title;  // the image path follows for an image
};
void PrintTo(const NewFsCase& c, std::ostream* out) { *out << c.name; }

class NewCorvaneFsTest : public ::testing::TestWithParam<NewFsCase> {};

TEST_P(NewCorvaneFsTest, WritesSectorsZeroToNineWithItsPromptsAndPauses) {
  const NewFsCase& c = GetParam();
  DiskKivoBench bench;
  std::filesystem::path medium_file;
  std::string built_title = c.built_title;
  if (*c.drive) {
    bench.ChooseDrive(c.drive, OldMedium());
    medium_file = bench.DevicePath(c.drive);
  } else {
    medium_file = bench.ChooseImage(OldMedium());
    built_title += medium_file.string();
  }
  ASSERT_TRUE(ui::MountChosenMedium(bench.session, bench.chosen).ok());
  ScriptedDialogs& dialogs = bench.dialogs;
  const std::size_t before = dialogs.transcript().size();
  dialogs.AnswerQuestion(ui::Answer::kYes);
  dialogs.Type("MyOS");
  dialogs.Type("Data Disk");

  bench.Run("kivoNewImage");

  std::vector<std::string> shown(dialogs.transcript().begin() + before,
                                 dialogs.transcript().end());
  EXPECT_THAT(
      shown,
      ElementsAre(
          QuestionLine(kNewFsTitle,
                       std::string("Do you want to build a new Corvane File "
                                   "System on drive ") +
                           c.question_drive + " ?"),
          LabelSetLine("Building FS Boot Sector ..."),
          InputLine(kNewFsTitle, "Operation System Name :", ""),
          NoticeLine(kNewFsTitle, "FS Operation System Name: MyOS"),
          LabelAddLine(" OK...\r\n"), kPauseLine,
          LabelAddLine("Building Disk Allocation Table ..."), kPauseLine,
          LabelAddLine(" OK...\r\n"), kPauseLine,
          LabelAddLine("Building Root Directory ..."),
          InputLine(kNewFsTitle, "FS Volume Name :", ""),
          NoticeLine(kNewFsTitle, "FS Volume Name: Data Disk"),
          LabelAddLine(" OK...\r\n"), kPauseLine, kPauseLine,
          NoticeLine(built_title, std::string(kBuiltLines) + c.built_type)));
  EXPECT_TRUE(dialogs.ScriptUsed());
  EXPECT_EQ(dialogs.LabelText(),
            "Building FS Boot Sector ... OK...\r\n"
            "Building Disk Allocation Table ... OK...\r\n"
            "Building Root Directory ... OK...\r\n");

  std::vector<uint8_t> bytes = ReadFileBytes(medium_file);
  ASSERT_EQ(bytes.size(), kImageSize);
  std::array<uint8_t, kSectorSize> boot = NewBootSectorTable();
  std::copy_n("MyOS\0\0\0\0\0\0\0\0\0\0\0\0", 16, boot.begin() + 48);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 0), boot));
  std::vector<uint8_t> mat =
      Hex("4D 41 54 00 40 0B 00 00 00 00 00 00 02 00 00 00"
          "06 00 00 00 36 0B 00 00 0A 00 00 00");
  mat.resize(kSectorSize, 0);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 1), mat));
  auto dat = std::span(bytes).subspan(2 * kSectorSize, 3072);
  EXPECT_TRUE(BytesEqual(dat.first(10), Hex("01 02 03 03 03 03 03 03 04 05")));
  EXPECT_TRUE(AllBytesAre(dat.subspan(10, 2870), 0x90));
  EXPECT_TRUE(AllBytesAre(dat.subspan(2880), 0x00));
  // Three pauses came before the RDT was built: 03:14:27 became 03:14:30.
  std::vector<uint8_t> rdt =
      Hex("52 44 54 00 00 02 00 00 08 00 00 00 00 00 00 00"
          "01 00 00 00 00 00 00 00 00 00 00 00 A1 B2 C3 D4"
          "04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
          "20 26 12 21 03 14 30 00 20 26 12 21 03 14 30 00"
          "44 61 74 61 20 44 69 73 6B");  // "Data Disk"
  rdt.resize(kSectorSize, 0);
  EXPECT_TRUE(BytesEqual(SectorOf(bytes, 8), rdt));
  EXPECT_TRUE(AllBytesAre(SectorOf(bytes, 9), 0x00));
  // Sectors 10 to 2879 keep what the medium held.
  EXPECT_TRUE(AllBytesAre(std::span(bytes).subspan(10 * kSectorSize), 0x5A));
}

INSTANTIATE_TEST_SUITE_P(
    Media, NewCorvaneFsTest,
    ::testing::Values(NewFsCase{"DriveA", "A:", "A:",
                                "File System Type : VQ2, 1.44 MB "
                                "Floppy Disk",
                                " New Corvane File System Drive : A:"},
                      NewFsCase{"DriveB", "B:", "B:",
                                "File System Type : VQ2, 1.44 MB "
                                "Floppy Disk",
                                " New Corvane File System Drive : B:"},
                      // An image has no drive name to ask with.
                      NewFsCase{"Image", "", "",
                                "File System Type : VQ2, 1.44 MB Floppy "
                                "Disk Image",
                                " New Corvane FS Image File Name : "}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NewCorvaneFsFlowTest, AnswerNoWritesNothing) {
  DiskKivoBench bench;
  bench.ChooseDrive("A:", OldMedium());
  bench.dialogs.AnswerQuestion(ui::Answer::kNo);

  bench.Run("kivoNewImage");

  EXPECT_THAT(bench.dialogs.transcript(),
              ElementsAre(QuestionLine(
                  kNewFsTitle,
                  "Do you want to build a new Corvane File System on drive "
                  "A: ?")));
  EXPECT_TRUE(BytesEqual(bench.DriveBytes("A:"), OldMedium()));
}

// After the build the session works on the new volume: its root, serial
// and tables, and the boot sector just written, not what was mounted
// before; the label keeps the build's lines.
TEST(NewCorvaneFsFlowTest, LeavesTheNewVolumeMounted) {
  DiskKivoBench bench;
  bench.ChooseDrive("A:", OldMedium());
  ASSERT_TRUE(ui::MountChosenMedium(bench.session, bench.chosen).ok());
  // As if a sub-directory of the old volume were the current directory.
  VolumeState& state = bench.session.volume().state();
  state.current_directory_path = "/OLD";
  state.current_directory_address = 10;
  state.current_directory_serial = 0x01020304;
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.dialogs.Type("MyOS");
  bench.dialogs.Type("Fresh");

  bench.Run("kivoNewImage");

  EXPECT_EQ(state.current_directory_path, "/");
  EXPECT_EQ(state.current_directory_address, 8u);
  EXPECT_EQ(state.current_directory_serial, 0xD4C3B2A1u);
  EXPECT_EQ(state.volume_serial, 0xD4C3B2A1u);
  EXPECT_EQ(state.volume_name, "Fresh");
  EXPECT_EQ(state.free_sector_count, 2870u);
  const Volume& volume = bench.session.volume();
  EXPECT_EQ(volume.OperationSystemName(), "MyOS");
  EXPECT_EQ(GetMatFirstFreeSector(volume.mat()), 10u);
  EXPECT_EQ(volume.dat_table()[10], 0x90);
  EXPECT_TRUE(bench.dialogs.boxes().back().title.starts_with(
      " New Corvane File System Drive"));
  EXPECT_EQ(bench.dialogs.LabelText(),
            "Building FS Boot Sector ... OK...\r\n"
            "Building Disk Allocation Table ... OK...\r\n"
            "Building Root Directory ... OK...\r\n");

  // "FS Info" shows the new volume.
  bench.Run("Command1");
  EXPECT_EQ(bench.dialogs.LabelText(),
            "Operation System Name : MyOS\r\n"
            "\r\n"
            "FS Volume Name : Fresh\r\n"
            "Volume Serial No : D4C3-B2A1\r\n"
            "\r\n"
            "Volume Size : 2880 sectors  ( 1474560 bytes )\r\n"
            "Free Sectors : 2870  ( 1469440 bytes )");
}

// The directory commands, run right after the build, make their directory
// in the new root with the new root's serial and disk_kivo's DAT codes, so
// that it can be removed again.
TEST(NewCorvaneFsFlowTest, DirectoryCommandsAfterItWorkOnTheNewRoot) {
  DiskKivoBench bench;
  bench.ChooseDrive("A:", OldMedium());
  ASSERT_TRUE(ui::MountChosenMedium(bench.session, bench.chosen).ok());
  bench.session.volume().state().current_directory_address = 10;
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.dialogs.CancelInput();
  bench.dialogs.CancelInput();
  bench.Run("kivoNewImage");

  bench.dialogs.Type("DOCS");
  bench.Run("fsMkDir");

  std::vector<uint8_t> bytes = bench.DriveBytes("A:");
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(bytes, 10)).subspan(20, 8),
                         Hex("08 00 00 00 A1 B2 C3 D4")));
  EXPECT_TRUE(BytesEqual(std::span(SectorOf(bytes, 9)).first(8),
                         Hex("0A 00 00 00 00 00 00 00")));
  EXPECT_TRUE(BytesEqual(std::span(bytes).subspan(2 * kSectorSize + 10, 3),
                         Hex("06 F0 90")));

  bench.dialogs.Type("DOCS");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.Run("fsRmDir");
  EXPECT_EQ(
      bench.dialogs.boxes().back(),
      (ScriptedDialogs::Box{ui::MessageKind::kNotice, " Delete FS Directory",
                            "'DOCS' has been deleted..."}));
  EXPECT_TRUE(bench.dialogs.ScriptUsed());
}

// Fails the nth write to the raw drive, and lets the others through.
class FailNthWrite final : public drive::HostCallHook {
 public:
  explicit FailNthWrite(int n) : n_(n) {}
  int FailWith(drive::HostCall call) override {
    if (call != drive::HostCall::kWrite) return 0;
    return ++writes_ == n_ ? EIO : 0;
  }

 private:
  int n_;
  int writes_ = 0;
};

// The build stops at the first failed write: its warning, no " OK..." for
// its line, no pause after it, no summary; what was written before stays.
struct FailedWriteCase {
  const char* name;
  int failing_write;  // 1 boot, 2 MAT, 3 DAT, 4 RDT, 5 root directory
  const char* title;
  std::vector<std::string> label_lines_after_question;
  std::size_t sectors_written;  // sectors 0 .. n-1 hold the new volume
};
void PrintTo(const FailedWriteCase& c, std::ostream* out) { *out << c.name; }

class NewCorvaneFsFailureTest
    : public ::testing::TestWithParam<FailedWriteCase> {};

TEST_P(NewCorvaneFsFailureTest, StopsAtTheFirstFailedWrite) {
  const FailedWriteCase& c = GetParam();
  DiskKivoBench bench;
  bench.ChooseDrive("A:", OldMedium());
  const std::vector<uint8_t> old_boot(
      bench.session.volume().boot_sector().begin(),
      bench.session.volume().boot_sector().end());
  FailNthWrite hook(c.failing_write);
  bench.medium.raw_drive().set_hook(&hook);
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.dialogs.Type("MyOS");
  if (c.failing_write > 3) bench.dialogs.Type("Data Disk");

  bench.Run("kivoNewImage");

  std::vector<std::string> shown;
  for (const std::string& line : bench.dialogs.transcript()) {
    if (line.starts_with("label") || line == kPauseLine ||
        line.starts_with("warning")) {
      shown.push_back(line);
    }
  }
  std::vector<std::string> expected = c.label_lines_after_question;
  expected.push_back(
      WarningLine(c.title,
                  "Writing Error !\r\n\r\n"
                  "The Corvane File System has not been built !"));
  EXPECT_THAT(shown, ElementsAreArray(expected));
  EXPECT_EQ(bench.dialogs.boxes().back().kind, ui::MessageKind::kWarning);
  EXPECT_TRUE(bench.dialogs.ScriptUsed());

  std::vector<uint8_t> bytes = bench.DriveBytes("A:");
  std::vector<uint8_t> old = OldMedium();
  const std::size_t written = c.sectors_written * kSectorSize;
  EXPECT_TRUE(BytesEqual(std::span(bytes).subspan(written),
                         std::span(old).subspan(written)));
  if (c.sectors_written > 0) {
    EXPECT_EQ(OperationSystemName(SectorOf(bytes, 0)), "MyOS");
  }
  if (c.sectors_written > 1) {
    EXPECT_EQ(ReadU32(SectorOf(bytes, 1), mat::kFreeSectorCount), 2870u);
  }
  if (c.sectors_written > 2) {
    EXPECT_EQ(SectorOf(bytes, 2)[10], 0x90);
  }
  // The boot-sector buffer holds the new boot sector only once it is on the
  // medium.
  const Volume& volume = bench.session.volume();
  if (c.failing_write == 1) {
    EXPECT_TRUE(BytesEqual(volume.boot_sector(), old_boot));
  } else {
    EXPECT_EQ(volume.OperationSystemName(), "MyOS");
  }
}

std::vector<std::string> Lines(std::initializer_list<std::string> lines) {
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, NewCorvaneFsFailureTest,
    ::testing::Values(
        FailedWriteCase{"BootSector", 1, " Writing Boot Sector",
                        Lines({LabelSetLine("Building FS Boot Sector ...")}),
                        0},
        FailedWriteCase{
            "Mat", 2, " Writing MAT Sector",
            Lines({LabelSetLine("Building FS Boot Sector ..."),
                   LabelAddLine(" OK...\r\n"), std::string(kPauseLine),
                   LabelAddLine("Building Disk Allocation Table ..."),
                   std::string(kPauseLine)}),
            1},
        FailedWriteCase{
            "Dat", 3, " Writing DAT Sectors",
            Lines({LabelSetLine("Building FS Boot Sector ..."),
                   LabelAddLine(" OK...\r\n"), std::string(kPauseLine),
                   LabelAddLine("Building Disk Allocation Table ..."),
                   std::string(kPauseLine)}),
            2},
        FailedWriteCase{
            "Rdt", 4, " Writing RDT Sector",
            Lines({LabelSetLine("Building FS Boot Sector ..."),
                   LabelAddLine(" OK...\r\n"), std::string(kPauseLine),
                   LabelAddLine("Building Disk Allocation Table ..."),
                   std::string(kPauseLine), LabelAddLine(" OK...\r\n"),
                   std::string(kPauseLine),
                   LabelAddLine("Building Root Directory ...")}),
            8},
        FailedWriteCase{
            "RootDirectory", 5, " Writing Root Directory Sector",
            Lines({LabelSetLine("Building FS Boot Sector ..."),
                   LabelAddLine(" OK...\r\n"), std::string(kPauseLine),
                   LabelAddLine("Building Disk Allocation Table ..."),
                   std::string(kPauseLine), LabelAddLine(" OK...\r\n"),
                   std::string(kPauseLine),
                   LabelAddLine("Building Root Directory ...")}),
            9}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Why a drive failed, in the label --------------------------------------

// A drive that cannot be reached: the warning of the step stays, and the
// label says why, on a line of its own before the warning shows.
TEST(DriveProblemTest, AMissingDeviceIsNamedInTheLabel) {
  DiskKivoBench bench;
  bench.ChooseDrive("A:", NewVolumeBytes("OS", "DISK"));
  bench.chooser_medium.ReportProblemsTo(bench.dialogs);
  std::filesystem::remove(bench.DevicePath("A:"));  // the drive is gone

  bench.Run("Command1");

  EXPECT_THAT(
      bench.dialogs.transcript(),
      ElementsAre(
          "busy on", LabelSetLine("Operation System Name : OS"),
          LabelAddLine("\r\nDrive Error : " + bench.DevicePath("A:").string() +
                       " : no such device"),
          WarningLine(" Reading MAT Sector", "Reading Error !"), "busy off"));
}

// A write-protected disk (the host refuses to open it for writing) reads,
// and the first write fails with its step's warning, the label naming the
// cause.
TEST(DriveProblemTest, AWriteToAProtectedDiskNamesTheCause) {
  DiskKivoBench bench;
  bench.ChooseDrive("A:", NewVolumeBytes("OS", "DISK"));
  ASSERT_TRUE(ui::MountChosenMedium(bench.session, bench.chosen).ok());
  bench.chooser_medium.ReportProblemsTo(bench.dialogs);
  drive::test::RecordingHook hook;
  hook.fail_with[drive::HostCall::kOpen] = EROFS;
  bench.medium.raw_drive().set_hook(&hook);
  bench.LoadHostFile("a.txt", Pattern(100));
  const std::vector<uint8_t> before = bench.DriveBytes("A:");
  bench.Mark();
  bench.dialogs.Type("A.TXT");

  bench.Run("fsSaveFile");

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(
          LabelSetLine(""), LabelSetLine("FS Directory : /"),
          InputLine(" Save as Corvane FS File", kFileNamePrompt, "a.txt"),
          LabelAddLine("\r\nFS File : A.TXT"), LabelAddLine(kWritingFdt),
          LabelAddLine("\r\nDrive Error : " + bench.DevicePath("A:").string() +
                       " : the disk is write-protected"),
          WarningLine(" Writing FDT", "Writing Error !")));
  EXPECT_EQ(bench.DriveBytes("A:"), before);
}

// The same with a real read-only block device standing in for drive A: (a
// read-only loop device, reached through a private node): the volume
// mounts and lists, and every command that writes stops at its first write
// with its warning, the label saying the disk is write-protected.
TEST(DriveProblemTest, AReadOnlyDeviceMountsAndRefusesEveryWrite) {
  const std::vector<uint8_t> bytes = NewVolumeBytes("OS", "DISK");
  drive::test::ReadOnlyLoop loop(bytes);
  if (!loop.ok()) GTEST_SKIP() << loop.why_not();
  drive::MediumDevice medium(drive::RawDrive({{"A:", loop.node()}}));
  disk_kivo::DriveMedium chooser_medium(medium);
  SessionBench bench(kDiskKivoProfile, medium);
  ui::MediumInfo chosen;
  ui::RegisterDiskKivoCommands(bench.registry, chosen);
  chooser_medium.SelectDrive("A:");
  std::array<uint8_t, kSectorSize> boot{};
  ASSERT_EQ(chooser_medium.ReadBootSector(boot), 0);
  bench.session.volume().UseBootSector(boot);
  chosen = chooser_medium.Info();
  chooser_medium.ReportProblemsTo(bench.dialogs);
  ASSERT_TRUE(ui::MountChosenMedium(bench.session, chosen).ok());
  const std::string cause = "\r\nDrive Error : " + loop.node().string() +
                            " : the disk is write-protected";

  bench.Mark();
  bench.dialogs.Type("DOCS");
  bench.Run("fsMkDir");
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(
          LabelSetLine(""), LabelSetLine("FS Current Directory : /"),
          InputLine(" Make a Corvane FS Directory", "FS File Name :", ""),
          LabelAddLine("\r\nFS New Sub Directory : DOCS"),
          LabelAddLine("\r\nWriting DDT Sector..."), LabelAddLine(cause),
          WarningLine(" Writing DDT", "Writing Error !")));

  bench.Mark();
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.dialogs.Type("");  // the standard system name
  bench.Run("kivoNewImage");
  EXPECT_THAT(bench.Shown(),
              ElementsAre(::testing::StartsWith("question"),
                          LabelSetLine("Building FS Boot Sector ..."),
                          ::testing::StartsWith("input"),
                          ::testing::StartsWith("notice"), LabelAddLine(cause),
                          WarningLine(" Writing Boot Sector",
                                      "Writing Error !\r\n\r\nThe Corvane "
                                      "File System has not been built !")));
  EXPECT_EQ(loop.ImageBytes(), bytes);
}

}  // namespace
}  // namespace vq2::test
