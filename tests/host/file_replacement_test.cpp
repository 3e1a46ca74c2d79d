// The safe writer against every kind of name it can be handed: a new file, a
// regular file, a link, a FIFO, a device, a folder; what a failure leaves;
// and the replacement's own calls.
#include "vq2/host/file_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host_bench.h"
#include "test_support.h"

namespace vq2::host {
namespace {

namespace fs = std::filesystem;
using test::BytesEqual;
using test::Entries;
using test::FifoReader;
using test::FileSizeLimit;
using test::Hex;
using test::HostPattern;
using test::ReadFileBytes;
using test::WriteFileBytes;

// Uses lstat, so a link reports itself and not what it names; the checks that a FIFO or device is
// still one depend on that. A failed call is recorded without stopping the test, since ASSERT_EQ
// cannot be used in a function that returns a value, and the zeroed struct that comes back then
// matches no file type.
struct stat LinkStat(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits, so the
// result compares directly with an octal mode. Given a link it would report the link's own mode,
// so callers pass the file behind it.
mode_t ModeOf(const fs::path& path) { return LinkStat(path).st_mode & 07777; }

// Sets the umask while it lives.
class Umask {
 public:
  // umask can only be read by setting it, so one call both installs the new mask and yields the
  // one to put back. The mask belongs to the whole process, hence the restore on every way out of
  // the scope.
  explicit Umask(mode_t mask) : previous_(::umask(mask)) {}
  ~Umask() { ::umask(previous_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t previous_;
};

// --- One call, every kind of target ------------------------------------------

const std::vector<uint8_t> kOld = HostPattern(3000, 7);
// Shorter than kOld and made from another seed: the first bytes are 3 and 7. Writing over the old
// file in place would leave 2000 of its bytes behind, which the comparison of whole contents
// catches.
const std::vector<uint8_t> kNew = HostPattern(1000, 3);

struct TargetCase {
  // Doubles as the last part of the test's name, so it must be unique among the rows and hold only
  // letters and digits.
  const char* label;
  // Makes what the target names in folder; returns the target.
  std::function<fs::path(const fs::path& folder)> make;
  // What ReplaceHostFile returns: 0 when the bytes were written, otherwise an errno value.
  int expected;
  // Checks the folder afterwards; the umask is 027.
  std::function<void(const fs::path& folder)> check;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.label; }

class ReplaceTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ReplaceTargetTest, WritesWhatTheNameStandsFor) {
  const TargetCase& c = GetParam();
  test::TempDir dir;
  const fs::path target = c.make(dir.path());
  // Set only after make has run, so that the mask bears on the files the call creates and not on
  // the setup. It is still in force while check runs.
  Umask mask(027);
  EXPECT_EQ(ReplaceHostFile(target, kNew), c.expected);
  c.check(dir.path());
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReplaceTargetTest,
    ::testing::Values(
        TargetCase{"NewFile", [](const fs::path& d) { return d / "f"; }, 0,
                   [](const fs::path& d) {
                     EXPECT_TRUE(BytesEqual(ReadFileBytes(d / "f"), kNew));
                     // A new file gets what the umask leaves of 0666: 0666 & ~027 = 0640.
                     EXPECT_EQ(ModeOf(d / "f"), 0640u);
                     // Comparing the whole listing, and not just looking for f, also shows that no
                     // temporary file stayed behind.
                     EXPECT_EQ(Entries(d), std::vector<std::string>{"f"});
                   }},
        // Replaced whole, not written over: a longer old file leaves no tail.
        TargetCase{"RegularFile",
                   [](const fs::path& d) {
                     WriteFileBytes(d / "f", kOld);
                     ::chmod((d / "f").c_str(), 0604);
                     return d / "f";
                   },
                   0,
                   [](const fs::path& d) {
                     EXPECT_TRUE(BytesEqual(ReadFileBytes(d / "f"), kNew));
                     // The old file's mode is carried over past the umask: 0604 & ~027 would be
                     // 0600, so a mode filtered by the mask would fail here.
                     EXPECT_EQ(ModeOf(d / "f"), 0604u);
                     EXPECT_EQ(Entries(d), std::vector<std::string>{"f"});
                   }},
        // The link stays; the file it names is replaced in its own folder.
        TargetCase{
            "LinkToAFile",
            [](const fs::path& d) {
              fs::create_directory(d / "real");
              WriteFileBytes(d / "real" / "f", kOld);
              ::chmod((d / "real" / "f").c_str(), 0600);
              // The link's text is relative and must be resolved against the folder that holds the
              // link, not against the working directory.
              fs::create_symlink("real/f", d / "link");
              return d / "link";
            },
            0,
            [](const fs::path& d) {
              EXPECT_TRUE(fs::is_symlink(d / "link"));
              EXPECT_EQ(fs::read_symlink(d / "link"), "real/f");
              EXPECT_TRUE(BytesEqual(ReadFileBytes(d / "real" / "f"), kNew));
              EXPECT_EQ(ModeOf(d / "real" / "f"), 0600u);
              // Both folders are listed, because a leftover temporary could lie beside the link or
              // beside the file it names.
              EXPECT_EQ(Entries(d), (std::vector<std::string>{"link", "real"}));
              EXPECT_EQ(Entries(d / "real"), std::vector<std::string>{"f"});
            }},
        // A chain of links, the last one absolute.
        TargetCase{"LinkToALink",
                   [](const fs::path& d) {
                     WriteFileBytes(d / "f", kOld);
                     fs::create_symlink(d / "f", d / "second");
                     // Resolving takes two steps of different kinds: first leads to second within
                     // the same folder, and second then gives a full path that replaces everything
                     // before it.
                     fs::create_symlink("second", d / "first");
                     return d / "first";
                   },
                   0,
                   [](const fs::path& d) {
                     EXPECT_TRUE(fs::is_symlink(d / "first"));
                     EXPECT_TRUE(fs::is_symlink(d / "second"));
                     EXPECT_TRUE(BytesEqual(ReadFileBytes(d / "f"), kNew));
                   }},
        // The file a dangling link names is made, a new file.
        TargetCase{
            "DanglingLink",
            [](const fs::path& d) {
              fs::create_symlink("made", d / "link");
              return d / "link";
            },
            0,
            [](const fs::path& d) {
              EXPECT_TRUE(fs::is_symlink(d / "link"));
              EXPECT_TRUE(BytesEqual(ReadFileBytes(d / "made"), kNew));
              // The mode comes from the umask, as for any new file; the link's own mode plays no
              // part.
              EXPECT_EQ(ModeOf(d / "made"), 0640u);
              EXPECT_EQ(Entries(d), (std::vector<std::string>{"link", "made"}));
            }},
        TargetCase{"Folder",
                   [](const fs::path& d) {
                     fs::create_directory(d / "f");
                     return d / "f";
                   },
                   EISDIR,
                   [](const fs::path& d) {
                     // Nothing may be left inside the refused folder, and the next check shows
                     // nothing beside it either.
                     EXPECT_TRUE(fs::is_empty(d / "f"));
                     EXPECT_EQ(Entries(d), std::vector<std::string>{"f"});
                   }},
        TargetCase{"LinkToAFolder",
                   [](const fs::path& d) {
                     fs::create_directory(d / "f");
                     fs::create_directory_symlink("f", d / "link");
                     return d / "link";
                   },
                   EISDIR,
                   [](const fs::path& d) {
                     EXPECT_TRUE(fs::is_symlink(d / "link"));
                     EXPECT_TRUE(fs::is_empty(d / "f"));
                   }},
        TargetCase{"PathEndingInASeparator",
                   [](const fs::path& d) { return d / "f" / ""; }, EISDIR,
                   [](const fs::path& d) { EXPECT_TRUE(fs::is_empty(d)); }},
        TargetCase{
            "LinksInACircle",
            [](const fs::path& d) {
              // a names b and b names a, so following them never reaches a file. The walk has to
              // give up with ELOOP instead of running on.
              fs::create_symlink("b", d / "a");
              fs::create_symlink("a", d / "b");
              return d / "a";
            },
            ELOOP,
            [](const fs::path& d) {
              EXPECT_EQ(Entries(d), (std::vector<std::string>{"a", "b"}));
            }},
        TargetCase{"MissingFolder",
                   [](const fs::path& d) { return d / "absent" / "f"; }, ENOENT,
                   [](const fs::path& d) { EXPECT_TRUE(fs::is_empty(d)); }},
        TargetCase{"EmptyPath", [](const fs::path&) { return fs::path(); },
                   ENOENT,
                   [](const fs::path& d) { EXPECT_TRUE(fs::is_empty(d)); }}),
    [](const auto& row) { return std::string(row.param.label); });

// --- What is written through
// ---------------------------------------------------

TEST(ReplaceHostFileTest, AFifoIsWrittenThroughAndStaysAFifo) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More than a pipe holds at once, so that the writes must wait for the
  // reader.
  const std::vector<uint8_t> bytes = HostPattern(300000, 5);
  // Made before the call, so the FIFO already has a reader when the writer opens it, and the
  // reader's thread drains it while the writer is still busy.
  FifoReader reader(fifo);

  EXPECT_EQ(ReplaceHostFile(fifo, bytes), 0);
  // Bytes joins the reader's thread, which ends at end of file, so the comparison sees everything
  // that was sent.
  EXPECT_TRUE(BytesEqual(reader.Bytes(), bytes));
  EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"pipe"});
}

TEST(ReplaceHostFileTest, AFifoWhoseReaderGoesIsEpipeAndTheProgramGoesOn) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    // The inner scope joins the quitter's thread before the signal checks. The 1 << 20 bytes are
    // sixteen times the 64 KiB a pipe takes, so the writer is still at work when the reader
    // closes.
    test::FifoQuitter reader(fifo);
    // A pipe takes 64 KiB before a writer waits, so a reader that reads
    // nothing is gone long before the last byte.
    EXPECT_EQ(ReplaceHostFile(fifo, HostPattern(1 << 20)), EPIPE);
  }
  // SIGPIPE was neither delivered (the test would have ended) nor left
  // pending.
  sigset_t pending;
  sigemptyset(&pending);
  // A SIGPIPE that was blocked during the write but not consumed would show up here, and would
  // strike once it was unblocked.
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));
}

