// "Open Windows File", "File Info", "Save as FS File" and OpenFile: every
// box, prompt and label line, the bytes they leave on a volume made by the
// core (read back by a fresh mount), and the copies they leave on the host.
#include "vq2/ui/file_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/templates.h"
#include "vq2/ui/image_commands.h"
#include "vq2/ui/typed_name.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each text here is compared character for character with what the commands show, so a change of
// wording in a command needs the same change here. This title heads the refusals for a missing
// image or host file, for lack of space and for a full directory.
constexpr char kSaveTitle[] = " Save as FS File";
// Heads the name prompt and also the warnings about the name typed into it, unlike kSaveTitle,
// which heads the refusals that have nothing to do with the name.
constexpr char kPromptTitle[] = " Save as Corvane FS File";
constexpr char kTooLong[] = "FS File name must not be more then 64 bytes !";
constexpr char kDotName[] = "FS File name must not be '.' or '..' !";
// Starts with a line break because it is added to the label text already there, after the " OK."
// of the step before it.
constexpr char kUpdating[] = "\r\nUpdating Directory Data...";
// Used by OpenFile both for a name it refuses to put on the host and for a host write that fails.
constexpr char kHostWriteTitle[] = " Writing Windows File";
// The bench's host files are dated 20/12/2026 18:30:05 (UTC).
constexpr char kHostDate[] = "20/12/2026 18:30:05";

// Builds the label text for a loaded host file. The date is a parameter because File Info reads
// the file again, and a test that changes the file's time expects another date than the bench's
// usual one.
std::string HostLines(const std::filesystem::path& path, uint64_t size,
                      const char* date = kHostDate) {
  return "Windows File Name : " + path.string() +
         "\r\nWindows File Size : " + std::to_string(size) +
         " bytes\r\nFile Date and Time : " + date;
}

// --- Open Windows File ----------------------------------------------------

TEST(OpenWindowsFileTest, LoadsTheChosenFileAndShowsItsThreeLines) {
  // Only the file commands are registered, so no image dialog has run before and the expected
  // filter is empty.
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  std::filesystem::path path = bench.HostFile("notes.txt", Pattern(1000));
  bench.dialogs.ChooseFile(path.string());

  bench.Run("WinOpenFile");

  EXPECT_THAT(bench.Shown(),
              ElementsAre(OpenDialogLine({"OPEN FILE", "", "", 528388}),
                          LabelSetLine(HostLines(path, 1000))));
  // The label is only what the user sees. Later commands work from the session's record of the
  // file, so path, length and date are checked there as well.
  const ui::LoadedHostFile& host = bench.session.loaded_host_file();
  EXPECT_EQ(host.path, path);
  EXPECT_EQ(host.length, 1000u);
  EXPECT_EQ(host.date_time, kHostDate);
}

// The file dialog's filter outlives the command that set it. The image dialog sets it even though
// it is cancelled, and "Open Windows File" then passes that filter on instead of an empty one.
TEST(OpenWindowsFileTest, KeepsTheFilterAnEarlierImageDialogSet) {
  SessionBench bench{ui::RegisterImageCommands, ui::RegisterFileCommands};
  // The answer has to be scripted before the command runs, because Run comes back only after the
  // dialog has ended.
  bench.dialogs.CancelFileDialog();
  bench.Run("kivoOpenImage");
  WriteFileBytes(bench.Path("a.bin"), std::vector<uint8_t>{1, 2, 3});
  bench.dialogs.ChooseFile(bench.Path("a.bin").string());

  bench.Run("WinOpenFile");

  ASSERT_EQ(bench.dialogs.file_dialogs().size(), 2u);
  // Entry 0 is the cancelled image dialog and entry 1 the one under test. Title and number are the
  // same as without an image dialog before it, and only the filter differs.
  EXPECT_EQ(bench.dialogs.file_dialogs()[1].request,
            (ui::FileDialogRequest{"OPEN FILE", "",
                                   std::string(ui::kOpenImageFilter), 528388}));
  EXPECT_EQ(bench.session.loaded_host_file().length, 3u);
}

struct DialogEndCase {
  const char* name;
  // Scripts how the next file dialog ends, and makes the host file for it where one is needed.
  std::function<void(SessionBench&)> script;
  // What follows the dialog.
  std::vector<std::string> shown;
  // True only for Cancel. The other endings drop the file loaded before as well as failing to load
  // a new one.
  bool keeps_earlier_file;
};
// GoogleTest finds PrintTo by argument-dependent lookup and uses it in failure messages. Without
// it the struct would be printed as raw bytes.
void PrintTo(const DialogEndCase& c, std::ostream* out) { *out << c.name; }

class OpenWindowsFileEnds : public ::testing::TestWithParam<DialogEndCase> {};

