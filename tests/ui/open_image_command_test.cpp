// "Open KIVO Image": the dialog's outcomes, the size test and the mount with
// its lines and warnings; the image named on KIVO's command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/ui/image_commands.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each entry is a label and its pattern joined by "|", and the adjacent literals merge into one
// string. The tests compare it whole with the dialog's recorded line, so the order of the entries
// matters as much as their text.
constexpr char kFilter[] =
    "All files (*.*)|*.*|IMG files (*.img)|*.img|DAT files (*.dat)|*.dat|"
    "BIN files (*.bin)|*.bin";
// Day and month differ, so lines that swapped them would fail: this must show as 09/03/2025, day
// first and padded with zeros.
constexpr LocalTime kFileTime{2025, 3, 9, 17, 5, 42};

// The seven lines of a mount of NewVolumeBytes("MyOS", "Data Disk").
constexpr char kMountedLines[] =
    "Operation System Name : MyOS\r\n"
    "\r\n"
    "FS Volume Name : Data Disk\r\n"
    "Volume Serial No : 4433-2211\r\n"
    "\r\n"
    "Volume Size : 2880 sectors  ( 1474560 bytes )\r\n"
    "Free Sectors : 2870  ( 1469440 bytes )";

// Each test queues the dialog's outcome on dialogs, runs the command through the bench, then
// checks three records: the transcript for order, the label for the final text and the session for
// what is loaded.
class OpenImageTest : public ::testing::Test {
 protected:
  // Writes bytes as name in the bench's folder, dated kFileTime.
  std::string Image(const std::string& name,
                    const std::vector<uint8_t>& bytes) {
    // The date is set after the write, because writing the file would stamp it with the current
    // time.
    WriteFileBytes(bench.Path(name), bytes);
    SetModified(bench.Path(name), kFileTime);
    return bench.Path(name).string();
  }
  // The size comes in as text, so the expected lines don't depend on the number formatting they
  // are meant to check.
  std::string FileLines(const std::string& path, const char* size) {
    return "FS Image File Name : " + path + "\r\nFS Image File Size : " + size +
           " bytes\r\nImage File Date and Time : 09/03/2025 17:05:42";
  }

  // The bench must stay declared before dialogs: members are initialised in declaration order, and
  // the reference binds to a member of the bench.
  SessionBench bench{ui::RegisterImageCommands};
  ScriptedDialogs& dialogs = bench.dialogs;
};

TEST_F(OpenImageTest, MountsAnImageAndShowsItsSevenLines) {
  std::string path = Image("disk.img", NewVolumeBytes("MyOS", "Data Disk"));
  dialogs.ChooseFile(path);

  bench.Run("kivoOpenImage");

  // The order is part of the check. The file lines go up first, the system name then replaces
  // them, and the rest is appended to that name. "Operation System Name : MyOS" is 28 characters
  // long, so substr(28) starts at the line break that follows it.
  EXPECT_THAT(
      dialogs.transcript(),
      ElementsAre(OpenDialogLine({"OPEN FS IMAGE FILE", "", kFilter, 528388}),
                  LabelSetLine(FileLines(path, "1474560")),
                  LabelSetLine("Operation System Name : MyOS"),
                  LabelAddLine(std::string(kMountedLines).substr(28))));
  // Only the mount's lines are left, since setting the system name wiped the file lines from the
  // label.
  EXPECT_EQ(dialogs.LabelText(), kMountedLines);
  EXPECT_EQ(bench.session.image_path(), path);
  EXPECT_EQ(bench.session.image_file_size(), 1474560u);
  const VolumeState& state = bench.session.volume().state();
  // The addresses fit together: the DAT starts at sector 2 and takes 6 sectors, so the RDT follows
  // at 2 + 6 = 8, which is also the current directory after a mount.
  EXPECT_EQ(state.mat_address, 1u);
  EXPECT_EQ(state.dat_address, 2u);
  EXPECT_EQ(state.dat_sector_count, 6u);
  EXPECT_EQ(state.rdt_address, 8u);
  EXPECT_EQ(state.current_directory_path, "/");
  EXPECT_EQ(state.current_directory_address, 8u);
  // The label shows this serial as 4433-2211, the high half first.
  EXPECT_EQ(state.volume_serial, 0x44332211u);
  EXPECT_EQ(state.startup_fdt_address, 0u);
}

