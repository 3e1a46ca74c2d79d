/*
 * Fills a command registry by calling the shared ui registration functions group by group, then
 * adds the one command defined here, which shows its box through the session's dialogs.
 */
#include "kivo_program.h"

#include "vq2/ui/directory_commands.h"
#include "vq2/ui/file_commands.h"
#include "vq2/ui/image_commands.h"
#include "vq2/ui/sector_map_commands.h"
#include "vq2/ui/shell_commands.h"
#include "vq2/ui/startup_commands.h"
#include "vq2/ui/volume_commands.h"

namespace vq2::kivo {

void ShowAbout(ui::Session& session) {
  // Text first, title last: both constants have the same type, so swapping them would still
  // compile.
  session.dialogs().MessageBox(kAboutText, ui::MessageKind::kNotice,
                               kAboutTitle);
}

void RegisterKivoCommands(ui::CommandRegistry& registry) {
  ui::RegisterShellCommands(registry);
  ui::RegisterImageCommands(registry);
  ui::RegisterVolumeCommands(registry);
  ui::RegisterDirectoryCommands(registry);
  ui::RegisterFileCommands(registry);
  ui::RegisterStartupCommands(registry);
  ui::RegisterSectorMapCommands(registry);
  // Passed uncalled, since the session it needs is supplied only when the command runs.
  registry.Register("mnuAbout", ShowAbout);
}

}  // namespace vq2::kivo
