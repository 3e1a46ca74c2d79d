// vq2 write: an image written onto an image file whole and verified, with
// and without the progress lines; the question before a volume is
// overwritten, on a terminal and off one; each refusal, which writes
// nothing; a target whose writes fail and one that keeps other bytes than it
// was given; a medium (a loop device) written, and refused when it is
// write-protected, of another size or held by another program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "flaky_medium.h"
#include "run.h"
#include "test_support.h"
#include "vq2/host/image_device.h"
#include "vq2/layout.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

using test::Failed;
using test::Succeeded;
using test::Vq2Result;

// Gives each test a source image with the volume NEW DISK and a target of the same size filled
// with zeros. Tests reshape the target before calling Write and then compare files byte for byte.
class WriteCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = Path("source.img");
    target_ = Path("target.img");
    // A failed ASSERT in SetUp keeps the test body from running, so no test works on a source that
    // was not made.
    ASSERT_EQ(test::Vq2({"mkfs", source_, "--label", "NEW DISK"}).status, 0);
    test::WriteFileBytes(Path("a.txt"), std::vector<uint8_t>(3000, 'a'));
    ASSERT_EQ(test::Vq2({"put", source_, Path("a.txt"), "/A.TXT"}).status, 0);
    // Read only after the put, so that it is the finished image. It is not refreshed: a test that
    // changes source_ later cannot use Written.
    source_bytes_ = test::ReadFileBytes(source_);
    Blank(target_);
  }

  std::string Path(const std::string& name) const { return dir_ / name; }
  // The size must be exactly kImageSize, since a file of another size is refused as a target. All
  // zeros means no volume, so a write onto it asks nothing.
  void Blank(const std::string& path) {
    test::WriteFileBytes(path, std::vector<uint8_t>(kImageSize, 0));
  }
  // A target holding a volume of its own, named label.
  void Old(const std::string& label) {
    // Unlike the mkfs in SetUp, this one lands on a file that exists, and it passes --force.
    // ASSERT leaves only this helper when it fails, not the test that called it.
    ASSERT_EQ(test::Vq2({"mkfs", target_, "--force", "--label", label}).status,
              0);
  }
  // False says only that the target is not the complete image. A test that has to show an
  // untouched target compares it with its bytes from before.
  bool Written() const { return test::ReadFileBytes(target_) == source_bytes_; }

  // vq2 write with args, input on standard input, which counts as a
  // terminal when terminal is set; hook, when given, stands between the
  // target and the write.
  Vq2Result Write(const std::vector<std::string>& args,
                  const std::string& input = "", bool terminal = false,
                  cli::DeviceHook hook = nullptr) {
    // The command runs with an environment adjusted for this one call. By default there is no
    // input and no terminal, so a target that holds a volume is refused unless args has --yes.
    std::vector<std::string> words{"write"};
    words.insert(words.end(), args.begin(), args.end());
    test::FixedServices fixed;
    return test::Vq2WithInput(
        words, input, fixed.services(), [&](cli::Environment& environment) {
          // hook is this function's own copy, so moving it out takes nothing from the caller.
          environment.image_device = std::move(hook);
          environment.input_is_terminal = [terminal] { return terminal; };
        });
  }

  test::TempDir dir_;
  std::string source_;
  std::string target_;
  std::vector<uint8_t> source_bytes_;
};