TEST_F(OpenImageTest, AnImageOfZerosIsLoadedButItsDatCannotBeRead) {
  std::string path = Image("zeros.img", std::vector<uint8_t>(1474560, 0));
  dialogs.ChooseFile(path);

  bench.Run("kivoOpenImage");

  // Zeros are no boot sector: the label and the box say so.
  constexpr char kNoBootSector[] =
      "not a VQ2 volume: the boot sector has no 55 AA signature";
  EXPECT_THAT(dialogs.boxes(),
              ElementsAre(ScriptedDialogs::Box{
                  ui::MessageKind::kWarning, " Reading DAT Sectors",
                  std::string("Reading Error !\r\n\r\n") + kNoBootSector}));
  EXPECT_EQ(dialogs.LabelText(),
            FileLines(path, "1474560") + "\r\n" + kNoBootSector);
  EXPECT_EQ(bench.session.image_path(), path);
  const VolumeState& state = bench.session.volume().state();
  EXPECT_EQ(state.mat_address, 0u);
  EXPECT_EQ(state.dat_address, 0u);
  EXPECT_EQ(state.dat_sector_count, 0u);
}

// A file of any other length is shown, refused and not loaded; an empty one
// is not even shown.
struct WrongSizeCase {
  // It also becomes the last part of the test's name, so it has to be unique and made of letters
  // and digits only.
  const char* label;
  std::size_t size;
  const char* size_text;  // nullptr: the file is not shown
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const WrongSizeCase& c, std::ostream* out) {
    *out << c.label;
  }
};

// Deriving from the plain fixture as well as the parameter interface gives these tests the same
// bench and the same Image and FileLines helpers.
class OpenWrongSizeTest : public OpenImageTest,
                          public ::testing::WithParamInterface<WrongSizeCase> {
};

TEST_P(OpenWrongSizeTest, LeavesNoImageLoaded) {
  const WrongSizeCase& c = GetParam();
  // A loaded image is replaced by the choice, whatever comes of it.
  bench.session.set_image_path(
      Image("loaded.img", NewVolumeBytes("MyOS", "Data Disk")));
  std::vector<uint8_t> bytes = NewVolumeBytes();
  bytes.resize(c.size);
  std::string path = Image("odd.img", bytes);
  dialogs.ChooseFile(path);

  bench.Run("kivoOpenImage");

  const std::string why = path + " : has " + std::to_string(c.size) +
                          " bytes, an image has 1474560";
  if (c.size_text) {
    EXPECT_EQ(dialogs.LabelText(), FileLines(path, c.size_text));
    EXPECT_THAT(dialogs.boxes(),
                ElementsAre(ScriptedDialogs::Box{
                    ui::MessageKind::kWarning, " Open CORVANE Image",
                    "FS Image file is not valid !\r\n\r\n" + why}));
  } else {
    EXPECT_EQ(dialogs.LabelText(), "Open FS Image File : NONE\r\n" + why);
    EXPECT_TRUE(dialogs.boxes().empty());
  }
  EXPECT_FALSE(bench.session.image_loaded());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OpenWrongSizeTest,
    ::testing::Values(WrongSizeCase{"OneSectorShort", 1474048, "1474048"},
                      WrongSizeCase{"OneByteLong", 1474561, "1474561"},
                      WrongSizeCase{"Empty", 0, nullptr}),
    [](const ::testing::TestParamInfo<WrongSizeCase>& row) {
      return std::string(row.param.label);
    });

TEST_F(OpenImageTest, CancelWithoutAnImageShowsNone) {
  dialogs.CancelFileDialog();

  bench.Run("kivoOpenImage");

  // An empty file gives this same line, so the label alone doesn't tell a cancel from an empty
  // choice.
  EXPECT_EQ(dialogs.LabelText(), "Open FS Image File : NONE");
  EXPECT_TRUE(dialogs.boxes().empty());
  EXPECT_FALSE(bench.session.image_loaded());
}

