// "Delete FS File" and "Rename FS File": every box and prompt, and the bytes
// they leave on a volume made by the core.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/ui/file_commands.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The leading space is part of the caption. The box lines are compared whole, so dropping it here
// would fail the tests.
constexpr char kDeleteTitle[] = " Delete FS File";
constexpr char kRenameTitle[] = " Rename FS File";
constexpr char kNewPrompt[] = "New FS File Name :";
// Both commands give this text for an absent name and also for a name that belongs to a directory,
// as the DOCS cases below show.
constexpr char kNotFound[] = "File could not be found!";

// bench.sector() gives a view into the live medium, through which tests also write, so a view kept
// from before a command would show the bytes after it. The copy freezes them for a later
// comparison.
std::vector<uint8_t> Copy(std::span<const uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// --- Delete FS File -------------------------------------------------------

TEST(DeleteFsFileTest, YesFreesTheFileRemovesItsEntryAndShowsTheVolume) {
  // A.TXT with 100 bytes takes two sectors, 10 for its FDT and 11 for data. B.TXT with 600 bytes
  // needs two data sectors, so it takes 12 to 14. A new volume has 2870 free sectors, so 2870 - 2
  // - 3 = 2865 are left after both saves and 2867 once A.TXT is gone.
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  // Taken before the first save, so that the comparison at the end can show that deleting both
  // files undoes their DAT changes to the byte.
  const std::vector<uint8_t> dat_before(
      bench.medium.bytes.begin() + kDatOffset,
      bench.medium.bytes.begin() + kDatOffset + kDatBytes);
  ASSERT_EQ(bench.Save("A.TXT", Pattern(100)), 10u);
  ASSERT_EQ(bench.Save("B.TXT", Pattern(600)), 12u);
  const std::vector<uint8_t> fdt_before = Copy(bench.sector(10));
  bench.dialogs.Type("A.TXT");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsDeleteFile");

  // The label is set last, after the notice. Its byte counts are sectors times 512: 2880 gives
  // 1474560 and 2867 gives 1467904.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(
          InputLine(kDeleteTitle, kFileNamePrompt, ""),
          QuestionLine(kDeleteTitle, "Do you want to delete file 'A.TXT' ?"),
          NoticeLine(kDeleteTitle, "'A.TXT' has been deleted..."),
          LabelSetLine("FS Volume Name : Data Disk\r\n"
                       "Volume Serial No : 4433-2211\r\n"
                       "\r\n"
                       "Volume Size : 2880 sectors  ( 1474560 bytes )\r\n"
                       "Free Sectors : 2867  ( 1467904 bytes )")));
  // The count is taken from a remounted volume, so 2867 must have reached the medium and not only
  // the state the session holds in memory.
  std::unique_ptr<Volume> volume = bench.Remount();
  EXPECT_EQ(volume->state().free_sector_count, 2867u);
  // The freed sector 10 lies below the sectors of B.TXT, so the first free sector is 10 again, as
  // on the new volume.
  EXPECT_EQ(bench.first_free(), 10u);
  EXPECT_EQ(bench.dat(10), kFreeCode);
  EXPECT_EQ(bench.dat(11), kFreeCode);
  EXPECT_EQ(bench.dat(12), 0x0F);
  // The FDT keeps its bytes, but for the signature's third letter.
  std::vector<uint8_t> fdt_expected = fdt_before;
  fdt_expected[2] = 'E';
  EXPECT_TRUE(BytesEqual(bench.sector(10), fdt_expected));
  // The removed entry is overwritten in place with 0xFFFFFFFF. B.TXT stays in slot 1 and does not
  // move up, so a delete leaves a gap in the directory data.
  EXPECT_EQ(bench.slot(9, 0), 0xFFFFFFFFu);
  EXPECT_EQ(bench.slot(9, 1), 12u);

  // Deleting the other one leaves the DAT as the new volume had it.
  bench.dialogs.Type("B.TXT");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);
  bench.Run("fsDeleteFile");
  EXPECT_TRUE(
      BytesEqual(std::span(bench.medium.bytes).subspan(kDatOffset, kDatBytes),
                 dat_before));
  // B.TXT gives back sectors 12, 13 and 14: 2867 + 3 = 2870.
  EXPECT_EQ(bench.free_count(), 2870u);
}

