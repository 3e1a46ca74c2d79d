// Turning a core operation's progress events and outcome into the status
// label lines and the warning boxes people see, through a table from step to
// text that each command writes for itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "vq2/outcome.h"
#include "vq2/ui/dialogs.h"

namespace vq2::ui {

// What one step of an operation shows. Empty texts show nothing.
struct StepText {
  Step step;
  std::string_view begun;          // appended to the label when it begins
  std::string_view done;           // appended to the label when it is done
  std::string_view failure_title;  // warning title when it fails
  std::string_view failure_text;   // warning text when it fails
  // Some commands answer a failed step with a notice, without an icon.
  MessageKind failure_kind = MessageKind::kWarning;
};

// What a refusal (an outcome that is no failed transfer) shows.
struct RefusalText {
  Failure failure;
  std::string_view title;
  std::string_view text;
  // Refusals such as "not found" are often notices, without an icon.
  MessageKind kind = MessageKind::kWarning;
};

inline constexpr std::string_view kReadingError = "Reading Error !";
inline constexpr std::string_view kWritingError = "Writing Error !";

// The allocation tables' steps, which every command that takes or frees
// sectors reports alike.
inline constexpr std::array kAllocationSteps = {
    StepText{Step::kReadMat, "", "", " Reading MAT Sector", kReadingError},
    StepText{Step::kReadDat, "", "", " Reading DAT Sectors", kReadingError},
    StepText{Step::kWriteDat, "", "", " Writing DAT Sectors", kWritingError},
    StepText{Step::kWriteMat, "", "", " Writing MAT Sector", kWritingError},
};

// The mount's reads, each warned about under its own title.
inline constexpr std::array kMountSteps = {
    StepText{Step::kReadBootSector, "", "", " Reading Boot Sector",
             kReadingError},
    StepText{Step::kReadMat, "", "", " Reading MAT Sector", kReadingError},
    StepText{Step::kReadDat, "", "", " Reading DAT Sectors", kReadingError},
    StepText{Step::kReadRdt, "", "", " Reading RDT Sector", kReadingError},
};

// The walk of the whole tree that a delete makes, before anything is
// written, when the object has a continuation chain: that no link of the
// chain is another object's.
inline constexpr std::array kTreeSteps = {
    StepText{Step::kReadTree, "", "", " Reading Directory Data", kReadingError},
};

// One table from several, in the order given: a command's own steps joined
// with shared ones such as kAllocationSteps.
template <std::size_t... kSizes>
constexpr std::array<StepText, (kSizes + ...)> JoinSteps(
    const std::array<StepText, kSizes>&... tables) {
  std::array<StepText, (kSizes + ...)> joined{};
  auto next = joined.begin();
  ((next = std::copy(tables.begin(), tables.end(), next)), ...);
  return joined;
}

// A progress observer that appends each step's texts to the label, and
// shows the warning that belongs to a failed outcome. Steps missing from the
// table show nothing.
class StepReporter : public ProgressObserver {
 public:
  StepReporter(DialogServices& dialogs, std::span<const StepText> steps,
               std::span<const RefusalText> refusals = {});

  void Begun(Step step) override;
  void Done(Step step) override;
  // Passes the sectors moved on to the dialog services' ShowProgress.
  void Moved(Step step, uint32_t done, uint32_t total) override;

  // For a failed outcome, shows the box (a warning unless the table gives
  // another kind) its step (a failed transfer) or its refusal is given in
  // the tables, with detail (when not empty) after an empty line, and
  // returns true; returns false and shows nothing when
  // the outcome is a success or the tables hold no text for it.
  bool ShowFailure(const Outcome& outcome, std::string_view detail = {});

 protected:
  DialogServices& dialogs() { return dialogs_; }

 private:
  const StepText* Find(Step step) const;

  DialogServices& dialogs_;
  std::span<const StepText> steps_;
  std::span<const RefusalText> refusals_;
};

}  // namespace vq2::ui
