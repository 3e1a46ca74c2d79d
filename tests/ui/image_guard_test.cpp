// The desktop programs and another program at work on the same image file:
// each command that uses the volume holds a lock on the image for as long as
// it runs, and a command never acts on buffers older than the image; an
// image another program changed is read again first, and one that holds
// another volume now is refused.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/directories.h"
#include "vq2/files.h"
#include "vq2/host/image_device.h"
#include "vq2/lookup.h"
#include "vq2/templates.h"
#include "vq2/ui/directory_commands.h"
#include "vq2/ui/directory_list.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/image_commands.h"
#include "vq2/ui/startup_commands.h"
#include "vq2/ui/volume_commands.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;

constexpr DirectoryRef kRoot{kRootAddress, kRootSerial};
constexpr char kImageTitle[] = " CORVANE FS Image File";
constexpr char kInUse[] =
    "The FS Image File is in use by another program !\r\n"
    "Try again when it has finished.";
constexpr char kOtherVolume[] =
    "The FS Image File holds another volume now !\r\n"
    "Press FS Info to load it.";

// Another program's descriptor of the image, with its own lock.
class OtherProgram {
 public:
  explicit OtherProgram(const std::filesystem::path& image)
      : fd_(::open(image.c_str(), O_RDONLY)) {
    EXPECT_GE(fd_, 0);
  }
  ~OtherProgram() { ::close(fd_); }
  bool Lock(int operation) { return ::flock(fd_, operation | LOCK_NB) == 0; }
  void Unlock() { ::flock(fd_, LOCK_UN); }

 private:
  int fd_;
};

// Changes the image file as another program would, through a volume of its
// own, at a time the session's last look cannot share.
template <typename Change>
void BehindTheSessionsBack(const std::filesystem::path& image, Change change) {
  host::ImageSectorStore store(image);
  FixedServices fixed;
  Volume volume(store, kKivoProfile, fixed.services());
  ASSERT_TRUE(volume.Mount().ok());
  change(volume);
}

// The image file as the next program run sees it.
class MountedFile {
 public:
  explicit MountedFile(const std::filesystem::path& image) : store_(image) {
    EXPECT_TRUE(volume_.Mount().ok());
  }
  Volume& volume() { return volume_; }

 private:
  host::ImageSectorStore store_;
  FixedServices fixed_;
  Volume volume_{store_, kKivoProfile, fixed_.services()};
};

// A KIVO session with its own image file, opened through "Open KIVO Image";
// the file was last written the day before.
class KivoImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = bench_.Path("disk.img");
    WriteFileBytes(image_, NewVolumeBytes("", "Data Disk"));
    SetModified(image_, {2026, 12, 20, 10, 0, 0});
    bench_.session.set_lock_wait(std::chrono::milliseconds(100));
    bench_.dialogs.ChooseFile(image_.string());
    bench_.Run("kivoOpenImage");
    bench_.Mark();
  }

  // Records bytes through "Open Windows File" and "Save as FS File".
  void SaveAsFsFile(const std::string& name,
                    const std::vector<uint8_t>& bytes) {
    bench_.Load("host-" + name, bytes);
    bench_.dialogs.Type(name);
    bench_.Run("fsSaveFile");
  }

  std::vector<uint8_t> Image() const { return ReadFileBytes(image_); }

  SessionBench bench_{{ui::RegisterImageCommands, ui::RegisterVolumeCommands,
                       ui::RegisterFileCommands, ui::RegisterDirectoryCommands,
                       ui::RegisterStartupCommands}};
  std::filesystem::path image_;
};

