// One name rule at the door of every command: blanks at a name's ends,
// exact names before patterns and their escapes, Windows-1252 both ways,
// the one limit on a path's length, and a copy out through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tree_bench.h"

namespace vq2 {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Failed;
using test::ReadFileBytes;
using test::Succeeded;
using test::Vq2;

class NamesTest : public test::TreeBench {
 protected:
  std::string HostFile(const std::string& name, std::size_t size = 3) {
    test::WriteFileBytes(Path(name), Bytes(size, 7));
    return Path(name);
  }
  // Records a small file under each path.
  void PutFiles(std::initializer_list<const char*> paths) {
    const std::string host = HostFile("h");
    for (const char* path : paths) Ok({"put", image_, host, path});
  }
  // The names find prints for the members of a directory, one a line.
  std::string Listed(const std::string& path = "/") {
    test::Vq2Result listed = Vq2({"find", image_, path + "*"});
    return listed.out;
  }
};

// Stored trimmed, a padded name would be found, listed and matched as
// another: every command refuses it, and the image stays as it was.
TEST_F(NamesTest, ANameWithABlankAtAnEndIsRefusedByEveryCommand) {
  const std::string host = HostFile("two.txt");
  Ok({"put", image_, host, "/padded"});
  Ok({"mkdir", image_, "/D"});
  const std::string says = ": a name must not start or end with a blank";
  ExpectRefused({"put", image_, host, "/  padded  "}, {"'  padded  '" + says});
  ExpectRefused({"put", image_, host, "/D/ x"}, {"' x'" + says});
  ExpectRefused({"mkdir", image_, "/new "}, {"'new '" + says});
  ExpectRefused({"mkdir", "-p", image_, "/D/ a/b"}, {"' a'" + says});
  ExpectRefused({"mv", image_, "/padded", "/ x "}, {"' x '" + says});
  ExpectRefused({"mv", image_, "/padded", "/D/x "}, {"'x '" + says});
  ExpectRefused({"startup", image_, "set", host, " BOOT"}, {"' BOOT'" + says});
  // A folder's member named so is told and the rest goes in.
  fs::create_directories(Path("tree"));
  HostFile("tree/ lead");
  HostFile("tree/fine");
  EXPECT_TRUE(Failed(Vq2({"put", "-r", image_, Path("tree"), "/"}), 1,
                     "vq2: " + image_ + ": ' lead'" + says));
  EXPECT_EQ(Listed("/tree/"), "fine\n");
  EXPECT_EQ(Listed(), "padded\nD\ntree\n");
}

// "a[1].txt" matches "a1.txt" as a pattern, but names the member of that
// very name when there is one.
TEST_F(NamesTest, AnExactNameComesBeforeAPattern) {
  PutFiles({"/a[1].txt", "/a1.txt", "/b1.txt"});
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/a[1].txt"}), "a[1].txt\n"));
  test::Vq2Result listed = Vq2({"ls", image_, "/a[1].txt"});
  EXPECT_NE(listed.out.find(" a[1].txt\n"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("a1.txt"), std::string::npos) << listed.out;
  fs::create_directory(Path("out"));
  Ok({"get", image_, "/a[1].txt", Path("out")});
  EXPECT_TRUE(fs::exists(Path("out/a[1].txt")));
  EXPECT_FALSE(fs::exists(Path("out/a1.txt")));
  Ok({"rm", image_, "/a[1].txt"});
  EXPECT_EQ(Listed(), "a1.txt\nb1.txt\n");
  // With no member of that name it is a pattern again.
  Ok({"rm", image_, "/[ab]1.txt"});
  EXPECT_EQ(Listed(), "");
}

// "\[", "\*", "\?" and "\\" stand for the character in every command that
// takes patterns.
TEST_F(NamesTest, TheEscapesStandForTheCharacter) {
  PutFiles({"/a[1].txt", "/a1.txt", "/x"});
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/a\\[1].txt"}), "a[1].txt\n"));
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/a\\[*"}), "a[1].txt\n"));
  EXPECT_TRUE(Failed(Vq2({"find", image_, "/\\*"}), 1, ""));
  EXPECT_TRUE(Failed(Vq2({"find", image_, "/\\?"}), 1, ""));
  EXPECT_TRUE(Failed(Vq2({"find", image_, "/\\\\"}), 1, ""));
  ExpectRefused({"rm", image_, "/\\*"}, {"no file '/\\*'"});
  fs::create_directory(Path("out"));
  Ok({"get", image_, "/a\\[1\\].txt", Path("out")});
  EXPECT_TRUE(fs::exists(Path("out/a[1].txt")));
  Ok({"rm", image_, "/a\\[1].txt"});
  EXPECT_EQ(Listed(), "a1.txt\nx\n");
}

// Every byte Windows-1252 defines from 0x80 to 0x9F, typed in UTF-8, goes
// onto the volume as that byte, prints, and comes back out under that name.
TEST_F(NamesTest, Windows1252NamesGoInAndComeOutByTheirCharacters) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x80, "\u20AC"}, {0x82, "\u201A"}, {0x83, "\u0192"}, {0x84, "\u201E"},
      {0x85, "\u2026"}, {0x86, "\u2020"}, {0x87, "\u2021"}, {0x88, "\u02C6"},
      {0x89, "\u2030"}, {0x8A, "\u0160"}, {0x8B, "\u2039"}, {0x8C, "\u0152"},
      {0x8E, "\u017D"}, {0x91, "\u2018"}, {0x92, "\u2019"}, {0x93, "\u201C"},
      {0x94, "\u201D"}, {0x95, "\u2022"}, {0x96, "\u2013"}, {0x97, "\u2014"},
      {0x98, "\u02DC"}, {0x99, "\u2122"}, {0x9A, "\u0161"}, {0x9B, "\u203A"},
      {0x9C, "\u0153"}, {0x9E, "\u017E"}, {0x9F, "\u0178"},
  };
  fs::create_directory(Path("out"));
  std::string listed;
  for (const Case& c : cases) {
    const std::string name = std::string("n") + c.utf8;
    SCOPED_TRACE(name);
    Ok({"put", image_, HostFile("h"), "/" + name});
    listed += name + "\n";
    Ok({"get", image_, "/" + name, Path("out")});
    EXPECT_TRUE(fs::exists(Path("out/" + name)));
  }
  EXPECT_EQ(Listed(), listed);
  // On the volume, the byte itself.
  test::Vq2Result json = Vq2({"ls", "--json", image_, "/n\u2019"});
  EXPECT_NE(json.out.find("\"/n\u2019\""), std::string::npos) << json.out;
  std::vector<uint8_t> image = ReadFileBytes(image_);
  // The FDT of the first file recorded lies at sector 10.
  EXPECT_EQ(image[10 * 512 + 64], 'n');
  EXPECT_EQ(image[10 * 512 + 65], 0x80);
}

