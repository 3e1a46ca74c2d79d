// The list window's own commands without widgets: copying listed files out
// to a chosen folder, deleting and renaming a row's member with the menu
// commands' flows, refusing a row that no longer describes its member, and
// listing again afterwards.
#include "vq2/ui/list_window_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/files.h"
#include "vq2/layout.h"
#include "vq2/lookup.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/file_commands.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A loaded list window that counts its listings.
class LoadedListView final : public ui::DirectoryListView {
 public:
  // Keeps each listing as its own entry instead of replacing the last one, so listings.size()
  // tells how often the window was refilled and listings[0] is the first refill after set-up.
  void ShowListing(std::vector<ListRow> rows) override {
    listings.push_back(std::move(rows));
  }
  void SetBusy(bool) override {}
  void Close() override { is_loaded = false; }
  bool loaded() const override { return is_loaded; }

  std::vector<std::vector<ListRow>> listings;
  // Reported by loaded() and cleared by Close(). A test may clear it directly to stand for a
  // window that is no longer there.
  bool is_loaded = true;
};

// A volume holding A.TXT (FDT at 10), the directory DOCS (DDT at 12) and
// B.TXT (FDT at 14) in its root, and the rows a listing gives for them.
struct ListedBench : SessionBench {
  // The order of the three saves fixes the addresses the tests use as literals: each member moves
  // the next one on by two, giving 10, 12 and 14. Another member saved here, or a different order,
  // would shift them and break Row(10), Row(14) and the literal addresses in StaleCase.
  ListedBench() : SessionBench(InMemory{}, {ui::RegisterFileCommands}) {
    EXPECT_EQ(Save("A.TXT", Pattern(500, 1)), 10u);
    docs = MakeSubDirectory("DOCS");
    EXPECT_EQ(Save("B.TXT", Pattern(40, 2)), 14u);
    // Attached after the members were made, so the constructor body may hand out the view's
    // address. The listing count still stands at zero when a test begins, which is why tests
    // expect exactly one listing after one command.
    session.set_directory_list_view(&view);
    // A snapshot: it is not renewed when a test changes the volume, just as rows on screen keep
    // showing what was listed earlier.
    rows = ListDirectory(session.volume(), kRootAddress).value;
    EXPECT_EQ(rows.size(), 3u);
    // Has to come last, so that the writes of the saves above do not count when a test asks
    // Wrote(), and Shown() starts with the command under test.
    Mark();
  }
  // Looks a row up by its member's address. With no match it records a test failure and still
  // returns the first row, because a reference must be returned; the fallback relies on rows not
  // being empty. The reference points into rows, so it holds until rows is changed.
  const ListRow& Row(uint32_t address) const {
    for (const ListRow& row : rows) {
      if (row.address == address) return row;
    }
    ADD_FAILURE() << "no row for " << address;
    return rows.front();
  }
  std::vector<std::string> Names(uint32_t directory) {
    std::vector<std::string> names;
    // Lists through the volume Remount() gives and not through session.volume(), so a change is
    // not judged by the state of the volume object that made it. The names keep the listing's
    // order, which the tests compare too.
    Result<std::vector<ListRow>> listed = ListDirectory(*Remount(), directory);
    for (const ListRow& row : listed.value) names.push_back(row.name);
    return names;
  }

  // The address MakeSubDirectory returned for DOCS. It serves both to pick the directory's row and
  // as the directory to list.
  uint32_t docs = 0;
  std::vector<ListRow> rows;
  LoadedListView view;
};