TEST(ReplaceHostFileTest, ADeviceIsWrittenThroughAndStaysADevice) {
  test::TempDir dir;
  // The numbers of the null device, made inside the temporary folder.
  const fs::path device = dir / "null";
  // Making a device node needs a privilege that many test environments lack, so a refusal skips
  // the test instead of failing it.
  if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod: " << std::strerror(errno);
  }
  fs::create_symlink("null", dir / "link");

  EXPECT_EQ(ReplaceHostFile(device, HostPattern(5000)), 0);
  EXPECT_EQ(ReplaceHostFile(dir / "link", HostPattern(100)), 0);
  struct stat info = LinkStat(device);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  // st_rdev is the number of the device a node stands for; a regular file renamed over the node
  // would fail both this check and the one for its type.
  EXPECT_EQ(info.st_rdev, ::makedev(1, 3));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"link", "null"}));
}

// --- Failures ---------------------------------------------------------------

TEST(ReplaceHostFileTest, AFailedWriteLeavesTheTargetAsItWasAndNoTemporary) {
  test::TempDir dir;
  WriteFileBytes(dir / "old", kOld);
  fs::create_symlink("old", dir / "link");
  {
    // 500 bytes is less than the 1000 of kNew, so none of the three writes can complete. The
    // 3000-byte old file is written before the limit starts, as it would exceed it too.
    FileSizeLimit limit(500);
    EXPECT_EQ(ReplaceHostFile(dir / "old", kNew), EFBIG);
    EXPECT_EQ(ReplaceHostFile(dir / "link", kNew), EFBIG);
    EXPECT_EQ(ReplaceHostFile(dir / "new", kNew), EFBIG);
  }
  EXPECT_TRUE(BytesEqual(ReadFileBytes(dir / "old"), kOld));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  // The name new is absent: a failed write to a name that did not exist leaves no file under it,
  // not even a partial one.
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"link", "old"}));
}

