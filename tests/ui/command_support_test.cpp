// The pieces every command stands on: the filter list, the registry and the
// step table reporter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "scripted_dialogs.h"
#include "session_bench.h"
#include "test_support.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/shell_commands.h"
#include "vq2/ui/step_report.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;

// The text alternates labels and patterns between bars, so two pieces make one pair. A pattern may
// hold several masks joined by semicolons and stays whole. A last label without a pattern is
// dropped: three pieces give one pair.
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

// Registering a name again replaces its command, so "first" never runs. Run tells by its result
// whether the name was known. The names come back sorted, not in the order of registration:
// "Command3" was added last and is listed first.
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
  // Each name gets a bench of its own, because the transcript adds up over runs.
  for (const char* exit : {"fdfdExit", "Command4"}) {
    SessionBench bench{ui::RegisterShellCommands};
    bench.Run(exit);
    EXPECT_THAT(bench.dialogs.transcript(), ElementsAre("end")) << exit;
  }
  SessionBench bench{ui::RegisterShellCommands};
  for (const char* inert : {"WinSaveFile", "fsMoveFile", "fsMvDir"}) {
    // Asked of the registry directly, since the false result for a name without a command is what
    // matters here.
    EXPECT_FALSE(bench.registry.Run(inert, bench.session)) << inert;
  }
  EXPECT_TRUE(bench.dialogs.transcript().empty());
}

// Each row holds a step, the label text when it begins, the text when it is done, and the title
// and message of the box for its failure. Empty label texts make a step silent while its failure
// still has a box.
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

// The reporter adds to the label as steps begin and end, and turns a failed outcome into one
// warning. The result of ShowFailure says whether a box was shown.
TEST(StepReporterTest, AppendsStepTextsAndShowsTheFailureOfItsStep) {
  ScriptedDialogs dialogs;
  ui::StepReporter reporter(dialogs, kSteps, kRefusals);

  reporter.Begun(Step::kReadMat);  // no label text
  reporter.Done(Step::kReadMat);
  reporter.Begun(Step::kWriteDdt);
  reporter.Done(Step::kWriteDdt);
  // A step without a row adds nothing to the label.
  reporter.Begun(Step::kWriteMat);  // not in the table

  EXPECT_EQ(dialogs.LabelText(), "\r\nWriting DDT Sector... OK.");
  EXPECT_TRUE(reporter.ShowFailure(Outcome::TransferFailed(Step::kReadMat, 5)));
  // A detail goes below the step's message, after a blank line.
  EXPECT_TRUE(reporter.ShowFailure(Outcome::TransferFailed(Step::kWriteDdt, 5),
                                   "detail"));
  EXPECT_TRUE(reporter.ShowFailure(Outcome::Refused(Failure::kNoFreeRun)));
  // An unlisted step, an unlisted refusal and a success all give false and add no box, so the list
  // below holds just three.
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

}  // namespace
}  // namespace vq2::test
