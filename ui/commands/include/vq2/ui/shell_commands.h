// The commands of the window itself, the same in both programs.
#pragma once

#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"

namespace vq2::ui {

// "Exit" (the menu entry fdfdExit and the button Command4): ends the program
// at once; nothing is asked and nothing is written, because every change is
// on the medium already.
void ExitProgram(Session& session);

// Registers "fdfdExit" and "Command4". "Save as Windows File", "Move FS
// File" and "Move FS Directory" do nothing by design, so nothing is
// registered under their names.
void RegisterShellCommands(CommandRegistry& registry);

}  // namespace vq2::ui