TEST(ReplaceHostFileTest, AReadOnlyFolderRefusesTheNewFileAndKeepsTheOld) {
  test::TempDir dir;
  const fs::path folder = dir / "locked";
  fs::create_directory(folder);
  WriteFileBytes(folder / "f", kOld);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The file itself is writable by anyone, so the refusal can only come from the folder, whose
  // mode 0555 forbids making a new file in it.
  ASSERT_EQ(::chmod((folder / "f").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);

  // Root passes over permission bits, so the call has to run as an ordinary user. The outcome
  // comes back as a number: 0 for the expected EACCES, 1 for anything else.
  const int status = test::AsOrdinaryUser([&folder] {
    return ReplaceHostFile(folder / "f", kNew) == EACCES ? 0 : 1;
  });
  ::chmod(folder.c_str(), 0755);
  // The skip returns from the test at once, so the folder's mode has to be put back before it.
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << "not EACCES";
  EXPECT_TRUE(BytesEqual(ReadFileBytes(folder / "f"), kOld));
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"f"});
}

TEST(ReplaceHostFileTest, AFileTheCallerMayNotWriteIsRefusedNotRenamedOver) {
  // The folder lets anyone make and rename files; the file is root's, 0444.
  test::TempDir dir;
  WriteFileBytes(dir / "f", kOld);
  fs::create_symlink("f", dir / "link");
  ASSERT_EQ(::chmod((dir / "f").c_str(), 0444), 0);
  // Renaming over a file needs write permission on the folder only, so here a rename would succeed
  // despite the file's 0444. EACCES therefore shows that the file's own permission is respected.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);

  // Each step returns its own number, so the status printed on failure tells which call went
  // wrong: 1 the file, 2 the link to it, 3 the new name.
  const int status = test::AsOrdinaryUser([&dir] {
    if (ReplaceHostFile(dir / "f", kNew) != EACCES) return 1;
    if (ReplaceHostFile(dir / "link", kNew) != EACCES) return 2;
    // The folder itself is writable: a new name is written.
    return ReplaceHostFile(dir / "new", kNew) == 0 ? 0 : 3;
  });
  ::chmod(dir.path().c_str(), 0700);
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0) << "case " << status << " not as expected";
  EXPECT_TRUE(BytesEqual(ReadFileBytes(dir / "f"), kOld));
  EXPECT_EQ(fs::status(dir / "f").permissions(), fs::perms(0444));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"f", "link", "new"}));
}

