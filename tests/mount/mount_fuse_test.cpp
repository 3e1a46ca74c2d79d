// vq2 mount as a user meets it: the real program mounted through FUSE in a
// temporary folder and driven with cp, mv, diff, ls and df from the shell,
// then unmounted and the image's bytes checked. Where FUSE cannot be used
// here every test says so as skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "volume_invariants.h"
#include "vq2/files.h"
#include "vq2/host/image_device.h"
#include "vq2/lookup.h"
#include "vq2/sector_device.h"
#include "vq2/volume.h"

// Each test gets a temporary folder with a fresh image, which Mount() hands to a spawned program
// that stays in the foreground as the fixture's child process. Mount() returns once the kernel
// lists the mount, the tests then work on it through shell commands whose status and output they
// compare, and Unmount() detaches it and waits for the child to exit. That wait matters, because
// the image, its lock and the log are in their final state only when the process has ended. Some
// tests also read the image file beside a running mount, to learn sector addresses or to check
// what a failed write left there.
extern char** environ;

namespace vq2 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVq2 = VQ2_BINARY;
constexpr const char* kFaultMount = VQ2_FAULT_MOUNT_BINARY;

// Why FUSE mounts cannot be made here; empty when they can.
std::string FuseMissing() {
#ifndef VQ2_HAVE_FUSE
  return "vq2 was built without FUSE (libfuse 3 not found)";
#else
  // Opening the device, not just looking for it, also catches a node that exists but that this
  // user may not open.
  int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  }
  ::close(fd);
  // The helper is looked for along PATH as a shell would do it. An unset PATH leaves the stream
  // empty, so the loop never runs and the helper counts as not installed.
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (::access((fs::path(folder) / "fusermount3").c_str(), X_OK) == 0) {
      return {};
    }
  }
  return "fusermount3 is not installed (Debian package fuse3)";
#endif
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in. Used in SetUp, it
// keeps the test body from running, while TearDown is still called.
#define SKIP_WITHOUT_FUSE()                                      \
  do {                                                           \
    if (std::string missing = FuseMissing(); !missing.empty()) { \
      GTEST_SKIP() << "FUSE mount tests skipped: " << missing;   \
    }                                                            \
  } while (0)

// Wraps text in single quotes so that the shell takes it as one word with nothing expanded.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

// The outcome of one shell command. A status of -1 means that the shell could not be started or
// did not exit normally, so it never equals a real exit status.
struct Shell {
  int status;
  std::string output;  // standard output and error together
};

std::ostream& operator<<(std::ostream& out, const Shell& shell) {
  return out << "status " << shell.status << ":\n" << shell.output;
}

// Runs command with /bin/sh in folder.
Shell RunIn(const fs::path& folder, const std::string& command) {
  // The parentheses make the redirection cover a whole list such as "a && b", not just its last
  // command. If the cd fails, the command is not run in the wrong folder.
  std::string line =
      "cd " + Quote(folder.string()) + " && (" + command + ") 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char buffer[4096];
  // Reading goes on until every holder of the pipe's write end has closed it. A mount that moves
  // to the background must therefore let go of its output, or this loop would not end.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, n);
  }
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Looks for a line of the kernel's mount table with this mount point and the type fuse.vq2, so
// another kind of mount at the same place does not count.
bool IsMountedAt(const fs::path& point) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string field;
    // A varying number of optional fields stands before the "-" that precedes the type, so the
    // type can't be found by a fixed position. The mount point is always the fifth field, hence
    // index 4.
    std::vector<std::string> before;
    while (fields >> field && field != "-") before.push_back(field);
    std::string type;
    fields >> type;
    if (before.size() >= 5 && before[4] == point.string() &&
        type == "fuse.vq2") {
      return true;
    }
  }
  return false;
}

// A temporary folder with an image, a mount point and room for host files.
class MountTest : public ::testing::Test {
 protected:
  // The skip comes first, so point_ stays empty on a machine without FUSE and TearDown knows that
  // there is nothing to unmount.
  void SetUp() override {
    SKIP_WITHOUT_FUSE();
    image_ = dir_ / "v.img";
    point_ = dir_ / "mnt";
    fs::create_directory(point_);
    test::WriteFileBytes(image_, test::NewVolumeBytes());
  }

