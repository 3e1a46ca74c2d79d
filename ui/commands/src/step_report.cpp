#include "vq2/ui/step_report.h"

#include <algorithm>
#include <string>

#include "vq2/ui/volume_text.h"

namespace vq2::ui {

// Only views of the tables are kept, so the arrays must outlive the reporter.
StepReporter::StepReporter(DialogServices& dialogs,
                           std::span<const StepText> steps,
                           std::span<const RefusalText> refusals)
    : dialogs_(dialogs), steps_(steps), refusals_(refusals) {}

// The first entry for a step wins, so a second one in a joined table would have no effect.
const StepText* StepReporter::Find(Step step) const {
  auto found =
      std::find_if(steps_.begin(), steps_.end(),
                   [step](const StepText& s) { return s.step == step; });
  return found == steps_.end() ? nullptr : &*found;
}

void StepReporter::Begun(Step step) {
  dialogs_.BeginTransfers();
  const StepText* text = Find(step);
  if (text && !text->begun.empty()) dialogs_.AppendLabel(text->begun);
}

void StepReporter::Done(Step step) {
  const StepText* text = Find(step);
  if (text && !text->done.empty()) dialogs_.AppendLabel(text->done);
}

void StepReporter::Moved(Step /*step*/, uint32_t done, uint32_t total) {
  dialogs_.ShowProgress(done, total);
}

// Returns true only when a message was shown. A failed transfer is looked up by its step, other
// failures by their kind.
bool StepReporter::ShowFailure(const Outcome& outcome,
                               std::string_view detail) {
  if (outcome.ok()) return false;
  std::string_view title;
  std::string text;
  MessageKind kind = MessageKind::kWarning;
  if (outcome.failure == Failure::kTransfer) {
    const StepText* step = Find(outcome.step);
    if (!step || step->failure_title.empty()) return false;
    title = step->failure_title;
    text = step->failure_text;
    kind = step->failure_kind;
  } else {
    auto found = std::find_if(
        refusals_.begin(), refusals_.end(),
        [&](const RefusalText& r) { return r.failure == outcome.failure; });
    if (found == refusals_.end()) return false;
    title = found->title;
    text = found->text;
    kind = found->kind;
  }
  // Two line ends leave a blank line before the detail.
  if (!detail.empty()) {
    text += kCrLf;
    text += kCrLf;
    text += detail;
  }
  dialogs_.MessageBox(text, kind, title);
  return true;
}

}  // namespace vq2::ui