// Loads a 10-byte file first, so that each ending can show whether it leaves that file alone or
// unloads it. With nothing loaded beforehand, Cancel and a failure would look the same in the
// session.
TEST_P(OpenWindowsFileEnds, WithoutLoadingAFile) {
  const DialogEndCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  std::filesystem::path earlier = bench.Load("earlier.bin", Pattern(10));
  // Taken after the first load, so that a cancelled dialog can be shown to leave the label exactly
  // as that load wrote it.
  const std::string label = bench.dialogs.LabelText();
  // Drops the lines of the first load, so that Shown starts at the dialog under test.
  bench.Mark();
  c.script(bench);

  bench.Run("WinOpenFile");

  // The dialog line comes first in every case, and the case's own lines follow it. For Cancel
  // there are none, so the dialog is all that is shown.
  std::vector<std::string> expected = {
      OpenDialogLine({"OPEN FILE", "", "", 528388})};
  expected.insert(expected.end(), c.shown.begin(), c.shown.end());
  EXPECT_THAT(bench.Shown(), ElementsAreArray(expected));
  const ui::LoadedHostFile& host = bench.session.loaded_host_file();
  if (c.keeps_earlier_file) {
    EXPECT_EQ(host.path, earlier);
    EXPECT_EQ(host.length, 10u);
    EXPECT_EQ(bench.dialogs.LabelText(), label);
  } else {
    EXPECT_TRUE(host.path.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenWindowsFileEnds,
    ::testing::Values(
        DialogEndCase{"Cancel",
                      [](SessionBench& b) { b.dialogs.CancelFileDialog(); },
                      {},
                      true},
        DialogEndCase{"EmptyFile",
                      [](SessionBench& b) {
                        // A file that exists but holds no bytes is treated like a missing one: the
                        // label says NONE and nothing stays loaded.
                        b.dialogs.ChooseFile(b.HostFile("empty", {}).string());
                      },
                      {LabelSetLine("Open Windows File : NONE")},
                      false},
        DialogEndCase{"MissingFile",
                      [](SessionBench& b) {
                        // Nothing creates this name in the bench's folder, so the dialog hands
                        // over a path that cannot be opened.
                        b.dialogs.ChooseFile((b.folder / "gone").string());
                      },
                      {LabelSetLine("Open Windows File : NONE")},
                      false},
        DialogEndCase{
            "FailedDialog",
            [](SessionBench& b) { b.dialogs.FailFileDialog(7); },
            {std::string(kBeepLine),
             WarningLine("! ERROR !",
                         "File could not open!...\r\rError Number: 7")},
            false}),
    CaseName());

// --- File Info ------------------------------------------------------------

TEST(HostFileInfoTest, ShowsNoneOrTheFileAsItIsNow) {
  // Follows one file through three states: none loaded, changed since loading, and removed. File
  // Info goes back to the host each time and brings the session's record up to date, so it is more
  // than a display of what was loaded.
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  bench.Run("Command3");
  EXPECT_THAT(bench.Shown(), ElementsAre(LabelSetLine("Windows File : NONE")));

  // The file grows and changes after it was loaded.
  std::filesystem::path path = bench.Load("grows.bin", Pattern(10));
  // Grows the file from 10 to 25 bytes behind the session's back. A command that showed the stored
  // length would still say 10.
  WriteFileBytes(path, Pattern(25));
  // Has to follow the write, because writing a file sets its modification time to the present and
  // would undo the date chosen here.
  SetModified(path, {2027, 2, 3, 4, 5, 6});
  bench.Mark();
  bench.Run("Command3");
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine(HostLines(path, 25, "03/02/2027 04:05:06"))));
  EXPECT_EQ(bench.session.loaded_host_file().length, 25u);
  EXPECT_EQ(bench.session.loaded_host_file().date_time, "03/02/2027 04:05:06");

  // A file that has gone is not loaded any more.
  std::filesystem::remove(path);
  // Drops the lines from before the removal, so the expected list holds only this run's single
  // label.
  bench.Mark();
  bench.Run("Command3");
  EXPECT_THAT(bench.Shown(), ElementsAre(LabelSetLine("Windows File : NONE")));
  EXPECT_TRUE(bench.session.loaded_host_file().path.empty());
  // Holds for all three runs: a missing file is reported in the label alone, with neither a
  // warning nor a notice.
  EXPECT_TRUE(bench.dialogs.boxes().empty());
}

// --- Save as FS File: recording and copying back ---------------------------

struct SizeCase {
  // Length of the host file in bytes. It must be above 0, since an empty host file is not loaded
  // and could not be saved.
  uint32_t size;
  uint32_t sectors;  // FDT and data sectors
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.size; }

class SaveAndOpenFile : public ::testing::TestWithParam<SizeCase> {};

