// Host files and folders dropped on a window, without widgets: recorded the
// way "Save as FS File" records one (the same label lines and bytes), folders
// as sub-directories, one summary for several, the first failure stopping
// it; and the sectors a file's data move reports to the dialog services.
#include "vq2/ui/dropped_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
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
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The members of a directory of a fresh mount: name, kind, and for a file
// its bytes as copied out.
struct Member {
  std::string name;
  MemberKind kind;
  std::vector<uint8_t> bytes;
  // The matchers compare whole members with this, so a listing matches only when name, kind and
  // file bytes all agree.
  friend bool operator==(const Member&, const Member&) = default;
};
// GoogleTest finds this overload by argument-dependent lookup when a matcher fails. It prints the
// byte count and not the bytes, so two members that differ only in content print the same text.
void PrintTo(const Member& m, std::ostream* out) {
  *out << m.name << (m.kind == MemberKind::kDirectory ? "/" : "") << " "
       << m.bytes.size() << " bytes";
}

struct DropBench : SessionBench {
  DropBench() : SessionBench(InMemory{}, {ui::RegisterFileCommands}) {}

  // Makes missing parents too and accepts a folder that exists, so Folder("tree/sub/deeper") also
  // makes "tree/sub", where a later File call can then write.
  std::filesystem::path Folder(const std::string& name) {
    std::filesystem::path path = Path(name);
    std::filesystem::create_directories(path);
    return path;
  }
  std::filesystem::path File(const std::string& name,
                             const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = Path(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  // Hands the paths over in the order given, which decides what is already recorded when one of
  // them is refused.
  bool Drop(std::vector<std::filesystem::path> paths) {
    return ui::RecordDroppedFiles(session, paths);
  }
  // What the volume holds at path, remounted.
  std::vector<Member> Members(const std::string& path) {
    // Reading through a fresh mount shows what reached the medium, not what the running session
    // still holds in memory.
    std::unique_ptr<Volume> volume = Remount();
    uint32_t directory = ResolveDirectory(*volume, path);
    // Address 0 stands for a path that did not resolve. EXPECT does not return, so the listing
    // below still runs and the path in the message tells which lookup failed.
    EXPECT_NE(directory, 0u) << path;
    std::vector<Member> members;
    for (const ListRow& row : ListDirectory(*volume, directory).value) {
      // Bytes start empty and stay so for a directory, which is why expected directories are
      // written with {} as their third field.
      Member member{row.name, row.kind, {}};
      if (row.kind == MemberKind::kFile) {
        Result<FileCopy> copied = ReadFileForCopy(*volume, row.address, "copy");
        EXPECT_TRUE(copied.ok()) << row.name;
        member.bytes = copied.value.bytes;
      }
      members.push_back(std::move(member));
    }
    return members;
  }
};

// Two benches with the same starting volume take the two routes, a drop and the save command, and
// are then compared byte for byte and line by line.
TEST(DroppedFilesTest, OneFileIsRecordedAsSaveAsFsFileRecordsIt) {
  DropBench dropped;
  SessionBench saved(InMemory{}, {ui::RegisterFileCommands});
  const std::vector<uint8_t> bytes = Pattern(1300);
  const std::filesystem::path host = dropped.File("notes.txt", bytes);

  EXPECT_TRUE(dropped.Drop({host}));
  saved.Load("notes.txt", bytes);
  // Starts the recorded stretch after the load, since the drop has no such step and its lines
  // would not match.
  saved.Mark();
  // The answer has to be queued before the command runs, because the name prompt comes up inside
  // it.
  saved.dialogs.Type("notes.txt");
  saved.Run("fsSaveFile");

  // The same bytes on the medium, and the same lines and boxes but for the
  // name prompt, whose label the drop sets at once.
  EXPECT_TRUE(BytesEqual(dropped.medium.bytes, saved.medium.bytes));
  std::vector<std::string> expected = saved.Shown();
  // Stops the test here if lines are missing, because the code below indexes up to 3 and erases up
  // to begin() + 4.
  ASSERT_GE(expected.size(), 4u);
  EXPECT_EQ(expected[1], LabelSetLine("FS Directory : /"));
  EXPECT_EQ(expected[3], LabelAddLine("\r\nFS File : notes.txt"));
  expected.erase(expected.begin() + 1, expected.begin() + 4);
  expected.insert(expected.begin() + 1,
                  LabelSetLine("FS Directory : /\r\nFS File : notes.txt"));
  EXPECT_THAT(dropped.Shown(), ElementsAreArray(expected));
  EXPECT_EQ(dropped.dialogs.LabelText(),
            "FS Directory : /\r\nFS File : notes.txt\r\n"
            "File Size: 1300 bytes.");
  // The loaded host file is the one "Open Windows File" chose: none.
  EXPECT_TRUE(dropped.session.loaded_host_file().path.empty());
}

// The tree covers nesting two levels below the dropped folder, a name with a space and a file
// without bytes, so both the recursion and the totals are checked.
TEST(DroppedFilesTest, FilesAndFoldersAreRecordedFoldersAsDirectories) {
  DropBench bench;
  const std::filesystem::path a = bench.File("a.txt", Pattern(600, 1));
  const std::filesystem::path tree = bench.Folder("tree");
  bench.File("tree/b.bin", Pattern(1500, 2));
  bench.Folder("tree/sub/deeper");
  bench.File("tree/sub/c.txt", Pattern(10, 3));
  bench.File("tree/sub/deeper/empty", {});
  // Written last on the host but expected first in the listing, so the result can't come from the
  // order of creation; "A" sorts before "b".
  bench.File("tree/A first.txt", Pattern(5, 4));

  EXPECT_TRUE(bench.Drop({a, tree}));

  EXPECT_THAT(bench.Members("/"),
              ElementsAre(Member{"a.txt", MemberKind::kFile, Pattern(600, 1)},
                          Member{"tree", MemberKind::kDirectory, {}}));
  // In name order, as the folder holds them.
  EXPECT_THAT(
      bench.Members("/tree"),
      ElementsAre(Member{"A first.txt", MemberKind::kFile, Pattern(5, 4)},
                  Member{"b.bin", MemberKind::kFile, Pattern(1500, 2)},
                  Member{"sub", MemberKind::kDirectory, {}}));
  EXPECT_THAT(bench.Members("/tree/sub"),
              ElementsAre(Member{"c.txt", MemberKind::kFile, Pattern(10, 3)},
                          Member{"deeper", MemberKind::kDirectory, {}}));
  EXPECT_THAT(bench.Members("/tree/sub/deeper"),
              ElementsAre(Member{"empty", MemberKind::kFile, {}}));

  // One summary at the end.
  std::vector<ScriptedDialogs::Box> boxes = bench.Boxes();
  // An ASSERT, since boxes[0] is read next.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            (ScriptedDialogs::Box{
                ui::MessageKind::kNotice, kRecordedTitle,
                "5 file(s) and 3 sub directory(s) have been recorded on the "
                "Corvane FS '/' directory"}));
  // The dropped folder counts as well: tree, sub and deeper make 3. The size is the sum over the
  // files, 600 + 1500 + 10 + 0 + 5 = 2115, with the empty file still counted among the 5.
  EXPECT_EQ(bench.dialogs.LabelText(),
            "FS Directory : /\r\nFS Files : 5\r\nFS Sub Directories : 3\r\n"
            "File Size: 2115 bytes.");
  // The current directory stays where it was.
  EXPECT_EQ(bench.session.volume().state().current_directory_path, "/");
}

