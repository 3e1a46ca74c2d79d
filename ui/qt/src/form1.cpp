#include "vq2/qt/form1.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFont>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "host_drop.h"
#include "qt_text.h"
#include "vq2/ui/sector_map_commands.h"

namespace vq2::qt {
namespace {

// The keyboard's ways into the menus: each menu and entry underlines the
// first of its letters found in its text, and three entries
// take the desktop's standard shortcuts. The texts themselves are the
// layout's; people and the accessibility tree still read them unchanged.
struct KeyBinding {
  std::string_view object_name;
  std::string_view letters;  // tried in order
  QKeySequence::StandardKey shortcut = QKeySequence::UnknownKey;
};

constexpr KeyBinding kKeyBindings[] = {
    // Menus: KIVO's "KIVO Image" or disk_kivo's "FS Drive".
    {"kivoImage", "KR"},
    {"WinFile", "W"},
    {"fsFile", "F"},
    {"fsDir", "D"},
    {"mnuHelp", "H"},
    // The first menu.
    {"kivoNewImage", "N", QKeySequence::New},
    {"kivoOpenImage", "O", QKeySequence::Open},
    {"kivoSaveImage", "S"},
    {"kivoCopyDisk", "C"},
    {"kivoSectorMap", "M"},
    {"fdfdExit", "x", QKeySequence::Quit},
    {"kivoWriteImage", "W"},
    // Windows File.
    {"WinOpenFile", "O"},
    {"WinSaveFile", "S"},
    // FS File.
    {"fsOpenFile", "O"},
    {"fsOpenNextFile", "N"},
    {"fsSaveFile", "S"},
    {"fsSaveStartupFile", "t"},
    {"fsDeleteFile", "D"},
    {"fsMoveFile", "M"},
    {"fsRenameFile", "R"},
    {"fsStartupFileInfo", "I"},
    {"fsDeleteStartupFile", "l"},
    // FS Directory.
    {"fsCurDir", "C"},
    {"fsChDir", "h"},
    {"fsMkDir", "M"},
    {"fsDirList", "L"},
    {"fsRmDir", "D"},
    {"fsMvDir", "v"},
    // Help.
    {"mnuAbout", "A"},
};

const KeyBinding* BindingOf(std::string_view object_name) {
  for (const KeyBinding& binding : kKeyBindings) {
    if (binding.object_name == object_name) return &binding;
  }
  return nullptr;
}

}  // namespace

QString WithMnemonic(std::string_view object_name, std::string_view text) {
  QString shown = FromView(text);
  // A text holding "&" would read differently with the mnemonic.
  if (shown.contains(QChar('&'))) shown.replace(QChar('&'), "&&");
  const KeyBinding* binding = BindingOf(object_name);
  if (!binding) return shown;
  // The letter as written first ("Open &Next", not "Ope&n Next"), then in
  // either case.
  for (Qt::CaseSensitivity sensitivity :
       {Qt::CaseSensitive, Qt::CaseInsensitive}) {
    for (char letter : binding->letters) {
      qsizetype at = shown.indexOf(QChar(letter), 0, sensitivity);
      if (at >= 0) return shown.insert(at, QChar('&'));
    }
  }
  return shown;
}

Form1::Form1(const ui::WindowLayout& layout, QWidget* parent)
    : QMainWindow(parent) {
  setObjectName(FromView(layout.object_name));
  setWindowTitle(FromView(layout.caption));
  // A fixed window: a close box, but no maximise and no minimise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

  auto* client = new QWidget(this);
  client->setObjectName("client");
  client->setFixedSize(layout.width, layout.height);
  QFont font(FromView(ui::kControlFontFamily));
  font.setPointSizeF(ui::kControlFontPoints);
  client->setFont(font);
  setCentralWidget(client);
  BuildControls();
  BuildMenus(layout);
  // The menu bar stays in the window on every desktop, so the window keeps
  // its size and look.
  menuBar()->setNativeMenuBar(false);
  this->layout()->setSizeConstraint(QLayout::SetFixedSize);
  // Host files dropped on the window are recorded in the current directory.
  setAcceptDrops(true);
}

void Form1::BuildControls() {
  QWidget* client = centralWidget();
  QWidget* previous = nullptr;
  for (const ui::ControlLayout& control : ui::kControls) {
    QWidget* widget = nullptr;
    if (control.object_name == ui::kStatusLabel) {
      label_ = new QLabel(client);
      label_->setTextFormat(Qt::PlainText);
      label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label_->setWordWrap(true);
      QFont bold = client->font();
      bold.setBold(true);
      label_->setFont(bold);
      widget = label_;
    } else {
      auto* button = new QPushButton(FromView(control.text), client);
      button->setAutoDefault(false);
      const std::string name(control.object_name);
      connect(button, &QPushButton::clicked, this,
              [this, name] { Dispatch(name); });
      if (previous) {
        setTabOrder(previous, button);
      } else {
        button->setFocus();
      }
      previous = button;
      widget = button;
    }
    widget->setObjectName(FromView(control.object_name));
    widget->setGeometry(control.left, control.top, control.width,
                        control.height);
  }
}

void Form1::BuildMenus(const ui::WindowLayout& layout) {
  for (const ui::Menu& menu : layout.menus) {
    QMenu* qmenu =
        menuBar()->addMenu(WithMnemonic(menu.object_name, menu.text));
    qmenu->setObjectName(FromView(menu.object_name));
    for (const ui::MenuEntry& entry : menu.entries) {
      QAction* action =
          entry.separator()
              ? qmenu->addSeparator()
              : qmenu->addAction(WithMnemonic(entry.object_name, entry.text));
      action->setObjectName(FromView(entry.object_name));
      if (entry.separator()) continue;
      if (const KeyBinding* binding = BindingOf(entry.object_name);
          binding && binding->shortcut != QKeySequence::UnknownKey) {
        QList<QKeySequence> keys = QKeySequence::keyBindings(binding->shortcut);
        // Some desktops bind no key to Quit; Ctrl+Q is the usual one.
        if (keys.isEmpty() && binding->shortcut == QKeySequence::Quit) {
          keys << QKeySequence(Qt::CTRL | Qt::Key_Q);
        }
        action->setShortcuts(keys);
      }
      const std::string name(entry.object_name);
      connect(action, &QAction::triggered, this,
              [this, name] { Dispatch(name); });
    }
  }
}

void Form1::Connect(const ui::CommandRegistry& registry, ui::Session& session) {
  registry_ = &registry;
  session_ = &session;
  UpdateEntries();
}

void Form1::UpdateEntries() {
  if (!session_) return;
  for (QAction* action : menuBar()->findChildren<QAction*>()) {
    const std::string name = action->objectName().toStdString();
    if (!name.empty()) action->setEnabled(ui::EntryEnabled(name, *session_));
  }
}

void Form1::Dispatch(const std::string& name) {
  if (!registry_) return;
  RunCommand(
      [this, &name](ui::Session& session) { registry_->Run(name, session); });
}

void Form1::RunCommand(const ui::Command& command) {
  // Commands run one at a time, to their end.
  if (!session_ || running_) return;
  running_ = true;
  command(*session_);
  // What the command changed shows in the windows drawn from the volume.
  ui::RefreshSectorMap(*session_);
  UpdateEntries();
  running_ = false;
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  if (AcceptsHostDrop(*event)) event->acceptProposedAction();
}

void Form1::dragMoveEvent(QDragMoveEvent* event) {
  if (AcceptsHostDrop(*event)) event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
  if (!AcceptsHostDrop(*event)) return;
  event->acceptProposedAction();
  RecordDropLater(this, HostPathsOf(*event->mimeData()),
                  [this](const ui::Command& command) { RunCommand(command); });
}

void Form1::ShowCentred() {
  auto centre = [this] {
    if (QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  };
  adjustSize();
  centre();
  show();
  // The window manager's frame is known only once the window is shown.
  centre();
}

bool Form1::event(QEvent* event) {
  // Serial numbers draw on a source that is reseeded whenever the window
  // becomes the active one.
  if (event->type() == QEvent::WindowActivate && session_) {
    session_->services().random.Reseed();
  }
  return QMainWindow::event(event);
}

void InstallControlFontSubstitutes() {
  QFont::insertSubstitutions(
      QString::fromUtf8(ui::kControlFontFamily.data(),
                        static_cast<qsizetype>(ui::kControlFontFamily.size())),
      {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
       QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
       QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
}

}  // namespace vq2::qt
