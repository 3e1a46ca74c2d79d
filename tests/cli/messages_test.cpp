// vq2's messages name the object a failure is about and its cause: a host
// file by its path, a folder given as an image, the mount that holds an
// image, the sizes a space refusal had, the sub-command a usage error is in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "mount_table.h"
#include "test_support.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

namespace fs = std::filesystem;
using test::Failed;
using test::Succeeded;
using test::Vq2;

// Runs vq2 commands against a fresh image and checks the exit status and the text they give,
// mostly for commands that must fail. Each test gets its own volume from SetUp, builds the state
// it needs with commands that have to succeed, then provokes the failure. Host files and the image
// share one temporary folder, so expected messages are put together from the same paths that were
// passed as arguments. The last test runs no command: it feeds a made-up mount table to the lookup
// functions directly.
class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = Path("v.img");
    test::WriteFileBytes(image_, test::NewVolumeBytes());
  }
  // Only builds the path and creates nothing, so it also serves for files that must be absent.
  std::string Path(const std::string& name) const {
    return (dir_ / name).string();
  }
  // Returns the path so that the call can stand inside an argument list; the file exists before
  // the command runs.
  std::string Host(const std::string& name, std::size_t size) const {
    test::WriteFileBytes(Path(name), std::vector<uint8_t>(size, 'x'));
    return Path(name);
  }

  test::TempDir dir_;
  std::string image_;
};

TEST_F(MessagesTest, AHostFileThatFailsIsNamedByItsPathNotTheImage) {
  const std::string absent = Path("absent");
  // Opens with the quote that closes the path, so each case can append it straight to the name.
  const std::string no_such = "': No such file or directory";
  Host("F", 5);
  // Puts /F on the volume so that the get case below gets as far as writing the host file.
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, Path("F"), "/F"})));
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"put", image_, absent, "/X"}, "vq2: cannot read '" + absent + no_such},
      {{"startup", image_, "set", absent},
       "vq2: cannot read '" + absent + no_such},
      {{"batch", image_, "-f", absent},
       "vq2: cannot read '" + absent + no_such},
      {{"get", image_, "/F", absent + "/F"},
       "vq2: cannot write '" + absent + "/F" + no_such},
  };
  // Taken after the put of /F, so the comparison at the end covers the failing commands alone.
  const std::vector<uint8_t> before = test::ReadFileBytes(image_);
  for (const Case& c : cases) {
    EXPECT_TRUE(Failed(Vq2(c.args), 1, c.says)) << c.args[0];
  }
  EXPECT_TRUE(test::BytesEqual(test::ReadFileBytes(image_), before));
}

TEST_F(MessagesTest, AFolderTheUserMayNotWriteIsNamed) {
  Host("F", 5);
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, Path("F"), "/copyright"})));
  fs::create_directory(Path("rodir"));
  // Mode 0555 lets the folder be entered but not written. Root ignores these bits, hence the run
  // as an ordinary user below.
  ASSERT_EQ(::chmod(Path("rodir").c_str(), 0555), 0);
  // The ordinary user must still pass through the temporary folder and read the image, or the
  // command would fail for another reason.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(image_.c_str(), 0644), 0);
  const fs::path cwd = fs::current_path();
  // Makes the relative "rodir" resolve, so the message can be compared with a path free of the
  // temporary folder's name.
  fs::current_path(dir_.path());
  const int status = test::AsOrdinaryUser([&] {
    test::Vq2Result got = Vq2({"get", image_, "/copyright", "rodir"});
    return got.status == 1 &&
                   got.err ==
                       "vq2: cannot write 'rodir/copyright': Permission "
                       "denied\n"
               ? 0
               : 1;
  });
  // Restored before any check that can leave the test, since the working directory belongs to the
  // whole process.
  fs::current_path(cwd);
  if (status == test::kCannotDropRoot) GTEST_SKIP() << "could not give up root";
  EXPECT_EQ(status, 0);
}

TEST_F(MessagesTest, AFolderGivenAsTheImageIsCalledAFolder) {
  const std::string folder = Path("folder");
  fs::create_directory(folder);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"ls", folder},
        std::vector<std::string>{"mkdir", folder, "/D"}}) {
    EXPECT_TRUE(Failed(Vq2(args), 1,
                       "vq2: " + folder + ": is a folder, not an image file"))
        << args[0];
  }
}

