// vq2 ls --deleted and vq2 undelete: the lines and JSON of each state a
// deleted object can be in, a file and a directory brought back whole, the
// members a directory leaves behind, and the words of every refusal.
#include <string>
#include <vector>

#include "tree_bench.h"
#include "vq2/layout.h"

namespace vq2 {
namespace {

using test::Bytes;
using test::Failed;
using test::Succeeded;
using test::Vq2;

// The tests drive vq2 by its commands on the image at image_. The sector numbers noted beside the
// steps are more than notes: tests hand them to undelete and MarkInUse and expect them in the
// output, so adding, resizing or reordering a step means working out the numbers after it again.
class UndeleteCommandTest : public test::TreeBench {
 protected:
  // Records size bytes as the volume path.
  void Put(const std::string& path, std::size_t size, uint8_t seed) {
    // Every Put goes through the one host file, written over each time, so it holds only the
    // latest bytes and nothing can be compared with it later.
    test::WriteFileBytes(Path("host"), Bytes(size, seed));
    Ok({"put", image_, Path("host"), path});
  }

  // The bytes vq2 get copies out of path.
  std::string Got(const std::string& path) {
    return Vq2({"get", image_, path, "-"}).out;
  }

  // Builds again the bytes that Put stored for a size and seed, as a string to compare with Got. A
  // test has to repeat the pair it gave Put: /A.TXT, put with 1000 and 1, is checked against
  // Text(1000, 1).
  static std::string Text(std::size_t size, uint8_t seed) {
    const std::vector<uint8_t> bytes = Bytes(size, seed);
    return {bytes.begin(), bytes.end()};
  }