TEST(DeleteFsFileTest, APathDeletesInASubDirectoryAndKeepsTheCurrentOne) {
  // DOCS takes sectors 10 and 11, so the file saved in it starts at 12. The root is made current
  // again before the command runs, which leaves the typed path as the only way to the file.
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  const uint32_t docs = bench.MakeSubDirectory("DOCS");
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), docs);
  ASSERT_EQ(bench.Save("IN DOCS.TXT", Pattern(30)), 12u);
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "/"), kRootAddress);
  // A pattern: the first member of DOCS that matches.
  bench.dialogs.Type("  DOCS/IN*  ");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsDeleteFile");

  // The question and the notice give the name of the file that was found, not the pattern typed,
  // so the user confirms the real target.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(InputLine(kDeleteTitle, kFileNamePrompt, ""),
                  QuestionLine(kDeleteTitle,
                               "Do you want to delete "
                               "file 'IN DOCS.TXT' ?"),
                  NoticeLine(kDeleteTitle, "'IN DOCS.TXT' has been deleted..."),
                  ::testing::StartsWith("label = FS Volume Name")));
  // The data of DOCS follows its descriptor, hence docs + 1. The entry must be cleared there, in
  // the file's own parent, and not in the root.
  EXPECT_EQ(bench.slot(docs + 1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(bench.sector(12)[2], 'E');
  // Resolving the path must not leave the session in DOCS.
  EXPECT_EQ(bench.session.volume().state().current_directory_path, "/");
}

TEST(DeleteFsFileTest, NoOrAnEmptyAnswerWritesNothing) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A.TXT", Pattern(100)), 10u);
  const std::string label = bench.dialogs.LabelText();
  bench.dialogs.Type("A.TXT");
  bench.dialogs.AnswerQuestion(ui::Answer::kNo);
  bench.Run("fsDeleteFile");
  // Blanks are trimmed away, so this is an empty answer and ends the command at the prompt, before
  // any question.
  bench.dialogs.Type("   ");
  bench.Run("fsDeleteFile");

  // Shown() holds the boxes of both runs: a prompt and a question from the first, a lone prompt
  // from the second.
  EXPECT_THAT(bench.Shown(),
              ElementsAre(InputLine(kDeleteTitle, kFileNamePrompt, ""),
                          QuestionLine(kDeleteTitle,
                                       "Do you want to delete file 'A.TXT' ?"),
                          InputLine(kDeleteTitle, kFileNamePrompt, "")));
  // The save above wrote to the medium as well, so Wrote() leaves the set-up out and tells of the
  // commands alone.
  EXPECT_FALSE(bench.Wrote());
  EXPECT_EQ(bench.dialogs.LabelText(), label);
}

// The parameter is the text typed at the file name prompt.
class DeleteNotFound : public ::testing::TestWithParam<std::string> {};

// No answer to a question is scripted, because the name has to be turned down before the user is
// asked to confirm anything.
TEST_P(DeleteNotFound, IsANoticeAndChangesNothing) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  bench.MakeSubDirectory("DOCS");
  ASSERT_EQ(bench.Save("A.TXT", Pattern(100)), 12u);
  bench.dialogs.Type(GetParam());

  bench.Run("fsDeleteFile");

  EXPECT_THAT(bench.Shown(),
              ElementsAre(InputLine(kDeleteTitle, kFileNamePrompt, ""),
                          NoticeLine(kDeleteTitle, kNotFound)));
  EXPECT_FALSE(bench.Wrote());
}

// DOCS exists but is a directory, and D* matches nothing else. a.txt differs from A.TXT in case
// only, /NOPE/A.TXT fails at the directory part although the last name exists in the root, and the
// last value holds bytes outside ASCII.
INSTANTIATE_TEST_SUITE_P(Names, DeleteNotFound,
                         ::testing::Values("DOCS", "D*", "NOPE", "a.txt",
                                           "/NOPE/A.TXT", "\xD0\x96"));

// One reason to refuse a delete: craft alters the medium before the command runs, fails picks a
// transfer to break during it, and either may be null. The title and text are those of the
// expected warning.
struct DeleteRefusalCase {
  const char* name;
  std::function<void(SessionBench&)> craft;
  // A transfer that fails once the question has been answered.
  std::function<bool(const Transfer&)> fails;
  const char* title;
  const char* text;
};
// GoogleTest finds this overload by argument lookup and prints the case by its name instead of
// dumping the struct's bytes.
void PrintTo(const DeleteRefusalCase& c, std::ostream* out) { *out << c.name; }

