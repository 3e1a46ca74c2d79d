// "Save as FS Startup File", "FS Startup File Info" and "Delete FS Startup
// File": every box, prompt and label line, and the bytes they leave on a
// volume made by the core, read back by a fresh mount.
#include "vq2/ui/startup_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/ui/typed_name.h"
#include "vq2/volume.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The commands' titles, prompts and warnings are compared character for character, the leading
// blank included, so a change of wording in a command has to be made here as well.
constexpr char kSaveTitle[] = " Save as FS Startup File";
// The prompt has a title of its own, different from kSaveTitle by one word. Warnings about the
// typed name carry this title, while those about a missing file, a missing image or lack of room
// carry kSaveTitle.
constexpr char kPromptTitle[] = " Save as Corvane FS Startup File";
constexpr char kPrompt[] = "FS Startup File Name :";
constexpr char kInfoTitle[] = " FS Startup File Information";
constexpr char kDeleteTitle[] = " Delete FS Startup File";
constexpr char kConfiguredBefore[] =
    "FS Startup File is configured before !\r\n"
    "If you want to configure new one, you must delete current Startup File "
    "... ";
// The limit is on the bytes stored on the volume, not on the UTF-8 text typed:
// NameIsAskedAgainUntilTheVolumeCanHoldIt has 65 UTF-8 bytes accepted because they become 64 in
// Latin-1.
constexpr char kTooLong[] =
    "FS Startup File name must not be more then 64 bytes !";
constexpr char kDotName[] = "FS Startup File name must not be '.' or '..' !";

// A new "Boot Disk" in memory, for a bench with the startup commands.
InMemory BootDisk(const Profile& profile = kKivoProfile) {
  return {.profile = profile, .image = NewVolumeBytes("", "Boot Disk")};
}

// Saves bytes as the startup file under its host name; the command must
// get that far.
void SaveStartup(SessionBench& bench, const std::string& name,
                 const std::vector<uint8_t>& bytes) {
  // The file has to be loaded before the command runs, since without one the save is refused
  // before the prompt.
  bench.LoadHostFile(name, bytes);
  bench.dialogs.Type(name);
  bench.Run("fsSaveStartupFile");
  // A failed ASSERT returns from this helper only, not from the test that called it, so the first
  // failure reported is the one to read. The check for an empty list has to come first, because
  // back() on an empty vector is undefined.
  ASSERT_FALSE(bench.dialogs.boxes().empty());
  ASSERT_EQ(bench.dialogs.boxes().back().title, kRecordedTitle);
  // Starts the record afresh, so that what the caller then compares in Shown(), Boxes() and
  // device.passed holds nothing of this preparatory save.
  bench.Mark();
}

// --- Save as FS Startup File ---------------------------------------------

struct ProfileCase {
  // One row for each profile. The two codes are the DAT bytes expected for the descriptor's sector
  // and for the data sector behind it; they are the only results that differ between the profiles
  // in this test.
  const char* name;
  const Profile* profile;
  uint8_t descriptor_code;
  uint8_t data_code;
};
// GoogleTest finds this overload by the argument's namespace and prints the row's name in a
// failure message instead of a dump of the struct's bytes. It has to stay in the same namespace as
// the struct; the other PrintTo functions below serve the same end.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

class SaveStartupCodes : public ::testing::TestWithParam<ProfileCase> {};

