// "New KIVO Image": the dialog flow, the bytes of KIVO.IMG, and what a
// failure to write it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/ui/image_commands.h"
#include "vq2/ui/typed_name.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs the kivoNewImage command against a SessionBench whose dialogs answer from a script, then
// checks what was shown and what lies on disk. A test first puts KIVO.IMG into the state it needs
// and queues the answers in the order the command will ask for them; only then does it call Run.
// Afterwards it compares the transcript line by line and reads the file back as raw sectors of 512
// bytes. Listing the folder as well shows that no second file is left beside KIVO.IMG. Two
// parameterised suites repeat this flow, one over the names typed and one over the write that
// fails.
constexpr char kSetup[] = " CORVANE FS SETUP";
constexpr char kAsk[] =
    "Do you want to build a new Corvane File System Image ?";
constexpr char kBuilt[] =
    "Corvane File System has been built...\r\n"
    "File System Size: 2880 sectors, 512 bytes/sector\r\n"
    "File System Type : VQ2, 1.44 MB Floppy Disk Image";
// Matched exactly, leading blank included. The names test also searches for this title to tell the
// closing notice from the notices that confirm a name.
constexpr char kBuiltTitle[] =
    " New Corvane File System Image File Name : KIVO.IMG";

// The text bytes of a field, zero-filled to its width.
std::vector<uint8_t> Field(std::string_view text, std::size_t width) {
  // The text must fit in width: resize would cut a longer one without a sign, and the comparison
  // would then run against a shortened name. "ABC" with width 16 gives three letters and 13 zeros.
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.resize(width, 0);
  return bytes;
}

class NewImageTest : public ::testing::Test {
 protected:
  // Must stay declared before dialogs, which is a reference into it; members are initialised in
  // the order of their declaration.
  SessionBench bench{ui::RegisterImageCommands};
  ScriptedDialogs& dialogs = bench.dialogs;
};