TEST_F(WriteCommandTest, WritesTheWholeImageAndVerifiesItByDefault) {
  EXPECT_TRUE(Succeeded(Write({source_, target_}),
                        "160 tracks written and verified\n"));
  EXPECT_TRUE(Written());
  // The source has to come through the write unchanged as well.
  EXPECT_EQ(test::ReadFileBytes(source_), source_bytes_);

  // Without blanking, Written would already be true from the first write, and the volume now on
  // the target would get the second write refused.
  Blank(target_);
  EXPECT_TRUE(Succeeded(Write({source_, target_, "--no-verify"}),
                        "160 tracks written\n"));
  EXPECT_TRUE(Written());

  // -v tells every track, a line each where standard error is no terminal.
  Blank(target_);
  Vq2Result told = Write({source_, target_, "-v"});
  std::string lines;
  // Tracks are counted from 1 in what the user reads, up to 160. An image of 1474560 bytes makes
  // that 9216 bytes a track, or 18 sectors of 512.
  for (int track = 1; track <= 160; ++track) {
    lines +=
        "track " + std::to_string(track) + " of 160 written and verified\n";
  }
  EXPECT_EQ(told.status, 0) << told;
  // The progress goes to standard error, so standard output has the same single line with -v as
  // without.
  EXPECT_EQ(told.out, "160 tracks written and verified\n");
  EXPECT_EQ(told.err, lines);
  EXPECT_TRUE(Written());
}

// Whether a target holding a volume is overwritten, and what was said.
struct QuestionCase {
  const char* name;
  // Whether standard input counts as a terminal, which decides if the question can be asked at
  // all.
  bool terminal;
  const char* input;
  bool yes;  // --yes given
  int status;
  const char* err;  // TARGET stands for the target's path
  // Whether the target equals the source afterwards.
  bool written;
};
void PrintTo(const QuestionCase& c, std::ostream* out) { *out << c.name; }

class WriteQuestionTest : public WriteCommandTest,
                          public ::testing::WithParamInterface<QuestionCase> {};

// Runs one answer against a target holding OLD DISK and checks the exit status, both output
// streams and the target's bytes, so that a refusal which still wrote the image would show.
TEST_P(WriteQuestionTest, AVolumeIsOverwrittenOnlyWhenAskedFor) {
  const QuestionCase& c = GetParam();
  Old("OLD DISK");
  std::vector<std::string> args{source_, target_};
  if (c.yes) args.emplace_back("--yes");
  Vq2Result result = Write(args, c.input, c.terminal);

  std::string err = c.err;
  // A loop, because a refusal on a terminal names the target twice: once in the question and once
  // in the line that says nothing was written.
  for (std::size_t at; (at = err.find("TARGET")) != std::string::npos;) {
    err.replace(at, 6, target_);
  }
  EXPECT_EQ(result.status, c.status) << result;
  EXPECT_EQ(result.err, err);
  EXPECT_EQ(result.out,
            c.status == 0 ? "160 tracks written and verified\n" : "");
  EXPECT_EQ(Written(), c.written);
}