TEST_F(OpenImageTest, CancelWithAnImageMountsItAgain) {
  std::string path = Image("disk.img", NewVolumeBytes("MyOS", "Data Disk"));
  dialogs.ChooseFile(path);
  bench.Run("kivoOpenImage");
  // Another program changes the free count on disk meanwhile.
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  // The free count is a field of the MAT, which is sector 1 of this volume.
  WriteU32(SectorOf(bytes, 1), mat::kFreeSectorCount, 100);
  // Writing under the same name keeps the path, and Image sets the same date again, so the file
  // lines stay as they were and only the free count differs.
  Image("disk.img", bytes);
  dialogs.CancelFileDialog();

  bench.Run("kivoOpenImage");

  EXPECT_EQ(bench.session.image_path(), path);
  // The mount's lines replace the file lines on the label, so those have to be looked up in the
  // history.
  EXPECT_THAT(dialogs.label_history(),
              ::testing::Contains(FileLines(path, "1474560")));
  // 100 sectors of 512 bytes are 51200 bytes. The new count proves that the second run read the
  // disk again instead of showing what it had kept.
  EXPECT_TRUE(
      dialogs.LabelText().ends_with("Free Sectors : 100  ( 51200 bytes )"));
  EXPECT_EQ(bench.session.volume().state().free_sector_count, 100u);
  EXPECT_TRUE(dialogs.boxes().empty());
}

// A failure is not a cancel: after a cancel the loaded image is mounted again, while here it is
// dropped.
TEST_F(OpenImageTest, AFailedDialogUnloadsBeepsAndWarns) {
  std::string path = Image("disk.img", NewVolumeBytes("MyOS", "Data Disk"));
  dialogs.ChooseFile(path);
  bench.Run("kivoOpenImage");
  dialogs.FailFileDialog(20477);

  bench.Run("kivoOpenImage");

  // The first mount has already filled the transcript, so only the last four entries belong to the
  // failed run. Both iterators must point into one container, which needs transcript() to return a
  // reference.
  std::vector<std::string> tail(dialogs.transcript().end() - 4,
                                dialogs.transcript().end());
  // The label is cleared last, so the old image's lines are still up while the warning is open.
  EXPECT_THAT(
      tail,
      ElementsAre(OpenDialogLine({"OPEN FS IMAGE FILE", "", kFilter, 528388}),
                  kBeepLine,
                  WarningLine("! ERROR !",
                              "CORVANE FS Image File could not "
                              "open!...\r\rError Number: 20477"),
                  LabelSetLine("")));
  EXPECT_FALSE(bench.session.image_loaded());
}

// A volume whose fixed structures point off the medium: the mount stops at
// the read that fails, with the lines shown so far.
struct DamagedCase {
  const char* label;
  uint32_t sector;     // patched sector
  std::size_t offset;  // patched 32-bit field
  uint32_t value;
  // The title names the structure whose read failed. The text is the same in each case, so the
  // title is what tells the cases apart.
  const char* title;
  const char* label_text;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const DamagedCase& c, std::ostream* out) {
    *out << c.label;
  }
};

class OpenDamagedTest : public OpenImageTest,
                        public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(OpenDamagedTest, StopsAtTheFailedRead) {
  const DamagedCase& c = GetParam();
  std::vector<uint8_t> bytes = NewVolumeBytes("MyOS", "Data Disk");
  // One field of a good volume is overwritten, so everything read before the damaged structure
  // still works.
  WriteU32(SectorOf(bytes, c.sector), c.offset, c.value);
  std::string path = Image("damaged.img", bytes);
  dialogs.ChooseFile(path);

  bench.Run("kivoOpenImage");

  EXPECT_THAT(dialogs.boxes(),
              ElementsAre(ScriptedDialogs::Box{ui::MessageKind::kWarning,
                                               c.title, "Reading Error !"}));
  EXPECT_EQ(dialogs.LabelText(), c.label_text);
  EXPECT_EQ(bench.session.image_path(), path);  // it stays loaded
}

// Sectors run from 0 to 2879, so 2880 is the first address past the end and 4000 lies well beyond
// it. A DAT of 7 sectors from sector 2 would still end at sector 8, inside the medium, so that row
// expects the count itself to be refused. All three keep only the system name, because the other
// lines are added after the last of these reads.
INSTANTIATE_TEST_SUITE_P(
    Reads, OpenDamagedTest,
    ::testing::Values(
        DamagedCase{"MatPastTheEnd", 0, boot::kMatAddress, 2880,
                    " Reading MAT Sector", "Operation System Name : MyOS"},
        DamagedCase{"DatTooLong", 1, mat::kDatSectorCount, 7,
                    " Reading DAT Sectors", "Operation System Name : MyOS"},
        DamagedCase{"RdtPastTheEnd", 0, boot::kRdtAddress, 4000,
                    " Reading RDT Sector", "Operation System Name : MyOS"}),
    [](const ::testing::TestParamInfo<DamagedCase>& row) {
      return std::string(row.param.label);
    });

}  // namespace
}  // namespace vq2::test