// The fault: KIVO kept the DAT it read at open, and its next recording went
// into the sectors the other program had just taken.
TEST_F(KivoImageTest, ACommandReadsAChangedImageAgainAndRecordsIntoFreeSpace) {
  BehindTheSessionsBack(image_, [&](Volume& volume) {
    RecordRequest request{BytesSource(Pattern(300)), 300, "OTHER", kRoot,
                          volume.profile().file};
    ASSERT_EQ(RecordFile(volume, request).value, 10u);  // 10..11
  });

  SaveAsFsFile("MINE", Pattern(700, 2));

  EXPECT_EQ(bench_.Boxes().back().title,
            " Save Open/Windows File as Corvane FS File");
  MountedFile saved(image_);
  Volume* volume = &saved.volume();
  Result<std::vector<ListRow>> rows = ListDirectory(*volume, kRootAddress);
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(rows.value[0].name, "OTHER");
  EXPECT_EQ(rows.value[0].address, 10u);
  EXPECT_EQ(rows.value[1].name, "MINE");
  EXPECT_EQ(rows.value[1].address, 12u);  // 12..14, behind OTHER
  Result<FileCopy> other = ReadFileForCopy(*volume, 10, "other.out");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.value.bytes, Pattern(300));
  EXPECT_EQ(volume->state().free_sector_count, 2870u - 2 - 3);
}

TEST_F(KivoImageTest, TheReadAgainKeepsTheCurrentDirectoryWhileItIsThere) {
  uint32_t docs = 0;
  BehindTheSessionsBack(image_, [&](Volume& volume) {
    docs = MakeDirectory(volume, kRoot, "DOCS").value;  // 10
  });
  bench_.dialogs.Type("DOCS");
  bench_.Run("fsChDir");  // reads the changed image first
  ASSERT_EQ(bench_.session.volume().state().current_directory_path, "/DOCS");
  BehindTheSessionsBack(image_, [&](Volume& volume) {
    RecordRequest request{BytesSource(Pattern(10)), 10, "OTHER", kRoot,
                          volume.profile().file};
    ASSERT_TRUE(RecordFile(volume, request).ok());
  });

  SaveAsFsFile("IN DOCS", Pattern(10));

  EXPECT_EQ(bench_.session.volume().state().current_directory_path, "/DOCS");
  Result<std::vector<ListRow>> in_docs =
      ListDirectory(MountedFile(image_).volume(), docs);
  ASSERT_EQ(in_docs.value.size(), 1u);
  EXPECT_EQ(in_docs.value[0].name, "IN DOCS");

  // Once it has gone, the session stands at the root again.
  BehindTheSessionsBack(image_, [&](Volume& volume) {
    ASSERT_TRUE(DeleteFile(volume, in_docs.value[0].address).ok());
    ASSERT_TRUE(RemoveDirectory(volume, docs).ok());
  });
  bench_.dialogs.Type("NEW");
  bench_.Run("fsMkDir");
  EXPECT_EQ(bench_.session.volume().state().current_directory_path, "/");
  EXPECT_NE(ResolveDirectory(MountedFile(image_).volume(), "/NEW"), 0u);
}

TEST_F(KivoImageTest, AnImageThatHoldsAnotherVolumeNowIsRefused) {
  std::vector<uint8_t> other = NewVolumeBytes("", "Other Disk");
  SectorOf(other, kRootAddress)[28] ^= 0xFF;  // another serial
  WriteFileBytes(image_, other);
  const VolumeState before = bench_.session.volume().state();

  bench_.Run("fsMkDir");

  EXPECT_THAT(bench_.Shown(),
              ElementsAre(WarningLine(kImageTitle, kOtherVolume)));
  EXPECT_TRUE(BytesEqual(Image(), other));
  EXPECT_EQ(bench_.session.volume().state().volume_serial,
            before.volume_serial);
  EXPECT_EQ(bench_.session.volume().state().volume_name, before.volume_name);
  // Refused again until FS Info loads it; then it is the loaded volume.
  bench_.Mark();
  bench_.Run("fsSaveStartupFile");
  EXPECT_THAT(bench_.Shown(),
              ElementsAre(WarningLine(kImageTitle, kOtherVolume)));
  bench_.Run("Command1");
  bench_.dialogs.Type("DOCS");
  bench_.Run("fsMkDir");
  EXPECT_EQ(bench_.Boxes().back().title, " Make Corvane FS Sub Directory");
  EXPECT_NE(ResolveDirectory(MountedFile(image_).volume(), "/DOCS"), 0u);
}