// Only y or yes lets the write go on; a bare Enter and the end of input count as no. The question
// ends without a newline, so the refusal follows on the same line. In NoTerminal the "y" waiting
// on input does not help, and in YesGivenOnATerminal the "n" does not matter, because --yes leaves
// nothing to ask.
INSTANTIATE_TEST_SUITE_P(
    Answers, WriteQuestionTest,
    ::testing::Values(
        QuestionCase{"Yes", true, "y\n", false, 0,
                     "TARGET holds the VQ2 volume 'OLD DISK': overwrite it? "
                     "[y/N] ",
                     true},
        QuestionCase{"YesInFull", true, "yes\n", false, 0,
                     "TARGET holds the VQ2 volume 'OLD DISK': overwrite it? "
                     "[y/N] ",
                     true},
        QuestionCase{"No", true, "n\n", false, 8,
                     "TARGET holds the VQ2 volume 'OLD DISK': overwrite it? "
                     "[y/N] vq2: TARGET: nothing written\n",
                     false},
        QuestionCase{"JustEnter", true, "\n", false, 8,
                     "TARGET holds the VQ2 volume 'OLD DISK': overwrite it? "
                     "[y/N] vq2: TARGET: nothing written\n",
                     false},
        QuestionCase{"EndOfInput", true, "", false, 8,
                     "TARGET holds the VQ2 volume 'OLD DISK': overwrite it? "
                     "[y/N] vq2: TARGET: nothing written\n",
                     false},
        QuestionCase{"NoTerminal", false, "y\n", false, 8,
                     "vq2: TARGET: holds the VQ2 volume 'OLD DISK'; standard "
                     "input is not a terminal to ask on: give --yes to "
                     "overwrite it\n",
                     false},
        QuestionCase{"YesGivenNoTerminal", false, "", true, 0, "", true},
        QuestionCase{"YesGivenOnATerminal", true, "n\n", true, 0, "", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WriteCommandTest, ATargetWithoutAVolumeIsWrittenUnasked) {
  // Not a volume: its RDT lost its signature.
  Old("OLD DISK");
  std::vector<uint8_t> bytes = test::ReadFileBytes(target_);
  // Clears one byte of an otherwise good volume, so the test covers a target that is nearly a
  // volume and not just a blank one.
  test::SectorOf(bytes, kNewRdtAddress)[0] = 0;
  test::WriteFileBytes(target_, bytes);
  // Input is a terminal with nothing to read. If the question were asked, it would appear on
  // standard error and the end of input would count as no, so success shows that it was not.
  EXPECT_TRUE(Succeeded(Write({source_, target_}, "", true),
                        "160 tracks written and verified\n"));
  EXPECT_TRUE(Written());
}

// The fixture's folder, image and blank target.
struct Paths {
  std::string dir;
  std::string source;
  std::string target;
};

// A refusal: what was run, and the one line it says.
struct RefusalCase {
  const char* name;
  // Makes the case's files in the fixture's folder dir, beside the image
  // source and the blank target; returns the arguments.
  std::vector<std::string> (*arrange)(const Paths& p);
  // The expected line is a pattern because the folder differs from run to run.
  const char* err;  // SOURCE, TARGET and DIR stand for those paths
};

class WriteRefusalTest : public WriteCommandTest,
                         public ::testing::WithParamInterface<RefusalCase> {};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

TEST_P(WriteRefusalTest, RefusesAndWritesNothing) {
  const RefusalCase& c = GetParam();
  const std::string dir = dir_.path().string();
  // arrange is a plain function pointer, so the lambdas in the table cannot capture the fixture
  // and get its paths as an argument.
  const std::vector<std::string> args = c.arrange({dir, source_, target_});
  // Taken after arrange, just before the write, so the comparison at the end covers the write
  // alone.
  const std::vector<uint8_t> before = test::ReadFileBytes(target_);

  // A terminal is offered so that no case can be refused merely for want of one.
  Vq2Result result = Write(args, "", true);

  std::string err = c.err;
  for (const auto& [word, path] :
       {std::pair<std::string, std::string>{"SOURCE", source_},
        {"TARGET", target_},
        {"DIR", dir}}) {
    // Replaces each occurrence of the word until none is left, then goes on to the next word.
    for (std::size_t at; (at = err.find(word)) != std::string::npos;) {
      err.replace(at, word.size(), path);
    }
  }
  EXPECT_TRUE(Failed(result, 8, err));
  EXPECT_EQ(test::ReadFileBytes(target_), before);
}

using Args = std::vector<std::string>;

// The rows go from faults of the source to faults of the target. Each breaks one thing and leaves
// the other argument good, so the message can only be about that one. All end with status 8,
// unlike a write that fails halfway, which ends with 1.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WriteRefusalTest,
    ::testing::Values(
        RefusalCase{"SourceMissing",
                    [](const Paths& p) {
                      return Args{p.dir + "/none.img", p.target};
                    },
                    "vq2: DIR/none.img: No such file or directory"},
        RefusalCase{"SourceOfAnotherSize",
                    [](const Paths& p) {
                      // Only the size is wrong here: 1000 bytes instead of 1474560, which is 2880
                      // sectors of 512.
                      test::WriteFileBytes(p.dir + "/short.img",
                                           std::vector<uint8_t>(1000, 0));
                      return Args{p.dir + "/short.img", p.target};
                    },
                    "vq2: DIR/short.img: not a VQ2 image: it has 1000 bytes, "
                    "an image has 1474560"},
        RefusalCase{"SourceWithoutAVolume",
                    [](const Paths& p) {
                      // Has the right size, so it passes the size check and is refused for its
                      // missing signature.
                      test::WriteFileBytes(p.dir + "/zeros.img",
                                           std::vector<uint8_t>(kImageSize, 0));
                      return Args{p.dir + "/zeros.img", p.target};
                    },
                    "vq2: DIR/zeros.img: not a VQ2 volume: the boot sector "
                    "has no 55 AA signature (--any-image writes it all the "
                    "same)"},
        RefusalCase{"TargetMissing",
                    [](const Paths& p) {
                      return Args{p.source, p.dir + "/none"};
                    },
                    "vq2: DIR/none: No such file or directory"},
        RefusalCase{"TargetOfAnotherSize",
                    [](const Paths& p) {
                      // Twice the size of an image, 2 * 1474560, so a target that is too large is
                      // refused as well; the image is not written into its first half.
                      test::WriteFileBytes(p.dir + "/big",
                                           std::vector<uint8_t>(2949120, 0));
                      return Args{p.source, p.dir + "/big"};
                    },
                    "vq2: DIR/big: is neither a 1.44 MB floppy disk nor an "
                    "image file: it has 2949120 bytes, a disk has 1474560"},
        RefusalCase{"TargetAFifo",
                    [](const Paths& p) {
                      // EXPECT and not ASSERT, since ASSERT cannot be used in a function that
                      // returns a value. Nobody opens the other end of this FIFO, so a plain
                      // blocking open for reading or writing alone would hang the test.
                      EXPECT_EQ(::mkfifo((p.dir + "/fifo").c_str(), 0600), 0);
                      return Args{p.source, p.dir + "/fifo"};
                    },
                    "vq2: DIR/fifo: is neither a 1.44 MB floppy disk nor an "
                    "image file: it has 0 bytes, a disk has 1474560"},
        RefusalCase{"TargetAFolder",
                    [](const Paths& p) {
                      return Args{p.source, p.dir};
                    },
                    "vq2: DIR: is a folder, not an image file"},
        RefusalCase{"TargetTheSource",
                    [](const Paths& p) {
                      return Args{p.source, p.source};
                    },
                    "vq2: SOURCE: is the image to write"},
        RefusalCase{"TargetTheSourceByALink",
                    [](const Paths& p) {
                      // The link has a path of its own, so comparing the two arguments as text
                      // would not reveal that they lead to the same file.
                      std::filesystem::create_symlink(p.source,
                                                      p.dir + "/link");
                      return Args{p.source, p.dir + "/link"};
                    },
                    "vq2: DIR/link: is the image to write"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WriteCommandTest, ATargetAnotherProgramHoldsIsInUse) {
  host::OpenImage holder;
  // The holder opens the target only for reading, and that is enough to keep the write out.
  ASSERT_TRUE(holder.Open(target_, host::ImageAccess::kRead).ok());
  EXPECT_TRUE(Failed(Write({source_, target_, "--yes"}), 8,
                     "vq2: " + target_ + ": is in use by another program"));
  holder.Close();
  EXPECT_FALSE(Written());
}

TEST_F(WriteCommandTest, ATargetThatCannotBeLockedIsWrittenWithANote) {
  // Stands in for a file system without working locks. A lock that cannot be had at all gives a
  // note and the write goes on, while a lock held by another program, as in the test above,
  // refuses it.
  test::FlockFails no_locks(ENOLCK);
  Vq2Result result = Write({source_, target_});
  EXPECT_EQ(result.status, 0) << result;
  EXPECT_EQ(result.out, "160 tracks written and verified\n");
  EXPECT_EQ(result.err, "vq2: " + target_ +
                            ": the file system cannot lock it; going on "
                            "without the lock\n");
  EXPECT_TRUE(Written());
}

TEST_F(WriteCommandTest, AnImageWithoutAVolumeIsWrittenWhenAskedFor) {
  std::vector<uint8_t> other(kImageSize, 0);
  // 253 does not divide 512, so neighbouring sectors differ and a swapped pair would show: sector
  // 0 begins with 0, sector 1 with 512 % 253 = 6. Bytes 510 and 511 come out as 4 and 5, not 55
  // AA, so this is no volume.
  for (std::size_t i = 0; i < other.size(); ++i) other[i] = i % 253;
  test::WriteFileBytes(source_, other);
  EXPECT_TRUE(Succeeded(Write({source_, target_, "--any-image"}),
                        "160 tracks written and verified\n"));
  // Compared with other, because source_bytes_ still has the image from SetUp.
  EXPECT_EQ(test::ReadFileBytes(target_), other);
}

// A target at fault, what vq2 says and how it ends.
struct FaultCase {
  const char* name;
  bool miswrites;             // keeps other bytes (else a transfer fails)
  // Not looked at when miswrites is set; those rows fill in kWrite only to have a value.
  test::Transfer::Kind kind;  // for a failing transfer: which kind
  bool verify;
  int status;
  const char* err;  // after "vq2: TARGET: "; empty for success
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class WriteFaultTest : public WriteCommandTest,
                       public ::testing::WithParamInterface<FaultCase> {};

TEST_P(WriteFaultTest, NamesTheFirstSectorAtFault) {
  const FaultCase& c = GetParam();
  // The hook puts a faulty device in front of the real target. The return type is written out
  // because the two branches make different classes, from which no common type could be deduced.
  cli::DeviceHook hook =
      [&c](SectorDevice& target) -> std::unique_ptr<SectorDevice> {
    if (c.miswrites) {
      // Two bad sectors, so the test can tell that the first one reached, 700, is reported and
      // that 1000 is never named.
      return std::make_unique<test::MiswritingDevice>(
          target, std::set<uint32_t>{1000, 700});
    }
    return std::make_unique<test::FailingDevice>(
        target, [&c](const test::Transfer& transfer) {
          // Fails any transfer of the chosen kind that includes sector 40, wherever it begins. One
          // of 18 sectors from 36 covers 36..53 and fails, as 36 <= 40 < 54; one from 18 ends at
          // 35 and passes.
          return transfer.kind == c.kind && transfer.first <= 40 &&
                 40 < transfer.first + static_cast<uint32_t>(transfer.count);
        });
  };
  std::vector<std::string> args{source_, target_};
  if (!c.verify) args.emplace_back("--no-verify");

  Vq2Result result = Write(args, "", false, hook);

  // An empty err marks success. It occurs only in a row without verification, so the expected
  // summary can be fixed.
  if (*c.err == '\0') {
    EXPECT_TRUE(Succeeded(result, "160 tracks written\n"));
  } else {
    EXPECT_TRUE(Failed(result, c.status, "vq2: " + target_ + ": " + c.err));
  }
}

// The track counts follow from 18 sectors a track. Sector 40 is in the third track, 36..53, so 2
// are complete before it; sector 700 is in the one that begins at 38 * 18 = 684, so 38 are. That
// those count as verified shows each track being read back before the next is written. In the last
// row the wrong bytes go unnoticed, since nothing is read back.
INSTANTIATE_TEST_SUITE_P(
    Targets, WriteFaultTest,
    ::testing::Values(
        FaultCase{"WriteFails", false, test::Transfer::kWrite, true, 1,
                  "writing sector 40 failed: Input/output error (2 tracks "
                  "written and verified before it)"},
        FaultCase{"WriteFailsUnverified", false, test::Transfer::kWrite, false,
                  1,
                  "writing sector 40 failed: Input/output error (2 tracks "
                  "written before it)"},
        FaultCase{"ReadBackFails", false, test::Transfer::kRead, true, 1,
                  "reading back sector 40 failed: Input/output error (2 "
                  "tracks written and verified before it)"},
        FaultCase{"KeepsOtherBytes", true, test::Transfer::kWrite, true, 1,
                  "verify: sector 700 differs from the image (38 tracks "
                  "written and verified before it)"},
        FaultCase{"KeepsOtherBytesUnverified", true, test::Transfer::kWrite,
                  false, 0, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WriteCommandTest, VerifyAndNoVerifyExcludeEachOther) {
  Vq2Result result = Write({source_, target_, "--verify", "--no-verify"});
  // Status 2, not 8: the arguments contradict each other, whatever the files are like.
  EXPECT_EQ(result.status, 2) << result;
  EXPECT_FALSE(Written());
}

// --- On a medium: a loop device over a file of the test's ----------------

TEST_F(WriteCommandTest, WritesAndVerifiesAMedium) {
  test::LoopDevice loop(target_, false, /*direct_io=*/true);
  VQ2_SET_UP_MEDIUM(loop);
  const std::string device = loop.device().string();
  // The file behind the device is still all zeros, so this first write asks nothing.
  EXPECT_TRUE(
      Succeeded(Write({source_, device}), "160 tracks written and verified\n"));
  // Now it holds a volume: asked about, refused without a terminal.
  EXPECT_TRUE(Failed(Write({source_, device}), 8,
                     "vq2: " + device +
                         ": holds the VQ2 volume 'NEW DISK'; standard input "
                         "is not a terminal to ask on: give --yes to "
                         "overwrite it"));
  // Reads the file behind the device, not the device, so the image must have got through to it.
  // The refused second write has left it alone.
  EXPECT_TRUE(Written());
}

// A medium that cannot be written: how it is set up, and what vq2 says
// after "vq2: DEVICE: ".
struct MediumRefusalCase {
  const char* name;
  bool read_only;
  std::size_t bytes;  // of the file behind the device
  // Exclusive use of the device, not the lock that the test on a held image file relies on.
  bool held;          // another program holds it to itself (O_EXCL)
  const char* err;
};
void PrintTo(const MediumRefusalCase& c, std::ostream* out) { *out << c.name; }

class WriteMediumRefusalTest
    : public WriteCommandTest,
      public ::testing::WithParamInterface<MediumRefusalCase> {};

TEST_P(WriteMediumRefusalTest, WritesNothing) {
  const MediumRefusalCase& c = GetParam();
  // Gives the backing file its size before the loop device is set up over it, replacing the blank
  // target from SetUp.
  test::WriteFileBytes(target_, std::vector<uint8_t>(c.bytes, 0));
  test::LoopDevice loop(target_, c.read_only);
  VQ2_SET_UP_MEDIUM(loop);
  const std::string device = loop.device().string();
  // On Linux, O_EXCL without O_CREAT claims a block device, and a second exclusive open then
  // fails. The descriptor stays open until Write has returned, so the claim lasts for the whole
  // command; -1 means that nobody holds the device.
  const int holder = c.held ? ::open(device.c_str(), O_RDONLY | O_EXCL) : -1;
  if (c.held) {
    ASSERT_GE(holder, 0);
  }

  // With --yes there is no question left to refuse over, so the refusal has to come from the
  // medium.
  Vq2Result result = Write({source_, device, "--yes"});

  if (holder >= 0) ::close(holder);
  EXPECT_TRUE(Failed(result, 8, "vq2: " + device + ": " + c.err));
  // Checked in the backing file, which must still be zeros at its full length.
  EXPECT_EQ(test::ReadFileBytes(target_), std::vector<uint8_t>(c.bytes, 0));
}

// OfAnotherSize has 2000 sectors of 512 bytes, the 1024000 in its message. The other two rows have
// the right size, so that only the write protection or the holder can be the reason.
INSTANTIATE_TEST_SUITE_P(
    Media, WriteMediumRefusalTest,
    ::testing::Values(
        MediumRefusalCase{"WriteProtected", true, kImageSize, false,
                          "is write-protected (Read-only file system): only "
                          "commands that read it work"},
        MediumRefusalCase{"OfAnotherSize", false, 2000 * kSectorSize, false,
                          "is neither a 1.44 MB floppy disk nor an image "
                          "file: it has 1024000 bytes, a disk has 1474560"},
        MediumRefusalCase{"HeldByAnotherProgram", false, kImageSize, true,
                          "is in use by another program"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vq2