class DeleteRefused : public ::testing::TestWithParam<DeleteRefusalCase> {};

// The parent is checked before anything is written, so none of these leaves
// an entry that points at freed sectors.
TEST_P(DeleteRefused, BeforeAnythingIsWritten) {
  const DeleteRefusalCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A.TXT", Pattern(100)), 10u);
  if (c.craft) c.craft(bench);
  // Finding A.TXT reads the root before the question is shown, so a failure active from the start
  // would end the command too early. Counting the boxes first lets the failure wait until the
  // question has added one. The count is declared outside the if block because the lambda refers
  // to it during Run.
  const std::size_t boxes = bench.dialogs.boxes().size();
  if (c.fails) {
    bench.fail_on = [&](const Transfer& t) {
      return bench.dialogs.boxes().size() > boxes && c.fails(t);
    };
  }
  // Taken after craft, so the damage done by the case itself is not counted as a change made by
  // the command.
  const std::vector<uint8_t> image = bench.medium.bytes;
  bench.dialogs.Type("A.TXT");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsDeleteFile");

  // Only the last box is compared; the prompt and the question before it are the same as in a
  // normal delete.
  EXPECT_EQ(bench.Shown().back(), WarningLine(c.title, c.text));
  EXPECT_FALSE(bench.Wrote());
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
}

// Sector 8 is the root's descriptor and sector 9 its data. The crafted cases leave both alone and
// change the file's own FDT in sector 10: the parent address at byte 20, or the parent's serial
// number at byte 24. The delete thus relies on what the file says about its parent, not on the
// directory it was found in.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteRefused,
    ::testing::Values(
        DeleteRefusalCase{"UnreadableParent", nullptr,
                          Fails(Transfer::kRead, 8), " Reading DDT Sector",
                          "Reading Error !"},
        DeleteRefusalCase{"ParentIsNoDirectory",
                          [](SessionBench& b) {
                            WriteU32(b.sector(10), 20, 1);  // the MAT
                          },
                          nullptr, " Reading DDT Sector",
                          "Invalid Directory Descriptor Table !"},
        DeleteRefusalCase{
            "WrongSerial",
            [](SessionBench& b) { WriteU32(b.sector(10), 24, 0x01020304); },
            nullptr, " Reading DDT Sector", "Wrong Directory Serial Number !"},
        DeleteRefusalCase{"UnreadableParentData", nullptr,
                          Fails(Transfer::kRead, 9), " Reading Directory Data",
                          "Reading Error !"}),
    CaseName());

// Two directories disagree here: the lookup finds A.TXT through the root, while the entry to
// remove is sought in DOCS, the parent named in the FDT. Finding the file is therefore not enough
// for the delete to go ahead.
TEST(DeleteFsFileTest, AnEntryTheParentDoesNotHoldIsAnError) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  const uint32_t docs = bench.MakeSubDirectory("DOCS");
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), docs);
  ASSERT_EQ(bench.Save("A.TXT", Pattern(100)), 12u);
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "/"), kRootAddress);
  // The root lists the file too, but the file names DOCS as its parent,
  // and DOCS has lost its entry.
  WriteSlot(bench.sector(9), 1, 12);
  // 0xFFFFFFFF is the same mark that a delete leaves in a slot.
  WriteSlot(bench.sector(docs + 1), 0, 0xFFFFFFFF);
  const std::vector<uint8_t> image = bench.medium.bytes;
  bench.dialogs.Type("A.TXT");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsDeleteFile");

  EXPECT_EQ(bench.Shown().back(),
            WarningLine(" Delete FS File [ Error ]",
                        "Directory Entry could not be found !"));
  // The whole image is compared, so neither the FDT's signature nor the stray root entry may have
  // been touched.
  EXPECT_TRUE(BytesEqual(bench.medium.bytes, image));
}

// A sector whose write fails, with the caption of the warning that the failed step must give.
struct DeleteWriteCase {
  const char* name;
  uint32_t sector;
  const char* title;
};
void PrintTo(const DeleteWriteCase& c, std::ostream* out) { *out << c.name; }

class DeleteWriteFails : public ::testing::TestWithParam<DeleteWriteCase> {};

