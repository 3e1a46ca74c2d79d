// Building a new volume: the two name prompts both programs ask on the way,
// the progress phases and summary texts they share, and KIVO's "New KIVO
// Image" (kivoNewImage), which writes "KIVO.IMG".
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "vq2/layout.h"
#include "vq2/outcome.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/session.h"
#include "vq2/ui/step_report.h"

namespace vq2::ui {

inline constexpr std::string_view kNewFsTitle = " New Corvane File System";
inline constexpr std::string_view kSetupTitle = " CORVANE FS SETUP";
inline constexpr std::string_view kNewImageName = "KIVO.IMG";

// One name prompt: its text, the text field it fills, the most characters
// it takes, the warning for a longer name and the confirmation's words.
struct NamePrompt {
  std::string_view prompt;
  std::size_t field;
  std::size_t width;
  std::size_t limit;
  std::string_view too_long;
  std::string_view confirmation;
};

inline constexpr NamePrompt kOperationSystemNamePrompt{
    "Operation System Name :",
    boot::kOperationSystemName,
    boot::kOperationSystemNameWidth,
    boot::kOperationSystemNameWidth,
    "Operation system name must not be more then 16 bytes !",
    "FS Operation System Name: "};

inline constexpr NamePrompt kVolumeNamePrompt{
    "FS Volume Name :",
    desc::kName,
    desc::kNameWidth,
    desc::kNameWidth,
    "Volume name must not be more then 64 bytes !",
    "FS Volume Name: "};

// What a failed write of a new volume's fixed structures shows, on any
// medium; the formatter names the step.
inline constexpr std::array kFormatStepTexts = {
    StepText{Step::kWriteBootSector, "", "", " Writing Boot Sector",
             kWritingError},
    StepText{Step::kWriteMat, "", "", " Writing MAT Sector", kWritingError},
    StepText{Step::kWriteDat, "", "", " Writing DAT Sectors", kWritingError},
    StepText{Step::kWriteRdt, "", "", " Writing RDT Sector", kWritingError},
    StepText{Step::kWriteRootData, "", "", " Writing Root Directory Sector",
             kWritingError},
    StepText{Step::kWriteDataSectors, "", "", " Writing Data Sectors",
             kWritingError},
};

// What a new volume's progress lines end with, and the summary box's text:
// its first two lines, then the line naming the kind of medium.
inline constexpr std::string_view kBuildLineDone = " OK...\r\n";
inline constexpr std::string_view kBuiltLines =
    "Corvane File System has been built...\r\n"
    "File System Size: 2880 sectors, 512 bytes/sector\r\n";
inline constexpr std::string_view kBuiltImageType =
    "File System Type : VQ2, 1.44 MB Floppy Disk Image";
inline constexpr std::string_view kBuiltDiskType =
    "File System Type : VQ2, 1.44 MB Floppy Disk";

// One stretch of building a volume: its progress line, the pauses before
// its writes and after its " OK...", and the building and writing itself.
struct BuildPhase {
  std::string_view line;
  int pauses_before_writing;
  int pauses_after;
  std::function<Outcome()> build_and_write;
};

// Runs the phases in order: the first line replaces the label and later ones
// are appended; then the pauses before writing, the phase's own work, " OK..."
// with CR LF appended, and the pauses after. Stops at the first phase whose
// work fails, before its " OK...", and returns that outcome; otherwise
// success.
Outcome RunBuildPhases(DialogServices& dialogs,
                       std::span<const BuildPhase> phases);

// Asks for a name with prompt, titled " New Corvane File System", the field
// empty the first time. A trimmed answer longer than the limit, or holding a
// character Latin-1 cannot hold, is warned about (" CORVANE FS SETUP") and
// asked again with the answer as default. A non-empty name is written into
// the field of sector, zero-filled; an empty one (Cancel too) keeps the
// template's text there. Then a notice confirms the name. Returns the name
// (Latin-1 bytes).
std::string AskNewVolumeName(DialogServices& dialogs, const NamePrompt& prompt,
                             SectorBytes sector);

// "New KIVO Image": asks whether to build; when "KIVO.IMG" in the working
// folder holds a VQ2 volume, asks once more, a warning naming it and its
// volume ("KIVO.IMG already holds the volume "NAME" !" CR LF "Replace it with
// a new, empty volume ?"), where No ends the command with nothing written.
// Then builds "KIVO.IMG" in the working
// folder from the templates with the two names asked on the way, showing
// four progress lines with five pauses between them, and a summary box. The
// file is written under a temporary name and takes its name only when
// complete; a failure to create or write it is warned about and leaves any
// earlier "KIVO.IMG" as it was. The builders fill buffers of their own: the
// loaded volume and its buffers are not touched, and the new image is not
// loaded.
void NewKivoImage(Session& session);

}  // namespace vq2::ui
