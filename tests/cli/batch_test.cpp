// vq2 batch: how a script line is split into words, a script run against
// one image giving what its lines give one by one, the first failure ending
// it (or not, with --keep-going) under its line number, standard input, and
// what a batch refuses.
#include "batch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::Failed;
using test::Succeeded;
using test::Vq2;
using test::Vq2Result;
using test::Vq2WithInput;

// Splits script lines into words directly, then runs batches against an image on disk and compares
// exit status, printed text and image bytes with what is expected. The BatchTest fixture makes a
// new image with mkfs and two host files before a test body runs; Script() turns a list of lines
// into the file handed to -f, and Vq2() runs the command and hands back its status, output and
// errors. The image keeps its state between the commands of one test, so their order matters: a
// later find or byte comparison shows which script lines took effect.
TEST(SplitScriptLineTest, SplitsAsAShellSplitsASimpleCommand) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"# a comment", {}},
      {"   # an indented comment", {}},
      {"ls", {"ls"}},
      {"  put  a.txt\t/DOCS/  ", {"put", "a.txt", "/DOCS/"}},
      {"put a.txt /  # what it does", {"put", "a.txt", "/"}},
      {"find /A#B", {"find", "/A#B"}},  // # inside a word is a letter
      {"get '/MY DIR/N 1.TXT' out", {"get", "/MY DIR/N 1.TXT", "out"}},
      {"get \"/MY DIR/N 1.TXT\" out", {"get", "/MY DIR/N 1.TXT", "out"}},
      {"put my\\ notes.txt /", {"put", "my notes.txt", "/"}},
      {"mv /A 'it''s'", {"mv", "/A", "its"}},
      {"mv /A \"it's\"", {"mv", "/A", "it's"}},
      {"mv /A 'say \"hi\"'", {"mv", "/A", "say \"hi\""}},
      {"mv /A \"say \\\"hi\\\"\"", {"mv", "/A", "say \"hi\""}},
      // In "..." a backslash stands for \, ", $ and ` only; in '...' for
      // nothing.
      {"x \"a\\\\b\" \"a\\nb\" 'a\\b'", {"x", "a\\b", "a\\nb", "a\\b"}},
      {"x a'b'\"c\"d", {"x", "abcd"}},
      {"x '' \"\"", {"x", "", ""}},
      {"x '#' \\#", {"x", "#", "#"}},
      {"find '/*.TXT' $HOME ~", {"find", "/*.TXT", "$HOME", "~"}},
      {"ls /\r", {"ls", "/"}},  // a script with CR LF line ends
  };
  for (const Case& c : cases) {
    cli::ScriptLine split = cli::SplitScriptLine(c.line);
    EXPECT_EQ(split.error, "") << c.line;
    EXPECT_EQ(split.words, c.words) << c.line;
  }
}

TEST(SplitScriptLineTest, RefusesAnOpenQuoteOrATrailingBackslash) {
  struct Case {
    const char* line;
    const char* error;
  };
  // The third row is the script text ls "/A\" where the backslash makes the last quote a letter of
  // the word, so the quote opened before /A is still open at the end of the line.
  const Case cases[] = {
      {"ls '/A", "a ' is not closed"},
      {"ls \"/A", "a \" is not closed"},
      {"ls \"/A\\\"", "a \" is not closed"},
      {"ls /A\\", "the line ends in a backslash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::SplitScriptLine(c.line).error, c.error) << c.line;
  }
}

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = Path("b.img");
    ASSERT_TRUE(Succeeded(Vq2({"mkfs", image_})));
    std::filesystem::create_directory(dir_ / "HOST DIR");
    test::WriteFileBytes(dir_ / "HOST DIR" / "my notes.txt",
                         std::vector<uint8_t>(700, 'n'));
    test::WriteFileBytes(dir_ / "HOST DIR" / "b.bin",
                         std::vector<uint8_t>(40000, 'b'));
  }
  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  // Writes the script's lines, each ended by a line end.
  std::string Script(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // The name is fixed, so a second call in one test replaces the first script; a test that needs
    // two scripts at once writes the other one itself.
    const std::string path = Path("script.txt");
    test::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
  }
  // What ls / prints.
  std::string Root() const { return Vq2({"ls", image_}).out; }

  test::TempDir dir_;
  std::string image_;
};