TEST_F(NewImageTest, BuildsKivoImgWithPromptsPausesAndProgressLines) {
  // An earlier, longer KIVO.IMG is replaced, not added to.
  WriteFileBytes(bench.Path("KIVO.IMG"), std::vector<uint8_t>(2000000, 0xAA));
  // The answers are queued before Run, because the command asks for them while it runs: one
  // question, then the two names.
  dialogs.AnswerQuestion(ui::Answer::kYes);
  dialogs.Type("MyOS");
  dialogs.Type("Data Disk");

  bench.Run("kivoNewImage");

  // ElementsAre fixes the order as well as the content. The OS name is asked for while the boot
  // sector step is open and the volume name while the root directory step is open, so each "
  // OK..." comes only after its name has been confirmed.
  EXPECT_THAT(
      dialogs.transcript(),
      ElementsAre(QuestionLine(kNewFsTitle, kAsk),
                  LabelSetLine("Building FS Boot Sector ..."),
                  InputLine(kNewFsTitle, "Operation System Name :", ""),
                  NoticeLine(kNewFsTitle, "FS Operation System Name: MyOS"),
                  LabelAddLine(" OK...\r\n"), kPauseLine,
                  LabelAddLine("Building Disk Allocation Table ..."),
                  kPauseLine, LabelAddLine(" OK...\r\n"), kPauseLine,
                  LabelAddLine("Building Root Directory ..."),
                  InputLine(kNewFsTitle, "FS Volume Name :", ""),
                  NoticeLine(kNewFsTitle, "FS Volume Name: Data Disk"),
                  LabelAddLine(" OK...\r\n"), kPauseLine,
                  LabelAddLine("Building Data Sectors ..."),
                  LabelAddLine(" OK...\r\n"), kPauseLine,
                  NoticeLine(kBuiltTitle, kBuilt)));
  // Fails if a queued answer was left over, that is, if the command asked less often than the
  // script expects.
  EXPECT_TRUE(dialogs.ScriptUsed());
  // The label is the first text set plus the pieces added to it, so each " OK...\r\n" ends the
  // line that its step began.
  EXPECT_EQ(dialogs.LabelText(),
            "Building FS Boot Sector ... OK...\r\n"
            "Building Disk Allocation Table ... OK...\r\n"
            "Building Root Directory ... OK...\r\n"
            "Building Data Sectors ... OK...\r\n");

  std::vector<uint8_t> image = ReadFileBytes(bench.Path("KIVO.IMG"));
  // 2880 sectors of 512 bytes. The check is an ASSERT because the slices below would reach outside
  // a shorter image.
  ASSERT_EQ(image.size(), 1474560u);
  EXPECT_THAT(FolderNames(bench.folder.path()), ElementsAre("KIVO.IMG"));

  // The expected boot sector is the template with only bytes 48 to 63 replaced. The literal spells
  // out 4 letters and 12 zeros, so copy_n has its 16 bytes to read and the rest of the template's
  // own name is overwritten.
  std::array<uint8_t, kSectorSize> boot = NewBootSectorTable();
  std::copy_n("MyOS\0\0\0\0\0\0\0\0\0\0\0\0", 16, boot.begin() + 48);
  EXPECT_TRUE(BytesEqual(SectorOf(image, 0), boot));

  // Numbers are little-endian: 40 0B is 2880, the sector count, and 36 0B is 2870, the free
  // sectors left once the first 10 are taken. The rest of the sector must be zero.
  std::vector<uint8_t> mat =
      Hex("4D 41 54 00 40 0B 00 00 00 00 00 00 02 00 00 00"
          "06 00 00 00 36 0B 00 00 0A 00 00 00");
  mat.resize(kSectorSize, 0);
  EXPECT_TRUE(BytesEqual(SectorOf(image, 1), mat));

  // Six sectors from sector 2 on, 3072 bytes. The 10 leading bytes and the 2870 that follow make
  // 2880, one for each sector of the disk; the last 192 bytes are padding and stay zero.
  auto dat = std::span(image).subspan(2 * kSectorSize, 3072);
  EXPECT_TRUE(BytesEqual(dat.first(10), Hex("01 02 03 03 03 03 03 03 04 05")));
  EXPECT_TRUE(AllBytesAre(dat.subspan(10, 2870), 0x90));
  EXPECT_TRUE(AllBytesAre(dat.subspan(2880), 0x00));

  // Three pauses came before the RDT was built: 03:14:27 became 03:14:30.
  std::vector<uint8_t> rdt =
      Hex("52 44 54 00 00 02 00 00 08 00 00 00 00 00 00 00"
          "01 00 00 00 00 00 00 00 00 00 00 00 A1 B2 C3 D4"
          "04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
          "20 26 12 21 03 14 30 00 20 26 12 21 03 14 30 00");
  // The 64 bytes above and this field of 448 fill the sector exactly, so the comparison also
  // proves that nothing but zeros follows the name.
  std::vector<uint8_t> name = Field("Data Disk", 448);
  rdt.insert(rdt.end(), name.begin(), name.end());
  EXPECT_TRUE(BytesEqual(SectorOf(image, 8), rdt));
  EXPECT_TRUE(AllBytesAre(SectorOf(image, 9), 0x00));
  // 5120 is 10 * 512, the first byte behind the sectors checked above; from there to the end of
  // the image the filler must be unbroken.
  EXPECT_TRUE(AllBytesAre(std::span(image).subspan(5120), 0xF6));

  // The new image is not loaded; opening it mounts it without a warning.
  EXPECT_FALSE(bench.session.image_loaded());
  dialogs.ChooseFile(bench.Path("KIVO.IMG").string());
  bench.Run("kivoOpenImage");
  // Reads the new file back through the other command. The serial bytes A1 B2 C3 D4 appear as
  // D4C3-B2A1 because they are read as a little-endian number, and 2870 free sectors times 512
  // give 1469440 bytes.
  EXPECT_EQ(dialogs.LabelText(),
            "Operation System Name : MyOS\r\n"
            "\r\n"
            "FS Volume Name : Data Disk\r\n"
            "Volume Serial No : D4C3-B2A1\r\n"
            "\r\n"
            "Volume Size : 2880 sectors  ( 1474560 bytes )\r\n"
            "Free Sectors : 2870  ( 1469440 bytes )");
  // The question, the two name confirmations and the closing notice.
  EXPECT_EQ(dialogs.boxes().size(), 4u);  // none added by the open
}