// Takes a file all the way round: host to volume with the save command, a check of every structure
// it touches, then volume to host with OpenFile. The new volume's first free sector is 10, so the
// FDT lies at 10 and the data starts at 11.
TEST_P(SaveAndOpenFile, RecordsTheHostFileAndCopiesItBackByteForByte) {
  const SizeCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  // Differs from the host file's date of 20/12/2026, so the stamps checked below can only come
  // from the clock at the time of recording and not from the host file.
  bench.clock.now = {2027, 1, 2, 4, 5, 6};
  const std::vector<uint8_t> bytes = Pattern(c.size);
  bench.Load("in.bin", bytes);
  bench.Mark();
  // The prompt offers the host file's name, in.bin. A different name is typed so that the checks
  // can tell the typed name from the offered one.
  bench.dialogs.Type("DATA.BIN");

  bench.Run("fsSaveFile");

  const std::string size = std::to_string(c.size);
  // Pins the order of the steps as well as their texts: the FDT is written first, then the data,
  // and the directory is updated last.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine(""), LabelSetLine("FS Directory : /"),
                  InputLine(kPromptTitle, kFileNamePrompt, "in.bin"),
                  LabelAddLine("\r\nFS File : DATA.BIN"),
                  LabelAddLine(kWritingFdt), LabelAddLine(kOk),
                  LabelAddLine(kWritingData), LabelAddLine(kOk),
                  LabelAddLine(kUpdating), LabelAddLine(kOk),
                  NoticeLine(kRecordedTitle,
                             "File has been recorded on the Corvane "
                             "FS '/' directory as 'DATA.BIN'"),
                  LabelSetLine("FS Directory : /\r\nFS File : DATA.BIN\r\n"
                               "File Size: " +
                               size + " bytes.")));
  // The last entry is the summary that replaced the label, so the one before it is the finished
  // progress label with all the added pieces joined together.
  EXPECT_EQ(bench.dialogs.label_history().end()[-2],
            "FS Directory : /\r\nFS File : DATA.BIN\r\n"
            "Writing FDT Sector... OK.\r\n"
            "Writing File Data... OK.\r\n"
            "Updating Directory Data... OK.");

  // The counts are read through a new mount, so they come from the medium and not from what the
  // saving session holds in memory.
  std::unique_ptr<Volume> volume = bench.Remount();
  // For 1000 bytes c.sectors is 3: 2867 sectors stay free, the first free one is 13, the DAT has
  // 0x0F at 10 and 0xF0 at 11 and 12, and 13 still has the free code.
  EXPECT_EQ(volume->state().free_sector_count, 2870u - c.sectors);
  EXPECT_EQ(bench.first_free(), 10u + c.sectors);
  EXPECT_EQ(bench.dat(10), 0x0F);
  for (uint32_t s = 11; s < 10 + c.sectors; ++s) EXPECT_EQ(bench.dat(s), 0xF0);
  EXPECT_EQ(bench.dat(10 + c.sectors), kFreeCode);

  std::span<const uint8_t> fdt = bench.sector(10);
  // The clock's 02/01/2027 04:05:06 on disk: two decimal digits to a byte, century first, then
  // year, month, day, hour, minute and second, with a zero byte at the end.
  const std::vector<uint8_t> stamp = Hex("20 27 01 02 04 05 06 00");
  EXPECT_TRUE(BytesEqual(fdt.first(8), Hex("46 44 54 00 00 02 00 00")));
  EXPECT_EQ(ReadU32(fdt, 8), 10u);             // self
  EXPECT_EQ(ReadU32(fdt, 12), 0u);             // next
  // Counts the data sectors alone, so it is one less than c.sectors, which includes the FDT
  // itself.
  EXPECT_EQ(ReadU32(fdt, 16), c.sectors - 1);  // data sectors
  EXPECT_EQ(ReadU32(fdt, 20), kRootAddress);   // parent
  EXPECT_EQ(ReadU32(fdt, 24), kRootSerial);    // parent serial
  EXPECT_EQ(ReadU32(fdt, 28), c.size);         // size
  // Format word, reserved bytes, attributes 1, reserved, mark word.
  EXPECT_TRUE(
      BytesEqual(fdt.subspan(32, 16),
                 Hex("00 00 00 00 00 01 00 00 00 00 00 00 00 00 5A 00")));
  // Both stamps are the time of recording; the host file's own date is not carried over to the
  // volume.
  EXPECT_TRUE(BytesEqual(fdt.subspan(48, 8), stamp));
  EXPECT_TRUE(BytesEqual(fdt.subspan(56, 8), stamp));
  EXPECT_EQ(ReadTextField(fdt, 64, 64), "DATA.BIN");
  EXPECT_EQ(ReadTextField(fdt, 128, 128), "0");
  EXPECT_TRUE(AllBytesAre(fdt.subspan(256), 0));

  // The data sectors hold the bytes, the last one zero-padded.
  const std::span<const uint8_t> data(
      bench.medium.bytes.data() + 11 * kSectorSize,
      (c.sectors - 1) * kSectorSize);
  // For 1000 bytes the span covers two sectors, 1024 bytes: the first 1000 must match and the
  // remaining 24 must be zero. For 512 bytes the sector is full and the rest is empty.
  EXPECT_TRUE(BytesEqual(data.first(c.size), bytes));
  EXPECT_TRUE(AllBytesAre(data.subspan(c.size), 0));
  // The root lists it, and its last change is the recording's.
  EXPECT_EQ(bench.slot(9, 0), 10u);
  EXPECT_EQ(bench.slot(9, 1), 0u);
  EXPECT_TRUE(BytesEqual(bench.sector(8).subspan(56, 8), stamp));

  bench.Mark();
  // OpenFile is given the address of the FDT, not a name, and takes the name for the copy from the
  // FDT.
  EXPECT_TRUE(ui::OpenFile(bench.session, 10));
  EXPECT_THAT(bench.Shown(),
              ElementsAre(LabelSetLine("Open FS File : DATA.BIN")));
  EXPECT_EQ(ReadFileBytes(bench.out_folder() / "DATA.BIN"), bytes);
  // The copy must be the only entry, so any helper file left behind in the folder would fail here.
  EXPECT_THAT(FolderNames(bench.out_folder()), ElementsAre("DATA.BIN"));
}

// The sizes lie on both sides of a sector boundary: 1 and 512 bytes need one data sector, 513 and
// 1000 need two, and the FDT adds one to each.
INSTANTIATE_TEST_SUITE_P(Sizes, SaveAndOpenFile,
                         ::testing::Values(SizeCase{1, 2}, SizeCase{512, 2},
                                           SizeCase{513, 3}, SizeCase{1000, 3}),
                         [](const auto& size_case) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the size gets a word in front, as in Bytes512.
                           return "Bytes" +
                                  std::to_string(size_case.param.size);
                         });

// --- Save as FS File: the name prompt ---------------------------------------

struct RefusedNameCase {
  const char* name;
  std::string typed;
  std::string_view warning;
};
void PrintTo(const RefusedNameCase& c, std::ostream* out) { *out << c.name; }

