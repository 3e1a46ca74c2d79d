// vq2 mkdir -p, mv between directories, rm -r, ls -R and --json, and find
// -r over a tree of directories; after every change the volume must still
// hold together.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tree_bench.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::Failed;
using test::FileTree;
using test::HoldsTogether;
using test::ReadVolumeTree;
using test::Succeeded;
using test::Vq2;

// The paths of a tree, directories marked with a trailing "/".
std::set<std::string> Paths(const FileTree& tree) {
  // The slash keeps a file and a directory of the same name apart, and the set makes the order of
  // the expected paths irrelevant.
  std::set<std::string> paths;
  for (const auto& [path, file] : tree) {
    paths.insert(file.folder ? path + "/" : path);
  }
  return paths;
}

// /A holds the file F and the directory B, /A/B holds G; /C is empty; the
// root holds the file R.
class TreeCommandsTest : public test::TreeBench {
 protected:
  // The order of these commands fixes the addresses that the ls tests expect. A directory takes 2
  // sectors, a file its descriptor and its data: A is at 10, B at 12, C at 14, F at 16 (3 sectors
  // for 700 bytes), G at 19 and R at 21. The next free sector is 24.
  void SetUp() override {
    TreeBench::SetUp();
    Ok({"mkdir", "-p", image_, "/A/B"});
    Ok({"mkdir", image_, "/C"});
    test::WriteFileBytes(Path("f"), Bytes(700, 1));
    // G differs from F and R in size and seed, so the move tests can check its bytes by its name;
    // F and R are copies of the same host file.
    test::WriteFileBytes(Path("g"), Bytes(30, 2));
    Ok({"put", image_, Path("f"), "/A/F"});
    Ok({"put", image_, Path("g"), "/A/B/G"});
    Ok({"put", image_, Path("f"), "/R"});
  }
  std::set<std::string> Tree() { return Paths(ReadVolumeTree(image_, "/")); }
};

TEST_F(TreeCommandsTest, MkdirParentsMakesWhatIsMissingAndToleratesTheRest) {
  // X and Y are both missing and are made in one call; the trailing slash changes nothing.
  Ok({"mkdir", "-p", image_, "/A/B/X/Y/"});
  // A path without a leading slash starts at the root here.
  Ok({"mkdir", "-p", image_, "A/B"});  // all there: nothing to do
  Ok({"mkdir", "--parents", image_, "/N"});
  EXPECT_EQ(Tree(),
            (std::set<std::string>{"A/", "A/B/", "A/B/G", "A/B/X/", "A/B/X/Y/",
                                   "A/F", "C/", "N/", "R"}));
  EXPECT_TRUE(HoldsTogether(Image()));
  // ExpectRefused also compares the whole image, so a refused path leaves no directory behind that
  // was made on the way.
  ExpectRefused({"mkdir", "-p", image_, "/A/F/X"},
                {"'/A/F' exists and is not a directory"});
  ExpectRefused({"mkdir", "-p", image_, "/A/B?/X"},
                {"'/A/B?/X' names no directory: a directory on the way "
                 "holds '*', '?', ':' or '\\'"});
  // Without -p, a directory that exists is still refused.
  ExpectRefused({"mkdir", image_, "/A/B"}, {"'/A/B' already exists"});
}

struct MoveCase {
  const char* label;
  std::vector<std::string> paths;  // after "mv IMAGE"
  std::set<std::string> tree;      // the volume's tree after the move
};

void PrintTo(const MoveCase& c, std::ostream* out) { *out << c.label; }

class MoveCommandTest : public TreeCommandsTest,
                        public ::testing::WithParamInterface<MoveCase> {};