// Follows one save through three places: the lines shown, the address held by the session, and the
// bytes on the medium. Sector 10 takes the descriptor and sector 11 the single data byte.
TEST_P(SaveStartupCodes, RecordsAOneByteFileInTwoSectors) {
  const ProfileCase& c = GetParam();
  SessionBench bench(BootDisk(*c.profile), {ui::RegisterStartupCommands});
  // A copy is needed because sector() gives a view of the live medium: a view kept from here would
  // show the changed bytes after the save, and the comparison would prove nothing.
  const std::vector<uint8_t> boot_before(bench.sector(0).begin(),
                                         bench.sector(0).end());
  // The RDT and the root's data sector.
  const std::vector<uint8_t> root_before(
      bench.medium.bytes.begin() + 8 * kSectorSize,
      bench.medium.bytes.begin() + 10 * kSectorSize);
  bench.LoadHostFile("HELLO.COM", {0xC3});
  bench.dialogs.Type("HELLO.COM");

  bench.Run("fsSaveStartupFile");

  // ElementsAre fixes the order as well as the content. The FDT shown as 0 means that no startup
  // file is configured, and the closing summary comes only after the notice.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine(""), LabelSetLine("FS StartupFile FDT : 0"),
                  LabelSetLine("FS Startup File : "),
                  InputLine(kPromptTitle, kPrompt, "HELLO.COM"),
                  LabelAddLine("HELLO.COM"), LabelAddLine(kWritingFdt),
                  LabelAddLine(kOk), LabelAddLine(kWritingData),
                  LabelAddLine(kOk),
                  NoticeLine(kRecordedTitle,
                             "File 'HELLO.COM' has been recorded as "
                             "Corvane FS Startup File"),
                  LabelSetLine("FS Startup File : HELLO.COM\r\n"
                               "File Size: 1 bytes.")));
  // The last entry of the history is the summary with the file size, so the entry before it is the
  // complete progress text. It shows how the added pieces join into lines, which the single label
  // lines above do not.
  EXPECT_EQ(bench.dialogs.label_history().end()[-2],
            "FS Startup File : HELLO.COM\r\n"
            "Writing FDT Sector... OK.\r\n"
            "Writing File Data... OK.");
  // The session's own state has to follow the boot sector without a remount, because the next
  // command decides from it whether a startup file is configured.
  EXPECT_EQ(bench.session.volume().state().startup_fdt_address, 10u);

  std::unique_ptr<Volume> volume = bench.Remount();
  EXPECT_EQ(volume->state().startup_fdt_address, 10u);
  // A new volume of this kind has 2870 free sectors; one for the descriptor and one for the data
  // leave 2868.
  EXPECT_EQ(volume->state().free_sector_count, 2868u);
  // Only bytes 20 to 23 of the boot sector changed.
  std::vector<uint8_t> boot_expected = boot_before;
  // The field is a little-endian 32-bit number, so sector 10 is 0A 00 00 00. Bytes 21 to 23 were
  // zero before and stay so, which is why a single byte is patched in the expected copy.
  boot_expected[20] = 0x0A;
  EXPECT_TRUE(BytesEqual(bench.sector(0), boot_expected));
  // The DAT holds one byte for each sector. Sector 12 must still be free and be the first free
  // one, which shows that the run taken was exactly two sectors long.
  EXPECT_EQ(bench.dat(10), c.descriptor_code);
  EXPECT_EQ(bench.dat(11), c.data_code);
  EXPECT_EQ(bench.dat(12), kFreeCode);
  EXPECT_EQ(bench.first_free(), 12u);
  // No parent, and no directory touched.
  EXPECT_TRUE(
      BytesEqual(bench.sector(10).first(64),
                 Hex("46 44 54 00 00 02 00 00  0A 00 00 00 00 00 00 00"
                     "01 00 00 00 00 00 00 00  00 00 00 00 01 00 00 00"
                     "00 00 00 00 00 01 00 00  00 00 00 00 00 00 5A 00"
                     "20 26 12 21 03 14 27 00  20 26 12 21 03 14 27 00")));
  // The name begins at byte 64, right behind the 64 bytes compared above, and a name shorter than
  // its field ends in a zero: nine characters and the zero make the ten bytes.
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(64, 10),
                         Hex("48 45 4C 4C 4F 2E 43 4F 4D 00")));
  // The file is one byte long but a whole sector is written for it, so the other 511 bytes have to
  // be zero and not leftovers of a buffer.
  EXPECT_EQ(bench.sector(11)[0], 0xC3);
  EXPECT_TRUE(AllBytesAre(bench.sector(11).subspan(1), 0));
  EXPECT_TRUE(BytesEqual(
      std::span(bench.medium.bytes).subspan(8 * kSectorSize, 2 * kSectorSize),
      root_before));
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, SaveStartupCodes,
    ::testing::Values(ProfileCase{"Kivo", &kKivoProfile, 0x06, 0x07},
                      ProfileCase{"DiskKivo", &kDiskKivoProfile, 0x05, 0xF0}),
    [](const auto& row) { return std::string(row.param.name); });

// The refusal rests on the address in the session's state: no transfer at all takes place,
// although a second host file is loaded and ready to be saved.
TEST(SaveStartupTest, WithOneConfiguredOnlyWarnsAndWritesNothing) {
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  // Taken after the first save, so the comparison at the end covers the whole medium, the
  // configured startup file included.
  const std::vector<uint8_t> before = bench.medium.bytes;
  bench.LoadHostFile("OTHER.BIN", {1, 2, 3});

  bench.Run("fsSaveStartupFile");

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine(""), LabelSetLine("FS StartupFile FDT : 10"),
                  WarningLine(kSaveTitle, kConfiguredBefore)));
  EXPECT_THAT(bench.device.passed, IsEmpty());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
  EXPECT_TRUE(bench.dialogs.ScriptUsed());
}

// Refusals that come before any sector is read or written, in each command.
struct EarlyCase {
  // The two flags say what is loaded before the command runs, and shown holds the complete list of
  // lines it may produce, in order. The first of those lines also decides whether the label is
  // checked afterwards.
  const char* name;
  const Profile* profile;
  const char* command;
  bool image_loaded;
  bool host_file_loaded;
  std::vector<std::string> shown;
};
void PrintTo(const EarlyCase& c, std::ostream* out) { *out << c.name; }

class RefusedBeforeAnyTransfer : public ::testing::TestWithParam<EarlyCase> {};

// The refusals have to come from what the session already knows, so the list of transfers stays
// empty in all the rows.
TEST_P(RefusedBeforeAnyTransfer, ShowsItsBoxAndTheLabelLines) {
  const EarlyCase& c = GetParam();
  SessionBench bench(BootDisk(*c.profile), {ui::RegisterStartupCommands});
  if (c.host_file_loaded) bench.LoadHostFile("HELLO.COM", {0xC3});
  // The bench starts with an image path set; an empty path is how the session stands when no image
  // has been loaded. The volume itself stays in the bench.
  if (!c.image_loaded) bench.session.set_image_path({});
  // Set before Mark(), so this line does not turn up in Shown(), yet its text is there to show
  // whether the command touched the label.
  bench.dialogs.SetLabel("before");
  bench.Mark();

  bench.Run(c.command);

  EXPECT_THAT(bench.Shown(), ElementsAreArray(c.shown));
  EXPECT_THAT(bench.device.passed, IsEmpty());
  // Rows that begin with a label line replace the text and end by clearing it, so "before" cannot
  // be left. Rows that begin with a box must leave the label alone, and only those go on to the
  // check below.
  if (c.shown.front().starts_with("label")) return;
  EXPECT_EQ(bench.dialogs.LabelText(), "before");
}