TEST_F(MessagesTest, ARefusalForWantOfSpaceGivesTheSizes) {
  // One file leaves two free sectors: too few for a directory (three).
  ASSERT_TRUE(Succeeded(Vq2({"put", image_, Host("big", 2867 * 512), "/BIG"})));
  // The refused mkdir must take no sectors: the put after it still expects 2 free.
  EXPECT_TRUE(Failed(Vq2({"mkdir", image_, "/D"}), 1,
                     "vq2: " + image_ +
                         ": cannot make '/D': not enough free space: 3 "
                         "sectors needed, 2 free, largest free run 2"));
  // 513 bytes need two 512-byte data sectors, and the file's descriptor makes three.
  EXPECT_TRUE(Failed(Vq2({"put", image_, Host("two", 513), "/TWO"}), 1,
                     "vq2: " + image_ +
                         ": not enough free space: 3 sectors needed, 2 "
                         "free, largest free run 2"));
}

TEST_F(MessagesTest, AFullDirectoryNamesItselfAndTheRefusedMember) {
  ASSERT_TRUE(Succeeded(Vq2({"mkdir", image_, "/DOCS"})));
  const std::string empty = Host("E", 0);
  std::ostringstream script;
  // Empty files F0 to F127 use up the directory's 128 slots while leaving free sectors, so the
  // refusal is about slots and not space.
  for (int i = 0; i < 128; ++i)
    script << "put " << empty << " /DOCS/F" << i << "\n";
  const std::string lines = script.str();
  test::WriteFileBytes(Path("fill"),
                       std::vector<uint8_t>(lines.begin(), lines.end()));
  ASSERT_TRUE(Succeeded(Vq2({"batch", image_, "-f", Path("fill")})));
  EXPECT_TRUE(
      Failed(Vq2({"put", image_, Host("X.TXT", 3), "/DOCS"}), 1,
             "vq2: " + image_ + ": '/DOCS' is full: no free slot for 'X.TXT'"));
  // A folder put with -r needs a slot in /DOCS as well, even with nothing in it.
  fs::create_directory(Path("SUB"));
  EXPECT_TRUE(
      Failed(Vq2({"put", "-r", image_, Path("SUB"), "/DOCS"}), 1,
             "vq2: " + image_ + ": '/DOCS' is full: no free slot for 'SUB'"));
}

TEST_F(MessagesTest, OptionsTheHelpListsAreTakenWhereverTheyStand) {
  fs::create_directory(Path("tree"));
  Host("tree/a", 7);
  // --sync after the sub-command, -R for -r.
  ASSERT_TRUE(
      Succeeded(Vq2({"put", image_, "-R", Path("tree"), "/", "--sync"})));
  fs::create_directory(Path("out"));
  ASSERT_TRUE(Succeeded(Vq2({"get", "-R", image_, "/tree", Path("out")})));
  EXPECT_EQ(test::ReadFileBytes(Path("out/tree/a")),
            std::vector<uint8_t>(7, 'x'));
  EXPECT_TRUE(Succeeded(Vq2({"ls", image_, "/tree", "--sync"}),
                        "  12 File rw-------          7 21/12/2026 03:14:27 a\n"
                        "1 members, 7 bytes, 2866 sectors free\n"));
}

// The kernel's table, as /proc/self/mountinfo gives it.
std::string Line(const std::string& point, const std::string& type,
                 const std::string& source) {
  // Only the mount point, the type and the source vary; the last two follow the lone dash that
  // ends the optional fields.
  return "36 25 0:50 / " + point + " rw,nosuid - " + type + " " + source +
         " rw\n";
}

TEST_F(MessagesTest, AMountIsFoundByTheImageFileItServes) {
  const std::string other = Path("other.img");
  test::WriteFileBytes(other, test::NewVolumeBytes());
  // The table escapes a blank as \040; a source spelt another way is the
  // same file all the same.
  std::istringstream table(
      Line("/mnt/plain", "ext4", image_) +
      Line("/mnt/gone", "fuse.vq2", Path("removed.img")) +
      Line("/mnt/other", "fuse.vq2", other) +
      Line("/mnt/with\\040blank", "fuse.vq2", (dir_ / "." / "v.img").string()));
  const std::vector<cli::VolumeMount> mounts = cli::VolumeMounts(table);
  // The ext4 line is dropped and the other three keep the table's order: gone, other, blank. An
  // assertion, because the indexes below rely on it.
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[2].mount_point, "/mnt/with blank");
  // The source was spelt with "/./" in it, so comparing the two paths as text would miss this
  // mount.
  EXPECT_EQ(cli::MountPointOf(image_, mounts), "/mnt/with blank");
  EXPECT_EQ(cli::MountPointOf(other, mounts), "/mnt/other");
  // A mount whose image is gone, or of another type, names nothing.
  EXPECT_EQ(cli::MountPointOf(Path("removed.img"), mounts), std::nullopt);
  EXPECT_EQ(cli::MountPointOf(image_, {mounts[0]}), std::nullopt);
}

}  // namespace
}  // namespace vq2