// A clock outside the years a stamp holds gives the first or the last
// stamp time, as every writer clamps it.
TEST_F(NewImageTest, AClockOutsideTheStampYearsIsClampedInTheRdt) {
  struct Case {
    LocalTime now;
    const char* stamps;
  };
  // 1990 must become the first moment of 2000 and 2150 the last second of 2099. Each stamp is
  // stored twice, with two decimal digits to a byte.
  const Case cases[] = {
      {{1990, 6, 15, 12, 0, 0},
       "20 00 01 01 00 00 00 00 20 00 01 01 00 00 00 00"},
      {{2150, 6, 15, 12, 0, 0},
       "20 99 12 31 23 59 59 00 20 99 12 31 23 59 59 00"},
  };
  for (const Case& c : cases) {
    // Each case builds anew: an earlier volume would be asked about.
    std::filesystem::remove(bench.Path("KIVO.IMG"));
    // Set before Run, since the stamps come from the bench's clock during the build. The pauses of
    // the build do not matter here: both times stay outside the range.
    bench.clock.now = c.now;
    dialogs.AnswerQuestion(ui::Answer::kYes);
    dialogs.Type("MyOS");
    dialogs.Type("Data Disk");
    bench.Run("kivoNewImage");
    std::vector<uint8_t> image = ReadFileBytes(bench.Path("KIVO.IMG"));
    ASSERT_EQ(image.size(), 1474560u) << c.now.year;
    // Bytes 48 to 63 of sector 8 hold the two stamps of 8 bytes each, directly before the volume
    // name.
    EXPECT_TRUE(BytesEqual(SectorOf(image, 8).subspan(48, 16), Hex(c.stamps)))
        << c.now.year;
  }
}

TEST_F(NewImageTest, AnswerNoBuildsNothing) {
  // Three bytes are no volume, so a second question could not be the reason why the file survives.
  WriteFileBytes(bench.Path("KIVO.IMG"), Hex("01 02 03"));
  // A label text from before the command makes any change to the label visible: the transcript
  // must hold this line and the question, nothing else.
  dialogs.SetLabel("before");
  dialogs.AnswerQuestion(ui::Answer::kNo);

  bench.Run("kivoNewImage");

  EXPECT_THAT(
      dialogs.transcript(),
      ElementsAre(LabelSetLine("before"), QuestionLine(kNewFsTitle, kAsk)));
  EXPECT_EQ(ReadFileBytes(bench.Path("KIVO.IMG")), Hex("01 02 03"));
  EXPECT_THAT(FolderNames(bench.folder.path()), ElementsAre("KIVO.IMG"));
}