// In SaveKivoWithoutAnything both the image and the host file are missing and only the image is
// reported: the image is checked first. Info and delete do not ask for a host file, so their rows
// leave it unloaded.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforeAnyTransfer,
    ::testing::Values(
        EarlyCase{"SaveKivoWithoutImage",
                  &kKivoProfile,
                  "fsSaveStartupFile",
                  false,
                  true,
                  {LabelSetLine(""), LabelSetLine("FS Image File : NONE"),
                   WarningLine(kSaveTitle, kNoImage), LabelSetLine("")}},
        EarlyCase{"SaveKivoWithoutAnything",
                  &kKivoProfile,
                  "fsSaveStartupFile",
                  false,
                  false,
                  {LabelSetLine(""), LabelSetLine("FS Image File : NONE"),
                   WarningLine(kSaveTitle, kNoImage), LabelSetLine("")}},
        EarlyCase{"SaveKivoWithoutHostFile",
                  &kKivoProfile,
                  "fsSaveStartupFile",
                  true,
                  false,
                  {LabelSetLine(""), LabelSetLine("Windows File : NONE"),
                   WarningLine(kSaveTitle, kNoHostFile), LabelSetLine("")}},
        // disk_kivo has no image to load: only the host file is checked.
        EarlyCase{"SaveDiskKivoWithoutHostFile",
                  &kDiskKivoProfile,
                  "fsSaveStartupFile",
                  false,
                  false,
                  {LabelSetLine(""), LabelSetLine("Windows File : NONE"),
                   WarningLine(kSaveTitle, kNoHostFile), LabelSetLine("")}},
        EarlyCase{"InfoKivoWithoutImage",
                  &kKivoProfile,
                  "fsStartupFileInfo",
                  false,
                  false,
                  {LabelSetLine("FS Image File : NONE"),
                   WarningLine(kInfoTitle, kNoImage), LabelSetLine("")}},
        EarlyCase{"InfoKivoNotConfigured",
                  &kKivoProfile,
                  "fsStartupFileInfo",
                  true,
                  false,
                  {WarningLine(kInfoTitle,
                               "FS Startup File is not configured yet!")}},
        EarlyCase{"InfoDiskKivoNotConfigured",
                  &kDiskKivoProfile,
                  "fsStartupFileInfo",
                  false,
                  false,
                  {WarningLine(kInfoTitle,
                               "FS Startup File is not configured yet!")}},
        EarlyCase{
            "DeleteNotConfigured",
            &kKivoProfile,
            "fsDeleteStartupFile",
            true,
            false,
            {NoticeLine(kDeleteTitle, "FS Startup File is not configured !")}}),
    [](const auto& row) { return std::string(row.param.name); });

// One run goes through nine refused answers and one good one. The command has to stay in its
// prompt loop after a refusal, without starting over: the line with the FDT address is expected
// only once, at the top.
TEST(SaveStartupTest, NameIsAskedAgainUntilTheVolumeCanHoldIt) {
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  bench.LoadHostFile("hello.com", {0xC3});
  // One byte over the limit, in plain ASCII, so that its length is the same however it is counted.
  const std::string too_long(65, 'N');
  // 64 characters, one of them two bytes in UTF-8 and one in Latin-1, with a
  // blank inside and blanks around that are dropped.
  const std::string longest = "Caf\xC3\xA9 " + std::string(59, 'x');
  // Three rules are covered here besides the length: characters a name may not hold, a character
  // (a Greek omega) that has no place in Latin-1, and the two dot names.
  const std::vector<std::string> refused = {
      too_long, "a/b", "a?b", "a*b", "a:b", "a\\b", "\xCE\xA9", ".", ".."};
  for (const std::string& answer : refused) bench.dialogs.Type(answer);
  bench.dialogs.Type("  " + longest + "  ");

  bench.Run("fsSaveStartupFile");

  std::vector<std::string> expected = {LabelSetLine(""),
                                       LabelSetLine("FS StartupFile FDT : 0")};
  // The first prompt offers the host file's name. After a refusal the next prompt offers the
  // refused answer for correction, so this variable follows the answers through the loop.
  std::string default_text = "hello.com";
  for (const std::string& answer : refused) {
    // The order of the tests matters only in that the fallback covers what is left: the five names
    // with a slash, question mark, asterisk, colon or backslash all get kInvalidChars.
    const char* warning = answer == too_long     ? kTooLong
                          : answer == "\xCE\xA9" ? ui::kNotOnVolumeText.data()
                          : answer == "." || answer == ".." ? kDotName
                                                            : kInvalidChars;
    // A refusal gives four lines: the label set back to its bare heading, the prompt, the answer
    // added to the label, and the warning. Setting the label again keeps refused names from piling
    // up on it.
    expected.insert(expected.end(),
                    {LabelSetLine("FS Startup File : "),
                     InputLine(kPromptTitle, kPrompt, default_text),
                     LabelAddLine(answer), WarningLine(kPromptTitle, warning)});
    default_text = answer;
  }
  // Here default_text is "..", the last refused answer. From the label onwards the accepted name
  // appears without its outer blanks, and in UTF-8 even though it is stored in Latin-1.
  expected.insert(
      expected.end(),
      {LabelSetLine("FS Startup File : "),
       InputLine(kPromptTitle, kPrompt, default_text), LabelAddLine(longest),
       LabelAddLine(kWritingFdt), LabelAddLine(kOk), LabelAddLine(kWritingData),
       LabelAddLine(kOk),
       NoticeLine(kRecordedTitle,
                  "File '" + longest +
                      "' has been recorded as Corvane FS Startup "
                      "File"),
       LabelSetLine("FS Startup File : " + longest +
                    "\r\nFile Size: 1 bytes.")});
  EXPECT_THAT(bench.Shown(), ElementsAreArray(expected));

  bench.Remount();
  // The accented letter is the single byte E9 on the volume. These five bytes and 59 times 'x'
  // make 64, the full width of the name field.
  std::vector<uint8_t> stored = Hex("43 61 66 E9 20");
  stored.resize(64, 'x');
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(64, 64), stored));
  // A name of 64 bytes leaves no room for a closing zero in bytes 64 to 127. Byte 128 lies outside
  // the name and must hold its own character '0', which a terminator written one byte too far
  // would destroy.
  EXPECT_EQ(bench.sector(10)[128], '0');
}

// The parameter is true for a cancelled prompt and false for an answer made of blanks; both must
// have the same outcome.
class NoNameGiven : public ::testing::TestWithParam<bool> {};

