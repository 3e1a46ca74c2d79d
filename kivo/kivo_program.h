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

// Registers every command KIVO has so far: the image menu, "FS Info",
// "Image File Info", the directory commands and the two searches, the
// startup file's three commands, "Exit" and "About ...". Entries whose commands
// are not built yet stay without one and do nothing.
void RegisterKivoCommands(ui::CommandRegistry& registry);

}  // namespace vq2::kivo
