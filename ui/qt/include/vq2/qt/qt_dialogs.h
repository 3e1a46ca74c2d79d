// The dialog services on Qt widgets: QMessageBox, QInputDialog, QFileDialog,
// the application's override cursor and beep, the status label of Form1, and
// a pause that waits on a timer while the window repaints.
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <string_view>

#include "vq2/services.h"
#include "vq2/ui/dialogs.h"

class QLabel;
class QWidget;

namespace vq2::qt {

class TransferMonitor;

// A text of the commands (UTF-8, lines joined by CR LF, sometimes by a lone
// CR) as Qt shows it: lines joined by "\n".
QString ToQtText(std::string_view text);

// One filter pair as a Qt name filter: the label without a trailing
// "(...)", then the patterns in parentheses, blank-separated, with "*.*"
// (every file, whether or not its name has a dot) as "*".
QString ToQtNameFilter(const ui::FileFilter& filter);
// A whole filter list ("label|pattern|...") as Qt name filters.
QStringList ToQtNameFilters(std::string_view filter);

class QtDialogServices final : public ui::DialogServices {
 public:
  // Boxes and dialogs open over window; label is the status label; clock
  // gives the seconds the pause waits on; program names the boxes shown
  // without a title. All must outlive the services.
  QtDialogServices(QWidget& window, QLabel& label, Clock& clock,
                   std::string_view program);

  // The monitor of the program's transfers, which must outlive the
  // services: each box and dialog ends its stretch first, and ShowProgress
  // goes to it. Without one, ShowProgress shows nothing.
  void set_monitor(TransferMonitor* monitor) { monitor_ = monitor; }

  ui::Answer MessageBox(std::string_view text, ui::MessageKind kind,
                        std::string_view title) override;
  ui::ReplaceAnswer AskReplace(std::string_view text,
                               std::string_view title) override;
  void Beep() override;
  std::string InputBox(std::string_view prompt, std::string_view title,
                       std::string_view default_text) override;
  ui::FileDialogOutcome ShowOpenDialog(
      const ui::FileDialogRequest& request) override;
  ui::FileDialogOutcome ShowSaveDialog(
      const ui::FileDialogRequest& request) override;
  // A folder dialog opening where the last file dialog ended.
  ui::FileDialogOutcome ShowFolderDialog(
      const ui::FileDialogRequest& request) override;
  void SetBusy(bool busy) override;
  // Begins the monitor's stretch, so that its clock runs from here.
  void BeginTransfers() override;
  void ShowProgress(uint32_t done, uint32_t total) override;
  void SetLabel(std::string_view text) override;
  void AppendLabel(std::string_view text) override;
  std::string LabelText() const override { return label_text_; }
  void SetCaption(std::string_view caption) override;
  void WaitForNextSecond() override;
  void EndProgram() override;

  // What a file dialog reports when it was accepted without a file.
  static constexpr int32_t kNoFileChosen = 1;

 private:
  ui::FileDialogOutcome ShowFileDialog(const ui::FileDialogRequest& request,
                                       bool save);

  QWidget& window_;
  QLabel& label_;
  Clock& clock_;
  QString program_;
  std::string label_text_;
  void Settle();

  QString last_folder_;  // where the next file dialog opens
  bool busy_ = false;
  TransferMonitor* monitor_ = nullptr;
};

}  // namespace vq2::qt