TEST_P(NoNameGiven, EndsAtThePromptWritingNothing) {
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  bench.LoadHostFile("HELLO.COM", {0xC3});
  if (GetParam()) {
    bench.dialogs.CancelInput();
  } else {
    // Once the outer blanks are dropped nothing is left. That counts as giving no name, so no
    // warning is shown and the prompt does not return.
    bench.dialogs.Type("   ");
  }

  bench.Run("fsSaveStartupFile");

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine(""), LabelSetLine("FS StartupFile FDT : 0"),
                  LabelSetLine("FS Startup File : "),
                  InputLine(kPromptTitle, kPrompt, "HELLO.COM")));
  // Only writes are ruled out here. The remount after it confirms that the boot sector still names
  // no startup file.
  EXPECT_FALSE(AnyWrite(bench.device.passed));
  EXPECT_EQ(bench.Remount()->state().startup_fdt_address, 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, NoNameGiven, ::testing::Bool(),
                         [](const auto& row) {
                           return std::string(row.param ? "Cancel" : "Blanks");
                         });

// No room: refused after the name, before anything is written.
struct NoRoomCase {
  // prepare changes the bytes of a new volume before the bench is built on them, so the session
  // starts out with the shortage already in its figures.
  const char* name;
  std::function<void(std::vector<uint8_t>&)> prepare;
  std::string warning;
};
void PrintTo(const NoRoomCase& c, std::ostream* out) { *out << c.name; }

class NoRoom : public ::testing::TestWithParam<NoRoomCase> {};

// The name is asked for first and the room is checked afterwards, so the answer is used up and
// appears on the label. There is no second prompt: lack of room ends the command.
TEST_P(NoRoom, IsWarnedAboutAfterTheName) {
  const NoRoomCase& c = GetParam();
  std::vector<uint8_t> image = NewVolumeBytes();
  c.prepare(image);
  SessionBench bench(InMemory{.image = image}, {ui::RegisterStartupCommands});
  bench.LoadHostFile("HELLO.COM", {0xC3});
  bench.dialogs.Type("HELLO.COM");

  bench.Run("fsSaveStartupFile");

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine(""), LabelSetLine("FS StartupFile FDT : 0"),
                  LabelSetLine("FS Startup File : "),
                  InputLine(kPromptTitle, kPrompt, "HELLO.COM"),
                  LabelAddLine("HELLO.COM"),
                  WarningLine(kSaveTitle, c.warning)));
  // Both shortages are found from figures already in memory, before any sector is read or written.
  EXPECT_THAT(bench.device.passed, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoRoom,
    ::testing::Values(
        // One free sector: 512 bytes, short of the 513 a 1-byte file needs.
        NoRoomCase{"OneFreeSector",
                   [](std::vector<uint8_t>& image) {
                     // Bytes 20 to 23 of sector 1, the MAT, hold the count of free sectors. The
                     // DAT still marks 2870 sectors free, so the warning can come only from the
                     // count.
                     WriteU32(SectorOf(image, 1), 20, 1);
                   },
                   "The is no enough free space to save the file on the "
                   "Corvane File System!...\r\nFree Space = 512 bytes"},
        // Every other sector used: plenty free, but never two in a row.
        NoRoomCase{"NoTwoFreeInARow",
                   [](std::vector<uint8_t>& image) {
                     // Marks sectors 10, 12 and so on up to 2878, which are 1435, and leaves as
                     // many single free ones between them. The count in the MAT is not changed, so
                     // the check of the total passes and the search for two neighbouring sectors
                     // is what fails.
                     for (uint32_t s = 10; s < kVolumeSectors; s += 2) {
                       image[kDatOffset + s] = 0x0F;
                     }
                   },
                   "Free consecutive sectors are not enough!..."}),
    [](const auto& row) { return std::string(row.param.name); });

// A failing step of the save: its warning, the label as far as it got, and
// what stays on the volume.
struct SaveFailureCase {
  // title and text describe the one warning expected, and label is the text at the moment the
  // command stops, which shows how far it got.
  const char* name;
  std::function<void(SessionBench&)> arrange;
  std::string title;
  std::string text;
  std::string label;
  uint8_t dat10;  // DAT byte of the FDT's sector afterwards
};
void PrintTo(const SaveFailureCase& c, std::ostream* out) { *out << c.name; }

class SaveStepFails : public ::testing::TestWithParam<SaveFailureCase> {};

// In all the rows the volume must end up with no startup file configured, in memory and on the
// medium alike, whichever step failed.
TEST_P(SaveStepFails, ShowsItsWarningAndStops) {
  const SaveFailureCase& c = GetParam();
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  bench.LoadHostFile("HELLO.COM", {0xC3});
  bench.dialogs.Type("HELLO.COM");
  // Done after the host file is loaded and the answer typed, because two of the rows alter the
  // loaded file on disk and the others would otherwise risk failing the preparation.
  c.arrange(bench);

  bench.Run("fsSaveStartupFile");

  // ElementsAre with one box also rules out a notice of success after the warning.
  EXPECT_THAT(bench.Boxes(), ElementsAre(ScriptedDialogs::Box{
                                 ui::MessageKind::kWarning, c.title, c.text}));
  EXPECT_EQ(bench.dialogs.LabelText(), c.label);
  EXPECT_EQ(bench.session.volume().state().startup_fdt_address, 0u);
  // The fault has to be lifted first: Remount() reads the volume again and would run into the same
  // failing sector.
  bench.fail_on = nullptr;
  EXPECT_EQ(bench.Remount()->state().startup_fdt_address, 0u);
  EXPECT_EQ(bench.dat(10), c.dat10);
}

// The four labels are the stages of the progress text. A line without "OK." means that its step
// was begun and failed.
constexpr char kLabelFdt[] =
    "FS Startup File : HELLO.COM\r\nWriting FDT Sector...";