// A KIVO.IMG that holds a volume is named, with its volume, in a second
// question; No there leaves the file's bytes and mode as they were.
TEST_F(NewImageTest, AnImageHoldingAVolumeIsReplacedOnlyWhenAskedTwice) {
  constexpr char kReplace[] =
      "KIVO.IMG already holds the volume \"Family Photos\" !\r\n"
      "Replace it with a new, empty volume ?";
  // The name is stored with two trailing blanks, while the question above quotes it without them.
  const std::vector<uint8_t> held = NewVolumeBytes("MyOS", "Family Photos  ");
  WriteFileBytes(bench.Path("KIVO.IMG"), held);
  // Sets the mode explicitly, so that the two permission checks do not depend on the umask the
  // tests run under.
  ASSERT_EQ(::chmod(bench.Path("KIVO.IMG").c_str(), 0640), 0);
  dialogs.AnswerQuestion(ui::Answer::kYes);
  dialogs.AnswerQuestion(ui::Answer::kNo);

  bench.Run("kivoNewImage");

  EXPECT_THAT(dialogs.transcript(),
              ElementsAre(QuestionLine(kNewFsTitle, kAsk),
                          WarningQuestionLine(kNewFsTitle, kReplace)));
  EXPECT_TRUE(BytesEqual(ReadFileBytes(bench.Path("KIVO.IMG")), held));
  EXPECT_EQ(std::filesystem::status(bench.Path("KIVO.IMG")).permissions(),
            std::filesystem::perms(0640));
  EXPECT_THAT(FolderNames(bench.folder.path()), ElementsAre("KIVO.IMG"));

  // Yes to both builds the new volume in its place.
  bench.Mark();
  dialogs.AnswerQuestion(ui::Answer::kYes);
  dialogs.AnswerQuestion(ui::Answer::kYes);
  dialogs.Type("NewOS");
  dialogs.Type("Empty");
  bench.Run("kivoNewImage");

  const std::vector<std::string> shown = bench.Shown();
  // Guards the indexed reads and back() below, which have no bounds check of their own.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], QuestionLine(kNewFsTitle, kAsk));
  EXPECT_EQ(shown[1], WarningQuestionLine(kNewFsTitle, kReplace));
  EXPECT_EQ(shown.back(), NoticeLine(kBuiltTitle, kBuilt));
  EXPECT_TRUE(dialogs.ScriptUsed());
  const std::vector<uint8_t> image = ReadFileBytes(bench.Path("KIVO.IMG"));
  ASSERT_EQ(image.size(), 1474560u);
  // Offset 8 * 512 + 64 is the volume name in the RDT. The bytes are "Empty" and a zero; that
  // sixth byte would show a remainder of the longer old name.
  EXPECT_TRUE(BytesEqual(std::span(image).subspan(8 * kSectorSize + 64, 6),
                         Hex("45 6D 70 74 79 00")));
  // The mode belongs to the file that was replaced, so the new one has to take it over.
  EXPECT_EQ(std::filesystem::status(bench.Path("KIVO.IMG")).permissions(),
            std::filesystem::perms(0640));
}

// The building leaves the loaded volume alone: its buffers and state stay
// the ones later commands rely on, even when the loaded image is the
// KIVO.IMG just replaced.
TEST_F(NewImageTest, LeavesTheLoadedVolumeAsItWas) {
  std::vector<uint8_t> old_image = NewVolumeBytes("Old", "Loaded");
  // The free count 1234 and the changed DAT byte differ from what a fresh build writes (2870 and
  // 0x90). Without them, buffers overwritten by the build could still compare equal.
  WriteU32(SectorOf(old_image, 1), mat::kFreeSectorCount, 1234);
  SectorOf(old_image, 2)[10] = 0x0F;
  WriteFileBytes(bench.Path("KIVO.IMG"), old_image);
  dialogs.ChooseFile(bench.Path("KIVO.IMG").string());
  bench.Run("kivoOpenImage");
  const Volume& volume = bench.session.volume();
  ASSERT_EQ(volume.state().free_sector_count, 1234u);
  // Copies, not views: the session's buffers are compared with these after the build, and a view
  // would only be compared with itself.
  const std::vector<uint8_t> boot(volume.boot_sector().begin(),
                                  volume.boot_sector().end());
  const std::vector<uint8_t> mat(volume.mat().begin(), volume.mat().end());
  const std::vector<uint8_t> dat(volume.dat_table().begin(),
                                 volume.dat_table().end());
  const std::vector<uint8_t> rdt(volume.rdt().begin(), volume.rdt().end());

  dialogs.AnswerQuestion(ui::Answer::kYes);
  dialogs.AnswerQuestion(ui::Answer::kYes);  // replace the volume "Loaded"
  // Cancel at both prompts lets the build go on with the template names, so the new volume is not
  // called "Loaded" either.
  dialogs.CancelInput();
  dialogs.CancelInput();
  bench.Run("kivoNewImage");

  EXPECT_TRUE(BytesEqual(volume.boot_sector(), boot));
  EXPECT_TRUE(BytesEqual(volume.mat(), mat));
  EXPECT_TRUE(BytesEqual(volume.dat_table(), dat));
  EXPECT_TRUE(BytesEqual(volume.rdt(), rdt));
  EXPECT_EQ(volume.state().free_sector_count, 1234u);
  EXPECT_EQ(volume.state().volume_name, "Loaded");
  EXPECT_EQ(bench.session.image_path(), bench.Path("KIVO.IMG"));
  // The file itself is the new volume.
  std::vector<uint8_t> image = ReadFileBytes(bench.Path("KIVO.IMG"));
  ASSERT_EQ(image.size(), 1474560u);
  // The file now says 2870 while the session still holds 1234, so the build did happen and the
  // loaded state was not refreshed from it.
  EXPECT_EQ(ReadU32(SectorOf(image, 1), mat::kFreeSectorCount), 2870u);
}