// The lines of a script, run as a batch on one image and one by one on a
// copy: the same output and, byte for byte, the same image and host files.
TEST_F(BatchTest, RunsItsLinesAsTheyRunOneByOne) {
  const std::string host = Path("HOST DIR");
  const std::string out = Path("OUT");
  std::filesystem::create_directory(out);
  std::filesystem::create_directory(out + "2");
  struct Line {
    std::string text;                // in the script
    std::vector<std::string> words;  // the same, as arguments
  };
  const std::vector<Line> lines = {
      {"# A tree, a file in it, and the startup file.", {}},
      {"", {}},
      {"mkdir /DOCS", {"mkdir", "/DOCS"}},
      {"put '" + host + "/my notes.txt' \"/DOCS/N 1.TXT\"  # blanks kept",
       {"put", host + "/my notes.txt", "/DOCS/N 1.TXT"}},
      {"  put \"" + host + "/b.bin\" /DOCS/",
       {"put", host + "/b.bin", "/DOCS/"}},
      {"ls /DOCS", {"ls", "/DOCS"}},
      {"find '/DOCS/*'", {"find", "/DOCS/*"}},
      {"get \"/DOCS/N 1.TXT\" OUTDIR", {"get", "/DOCS/N 1.TXT", "OUTDIR"}},
      {"mv /DOCS/b.bin B.BIN", {"mv", "/DOCS/b.bin", "B.BIN"}},
      {"startup set '" + host + "/b.bin' BOOT.COM",
       {"startup", "set", host + "/b.bin", "BOOT.COM"}},
      {"startup info", {"startup", "info"}},
      {"rm /DOCS/B.BIN", {"rm", "/DOCS/B.BIN"}},
      {"mkdir /DOCS/OLD", {"mkdir", "/DOCS/OLD"}},
      {"rmdir /DOCS/OLD", {"rmdir", "/DOCS/OLD"}},
      {"ls", {"ls"}},
      {"info", {"info"}},
  };
  // The copy is taken before a command has changed the image, so both runs start from identical
  // bytes and a difference at the end comes from how the lines were run.
  const std::string copy = Path("copy.img");
  std::filesystem::copy_file(image_, copy);

  std::vector<std::string> script;
  std::string one_by_one;
  for (const Line& line : lines) {
    std::string text = line.text;
    // OUTDIR becomes OUT in the script and OUT2 in the single commands. With one folder for both,
    // the second get would meet the file of the first, and the final check could not tell which
    // run wrote it.
    if (std::size_t at = text.find("OUTDIR"); at != std::string::npos) {
      text.replace(at, 6, out);
    }
    script.push_back(text);
    if (line.words.empty()) continue;
    // A script line leaves out the image, which a single command takes right after the
    // sub-command: {"ls", "/DOCS"} becomes ls copy.img /DOCS, and a startup set line becomes
    // startup copy.img set and its arguments.
    std::vector<std::string> args{line.words.front(), copy};
    args.insert(args.end(), line.words.begin() + 1, line.words.end());
    for (std::string& arg : args) {
      if (arg == "OUTDIR") arg = out + "2";
    }
    Vq2Result alone = Vq2(args);
    ASSERT_EQ(alone.status, 0) << alone;
    one_by_one += alone.out;
  }
  ASSERT_NE(one_by_one, "");

  EXPECT_TRUE(
      Succeeded(Vq2({"batch", image_, "-f", Script(script)}), one_by_one));
  EXPECT_TRUE(
      test::BytesEqual(test::ReadFileBytes(image_), test::ReadFileBytes(copy)));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(out + "/N 1.TXT"),
                               std::vector<uint8_t>(700, 'n')));
}