TEST(CopyListedFilesOutTest, CopiesTheFilesIntoTheChosenFolderInRowOrder) {
  ListedBench bench;
  const std::filesystem::path folder = bench.Path("chosen");
  std::filesystem::create_directory(folder);
  bench.dialogs.ChooseFile(folder.string());

  // The rows passed include DOCS, yet the result is 2: a directory row is passed over without a
  // box or a label, and the two files around it are copied.
  EXPECT_EQ(ui::CopyListedFilesOut(bench.session, bench.rows), 2u);

  // One folder question covers the whole selection, then a label appears per file, and the count
  // comes last. The count line belongs to a copy of several files; the test of a single file below
  // ends on the label of its opening.
  EXPECT_THAT(bench.Shown(), ElementsAre(FolderDialogLine("COPY FS FILES TO"),
                                         LabelSetLine("Open FS File : A.TXT"),
                                         LabelSetLine("Open FS File : B.TXT"),
                                         LabelSetLine("FS Files copied : 2\r\n"
                                                      "Windows Folder : " +
                                                      folder.string())));
  EXPECT_THAT(FolderNames(folder), ElementsAre("A.TXT", "B.TXT"));
  EXPECT_EQ(ReadFileBytes(folder / "A.TXT"), Pattern(500, 1));
  EXPECT_EQ(ReadFileBytes(folder / "B.TXT"), Pattern(40, 2));
  // The working folder, where a double-click copies, gets nothing.
  EXPECT_THAT(FolderNames(bench.out_folder()), IsEmpty());
  EXPECT_FALSE(bench.Wrote());
}

TEST(CopyListedFilesOutTest, OneFileLeavesOpenFilesLabelAndCancelCopiesNone) {
  ListedBench bench;
  const std::filesystem::path folder = bench.Path("chosen");
  std::filesystem::create_directory(folder);
  // Cancelling gives 0 and leaves the dialog as the one thing shown, with no label and no count of
  // zero files.
  bench.dialogs.CancelFileDialog();
  EXPECT_EQ(ui::CopyListedFilesOut(bench.session, bench.rows), 0u);
  EXPECT_THAT(bench.Shown(), ElementsAre(FolderDialogLine("COPY FS FILES TO")));

  // Drops the cancelled dialog's line, so the second copy's lines can be matched on their own.
  bench.Mark();
  bench.dialogs.ChooseFile(folder.string());
  EXPECT_EQ(ui::CopyListedFilesOut(bench.session,
                                   std::vector<ListRow>{bench.Row(14)}),
            1u);
  EXPECT_THAT(bench.Shown(), ElementsAre(FolderDialogLine("COPY FS FILES TO"),
                                         LabelSetLine("Open FS File : B.TXT")));
  EXPECT_THAT(FolderNames(folder), ElementsAre("B.TXT"));
}

TEST(CopyListedFilesOutTest, TheFirstCopyThatFailsEndsIt) {
  ListedBench bench;
  const std::filesystem::path folder = bench.Path("chosen");
  std::filesystem::create_directory(folder);
  // Set after the bench has listed its rows, so the listing succeeds and the failure meets the
  // copy. B.TXT stays readable: its absence from the folder below shows that the loop stops at the
  // failure and does not go on to the next row.
  bench.fail_on = Fails(Transfer::kRead, 10);  // A.TXT's FDT

  // This form takes the folder as an argument, so no folder dialog needs scripting, and it returns
  // the paths copied instead of their number.
  std::vector<std::filesystem::path> copied =
      ui::CopyListedFilesInto(bench.session, bench.rows, folder);

  EXPECT_THAT(copied, IsEmpty());
  EXPECT_THAT(bench.Shown(), ElementsAre(WarningLine(kFdtTitle, kFdtError)));
  EXPECT_THAT(FolderNames(folder), IsEmpty());
}

// A host file of a listed file's name is replaced only as the replace
// question answers, file by file or for every later one; its mode stays.
struct ReplaceCase {
  std::string name;
  std::vector<std::string> existing;  // host files in the folder beforehand
  // Used up one per question, in order. An answer for every later file stands once: with both
  // files existing, a single kReplaceAll goes with one name in asked and two in replaced.
  std::vector<ui::ReplaceAnswer> answers;
  std::vector<std::string> asked;     // the names asked about, in order
  std::vector<std::string> replaced;  // existing files that got the FS bytes
  // Counts new files as well as replaced ones. When just B.TXT exists and is skipped, replaced is
  // empty but copied is 1, for A.TXT.
  std::size_t copied;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a
  // dump of the object's bytes.
  friend void PrintTo(const ReplaceCase& c, std::ostream* out) {
    *out << c.name;
  }
};

class CopyOverExistingTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(CopyOverExistingTest, AsksWithBothSidesAndDoesAsAnswered) {
  const ReplaceCase& c = GetParam();
  using ui::ReplaceAnswer;
  ListedBench bench;
  const std::filesystem::path folder = bench.Path("chosen");
  std::filesystem::create_directory(folder);
  // Three bytes, which is the size the question must state for the host file. It differs from 500
  // and 40, so mixing up the two sides would show in the text.
  const std::vector<uint8_t> old_bytes = Hex("6F 6C 64");
  for (const std::string& name : c.existing) {
    WriteFileBytes(folder / name, old_bytes);
    // A mode that differs from the 0644 a new file gets under the common umask 022, so a file
    // created afresh in place of the old one would be noticed.
    ASSERT_EQ(::chmod((folder / name).c_str(), 0640), 0);
    // Must follow the write, which sets the modification time itself. The question has to show
    // this time as 20/12/2026 18:30:05, day first.
    SetModified(folder / name, {2026, 12, 20, 18, 30, 5});
  }
  for (ReplaceAnswer answer : c.answers) bench.dialogs.AnswerReplace(answer);

  const std::vector<std::filesystem::path> copied =
      ui::CopyListedFilesInto(bench.session, bench.rows, folder);

  EXPECT_EQ(copied.size(), c.copied);
  std::vector<std::string> expected;
  for (const std::string& name : c.asked) {
    const bool is_a = name == "A.TXT";
    // Rebuilds the whole question for a name. The sizes 500 and 40 are those the bench saved, and
    // the FS side's time is the same for both files.
    expected.push_back(
        ReplaceLine(" Copy FS File '" + name + "'",
                    "'" + name + "' is in '" + folder.string() +
                        "' already.\r\n\r\n"
                        "Windows File : 3 bytes, 20/12/2026 18:30:05\r\n"
                        "FS File : " +
                        (is_a ? "500" : "40") +
                        " bytes, 21/12/2026 03:14:27\r\n\r\n"
                        "Replace the Windows File with the FS File ?"));
  }
  // Picks out the replace questions from whatever else is shown, so this test depends on their
  // number, order and wording but not on other lines.
  std::vector<std::string> questions;
  for (const std::string& line : bench.Shown()) {
    if (line.starts_with("replace ")) questions.push_back(line);
  }
  EXPECT_EQ(questions, expected);
  EXPECT_TRUE(bench.dialogs.ScriptUsed());
  // Both names are expected in every case: a file that was skipped was there before, and one that
  // was not there is copied without a question. An extra name, such as a leftover temporary file,
  // would fail here.
  EXPECT_THAT(FolderNames(folder), ElementsAre("A.TXT", "B.TXT"));
  for (const std::string& name : {std::string("A.TXT"), std::string("B.TXT")}) {
    const bool was_there =
        std::count(c.existing.begin(), c.existing.end(), name) != 0;
    const bool replaced =
        std::count(c.replaced.begin(), c.replaced.end(), name) != 0;
    const std::vector<uint8_t> fs_bytes =
        name == "A.TXT" ? Pattern(500, 1) : Pattern(40, 2);
    const std::vector<uint8_t> host_bytes = ReadFileBytes(folder / name);
    // Old bytes are expected just for a file that existed and was not replaced. For B.TXT alone
    // existing and skipped, B.TXT keeps its 3 bytes, while A.TXT, which was not there, falls to
    // the other branch and must hold its 500 FS bytes.
    if (was_there && !replaced) {
      EXPECT_EQ(host_bytes, old_bytes) << name;
    } else {
      EXPECT_EQ(host_bytes, fs_bytes) << name;
    }
    // Checked for skipped and replaced files alike, since replacing must change the content and
    // leave the mode. Files that are new have no earlier mode to compare with.
    if (was_there) {
      EXPECT_EQ(std::filesystem::status(folder / name).permissions(),
                std::filesystem::perms(0640))
          << name;
    }
  }
}

