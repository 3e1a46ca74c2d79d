// Boots images that vq2 made in an emulated PC: the volume's boot code must
// load the startup file and start it with AX = 713, and must not start
// anything when there is no startup file or one it cannot load.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qemu_machine.h"
#include "test_support.h"
#include "vq2_run.h"

namespace vq2 {
namespace {

const std::filesystem::path kQemu = VQ2_QEMU_SYSTEM_I386;
const std::filesystem::path kPrograms = VQ2_STARTUP_PROGRAMS;

// isa-debug-exit turns the value 10h that the program writes on success into
// QEMU's exit status (10h << 1) | 1.
constexpr int kProgramSucceeded = 33;

constexpr char kRemoveDiskMessage[] =
    "Remove the disk and press any key to reboot...";
constexpr char kReadErrorMessage[] = "Drive not ready or read error !";

using test::Vq2;
using test::Vq2Result;

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kQemu))
        << "qemu-system-i386 not found (\"" << kQemu.string()
        << "\"): install qemu-system-x86, as scripts/dev does";
  }

  std::string Image() const { return (dir_ / "a.img").string(); }
  static std::string Program(const std::string& name) {
    return (kPrograms / name).string();
  }

  // Boots the image; prints the QEMU command line and how long it ran.
  test::BootRun Boot(const std::string& stop_when_screen_shows = {}) {
    test::BootOptions options;
    options.qemu = kQemu;
    options.image = Image();
    options.folder = dir_.path();
    options.stop_when_screen_shows = stop_when_screen_shows;
    test::BootRun run = test::BootFloppy(options);
    std::string command_line;
    for (const std::string& word : run.command_line) {
      command_line += (command_line.empty() ? "" : " ") + word;
    }
    std::cout << "[ qemu ] " << command_line << "\n[ qemu ] ran "
              << run.elapsed.count() << " ms\n";
    return run;
  }

  test::TempDir dir_;
};

struct StartingCase {
  const char* program;
  int sectors;
};
void PrintTo(const StartingCase& c, std::ostream* out) { *out << c.program; }

class StartupProgramStarts
    : public BootTest,
      public ::testing::WithParamInterface<StartingCase> {};

// vq2 mkfs a.img && vq2 startup a.img set PROGRAM, then boot a.img: the
// program runs, sees AX = 713 and every one of its sectors where it belongs.
TEST_P(StartupProgramStarts, AfterVq2StartupSet) {
  const StartingCase& c = GetParam();
  ASSERT_EQ(Vq2({"mkfs", Image()}).status, 0);
  Vq2Result set = Vq2({"startup", Image(), "set", Program(c.program)});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");

  test::BootRun run = Boot();
  ASSERT_EQ(run.start_error, "");
  ASSERT_TRUE(run.exited) << "QEMU still ran after the time bound; screen:\n"
                          << run.screen << "\nserial: " << run.serial;
  EXPECT_EQ(run.exit_status, kProgramSucceeded) << run.log;
  EXPECT_EQ(run.serial, "VQ2 startup program: AX=713, all " +
                            std::to_string(c.sectors) + " sectors loaded\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StartupProgramStarts,
    ::testing::Values(StartingCase{"HELLO.COM", 1},
                      // The largest one the boot code can load.
                      StartingCase{"LOAD127.COM", 127}),
    [](const auto& row) { return std::to_string(row.param.sectors); });

// The program's own check: with the boot code's "mov ax, 713" (B8 C9 02 at
// offset 10Ah) changed to hand over 712, it says so and exits differently.
TEST_F(BootTest, ProgramTellsAWrongAx) {
  ASSERT_EQ(Vq2({"mkfs", Image()}).status, 0);
  ASSERT_EQ(Vq2({"startup", Image(), "set", Program("HELLO.COM")}).status, 0);
  std::vector<uint8_t> bytes = test::ReadFileBytes(Image());
  ASSERT_EQ(bytes[0x10A], 0xB8);
  ASSERT_EQ(bytes[0x10B], 0xC9);
  bytes[0x10B] = 0xC8;
  test::WriteFileBytes(Image(), bytes);

  test::BootRun run = Boot();
  ASSERT_TRUE(run.exited) << run.screen;
  EXPECT_EQ(run.exit_status, (0x11 << 1) | 1);
  EXPECT_EQ(run.serial, "VQ2 startup program: AX=02C8, expected 713\r\n");
}

struct NotStartingCase {
  const char* name;
  std::vector<std::vector<std::string>> commands;  // after mkfs; "IMAGE" and
                                                   // programs by file name
  const char* screen;   // what the boot code shows instead
  const char* warning;  // in what "startup set" prints, or empty
};
void PrintTo(const NotStartingCase& c, std::ostream* out) { *out << c.name; }

class NothingStarts : public BootTest,
                      public ::testing::WithParamInterface<NotStartingCase> {};

// The boot code shows its message and waits for a key: no program runs, so
// nothing reaches the serial port and QEMU does not exit.
TEST_P(NothingStarts, BootCodeShowsItsMessage) {
  const NotStartingCase& c = GetParam();
  ASSERT_EQ(Vq2({"mkfs", Image()}).status, 0);
  std::string errors;
  for (std::vector<std::string> command : c.commands) {
    for (std::string& word : command) {
      if (word == "IMAGE") word = Image();
      if (word.ends_with(".COM")) word = Program(word);
    }
    Vq2Result result = Vq2(command);
    ASSERT_EQ(result.status, 0) << result.err;
    errors += result.err;
  }
  if (*c.warning == '\0') {
    EXPECT_EQ(errors, "");
  } else {
    EXPECT_NE(errors.find(c.warning), std::string::npos) << errors;
  }

  test::BootRun run = Boot(c.screen);
  ASSERT_EQ(run.start_error, "");
  EXPECT_TRUE(run.screen_matched) << "screen:\n" << run.screen;
  EXPECT_FALSE(run.exited) << "QEMU exited with " << run.exit_status;
  EXPECT_EQ(run.serial, "");
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, NothingStarts,
    ::testing::Values(
        NotStartingCase{"NoStartupFile", {}, kRemoveDiskMessage, ""},
        NotStartingCase{"StartupFileDeleted",
                        {{"startup", "IMAGE", "set", "HELLO.COM"},
                         {"startup", "IMAGE", "rm"}},
                        kRemoveDiskMessage,
                        ""},
        // Recorded with a warning; its 128th sector would cross the 64 KiB
        // boundary at 20000h, which the BIOS refuses.
        NotStartingCase{"OneSectorTooMany",
                        {{"startup", "IMAGE", "set", "LOAD128.COM"}},
                        kReadErrorMessage,
                        "will not start"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vq2