constexpr char kLabelFdtOk[] =
    "FS Startup File : HELLO.COM\r\nWriting FDT Sector... OK.";
constexpr char kLabelData[] =
    "FS Startup File : HELLO.COM\r\nWriting FDT Sector... OK.\r\n"
    "Writing File Data...";
// The steps on the MAT, the DAT and the boot sector add nothing to the label, so a failure in any
// of them leaves this same text; the title of the warning tells them apart.
constexpr char kLabelAll[] =
    "FS Startup File : HELLO.COM\r\nWriting FDT Sector... OK.\r\n"
    "Writing File Data... OK.";

// Returns an action instead of performing one, since the rows are built before there is a bench to
// act on. Both values are captured by copy because the action runs long after this function has
// returned.
std::function<void(SessionBench&)> FailOn(Transfer::Kind kind, uint32_t first) {
  return [kind, first](SessionBench& bench) {
    bench.fail_on = Fails(kind, first);
  };
}

// The sector tells which structure a fault hits: 0 is the boot sector, 1 the MAT, 2 the start of
// the DAT, 10 the descriptor and 11 the data. The DAT byte of sector 10 stays free up to and
// including a failed DAT write, so until then the written descriptor and data occupy nothing.
INSTANTIATE_TEST_SUITE_P(
    Steps, SaveStepFails,
    ::testing::Values(
        SaveFailureCase{"WriteFdt", FailOn(Transfer::kWrite, 10),
                        " Writing FDT", "Writing Error !", kLabelFdt,
                        kFreeCode},
        SaveFailureCase{
            "HostFileGone",
            [](SessionBench& bench) {
              // The file is gone between loading and saving. The label ends at the descriptor's
              // "OK.", so the file is read before the line about writing its data is added.
              std::filesystem::remove(bench.session.loaded_host_file().path);
            },
            " Writing File Data", "File Error !", kLabelFdtOk, kFreeCode},
        SaveFailureCase{"HostFileLengthChanged",
                        [](SessionBench& bench) {
                          // The file had one byte when it was loaded and has two now. The
                          // descriptor already on the volume gives the length as one, so the save
                          // must stop instead of recording contents that do not match it.
                          WriteFileBytes(bench.session.loaded_host_file().path,
                                         std::vector<uint8_t>{1, 2});
                        },
                        " Writing File Data", "File Error !", kLabelFdtOk,
                        kFreeCode},
        SaveFailureCase{"WriteData", FailOn(Transfer::kWrite, 11),
                        " Writing File Data", "Writing Error !", kLabelData,
                        kFreeCode},
        SaveFailureCase{"ReadMat", FailOn(Transfer::kRead, 1),
                        " Reading MAT Sector", "Reading Error !", kLabelAll,
                        kFreeCode},
        SaveFailureCase{"ReadDat", FailOn(Transfer::kRead, 2),
                        " Reading DAT Sectors", "Reading Error !", kLabelAll,
                        kFreeCode},
        SaveFailureCase{"WriteDat", FailOn(Transfer::kWrite, 2),
                        " Writing DAT Sectors", "Writing Error !", kLabelAll,
                        kFreeCode},
        // From here on the sectors stay allocated while the boot sector
        // does not point to them.
        SaveFailureCase{"WriteMat", FailOn(Transfer::kWrite, 1),
                        " Writing MAT Sector", "Writing Error !", kLabelAll,
                        0x06},
        SaveFailureCase{"ReadBootSector", FailOn(Transfer::kRead, 0),
                        " Reading Boot Sector", "Reading Error !", kLabelAll,
                        0x06},
        SaveFailureCase{"WriteBootSector", FailOn(Transfer::kWrite, 0),
                        " Writing Boot Sector", "Writing Error !", kLabelAll,
                        0x06}),
    [](const auto& row) { return std::string(row.param.name); });

// The boot code starts at most 127 data sectors: a larger file is recorded
// all the same, and then warned about.
struct SizeCase {
  // The limit is 127 sectors of 512 bytes, 65024 bytes. One byte more needs a 128th sector, so the
  // two rows stand on either side of the boundary.
  uint32_t length;
  bool warned;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.length; }

class StartupSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StartupSize, LargerThanTheBootCodeLoadsIsRecordedAndWarnedAbout) {
  const SizeCase& c = GetParam();
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  bench.LoadHostFile("BIG.COM", std::vector<uint8_t>(c.length, 0x90));
  bench.dialogs.Type("BIG.COM");

  bench.Run("fsSaveStartupFile");

