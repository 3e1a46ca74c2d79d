// The dialog and display services through which every command talks to
// people: message boxes, the input box, the file dialogs, the beep, the busy
// pointer, the status label, the window caption and the pause of volume
// creation. Each call is modal: it returns once the person has answered.
// Texts are UTF-8; lines inside a text are joined by CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq2::ui {

// The kinds of message box, with the style values the commands were written
// against.
enum class MessageKind : int {
  kNotice = 0,            // OK, no icon
  kQuestion = 36,         // Yes and No, question mark
  kWarning = 48,          // OK, exclamation mark
  kWarningQuestion = 52,  // Yes and No, exclamation mark: a risky step
};

// Whether a box of kind is answered Yes or No.
constexpr bool AsksYesOrNo(MessageKind kind) {
  return kind == MessageKind::kQuestion ||
         kind == MessageKind::kWarningQuestion;
}

// The button that closed a box. Only a question answers Yes or No.
enum class Answer : int { kOk = 1, kYes = 6, kNo = 7 };

// The answers to whether one of several files replaces the one of its name:
// this file only, or this one and every later one alike.
enum class ReplaceAnswer : uint8_t { kReplace, kSkip, kReplaceAll, kSkipAll };

// The button texts of the replace question, in the order shown.
struct ReplaceButton {
  ReplaceAnswer answer;
  std::string_view text;
};
inline constexpr ReplaceButton kReplaceButtons[] = {
    {ReplaceAnswer::kReplace, "Replace"},
    {ReplaceAnswer::kSkip, "Skip"},
    {ReplaceAnswer::kReplaceAll, "Replace All"},
    {ReplaceAnswer::kSkipAll, "Skip All"},
};

// Flags every file dialog is given: explorer style (0x80000), the file must
// exist (0x1000), no read-only box (0x4). Of these only "the file must
// exist" changes what the dialogs do; a save dialog given it still accepts
// a new name, and its caller handles new and existing names.
inline constexpr uint32_t kFileDialogFlags = 528388;
inline constexpr uint32_t kFlagFileMustExist = 0x1000;
static_assert((kFileDialogFlags & kFlagFileMustExist) != 0);

// What a file dialog is set up with. The main window has one dialog control
// (the session's common_dialog): a caller changes the fields it needs and
// the others keep what the last caller gave them.
struct FileDialogRequest {
  std::string title;
  std::string file_name;  // initial file name, without folder
  // Label and pattern pairs joined by "|", the first pair preselected:
  // "All files (*.*)|*.*|IMG files (*.img)|*.img". Empty: no filter.
  std::string filter;
  uint32_t flags = 0;
  friend bool operator==(const FileDialogRequest&,
                         const FileDialogRequest&) = default;
};

// One label and pattern pair of a filter list; patterns are joined by ";".
struct FileFilter {
  std::string label;
  std::string patterns;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// Splits a filter list into its pairs; a label without a pattern is dropped.
std::vector<FileFilter> ParseFilterList(std::string_view filter);

// How a file dialog ended.
struct FileDialogOutcome {
  enum class Kind { kChosen, kCancelled, kFailed };
  Kind kind = Kind::kCancelled;
  std::string path;  // kChosen: the chosen full path
  int32_t code = 0;  // kCancelled: kCancelCode; kFailed: the failure's number

  static constexpr int32_t kCancelCode = 32755;

  bool chosen() const { return kind == Kind::kChosen; }
  static FileDialogOutcome Chosen(std::string chosen_path) {
    return {Kind::kChosen, std::move(chosen_path), 0};
  }
  static FileDialogOutcome Cancelled() {
    return {Kind::kCancelled, {}, kCancelCode};
  }
  static FileDialogOutcome Failed(int32_t failure_code) {
    return {Kind::kFailed, {}, failure_code};
  }
};

class DialogServices {
 public:
  virtual ~DialogServices() = default;

  // Shows a modal box with text, of kind, titled title exactly as given
  // (leading blank included); an empty title shows the program's name.
  // Returns kYes or kNo for a question, kOk otherwise.
  virtual Answer MessageBox(std::string_view text, MessageKind kind,
                            std::string_view title) = 0;
  // Shows a modal question with text, titled title, with the buttons of
  // kReplaceButtons, Skip the default. Returns the button pressed; a box
  // closed any other way is Skip.
  virtual ReplaceAnswer AskReplace(std::string_view text,
                                   std::string_view title) = 0;
  // One short system sound.
  virtual void Beep() = 0;
  // Shows a modal input box with prompt, title and the field preset to
  // default_text. Returns the field's text on OK, empty text on Cancel.
  virtual std::string InputBox(std::string_view prompt, std::string_view title,
                               std::string_view default_text) = 0;
  // Shows a modal file dialog for opening or saving as the request says.
  virtual FileDialogOutcome ShowOpenDialog(
      const FileDialogRequest& request) = 0;
  virtual FileDialogOutcome ShowSaveDialog(
      const FileDialogRequest& request) = 0;
  // Shows a modal dialog for choosing a folder, titled request.title; the
  // chosen folder's full path, or Cancel. Only the list window's copy-out
  // commands ask for a folder; the default cancels.
  virtual FileDialogOutcome ShowFolderDialog(
      const FileDialogRequest& /*request*/) {
    return FileDialogOutcome::Cancelled();
  }
  // The hourglass pointer on (true) or back to the default pointer.
  virtual void SetBusy(bool busy) = 0;
  // Told as a step of a command begins, just before its transfers: a front
  // end may time a long move from here, before the first ShowProgress,
  // which comes only once a whole run has moved. The default does nothing.
  virtual void BeginTransfers() {}
  // Told while a file's data moves: done of total sectors have moved. A
  // front end may show it when the move takes long; the default shows
  // nothing. Never asks anything and never ends the move.
  virtual void ShowProgress(uint32_t /*done*/, uint32_t /*total*/) {}

  // The status label: its whole text replaced, text appended to it, and
  // the text it holds, lines joined by CR LF.
  virtual void SetLabel(std::string_view text) = 0;
  virtual void AppendLabel(std::string_view text) = 0;
  virtual std::string LabelText() const = 0;

  // The main window's caption.
  virtual void SetCaption(std::string_view caption) = 0;

  // Returns once the seconds field of the clock differs from what it was
  // when called: up to one second. The window repaints meanwhile; no other
  // command can start.
  virtual void WaitForNextSecond() = 0;

  // Ends the program at once: every window closes, nothing is asked.
  virtual void EndProgram() = 0;
};

// The hourglass pointer for as long as it lives.
class BusyPointer {
 public:
  explicit BusyPointer(DialogServices& dialogs) : dialogs_(dialogs) {
    dialogs_.SetBusy(true);
  }
  ~BusyPointer() { dialogs_.SetBusy(false); }
  BusyPointer(const BusyPointer&) = delete;
  BusyPointer& operator=(const BusyPointer&) = delete;

 private:
  DialogServices& dialogs_;
};

}  // namespace vq2::ui