// --- The replacement's own calls
// ----------------------------------------------

TEST(FileReplacementTest, NothingReachesTheTargetBeforeCommit) {
  test::TempDir dir;
  WriteFileBytes(dir / "f", kOld);
  {
    // The inner scope ends without Commit or Abandon, so the destructor alone has to discard the
    // new file.
    FileReplacement replacement(dir / "f");
    ASSERT_EQ(replacement.Open(), 0);
    EXPECT_FALSE(replacement.writes_through());
    EXPECT_EQ(replacement.destination(), dir / "f");
    ASSERT_EQ(replacement.Write(kNew), 0);
    EXPECT_TRUE(BytesEqual(ReadFileBytes(dir / "f"), kOld));
    // Only the count is checked, so the test does not depend on the temporary's name: f and one
    // more.
    EXPECT_EQ(Entries(dir.path()).size(), 2u) << "the new file beside it";
  }
  // Abandoned when it went.
  EXPECT_TRUE(BytesEqual(ReadFileBytes(dir / "f"), kOld));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"});

  FileReplacement replacement(dir / "f", Sync::kNone);
  ASSERT_EQ(replacement.Open(), 0);
  ASSERT_EQ(replacement.Write(kNew), 0);
  replacement.Abandon();
  // Abandon closes the replacement for good: a later Commit is refused as on one that is not open,
  // and the old file stays.
  EXPECT_EQ(replacement.Commit(), EBADF);
  EXPECT_TRUE(BytesEqual(ReadFileBytes(dir / "f"), kOld));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"});
}