  // The notice is expected in both rows: size is no reason to refuse the save.
  std::vector<ScriptedDialogs::Box> expected = {
      {ui::MessageKind::kNotice, kRecordedTitle,
       "File 'BIG.COM' has been recorded as Corvane FS Startup File"}};
  if (c.warned) {
    // Pushed behind the notice because the order counts: the file is recorded first, and the
    // warning follows as an addition to it.
    expected.push_back({ui::MessageKind::kWarning, kSaveTitle,
                        "FS Startup File will not start: the boot code loads "
                        "at most 65024 bytes !"});
  }
  EXPECT_THAT(bench.Boxes(), ElementsAreArray(expected));
  // The label ends with the size also when the warning was shown.
  EXPECT_EQ(bench.dialogs.LabelText(),
            "FS Startup File : BIG.COM\r\nFile Size: " +
                std::to_string(c.length) + " bytes.");
  EXPECT_EQ(bench.Remount()->state().startup_fdt_address, 10u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, StartupSize,
                         ::testing::Values(SizeCase{65024, false},
                                           SizeCase{65025, true}),
                         [](const auto& row) {
                           return std::to_string(row.param.length);
                         });

// --- FS Startup File Info --------------------------------------------------

TEST(StartupInfoTest, ShowsTheDescriptorAsRecorded) {
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  // The name has a letter outside ASCII, which goes to the volume as Latin-1 and has to come back
  // as UTF-8. The size of 1000 is no multiple of 512, so it shows the length in bytes and not in
  // whole sectors.
  SaveStartup(bench, "Caf\xC3\xA9.COM", std::vector<uint8_t>(1000, 0x90));
  // What is shown is the time of the recording, not the time of asking.
  bench.clock.now = {2027, 1, 2, 10, 20, 30};
  bench.dialogs.SetLabel("before");
  bench.Mark();

  bench.Run("fsStartupFileInfo");

  // The date and time are the stamp's bytes 20 26 12 21 03 14 27 read as decimal digits: year
  // 2026, month 12, day 21, then the time.
  EXPECT_THAT(bench.Shown(), ElementsAre(LabelSetLine(
                                 "FS Startup File Name : Caf\xC3\xA9.COM\r\n"
                                 "Attributes : rw-------\r\n"
                                 "File Size : 1000 bytes\r\n"
                                 "Last Modification Date : 21/12/2026\r\n"
                                 "Last Modification Time : 03:14:27")));
  // One sector is read, the descriptor itself: what is shown comes from the volume, not from
  // anything remembered since the save.
  EXPECT_THAT(bench.device.passed,
              ElementsAre(Transfer{Transfer::kRead, 10, 1}));
}

// A stamp that holds no date (month 0x1A) shows no digit it does not hold.
TEST(StartupInfoTest, AStampThatHoldsNoDateShowsDashes) {
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  // Only the month is wrong, since A is no decimal digit; the day 05 and the time 09:08:07 would
  // pass by themselves. Even so both lines are expected in dashes: one bad part discards the whole
  // stamp.
  const std::vector<uint8_t> stamp = Hex("20 26 1A 05 09 08 07 00");
  // Byte 56 is the second of the descriptor's two stamps. The first, at byte 48, keeps its good
  // date, so the dashes also prove which of the two is shown.
  std::copy(stamp.begin(), stamp.end(), bench.sector(10).begin() + 56);
  bench.Mark();

  bench.Run("fsStartupFileInfo");

  EXPECT_THAT(bench.Shown(),
              ElementsAre(LabelSetLine("FS Startup File Name : HELLO.COM\r\n"
                                       "Attributes : rw-------\r\n"
                                       "File Size : 1 bytes\r\n"
                                       "Last Modification Date : --/--/----\r\n"
                                       "Last Modification Time : --:--:--")));
}

struct InfoFailureCase {
  // arrange spoils the descriptor, its reading or its address after a good save, so the startup
  // file is configured in all the rows and the command gets past that check.
  const char* name;
  std::function<void(SessionBench&)> arrange;
};
void PrintTo(const InfoFailureCase& c, std::ostream* out) { *out << c.name; }

class InfoCannotReadTheFdt : public ::testing::TestWithParam<InfoFailureCase> {
};

// The four causes end in the same box, and the label keeps its text because the command writes to
// it only once it has a valid descriptor.
TEST_P(InfoCannotReadTheFdt, WarnsAndLeavesTheLabel) {
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  GetParam().arrange(bench);
  bench.dialogs.SetLabel("before");
  bench.Mark();

  bench.Run("fsStartupFileInfo");

  EXPECT_THAT(bench.Shown(), ElementsAre(WarningLine(kFdtTitle, kFdtError)));
  EXPECT_EQ(bench.dialogs.LabelText(), "before");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoCannotReadTheFdt,
    ::testing::Values(
        InfoFailureCase{"ReadFails",
                        [](SessionBench& bench) {
                          // The failing sector is the descriptor's. A fault set before SaveStartup
                          // would stop the save instead and leave nothing to ask about.
                          bench.fail_on = Fails(Transfer::kRead, 10);
                        }},
        InfoFailureCase{"Deleted",
                        [](SessionBench& bench) { bench.sector(10)[2] = 'E'; }},
        // The short test passes, the full one does not.
        InfoFailureCase{"SectorSizeNot512",
                        [](SessionBench& bench) { bench.sector(10)[5] = 1; }},
        InfoFailureCase{"AddressPastTheVolume",
                        [](SessionBench& bench) {
                          // Sectors run from 0 to 2879, so 2880 is the first address past the end.
                          // Only the state in memory is changed; the boot sector on the medium
                          // still says 10.
                          bench.session.volume().state().startup_fdt_address =
                              2880;
                        }}),
    [](const auto& row) { return std::string(row.param.name); });

// --- Delete FS Startup File ------------------------------------------------

TEST(DeleteStartupTest, FreesTheSectorsClearsTheBootSectorAndAllowsANewOne) {
  // Deletes, checks the volume after a remount, and then saves again, since a delete that left a
  // trace in the session or in the DAT would show up in the second save.
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsDeleteStartupFile");

  // The question comes before the label is touched. The closing text counts 2870 free sectors
  // again, 1469440 bytes at 512 each, as on a new volume.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(
          QuestionLine(kDeleteTitle,
                       "Do you want to delete startup file 'HELLO.COM' ?"),
          LabelSetLine("FS Startup File FDT : 10"),
          NoticeLine(kDeleteTitle,
                     "FS Startup File 'HELLO.COM' has been deleted..."),
          LabelSetLine("FS Volume Name : Boot Disk\r\n"
                       "Volume Serial No : 4433-2211\r\n"
                       "\r\n"
                       "Volume Size : 2880 sectors  ( 1474560 bytes )\r\n"
                       "Free Sectors : 2870  ( 1469440 bytes )")));
  EXPECT_EQ(bench.session.volume().state().startup_fdt_address, 0u);
  std::unique_ptr<Volume> volume = bench.Remount();
  EXPECT_EQ(volume->state().startup_fdt_address, 0u);
  // Zero in the boot sector's field at bytes 20 to 23 is what stands for no startup file.
  EXPECT_TRUE(AllBytesAre(bench.sector(0).subspan(20, 4), 0));
  EXPECT_EQ(bench.dat(10), kFreeCode);
  EXPECT_EQ(bench.dat(11), kFreeCode);
  EXPECT_EQ(bench.free_count(), 2870u);
  // The search for free sectors has to start at 10 again, or the next save would pass over the two
  // just freed.
  EXPECT_EQ(bench.first_free(), 10u);
  // The descriptor is not wiped: its third letter changes from T to E, and that is how a deleted
  // one is told from a live one.
  EXPECT_TRUE(BytesEqual(bench.sector(10).first(3), Hex("46 44 45")));

  // The volume takes a new startup file, in the sectors just freed.
  SaveStartup(bench, "NEXT.COM", {1, 2, 3});
  EXPECT_EQ(bench.Remount()->state().startup_fdt_address, 10u);
  EXPECT_EQ(bench.startup_field(), 10u);
  // The new name is one character shorter than the old one in the same sector, so its closing zero
  // falls where the M of HELLO.COM stood.
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(64, 9),
                         Hex("4E 45 58 54 2E 43 4F 4D 00")));
}