// Each row starts from the tree of SetUp. The whole tree is compared, so a member left at its old
// place or lost on the way fails the row.
TEST_P(MoveCommandTest, MovesAndTheVolumeHoldsTogether) {
  const MoveCase& c = GetParam();
  std::vector<std::string> args{"mv", image_};
  args.insert(args.end(), c.paths.begin(), c.paths.end());
  ASSERT_TRUE(Succeeded(Vq2(args)));
  EXPECT_EQ(Tree(), c.tree);
  EXPECT_TRUE(HoldsTogether(Image()));
  // The files' bytes went along.
  FileTree tree = ReadVolumeTree(image_, "/");
  for (const auto& [path, file] : tree) {
    if (!file.folder) {
      // Among the paths of the rows only G and its new name G2 hold the letter G. A new row whose
      // directory has a G in its name would make this expect the wrong bytes for the files in it.
      const bool g = path.find('G') != std::string::npos;
      EXPECT_EQ(file.bytes, g ? Bytes(30, 2) : Bytes(700, 1)) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoveCommandTest,
    ::testing::Values(MoveCase{"FileIntoADirectory",
                               {"/R", "/C/"},
                               {"A/", "A/B/", "A/B/G", "A/F", "C/", "C/R"}},
                      MoveCase{"FileIntoADirectoryWithoutSlash",
                               {"/A/F", "/C"},
                               {"A/", "A/B/", "A/B/G", "C/", "C/F", "R"}},
                      MoveCase{"FileToANewPath",
                               {"/A/B/G", "/C/G2"},
                               {"A/", "A/B/", "A/F", "C/", "C/G2", "R"}},
                      MoveCase{"FileUpToTheRoot",
                               {"/A/B/G", "/"},
                               {"A/", "A/B/", "A/F", "C/", "G", "R"}},
                      MoveCase{"RenameInPlace",
                               {"/A/F", "F.TXT"},
                               {"A/", "A/B/", "A/B/G", "A/F.TXT", "C/", "R"}},
                      MoveCase{"DirectoryIntoADirectory",
                               {"/A/B", "/C/"},
                               {"A/", "A/F", "C/", "C/B/", "C/B/G", "R"}},
                      MoveCase{"DirectoryRenamed",
                               {"/A", "/Z"},
                               {"C/", "R", "Z/", "Z/B/", "Z/B/G", "Z/F"}},
                      MoveCase{"DirectoryRenamedInPlace",
                               {"/A/B", "BB"},
                               {"A/", "A/BB/", "A/BB/G", "A/F", "C/", "R"}},
                      MoveCase{"DirectoryWithATrailingSlash",
                               {"/A/B/", "/C/"},
                               {"A/", "A/F", "C/", "C/B/", "C/B/G", "R"}},
                      MoveCase{"ManySources",
                               {"/R", "/A/F", "/A/B", "/C/"},
                               {"A/", "C/", "C/B/", "C/B/G", "C/F", "C/R"}},
                      MoveCase{"ToItsOwnPlace",
                               {"/A/F", "/A/"},
                               {"A/", "A/B/", "A/B/G", "A/F", "C/", "R"}}),
    [](const auto& row) { return std::string(row.param.label); });

TEST_F(TreeCommandsTest, MvRefusesWhatCannotBeMoved) {
  struct Case {
    std::vector<std::string> paths;
    std::string says;
  };
  // The first two rows resolve the destination before they refuse it: /A moved into /A/B/ would
  // become /A/B/A, below itself. A file that exists is not overwritten, and a missing destination
  // directory is reported whether or not it is written with a slash.
  const Case cases[] = {
      {{"/A", "/A/B/"},
       "cannot move '/A' to '/A/B/A': a directory cannot move into itself "
       "or below itself"},
      {{"/A", "/A/"},
       "cannot move '/A' to '/A/A': a directory cannot move into itself or "
       "below itself"},
      {{"/A/F", "/R"}, "'R' already exists in '/'"},
      {{"/A/F", "/C/", "/NOPE/"}, "no directory '/NOPE'"},
      {{"/R", "/A/F", "/NEW"}, "no directory '/NEW'"},
      {{"/R", "/NOPE/R"}, "no directory '/NOPE/'"},
      {{"/", "/C/"}, "the root directory cannot be moved"},
      {{"/NOPE", "/C/"}, "no file '/NOPE'"},
      {{"/R", "/C/a:b"}, "the path '/C/a:b' names nothing"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"mv", image_};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    // The cases share one image, which works because each refusal must leave it byte for byte as
    // it was.
    ExpectRefused(args, {c.says});
  }
}

TEST_F(TreeCommandsTest, RmRecursiveRemovesEverythingBelowDepthFirst) {
  // A volume straight from mkfs, to compare with at the end. The lambda returns the bytes, not the
  // path, so nothing depends on its temporary folder afterwards.
  const std::vector<uint8_t> fresh = [&] {
    test::TempDir other;
    const std::string image = (other / "fresh.img").string();
    EXPECT_TRUE(Succeeded(Vq2({"mkfs", image})));
    return test::ReadFileBytes(image);
  }();
  // Without -r even a directory named outright is refused; the root is refused with -r as well.
  ExpectRefused({"rm", image_, "/A"},
                {"'/A' is a directory (use -r to remove it and everything in "
                 "it)"});
  ExpectRefused({"rm", "-r", image_, "/"},
                {"the root directory cannot be removed"});
  // A pattern takes the files it matches, and directories only with -r.
  EXPECT_TRUE(Failed(Vq2({"rm", image_, "/[AR]"}), 1,
                     "vq2: " + image_ +
                         ": '/A' is a directory (use -r to remove it and "
                         "everything in it)"));
  // The pattern matched /A and /R: the command exits with 1 because of /A, yet R is gone. That is
  // why the run above is checked with Failed and not with ExpectRefused, which wants the image
  // unchanged.
  EXPECT_EQ(Tree(),
            (std::set<std::string>{"A/", "A/B/", "A/B/G", "A/F", "C/"}));
  // Puts R back, so that the next command removes a full directory, an empty one and a file
  // together.
  Ok({"put", image_, Path("f"), "/R"});
  Ok({"rm", "-r", image_, "/A/", "/C", "/R"});
  EXPECT_EQ(Tree(), std::set<std::string>{});
  // Every sector is free again, as on a new volume.
  const std::vector<uint8_t> image = Image();
  // Sectors 1 to 7 are the MAT and the DAT. The sectors from 8 on are not compared, since removed
  // descriptors stay there with their marks.
  EXPECT_TRUE(test::BytesEqual(std::span(image).subspan(512, 7 * 512),
                               std::span(fresh).subspan(512, 7 * 512)));
  EXPECT_TRUE(HoldsTogether(image));
}

// rm -r unlinks every member (its slot, then its descriptor marked) and
// only then frees all their runs, in one DAT and one MAT write.
TEST_F(TreeCommandsTest, RmRecursiveFreesTheTreeInOneDatAndOneMatWrite) {
  std::vector<test::Transfer> writes;
  test::Vq2Result removed =
      test::Vq2OnDevice({"rm", "-r", image_, "/A"}, [&](SectorDevice& image) {
        // The callback returns false for every transfer and the command succeeds, so the device
        // only records here. Reads are passed over, which leaves the writes in the order they were
        // made.
        return std::make_unique<test::FailingDevice>(
            image, [&](const test::Transfer& transfer) {
              if (transfer.kind == test::Transfer::kWrite) {
                writes.push_back(transfer);
              }
              return false;
            });
      });
  ASSERT_TRUE(Succeeded(removed));
  // /A, /A/F, /A/B and /A/B/G: two writes each, then the DAT, then the MAT.
  ASSERT_EQ(writes.size(), 4u * 2 + 2);
  // The DAT goes first, 6 sectors from sector 2, then the MAT, the single sector 1. The assertion
  // on the count above has to come before these lines, as they index the list directly.
  EXPECT_EQ(writes[8], (test::Transfer{test::Transfer::kWrite, 2, 6}));
  EXPECT_EQ(writes[9], (test::Transfer{test::Transfer::kWrite, 1, 1}));
  // The first eight writes all lie beyond the two tables. Were a table written earlier, a command
  // stopped halfway could leave sectors marked free that a member still in the tree uses.
  for (std::size_t n = 0; n < 8; ++n) {
    EXPECT_GT(writes[n].first, 7u) << "write " << n << " is no slot or mark";
  }
  EXPECT_EQ(Tree(), (std::set<std::string>{"C/", "R"}));
  EXPECT_TRUE(HoldsTogether(Image()));
}

TEST_F(TreeCommandsTest, LsRecursiveListsEachDirectoryUnderItsPath) {
  // A directory is listed in full before the ones below it, and the empty /C still gets its
  // heading. Directories show no size and add nothing to the bytes: 700 + 30 + 700 = 1430. The six
  // members take 14 sectors, and 2870 - 14 = 2856.
  EXPECT_TRUE(Succeeded(Vq2({"ls", "-R", image_}),
                        "/:\n"
                        "  10 DIR  rw-------            21/12/2026 03:14:27 A\n"
                        "  14 DIR  rw-------            21/12/2026 03:14:27 C\n"
                        "  21 File rw-------        700 21/12/2026 03:14:27 R\n"
                        "\n"
                        "/A:\n"
                        "  12 DIR  rw-------            21/12/2026 03:14:27 B\n"
                        "  16 File rw-------        700 21/12/2026 03:14:27 F\n"
                        "\n"
                        "/A/B:\n"
                        "  19 File rw-------         30 21/12/2026 03:14:27 G\n"
                        "\n"
                        "/C:\n"
                        "\n"
                        "6 members, 1430 bytes, 2856 sectors free\n"));
  // The JSON form is one flat array without headings or totals. Its paths start at the root of the
  // volume even when the listing starts at /A, and the members of /A all come before G, which is
  // one level deeper.
  EXPECT_TRUE(Succeeded(
      Vq2({"ls", "-R", "--json", image_, "/A"}),
      "[\n"
      "  {\"schema\": 1, \"path\": \"/A/B\", \"names\": [\"A\", \"B\"], "
      "\"kind\": "
      "\"directory\", \"address\": 12, "
      "\"size\": null, \"attributes\": \"rw-------\", \"created\": "
      "\"2026-12-21T03:14:27\", \"modified\": \"2026-12-21T03:14:27\"},\n"
      "  {\"schema\": 1, \"path\": \"/A/F\", \"names\": [\"A\", \"F\"], "
      "\"kind\": \"file\", "
      "\"address\": 16, \"size\": "
      "700, \"attributes\": \"rw-------\", \"created\": "
      "\"2026-12-21T03:14:27\", \"modified\": \"2026-12-21T03:14:27\"},\n"
      "  {\"schema\": 1, \"path\": \"/A/B/G\", \"names\": [\"A\", \"B\", "
      "\"G\"], \"kind\": "
      "\"file\", \"address\": 19, "
      "\"size\": 30, \"attributes\": \"rw-------\", \"created\": "
      "\"2026-12-21T03:14:27\", \"modified\": \"2026-12-21T03:14:27\"}\n"
      "]\n"));
  // An empty directory still gives valid JSON, an empty array.
  EXPECT_TRUE(Succeeded(Vq2({"ls", "--json", image_, "/C"}), "[]\n"));
}

TEST_F(TreeCommandsTest, LsJsonEscapesNames) {
  test::WriteFileBytes(Path("q"), Bytes(1, 1));
  Ok({"put", image_, Path("q"), "/C/say \"hi\"\tCaf\xC3\xA9"});
  EXPECT_TRUE(Succeeded(
      Vq2({"ls", "--json", image_, "/C"}),
      "[\n"
      "  {\"schema\": 1, \"path\": \"/C/say \\\"hi\\\"\\u0009Caf\xC3\xA9\", "
      "\"names\": "
      "[\"C\", \"say \\\"hi\\\"\\u0009Caf\xC3\xA9\"], \"raw_name\": "
      "\"736179202268692209436166E9\", \"kind\": "
      "\"file\", \"address\": 24, \"size\": 1, \"attributes\": "
      "\"rw-------\", \"created\": \"2026-12-21T03:14:27\", \"modified\": "
      "\"2026-12-21T03:14:27\"}\n"
      "]\n"));
}

TEST_F(TreeCommandsTest, FindRecursiveSearchesTheTreeAndPrintsPaths) {
  // Adds a name of two letters, which "?" must not match, and which is made after G.
  Ok({"mkdir", image_, "/A/B/AB"});
  struct Case {
    std::vector<std::string> args;  // after "find"
    std::string out;
  };
  // The last part of the path is the pattern and the part before it is the directory to search;
  // with -r the pattern is tried on each member below. A directory comes before what it holds, and
  // G before AB, so the output is not sorted by name.
  const Case cases[] = {
      {{"-r", image_, "/*"}, "/A\n/A/B\n/A/B/G\n/A/B/AB\n/A/F\n/C\n/R\n"},
      {{"-r", image_, "/A/?"}, "/A/B\n/A/B/G\n/A/F\n"},
      {{"-r", image_, "/[BF]"}, "/A/B\n/A/F\n"},
      // Whole names: "ABC" and "ABCDEF*" never find "AB".
      {{"-r", image_, "/AB"}, "/A/B/AB\n"},
      {{"-r", image_, "/ABC"}, ""},
      {{"-r", image_, "/ABCDEF*"}, ""},
      {{"-r", image_, "/NOPE/*"}, ""},
      // Without -r, the directory's own members, by name.
      {{image_, "/A/*"}, "B\nF\n"},
      {{image_, "/*"}, "A\nC\nR\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // No match is exit status 1 with no message, as with grep; a directory that does not exist,
    // /NOPE, gives the same result.
    if (c.out.empty()) {
      EXPECT_TRUE(Failed(Vq2(args), 1, "")) << args.back();
    } else {
      EXPECT_TRUE(Succeeded(Vq2(args), c.out)) << args.back();
    }
  }
}

}  // namespace
}  // namespace vq2