// The two name prompts: limits, trimming, Cancel, and the code page.
struct NamesCase {
  // Also becomes part of the test's name, so it must be unique in the list and consist of letters,
  // digits and underscores.
  const char* label;
  std::vector<std::optional<std::string>> os_answers;  // nullopt: Cancel
  std::vector<std::optional<std::string>> volume_answers;
  std::vector<std::string> prompt_lines;  // inputs, warnings, confirmations
  // Compared as raw bytes in the volume's one-byte code page, unlike the prompts, which are UTF-8.
  std::string os_field;                   // bytes 48..63 before the zeros
  std::string volume_field;               // RDT bytes 64..127 likewise
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const NamesCase& c, std::ostream* out) {
    *out << c.label;
  }
};

std::vector<NamesCase> NamesCases() {
  const std::string os_prompt = "Operation System Name :";
  const std::string volume_prompt = "FS Volume Name :";
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  const std::string sixty_four(64, 'v');
  // Blanks are trimmed before the length is tested: 2 + 16 + 1 characters come down to 16 and
  // pass, while 1 + 17 come down to 17 and are asked for again, with the trimmed text as the
  // default. The volume name does the same at 64 and 65. The u-umlaut takes two bytes in the
  // dialog (C3 BC) and one on the volume (FC).
  return {
      {"EmptyAndCancelTakeTheTemplateNames",
       {""},
       {std::nullopt},
       {InputLine(kNewFsTitle, os_prompt, ""),
        NoticeLine(kNewFsTitle, "FS Operation System Name: QM-CORVANE v1.0b"),
        InputLine(kNewFsTitle, volume_prompt, ""),
        NoticeLine(kNewFsTitle, "FS Volume Name: NO NAME")},
       "QM-CORVANE v1.0b",
       "NO NAME"},
      {"SixteenCharactersFillTheFieldAndBlanksAreTrimmed",
       {"  " + sixteen + " "},
       {"   ABC  "},
       {InputLine(kNewFsTitle, os_prompt, ""),
        NoticeLine(kNewFsTitle, "FS Operation System Name: " + sixteen),
        InputLine(kNewFsTitle, volume_prompt, ""),
        NoticeLine(kNewFsTitle, "FS Volume Name: ABC")},
       sixteen,
       "ABC"},
      {"SeventeenCharactersAreAskedAgainWithThemAsDefault",
       {" " + sixteen + "Q", "Short"},
       {sixty_four + "w", sixty_four},
       {InputLine(kNewFsTitle, os_prompt, ""),
        WarningLine(kSetup,
                    "Operation system name must not be more then 16 bytes !"),
        InputLine(kNewFsTitle, os_prompt, sixteen + "Q"),
        NoticeLine(kNewFsTitle, "FS Operation System Name: Short"),
        InputLine(kNewFsTitle, volume_prompt, ""),
        WarningLine(kSetup, "Volume name must not be more then 64 bytes !"),
        InputLine(kNewFsTitle, volume_prompt, sixty_four + "w"),
        NoticeLine(kNewFsTitle, "FS Volume Name: " + sixty_four)},
       "Short",
       sixty_four},
      {"Latin1IsStoredAsOneByteAndOtherCharactersAreAskedAgain",
       {"M\xC3\xBCller"},                     // "Müller" in UTF-8
       {"\xE6\x97\xA5\xE6\x9C\xAC", "Disk"},  // two CJK characters
       {InputLine(kNewFsTitle, os_prompt, ""),
        NoticeLine(kNewFsTitle, "FS Operation System Name: M\xC3\xBCller"),
        InputLine(kNewFsTitle, volume_prompt, ""),
        WarningLine(kSetup, ui::kNotOnVolumeText),
        InputLine(kNewFsTitle, volume_prompt, "\xE6\x97\xA5\xE6\x9C\xAC"),
        NoticeLine(kNewFsTitle, "FS Volume Name: Disk")},
       "M\xFCller",
       "Disk"},
  };
}