// Reading is allowed, because the question names the file and that name is in the descriptor. The
// label must stay too: the line with the FDT address belongs to the time after a Yes.
TEST(DeleteStartupTest, NoWritesNothing) {
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  const std::vector<uint8_t> before = bench.medium.bytes;
  bench.dialogs.SetLabel("before");
  bench.dialogs.AnswerQuestion(ui::Answer::kNo);

  bench.Run("fsDeleteStartupFile");

  EXPECT_EQ(bench.Boxes().size(), 1u);
  EXPECT_EQ(bench.dialogs.LabelText(), "before");
  EXPECT_FALSE(AnyWrite(bench.device.passed));
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, before));
  EXPECT_EQ(bench.session.volume().state().startup_fdt_address, 10u);
}

struct NoFdtCase {
  // The rows differ in why no live descriptor is found at the address, and all have to give the
  // same notice.
  const char* name;
  std::function<void(SessionBench&)> arrange;
};
void PrintTo(const NoFdtCase& c, std::ostream* out) { *out << c.name; }

class DeleteFindsNoFdt : public ::testing::TestWithParam<NoFdtCase> {};

// No answer is scripted, as the question cannot be put without the name from the descriptor. With
// no writes either, the boot sector goes on pointing where it did.
TEST_P(DeleteFindsNoFdt, SaysSoWithoutAsking) {
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  GetParam().arrange(bench);
  bench.Mark();

  bench.Run("fsDeleteStartupFile");

  EXPECT_THAT(bench.Shown(), ElementsAre(NoticeLine(
                                 kDeleteTitle, "File could not be found!")));
  EXPECT_FALSE(AnyWrite(bench.device.passed));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteFindsNoFdt,
    ::testing::Values(
        NoFdtCase{"ReadFails",
                  [](SessionBench& bench) {
                    bench.fail_on = Fails(Transfer::kRead, 10);
                  }},
        // A deleted FDT, as a failed delete leaves it.
        NoFdtCase{"Deleted",
                  [](SessionBench& bench) { bench.sector(10)[2] = 'E'; }},
        // The root directory's data sector: no FDT at all.
        NoFdtCase{"NoDescriptor",
                  [](SessionBench& bench) {
                    // Sector 9 is within the volume and can be read, so the refusal has to come
                    // from its contents and not from a failed transfer.
                    bench.session.volume().state().startup_fdt_address = 9;
                  }}),
    [](const auto& row) { return std::string(row.param.name); });

// A failing step of the delete, after the Yes.
struct DeleteFailureCase {
  // freed and startup_field together tell how far the delete got: neither changed, the boot sector
  // cleared, or the DAT freed as well.
  const char* name;
  std::function<void(SessionBench&)> arrange;
  // The warning; none when title is empty.
  std::string title;
  std::string text;
  // True only where the DAT was written before the failure. The count in the MAT is then still the
  // old one, as the MAT comes after the DAT.
  bool freed;              // whether the DAT marks the FDT's sector free
  uint32_t startup_field;  // boot-sector bytes 20..23 afterwards
};
void PrintTo(const DeleteFailureCase& c, std::ostream* out) { *out << c.name; }

class DeleteStepFails : public ::testing::TestWithParam<DeleteFailureCase> {};

// The session's state and the boot sector are held to the same expected address, so the state may
// change only once the boot sector has really been written.
TEST_P(DeleteStepFails, ShowsItsWarningAndStops) {
  const DeleteFailureCase& c = GetParam();
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  // Read before the fault is arranged, to have the code that the sector must still carry in the
  // rows where nothing was freed.
  const uint8_t code = bench.dat(10);
  c.arrange(bench);
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsDeleteStartupFile");

  std::vector<std::string> expected = {
      QuestionLine(kDeleteTitle,
                   "Do you want to delete startup file 'HELLO.COM' ?"),
      LabelSetLine("FS Startup File FDT : 10")};
  // With an empty title the list ends at the label line, so in that row any box after the question
  // makes the test fail.
  if (!c.title.empty()) expected.push_back(WarningLine(c.title, c.text));
  EXPECT_THAT(bench.Shown(), ElementsAreArray(expected));
  EXPECT_EQ(bench.session.volume().state().startup_fdt_address,
            c.startup_field);
  // Without this the remount would meet the fault still set for the command.
  bench.fail_on = nullptr;
  bench.Remount();
  EXPECT_EQ(bench.dat(10), c.freed ? kFreeCode : code);
  EXPECT_EQ(bench.startup_field(), c.startup_field);
}

