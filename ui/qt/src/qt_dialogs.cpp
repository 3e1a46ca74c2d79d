#include "vq2/qt/qt_dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTime>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "qt_text.h"
#include "vq2/qt/transfer_monitor.h"

namespace vq2::qt {
namespace {

struct BoxStyle {
  ui::MessageKind kind;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
};

constexpr BoxStyle kBoxStyles[] = {
    {ui::MessageKind::kNotice, QMessageBox::NoIcon, QMessageBox::Ok},
    {ui::MessageKind::kWarning, QMessageBox::Warning, QMessageBox::Ok},
    {ui::MessageKind::kQuestion, QMessageBox::Question,
     QMessageBox::Yes | QMessageBox::No},
    {ui::MessageKind::kWarningQuestion, QMessageBox::Warning,
     QMessageBox::Yes | QMessageBox::No},
};

}  // namespace

// The pair is replaced first. Taking lone carriage returns first would turn "a\r\nb" into two line
// breaks instead of one.
QString ToQtText(std::string_view text) {
  QString qt = FromView(text);
  qt.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  qt.replace(QChar('\r'), QChar('\n'));
  return qt;
}

// Qt reads the patterns from the parentheses at the end, so those already in the label are dropped
// to avoid showing them twice. Label "Images (*.img)" with patterns "*.img;*.ima" becomes "Images
// (*.img *.ima)".
QString ToQtNameFilter(const ui::FileFilter& filter) {
  QString label = FromView(filter.label).trimmed();
  static const QRegularExpression kTrailingPatterns(
      QStringLiteral("\\s*\\([^()]*\\)$"));
  label.remove(kTrailingPatterns);
  QStringList patterns;
  for (const QString& pattern :
       FromView(filter.patterns).split(QChar(';'), Qt::SkipEmptyParts)) {
    QString trimmed = pattern.trimmed();
    // "*.*" would leave out names without a dot, so it becomes "*".
    patterns << (trimmed == QStringLiteral("*.*") ? QStringLiteral("*")
                                                  : trimmed);
  }
  return label + QStringLiteral(" (") + patterns.join(QChar(' ')) +
         QStringLiteral(")");
}

QStringList ToQtNameFilters(std::string_view filter) {
  QStringList filters;
  for (const ui::FileFilter& pair : ui::ParseFilterList(filter)) {
    filters << ToQtNameFilter(pair);
  }
  return filters;
}

// The window, label and clock are held by reference and must outlive this object.
QtDialogServices::QtDialogServices(QWidget& window, QLabel& label, Clock& clock,
                                   std::string_view program)
    : window_(window),
      label_(label),
      clock_(clock),
      program_(FromView(program)) {}

ui::Answer QtDialogServices::MessageBox(std::string_view text,
                                        ui::MessageKind kind,
                                        std::string_view title) {
  const BoxStyle* style =
      std::find_if(std::begin(kBoxStyles), std::end(kBoxStyles),
                   [kind](const BoxStyle& s) { return s.kind == kind; });
  Settle();
  QMessageBox box(&window_);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setWindowTitle(title.empty() ? program_ : FromView(title));
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQtText(text));
  box.setIcon(style->icon);
  box.setStandardButtons(style->buttons);
  // A risky step is only taken on purpose: there No is the default.
  if (kind == ui::MessageKind::kQuestion) {
    box.setDefaultButton(QMessageBox::Yes);
  } else if (kind == ui::MessageKind::kWarningQuestion) {
    box.setDefaultButton(QMessageBox::No);
  }
  int pressed = box.exec();
  if (!ui::AsksYesOrNo(kind)) return ui::Answer::kOk;
  // Closing a question any other way counts as No.
  return pressed == QMessageBox::Yes ? ui::Answer::kYes : ui::Answer::kNo;
}

ui::ReplaceAnswer QtDialogServices::AskReplace(std::string_view text,
                                               std::string_view title) {
  Settle();
  QMessageBox box(&window_);
  box.setObjectName(QStringLiteral("ReplaceBox"));
  box.setWindowTitle(title.empty() ? program_ : FromView(title));
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQtText(text));
  box.setIcon(QMessageBox::Warning);
  std::vector<std::pair<QAbstractButton*, ui::ReplaceAnswer>> buttons;
  for (const ui::ReplaceButton& button : ui::kReplaceButtons) {
    QPushButton* shown =
        box.addButton(FromView(button.text), QMessageBox::AcceptRole);
    shown->setObjectName(FromView(button.text).remove(QChar(' ')));
    buttons.emplace_back(shown, button.answer);
    if (button.answer == ui::ReplaceAnswer::kSkip) {
      box.setDefaultButton(shown);
      box.setEscapeButton(shown);
    }
  }
  box.exec();
  for (const auto& [button, answer] : buttons) {
    if (box.clickedButton() == button) return answer;
  }
  return ui::ReplaceAnswer::kSkip;
}

void QtDialogServices::Beep() { QApplication::beep(); }

// Cancelling and accepting an empty text both return an empty string, so the caller can't tell
// them apart.
std::string QtDialogServices::InputBox(std::string_view prompt,
                                       std::string_view title,
                                       std::string_view default_text) {
  Settle();
  QInputDialog dialog(&window_);
  dialog.setObjectName(QStringLiteral("InputBox"));
  dialog.setWindowTitle(title.empty() ? program_ : FromView(title));
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setLabelText(ToQtText(prompt));
  dialog.setTextValue(FromView(default_text));
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.textValue().toStdString();
}