  // A test that failed half-way still leaves no mount and no process.
  void TearDown() override {
    // The mount goes before its process does: killing the server first would leave a dead mount
    // point in the folder. The z option detaches it even while something still has a file open
    // there. This is also what ends a background mount, which child_ doesn't know.
    if (!point_.empty() && IsMountedAt(point_)) {
      RunIn(dir_.path(), "fusermount3 -uz " + Quote(point_.string()));
    }
    // The guard is needed because kill with pid 0 signals the caller's whole process group, the
    // test included. Waiting afterwards reaps the child, so no zombie is left.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
      child_ = 0;
    }
  }

  // Starts program mount IMAGE MNT -f with more arguments and waits until
  // the mount is there; its standard error goes to log().
  ::testing::AssertionResult Mount(std::vector<std::string> more = {},
                                   const char* program = kVq2) {
    // The strings must stay alive and in place until the spawn, since argv points into them. That
    // is why the extra arguments are inserted before any pointer is taken.
    std::vector<std::string> words{program, "mount", image_.string(),
                                   point_.string(), "-f"};
    words.insert(words.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The child gets a copy of this process's environment and one more variable with the path of
    // the faults file. The test's own environment is not changed.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.push_back("VQ2_TEST_FAULTS=" + (dir_ / "faults").string());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending lets one log collect the messages of several mounts in the same test, so a test
    // that mounts twice checks both with one log() call.
    posix_spawn_file_actions_addopen(&actions, 2, log_path().c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added: descriptor 2 is opened on the log first and
    // then copied to 1. The other way round, standard output would go wherever the test's own
    // standard error goes.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    int spawned = ::posix_spawn(&child_, program, &actions, nullptr,
                                argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself and does not set errno. child_ has no defined
    // value after a failure, so it is cleared before TearDown could signal it.
    if (spawned != 0) {
      child_ = 0;
      return ::testing::AssertionFailure() << "spawn: " << strerror(spawned);
    }
    // Polls up to 500 times with 20 ms between, 10 s in all. Looking for an ended child in each
    // turn reports a refused mount at once, together with its log. After a timeout child_ stays
    // set, and TearDown kills the process.
    for (int i = 0; i < 500; ++i) {
      if (IsMountedAt(point_)) return ::testing::AssertionSuccess();
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = 0;
        return ::testing::AssertionFailure()
               << "the mount ended with status " << WEXITSTATUS(status) << ":\n"
               << log();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << "no mount after 10 s:\n" << log();
  }

  // Unmounts with fusermount3 and waits for the mount to end; its status.
  int Unmount() {
    // Detaching the mount and the end of its process are two events. A failed detach is only an
    // EXPECT, so the wait still takes place and its result is returned.
    Shell unmounted =
        RunIn(dir_.path(), "fusermount3 -u " + Quote(point_.string()));
    EXPECT_EQ(unmounted.status, 0) << unmounted;
    return WaitForChild();
  }

  // Gives the child the same 10 s as Mount() and returns its exit status, or -1 if it was killed
  // by a signal or did not end. With no child to wait for, the loop is passed over and a failure
  // is recorded. Clearing child_ once it is reaped keeps TearDown from signalling a pid that may
  // belong to another process by then.
  int WaitForChild() {
    for (int i = 0; i < 500 && child_ > 0; ++i) {
      int status = 0;
      if (::waitpid(child_, &status, WNOHANG) == child_) {
        child_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the mount did not end";
    return -1;
  }

  // Commands run in the temporary folder, so tests can use short relative names such as mnt/f and
  // src.
  Shell Sh(const std::string& command) { return RunIn(dir_.path(), command); }

  std::vector<uint8_t> Image() { return test::ReadFileBytes(image_); }

  // A log file that doesn't exist reads as an empty string, the same as a mount that said nothing.
  std::string log() const {
    std::ifstream in(log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path log_path() const { return dir_ / "mount.log"; }

  // Replaces the whole list, so an empty string turns all faults off. Tests call it while the
  // mount is running.
  void SetFaults(const std::string& lines) {
    std::ofstream out(dir_ / "faults", std::ios::trunc);
    out << lines;
  }

  // The sector of a member's descriptor, read from the image as it is.
  uint32_t AddressOf(const std::string& path) {
    host::ImageSectorStore store(image_);
    test::FixedServices fixed;
    Volume volume(store, kKivoProfile, fixed.services());
    EXPECT_TRUE(volume.Mount().ok());
    MemberResult member = FindMemberNamed(volume, path);
    EXPECT_TRUE(member.ok()) << path;
    return member.ok() ? member.value.address : 0;
  }

  // A host file of size bytes that differ from file to file.
  void MakeFile(const std::string& name, std::size_t size, unsigned seed) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // The term i / 509 shifts the pattern by one every 509 bytes, so sectors lost or swapped
      // show up in a comparison. With seed 1, bytes 0 and 1 are 1 and 8, and byte 509 is 23 where
      // it would be 22 without the shift.
      bytes[i] = static_cast<uint8_t>((i * 7 + i / 509 + seed) % 253);
    }
    fs::create_directories((dir_ / name).parent_path());
    test::WriteFileBytes(dir_ / name, bytes);
  }

  // A tree of a few levels with files of many sizes, in folder.
  void MakeTree(const std::string& folder) {
    // The sizes lie on both sides of a 512-byte sector: 511 and 512 bytes need one data sector,
    // 513 need two, and an empty file needs none. One name holds spaces and a two-byte UTF-8
    // character. A path that ends in a slash makes an empty directory, and its size is not used.
    const struct {
      const char* path;
      std::size_t size;
    } kFiles[] = {
        {"empty", 0},
        {"one", 1},
        {"a/sector", 512},
        {"a/just-over", 513},
        {"a/b/odd", 511},
        {"a/b/c/deep", 4096},
        {"a/b/c/d/deeper", 70000},
        {"caf\xC3\xA9 au lait.txt", 10000},
        {"e/200k.bin", 200000},
        {"e/f/", 0},
    };
    for (const auto& file : kFiles) {
      std::string path = folder + "/" + file.path;
      if (path.back() == '/') {
        fs::create_directories(dir_ / path);
      } else {
        // The size serves as the seed too, so files of different sizes also start with different
        // bytes here.
        MakeFile(path, file.size, static_cast<unsigned>(file.size));
      }
    }
  }

  // The image as a checker sees it after the mount has ended.
  void ExpectClean() {
    EXPECT_TRUE(test::HoldsTogether(Image()));
    Shell checked =
        Sh(std::string(kVq2) + " check -n " + Quote(image_.string()));
    EXPECT_EQ(checked.status, 0) << checked;
  }

  test::TempDir dir_;
  fs::path image_;
  fs::path point_;
  // The pid of a mount that has not been reaped yet, or 0 when there is none.
  pid_t child_ = 0;
};

// The tree is written under one mount and compared under a second one, so the bytes come from the
// image and not from what the first mount still held in memory.
TEST_F(MountTest, ATreeCopiedInIsSavedAndReadsBackEqual) {
  MakeTree("src");
  ASSERT_TRUE(Mount());
  Shell copied = Sh("cp -r src/. mnt/");
  ASSERT_EQ(copied.status, 0) << copied;
  Shell listed = Sh("ls -l mnt/a");
  EXPECT_EQ(listed.status, 0) << listed;
  EXPECT_NE(listed.output.find("-rw------- 1 "), std::string::npos) << listed;
  EXPECT_NE(listed.output.find(" 513 "), std::string::npos) << listed;
  // With blocks of 512 bytes df counts in sectors, and 1474560 / 512 is the 2880 expected below.
  // tail drops the heading.
  Shell df = Sh("df -B512 --output=source,size mnt | tail -n 1");
  std::istringstream columns(df.output);
  std::string source;
  std::string size;
  columns >> source >> size;
  EXPECT_EQ(source, image_.string()) << df;
  EXPECT_EQ(size, "2880") << df;
  EXPECT_EQ(Unmount(), 0);
  ExpectClean();

  ASSERT_TRUE(Mount());
  Shell compared = Sh("diff -r src mnt");
  EXPECT_EQ(compared.status, 0) << compared;
  EXPECT_EQ(compared.output, "");
  EXPECT_EQ(Unmount(), 0);
  EXPECT_EQ(log(), "");
}

// The same moves are made on a host folder and on the volume, and the two trees must match after
// them. Each move builds on the names left by earlier ones: one becomes uno and then a/bee/uno, so
// the order of the list can't be changed freely.
TEST_F(MountTest, RenamesAndMovesFromTheShell) {
  MakeTree("src");
  ASSERT_TRUE(Mount());
  ASSERT_EQ(Sh("cp -r src/. mnt/").status, 0);
  // mv falls back to copying and deleting when a rename is not possible across file systems, and
  // diff would not notice. Addresses noted before the moves tell a true rename from a copy.
  const uint32_t one = AddressOf("/one");
  const uint32_t c = AddressOf("/a/b/c");
  // The same moves on the host and on the volume.
  const char* kMoves[] = {
      "mv T/one T/uno",                  // a file in its directory
      "mv T/a/b T/a/bee",                // a directory in its directory
      "mv T/uno T/a/bee/uno",            // a file elsewhere
      "mv T/a/bee/c T/moved-c",          // a directory elsewhere
      "mv -f T/a/just-over T/a/sector",  // a file onto a file
      "mv -f T/empty T/moved-c/deep",    // ... in another directory
      "mkdir T/x && mv -T T/e T/x",      // onto an empty directory
  };
  for (const char* move : kMoves) {
    std::string command(move);
    for (const char* root : {"src", "mnt"}) {
      std::string on = command;
      // Puts the folder in place of each T that a slash follows, giving "mv src/one src/uno" from
      // the first entry. The option -T has no slash after it and is left alone.
      for (std::size_t at; (at = on.find("T/")) != std::string::npos;) {
        on.replace(at, 1, root);
      }
      Shell moved = Sh(on);
      EXPECT_EQ(moved.status, 0) << on << ": " << moved;
    }
  }
  Shell compared = Sh("diff -r src mnt");
  EXPECT_EQ(compared.status, 0) << compared;
  // Moved, not copied: a file and a directory keep their descriptors.
  EXPECT_EQ(AddressOf("/a/bee/uno"), one);
  EXPECT_EQ(AddressOf("/moved-c"), c);
  EXPECT_EQ(Unmount(), 0);
  ExpectClean();
  ASSERT_TRUE(Mount());
  compared = Sh("diff -r src mnt");
  EXPECT_EQ(compared.status, 0) << compared;
  EXPECT_EQ(Unmount(), 0);
}

// The kernel keeps what the mount answered for a while; every change made
// through the mount is still seen by the very next stat and listing, each
// probe run in the same shell as its change, at once after it.
TEST_F(MountTest, AChangeThroughTheMountIsSeenAtOnce) {
  ASSERT_TRUE(Mount());
  ASSERT_EQ(Sh("ls -lR mnt").status, 0);  // the kernel now keeps the root
  const std::string kStat = "stat -c '%n %s %a' ";
  const struct {
    const char* change;
    std::string probe;
    std::string shows;
    const char* recorded_at;  // whose inode must be its descriptor now
  } kSteps[] = {
      {"echo hello > mnt/f", kStat + "mnt/f; ls mnt", "mnt/f 6 600\nf\n", "/f"},
      // Asked while open, after a write, the inode is the empty version's
      // recorded at create; the close records a new version under another,
      // which the very next stat shows. (perl: a shell's redirection closes
      // a copy of the descriptor, which records the file before the stat.)
      {"perl -e 'open(my $f, \">\", \"mnt/g\") or die; syswrite($f, \"abc\");"
       " my @open = stat(\"mnt/g\"); close($f) or die;"
       " my @closed = stat(\"mnt/g\"); print \"$open[7] $closed[7] \","
       " ($open[1] == $closed[1] ? \"same\" : \"moved\"), \"\\n\"'",
       kStat + "mnt/g", "3 3 moved\nmnt/g 3 600\n", "/g"},
      {"printf 12 > mnt/f", kStat + "mnt/f", "mnt/f 2 600\n", "/f"},
      {"chmod 644 mnt/f", kStat + "mnt/f", "mnt/f 2 644\n", "/f"},
      {"touch -m -d @1600000000 mnt/f", "stat -c '%n %Y' mnt/f",
       "mnt/f 1600000000\n", "/f"},
      {"mv mnt/f mnt/h", kStat + "mnt/h; ls mnt", "mnt/h 2 644\ng\nh\n", "/h"},
      {"mkdir mnt/D && mv mnt/h mnt/D/", kStat + "mnt/D/h; ls mnt mnt/D",
       "mnt/D/h 2 644\nmnt:\nD\ng\n\nmnt/D:\nh\n", "/D/h"},
      {"mv -f mnt/g mnt/D/h", kStat + "mnt/D/h; ls mnt mnt/D",
       "mnt/D/h 3 600\nmnt:\nD\n\nmnt/D:\nh\n", "/D/h"},
      {"rm mnt/D/h", "ls mnt/D; test -e mnt/D/h || echo gone", "gone\n",
       nullptr},
      {"rmdir mnt/D", "ls -A mnt; test -e mnt/D || echo gone", "gone\n",
       nullptr},
  };
  for (const auto& step : kSteps) {
    Shell probed = Sh(std::string(step.change) + " && " + step.probe);
    EXPECT_EQ(probed.status, 0) << step.change << ": " << probed;
    EXPECT_EQ(probed.output, step.shows) << step.change;
    if (step.recorded_at != nullptr) {
      Shell inode = Sh(std::string("stat -c %i mnt") + step.recorded_at);
      EXPECT_EQ(inode.output,
                std::to_string(AddressOf(step.recorded_at)) + "\n")
          << step.change;
    }
  }
  EXPECT_EQ(Unmount(), 0);
  ExpectClean();
}

TEST_F(MountTest, AFullVolumeRefusesANewVersionAndKeepsThePreviousOne) {
  // 800000 bytes take 1563 data sectors and a descriptor. Two such files would need 3128 sectors
  // of a volume that has 2880, so the new version can't be stored beside the old one.
  MakeFile("old", 800000, 1);
  MakeFile("new", 800000, 2);
  MakeFile("chunk", 30000, 3);
  ASSERT_TRUE(Mount());
  ASSERT_EQ(Sh("cp old mnt/big").status, 0);
  Shell rewritten = Sh("cp new mnt/big");
  EXPECT_NE(rewritten.status, 0);
  EXPECT_NE(rewritten.output.find("No space left on device"), std::string::npos)
      << rewritten;
  // cp truncates an existing target before it writes, yet the old bytes must all be there after
  // the failure.
  EXPECT_EQ(Sh("cmp old mnt/big").status, 0);
  // Fill what is left with small files until the volume says no more.
  Shell filled =
      Sh("i=0; while cp chunk mnt/fill$i; do i=$((i+1)); done; echo $i");
  EXPECT_NE(filled.output.find("No space left on device"), std::string::npos)
      << filled;
  EXPECT_EQ(Unmount(), 0);
  // A write that ran out of room may leave sectors marked used that nothing owns, so leaks are
  // allowed here, but no directory entry may dangle.
  EXPECT_TRUE(test::HoldsTogether(Image(), /*leaks_allowed=*/true));
  ASSERT_TRUE(Mount());
  EXPECT_EQ(Sh("cmp old mnt/big").status, 0);
  EXPECT_EQ(Unmount(), 0);
}

TEST_F(MountTest, AReadOnlyMountRefusesWritesWithErofs) {
  ASSERT_TRUE(Mount());
  ASSERT_EQ(Sh("echo hello > mnt/f && mkdir mnt/d").status, 0);
  EXPECT_EQ(Unmount(), 0);
  // Taken once f and d exist and the writing mount has ended, so any later difference comes from a
  // read-only mount.
  const std::vector<uint8_t> before = Image();
  // The mode 0444 turn comes second, since the mode stays in force until the end of the test.
  for (bool by_mode : {false, true}) {
    SCOPED_TRACE(by_mode ? "the image is mode 0444" : "-o ro");
    if (by_mode) fs::permissions(image_, fs::perms(0444));
    ASSERT_TRUE(by_mode ? Mount() : Mount({"-o", "ro"}));
    // The commands reach the mount by different operations: creating, appending, making and
    // removing a directory, deleting, renaming, and changing mode or times. f and d are there
    // already, so a missing name can't be the reason for a refusal.
    const char* kWrites[] = {
        "touch mnt/new",   "echo more >> mnt/f",
        "mkdir mnt/e",     "rmdir mnt/d",
        "rm mnt/f",        "mv mnt/f mnt/g",
        "chmod 644 mnt/f", "touch -d 2020-01-01 mnt/f",
    };
    for (const char* command : kWrites) {
      Shell refused = Sh(command);
      EXPECT_NE(refused.status, 0) << command;
      EXPECT_NE(refused.output.find("Read-only file system"), std::string::npos)
          << command << ": " << refused;
    }
    EXPECT_EQ(Sh("cat mnt/f").output, "hello\n");
    EXPECT_EQ(Unmount(), 0);
    EXPECT_TRUE(test::BytesEqual(Image(), before));
  }
  // Just one line for two mounts: a read-only mount that was asked for says nothing, one forced by
  // the image's mode explains itself.
  EXPECT_EQ(log(),
            "vq2: " + image_.string() +
                ": the image cannot be written; mounting it read-only\n");
  fs::permissions(image_, fs::perms(0644));
}

TEST_F(MountTest, TheImageIsLockedWhileMounted) {
  ASSERT_TRUE(Mount());
  int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_NE(::flock(fd, LOCK_SH | LOCK_NB), 0);
  fs::create_directory(dir_ / "mnt2");
  Shell second =
      Sh(std::string(kVq2) + " mount " + Quote(image_.string()) + " mnt2");
  EXPECT_EQ(second.status, 1);
  // The lock holder is named by where it is mounted.
  EXPECT_EQ(second.output, "vq2: " + image_.string() + ": is mounted at '" +
                               fs::canonical(dir_ / "mnt").string() +
                               "' (vq2 umount lets it go)\n");
  EXPECT_EQ(Unmount(), 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(MountTest, AnotherVq2WriterIsRefusedWhileMounted) {
  // vq2's sub-commands take the image's lock where the held-open image
  // device is built in; find out first whether this one does.
  test::WriteFileBytes(dir_ / "probe.img", test::NewVolumeBytes());
  ASSERT_EQ(Sh("echo data > host.txt").status, 0);
  int fd = ::open((dir_ / "probe.img").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Shell probe = Sh(std::string(kVq2) + " put probe.img host.txt");
  ::close(fd);
  if (probe.status == 0) {
    GTEST_SKIP() << "vq2 put takes no lock in this build, so it cannot be "
                    "refused while the image is mounted";
  }
  ASSERT_TRUE(Mount());
  // Read after mounting, so that whatever mounting itself may write is not blamed on the refused
  // put.
  const std::vector<uint8_t> before = Image();
  Shell put =
      Sh(std::string(kVq2) + " put " + Quote(image_.string()) + " host.txt");
  EXPECT_NE(put.status, 0) << put;
  EXPECT_TRUE(test::BytesEqual(Image(), before));
  EXPECT_EQ(Unmount(), 0);
}

TEST_F(MountTest, FaultsComeBackAsEioAndLeaveNoEntryDangling) {
  MakeFile("f", 5000, 1);
  MakeFile("D/g", 3000, 2);
  MakeFile("other", 4000, 3);
  ASSERT_TRUE(Mount({}, kFaultMount));
  ASSERT_EQ(Sh("cp f mnt/f && cp -r D mnt/D").status, 0);
  // Both addresses hold for all the cases: the failed new version of f must leave the old one
  // where it is, and the delete that removes f comes last.
  uint32_t f = AddressOf("/f");
  uint32_t d = AddressOf("/D");

  // A line of faults names the operation and the first and last sector it strikes. On this volume
  // the MAT is sector 1, the DAT sectors 2 to 7, as 2880 one-byte entries need six sectors, and
  // the root's entries are in sector 9. A member's data follows its descriptor, so f + 3 is the
  // third data sector of f.
  const struct {
    const char* what;
    std::string faults;
    const char* command;
  } kCases[] = {
      // The read comes first: a file whose close failed may be held open
      // by the mount for a moment after, and read from there.
      {"a read, a data sector failing",
       "read " + std::to_string(f + 3) + " " + std::to_string(f + 3) + "\n",
       "cat mnt/f > out"},
      {"a new file, the root's data sector failing", "write 9 9\n",
       "cp other mnt/new"},
      {"a new directory, the DAT failing", "write 2 7\n", "mkdir mnt/E"},
      {"a new version, the MAT failing", "write 1 1\n", "cp other mnt/f"},
      {"a new file in /D, its data sector failing",
       "write " + std::to_string(d + 1) + " " + std::to_string(d + 1) + "\n",
       "cp other mnt/D/h"},
      {"a delete, the FDT failing",
       "write " + std::to_string(f) + " " + std::to_string(f) + "\n",
       "rm mnt/f"},
  };
  for (const auto& c : kCases) {
    SetFaults(c.faults);
    Shell failed = Sh(c.command);
    EXPECT_NE(failed.status, 0) << c.what;
    EXPECT_NE(failed.output.find("Input/output error"), std::string::npos)
        << c.what << ": " << failed;
    // The faults are lifted before the next case, so each failure has a single cause.
    SetFaults("");
    EXPECT_TRUE(test::HoldsTogether(Image(), /*leaks_allowed=*/true)) << c.what;
  }
  // The delete failed after the slot went: f is gone, its sectors are
  // left for a checker; everything else is as it was.
  Shell listed = Sh("ls mnt mnt/D");
  EXPECT_EQ(listed.output, "mnt:\nD\n\nmnt/D:\ng\n") << listed;
  EXPECT_EQ(Sh("cmp D/g mnt/D/g").status, 0);
  EXPECT_EQ(Unmount(), 0);
  EXPECT_TRUE(test::HoldsTogether(Image(), /*leaks_allowed=*/true));
}

TEST_F(MountTest, MembersNoHostNameCanStandForAreReportedOnce) {
  {
    host::ImageSectorStore store(image_);
    test::FixedServices fixed;
    Volume volume(store, kKivoProfile, fixed.services());
    ASSERT_TRUE(volume.Mount().ok());
    for (const char* name : {"ok", "a/b", "ok"}) {
      RecordRequest request{test::BytesSource({'x'}), 1, name,
                            CurrentDirectory(volume), kKivoProfile.file};
      ASSERT_TRUE(RecordFile(volume, request).ok()) << name;
    }
  }
  ASSERT_TRUE(Mount());
  EXPECT_EQ(Sh("ls -a mnt").output, ".\n..\nok\n");
  EXPECT_EQ(Sh("ls -a mnt").output, ".\n..\nok\n");
  EXPECT_EQ(Unmount(), 0);
  const std::string prefix = "vq2: " + image_.string() + ": /: ";
  EXPECT_EQ(log(), prefix +
                       "the member at sector 12 is not shown: its name 'a/b' "
                       "cannot be a host file name\n" +
                       prefix +
                       "the member at sector 14 is not shown: an earlier "
                       "member has the same name 'ok'\n");
}

// A member hidden behind an earlier one of the same name shows as soon as
// a rename or a removal through the mount uncovers it, though the kernel
// keeps what it was told of the name.
TEST_F(MountTest, AMemberUncoveredByAChangeShowsAtOnce) {
  {
    host::ImageSectorStore store(image_);
    test::FixedServices fixed;
    Volume volume(store, kKivoProfile, fixed.services());
    ASSERT_TRUE(volume.Mount().ok());
    for (uint8_t content : {'a', 'b', 'c'}) {
      RecordRequest request{test::BytesSource({content}), 1, "ok",
                            CurrentDirectory(volume), kKivoProfile.file};
      ASSERT_TRUE(RecordFile(volume, request).ok());
    }
  }
  ASSERT_TRUE(Mount());
  EXPECT_EQ(Sh("cat mnt/ok; test -e mnt/ok2 || echo none").output, "anone\n");
  EXPECT_EQ(Sh("mv mnt/ok mnt/ok2 && cat mnt/ok mnt/ok2").output, "ba");
  EXPECT_EQ(Sh("rm mnt/ok && cat mnt/ok").output, "c");
  EXPECT_EQ(Sh("ls mnt").output, "ok\nok2\n");
  EXPECT_EQ(Unmount(), 0);
}

TEST_F(MountTest, InTheBackgroundUntilVq2UmountLetsTheImageGo) {
  // Without -f the command returns while the mount lives on, so child_ stays 0 and no exit status
  // can be collected.
  Shell mounted = Sh(std::string(kVq2) + " mount v.img mnt");
  ASSERT_EQ(mounted.status, 0) << mounted;
  EXPECT_EQ(mounted.output, "");
  EXPECT_TRUE(IsMountedAt(point_));
  ASSERT_EQ(Sh("echo hello > mnt/hello.txt").status, 0);

  // The folder holds the mount point but is not one itself, so umount must not act on the mount
  // below it.
  Shell not_ours =
      Sh(std::string(kVq2) + " umount " + Quote(dir_.path().string()));
  EXPECT_EQ(not_ours.status, 1);
  EXPECT_EQ(not_ours.output, "vq2: " + dir_.path().string() +
                                 ": no vq2 volume is mounted here\n");
  Shell unmounted = Sh(std::string(kVq2) + " umount mnt");
  EXPECT_EQ(unmounted.status, 0) << unmounted;
  EXPECT_FALSE(IsMountedAt(point_));
  // The image is free at once for the next command.
  int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  // An exclusive lock without waiting succeeds only if umount returned after the background
  // process had let go of the image.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
  Shell ls = Sh(std::string(kVq2) + " ls v.img");
  EXPECT_EQ(ls.status, 0) << ls;
  EXPECT_NE(ls.output.find(" File rw-------          6 "), std::string::npos)
      << ls;
  EXPECT_NE(ls.output.find(" hello.txt\n"), std::string::npos) << ls;
  ExpectClean();
}

TEST_F(MountTest, WhatCannotBeMountedIsRefused) {
  test::WriteFileBytes(dir_ / "short.img", std::vector<uint8_t>(1000));
  // The right size with nothing in it gets past the length check, so the boot sector has to be
  // what refuses it.
  test::WriteFileBytes(dir_ / "zero.img", std::vector<uint8_t>(kImageSize));
  ASSERT_EQ(Sh("touch plain").status, 0);
  const struct {
    const char* arguments;
    std::string says;
  } kCases[] = {
      {"missing.img mnt", "vq2: missing.img: No such file or directory"},
      {"short.img mnt",
       "vq2: short.img: not a VQ2 image: it has 1000 bytes, an image has "
       "1474560"},
      // As every other command says it.
      {"zero.img mnt",
       "vq2: zero.img: not a VQ2 volume: the boot sector has no 55 AA "
       "signature"},
      {"v.img plain", "vq2: plain: not a directory"},
      {"v.img nowhere", "vq2: nowhere: No such file or directory"},
  };
  for (const auto& c : kCases) {
    Shell refused = Sh(std::string(kVq2) + " mount " + c.arguments);
    EXPECT_EQ(refused.status, 1) << c.arguments;
    EXPECT_EQ(refused.output, c.says + "\n") << c.arguments;
    EXPECT_FALSE(IsMountedAt(point_));
  }
}

}  // namespace
}  // namespace vq2