// The rows with a failing transfer follow the order of the delete: boot sector, descriptor, DAT,
// MAT. Swapping two of these steps in the command changes the expected values here.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeleteStepFails,
    ::testing::Values(
        // The boot sector lets go of the file first: nothing is freed while
        // it points to it, and what fails after leaves sectors no one names.
        DeleteFailureCase{"ReadBootSector", FailOn(Transfer::kRead, 0),
                          " Reading Boot Sector", "Reading Error !", false, 10},
        DeleteFailureCase{"WriteBootSector", FailOn(Transfer::kWrite, 0),
                          " Writing Boot Sector", "Writing Error !", false, 10},
        DeleteFailureCase{"WriteFdt", FailOn(Transfer::kWrite, 10),
                          " Writing FDT Sector", "Writing Error !", false, 0},
        DeleteFailureCase{"ReadDat", FailOn(Transfer::kRead, 2),
                          " Reading DAT Sectors", "Reading Error !", false, 0},
        DeleteFailureCase{"WriteDat", FailOn(Transfer::kWrite, 2),
                          " Writing DAT Sectors", "Writing Error !", false, 0},
        DeleteFailureCase{"ReadMat", FailOn(Transfer::kRead, 1),
                          " Reading MAT Sector", "Reading Error !", true, 0},
        DeleteFailureCase{"WriteMat", FailOn(Transfer::kWrite, 1),
                          " Writing MAT Sector", "Writing Error !", true, 0},
        // A run reaching past sector 2879 is refused before anything is
        // written, instead of freeing sectors no file holds.
        DeleteFailureCase{
            "RunPastTheVolume",
            [](SessionBench& bench) { WriteU32(bench.sector(10), 16, 5000); },
            kDeleteTitle, "FS Startup File Descriptor Table is damaged !",
            false, 10},
        // A continuation that cannot be read ends the delete silently,
        // before anything is written: the chain is read whole first.
        DeleteFailureCase{"ContinuationUnreadable",
                          [](SessionBench& bench) {
                            // Bytes 12 to 15 of a descriptor hold the address of the next one,
                            // zero at the end of a chain. Here it points to sector 20, whose
                            // reading is then made to fail.
                            WriteU32(bench.sector(10), 12, 20);
                            bench.fail_on = Fails(Transfer::kRead, 20);
                          },
                          "", "", false, 10}),
    [](const auto& row) { return std::string(row.param.name); });

// A delete that fails at the boot sector has freed nothing yet: the boot
// sector still points at a whole startup file, which Info shows and a
// second delete removes.
TEST(DeleteStartupTest, AfterAFailedBootSectorWriteTheFileIsStillWhole) {
  // Runs three commands in a row on one bench: a delete that fails, the info that must still find
  // everything, and a delete that succeeds.
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  bench.fail_on = Fails(Transfer::kWrite, 0);
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.Run("fsDeleteStartupFile");
  // The fault has to go before the second delete, which writes the same boot sector; Mark() then
  // drops the first delete's lines, so that Shown() holds the info's line alone.
  bench.fail_on = nullptr;
  bench.Mark();

  bench.Run("fsStartupFileInfo");

  EXPECT_THAT(bench.Shown(),
              ElementsAre(LabelSetLine(
                  "FS Startup File Name : HELLO.COM\r\n"
                  "Attributes : rw-------\r\nFile Size : 1 bytes\r\n"
                  "Last Modification Date : 21/12/2026\r\n"
                  "Last Modification Time : 03:14:27")));
  // The first answer was used up by the failed delete, so the second delete needs one of its own.
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.Run("fsDeleteStartupFile");
  EXPECT_EQ(bench.Boxes().back().text,
            "FS Startup File 'HELLO.COM' has been deleted...");
  EXPECT_EQ(bench.startup_field(), 0u);
  EXPECT_EQ(bench.dat(10), kFreeCode);
}

TEST(DeleteStartupTest, FollowsTheChainOfFdts) {
  // A save of one byte makes a single descriptor, so the second link of the chain is written onto
  // the medium by hand.
  SessionBench bench(BootDisk(), {ui::RegisterStartupCommands});
  SaveStartup(bench, "HELLO.COM", {0xC3});
  // A second FDT with two data sectors at 20, as a longer chain would have
  // it; the first points to it.
  std::copy(bench.sector(10).begin(), bench.sector(10).end(),
            bench.sector(20).begin());
  // Bytes 8 to 11 hold the descriptor's own address and bytes 16 to 19 the number of data sectors
  // right behind it, so this one covers 21 and 22.
  WriteU32(bench.sector(20), 8, 20);
  WriteU32(bench.sector(20), 16, 2);
  // Has to come after the copy. Were it done before, sector 20 would take over the link to 20 and
  // point to itself; as it is, the copy keeps a zero there and ends the chain.
  WriteU32(bench.sector(10), 12, 20);
  // The three sectors are marked as used, or finding them free at the end would prove nothing. The
  // change on the medium is enough, because the delete reads the DAT itself.
  for (uint32_t s = 20; s <= 22; ++s) bench.medium.bytes[kDatOffset + s] = 0x07;
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsDeleteStartupFile");

  // An ASSERT, since the sectors checked below mean little if the delete stopped halfway.
  ASSERT_EQ(bench.Boxes().back().text,
            "FS Startup File 'HELLO.COM' has been deleted...");
  bench.Remount();
  // Sectors 10 and 11 belong to the first descriptor and 20 to 22 to the second: both descriptors
  // and both runs of data must be freed.
  for (uint32_t s : {10u, 11u, 20u, 21u, 22u}) {
    EXPECT_EQ(bench.dat(s), kFreeCode) << s;
  }
  // The second descriptor has to be marked as deleted too, not just the one the boot sector
  // pointed to.
  EXPECT_EQ(bench.sector(20)[2], 'E');
  EXPECT_EQ(bench.startup_field(), 0u);
}

}  // namespace
}  // namespace vq2::test