class SaveNamePrompt : public ::testing::TestWithParam<RefusedNameCase> {};

// A refused name does not end the command. The label goes back to the directory line, and the
// prompt returns with the refused text filled in for correction, not with the host file's name.
TEST_P(SaveNamePrompt, RefusesTheNameAndAsksAgainWithIt) {
  const RefusedNameCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  bench.Load("in.bin", Pattern(20));
  bench.Mark();
  bench.dialogs.Type(c.typed);
  // Answers the second prompt with a good name, so the command can finish and show that the
  // refusal left nothing behind that hinders the save.
  bench.dialogs.Type("OK.BIN");

  bench.Run("fsSaveFile");

  std::vector<std::string> shown = bench.Shown();
  // Must stop the test when too few lines were shown, because the next statement steps eight
  // entries into the vector.
  ASSERT_GE(shown.size(), 8u);
  EXPECT_THAT(std::vector<std::string>(shown.begin(), shown.begin() + 8),
              ElementsAre(LabelSetLine(""), LabelSetLine("FS Directory : /"),
                          InputLine(kPromptTitle, kFileNamePrompt, "in.bin"),
                          LabelAddLine("\r\nFS File : " + c.typed),
                          WarningLine(kPromptTitle, c.warning),
                          LabelSetLine("FS Directory : /"),
                          InputLine(kPromptTitle, kFileNamePrompt, c.typed),
                          LabelAddLine("\r\nFS File : OK.BIN")));
  EXPECT_EQ(bench.dialogs.boxes().back().title, kRecordedTitle);
  // The file recorded at 10 has the second name, so the refused attempt took up no sector.
  EXPECT_EQ(ReadTextField(bench.sector(10), 64, 64), "OK.BIN");
}

// The 65 characters are one over the 64-byte field. The NotLatin1 case is valid UTF-8, but its
// first letter has no code in Latin-1, so it gets a warning of its own rather than the one for
// invalid characters.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveNamePrompt,
    ::testing::Values(
        RefusedNameCase{"SixtyFiveCharacters", std::string(65, 'n'), kTooLong},
        RefusedNameCase{"Slash", "a/b", kInvalidChars},
        RefusedNameCase{"QuestionMark", "a?b", kInvalidChars},
        RefusedNameCase{"Star", "a*b", kInvalidChars},
        RefusedNameCase{"Colon", "a:b", kInvalidChars},
        RefusedNameCase{"Backslash", "a\\b", kInvalidChars},
        RefusedNameCase{"NotLatin1", "\xD0\x96uk", ui::kNotOnVolumeText},
        // Named so, the file could be named by no path nor copied out.
        RefusedNameCase{"Dot", ".", kDotName},
        RefusedNameCase{"DotDot", "..", kDotName}),
    CaseName());

struct StoredNameCase {
  const char* name;
  std::string typed;
  std::string stored;
};
void PrintTo(const StoredNameCase& c, std::ostream* out) { *out << c.name; }

class SaveStoresTheName : public ::testing::TestWithParam<StoredNameCase> {};

// Compares the whole 64-byte name field, so the zeros after a short name are checked too. A name
// of 64 characters fills the field and leaves no room for a zero at the end.
TEST_P(SaveStoresTheName, AsTypedWithoutTheBlanksAtItsEnds) {
  const StoredNameCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  bench.Load("in.bin", Pattern(20));
  bench.dialogs.Type(c.typed);

  bench.Run("fsSaveFile");

  EXPECT_EQ(bench.dialogs.boxes().back().title, kRecordedTitle);
  // Starts as all zeros and takes the expected name at the front. The stored text must not be
  // longer than 64 bytes, or the copy below would run past the end.
  std::vector<uint8_t> field(64, 0);
  std::copy(c.stored.begin(), c.stored.end(), field.begin());
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(64, 64), field));
}

// The Latin1 case shows the change of encoding: the typed name is five bytes of UTF-8, and the
// field gets four, with the last letter as the single byte E9.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveStoresTheName,
    ::testing::Values(
        StoredNameCase{"SixtyFourCharacters", std::string(64, 'n'),
                       std::string(64, 'n')},
        StoredNameCase{"BlanksInsideKept", "  my file.txt  ", "my file.txt"},
        StoredNameCase{"Latin1", "caf\xC3\xA9", "caf\xE9"}),
    CaseName());

// Cancel ends the command silently after the prompt: no warning, no summary, and the label keeps
// the directory line written before the prompt.
TEST(SaveAsFsFileTest, CancellingTheNameWritesNothing) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  bench.Load("in.bin", Pattern(20));
  bench.Mark();
  bench.dialogs.CancelInput();

  bench.Run("fsSaveFile");

  EXPECT_THAT(bench.Shown(),
              ElementsAre(LabelSetLine(""), LabelSetLine("FS Directory : /"),
                          InputLine(kPromptTitle, kFileNamePrompt, "in.bin")));
  EXPECT_EQ(bench.dialogs.LabelText(), "FS Directory : /");
  EXPECT_FALSE(bench.Wrote());
}

// --- Save as FS File: what it needs loaded ----------------------------------

struct LoadedCase {
  const char* name;
  const Profile* profile;
  // When false, the session's image path is cleared after the bench is set up.
  bool image;
  bool host_file;
  std::vector<std::string> shown;
};
void PrintTo(const LoadedCase& c, std::ostream* out) { *out << c.name; }

class SaveNeedsLoaded : public ::testing::TestWithParam<LoadedCase> {};