TEST(DroppedFilesTest, AFolderGoesIntoTheDirectoryOfItsNameThatIsThere) {
  DropBench bench;
  bench.MakeSubDirectory("tree");
  const std::filesystem::path tree = bench.Folder("tree");
  bench.File("tree/x", Pattern(3));

  EXPECT_TRUE(bench.Drop({tree}));

  // A single entry shows that the existing directory was used and no second one of the same name
  // was made.
  EXPECT_THAT(bench.Members("/"),
              ElementsAre(Member{"tree", MemberKind::kDirectory, {}}));
  EXPECT_THAT(bench.Members("/tree"),
              ElementsAre(Member{"x", MemberKind::kFile, Pattern(3)}));
  // Only directories that the drop makes are counted, hence 0 here. One file inside a folder still
  // gets the counting text, unlike a file dropped alone.
  EXPECT_EQ(bench.Boxes().at(0).text,
            "1 file(s) and 0 sub directory(s) have been recorded on the "
            "Corvane FS '/' directory");
}

TEST(DroppedFilesTest, IntoASubDirectoryThatIsCurrent) {
  DropBench bench;
  const uint32_t docs = bench.MakeSubDirectory("DOCS");
  // Makes DOCS current, and the address that comes back must be the one it was made with.
  ASSERT_EQ(ChangeDirectory(bench.session.volume(), "DOCS"), docs);
  const std::filesystem::path host = bench.File("in.txt", Pattern(20));

  EXPECT_TRUE(bench.Drop({host}));

  EXPECT_THAT(bench.Members("/DOCS"),
              ElementsAre(Member{"in.txt", MemberKind::kFile, Pattern(20)}));
  // A lone file gets the wording that gives its recorded name, with the current directory's path
  // in place of the root.
  EXPECT_EQ(bench.Boxes().at(0).text,
            "File has been recorded on the Corvane FS '/DOCS' directory as "
            "'in.txt'");
}