TEST_F(KivoImageTest, ACommandWaitsForAnotherProgramsLockThenGivesUp) {
  OtherProgram other(image_);
  ASSERT_TRUE(other.Lock(LOCK_EX));
  const std::vector<uint8_t> before = Image();
  const auto start = std::chrono::steady_clock::now();

  bench_.Run("fsMkDir");

  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(100));
  // Nothing asked, nothing written; the hourglass while it waited.
  EXPECT_THAT(bench_.Shown(), ElementsAre("busy on", "busy off",
                                          WarningLine(kImageTitle, kInUse)));
  EXPECT_TRUE(BytesEqual(Image(), before));

  // A reader cannot start under another's exclusive lock either, but runs
  // beside another reader.
  bench_.Mark();
  bench_.Run("fsStartupFileInfo");
  EXPECT_THAT(bench_.Shown(), ElementsAre("busy on", "busy off",
                                          WarningLine(kImageTitle, kInUse)));
  other.Unlock();
  ASSERT_TRUE(other.Lock(LOCK_SH));
  bench_.Mark();
  bench_.Run("fsStartupFileInfo");
  EXPECT_THAT(bench_.Shown(), ElementsAre(WarningLine(
                                  " FS Startup File Information",
                                  "FS Startup File is not configured yet!")));
  bench_.Mark();
  bench_.Run("fsMkDir");
  EXPECT_THAT(bench_.Shown(), ElementsAre("busy on", "busy off",
                                          WarningLine(kImageTitle, kInUse)));
  // Commands that touch no sector are not held up.
  bench_.Mark();
  bench_.Run("Command2");
  EXPECT_EQ(bench_.Shown().size(), 1u);
}

TEST_F(KivoImageTest, ALockLetGoWhileACommandWaitsLetsItRun) {
  bench_.session.set_lock_wait(ui::kImageLockWait);
  OtherProgram other(image_);
  ASSERT_TRUE(other.Lock(LOCK_EX));
  std::thread let_go([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    other.Unlock();
  });
  bench_.dialogs.Type("DOCS");

  bench_.Run("fsMkDir");
  let_go.join();

  EXPECT_EQ(bench_.Boxes().back().title, " Make Corvane FS Sub Directory");
  // The lock goes with the command.
  EXPECT_TRUE(other.Lock(LOCK_EX));
}

// A file system that cannot lock gives no program a lock: the command runs
// as it would alone, without a word or the hourglass, and still reads a
// changed image again before it records.
TEST_F(KivoImageTest, OnAFileSystemThatCannotLockTheCommandRunsUnguarded) {
  BehindTheSessionsBack(image_, [&](Volume& volume) {
    RecordRequest request{BytesSource(Pattern(300)), 300, "OTHER", kRoot,
                          volume.profile().file};
    ASSERT_EQ(RecordFile(volume, request).value, 10u);  // 10..11
  });
  test::FlockFails fails(ENOLCK);
  bench_.Mark();

  SaveAsFsFile("MINE", Pattern(700, 2));

  EXPECT_GE(test::FlockFails::calls(), 1);
  for (const std::string& shown : bench_.Shown()) {
    EXPECT_NE(shown, "busy on");
  }
  EXPECT_EQ(bench_.Boxes().back().title,
            " Save Open/Windows File as Corvane FS File");
  MountedFile saved(image_);
  Result<std::vector<ListRow>> rows =
      ListDirectory(saved.volume(), kRootAddress);
  ASSERT_EQ(rows.value.size(), 2u);
  EXPECT_EQ(rows.value[0].name, "OTHER");
  EXPECT_EQ(rows.value[1].name, "MINE");
  EXPECT_EQ(rows.value[1].address, 12u);  // behind OTHER, not over it
}