TEST(FileReplacementTest, WritesAtOffsetsAndReadsThemBack) {
  test::TempDir dir;
  FileReplacement replacement(dir / "f", Sync::kNone);
  EXPECT_EQ(replacement.Write(kNew), EBADF) << "not open";
  ASSERT_EQ(replacement.Open(), 0);
  // Writing at 10 in an empty file leaves bytes 0 to 9 as a gap that reads as zeros; the next call
  // then fills in byte 2.
  ASSERT_EQ(replacement.WriteAt(10, Hex("0A 0B")), 0);
  ASSERT_EQ(replacement.WriteAt(2, Hex("02")), 0);
  // Write goes on from the end of the file, not from the last WriteAt: the byte lands at 12 and
  // not at 3, which makes the size 13.
  ASSERT_EQ(replacement.Write(Hex("0C")), 0);
  EXPECT_EQ(replacement.size(), 13u);

  // Three bytes longer than the file and filled with 0xEE, so that the zeros at 13 to 15 prove
  // that ReadAt clears what lies past the end.
  std::vector<uint8_t> back(16, 0xEE);
  ASSERT_EQ(replacement.ReadAt(0, back), 0);
  EXPECT_EQ(back, Hex("00 00 02 00 00 00 00 00 00 00 0A 0B 0C 00 00 00"));

  ASSERT_EQ(replacement.Commit(), 0);
  // The zeros that padded the read are not part of the file, which has 13 bytes.
  EXPECT_EQ(ReadFileBytes(dir / "f"),
            Hex("00 00 02 00 00 00 00 00 00 00 0A 0B 0C"));
  EXPECT_EQ(replacement.Commit(), EBADF) << "committed once only";
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"f"});
}

TEST(FileReplacementTest, AFifoTakesItsBytesInOrderOnly) {
  test::TempDir dir;
  const fs::path fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FifoReader reader(fifo);

  FileReplacement replacement(fifo);
  ASSERT_EQ(replacement.Open(), 0);
  EXPECT_TRUE(replacement.writes_through());
  ASSERT_EQ(replacement.WriteAt(0, Hex("01 02")), 0);
  // After two bytes the only offset a FIFO can take is 2. Offset 5 would leave a gap and offset 0
  // would go back, so both give ESPIPE, and neither moves the position: the write at 2 still
  // succeeds.
  EXPECT_EQ(replacement.WriteAt(5, Hex("05")), ESPIPE);
  EXPECT_EQ(replacement.WriteAt(0, Hex("00")), ESPIPE);
  ASSERT_EQ(replacement.WriteAt(2, Hex("03")), 0);
  std::vector<uint8_t> back(2);
  EXPECT_EQ(replacement.ReadAt(0, back), EBADF);
  // Must come before Bytes, which waits for the writer to close. The replacement lives to the end
  // of the test, so without the commit the reader would wait out its ten seconds.
  ASSERT_EQ(replacement.Commit(), 0);

  EXPECT_EQ(reader.Bytes(), Hex("01 02 03"));
  EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));
}

}  // namespace
}  // namespace vq2::host
