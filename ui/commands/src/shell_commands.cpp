/*
 * Ends the program through the dialog services, for both command names registered here.
 */
#include "vq2/ui/shell_commands.h"

namespace vq2::ui {

void ExitProgram(Session& session) { session.dialogs().EndProgram(); }

void RegisterShellCommands(CommandRegistry& registry) {
  registry.Register("fdfdExit", ExitProgram);
  registry.Register("Command4", ExitProgram);
}

}  // namespace vq2::ui
