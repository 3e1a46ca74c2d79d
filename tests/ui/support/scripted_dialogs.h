// Dialog services that answer from a script and record every box, prompt,
// file dialog, label change and pause, so that a test can run a command and
// then assert what a person would have seen, in order. The pause moves a
// fixed clock on by one second instead of waiting.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "vq2/ui/dialogs.h"

namespace vq2::test {

class ScriptedDialogs final : public ui::DialogServices {
 public:
  // clock, when given, is moved on by one second at each pause.
  explicit ScriptedDialogs(FixedClock* clock = nullptr) : clock_(clock) {}

  // The script, consumed in order per kind of dialog. A dialog shown with
  // nothing left in its script fails the test and answers No, Cancel or
  // a cancelled file dialog.
  void AnswerQuestion(ui::Answer answer) { answers_.push_back(answer); }
  void AnswerReplace(ui::ReplaceAnswer answer) {
    replace_answers_.push_back(answer);
  }
  void Type(std::string text) { inputs_.emplace_back(std::move(text)); }
  void CancelInput() { inputs_.emplace_back(std::nullopt); }
  void ChooseFile(std::string path) {
    files_.push_back(ui::FileDialogOutcome::Chosen(std::move(path)));
  }
  void CancelFileDialog() {
    files_.push_back(ui::FileDialogOutcome::Cancelled());
  }
  void FailFileDialog(int32_t code) {
    files_.push_back(ui::FileDialogOutcome::Failed(code));
  }
  // Whether every scripted answer has been used.
  bool ScriptUsed() const {
    return answers_.empty() && replace_answers_.empty() && inputs_.empty() &&
           files_.empty();
  }

  // What was shown.
  struct Box {
    ui::MessageKind kind;
    std::string title;
    std::string text;
    friend bool operator==(const Box&, const Box&) = default;
  };
  struct FileDialog {
    bool save;
    ui::FileDialogRequest request;
  };
  const std::vector<Box>& boxes() const { return boxes_; }
  const std::vector<FileDialog>& file_dialogs() const { return file_dialogs_; }
  // Every ShowProgress in turn: sectors done, sectors to move.
  struct Progress {
    uint32_t done;
    uint32_t total;
    friend bool operator==(const Progress&, const Progress&) = default;
  };
  const std::vector<Progress>& progress() const { return progress_; }
  // Every label text in turn, after each change.
  const std::vector<std::string>& label_history() const {
    return label_history_;
  }
  // Everything in the order it happened, one line each; see the helpers
  // below for the forms.
  const std::vector<std::string>& transcript() const { return transcript_; }
  int beeps() const { return beeps_; }
  int pauses() const { return pauses_; }
  bool busy() const { return busy_; }
  bool program_ended() const { return program_ended_; }
  const std::string& caption() const { return caption_; }

  ui::Answer MessageBox(std::string_view text, ui::MessageKind kind,
                        std::string_view title) override;
  // Answers from its own script; shown in the transcript only.
  ui::ReplaceAnswer AskReplace(std::string_view text,
                               std::string_view title) override;
  void Beep() override;
  std::string InputBox(std::string_view prompt, std::string_view title,
                       std::string_view default_text) override;
  ui::FileDialogOutcome ShowOpenDialog(
      const ui::FileDialogRequest& request) override;
  ui::FileDialogOutcome ShowSaveDialog(
      const ui::FileDialogRequest& request) override;
  // Answers from the same script as the file dialogs.
  ui::FileDialogOutcome ShowFolderDialog(
      const ui::FileDialogRequest& request) override;
  void SetBusy(bool busy) override;
  // Kept apart from the transcript, which shows what people read.
  void ShowProgress(uint32_t done, uint32_t total) override {
    progress_.push_back({done, total});
  }
  void SetLabel(std::string_view text) override;
  void AppendLabel(std::string_view text) override;
  std::string LabelText() const override { return label_; }
  void SetCaption(std::string_view caption) override;
  void WaitForNextSecond() override;
  void EndProgram() override;

 private:
  ui::FileDialogOutcome FileDialogShown(const ui::FileDialogRequest& request,
                                        bool save);

  FixedClock* clock_;
  std::deque<ui::Answer> answers_;
  std::deque<ui::ReplaceAnswer> replace_answers_;
  std::deque<std::optional<std::string>> inputs_;
  std::deque<ui::FileDialogOutcome> files_;
  std::vector<Box> boxes_;
  std::vector<FileDialog> file_dialogs_;
  std::vector<Progress> progress_;
  std::vector<std::string> label_history_;
  std::vector<std::string> transcript_;
  std::string label_;
  std::string caption_;
  int beeps_ = 0;
  int pauses_ = 0;
  bool busy_ = false;
  bool program_ended_ = false;
};

// The transcript's lines, for writing expectations.
std::string NoticeLine(std::string_view title, std::string_view text);
std::string WarningLine(std::string_view title, std::string_view text);
std::string QuestionLine(std::string_view title, std::string_view text);
std::string WarningQuestionLine(std::string_view title, std::string_view text);
std::string ReplaceLine(std::string_view title, std::string_view text);
std::string InputLine(std::string_view title, std::string_view prompt,
                      std::string_view default_text);
std::string OpenDialogLine(const ui::FileDialogRequest& request);
std::string SaveDialogLine(const ui::FileDialogRequest& request);
std::string FolderDialogLine(std::string_view title);
std::string LabelSetLine(std::string_view text);
std::string LabelAddLine(std::string_view text);
inline constexpr std::string_view kPauseLine = "pause";
inline constexpr std::string_view kBeepLine = "beep";

// Moves a clock on by one second, carrying into minutes and hours.
void AdvanceOneSecond(LocalTime& time);

// Sets the last-change time of the file at path to the given UTC time.
void SetModified(const std::filesystem::path& path, const LocalTime& utc);

}  // namespace vq2::test