// A list window that only counts what it is asked to do.
class CountingListView final : public ui::DirectoryListView {
 public:
  void ShowListing(std::vector<ListRow> rows) override {
    shown = std::move(rows);
  }
  void SetBusy(bool) override {}
  void Close() override { ++closed; }
  std::vector<ListRow> shown;
  int closed = 0;
};

// The list window's double-click reads the volume as a command does, under
// the same guard.
TEST_F(KivoImageTest, TheListWindowsDoubleClickWaitsForTheLockToo) {
  CountingListView view;
  bench_.session.set_directory_list_view(&view);
  SaveAsFsFile("A.TXT", Pattern(10));
  bench_.Run("fsDirList");
  ASSERT_EQ(view.shown.size(), 1u);
  OtherProgram other(image_);
  ASSERT_TRUE(other.Lock(LOCK_EX));
  bench_.Mark();
  int opened = 0;
  const ui::OpenFileCall open_file = [&opened](ui::Session&, uint32_t) {
    ++opened;
    return true;
  };

  EXPECT_FALSE(
      ui::ActivateListRow(bench_.session, view, view.shown[0], open_file));
  EXPECT_THAT(bench_.Shown(), ElementsAre("busy on", "busy off",
                                          WarningLine(kImageTitle, kInUse)));
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(view.closed, 0);

  other.Unlock();
  EXPECT_TRUE(
      ui::ActivateListRow(bench_.session, view, view.shown[0], open_file));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(view.closed, 1);
  bench_.session.set_directory_list_view(nullptr);
}

// A device over the image that, at every transfer, asks for a lock of its
// own on the image file as another program would.
class LockProbe final : public SectorDevice {
 public:
  LockProbe(SectorDevice& inner, const std::filesystem::path& image)
      : inner_(inner), image_(image) {}
  int32_t Read(uint32_t first, int32_t count,
               std::span<uint8_t> buffer) override {
    Probe();
    return inner_.Read(first, count, buffer);
  }
  int32_t Write(uint32_t first, int32_t count,
                std::span<const uint8_t> buffer) override {
    Probe();
    return inner_.Write(first, count, buffer);
  }
  // At each transfer: whether a shared and an exclusive lock were granted.
  std::vector<std::pair<bool, bool>> granted;

 private:
  void Probe() {
    OtherProgram other(image_);
    const bool shared = other.Lock(LOCK_SH);
    other.Unlock();
    const bool exclusive = other.Lock(LOCK_EX);
    granted.emplace_back(shared, exclusive);
  }
  SectorDevice& inner_;
  std::filesystem::path image_;
};

// disk_kivo in image mode: its dispatch reads the image the chooser
// accepted, which the session watches as KIVO's watches its own.
class DiskKivoImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(image_, NewVolumeBytes("", "Data Disk"));
    SetModified(image_, {2026, 12, 20, 10, 0, 0});
  }

  // A session over the image, watched or not, mounted as disk_kivo's load
  // step mounts it, with the directory commands.
  struct Program {
    Program(const std::filesystem::path& image, bool watched)
        : store(image),
          probe(store, image),
          recorder(probe),
          bench(kDiskKivoProfile, recorder) {
      ui::RegisterDirectoryCommands(bench.registry);
      ui::RegisterStartupCommands(bench.registry);
      if (watched) bench.session.set_device_image(image);
      bench.session.set_lock_wait(std::chrono::milliseconds(100));
      EXPECT_TRUE(bench.session.volume().ReadBootSector().ok());
      EXPECT_TRUE(ui::MountVolume(bench.session).ok());
      recorder.transfers.clear();
      probe.granted.clear();
    }
    host::ImageSectorStore store;
    LockProbe probe;
    RecordingDevice recorder;
    SessionBench bench;
  };

  TempDir folder_;
  const std::filesystem::path image_ = folder_ / "chosen.img";
};