// The image is asked for before the host file, and only under the one profile; the host file is
// needed under both. Each refusal clears the label again after its warning.
TEST_P(SaveNeedsLoaded, ImageInKivoAndHostFileInBoth) {
  const LoadedCase& c = GetParam();
  SessionBench bench(InMemory{.profile = *c.profile},
                     {ui::RegisterFileCommands});
  if (!c.image) bench.session.set_image_path({});
  if (c.host_file) bench.Load("in.bin", Pattern(20));
  bench.Mark();
  // Scripted in every case, though a refusal comes before the prompt. ScriptUsed then tells
  // whether the prompt was reached.
  bench.dialogs.CancelInput();

  bench.Run("fsSaveFile");

  EXPECT_THAT(bench.Shown(), ElementsAreArray(c.shown));
  // Covers the refusals and the cancelled prompt alike: none of these runs may change the medium.
  EXPECT_FALSE(bench.Wrote());
  // Only the run that gets to the prompt uses the scripted Cancel.
  EXPECT_EQ(bench.dialogs.ScriptUsed(), c.shown.size() == 3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveNeedsLoaded,
    ::testing::Values(
        LoadedCase{"KivoWithoutImage",
                   &kKivoProfile,
                   false,
                   true,
                   {LabelSetLine(""), LabelSetLine("FS Image File : NONE"),
                    WarningLine(kSaveTitle, kNoImage), LabelSetLine("")}},
        LoadedCase{"KivoWithoutHostFile",
                   &kKivoProfile,
                   true,
                   false,
                   {LabelSetLine(""), LabelSetLine("Windows File : NONE"),
                    WarningLine(kSaveTitle, kNoHostFile), LabelSetLine("")}},
        LoadedCase{"DiskKivoWithoutHostFile",
                   &kDiskKivoProfile,
                   false,
                   false,
                   {LabelSetLine(""), LabelSetLine("Windows File : NONE"),
                    WarningLine(kSaveTitle, kNoHostFile), LabelSetLine("")}},
        // disk_kivo's medium is always there: no image is asked for.
        LoadedCase{"DiskKivoAsksForTheName",
                   &kDiskKivoProfile,
                   false,
                   true,
                   {LabelSetLine(""), LabelSetLine("FS Directory : /"),
                    InputLine(kPromptTitle, kFileNamePrompt, "in.bin")}}),
    CaseName());

// --- Save as FS File: refused before anything is written --------------------

struct RefusalCase {
  const char* name;
  // Changes the bytes of a new volume before it is mounted, to bring about the reason for the
  // refusal.
  std::function<void(std::vector<uint8_t>&)> craft;
  uint32_t size;
  std::string text;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class SaveRefused : public ::testing::TestWithParam<RefusalCase> {};

// These refusals come after the name has been accepted but before the first write, so a refused
// save leaves the volume byte for byte as it was.
TEST_P(SaveRefused, WithAWarningAndNothingWritten) {
  const RefusalCase& c = GetParam();
  std::vector<uint8_t> image = NewVolumeBytes("", "Data Disk");
  // Has to come before the bench is built, since the mount takes the free count and the first free
  // sector from these bytes.
  c.craft(image);
  SessionBench bench(InMemory{.image = image}, {ui::RegisterFileCommands});
  bench.Load("in.bin", Pattern(c.size));
  bench.Mark();
  bench.dialogs.Type("X.BIN");

  bench.Run("fsSaveFile");

  std::vector<std::string> shown = bench.Shown();
  ASSERT_GE(shown.size(), 2u);
  // Only the last two lines are compared; the label and prompt lines before them are covered by
  // the tests above.
  EXPECT_THAT(std::vector<std::string>(shown.end() - 2, shown.end()),
              ElementsAre(LabelAddLine("\r\nFS File : X.BIN"),
                          WarningLine(kSaveTitle, c.text)));
  // Looks at the transfers themselves. The byte comparison below would miss a write that put back
  // the same contents.
  EXPECT_FALSE(bench.Wrote());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveRefused,
    ::testing::Values(
        RefusalCase{"TooLittleFreeSpace",
                    [](std::vector<uint8_t>& image) {
                      // Sets the free count to 2. A file of 513 bytes needs three sectors, one for
                      // the FDT and two for data, and the warning gives the free space as 2 * 512
                      // = 1024 bytes.
                      WriteU32(SectorOf(image, 1), 20, 2);
                    },
                    513,
                    "The is no enough free space to save the file on the "
                    "Corvane File System!...\r\nFree Space = 1024 bytes"},
        // Sectors 2878 and 2879 are the only ones searched: two, not three.
        RefusalCase{"NoRunLongEnough",
                    [](std::vector<uint8_t>& image) {
                      // Moves only the first free sector. The free count stays at 2870, so the
                      // check of free space passes and the search for a run is what fails.
                      WriteU32(SectorOf(image, 1), 24, 2878);
                    },
                    513, "Free consecutive sectors are not enough!..."},
        RefusalCase{"FullDirectory",
                    [](std::vector<uint8_t>& image) {
                      // A slot is four bytes, so 128 of them fill the 512 bytes of the root's data
                      // sector and leave neither an empty nor a deleted one.
                      for (std::size_t s = 0; s < 128; ++s) {
                        WriteSlot(SectorOf(image, 9), s, 2000);
                      }
                    },
                    20,
                    "FS Directory is full, the file could not be recorded !"}),
    CaseName());

// The lower side of the free space limit: 512 bytes need one data sector and the FDT, exactly the
// two sectors that are counted as free.
TEST(SaveAsFsFileTest, FreeSpaceForExactlyTheFileAndItsFdtIsEnough) {
  std::vector<uint8_t> image = NewVolumeBytes("", "Data Disk");
  WriteU32(SectorOf(image, 1), 20, 2);
  SessionBench bench(InMemory{.image = image}, {ui::RegisterFileCommands});

  EXPECT_EQ(bench.Save("X.BIN", Pattern(512)), 10u);
  EXPECT_EQ(bench.free_count(), 0u);
}

TEST(SaveAsFsFileTest, ADeletedSlotAtTheStartIsTakenFirst) {
  std::vector<uint8_t> image = NewVolumeBytes("", "Data Disk");
  // 0xFFFFFFFF marks a deleted entry. It is put in slot 0, ahead of the empty slots, so the choice
  // between reusing it and taking slot 1 becomes visible.
  WriteSlot(SectorOf(image, 9), 0, 0xFFFFFFFF);
  SessionBench bench(InMemory{.image = image}, {ui::RegisterFileCommands});

  ASSERT_EQ(bench.Save("X.BIN", Pattern(5)), 10u);

  EXPECT_EQ(bench.slot(9, 0), 10u);
  EXPECT_EQ(bench.slot(9, 1), 0u);
}

TEST(SaveAsFsFileTest, RecordsInTheCurrentSubDirectory) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  const uint32_t docs = bench.MakeSubDirectory("DOCS");
  // The directory takes two sectors, its descriptor at 10 and its data at 11. The addresses below
  // depend on that, so the test stops here if it is not so.
  ASSERT_EQ(docs, 10u);
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), docs);
  // The directory's serial lies at offset 28 of its own descriptor. The FDT of a file in it must
  // repeat that value at offset 24, next to the parent's address at 20.
  const uint32_t docs_serial = ReadU32(bench.sector(docs), 28);

  ASSERT_EQ(bench.Save("A.TXT", Pattern(100)), 12u);

  const ScriptedDialogs::Box& notice = bench.dialogs.boxes().back();
  EXPECT_EQ(notice.text,
            "File has been recorded on the Corvane FS '/DOCS' directory as "
            "'A.TXT'");
  EXPECT_EQ(bench.dialogs.LabelText(),
            "FS Directory : /DOCS\r\nFS File : A.TXT\r\nFile Size: 100 bytes.");
  EXPECT_EQ(ReadU32(bench.sector(12), 20), docs);
  EXPECT_EQ(ReadU32(bench.sector(12), 24), docs_serial);
  // The entry goes into the sub-directory's own data sector 11, while the root's list in sector 9
  // stays as it was.
  EXPECT_EQ(bench.slot(11, 0), 12u);
  // The root lists only the directory.
  EXPECT_EQ(bench.slot(9, 0), docs);
  EXPECT_EQ(bench.slot(9, 1), 0u);
}