// What stops a drop, with its warning; what came before it stays recorded
// and nothing after it is.
struct RefusedDropCase {
  const char* name;
  // Picks how the test body sets up the refused host path; title and text are the warning box
  // expected for it.
  enum What { kBadName, kLongName, kFileInTheWay, kFifo, kGone } what;
  const char* title;
  std::string text;
};
void PrintTo(const RefusedDropCase& c, std::ostream* out) { *out << c.name; }

// The parameter carries the whole case, so a new refusal needs a What value, a branch in the
// switch and a row in the table below.
class RefusedDropTest : public ::testing::TestWithParam<RefusedDropCase> {};

// The refused path is dropped between two good ones. The first must be on the volume afterwards
// and the last must not, which shows both that earlier work is kept and that the drop stops.
TEST_P(RefusedDropTest, StopsThereWithItsWarning) {
  const RefusedDropCase& c = GetParam();
  DropBench bench;
  const std::filesystem::path first = bench.File("first.txt", Pattern(30));
  std::filesystem::path refused;
  switch (c.what) {
    case RefusedDropCase::kBadName:
      refused = bench.File("a:b.txt", Pattern(3));
      break;
    case RefusedDropCase::kLongName:
      // One byte over the limit of 64 that the warning names.
      refused = bench.File(std::string(65, 'n'), Pattern(3));
      break;
    case RefusedDropCase::kFileInTheWay: {
      // The host folder already holds a file first.txt, so a folder of that name needs a parent of
      // its own. Only the last part of the path counts on the volume, where it meets the first.txt
      // recorded just before.
      refused = bench.Folder("first.txt.d") / "first.txt";
      std::filesystem::create_directories(refused);
      break;
    }
    case RefusedDropCase::kFifo:
      refused = bench.Path("pipe");
      ASSERT_EQ(::mkfifo(refused.c_str(), 0600), 0);
      break;
    case RefusedDropCase::kGone:
      // Only the path is formed; nothing is created there.
      refused = bench.Path("gone.txt");
      break;
  }
  const std::filesystem::path last = bench.File("last.txt", Pattern(40));

  EXPECT_FALSE(bench.Drop({first, refused, last}));

  std::vector<ScriptedDialogs::Box> boxes = bench.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            (ScriptedDialogs::Box{ui::MessageKind::kWarning, c.title, c.text}));
  EXPECT_THAT(bench.Members("/"),
              ElementsAre(Member{"first.txt", MemberKind::kFile, Pattern(30)}));
}

