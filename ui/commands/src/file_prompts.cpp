/*
 * Provides the checks and the name prompt that commands run before they work on the volume.
 * ImageReady and HostFileReady warn and return false when what a command needs is not loaded, so
 * the caller only has to return. AskFileName repeats its question until the answer is a usable
 * name or blank.
 */
#include "vq2/ui/file_prompts.h"

#include <utility>

#include "vq2/layout.h"
#include "vq2/text.h"
#include "vq2/ui/typed_name.h"

namespace vq2::ui {
namespace {

// The label is cleared only after the message box returns, so the line stays visible beside the
// warning.
void ShowNotLoaded(DialogServices& dialogs, std::string_view line,
                   std::string_view title, std::string_view text) {
  dialogs.SetLabel(line);
  dialogs.MessageBox(text, MessageKind::kWarning, title);
  dialogs.SetLabel("");
}

}  // namespace

bool ImageReady(Session& session, std::string_view title) {
  // A profile that does not load images has nothing to wait for and counts as ready.
  if (!session.profile().loads_images || session.image_loaded()) return true;
  ShowNotLoaded(session.dialogs(), "FS Image File : NONE", title,
                "There is not a loaded CORVANE FS Image file !");
  return false;
}

bool HostFileReady(Session& session, std::string_view title) {
  if (!session.loaded_host_file().path.empty()) return true;
  ShowNotLoaded(session.dialogs(), "Windows File : NONE", title,
                "There is not a loaded Windows file !");
  return false;
}

// A blank answer gives nullopt and ends the prompt without a warning. The name returned is the
// checked volume bytes, not the text as typed.
std::optional<std::string> AskFileName(DialogServices& dialogs,
                                       const FileNamePrompt& prompt,
                                       std::string default_name) {
  for (;;) {
    // Setting the label afresh in each round removes the refused answer appended in the round
    // before.
    if (prompt.shows_label) dialogs.SetLabel(prompt.label);
    std::string answer(TrimBlanks(
        dialogs.InputBox(prompt.prompt, prompt.title, default_name)));
    if (answer.empty()) return std::nullopt;
    if (prompt.shows_label) {
      dialogs.AppendLabel(std::string(prompt.answer_prefix) + answer);
    }

    CheckedName name = CheckTypedName(
        answer, {prompt.too_long, kInvalidNameCharsText, prompt.dot_name});
    if (name.ok()) return std::move(name.bytes);
    dialogs.MessageBox(name.warning, MessageKind::kWarning, prompt.title);
    // The refused text is offered again, so it can be corrected instead of retyped.
    default_name = answer;
  }
}

std::string NoFreeSpaceText(uint32_t free_sectors) {
  return "The is no enough free space to save the file on the Corvane File "
         "System!...\r\nFree Space = " +
         std::to_string(uint64_t{free_sectors} * kSectorSize) + " bytes";
}

}  // namespace vq2::ui