ui::FileDialogOutcome QtDialogServices::ShowOpenDialog(
    const ui::FileDialogRequest& request) {
  return ShowFileDialog(request, false);
}

ui::FileDialogOutcome QtDialogServices::ShowSaveDialog(
    const ui::FileDialogRequest& request) {
  return ShowFileDialog(request, true);
}

// Serves both opening and saving. Accepting without a usable name gives Failed, not Cancelled, so
// the caller can tell the two apart.
ui::FileDialogOutcome QtDialogServices::ShowFileDialog(
    const ui::FileDialogRequest& request, bool save) {
  Settle();
  QFileDialog dialog(&window_, FromView(request.title));
  dialog.setObjectName(save ? QStringLiteral("SaveDialog")
                            : QStringLiteral("OpenDialog"));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave
                            : QFileDialog::AcceptOpen);
  // "File must exist" holds for opening. A save dialog takes new names too,
  // and its caller asks before it replaces a file.
  bool must_exist = !save && (request.flags & ui::kFlagFileMustExist) != 0;
  dialog.setFileMode(must_exist ? QFileDialog::ExistingFile
                                : QFileDialog::AnyFile);
  if (save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  QStringList filters = ToQtNameFilters(request.filter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    dialog.selectNameFilter(filters.first());
  }
  // Set before the file name, because selectFile with an absolute path moves the dialog to that
  // path's folder, which then wins over the last one.
  if (!last_folder_.isEmpty()) dialog.setDirectory(last_folder_);
  if (!request.file_name.empty()) {
    dialog.selectFile(FromView(request.file_name));
  }
  if (dialog.exec() != QDialog::Accepted) {
    return ui::FileDialogOutcome::Cancelled();
  }
  QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) {
    return ui::FileDialogOutcome::Failed(kNoFileChosen);
  }
  QString chosen = QFileInfo(files.first()).absoluteFilePath();
  last_folder_ = QFileInfo(chosen).absolutePath();
  return ui::FileDialogOutcome::Chosen(QFile::encodeName(chosen).toStdString());
}

ui::FileDialogOutcome QtDialogServices::ShowFolderDialog(
    const ui::FileDialogRequest& request) {
  Settle();
  QFileDialog dialog(&window_, FromView(request.title));
  dialog.setObjectName(QStringLiteral("FolderDialog"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  if (!last_folder_.isEmpty()) dialog.setDirectory(last_folder_);
  if (dialog.exec() != QDialog::Accepted) {
    return ui::FileDialogOutcome::Cancelled();
  }
  QStringList folders = dialog.selectedFiles();
  if (folders.isEmpty() || folders.first().isEmpty()) {
    return ui::FileDialogOutcome::Failed(kNoFileChosen);
  }
  QString chosen = QFileInfo(folders.first()).absoluteFilePath();
  // The chosen folder itself is kept, not its parent, so the next dialog opens inside it.
  last_folder_ = chosen;
  return ui::FileDialogOutcome::Chosen(QFile::encodeName(chosen).toStdString());
}

void QtDialogServices::BeginTransfers() {
  if (monitor_) monitor_->Begin();
}

void QtDialogServices::ShowProgress(uint32_t done, uint32_t total) {
  if (monitor_) monitor_->Moved(done, total);
}

void QtDialogServices::Settle() {
  if (monitor_) monitor_->Settle();
}

// Qt stacks override cursors, and each one set needs its own restore. Ignoring a repeated value
// keeps the two paired, so SetBusy(true) twice is undone by one SetBusy(false).
void QtDialogServices::SetBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void QtDialogServices::SetLabel(std::string_view text) {
  label_text_ = text;
  label_.setText(ToQtText(label_text_));
}

// Joins the text as it came and converts the whole again. A "\r" ending one piece and a "\n"
// starting the next thus make one line break, not two.
void QtDialogServices::AppendLabel(std::string_view text) {
  label_text_ += text;
  label_.setText(ToQtText(label_text_));
}

void QtDialogServices::SetCaption(std::string_view caption) {
  window_.setWindowTitle(FromView(caption));
}

void QtDialogServices::WaitForNextSecond() {
  // The clock's seconds may turn a little after Qt's milliseconds do (the
  // system clock is read coarsely), so the first wait runs a few
  // milliseconds past the whole second and later ones poll briefly.
  constexpr int kSlack = 10;
  const int start = clock_.Now().second;
  // At 250 milliseconds into the second this waits 1000 - 250 + 10 = 760. If the clock still shows
  // the old second, the loop looks again every 10.
  int wait = 1000 - QTime::currentTime().msec() + kSlack;
  // Tests for a different second, not a larger one, so the turn from 59 to 0 ends the wait too.
  while (clock_.Now().second == start) {
    // Sleep on a timer; the event loop repaints meanwhile, and holds back
    // input so that no other command can start inside this one.
    QEventLoop loop;
    QTimer::singleShot(std::clamp(wait, 1, 1000 + kSlack), Qt::PreciseTimer,
                       &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    wait = kSlack;
  }
}

// Closing the windows first lets their close events run. The exit call ends the event loop even if
// a window refuses to close, but code after this call still runs until control returns to that
// loop.
void QtDialogServices::EndProgram() {
  QApplication::closeAllWindows();
  QCoreApplication::exit(0);
}

}  // namespace vq2::qt
