// Boots images whose startup file was saved with the desktop commands, as a
// person does it in the window: "New KIVO Image", "Open KIVO Image", "Open
// Windows File", "Save as FS Startup File" (and "Delete FS Startup File"),
// each answered through scripted dialogs. The volume's boot code must load
// the program and start it with AX = 713.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "kivo_program.h"
#include "qemu_machine.h"
#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/host/new_image_file.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/startup_commands.h"
#include "vq2/ui/volume_commands.h"

namespace vq2 {
namespace {

const std::filesystem::path kQemu = VQ2_QEMU_SYSTEM_I386;
const std::filesystem::path kPrograms = VQ2_STARTUP_PROGRAMS;

// isa-debug-exit turns the value 10h that the program writes on success into
// QEMU's exit status (10h << 1) | 1.
constexpr int kProgramSucceeded = 33;
constexpr char kReadErrorMessage[] = "Drive not ready or read error !";

constexpr char kRecordedTitle[] = " Save Open/Windows File as Corvane FS File";

std::string Started(int sectors) {
  return "VQ2 startup program: AX=713, all " + std::to_string(sectors) +
         " sectors loaded\r\n";
}

// KIVO's commands (and the file commands, whose "Open Windows File" loads
// the program) over scripted dialogs, in a folder of their own.
class DesktopBootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kQemu))
        << "qemu-system-i386 not found (\"" << kQemu.string()
        << "\"): install qemu-system-x86, as scripts/dev does";
  }

  // "New KIVO Image" builds KIVO.IMG; "Open KIVO Image" loads and mounts it.
  void MakeAndOpenKivoImage() {
    bench_ = std::make_unique<test::SessionBench>(
        std::initializer_list<test::SessionBench::Registration>{
            kivo::RegisterKivoCommands, ui::RegisterFileCommands});
    test::ScriptedDialogs& dialogs = bench_->dialogs;
    dialogs.AnswerQuestion(ui::Answer::kYes);
    dialogs.Type("QM-CORVANE v1.0b");
    dialogs.Type("Boot Disk");
    bench_->Run("kivoNewImage");
    image_ = bench_->Path("KIVO.IMG");
    ASSERT_TRUE(std::filesystem::exists(image_));

    dialogs.ChooseFile(image_.string());
    bench_->Run("kivoOpenImage");
    ASSERT_TRUE(bench_->session.image_loaded());
    ASSERT_EQ(bench_->session.volume().state().free_sector_count, 2870u);
  }

  // "Open Windows File" picks the program, "Save as FS Startup File" records
  // it under its own name; returns the boxes the save showed.
  std::vector<test::ScriptedDialogs::Box> SaveStartup(
      const std::string& program) {
    test::ScriptedDialogs& dialogs = bench_->dialogs;
    dialogs.ChooseFile((kPrograms / program).string());
    bench_->Run("WinOpenFile");
    EXPECT_EQ(bench_->session.loaded_host_file().path, kPrograms / program);

    const std::size_t before = dialogs.boxes().size();
    dialogs.Type(program);
    bench_->Run("fsSaveStartupFile");
    std::vector<test::ScriptedDialogs::Box> shown(
        dialogs.boxes().begin() + static_cast<long>(before),
        dialogs.boxes().end());
    EXPECT_FALSE(shown.empty());
    if (!shown.empty()) {
      EXPECT_EQ(shown.front(),
                (test::ScriptedDialogs::Box{
                    ui::MessageKind::kNotice, kRecordedTitle,
                    "File '" + program +
                        "' has been recorded as Corvane FS Startup File"}));
    }
    EXPECT_TRUE(dialogs.ScriptUsed());
    return shown;
  }

  test::BootRun Boot(const std::string& stop_when_screen_shows = {}) {
    test::BootOptions options;
    options.qemu = kQemu;
    options.image = image_;
    options.folder = qemu_dir_.path();
    options.stop_when_screen_shows = stop_when_screen_shows;
    test::BootRun run = test::BootFloppy(options);
    std::cout << "[ qemu ] ran " << run.elapsed.count() << " ms\n";
    return run;
  }

  void ExpectStarted(const test::BootRun& run, int sectors) {
    ASSERT_EQ(run.start_error, "");
    ASSERT_TRUE(run.exited) << "QEMU still ran after the time bound; screen:\n"
                            << run.screen << "\nserial: " << run.serial;
    EXPECT_EQ(run.exit_status, kProgramSucceeded) << run.log;
    EXPECT_EQ(run.serial, Started(sectors));
  }

  std::unique_ptr<test::SessionBench> bench_;
  std::filesystem::path image_;
  test::TempDir qemu_dir_;
};