class NewImageNamesTest : public ::testing::TestWithParam<NamesCase> {};

// Plays one row of answers, then compares the prompts apart from the progress lines, and last the
// two name fields on disk.
TEST_P(NewImageNamesTest, StoresTheNamesAsAnswered) {
  const NamesCase& c = GetParam();
  SessionBench bench{ui::RegisterImageCommands};
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  // The OS answers go in first, as that prompt comes first. A row that is refused once has two
  // answers for the same prompt, taken one after the other.
  for (const auto& answers : {c.os_answers, c.volume_answers}) {
    for (const auto& answer : answers) {
      if (answer) {
        bench.dialogs.Type(*answer);
      } else {
        bench.dialogs.CancelInput();
      }
    }
  }

  bench.Run("kivoNewImage");

  std::vector<std::string> prompt_lines;
  for (const std::string& line : bench.dialogs.transcript()) {
    // Keeps inputs, warnings and confirmations. The opening question, the label lines, the pauses
    // and the closing notice are the same for all rows and are left out.
    bool prompt = line.starts_with("input") || line.starts_with("warning") ||
                  (line.starts_with("notice") &&
                   line.find(kBuiltTitle) == std::string::npos);
    if (prompt) prompt_lines.push_back(line);
  }
  EXPECT_THAT(prompt_lines, ElementsAreArray(c.prompt_lines));
  EXPECT_TRUE(bench.dialogs.ScriptUsed());

  std::vector<uint8_t> image = ReadFileBytes(bench.Path("KIVO.IMG"));
  ASSERT_EQ(image.size(), 1474560u);
  EXPECT_TRUE(
      BytesEqual(SectorOf(image, 0).subspan(48, 16), Field(c.os_field, 16)));
  // Byte 64 is 48 + 16. A name of 16 characters fills its field without a closing zero, and this
  // shows that nothing spills over behind it.
  EXPECT_EQ(image[64], 0);  // the byte behind the field
  EXPECT_TRUE(BytesEqual(SectorOf(image, 8).subspan(64, 64),
                         Field(c.volume_field, 64)));
  // The longest name accepted is 64 bytes, which ends at byte 128; everything behind it must be
  // zero.
  EXPECT_TRUE(AllBytesAre(SectorOf(image, 8).subspan(128), 0x00));
}

INSTANTIATE_TEST_SUITE_P(Names, NewImageNamesTest,
                         ::testing::ValuesIn(NamesCases()),
                         [](const ::testing::TestParamInfo<NamesCase>& row) {
                           return std::string(row.param.label);
                         });

// Failures while building: the file size limit of the process makes the
// write at a chosen offset fail with EFBIG.
struct WriteFailureCase {
  const char* label;
  // In bytes, and equal to the offset of the first sector that can no longer be written: 512 lets
  // sector 0 through and stops sector 1.
  rlim_t limit;
  int prompts;  // name prompts answered before the failure
  const char* title;
  // The progress text at the moment of failure; the step that failed has no " OK..." behind it.
  const char* label_text;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const WriteFailureCase& c, std::ostream* out) {
    *out << c.label;
  }
};

class NewImageWriteFailureTest
    : public ::testing::TestWithParam<WriteFailureCase> {};

