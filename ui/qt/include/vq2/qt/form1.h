// Form1, the main window of both programs, built from a WindowLayout: the
// caption, the status label Label1, the buttons Command1 to Command4 and the
// menu bar, every widget and action named after its control. Choosing an
// entry or pressing a button runs the command registered under its name.
#pragma once

#include <QMainWindow>
#include <string>
#include <string_view>

#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;

namespace vq2::qt {

class Form1 final : public QMainWindow {
  Q_OBJECT

 public:
  // Builds the window as layout gives it: fixed size, no maximise or
  // minimise box, "FS Info" holding the focus when it first opens.
  explicit Form1(const ui::WindowLayout& layout, QWidget* parent = nullptr);

  // The status label every command writes to.
  QLabel& status_label() { return *label_; }

  // From now on, choosing an entry or pressing a button runs what registry
  // holds under its object name against session (nothing, when it holds
  // nothing), and each activation of the window reseeds the session's
  // random source. Both must outlive the window.
  void Connect(const ui::CommandRegistry& registry, ui::Session& session);

  // Runs the command of the control named name, as choosing it does.
  void Dispatch(const std::string& name);

  // Runs command against the session, as every command of the window runs:
  // one at a time, to its end; nothing while another runs or before
  // Connect. Dropped host files and the list window's commands come here.
  // After it, the Sector Map is drawn again when it is out of date and the
  // entries are enabled as UpdateEntries says.
  void RunCommand(const ui::Command& command);

  // Enables each menu entry as ui::EntryEnabled says for the session now
  // ("Sector Map..." only with a volume open); every entry before Connect.
  void UpdateEntries();

  // Shows the window centred on its screen.
  void ShowCentred();

 protected:
  bool event(QEvent* event) override;
  // Host files and folders dropped on the window: RecordDroppedFiles.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void BuildControls();
  void BuildMenus(const ui::WindowLayout& layout);

  QLabel* label_ = nullptr;
  const ui::CommandRegistry* registry_ = nullptr;
  ui::Session* session_ = nullptr;
  bool running_ = false;
};

// The text of the menu or entry named object_name as the menu bar shows it:
// the layout's text with "&" before its mnemonic letter. The accessible name
// (the text without "&") stays the layout's text.
QString WithMnemonic(std::string_view object_name, std::string_view text);

// Puts fonts of "MS Sans Serif"'s widths in front of the fallback Qt would
// take for it: that family is seldom on a Linux host, and the wider default
// sans serif clips the controls' texts. Call once, after the QApplication is
// made.
void InstallControlFontSubstitutes();

}  // namespace vq2::qt