// --- Save as FS File: failures on the way -----------------------------------

struct HostChangeCase {
  const char* name;
  // Runs between loading and saving, so the session still has the path and the length of 100 bytes
  // when the save begins.
  std::function<void(const std::filesystem::path&)> change;
  const char* cause;  // after the host file's path in the box
};
void PrintTo(const HostChangeCase& c, std::ostream* out) { *out << c.name; }

class SaveHostFileChanged : public ::testing::TestWithParam<HostChangeCase> {};

// The FDT is written before the host file is read again, so the change is noticed only after that
// write. Because the MAT, the DAT and the directory are updated after the data, stopping here
// leaves the volume's bookkeeping unchanged.
TEST_P(SaveHostFileChanged, IsAFileErrorAfterTheFdtAndAllocatesNothing) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  std::filesystem::path path = bench.Load("in.bin", Pattern(100));
  GetParam().change(path);
  // Sectors 1 to 9, that is bytes 512 to 5119: everything between the boot sector and the first
  // free sector.
  const std::vector<uint8_t> tables(bench.medium.bytes.begin() + 512,
                                    bench.medium.bytes.begin() + 10 * 512);
  bench.Mark();
  bench.dialogs.Type("X.BIN");

  bench.Run("fsSaveFile");

  std::vector<std::string> shown = bench.Shown();
  ASSERT_GE(shown.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(shown.end() - 3, shown.end()),
              ElementsAre(LabelAddLine(kWritingFdt), LabelAddLine(kOk),
                          WarningLine(" Writing File Data",
                                      "File Error !\r\n\r\n'" + path.string() +
                                          "'" + GetParam().cause)));
  // MAT, DAT and the root are as they were: the FDT lies in a free sector.
  EXPECT_TRUE(
      BytesEqual(std::span(bench.medium.bytes).subspan(512, 9 * 512), tables));
  // The count held by the running session must be right too, or the next save would work with
  // sectors taken off for a file that was never recorded.
  EXPECT_EQ(bench.session.volume().state().free_sector_count, 2870u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveHostFileChanged,
    ::testing::Values(HostChangeCase{"Longer",
                                     [](const std::filesystem::path& path) {
                                       // The file now has 150 bytes where 100 were loaded. The
                                       // save must not cut it short or record more than the FDT it
                                       // has just written says.
                                       WriteFileBytes(path, Pattern(150));
                                     },
                                     " is no longer the file of 100 bytes "
                                     "that was opened"},
                      HostChangeCase{"Gone",
                                     [](const std::filesystem::path& path) {
                                       std::filesystem::remove(path);
                                     },
                                     " : No such file or directory (Error "
                                     "Number: 2)"}),
    CaseName());