using Answer = ui::ReplaceAnswer;
INSTANTIATE_TEST_SUITE_P(
    Answers, CopyOverExistingTest,
    ::testing::Values(ReplaceCase{"SkipThenReplace",
                                  {"A.TXT", "B.TXT"},
                                  {Answer::kSkip, Answer::kReplace},
                                  {"A.TXT", "B.TXT"},
                                  {"B.TXT"},
                                  1},
                      ReplaceCase{"ReplaceThenSkip",
                                  {"A.TXT", "B.TXT"},
                                  {Answer::kReplace, Answer::kSkip},
                                  {"A.TXT", "B.TXT"},
                                  {"A.TXT"},
                                  1},
                      ReplaceCase{"ReplaceAll",
                                  {"A.TXT", "B.TXT"},
                                  {Answer::kReplaceAll},
                                  {"A.TXT"},
                                  {"A.TXT", "B.TXT"},
                                  2},
                      ReplaceCase{"SkipAll",
                                  {"A.TXT", "B.TXT"},
                                  {Answer::kSkipAll},
                                  {"A.TXT"},
                                  {},
                                  0},
                      ReplaceCase{"OnlyTheExistingIsAskedAbout",
                                  {"B.TXT"},
                                  {Answer::kSkip},
                                  {"B.TXT"},
                                  {},
                                  1}),
    CaseName{});

// A host file the caller may not write (root's, 0444, in a folder anyone
// may write) is refused with the host's words, never renamed over. Run as
// an ordinary user: root may write any file.
TEST(CopyListedFilesOutTest, AFileTheCallerMayNotWriteIsRefused) {
  ListedBench bench;
  const std::filesystem::path folder = bench.Path("chosen");
  std::filesystem::create_directory(folder);
  WriteFileBytes(folder / "A.TXT", Hex("6F 6C 64"));
  ASSERT_EQ(::chmod((folder / "A.TXT").c_str(), 0444), 0);
  // Lets the ordinary user pass through the bench's folder to reach the chosen one. Without this,
  // the refusal could come from the path and not from the file.
  ASSERT_EQ(::chmod(bench.folder.path().c_str(), 0755), 0);
  // With the folder writable, the user could create a file here and rename it over A.TXT, so the
  // refusal must come from respecting the file's own mode.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  bench.dialogs.AnswerReplace(ui::ReplaceAnswer::kReplace);

  // The lambda answers with a number: 0 for the expected refusal, 1 if something was copied, 2 if
  // the box does not give the host's error. The checks after it turn these into messages.
  const int status = AsOrdinaryUser([&] {
    const std::vector<ListRow> rows = {bench.Row(10)};
    if (!ui::CopyListedFilesInto(bench.session, rows, folder).empty()) return 1;
    const std::vector<ScriptedDialogs::Box> boxes = bench.Boxes();
    return boxes.size() == 1 &&
                   boxes[0].text.find("Permission denied (Error Number: 13)") !=
                       std::string::npos
               ? 0
               : 2;
  });
  // Tested before the comparison with 0, so that a machine where root cannot be given up skips the
  // test and does not fail it.
  if (status == kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << (status == 1 ? "copied" : "not Permission denied");
  EXPECT_EQ(ReadFileBytes(folder / "A.TXT"), Hex("6F 6C 64"));
  EXPECT_EQ(std::filesystem::status(folder / "A.TXT").permissions(),
            std::filesystem::perms(0444));
  EXPECT_THAT(FolderNames(folder), ElementsAre("A.TXT"));
}

TEST(DeleteListedMemberTest, AFileRowRunsDeleteFsFilesFlowAndListsAgain) {
  ListedBench bench;
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  ui::DeleteListedMember(bench.session, bench.Row(10));

  // The label is matched by its beginning alone, as the rest of its text is not what this test is
  // about.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(QuestionLine(" Delete FS File",
                               "Do you want to delete file 'A.TXT' ?"),
                  NoticeLine(" Delete FS File", "'A.TXT' has been deleted..."),
                  StartsWith("label = FS Volume Name : Data Disk")));
  EXPECT_THAT(bench.Names(kRootAddress), ElementsAre("DOCS", "B.TXT"));
  // Stops the test if nothing was listed, because the next line indexes the first listing. That
  // listing has two rows left, DOCS and B.TXT.
  ASSERT_EQ(bench.view.listings.size(), 1u);
  EXPECT_EQ(bench.view.listings[0].size(), 2u);
}