struct StartingCase {
  const char* program;
  int sectors;
};
void PrintTo(const StartingCase& c, std::ostream* out) { *out << c.program; }

class SavedFromKivoMenus : public DesktopBootTest,
                           public ::testing::WithParamInterface<StartingCase> {
};

TEST_P(SavedFromKivoMenus, Starts) {
  const StartingCase& c = GetParam();
  MakeAndOpenKivoImage();
  ASSERT_EQ(SaveStartup(c.program).size(), 1u);

  ExpectStarted(Boot(), c.sectors);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SavedFromKivoMenus,
    ::testing::Values(StartingCase{"HELLO.COM", 1},
                      // The largest one the boot code can load.
                      StartingCase{"LOAD127.COM", 127}),
    [](const auto& row) { return std::to_string(row.param.sectors); });

// Deleted through the menu and replaced by another: the boot sector points
// at the new one, which lies in the sectors the old one freed.
TEST_F(DesktopBootTest, ReplacedThroughTheMenusTheNewOneStarts) {
  MakeAndOpenKivoImage();
  SaveStartup("LOAD127.COM");
  bench_->dialogs.AnswerQuestion(ui::Answer::kYes);
  bench_->Run("fsDeleteStartupFile");
  ASSERT_EQ(bench_->dialogs.boxes().back().text,
            "FS Startup File 'LOAD127.COM' has been deleted...");
  SaveStartup("HELLO.COM");
  EXPECT_EQ(bench_->session.volume().state().startup_fdt_address, 10u);

  ExpectStarted(Boot(), 1);
}

// disk_kivo writes other DAT codes for the startup file; the boot code reads
// none of them. The image is built by the core, as disk_kivo's own volume
// creation would leave it, and mounted from the boot sector read first.
TEST_F(DesktopBootTest, SavedWithTheDiskKivoProfileStarts) {
  bench_ = std::make_unique<test::SessionBench>(
      std::initializer_list<test::SessionBench::Registration>{
          ui::RegisterStartupCommands, ui::RegisterFileCommands},
      kDiskKivoProfile);
  image_ = bench_->Path("disk.img");
  test::FixedServices fixed;
  ASSERT_TRUE(host::BuildNewImage(image_, {"QM-CORVANE v1.0b", "Boot Disk"},
                                  fixed.services())
                  .ok());
  bench_->session.set_image_path(image_);
  ASSERT_TRUE(bench_->session.volume().ReadBootSector().ok());
  ASSERT_TRUE(ui::MountVolume(bench_->session).ok());

  ASSERT_EQ(SaveStartup("HELLO.COM").size(), 1u);
  std::vector<uint8_t> bytes = test::ReadFileBytes(image_);
  EXPECT_EQ(bytes[1024 + 10], 0x05);
  EXPECT_EQ(bytes[1024 + 11], 0xF0);

  ExpectStarted(Boot(), 1);
}

// One sector more than the boot code loads: recorded, the person is warned,
// and the boot code stops with its read error.
TEST_F(DesktopBootTest, OneSectorTooManyIsWarnedAboutAndDoesNotStart) {
  MakeAndOpenKivoImage();
  std::vector<test::ScriptedDialogs::Box> shown = SaveStartup("LOAD128.COM");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], (test::ScriptedDialogs::Box{
                          ui::MessageKind::kWarning, " Save as FS Startup File",
                          "FS Startup File will not start: the boot code "
                          "loads at most 65024 bytes !"}));

  test::BootRun run = Boot(kReadErrorMessage);
  ASSERT_EQ(run.start_error, "");
  EXPECT_TRUE(run.screen_matched) << "screen:\n" << run.screen;
  EXPECT_FALSE(run.exited) << "QEMU exited with " << run.exit_status;
  EXPECT_EQ(run.serial, "");
}

}  // namespace
}  // namespace vq2