namespace vq2::test {
namespace {

// KIVO FILE: the image named at start opens as through the dialog, with the
// same lines and boxes but the dialog's, and leaves the dialog control as
// the dialog would; a relative name is taken from the working directory.
struct AtStartCase {
  const char* name;
  std::size_t size;
};
// A free function in the type's own namespace is found by argument-dependent lookup, so the test
// library prints the name instead of the raw bytes.
void PrintTo(const AtStartCase& c, std::ostream* out) { *out << c.name; }

class OpenImageAtStartTest : public ::testing::TestWithParam<AtStartCase> {};

TEST_P(OpenImageAtStartTest, ShowsWhatTheDialogsChoiceShows) {
  const AtStartCase& c = GetParam();
  // Two separate benches give each way of opening its own folder, session and transcript, so the
  // dialog's run serves as the expected result for the other.
  SessionBench through_dialog{ui::RegisterImageCommands};
  SessionBench at_start{ui::RegisterImageCommands};
  std::vector<uint8_t> bytes = NewVolumeBytes("MyOS", "Data Disk");
  // The shorter cases lose the end of the volume; 0xF6 would fill only bytes added beyond it.
  bytes.resize(c.size, 0xF6);
  // Both files get the same bytes and the same date, so the folder is the only thing in which the
  // two sets of lines may differ.
  for (SessionBench* bench : {&through_dialog, &at_start}) {
    WriteFileBytes(bench->Path("disk.img"), bytes);
    SetModified(bench->Path("disk.img"), kFileTime);
  }
  through_dialog.dialogs.ChooseFile(through_dialog.Path("disk.img").string());
  through_dialog.Run("kivoOpenImage");
  // Named relative to the working directory, as on a command line.
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is put back before the first check,
  // since a failing ASSERT leaves the test at once and would carry the change into later tests.
  std::filesystem::current_path(at_start.folder.path());

  ui::OpenKivoImageFile(at_start.session, "disk.img");

  std::filesystem::current_path(before);
  std::vector<std::string> expected = through_dialog.dialogs.transcript();
  ASSERT_FALSE(expected.empty());
  // The assertion above guards this step, as erasing from an empty vector is undefined.
  expected.erase(expected.begin());  // the dialog
  // The search starts over from the front after each replacement, so it ends only because the new
  // folder's path doesn't contain the old one.
  for (std::string& line : expected) {
    // The same lines, about the other bench's file.
    for (std::size_t at = line.find(through_dialog.folder.path().string());
         at != std::string::npos;
         at = line.find(through_dialog.folder.path().string())) {
      line.replace(at, through_dialog.folder.path().string().size(),
                   at_start.folder.path().string());
    }
  }
  EXPECT_THAT(at_start.dialogs.transcript(), ElementsAreArray(expected));
  EXPECT_EQ(at_start.session.common_dialog(),
            through_dialog.session.common_dialog());
  EXPECT_EQ(at_start.session.image_loaded(),
            through_dialog.session.image_loaded());
  // A loaded image must be recorded under its full path, not as the bare "disk.img" it was named
  // with; otherwise a later change of directory would lose it.
  if (at_start.session.image_loaded()) {
    EXPECT_EQ(at_start.session.image_path(), at_start.Path("disk.img"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, OpenImageAtStartTest,
    ::testing::Values(AtStartCase{"Whole", kImageSize},
                      AtStartCase{"OneByteShort", kImageSize - 1},
                      AtStartCase{"Empty", 0}),
    [](const auto& row) { return std::string(row.param.name); });

// What KIVO FILE says of a file that is no image: each box and label it
// showed before, and a line saying why; bytes that are no boot sector are
// never shown as a name.
struct NotAnImageCase {
  const char* name;
  // Makes the file in folder and returns its path.
  std::filesystem::path (*make)(const std::filesystem::path& folder);
  std::vector<ScriptedDialogs::Box> boxes;  // FILE stands for the path
  const char* label;                        // the same
  friend void PrintTo(const NotAnImageCase& c, std::ostream* out) {
    *out << c.name;
  }
};

std::filesystem::path Missing(const std::filesystem::path& folder) {
  return folder / "nosuch.img";
}
std::filesystem::path Folder(const std::filesystem::path& folder) {
  std::filesystem::create_directory(folder / "dir.img");
  return folder / "dir.img";
}
std::filesystem::path Random(const std::filesystem::path& folder) {
  // Ends in a 55 AA-less sector whose "name" field holds letters, so that
  // an old label would show them; the MAT address lies past the volume.
  std::vector<uint8_t> bytes = Pattern(kImageSize, 7);
  std::copy_n("GARBAGE-NAME-XYZ", 16, bytes.begin() + 48);
  bytes[510] = 0x12;
  WriteU32(SectorOf(bytes, 0), 24, 0x7F6E5D4C);
  WriteFileBytes(folder / "random.img", bytes);
  SetModified(folder / "random.img", kFileTime);
  return folder / "random.img";
}
std::filesystem::path Short(const std::filesystem::path& folder) {
  WriteFileBytes(folder / "short.img", Pattern(1000, 3));
  SetModified(folder / "short.img", kFileTime);
  return folder / "short.img";
}

std::string Filled(std::string text, const std::string& path) {
  for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) {
    text.replace(at, 4, path);
  }
  return text;
}

class OpenNotAnImageTest : public ::testing::TestWithParam<NotAnImageCase> {};

TEST_P(OpenNotAnImageTest, KeepsItsBoxesAndSaysWhy) {
  const NotAnImageCase& c = GetParam();
  SessionBench bench{ui::RegisterImageCommands};
  const std::filesystem::path path = c.make(bench.folder.path());

  ui::OpenKivoImageFile(bench.session, path);

  std::vector<ScriptedDialogs::Box> expected = c.boxes;
  for (ScriptedDialogs::Box& box : expected) {
    box.text = Filled(box.text, path.string());
  }
  EXPECT_THAT(bench.dialogs.boxes(), ElementsAreArray(expected));
  EXPECT_EQ(bench.dialogs.LabelText(), Filled(c.label, path.string()));
  EXPECT_EQ(bench.dialogs.LabelText().find("GARBAGE"), std::string::npos);
}

constexpr char kRandomFileLines[] =
    "FS Image File Name : FILE\r\nFS Image File Size : 1474560 bytes\r\n"
    "Image File Date and Time : 09/03/2025 17:05:42\r\n"
    "not a VQ2 volume: the boot sector has no 55 AA signature";

INSTANTIATE_TEST_SUITE_P(
    Files, OpenNotAnImageTest,
    ::testing::Values(
        NotAnImageCase{"Missing",
                       Missing,
                       {},
                       "Open FS Image File : NONE\r\n"
                       "FILE : No such file or directory"},
        NotAnImageCase{"Folder",
                       Folder,
                       {},
                       "Open FS Image File : NONE\r\nFILE : is a folder"},
        NotAnImageCase{
            "Random",
            Random,
            {{ui::MessageKind::kWarning, " Reading MAT Sector",
              "Reading Error !\r\n\r\n"
              "not a VQ2 volume: the boot sector has no 55 AA signature"}},
            kRandomFileLines},
        NotAnImageCase{"Short",
                       Short,
                       {{ui::MessageKind::kWarning, " Open CORVANE Image",
                         "FS Image file is not valid !\r\n\r\n"
                         "FILE : has 1000 bytes, an image has 1474560"}},
                       "FS Image File Name : FILE\r\n"
                       "FS Image File Size : 1000 bytes\r\n"
                       "Image File Date and Time : 09/03/2025 17:05:42"}),
    CaseName{});

TEST(OpenImageAtStartTest, AFileThatIsNotThereLoadsNothing) {
  SessionBench bench{ui::RegisterImageCommands};
  ui::OpenKivoImageFile(bench.session, bench.Path("missing.img"));
  EXPECT_THAT(bench.dialogs.transcript(),
              ElementsAre(LabelSetLine("Open FS Image File : NONE\r\n" +
                                       bench.Path("missing.img").string() +
                                       " : No such file or directory")));
  EXPECT_FALSE(bench.session.image_loaded());
}

}  // namespace
}  // namespace vq2::test