  // A deleted object of each state: /A.TXT whole (10..12), /DOCS/B.TXT
  // whole (15..17) in a live directory, /OVER.TXT overwritten (21..23, its
  // last sector in use again), the directory /OLD whole (24..25) and its
  // member X an orphan (26..28).
  void MakeEachState() {
    // A file's run is one sector longer than its data needs at 512 bytes a sector: 1000 bytes fill
    // two, so the run is 10..12. The 513 bytes of /C.TXT need two as well, being one byte too many
    // for a single sector.
    Put("/A.TXT", 1000, 1);          // 10..12
    Ok({"mkdir", image_, "/DOCS"});  // 13..14
    Put("/DOCS/B.TXT", 600, 2);      // 15..17
    Put("/C.TXT", 513, 3);           // 18..20
    Put("/OVER.TXT", 700, 4);        // 21..23
    Ok({"mkdir", image_, "/OLD"});   // 24..25
    Put("/OLD/X", 900, 5);           // 26..28
    // The deletions wait until everything is stored, so that no later object lands in a run just
    // freed and the addresses above follow each other without a gap.
    Ok({"rm", image_, "/A.TXT", "/DOCS/B.TXT", "/OVER.TXT"});
    // X goes along with its directory. Its parent is then itself deleted, which makes X an orphan
    // although none of its sectors is in use again.
    Ok({"rm", "-r", image_, "/OLD"});
    // Has to come after the rm that frees 21..23. One sector of the three taken again is enough to
    // turn the file from whole to overwritten.
    MarkInUse(23);
  }
};

// Dates and serials are spelled out in the expected text, so the test needs a bench that gives the
// same ones on every run. /DOCS and /OLD even share the serial 150E-1B44, and it is the address
// that tells them apart.
TEST_F(UndeleteCommandTest, ListsEachStateWithItsFormerParent) {
  MakeEachState();
  const std::string a =
      "  10 File whole             1000 21/12/2026 03:14:27 21/12/2026 "
      "03:14:27 A.TXT in /\n";
  // Held in a variable because the same line must appear both in the list of the whole volume and
  // in that of /DOCS alone.
  const std::string b =
      "  15 File whole              600 21/12/2026 03:14:27 21/12/2026 "
      "03:14:27 B.TXT in /DOCS\n";
  // Rows stand in ascending order of address, and the last line counts them by state: A.TXT, B.TXT
  // and OLD are the 3 whole ones. A directory's size column stays blank. The orphan's former
  // directory has no path to print, so its address and serial stand in for it.
  EXPECT_TRUE(Succeeded(
      Vq2({"ls", "--deleted", image_}),
      a + b +
          "  21 File overwritten        700 21/12/2026 03:14:27 21/12/2026 "
          "03:14:27 OVER.TXT in / (reused: 23)\n"
          "  24 DIR  whole                  21/12/2026 03:14:27 21/12/2026 "
          "03:14:27 OLD in /\n"
          "  26 File orphan             900 21/12/2026 03:14:27 21/12/2026 "
          "03:14:27 X in @24 serial 150E-1B44\n"
          "5 deleted: 3 whole, 1 overwritten, 1 orphan\n"));
  // Only what was deleted from the directory named.
  EXPECT_TRUE(Succeeded(Vq2({"ls", "--deleted", image_, "/DOCS"}),
                        b + "1 deleted: 1 whole, 0 overwritten, 0 orphan\n"));
  // /C.TXT is live but a file, which is refused in the same words as a path that leads nowhere.
  EXPECT_TRUE(Failed(Vq2({"ls", "--deleted", image_, "/C.TXT"}), 1,
                     "vq2: " + image_ + ": no directory '/C.TXT'"));
  // /OLD is in the list of deleted objects itself, yet only a live directory can be named here.
  EXPECT_TRUE(Failed(Vq2({"ls", "--deleted", image_, "/OLD"}), 1,
                     "vq2: " + image_ + ": no directory '/OLD'"));
  // Null stands for what an object does not have: the size of a directory, the path and
  // parent_path of an orphan. The orphan keeps its parent_address, 24, which is the row of the
  // deleted /OLD. When no sector is in use again, reused is an empty array and not left out.
  EXPECT_TRUE(Succeeded(
      Vq2({"ls", "--deleted", "--json", image_}),
      "[\n"
      "  {\"schema\": 1, \"address\": 10, \"kind\": \"file\", \"state\": "
      "\"whole\", "
      "\"name\": \"A.TXT\", \"path\": \"/A.TXT\", \"size\": 1000, "
      "\"attributes\": \"rw-------\", \"created\": \"2026-12-21T03:14:27\", "
      "\"modified\": \"2026-12-21T03:14:27\", \"parent_address\": 8, "
      "\"parent_serial\": \"4433-2211\", \"parent_path\": \"/\", "
      "\"reused\": []},\n"
      "  {\"schema\": 1, \"address\": 15, \"kind\": \"file\", \"state\": "
      "\"whole\", "
      "\"name\": \"B.TXT\", \"path\": \"/DOCS/B.TXT\", \"size\": 600, "
      "\"attributes\": \"rw-------\", \"created\": \"2026-12-21T03:14:27\", "
      "\"modified\": \"2026-12-21T03:14:27\", \"parent_address\": 13, "
      "\"parent_serial\": \"150E-1B44\", \"parent_path\": \"/DOCS\", "
      "\"reused\": []},\n"
      "  {\"schema\": 1, \"address\": 21, \"kind\": \"file\", \"state\": "
      "\"overwritten\", "
      "\"name\": \"OVER.TXT\", \"path\": \"/OVER.TXT\", \"size\": 700, "
      "\"attributes\": \"rw-------\", \"created\": \"2026-12-21T03:14:27\", "
      "\"modified\": \"2026-12-21T03:14:27\", \"parent_address\": 8, "
      "\"parent_serial\": \"4433-2211\", \"parent_path\": \"/\", "
      "\"reused\": [23]},\n"
      "  {\"schema\": 1, \"address\": 24, \"kind\": \"directory\", \"state\": "
      "\"whole\", "
      "\"name\": \"OLD\", \"path\": \"/OLD\", \"size\": null, "
      "\"attributes\": \"rw-------\", \"created\": \"2026-12-21T03:14:27\", "
      "\"modified\": \"2026-12-21T03:14:27\", \"parent_address\": 8, "
      "\"parent_serial\": \"4433-2211\", \"parent_path\": \"/\", "
      "\"reused\": []},\n"
      "  {\"schema\": 1, \"address\": 26, \"kind\": \"file\", \"state\": "
      "\"orphan\", "
      "\"name\": \"X\", \"path\": null, \"size\": 900, "
      "\"attributes\": \"rw-------\", \"created\": \"2026-12-21T03:14:27\", "
      "\"modified\": \"2026-12-21T03:14:27\", \"parent_address\": 24, "
      "\"parent_serial\": \"150E-1B44\", \"parent_path\": null, "
      "\"reused\": []}\n"
      "]\n"));
  // With --json the refusal is the error object too, on standard output.
  const test::Vq2Result refused =
      Vq2({"ls", "--deleted", "--json", image_, "/C.TXT"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "vq2: " + image_ + ": no directory '/C.TXT'\n");
  // The error text is that of the standard error line without its "vq2: " prefix.
  EXPECT_EQ(refused.out, "{\"schema\": 1, \"error\": \"" + image_ +
                             ": no directory '/C.TXT'\"}\n");
}

TEST_F(UndeleteCommandTest, AnEmptyVolumeHasNothingDeleted) {
  EXPECT_TRUE(Succeeded(Vq2({"ls", "--deleted", image_}),
                        "0 deleted: 0 whole, 0 overwritten, 0 orphan\n"));
  // With nothing to list the output is still an array, so it parses like a full one.
  EXPECT_TRUE(Succeeded(Vq2({"ls", "--deleted", "--json", image_}), "[]\n"));
}

TEST_F(UndeleteCommandTest, AFileComesBackByPathOrAddressWithItsBytes) {
  MakeEachState();
  // Neither file needs --to or --name, because its former directory is live and its former name is
  // free. The 15 in @15 is the first sector of the run, the address ls --deleted prints.
  Ok({"undelete", image_, "/A.TXT"});
  Ok({"undelete", image_, "@15"});
  EXPECT_EQ(Got("/A.TXT"), Text(1000, 1));
  EXPECT_EQ(Got("/DOCS/B.TXT"), Text(600, 2));
  // The sector marked by hand is all the checker finds.
  EXPECT_TRUE(test::HoldsTogether(Image(), true));
  // X is still deleted but not listed: it was deleted from /OLD, not from the root, so the orphan
  // count is 0 here.
  EXPECT_TRUE(Succeeded(
      Vq2({"ls", "--deleted", image_, "/"}),
      "  21 File overwritten        700 21/12/2026 03:14:27 21/12/2026 "
      "03:14:27 OVER.TXT in / (reused: 23)\n"
      "  24 DIR  whole                  21/12/2026 03:14:27 21/12/2026 "
      "03:14:27 OLD in /\n"
      "2 deleted: 1 whole, 1 overwritten, 0 orphan\n"));
}

TEST_F(UndeleteCommandTest, AnOrphanComesBackWhereItIsToldUnderANewName) {
  MakeEachState();
  // /OLD stays deleted, so --to has to name a live directory. Without it the same address is
  // refused, as the ParentGone case shows.
  Ok({"undelete", image_, "@26", "--to", "/DOCS", "--name", "Y.TXT"});
  EXPECT_EQ(Got("/DOCS/Y.TXT"), Text(900, 5));
  EXPECT_TRUE(test::HoldsTogether(Image(), true));
}

TEST_F(UndeleteCommandTest, ADirectoryComesBackAndNamesEachMemberLeft) {
  Ok({"mkdir", "-p", image_, "/D/SUB"});  // 10..11, 12..13
  Put("/D/ONE", 600, 1);                  // 14..16
  Put("/D/SUB/TWO", 600, 2);              // 17..19
  Put("/D/SUB/THREE", 600, 3);            // 20..22
  Ok({"rm", "-r", image_, "/D"});
  // Sector 19 ends the run of /D/SUB/TWO, which lies between those of ONE and THREE, so the checks
  // below also show that one lost member does not keep its neighbours from coming back.
  MarkInUse(19);
  // Exit status 1 does not mean that nothing happened: /D, /D/SUB and the other members are back,
  // and only the member left behind is named.
  EXPECT_TRUE(Failed(
      Vq2({"undelete", image_, "/D"}), 1,
      "vq2: " + image_ +
          ": '/D/SUB/TWO' (at sector 17) stays deleted: sector 19 of its run "
          "is in use again"));
  EXPECT_EQ(Got("/D/ONE"), Text(600, 1));
  EXPECT_EQ(Got("/D/SUB/THREE"), Text(600, 3));
  EXPECT_TRUE(Failed(Vq2({"get", image_, "/D/SUB/TWO", "-"}), 1,
                     "vq2: " + image_ + ": no file '/D/SUB/TWO'"));

  // All of it back: exit 0 and nothing said.
  Ok({"mkdir", image_, "/E"});
  Put("/E/F", 600, 4);
  Ok({"rm", "-r", image_, "/E"});
  Ok({"undelete", image_, "/E"});
  EXPECT_EQ(Got("/E/F"), Text(600, 4));
  EXPECT_TRUE(test::HoldsTogether(Image(), true));
}

// A batch takes undelete, and the next line sees what it brought back.
TEST_F(UndeleteCommandTest, ABatchBringsBackAndListsOnOneImage) {
  MakeEachState();
  // Batch lines leave out the image, which the command line names once. /DOCS/B.TXT is deleted all
  // along but not listed, because the last line asks only for the root.
  EXPECT_TRUE(Succeeded(
      test::Vq2WithInput({"batch", image_},
                         "undelete /A.TXT\nundelete @26 --to / --name X2\n"
                         "ls --deleted /\n"),
      "  21 File overwritten        700 21/12/2026 03:14:27 21/12/2026 "
      "03:14:27 OVER.TXT in / (reused: 23)\n"
      "  24 DIR  whole                  21/12/2026 03:14:27 21/12/2026 "
      "03:14:27 OLD in /\n"
      "2 deleted: 1 whole, 1 overwritten, 0 orphan\n"));
  // Got runs a vq2 command of its own, so these reads show that the batch stored its changes in
  // the image.
  EXPECT_EQ(Got("/A.TXT"), Text(1000, 1));
  EXPECT_EQ(Got("/X2"), Text(900, 5));
}

// A refusal and its words, the image left as it was.
struct RefusalCase {
  // Ends up in the test's name, so gtest needs it to be unique in the table and free of spaces and
  // punctuation.
  const char* name;
  std::vector<std::string> args;  // after "undelete IMAGE"
  std::string says;               // after "vq2: IMAGE: "
};

class UndeleteRefusalTest : public UndeleteCommandTest,
                            public ::testing::WithParamInterface<RefusalCase> {
};

// The rows rest on MakeEachState. /C.TXT, live at 18..20, serves as a taken name, as a target that
// is no directory and, at @18, as an object that is not deleted. NameTakenInTarget shows that a
// file cannot share a name with a directory either. X can be reached as @26 but not as /OLD/X,
// since an orphan has no path.
const RefusalCase kRefusals[] = {
    {"Overwritten",
     {"/OVER.TXT"},
     "'/OVER.TXT' cannot be brought back: sector 23 of its run is in use "
     "again"},
    {"NameTaken",
     {"/A.TXT", "--name", "C.TXT"},
     "'/A.TXT' cannot be brought back: the name 'C.TXT' is taken in '/': use "
     "--name"},
    {"NameTakenInTarget",
     {"/DOCS/B.TXT", "--to", "/", "--name", "DOCS"},
     "'/DOCS/B.TXT' cannot be brought back: the name 'DOCS' is taken in '/': "
     "use --name"},
    {"ParentGone",
     {"@26"},
     "'@26' cannot be brought back: the directory it was deleted from is "
     "gone: use --to DIR"},
    {"NoSuchTarget",
     {"/A.TXT", "--to", "/NOPE"},
     "'/A.TXT' cannot be brought back: no directory '/NOPE'"},
    {"TargetIsAFile",
     {"/A.TXT", "--to", "/C.TXT"},
     "'/A.TXT' cannot be brought back: no directory '/C.TXT'"},
    {"NotDeletedAtAddress",
     {"@18"},
     "no deleted file or directory at sector 18"},
    {"NoSuchPath",
     {"/GONE.TXT"},
     "no deleted file or directory '/GONE.TXT' (see 'vq2 ls --deleted')"},
    {"OrphanHasNoPath",
     {"/OLD/X"},
     "no deleted file or directory '/OLD/X' (see 'vq2 ls --deleted')"},
    {"BadName",
     {"/A.TXT", "--name", "A/B"},
     "'A/B': the name must not hold '/', '?', '*', ':' or '\\'"},
};

// gtest finds this through the argument's type and prints the name when a case fails, so it has to
// stay in the namespace of RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

TEST_P(UndeleteRefusalTest, SaysWhyAndChangesNothing) {
  MakeEachState();
  std::vector<std::string> args{"undelete", image_};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  ExpectRefused(args, {GetParam().says});
}

INSTANTIATE_TEST_SUITE_P(Cases, UndeleteRefusalTest,
                         ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return row.param.name; });

// Two deleted files of one former path are told apart by address.
TEST_F(UndeleteCommandTest, APathTwoDeletedFilesHadNamesBothAddresses) {
  Put("/SAME", 600, 1);  // 10..12
  // /KEEP sits right behind the first /SAME, so the gap freed there stays three sectors long. The
  // second /SAME needs five, four of them for its 2000 bytes, and so leaves 10..12 alone.
  Put("/KEEP", 10, 2);   // 13..14
  Ok({"rm", image_, "/SAME"});
  Put("/SAME", 2000, 3);  // 15..19: too long for the run freed
  Ok({"rm", image_, "/SAME"});
  // A path that fits two objects is refused with both addresses; undelete does not pick the newer
  // one by itself.
  ExpectRefused({"undelete", image_, "/SAME"},
                {"'/SAME' names 2 deleted objects: give one by its address "
                 "(@10, @15)"});
  Ok({"undelete", image_, "@15"});
  EXPECT_EQ(Got("/SAME"), Text(2000, 3));
}

}  // namespace
}  // namespace vq2
