// What the commands that record a host file on the volume share: the tests
// that an image (KIVO) and a host file are loaded, the prompt for the name a
// file gets on the volume (with its texts as parameters), and the texts of
// the recording's first steps and of too little free space.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vq2/outcome.h"
#include "vq2/ui/dialogs.h"
#include "vq2/ui/session.h"
#include "vq2/ui/step_report.h"

namespace vq2::ui {

inline constexpr std::string_view kInvalidNameCharsText =
    "Invalid file name chars ('/','?','*',':','\\') !...";
inline constexpr std::string_view kFileNameTooLongText =
    "FS File name must not be more then 64 bytes !";
inline constexpr std::string_view kFileDotNameText =
    "FS File name must not be '.' or '..' !";

// Whether there is a medium to work on: always in disk_kivo, whose medium is
// fixed at start; in KIVO once an image is loaded. Otherwise the label reads
// "FS Image File : NONE" while a warning titled title says that no image is
// loaded, and is cleared after it.
bool ImageReady(Session& session, std::string_view title);

// Whether "Open Windows File" has loaded a host file. Otherwise the label
// reads "Windows File : NONE" while a warning titled title says so, and is
// cleared after it.
bool HostFileReady(Session& session, std::string_view title);

// One prompt for a name on the volume. With shows_label, the label is set to
// label before each question and the typed name is appended to it after
// answer_prefix, so that a refused name stays in view under its warning.
struct FileNamePrompt {
  std::string_view label;
  std::string_view answer_prefix;
  std::string_view prompt;    // the input box's prompt
  std::string_view title;     // the input box's title and its warnings'
  std::string_view too_long;  // the warning for a name over 64 bytes
  std::string_view dot_name;  // the warning for "." or ".."
  bool shows_label = true;
};

// Asks until the answer, trimmed at both ends, is a name the volume can
// hold: Windows-1252 only, at most 64 bytes, none of "/", "?", "*", ":", "\",
// not
// "." or "..". Each
// refusal is a warning titled as the prompt, and the refused answer is the
// next question's default. Returns the name as volume bytes; nullopt for an
// empty answer, which Cancel gives too.
std::optional<std::string> AskFileName(DialogServices& dialogs,
                                       const FileNamePrompt& prompt,
                                       std::string default_name);

// The FDT and the host file's bytes going out: "Writing FDT Sector..." and
// "Writing File Data..." each on a line of their own, " OK." after each. The
// host file, opened and measured again just before its bytes go out, fails
// under the data step's title.
inline constexpr std::array kRecordFileSteps = {
    StepText{Step::kWriteFdt, "\r\nWriting FDT Sector...", " OK.",
             " Writing FDT", kWritingError},
    StepText{Step::kReadHostFile, "", "", " Writing File Data", "File Error !"},
    StepText{Step::kWriteFileData, "\r\nWriting File Data...", " OK.",
             " Writing File Data", kWritingError},
};

// What a recording that needs more than the free sectors of the MAT buffer
// says, with the free bytes.
std::string NoFreeSpaceText(uint32_t free_sectors);

}  // namespace vq2::ui