// Unlike the refusals above, a failure here can come after other steps have been written, so the
// test checks the warning and makes no claim about the bytes left on the medium.
TEST_P(DeleteWriteFails, IsWarnedUnderItsStepAndEndsTheDelete) {
  const DeleteWriteCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A.TXT", Pattern(100)), 10u);
  // No wait for the question is needed: the save is already done, and the delete writes nothing
  // until the user has said yes.
  bench.fail_on = Fails(Transfer::kWrite, c.sector);
  bench.dialogs.Type("A.TXT");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsDeleteFile");

  EXPECT_EQ(bench.Shown().back(), WarningLine(c.title, "Writing Error !"));
}

// Each case breaks one write, so the caption alone tells which step stopped. Because the warning
// must be the last box, neither the "has been deleted" notice nor a second warning may follow it.
INSTANTIATE_TEST_SUITE_P(
    Steps, DeleteWriteFails,
    ::testing::Values(DeleteWriteCase{"Fdt", 10, " Writing FDT Sector"},
                      DeleteWriteCase{"Dat", 2, " Writing DAT Sectors"},
                      DeleteWriteCase{"Mat", 1, " Writing MAT Sector"},
                      DeleteWriteCase{"DirectoryData", 9,
                                      " Writing Directory Data"}),
    CaseName());

// --- Rename FS File -------------------------------------------------------

TEST(RenameFsFileTest, YesWritesOnlyTheNameAndKeepsTheDates) {
  // A rename changes the 64-byte name field at offset 64 of the FDT and nothing else in that
  // sector, so the expected bytes are the old sector with this one field replaced.
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("OLD.TXT", Pattern(100)), 10u);
  const std::vector<uint8_t> before = Copy(bench.sector(10));
  const std::string label = bench.dialogs.LabelText();
  // Moves the clock on after the save. If the rename stamped a date, the sector would differ from
  // the expected bytes outside the name field.
  bench.clock.now = {2030, 6, 7, 8, 9, 10};
  bench.dialogs.Type("OLD.TXT");
  bench.dialogs.Type("  NEW NAME.TXT ");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  bench.Run("fsRenameFile");

  // The second prompt offers the old name as its default text, and the blanks typed around the new
  // name are gone in the question and the notice.
  EXPECT_THAT(bench.Shown(),
              ElementsAre(InputLine(kRenameTitle, kFileNamePrompt, ""),
                          InputLine(kRenameTitle, kNewPrompt, "OLD.TXT"),
                          QuestionLine(kRenameTitle,
                                       "Do you want to rename 'OLD.TXT' "
                                       "file as 'NEW NAME.TXT' ?"),
                          NoticeLine(kRenameTitle,
                                     "'OLD.TXT' has been renamed as "
                                     "'NEW NAME.TXT ...")));
  std::vector<uint8_t> expected = before;
  WriteTextField(expected, 64, 64, "NEW NAME.TXT");
  EXPECT_TRUE(BytesEqual(bench.sector(10), expected));
  // Free space and volume name are unaffected by a rename, so the label is left as it was, whereas
  // a delete sets it anew.
  EXPECT_EQ(bench.dialogs.LabelText(), label);
  EXPECT_EQ(bench.session.volume().state().current_directory_path, "/");
}

TEST(RenameFsFileTest, ALongNameFillsTheFieldAndAShorterOneLeavesZeros) {
  // The two rounds build on each other: A becomes 64 letters, then that long name is looked up and
  // becomes SHORT. The second round also shows that a name filling the whole field, with no zero
  // after it, is still found.
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A", Pattern(10)), 10u);
  const std::string long_name(64, 'L');
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"A", long_name},
        {long_name, "SHORT"}}) {
    bench.dialogs.Type(from);
    bench.dialogs.Type(to);
    bench.dialogs.AnswerQuestion(ui::Answer::kYes);
    bench.Run("fsRenameFile");
  }

  // SHORT fills 5 bytes and the other 59 must be zero. An L left over from the longer name would
  // be read as part of the new one.
  std::vector<uint8_t> field(64, 0);
  std::copy_n("SHORT", 5, field.begin());
  EXPECT_TRUE(BytesEqual(bench.sector(10).subspan(64, 64), field));
  EXPECT_THAT(bench.Shown(), ::testing::Contains(NoticeLine(
                                 kRenameTitle, "'A' has been renamed as '" +
                                                   long_name + " ...")));
}