// Cancelled prompts take the template names, so the build runs on until the limit stops it. The
// old three bytes must then still be there, alone in the folder.
TEST_P(NewImageWriteFailureTest, WarnsAndLeavesTheEarlierFileAlone) {
  const WriteFailureCase& c = GetParam();
  SessionBench bench{ui::RegisterImageCommands};
  // Written before the limit applies, since a limit of 0 would stop this write too. The bytes hold
  // no volume, so a single Yes is enough to start the build.
  WriteFileBytes(bench.Path("KIVO.IMG"), Hex("4F 4C 44"));
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  for (int i = 0; i < c.prompts; ++i) bench.dialogs.CancelInput();
  {
    // Lives only in this block, so that the limit covers the command and not the checks that
    // follow.
    FileSizeLimit limit(c.limit);
    bench.Run("kivoNewImage");
  }

  // Calling back() on an empty list would be undefined, so the test stops here if no box was
  // shown.
  ASSERT_FALSE(bench.dialogs.boxes().empty());
  EXPECT_EQ(bench.dialogs.boxes().back(),
            (ScriptedDialogs::Box{ui::MessageKind::kWarning, c.title,
                                  "Writing Error !\r\n\r\n"
                                  "File too large (Error Number: 27)\r\n"
                                  "KIVO.IMG has been left as it was."}));
  EXPECT_EQ(bench.dialogs.LabelText(), c.label_text);
  EXPECT_TRUE(bench.dialogs.ScriptUsed());
  EXPECT_EQ(ReadFileBytes(bench.Path("KIVO.IMG")), Hex("4F 4C 44"));
  EXPECT_THAT(FolderNames(bench.folder.path()), ElementsAre("KIVO.IMG"));
}

// The limits are sector numbers times 512: 0, 1, 2, 8, 9 and 10. Mat and Dat expect the same label
// because both are written under the allocation table step. The boot sector row already needs one
// prompt, as the OS name is asked for before that sector is written; from Rdt on the volume name
// has been asked for too.
INSTANTIATE_TEST_SUITE_P(
    Steps, NewImageWriteFailureTest,
    ::testing::Values(
        WriteFailureCase{"BootSector", 0, 1, " Writing Boot Sector",
                         "Building FS Boot Sector ..."},
        WriteFailureCase{"Mat", 512, 1, " Writing MAT Sector",
                         "Building FS Boot Sector ... OK...\r\n"
                         "Building Disk Allocation Table ..."},
        WriteFailureCase{"Dat", 1024, 1, " Writing DAT Sectors",
                         "Building FS Boot Sector ... OK...\r\n"
                         "Building Disk Allocation Table ..."},
        WriteFailureCase{"Rdt", 4096, 2, " Writing RDT Sector",
                         "Building FS Boot Sector ... OK...\r\n"
                         "Building Disk Allocation Table ... OK...\r\n"
                         "Building Root Directory ..."},
        WriteFailureCase{"RootData", 4608, 2, " Writing Root Directory Sector",
                         "Building FS Boot Sector ... OK...\r\n"
                         "Building Disk Allocation Table ... OK...\r\n"
                         "Building Root Directory ..."},
        WriteFailureCase{"DataSectors", 5120, 2, " Writing Data Sectors",
                         "Building FS Boot Sector ... OK...\r\n"
                         "Building Disk Allocation Table ... OK...\r\n"
                         "Building Root Directory ... OK...\r\n"
                         "Building Data Sectors ..."}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& row) {
      return std::string(row.param.label);
    });

TEST_F(NewImageTest, AFileThatCannotBeCreatedIsWarnedAboutBeforeAnyPrompt) {
  // Names a folder that does not exist, so creating the file fails with ENOENT, number 2. No name
  // is queued: the transcript must go straight from the question to the warning.
  bench.session.set_working_folder(bench.Path("gone"));
  dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("kivoNewImage");

  EXPECT_THAT(dialogs.transcript(),
              ElementsAre(QuestionLine(kNewFsTitle, kAsk),
                          WarningLine(" Creating KIVO.IMG",
                                      "KIVO.IMG could not be created !\r\n\r\n"
                                      "No such file or directory "
                                      "(Error Number: 2)\r\n"
                                      "KIVO.IMG has been left as it was.")));
  // The missing folder must not have been created on the way.
  EXPECT_TRUE(FolderNames(bench.folder.path()).empty());
}

}  // namespace
}  // namespace vq2::test
