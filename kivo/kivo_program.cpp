#include "kivo_program.h"

#include "vq2/ui/image_commands.h"
#include "vq2/ui/shell_commands.h"
#include "vq2/ui/volume_commands.h"

namespace vq2::kivo {

void ShowAbout(ui::Session& session) {
  session.dialogs().MessageBox(kAboutText, ui::MessageKind::kNotice,
                               kAboutTitle);
}

void RegisterKivoCommands(ui::CommandRegistry& registry) {
  ui::RegisterShellCommands(registry);
  ui::RegisterImageCommands(registry);
  ui::RegisterVolumeCommands(registry);
  registry.Register("mnuAbout", ShowAbout);
}

}  // namespace vq2::kivo
