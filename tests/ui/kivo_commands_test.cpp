// KIVO's set of commands: every command sits under a control of KIVO's
// window, and the About box.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kivo_program.h"
#include "scripted_dialogs.h"
#include "session_bench.h"
#include "vq2/ui/window_layout.h"

namespace vq2::test {
namespace {

using ::testing::ElementsAre;

TEST(KivoCommandsTest, RegistersTheBuiltCommandsUnderKivoControls) {
  ui::CommandRegistry registry;
  kivo::RegisterKivoCommands(registry);

  // ElementsAre compares position by position, so this list pins both the full set and its order:
  // byte order, with capitals ahead of small letters. A new command has to be entered here at its
  // sorted place.
  EXPECT_THAT(
      registry.Names(),
      ElementsAre("Command1", "Command2", "Command3", "Command4", "WinOpenFile",
                  "fdfdExit", "fsChDir", "fsCurDir", "fsDeleteFile",
                  "fsDeleteStartupFile", "fsDirList", "fsMkDir", "fsOpenFile",
                  "fsOpenNextFile", "fsRenameFile", "fsRmDir", "fsSaveFile",
                  "fsSaveStartupFile", "fsStartupFileInfo", "kivoNewImage",
                  "kivoOpenImage", "kivoSaveImage", "kivoSectorMap",
                  "mnuAbout"));
  // Names from the window's controls and from its menu entries go into one set, because a command
  // may sit under either.
  std::set<std::string> controls;
  for (const ui::ControlLayout& control : ui::kControls) {
    controls.emplace(control.object_name);
  }
  for (const ui::Menu& menu : ui::kKivoWindow.menus) {
    for (const ui::MenuEntry& entry : menu.entries) {
      controls.emplace(entry.object_name);
    }
  }
  for (const std::string& name : registry.Names()) {
    // The check runs one way: a control without a command passes. EXPECT lets the loop go on, so
    // one run reports every stray name.
    EXPECT_TRUE(controls.contains(name)) << name << " is no control of KIVO";
  }
}

TEST(KivoCommandsTest, AboutIsANoticeWithACreditLineAndTwoParagraphs) {
  SessionBench bench{kivo::RegisterKivoCommands};

  bench.Run("mnuAbout");

  ASSERT_EQ(bench.dialogs.boxes().size(), 1u);
  const ScriptedDialogs::Box& about = bench.dialogs.boxes()[0];
  EXPECT_EQ(about.kind, ui::MessageKind::kNotice);
  EXPECT_THAT(about.title, ::testing::HasSubstr("KIVO"));
  // The first blank line splits the text. With gap at 40, first is characters 0 to 39 and second
  // starts at 44, past the four break characters. Without the assertion, npos + 4 would wrap to 3.
  const std::size_t gap = about.text.find("\r\n\r\n");
  ASSERT_NE(gap, std::string::npos);
  const std::string first = about.text.substr(0, gap);
  const std::string second = about.text.substr(gap + 4);
  EXPECT_THAT(first,
              ::testing::HasSubstr("1.44 MB Corvane floppy disk images"));
  EXPECT_THAT(first, ::testing::HasSubstr("first development stage"));
  EXPECT_THAT(second, ::testing::HasSubstr("1.44 MB floppy disk"));
  EXPECT_THAT(second, ::testing::HasSubstr("raw disk read/write program"));
  // No line break may follow the split, so a third paragraph fails here; breaks inside first are
  // not checked.
  EXPECT_EQ(second.find("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vq2::test