// A batch parses each sub-command's line with the parser it built for the
// first line that named it: a line with an option, then one without it,
// must each give what they give alone, not the first line's options.
TEST_F(BatchTest, EachLineStartsFromTheDefaultsOfItsOptions) {
  const std::string notes = Path("HOST DIR") + "/my notes.txt";
  const std::string out = Path("OUT");
  std::filesystem::create_directory(out);
  std::filesystem::create_directory(out + "2");
  const std::vector<std::vector<std::string>> lines = {
      {"mkdir", "/D"},
      {"put", notes, "/N.TXT"},
      {"put", "--replace", notes, "/N.TXT"},
      {"put", notes, "/N.TXT"},  // no --replace: refused
      {"ls", "--json", "/"},
      {"ls", "/"},  // no --json
      {"get", "-r", "/D", out},
      {"get", "/D", out},      // no -r: refused
      {"rm", "/N.TXT", "/D"},  // the second is a directory: refused
      {"rm", "/N.TXT"},        // one path, not the last line's two
      {"ls", "-R"},
      {"ls"},
  };
  const std::string copy = Path("copy.img");
  std::filesystem::copy_file(image_, copy);
  std::vector<std::string> script;
  std::string out_alone;
  std::string err_alone;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string text;
    for (const std::string& word : lines[n]) text += "'" + word + "' ";
    script.push_back(text);
    std::vector<std::string> args{lines[n].front(), copy};
    args.insert(args.end(), lines[n].begin() + 1, lines[n].end());
    for (std::string& arg : args) {
      if (arg == out) arg = out + "2";
    }
    Vq2Result alone = Vq2(args);
    out_alone += alone.out;
    // What a line prints on standard error is named by its line.
    std::string where = "SCRIPT:" + std::to_string(n + 1) + ": ";
    for (std::size_t at = 0;
         (at = alone.err.find(copy + ": ", at)) != std::string::npos;) {
      alone.err.replace(at, copy.size() + 2, where + image_ + ": ");
      at += where.size() + image_.size() + 2;
    }
    err_alone += alone.err;
  }
  ASSERT_NE(err_alone, "");
  const std::string path = Script(script);
  for (std::size_t at = 0;
       (at = err_alone.find("SCRIPT:", at)) != std::string::npos;) {
    err_alone.replace(at, 6, path);
    at += path.size();
  }
  Vq2Result batch = Vq2({"batch", image_, "--keep-going", "-f", path});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.out, out_alone);
  EXPECT_EQ(batch.err, err_alone);
  EXPECT_TRUE(
      test::BytesEqual(test::ReadFileBytes(image_), test::ReadFileBytes(copy)));
}

TEST_F(BatchTest, StopsAtTheFirstFailureNamingItsLine) {
  const std::string script =
      Script({"mkdir /A", "# then", "rm /NOPE", "mkdir /B"});
  EXPECT_TRUE(Failed(Vq2({"batch", image_, "-f", script}), 1,
                     "vq2: " + script + ":3: " + image_ + ": no file '/NOPE'"));
  // The line before it ran; the line after it did not.
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/A"}), "A\n"));
  // find with no match exits 1 and prints no message, which shows that /B was not made.
  EXPECT_TRUE(Failed(Vq2({"find", image_, "/B"}), 1, ""));
}

// With --keep-going every line runs; the status is the first failure's,
// here a usage error (2) before a failure (1).
TEST_F(BatchTest, KeepGoingRunsEveryLineAndGivesTheFirstFailure) {
  const std::string script =
      Script({"mkdir /A", "ls / extra", "mkdir /A", "mkdir /B", "rm /NOPE"});
  EXPECT_TRUE(Failed(Vq2({"batch", image_, "--keep-going", "-f", script}), 2,
                     "vq2 ls: " + script +
                         ":2: unexpected argument 'extra'\n"
                         "Run 'vq2 ls --help' for usage.\n" +
                         "vq2: " + script + ":3: " + image_ +
                         ": '/A' already exists\n" + "vq2: " + script +
                         ":5: " + image_ + ": no file '/NOPE'"));
  EXPECT_TRUE(Succeeded(Vq2({"find", image_, "/*"}), "A\nB\n"));
}