// The five bytes Windows-1252 leaves undefined print as \xHH and cannot be
// typed: U+0081 is no character of the code page.
TEST_F(NamesTest, AnUndefinedByteStaysEscaped) {
  ExpectRefused({"put", image_, HostFile("h"), "/a\u0081"},
                {"the path '/a\u0081' holds a character outside Windows-1252"});
  ExpectRefused({"mkdir", image_, "/\u0090"},
                {"the path holds a character outside Windows-1252"});
}

// A directory's path, with its closing "/", at most 512 characters: one
// more and no command could name what is in it.
TEST_F(NamesTest, NoMemberIsMadeOrMovedPastThePathLimit) {
  const std::string d60(60, 'd');
  // Eight levels of "/" + 60 characters: 488, and 489 with the "/".
  std::string deep;
  for (int i = 0; i < 8; ++i) deep += "/" + d60;
  Ok({"mkdir", "-p", image_, deep});
  // 489 + 22 + "/" = 512 fits; a name one longer does not.
  Ok({"mkdir", image_, deep + "/" + std::string(22, 'e')});
  const std::string too_long = deep + "/" + std::string(23, 'e');
  const std::string says =
      " would be longer than 512 characters, and could not be named again";
  ExpectRefused({"mkdir", image_, too_long},
                {"'" + too_long + "': its path" + says});
  ExpectRefused({"mkdir", "-p", image_, too_long},
                {"'" + too_long + "': its path" + says});
  // A file's path has no closing "/": 489 + 23 = 512.
  Ok({"put", image_, HostFile("h"), deep + "/" + std::string(23, 'f')});
  ExpectRefused(
      {"put", image_, HostFile("h"), deep + "/" + std::string(24, 'f')},
      {"'" + deep + "/" + std::string(24, 'f') + "': its path" + says});
  // A folder put with -r: the file inside it would pass the limit.
  fs::create_directories(Path("t"));
  HostFile("t/" + std::string(30, 'g'));
  EXPECT_TRUE(Failed(Vq2({"put", "-r", image_, Path("t"), deep + "/"}), 1,
                     "vq2: " + image_ + ": '" + deep + "/t/" +
                         std::string(30, 'g') + "': its path" + says));
  // A directory moved under a deep one takes what is below it along.
  Ok({"mkdir", "-p", image_, "/m/" + std::string(40, 'k')});
  ExpectRefused({"mv", image_, "/m", deep + "/"},
                {"'" + deep + "/m': a path below it" + says});
  Ok({"mv", image_, "/m", "/" + d60 + "/"});
}

// A link to a pipe is opened as named and written through: the link stays,
// and nothing is made beside it.
TEST_F(NamesTest, GetWritesThroughALinkToAPipe) {
  Ok({"put", image_, HostFile("h", 700), "/F"});
  ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", Path("to-fifo"));
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // A link such as /dev/stdout leads to /proc/self/fd/N, which reads back
  // as "pipe:[...]"; here it is a pipe of this test's own.
  fs::create_symlink("/proc/self/fd/" + std::to_string(pipe_ends[1]),
                     Path("to-pipe"));
  for (const char* link : {"to-fifo", "to-pipe"}) {
    SCOPED_TRACE(link);
    std::vector<uint8_t> got;
    int read_end = -1;
    if (std::string(link) == "to-fifo") {
      read_end = ::open(Path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    } else {
      read_end = pipe_ends[0];
    }
    ASSERT_GE(read_end, 0);
    Ok({"get", image_, "/F", Path(link)});
    uint8_t buffer[1024];
    ssize_t n = 0;
    while ((n = ::read(read_end, buffer, sizeof buffer)) > 0) {
      got.insert(got.end(), buffer, buffer + n);
      if (got.size() >= 700) break;
    }
    EXPECT_EQ(got, Bytes(700, 7));
    EXPECT_TRUE(fs::is_symlink(Path(link)));
    if (read_end != pipe_ends[0]) ::close(read_end);
  }
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Path("fifo"))));
}

}  // namespace
}  // namespace vq2
