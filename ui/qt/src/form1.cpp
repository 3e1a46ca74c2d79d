#include "vq2/qt/form1.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include "qt_text.h"

namespace vq2::qt {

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
    QMenu* qmenu = menuBar()->addMenu(FromView(menu.text));
    qmenu->setObjectName(FromView(menu.object_name));
    for (const ui::MenuEntry& entry : menu.entries) {
      QAction* action = entry.separator()
                            ? qmenu->addSeparator()
                            : qmenu->addAction(FromView(entry.text));
      action->setObjectName(FromView(entry.object_name));
      if (entry.separator()) continue;
      const std::string name(entry.object_name);
      connect(action, &QAction::triggered, this,
              [this, name] { Dispatch(name); });
    }
  }
}

void Form1::Connect(const ui::CommandRegistry& registry, ui::Session& session) {
  registry_ = &registry;
  session_ = &session;
}

void Form1::Dispatch(const std::string& name) {
  if (registry_ && session_) registry_->Run(name, *session_);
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