TEST_F(DiskKivoImageTest, AnUnchangedImageCostsNoTransferAndIsHeldMeanwhile) {
  std::vector<Transfer> unwatched;
  {
    Program program(image_, false);
    program.bench.dialogs.Type("DOCS");
    program.bench.Run("fsMkDir");
    unwatched = program.recorder.transfers;
  }
  WriteFileBytes(image_, NewVolumeBytes("", "Data Disk"));
  Program program(image_, true);
  program.bench.dialogs.Type("DOCS");

  program.bench.Run("fsMkDir");

  ASSERT_EQ(program.bench.dialogs.boxes().back().title,
            " Make Corvane FS Sub Directory");
  EXPECT_EQ(program.recorder.transfers, unwatched);
  // Every transfer ran under the command's exclusive lock: another program
  // got neither lock meanwhile.
  ASSERT_FALSE(program.probe.granted.empty());
  for (const auto& [shared, exclusive] : program.probe.granted) {
    EXPECT_FALSE(shared);
    EXPECT_FALSE(exclusive);
  }
  // A reader shares its lock with other readers.
  program.probe.granted.clear();
  program.bench.Run("fsStartupFileInfo");
  program.bench.dialogs.Type("/DOCS");
  program.bench.Run("fsChDir");
  ASSERT_FALSE(program.probe.granted.empty());
  for (const auto& [shared, exclusive] : program.probe.granted) {
    EXPECT_TRUE(shared);
    EXPECT_FALSE(exclusive);
  }
}

TEST_F(DiskKivoImageTest, AChangedImageIsReadAgainBootSectorFirst) {
  Program program(image_, true);
  BehindTheSessionsBack(image_, [&](Volume& volume) {
    ASSERT_EQ(MakeDirectory(volume, kRoot, "OTHER").value, 10u);
  });
  program.bench.dialogs.Type("MINE");

  program.bench.Run("fsMkDir");

  const std::vector<Transfer>& transfers = program.recorder.transfers;
  ASSERT_GE(transfers.size(), 4u);
  EXPECT_EQ(std::vector<Transfer>(transfers.begin(), transfers.begin() + 4),
            (std::vector<Transfer>{{Transfer::kRead, 0, 1},
                                   {Transfer::kRead, 1, 1},
                                   {Transfer::kRead, 2, 6},
                                   {Transfer::kRead, 8, 1}}));
  MountedFile after(image_);
  EXPECT_EQ(ResolveDirectory(after.volume(), "/OTHER"), 10u);
  EXPECT_EQ(ResolveDirectory(after.volume(), "/MINE"), 12u);
}

TEST_F(DiskKivoImageTest, UnderAnotherProgramsLockNoSectorIsTransferred) {
  Program program(image_, true);
  OtherProgram other(image_);
  ASSERT_TRUE(other.Lock(LOCK_EX));
  const std::vector<uint8_t> before = ReadFileBytes(image_);
  for (const char* command : {"fsMkDir", "fsRmDir", "fsStartupFileInfo",
                              "fsDeleteStartupFile", "fsChDir"}) {
    SCOPED_TRACE(command);
    program.bench.Mark();
    program.bench.Run(command);
    EXPECT_THAT(
        program.bench.Shown(),
        ElementsAre("busy on", "busy off", WarningLine(kImageTitle, kInUse)));
  }
  EXPECT_THAT(program.recorder.transfers, ::testing::IsEmpty());
  EXPECT_TRUE(BytesEqual(ReadFileBytes(image_), before));
}

// A drive is no image file: disk_kivo names none to the session, which then
// locks and checks nothing (the raw drive keeps its own byte-range lock).
TEST_F(DiskKivoImageTest, WithoutAnImageFileNothingIsLockedOrChecked) {
  Program program(image_, false);
  OtherProgram other(image_);
  ASSERT_TRUE(other.Lock(LOCK_EX));
  program.bench.dialogs.Type("DOCS");
  program.bench.Run("fsMkDir");
  EXPECT_EQ(program.bench.dialogs.boxes().back().title,
            " Make Corvane FS Sub Directory");
  EXPECT_NE(ResolveDirectory(MountedFile(image_).volume(), "/DOCS"), 0u);
}

}  // namespace
}  // namespace vq2::test
