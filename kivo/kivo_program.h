// KIVO's set of commands: what its menu entries and buttons run.
#pragma once

#include <string_view>

#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"

namespace vq2::kivo {

// The About box's title (a credit line) and its two paragraphs.
inline constexpr std::string_view kAboutTitle =
    " KIVO v1.2  -  by the Corvane VQ2 developers";
inline constexpr std::string_view kAboutText =
    "KIVO builds 1.44 MB Corvane floppy disk images for the first development "
    "stage of the Corvane file system (VQ2).\r\n"
    "\r\n"
    "Such an image has to be written onto a 1.44 MB floppy disk with a raw "
    "disk read/write program.";

// "About ...": a notice with the credit line as its title.
void ShowAbout(ui::Session& session);

// Registers every command of KIVO under its control's name: the image menu,
// the buttons, the directory, file and startup-file commands, the directory
// list, "Exit" and "About ...". The three entries that do nothing by design
// ("Save as Windows File", "Move FS File", "Move FS Directory") have none.
void RegisterKivoCommands(ui::CommandRegistry& registry);

}  // namespace vq2::kivo