// The transfers of saving a 100-byte file into a new volume's root: the free
// slot check reads sector 9, FDT 10, data 11, then RDT 8, root data 9, MAT 1
// and DAT 2.
struct TransferFailureCase {
  // One row for each transfer that can go wrong on the way, with the box that must report it.
  const char* name;
  Transfer::Kind kind;
  uint32_t sector;
  // Needed because sector 9 is read twice: the first read looks for a free slot before anything is
  // written, the second belongs to the update of the directory.
  int occurrence;  // which transfer of that kind and sector fails, from 1
  const char* title;
  const char* text;
};
void PrintTo(const TransferFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class SaveTransferFails : public ::testing::TestWithParam<TransferFailureCase> {
};

// Lets one chosen transfer fail and checks that the save stops there with a single warning. The
// same error text can appear under different titles, so title and text are compared together.
TEST_P(SaveTransferFails, IsWarnedUnderItsStepAndEndsTheSave) {
  const TransferFailureCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  bench.Load("in.bin", Pattern(100));
  bench.Mark();
  int seen = 0;
  // Installed after Load, so that only the save's transfers are counted.
  bench.fail_on = [&](const Transfer& t) {
    // The counter goes up only when kind and sector match, because && stops at the first false
    // part. With occurrence 2 the first matching read passes and the second fails. Only the first
    // sector of a transfer is compared, so one that starts earlier and runs across the sector is
    // not matched.
    return t.kind == c.kind && t.first == c.sector && ++seen == c.occurrence;
  };
  bench.dialogs.Type("X.BIN");

  bench.Run("fsSaveFile");

  ASSERT_FALSE(bench.dialogs.boxes().empty());
  // The warning must be the last thing shown, so no further step may add to the label after the
  // failure.
  EXPECT_EQ(bench.Shown().back(), WarningLine(c.title, c.text));
  // Exactly one box: neither a second warning from a later step nor the notice that the file has
  // been recorded.
  EXPECT_EQ(bench.dialogs.boxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveTransferFails,
    ::testing::Values(
        TransferFailureCase{"FreeSlotCheck", Transfer::kRead, 9, 1,
                            " Updating Directory Data",
                            "Directory Data Reading Error !"},
        TransferFailureCase{"WriteFdt", Transfer::kWrite, 10, 1, " Writing FDT",
                            "Writing Error !"},
        TransferFailureCase{"WriteData", Transfer::kWrite, 11, 1,
                            " Writing File Data", "Writing Error !"},
        TransferFailureCase{"ReadDescriptor", Transfer::kRead, 8, 1,
                            " Reading Directory Descriptor Table",
                            "Directory Descriptor Table Reading Error !"},
        TransferFailureCase{"WriteDescriptor", Transfer::kWrite, 8, 1,
                            " Updating Directory Data",
                            "Directory Descriptor Table Writing Error !"},
        TransferFailureCase{"ReadDirectoryData", Transfer::kRead, 9, 2,
                            " Updating Directory Data",
                            "Directory Data Reading Error !"},
        TransferFailureCase{"WriteDirectoryData", Transfer::kWrite, 9, 1,
                            " Updating Directory Data",
                            "Directory Data Writing Error !"},
        TransferFailureCase{"ReadMat", Transfer::kRead, 1, 1,
                            " Reading MAT Sector", "Reading Error !"},
        TransferFailureCase{"ReadDat", Transfer::kRead, 2, 1,
                            " Reading DAT Sectors", "Reading Error !"},
        TransferFailureCase{"WriteDat", Transfer::kWrite, 2, 1,
                            " Writing DAT Sectors", "Writing Error !"},
        TransferFailureCase{"WriteMat", Transfer::kWrite, 1, 1,
                            " Writing MAT Sector", "Writing Error !"}),
    CaseName());

// --- OpenFile -------------------------------------------------------------

class OpenUnsafeName : public ::testing::TestWithParam<std::string> {};

// The name on the volume becomes a name on the host, so one that is a path, a wildcard or a
// reference to a folder has to be refused before anything is created.
TEST_P(OpenUnsafeName, CopiesNothingAndWarns) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  // Saved under a harmless name first, because the save command itself would refuse these names;
  // the field is then overwritten in the medium.
  ASSERT_EQ(bench.Save("X", Pattern(10)), 10u);
  // A volume made elsewhere may hold any name.
  WriteTextField(bench.sector(10), 64, 64, GetParam());
  // A name such as ../x could end up outside out_folder, so looking there alone would not be
  // enough. The bench's folder is compared with this earlier listing.
  const std::vector<std::string> host_before = FolderNames(bench.folder.path());

  EXPECT_FALSE(ui::OpenFile(bench.session, 10));

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(WarningLine(
          kHostWriteTitle, "FS File name is not a valid Windows file name !")));
  EXPECT_THAT(FolderNames(bench.out_folder()), IsEmpty());
  EXPECT_EQ(FolderNames(bench.folder.path()), host_before);
}

INSTANTIATE_TEST_SUITE_P(Names, OpenUnsafeName,
                         ::testing::Values("..", ".", "../x", "a/b", "a\\b",
                                           "c:d", "*", "a?"));

struct OpenRefusalCase {
  const char* name;
  // Changes the FDT at 10 of a 1,000-byte file; returns the address to open.
  std::function<uint32_t(SessionBench&)> craft;
  // Tells the stages apart: anything wrong with the FDT has one title, and trouble with the data
  // sectors has another.
  const char* title;
  const char* text;
};
void PrintTo(const OpenRefusalCase& c, std::ostream* out) { *out << c.name; }

class OpenFileRefused : public ::testing::TestWithParam<OpenRefusalCase> {};