// One way for a rename to end early. With answer_no false no answer is scripted, so such a case
// has to end before the question.
struct RenameEndCase {
  const char* name;
  std::vector<std::string> typed;  // the answers, in order
  bool answer_no;
  // What follows the first prompt.
  std::vector<std::string> shown;
};
void PrintTo(const RenameEndCase& c, std::ostream* out) { *out << c.name; }

class RenameEnds : public ::testing::TestWithParam<RenameEndCase> {};

// The current directory holds the files A.TXT and B.TXT and the directory
// DOCS.
TEST_P(RenameEnds, WithoutWritingAnything) {
  const RenameEndCase& c = GetParam();
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A.TXT", Pattern(10)), 10u);
  ASSERT_EQ(bench.Save("B.TXT", Pattern(10)), 12u);
  bench.MakeSubDirectory("DOCS");
  for (const std::string& typed : c.typed) bench.dialogs.Type(typed);
  if (c.answer_no) bench.dialogs.AnswerQuestion(ui::Answer::kNo);

  bench.Run("fsRenameFile");

  // Every case starts with the same empty prompt, so the cases list only what comes after it.
  std::vector<std::string> expected = {
      InputLine(kRenameTitle, kFileNamePrompt, "")};
  expected.insert(expected.end(), c.shown.begin(), c.shown.end());
  EXPECT_THAT(bench.Shown(), ElementsAreArray(expected));
  EXPECT_FALSE(bench.Wrote());
  // Unused answers would mean that the command stopped sooner than the case says. In the refused
  // cases this shows that the prompt came back and took the final empty answer.
  EXPECT_TRUE(bench.dialogs.ScriptUsed());
}

// SameName ends without a box because " A.TXT " trimmed equals the old name. NameOfADirectory
// shows that files and directories share one set of names. After a refusal the prompt returns with
// the refused text as its default, even the 65-byte name that is one over the limit, and the empty
// answer that follows ends the command.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenameEnds,
    ::testing::Values(
        RenameEndCase{"EmptyOldName", {""}, false, {}},
        RenameEndCase{
            "Missing", {"C.TXT"}, false, {NoticeLine(kRenameTitle, kNotFound)}},
        RenameEndCase{"SubDirectory",
                      {"DOCS"},
                      false,
                      {NoticeLine(kRenameTitle, kNotFound)}},
        RenameEndCase{"EmptyNewName",
                      {"A.TXT", ""},
                      false,
                      {InputLine(kRenameTitle, kNewPrompt, "A.TXT")}},
        RenameEndCase{"SameName",
                      {"A.TXT", " A.TXT "},
                      false,
                      {InputLine(kRenameTitle, kNewPrompt, "A.TXT")}},
        RenameEndCase{"NameOfAnotherFile",
                      {"A.TXT", "B.TXT"},
                      false,
                      {InputLine(kRenameTitle, kNewPrompt, "A.TXT"),
                       NoticeLine(kRenameTitle, "File name 'B.TXT' exists!")}},
        RenameEndCase{"NameOfADirectory",
                      {"A.TXT", "DOCS"},
                      false,
                      {InputLine(kRenameTitle, kNewPrompt, "A.TXT"),
                       NoticeLine(kRenameTitle, "File name 'DOCS' exists!")}},
        RenameEndCase{"No",
                      {"A.TXT", "C.TXT"},
                      true,
                      {InputLine(kRenameTitle, kNewPrompt, "A.TXT"),
                       QuestionLine(kRenameTitle,
                                    "Do you want to rename "
                                    "'A.TXT' file as 'C.TXT' "
                                    "?")}},
        // The prompt refuses a path, so the old name is always a plain name
        // of the current directory.
        RenameEndCase{
            "PathRefused",
            {"DOCS/A.TXT", ""},
            false,
            {WarningLine(kRenameTitle,
                         "Invalid file name chars ('/','?','*',':','\\') "
                         "!..."),
             InputLine(kRenameTitle, kFileNamePrompt, "DOCS/A.TXT")}},
        RenameEndCase{
            "LongNewNameRefused",
            {"A.TXT", std::string(65, 'x'), ""},
            false,
            {InputLine(kRenameTitle, kNewPrompt, "A.TXT"),
             WarningLine(kRenameTitle,
                         "FS File name must not be more then 64 bytes !"),
             InputLine(kRenameTitle, kNewPrompt, std::string(65, 'x'))}},
        RenameEndCase{"DotNewNameRefused",
                      {"A.TXT", "..", ""},
                      false,
                      {InputLine(kRenameTitle, kNewPrompt, "A.TXT"),
                       WarningLine(kRenameTitle,
                                   "FS File name must not be '.' or '..' !"),
                       InputLine(kRenameTitle, kNewPrompt, "..")}}),
    CaseName());