// The lambda uses each row's name as the test's suffix, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDropTest,
    ::testing::Values(
        RefusedDropCase{"ForbiddenCharacter", RefusedDropCase::kBadName,
                        " Save as Corvane FS File", kInvalidChars},
        RefusedDropCase{"NameTooLong", RefusedDropCase::kLongName,
                        " Save as Corvane FS File",
                        "FS File name must not be more then 64 bytes !"},
        RefusedDropCase{"FileWhereTheFolderGoes",
                        RefusedDropCase::kFileInTheWay, " Make FS Directory",
                        "FS File 'first.txt' exists, the folder could not be "
                        "recorded !"},
        RefusedDropCase{"Fifo", RefusedDropCase::kFifo, " Save as FS File",
                        "'pipe' is neither a file nor a folder, it could not "
                        "be recorded !"},
        RefusedDropCase{"Gone", RefusedDropCase::kGone, " Save as FS File",
                        "'gone.txt' could not be found !"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DroppedFilesTest, AFailedTransferStopsItUnderItsStepsTitle) {
  DropBench bench;
  const std::filesystem::path host = bench.File("a.txt", Pattern(30));
  // Matches only a write that starts at sector 10, so reads and writes starting elsewhere still go
  // through.
  bench.fail_on = Fails(Transfer::kWrite, 10);  // the FDT

  EXPECT_FALSE(bench.Drop({host, bench.File("b.txt", Pattern(3))}));

  EXPECT_THAT(bench.Boxes(), ElementsAre(ScriptedDialogs::Box{
                                 ui::MessageKind::kWarning, " Writing FDT",
                                 "Writing Error !"}));
  // Nothing was written ahead of the failed FDT, and b.txt was not attempted after it.
  EXPECT_THAT(bench.WritesPassed(), IsEmpty());
}

TEST(DroppedFilesTest, KivoWithoutAnImageRecordsNothing) {
  DropBench bench;
  // An empty path is what makes the session count as having no image, although the bench's volume
  // is still in memory.
  bench.session.set_image_path({});
  EXPECT_FALSE(bench.Drop({bench.File("a.txt", Pattern(30))}));
  // No directory or file label appears between these lines, so the refusal comes before any file
  // is taken up. The label is cleared again after the warning.
  EXPECT_THAT(
      bench.Shown(),
      ElementsAre(LabelSetLine(""), LabelSetLine("FS Image File : NONE"),
                  WarningLine(" Save as FS File", kNoImage), LabelSetLine("")));
  EXPECT_FALSE(bench.Wrote());
}

TEST(DroppedFilesTest, ALoadedListWindowListsWhatWasRecorded) {
  DropBench bench;
  struct View final : ui::DirectoryListView {
    void ShowListing(std::vector<ListRow> rows) override {
      // Keeps one row count per call, so the vector tells both how often the list was refreshed
      // and how long it was.
      shown.push_back(rows.size());
    }
    void SetBusy(bool) override {}
    void Close() override {}
    bool loaded() const override { return true; }
    std::vector<std::size_t> shown;
  } view;
  bench.session.set_directory_list_view(&view);

  bench.Drop({bench.File("a.txt", Pattern(3)), bench.File("b", Pattern(4))});

  // One entry for two files: the list is refreshed once for the whole drop, when both are there,
  // and not after each file.
  EXPECT_THAT(view.shown, ElementsAre(2u));
}

// Each transfer of a file's data tells the dialog services how far the move
// has come: what a front end shows as the move's progress. A device that
// takes the whole run in one call tells it once.
TEST(MoveProgressTest, RecordingAndCopyingOutTellEachTransfer) {
  SessionBench bench(InMemory{}, {ui::RegisterFileCommands});
  // 1300 bytes fill two sectors of 512 and part of a third, which gives the 3 in the progress. The
  // returned 10 is the FDT address that OpenFile is given below.
  ASSERT_EQ(bench.Save("A.TXT", Pattern(1300)), 10u);
  using Progress = ScriptedDialogs::Progress;
  EXPECT_THAT(bench.dialogs.progress(), ElementsAre(Progress{3, 3}));

  ASSERT_TRUE(ui::OpenFile(bench.session, 10));
  // The record keeps growing across commands, so the first entry is still the save's and the
  // second is the copy out.
  EXPECT_THAT(bench.dialogs.progress(),
              ElementsAre(Progress{3, 3}, Progress{3, 3}));
}

}  // namespace
}  // namespace vq2::test
