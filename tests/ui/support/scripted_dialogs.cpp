/*
 * Plays the part of the person at the screen for command tests: each dialog call is written down
 * as a line of text and then answered from a queue the test filled beforehand. Questions, replace
 * questions and input boxes have a queue each, while open, save and folder dialogs share one. A
 * test therefore scripts its answers first, runs the command, and then compares the transcript
 * with lines built by the same helpers that wrote it. Label, caption, busy and pause calls take
 * nothing from a queue; they update state and the transcript.
 */
#include "scripted_dialogs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

namespace vq2::test {
namespace {

// Fixes the form shared by message boxes and replace questions: kind "notice", title "T" and text
// "Done" give notice "T": Done. Changing it changes the recorded and the expected lines together.
std::string BoxLine(std::string_view kind, std::string_view title,
                    std::string_view text) {
  return std::string(kind) + " \"" + std::string(title) +
         "\": " + std::string(text);
}

std::string DialogLine(std::string_view kind,
                       const ui::FileDialogRequest& request) {
  return std::string(kind) + " \"" + request.title + "\" file \"" +
         request.file_name + "\" filter \"" + request.filter + "\" flags " +
         std::to_string(request.flags);
}

std::string_view KindName(ui::MessageKind kind) {
  switch (kind) {
    case ui::MessageKind::kNotice:
      return "notice";
    case ui::MessageKind::kWarning:
      return "warning";
    case ui::MessageKind::kQuestion:
      return "question";
    case ui::MessageKind::kWarningQuestion:
      return "warning question";
  }
  // Reached only by a value outside the four cases, so such a box still gets a transcript line.
  return "box";
}

}  // namespace

std::string ReplaceLine(std::string_view title, std::string_view text) {
  return BoxLine("replace", title, text);
}

std::string WarningQuestionLine(std::string_view title, std::string_view text) {
  return BoxLine("warning question", title, text);
}

std::string NoticeLine(std::string_view title, std::string_view text) {
  return BoxLine("notice", title, text);
}
std::string WarningLine(std::string_view title, std::string_view text) {
  return BoxLine("warning", title, text);
}
std::string QuestionLine(std::string_view title, std::string_view text) {
  return BoxLine("question", title, text);
}
// Takes the title before the prompt, the reverse of InputBox; both are string views, so swapped
// arguments would still compile.
std::string InputLine(std::string_view title, std::string_view prompt,
                      std::string_view default_text) {
  return "input \"" + std::string(title) + "\": " + std::string(prompt) + " [" +
         std::string(default_text) + "]";
}
std::string OpenDialogLine(const ui::FileDialogRequest& request) {
  return DialogLine("open", request);
}
std::string SaveDialogLine(const ui::FileDialogRequest& request) {
  return DialogLine("save", request);
}
std::string FolderDialogLine(std::string_view title) {
  return "folder \"" + std::string(title) + "\"";
}
std::string LabelSetLine(std::string_view text) {
  return "label = " + std::string(text);
}
std::string LabelAddLine(std::string_view text) {
  return "label + " + std::string(text);
}

// Each early return ends the carry: 03:14:27 becomes 03:14:28, and 03:59:59 passes both tests and
// becomes 04:00:00.
void AdvanceOneSecond(LocalTime& time) {
  if (++time.second < 60) return;
  time.second = 0;
  if (++time.minute < 60) return;
  time.minute = 0;
  ++time.hour;
}

ui::Answer ScriptedDialogs::MessageBox(std::string_view text,
                                       ui::MessageKind kind,
                                       std::string_view title) {
  // Recorded before the queue is looked at, so an unscripted question still shows up in boxes()
  // and the transcript.
  boxes_.push_back({kind, std::string(title), std::string(text)});
  transcript_.push_back(BoxLine(KindName(kind), title, text));
  // Boxes that ask nothing use up no answer, so a test scripts answers for its questions only.
  if (!ui::AsksYesOrNo(kind)) return ui::Answer::kOk;
  if (answers_.empty()) {
    // ADD_FAILURE marks the test failed without stopping it, so the command still needs an answer
    // to carry on with.
    ADD_FAILURE() << "unscripted question \"" << title << "\": " << text;
    return ui::Answer::kNo;
  }
  ui::Answer answer = answers_.front();
  answers_.pop_front();
  return answer;
}

ui::ReplaceAnswer ScriptedDialogs::AskReplace(std::string_view text,
                                              std::string_view title) {
  transcript_.push_back(ReplaceLine(title, text));
  if (replace_answers_.empty()) {
    ADD_FAILURE() << "unscripted replace question \"" << title
                  << "\": " << text;
    return ui::ReplaceAnswer::kSkip;
  }
  ui::ReplaceAnswer answer = replace_answers_.front();
  replace_answers_.pop_front();
  return answer;
}

void ScriptedDialogs::Beep() {
  ++beeps_;
  transcript_.emplace_back(kBeepLine);
}

std::string ScriptedDialogs::InputBox(std::string_view prompt,
                                      std::string_view title,
                                      std::string_view default_text) {
  transcript_.push_back(InputLine(title, prompt, default_text));
  if (inputs_.empty()) {
    ADD_FAILURE() << "unscripted input box \"" << title << "\": " << prompt;
    return {};
  }
  std::optional<std::string> input = inputs_.front();
  inputs_.pop_front();
  // A cancelled input is queued as nullopt and comes back as an empty string, the same result as
  // typing nothing.
  return input.value_or(std::string());
}

ui::FileDialogOutcome ScriptedDialogs::FileDialogShown(
    const ui::FileDialogRequest& request, bool save) {
  file_dialogs_.push_back({save, request});
  transcript_.push_back(save ? SaveDialogLine(request)
                             : OpenDialogLine(request));
  if (files_.empty()) {
    ADD_FAILURE() << "unscripted file dialog \"" << request.title << "\"";
    return ui::FileDialogOutcome::Cancelled();
  }
  ui::FileDialogOutcome outcome = files_.front();
  files_.pop_front();
  return outcome;
}

ui::FileDialogOutcome ScriptedDialogs::ShowOpenDialog(
    const ui::FileDialogRequest& request) {
  return FileDialogShown(request, false);
}

ui::FileDialogOutcome ScriptedDialogs::ShowSaveDialog(
    const ui::FileDialogRequest& request) {
  return FileDialogShown(request, true);
}

ui::FileDialogOutcome ScriptedDialogs::ShowFolderDialog(
    const ui::FileDialogRequest& request) {
  // Stored with save false, like an open dialog; only the transcript's "folder" line tells the two
  // apart.
  file_dialogs_.push_back({false, request});
  transcript_.push_back(FolderDialogLine(request.title));
  if (files_.empty()) {
    ADD_FAILURE() << "unscripted folder dialog \"" << request.title << "\"";
    return ui::FileDialogOutcome::Cancelled();
  }
  ui::FileDialogOutcome outcome = files_.front();
  files_.pop_front();
  return outcome;
}

void ScriptedDialogs::SetBusy(bool busy) {
  busy_ = busy;
  transcript_.emplace_back(busy ? "busy on" : "busy off");
}

void ScriptedDialogs::SetLabel(std::string_view text) {
  label_ = text;
  label_history_.push_back(label_);
  transcript_.push_back(LabelSetLine(text));
}

// The history gets the whole label and the transcript just the added part: "Writing" followed by "
// OK." records "Writing OK." in one and "label + " with " OK." in the other.
void ScriptedDialogs::AppendLabel(std::string_view text) {
  label_ += text;
  label_history_.push_back(label_);
  transcript_.push_back(LabelAddLine(text));
}

void ScriptedDialogs::SetCaption(std::string_view caption) {
  caption_ = caption;
  transcript_.push_back("caption = " + caption_);
}

void ScriptedDialogs::WaitForNextSecond() {
  ++pauses_;
  transcript_.emplace_back(kPauseLine);
  if (clock_) AdvanceOneSecond(clock_->now);
}

void ScriptedDialogs::EndProgram() {
  program_ended_ = true;
  transcript_.emplace_back("end");
}

void SetModified(const std::filesystem::path& path, const LocalTime& utc) {
  std::tm parts{};
  // std::tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  parts.tm_year = utc.year - 1900;
  parts.tm_mon = utc.month - 1;
  parts.tm_mday = utc.day;
  parts.tm_hour = utc.hour;
  parts.tm_min = utc.minute;
  parts.tm_sec = utc.second;
  // timegm reads the parts as UTC whatever the host's time zone. The first entry is the access
  // time, the second the modification time.
  const timespec times[2] = {{::timegm(&parts), 0}, {::timegm(&parts), 0}};
  // A failed ASSERT_EQ returns from this function alone, which is why it must be void; the caller
  // runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace vq2::test