TEST_F(BatchTest, ReadsStandardInputWithoutAScript) {
  test::FixedServices fixed;
  Vq2Result ran = Vq2WithInput(
      {"batch", image_}, "mkdir /A\nfind '/*'\nrm /A\n", fixed.services());
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "A\n");
  EXPECT_EQ(ran.err, "vq2: stdin:3: " + image_ +
                         ": '/A' is a directory (use -r to remove it and "
                         "everything in it)\n");
}

// Each refusal as the only line, so that it is the first failure.
TEST_F(BatchTest, RefusesLinesThatAreNoBatchCommand) {
  const std::vector<uint8_t> before = test::ReadFileBytes(image_);
  struct Case {
    const char* line;
    std::string says;
  };
  const Case cases[] = {
      {"mkfs other.img", "mkfs is not a batch command"},
      {"batch -f x", "batch is not a batch command"},
      {"--sync ls", "a line begins with a sub-command, not '--sync'"},
      {"ls '/A", "a ' is not closed"},
      // As vq2 frobnicate IMAGE / says.
      {"frobnicate /",
       std::string("unknown command 'frobnicate'\n") + test::kUsageHint},
  };
  for (const Case& c : cases) {
    const std::string script = Script({c.line, "mkdir /LATER"});
    EXPECT_TRUE(Failed(Vq2({"batch", image_, "-f", script}), 2,
                       "vq2: " + script + ":1: " + c.says))
        << c.line;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("other.img")));
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(image_), before));
}

TEST_F(BatchTest, AScriptOrImageThatCannotBeHadRunsNoLine) {
  EXPECT_TRUE(Failed(Vq2({"batch", image_, "-f", Path("none.txt")}), 1,
                     "vq2: cannot read '" + Path("none.txt") +
                         "': No such file or directory"));
  const std::string script = Script({"mkdir /A"});
  test::WriteFileBytes(Path("small.img"), std::vector<uint8_t>(10, 0));
  EXPECT_TRUE(Failed(Vq2({"batch", Path("small.img"), "-f", script}), 1,
                     "vq2: " + Path("small.img") +
                         ": not a VQ2 image: it has 10 bytes, an image has "
                         "1474560"));
  EXPECT_TRUE(
      Failed(Vq2({"batch", Path("missing.img"), "-f", script}), 1,
             "vq2: " + Path("missing.img") + ": No such file or directory"));
}

// A script that only reads opens the image read-only, so it works on a
// write-protected image; one that writes is refused before any line runs.
TEST_F(BatchTest, AReadingScriptWorksOnAWriteProtectedImage) {
  ASSERT_TRUE(Succeeded(Vq2({"mkdir", image_, "/A"})));
  const std::string reading = Script({"info", "ls /", "find '/*'"});
  const std::string expected = Vq2({"info", image_}).out +
                               Vq2({"ls", image_, "/"}).out +
                               Vq2({"find", image_, "/*"}).out;
  const std::string writing = Path("writing.txt");
  // This script goes to its own file because Script() would overwrite the reading one. /A exists
  // already, so a batch that ran the line would say so; the expected message about opening shows
  // that the refusal comes first.
  test::WriteFileBytes(writing, std::vector<uint8_t>{'m', 'k', 'd', 'i', 'r',
                                                     ' ', '/', 'A', '\n'});
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(image_.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(reading.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(writing.c_str(), 0644), 0);
  // Permission bits do not hold back root, so both batches run as an ordinary user. The number
  // handed back says which one went wrong, 0 for neither.
  const int status = test::AsOrdinaryUser([&] {
    Vq2Result read = Vq2({"batch", image_, "-f", reading});
    if (read.status != 0 || read.out != expected || read.err != "") return 1;
    Vq2Result write = Vq2({"batch", image_, "-f", writing});
    return write.status == 1 &&
                   write.err == "vq2: " + image_ +
                                    ": cannot be opened for writing: "
                                    "Permission denied\n"
               ? 0
               : 2;
  });
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << "1: the reading batch, 2: the writing one";
}

}  // namespace
}  // namespace vq2