TEST(DeleteListedMemberTest, ADirectoryRowRunsDeleteFsDirectorysFlow) {
  ListedBench bench;
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  // The same command as for a file: the row's kind decides which flow runs, seen in the title and
  // the wording of the question.
  ui::DeleteListedMember(bench.session, bench.Row(bench.docs));

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(
          QuestionLine(" Delete FS Directory",
                       "Do you want to delete directory 'DOCS' ?"),
          NoticeLine(" Delete FS Directory", "'DOCS' has been deleted..."),
          StartsWith("label = FS Volume Name : Data Disk")));
  EXPECT_THAT(bench.Names(kRootAddress), ElementsAre("A.TXT", "B.TXT"));
}

TEST(DeleteListedMemberTest, NoWritesNothingAndListsAgainAllTheSame) {
  ListedBench bench;
  bench.dialogs.AnswerQuestion(ui::Answer::kNo);
  ui::DeleteListedMember(bench.session, bench.Row(14));
  EXPECT_FALSE(bench.Wrote());
  EXPECT_THAT(bench.Names(kRootAddress), ElementsAre("A.TXT", "DOCS", "B.TXT"));
}

// A row shown before the volume changed: its member is looked at again, and
// one that is not what the row shows is not found, with nothing written.
struct StaleCase {
  const char* name;
  // Written as a number because the parameters are built before any bench exists; 10, 12 and 14
  // are A.TXT, DOCS and B.TXT.
  uint32_t address;
  bool rename;
  const char* title;
  const char* text;
};
void PrintTo(const StaleCase& c, std::ostream* out) { *out << c.name; }

class StaleRowTest : public ::testing::TestWithParam<StaleCase> {};