// The test that no member has the new name reads every member of the
// current directory; one that cannot be read may bear the name, so the
// rename is refused with the read's warning instead of giving two members
// one name.
TEST(RenameFsFileTest, AMemberThatCannotBeReadStopsTheRename) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("A.TXT", Pattern(10)), 10u);
  ASSERT_EQ(bench.Save("B.TXT", Pattern(10)), 12u);
  // Sector 12 is the FDT of B.TXT. A.TXT in sector 10 can still be read, so the command gets as
  // far as the second prompt.
  bench.fail_on = Fails(Transfer::kRead, 12);
  bench.dialogs.Type("A.TXT");
  bench.dialogs.Type("C.TXT");

  bench.Run("fsRenameFile");

  // No question may appear and none is scripted: C.TXT is free among the readable members, but the
  // check could not be completed.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(InputLine(kRenameTitle, kFileNamePrompt, ""),
                  InputLine(kRenameTitle, kNewPrompt, "A.TXT"),
                  WarningLine(" Reading Directory Data", "Reading Error !")));
  EXPECT_FALSE(bench.Wrote());
  EXPECT_TRUE(bench.dialogs.ScriptUsed());
}

// A search pattern matches a longer name with a shorter one ("AB" with
// "ABC"); the rename compares names whole.
TEST(RenameFsFileTest, ComparesNamesWholeAndWithTheirCase) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  ASSERT_EQ(bench.Save("AB", Pattern(10)), 10u);

  bench.dialogs.Type("ABC");
  bench.Run("fsRenameFile");
  // With only AB on the volume, ABC must not be taken for it.
  EXPECT_EQ(bench.dialogs.boxes().back(),
            (ScriptedDialogs::Box{ui::MessageKind::kNotice, kRenameTitle,
                                  kNotFound}));

  // AB becomes ABC, then ABC becomes ab. Neither new name may be reported as existing, though each
  // resembles the name it replaces.
  for (const char* new_name : {"ABC", "ab"}) {
    // The old name is read from the FDT, so the second round starts from what the first one really
    // wrote.
    bench.dialogs.Type(ReadTextField(bench.sector(10), 64, 64));
    bench.dialogs.Type(new_name);
    bench.dialogs.AnswerQuestion(ui::Answer::kYes);
    bench.Run("fsRenameFile");
    EXPECT_EQ(ReadTextField(bench.sector(10), 64, 64), new_name);
  }
  EXPECT_EQ(bench.dialogs.boxes().back().text,
            "'ABC' has been renamed as 'ab ...");
}

TEST(RenameFsFileTest, FailedTransfersAreWarnedUnderTheirStep) {
  // Each round gets a fresh bench, so a failure set in one cannot reach the other.
  for (const auto& [kind, title, text] :
       {std::tuple{Transfer::kRead, " Reading FDT Sector", "Reading Error !"},
        std::tuple{Transfer::kWrite, " Writing FDT Sector",
                   "Writing Error !"}}) {
    SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
    ASSERT_EQ(bench.Save("A.TXT", Pattern(10)), 10u);
    const std::vector<uint8_t> before = Copy(bench.sector(10));
    // The lookups have read the FDT; the rename reads it again after the
    // question.
    const std::size_t boxes = bench.dialogs.boxes().size();
    // kind is a structured binding, which C++17 does not let a lambda capture by name, so it is
    // copied under the same name. The rest is held by reference and lives until the end of the
    // round.
    bench.fail_on = [&, kind = kind](const Transfer& t) {
      return bench.dialogs.boxes().size() > boxes && t.kind == kind &&
             t.first == 10;
    };
    bench.dialogs.Type("A.TXT");
    bench.dialogs.Type("B.TXT");
    bench.dialogs.AnswerQuestion(ui::Answer::kYes);

    bench.Run("fsRenameFile");

    EXPECT_EQ(bench.Shown().back(), WarningLine(title, text));
    // After a failed read or write the old name must still be there in full.
    EXPECT_TRUE(BytesEqual(bench.sector(10), before));
  }
}

}  // namespace
}  // namespace vq2::test
