// The pieces every command stands on: the filter list, the registry, the
// step table reporter and the host-file copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/host_file.h"
#include "vq2/ui/shell_commands.h"
#include "vq2/ui/step_report.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;

TEST(ParseFilterListTest, SplitsLabelAndPatternPairs) {
  struct Case {
    const char* filter;
    std::vector<ui::FileFilter> pairs;
  };
  const Case cases[] = {
      {"", {}},
      {"All files (*.*)|*.*|IMG files (*.img)|*.img",
       {{"All files (*.*)", "*.*"}, {"IMG files (*.img)", "*.img"}}},
      {"Images|*.img;*.bin", {{"Images", "*.img;*.bin"}}},
      {"Dangling label|*.a|no pattern", {{"Dangling label", "*.a"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ui::ParseFilterList(c.filter), c.pairs) << c.filter;
  }
}

TEST(CommandRegistryTest, RunsWhatIsRegisteredUnderAName) {
  ui::CommandRegistry registry;
  SessionBench bench;
  std::vector<std::string> ran;
  registry.Register("fsMkDir", [&](ui::Session&) { ran.push_back("first"); });
  registry.Register("fsMkDir", [&](ui::Session&) { ran.push_back("second"); });
  registry.Register("Command3", [&](ui::Session&) { ran.push_back("three"); });

  EXPECT_TRUE(registry.Run("fsMkDir", bench.session));
  EXPECT_FALSE(registry.Run("fsRmDir", bench.session));
  EXPECT_TRUE(registry.Run("Command3", bench.session));

  EXPECT_THAT(ran, ElementsAre("second", "three"));
  EXPECT_THAT(registry.Names(), ElementsAre("Command3", "fsMkDir"));
}

TEST(ShellCommandsTest, ExitEndsTheProgramAndTheInertEntriesHaveNoCommand) {
  for (const char* exit : {"fdfdExit", "Command4"}) {
    SessionBench bench{ui::RegisterShellCommands};
    bench.Run(exit);
    EXPECT_THAT(bench.dialogs.transcript(), ElementsAre("end")) << exit;
  }
  SessionBench bench{ui::RegisterShellCommands};
  for (const char* inert : {"WinSaveFile", "fsMoveFile", "fsMvDir"}) {
    EXPECT_FALSE(bench.registry.Run(inert, bench.session)) << inert;
  }
  EXPECT_TRUE(bench.dialogs.transcript().empty());
}

constexpr std::array kSteps = {
    ui::StepText{Step::kWriteDdt, "\r\nWriting DDT Sector...", " OK.",
                 " Writing DDT", ui::kWritingError},
    ui::StepText{Step::kReadMat, "", "", " Reading MAT Sector",
                 ui::kReadingError},
};
constexpr std::array kRefusals = {
    ui::RefusalText{Failure::kNoFreeRun, " Make FS Directory",
                    "No free sectors !"},
};

TEST(StepReporterTest, AppendsStepTextsAndShowsTheFailureOfItsStep) {
  ScriptedDialogs dialogs;
  ui::StepReporter reporter(dialogs, kSteps, kRefusals);

  reporter.Begun(Step::kReadMat);  // no label text
  reporter.Done(Step::kReadMat);
  reporter.Begun(Step::kWriteDdt);
  reporter.Done(Step::kWriteDdt);
  reporter.Begun(Step::kWriteMat);  // not in the table

  EXPECT_EQ(dialogs.LabelText(), "\r\nWriting DDT Sector... OK.");
  EXPECT_TRUE(reporter.ShowFailure(Outcome::TransferFailed(Step::kReadMat, 5)));
  EXPECT_TRUE(reporter.ShowFailure(Outcome::TransferFailed(Step::kWriteDdt, 5),
                                   "detail"));
  EXPECT_TRUE(reporter.ShowFailure(Outcome::Refused(Failure::kNoFreeRun)));
  EXPECT_FALSE(
      reporter.ShowFailure(Outcome::TransferFailed(Step::kWriteMat, 5)));
  EXPECT_FALSE(reporter.ShowFailure(Outcome::Refused(Failure::kNotFound)));
  EXPECT_FALSE(reporter.ShowFailure(Outcome::Success()));
  EXPECT_THAT(
      dialogs.boxes(),
      ElementsAre(
          ScriptedDialogs::Box{ui::MessageKind::kWarning, " Reading MAT Sector",
                               "Reading Error !"},
          ScriptedDialogs::Box{ui::MessageKind::kWarning, " Writing DDT",
                               "Writing Error !\r\n\r\ndetail"},
          ScriptedDialogs::Box{ui::MessageKind::kWarning, " Make FS Directory",
                               "No free sectors !"}));
}

TEST(CopyHostFileTest, ReplacesTheTargetOnlyWithACompleteCopy) {
  TempDir dir;
  std::vector<uint8_t> bytes(200000);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<uint8_t>(i * 7);
  }
  WriteFileBytes(dir / "source", bytes);
  WriteFileBytes(dir / "target", Hex("AA BB"));

  EXPECT_EQ(ui::CopyHostFile(dir / "source", dir / "target"), 0);
  EXPECT_EQ(ReadFileBytes(dir / "target"), bytes);

  // A source that cannot be read leaves the target as it was.
  EXPECT_EQ(ui::CopyHostFile(dir / "missing", dir / "target"), ENOENT);
  EXPECT_EQ(ReadFileBytes(dir / "target"), bytes);
  // A directory as source fails while copying: nothing is left behind.
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(ui::CopyHostFile(dir / "folder", dir / "target"), EISDIR);
  EXPECT_EQ(ReadFileBytes(dir / "target"), bytes);
  EXPECT_THAT(FolderNames(dir.path()),
              ElementsAre("folder", "source", "target"));
}

TEST(HostFileTest, MeasuresAndDatesRegularFilesOnly) {
  SessionBench bench;  // local time is UTC
  WriteFileBytes(bench.Path("f"), Hex("01 02 03"));
  SetModified(bench.Path("f"), {1999, 12, 31, 23, 59, 59});

  EXPECT_EQ(ui::HostFileLength(bench.Path("f")), 3u);
  EXPECT_EQ(ui::HostFileDateTime(bench.Path("f")), "31/12/1999 23:59:59");
  EXPECT_EQ(ui::HostFileLength(bench.Path("none")), std::nullopt);
  EXPECT_EQ(ui::HostFileLength(bench.folder.path()), std::nullopt);
  EXPECT_EQ(ui::HostFileDateTime(bench.Path("none")), "");
}

}  // namespace
}  // namespace vq2::test