TEST_P(StaleRowTest, IsNotFoundAndNothingIsWritten) {
  const StaleCase& c = GetParam();
  ListedBench bench;
  // A copy, so the bench's rows stay as listed. The test alters the row and leaves the volume
  // alone, which yields the same mismatch between the two as a rename on the volume would.
  ListRow row = bench.Row(c.address);
  row.name = "OTHER";  // the member has been renamed since

  if (c.rename) {
    ui::RenameListedFile(bench.session, row, "/");
  } else {
    ui::DeleteListedMember(bench.session, row);
  }

  // The notice is the single line shown: the member is checked before any question or name box,
  // which is why no answers are scripted.
  EXPECT_THAT(bench.Shown(), ElementsAre(NoticeLine(c.title, c.text)));
  EXPECT_FALSE(bench.Wrote());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StaleRowTest,
    ::testing::Values(StaleCase{"DeleteFile", 10, false, " Delete FS File",
                                "File could not be found!"},
                      StaleCase{"DeleteDirectory", 12, false,
                                " Delete FS Directory",
                                "Directory could not be found!"},
                      StaleCase{"RenameFile", 14, true, " Rename FS File",
                                "File could not be found!"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RenameListedFileTest, RenamesTheRowsFileAndListsAgain) {
  ListedBench bench;
  bench.dialogs.Type("C.TXT");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  ui::RenameListedFile(bench.session, bench.Row(14), "/");

  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(InputLine(" Rename FS File", "New FS File Name :", "B.TXT"),
                  QuestionLine(" Rename FS File",
                               "Do you want to rename 'B.TXT' file as "
                               "'C.TXT' ?"),
                  NoticeLine(" Rename FS File",
                             "'B.TXT' has been renamed as 'C.TXT ...")));
  // C.TXT stands where B.TXT stood, after DOCS. The listing follows the members' places in the
  // directory, not the alphabet, so a rename does not move a row.
  EXPECT_THAT(bench.Names(kRootAddress), ElementsAre("A.TXT", "DOCS", "C.TXT"));
  EXPECT_EQ(bench.view.listings.size(), 1u);
}

// The new name is looked for in the directory the window listed, which need
// not be the current one any more.
TEST(RenameListedFileTest, TheNewNameIsLookedForInTheListedDirectory) {
  ListedBench bench;
  // Saving goes into the current directory, so DOCS is entered first. IN.TXT then lands at 16, the
  // next address after B.TXT at 14.
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), bench.docs);
  ASSERT_EQ(bench.Save("IN.TXT", Pattern(10)), 16u);
  const std::vector<ListRow> in_docs =
      ListDirectory(bench.session.volume(), bench.docs).value;
  // Back to the root, so that the current directory and the listed one differ. A lookup in the
  // current one would find A.TXT and refuse the name.
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "/"), kRootAddress);
  bench.Mark();
  // "A.TXT" is taken in the root, not in DOCS.
  bench.dialogs.Type("A.TXT");
  bench.dialogs.AnswerQuestion(ui::Answer::kYes);

  ui::RenameListedFile(bench.session, in_docs.at(0), "/DOCS");

  // Beginnings are enough here, as the exact wording is covered by the test above. That the rename
  // took place is shown by the names in DOCS below.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(InputLine(" Rename FS File", "New FS File Name :", "IN.TXT"),
                  StartsWith("question \" Rename FS File\""),
                  StartsWith("notice \" Rename FS File\"")));
  EXPECT_THAT(bench.Names(bench.docs), ElementsAre("A.TXT"));

  // In the root the same name is refused.
  bench.Mark();
  // No answer to a question is scripted, because a name already taken is refused before the user
  // is asked to confirm.
  bench.dialogs.Type("A.TXT");
  ui::RenameListedFile(bench.session, bench.Row(14), "/");
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(InputLine(" Rename FS File", "New FS File Name :", "B.TXT"),
                  NoticeLine(" Rename FS File", "File name 'A.TXT' exists!")));
}

TEST(RenameListedFileTest, ADirectoryRowDoesNothing) {
  ListedBench bench;
  // Unlike deleting, renaming from the list has no directory flow: the command returns without a
  // box and without listing again.
  ui::RenameListedFile(bench.session, bench.Row(bench.docs), "/");
  EXPECT_THAT(bench.Shown(), IsEmpty());
  EXPECT_TRUE(bench.view.listings.empty());
}

TEST(RefreshListingTest, ListsOnlyIntoALoadedWindow) {
  ListedBench bench;
  ui::RefreshListing(bench.session);
  ASSERT_EQ(bench.view.listings.size(), 1u);
  EXPECT_EQ(bench.view.listings[0].size(), 3u);

  // The view stays attached to the session and just reports itself as not loaded. The count
  // staying at 1 shows that RefreshListing asks loaded() and does not settle for having a view.
  bench.view.is_loaded = false;
  ui::RefreshListing(bench.session);
  EXPECT_EQ(bench.view.listings.size(), 1u);
}

}  // namespace
}  // namespace vq2::test