// Every refusal gives one warning, keeps the label as it was and leaves the output folder empty,
// even when the failure comes only while the data is being read.
TEST_P(OpenFileRefused, WithAWarningAndNothingLeftOnTheHost) {
  const OpenRefusalCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A.TXT", Pattern(1000)), 10u);
  // Runs after the save and before Mark, so a failure it installs cannot disturb the recording,
  // and whatever it shows itself is not counted.
  const uint32_t address = c.craft(bench);
  const std::string label = bench.dialogs.LabelText();
  bench.Mark();

  EXPECT_FALSE(ui::OpenFile(bench.session, address));

  EXPECT_THAT(bench.Shown(), ElementsAre(WarningLine(c.title, c.text)));
  EXPECT_EQ(bench.dialogs.LabelText(), label);
  EXPECT_THAT(FolderNames(bench.out_folder()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFileRefused,
    ::testing::Values(
        OpenRefusalCase{"DeletedFdt",
                        [](SessionBench& b) {
                          // Changes the third letter of the "FDT" signature, so the sector no
                          // longer passes as the descriptor of a file.
                          b.sector(10)[2] = 'E';
                          return 10u;
                        },
                        kFdtTitle, kFdtError},
        OpenRefusalCase{"FormatByteNotZero",
                        [](SessionBench& b) {
                          // The byte right after the three letters of the signature, which the
                          // save command writes as 0.
                          b.sector(10)[3] = 1;
                          return 10u;
                        },
                        kFdtTitle, kFdtError},
        OpenRefusalCase{
            "Directory",
            [](SessionBench& b) { return b.MakeSubDirectory("DOCS"); },
            kFdtTitle, kFdtError},
        OpenRefusalCase{"UnreadableFdt",
                        [](SessionBench& b) {
                          b.fail_on = Fails(Transfer::kRead, 10);
                          return 10u;
                        },
                        kFdtTitle, kFdtError},
        OpenRefusalCase{"UnreadableData",
                        [](SessionBench& b) {
                          // The FDT at 10 can still be read, so the failure comes with the first
                          // data sector, at 11.
                          b.fail_on = Fails(Transfer::kRead, 11);
                          return 10u;
                        },
                        " Reading File Data", "File Reading Error !"},
        // One data sector holds only 512 of the 1,000 bytes.
        OpenRefusalCase{"FewerSectorsThanTheSize",
                        [](SessionBench& b) {
                          // Offset 16 holds the number of data sectors, and the size at offset 28
                          // stays 1000, so the two fields contradict each other.
                          WriteU32(b.sector(10), 16, 1);
                          return 10u;
                        },
                        " Reading File Data", "File Size Error !"}),
    CaseName());

// The old copy is longer than the new one, 5000 bytes against 700, so an overwrite that did not
// cut the file to its new length would leave old bytes at the end and fail the comparison.
TEST(OpenFileTest, ReplacesACopyOfTheSameNameOnlyWithACompleteOne) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  const std::vector<uint8_t> bytes = Pattern(700, 9);
  ASSERT_EQ(bench.Save("A.TXT", bytes), 10u);
  WriteFileBytes(bench.out_folder() / "A.TXT", Pattern(5000, 3));

  EXPECT_TRUE(ui::OpenFile(bench.session, 10));

  EXPECT_EQ(ReadFileBytes(bench.out_folder() / "A.TXT"), bytes);
  EXPECT_THAT(FolderNames(bench.out_folder()), ElementsAre("A.TXT"));
}

TEST(OpenFileTest, AFileOfNoBytesGivesAnEmptyCopy) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("EMPTY", Pattern(10)), 10u);
  // An empty host file cannot be loaded, so such a file cannot be made by saving. The size field
  // is set to 0 afterwards, while the data sector recorded for the 10 bytes stays in place.
  WriteU32(bench.sector(10), 28, 0);

  EXPECT_TRUE(ui::OpenFile(bench.session, 10));

  EXPECT_THAT(bench.Shown(), ElementsAre(LabelSetLine("Open FS File : EMPTY")));
  EXPECT_THAT(ReadFileBytes(bench.out_folder() / "EMPTY"), IsEmpty());
}

// Checks both conversions: UTF-8 from the prompt becomes a single Latin-1 byte on the volume, and
// OpenFile turns it back into the two-byte spelling for the host.
TEST(OpenFileTest, ANameOutsideAsciiIsCopiedUnderItsUtf8Spelling) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("caf\xC3\xA9", Pattern(10)), 10u);
  ASSERT_EQ(ReadTextField(bench.sector(10), 64, 64), "caf\xE9");

  EXPECT_TRUE(ui::OpenFile(bench.session, 10));

  EXPECT_EQ(ReadFileBytes(bench.out_folder() / "caf\xC3\xA9"), Pattern(10));
}

TEST(OpenFileTest, ACopyThatCannotBeWrittenIsWarnedAbout) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A.TXT", Pattern(10)), 10u);
  // The folder is never created, so the copy cannot be opened for writing although everything on
  // the volume can be read.
  bench.session.set_working_folder(bench.folder.path() / "missing");

  EXPECT_FALSE(ui::OpenFile(bench.session, 10));

  // The box names the host file at fault.
  EXPECT_THAT(bench.Shown(),
              ElementsAre(WarningLine(
                  kHostWriteTitle,
                  "Windows File Writing Error !\r\n\r\n'" +
                      (bench.folder.path() / "missing" / "A.TXT").string() +
                      "' : No such file or directory (Error Number: 2)")));
}

}  // namespace
}  // namespace vq2::test
