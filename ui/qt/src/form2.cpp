#include "vq2/qt/form2.h"

#include <QFont>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <array>

#include "vq2/ui/window_layout.h"

namespace vq2::qt {
namespace {

// The chooser's controls in their tab order, placed in pixels at 96 dots
// per inch; option is what a set option button stands for (kNone for the
// button).
struct ChooserControl {
  const char* object_name;
  const char* text;
  QRect place;
  double points;
  bool bold;
  ui::ChooserOption option;
};

constexpr std::array kChooserControls = {
    ChooserControl{"Command1", "Open", QRect(80, 104, 73, 25),
                   ui::kControlFontPoints, false, ui::ChooserOption::kNone},
    ChooserControl{"Option1", "A: (fd0)", QRect(8, 16, 73, 25), 9.75, true,
                   ui::ChooserOption::kDriveA},
    ChooserControl{"Option2", "B: (fd1)", QRect(88, 16, 73, 25), 9.75, true,
                   ui::ChooserOption::kDriveB},
    ChooserControl{"Option3", "Floppy Disk Image File", QRect(8, 56, 153, 25),
                   ui::kControlFontPoints, true, ui::ChooserOption::kImageFile},
};

constexpr char kCaption[] = " FS Floppy Drive";
// The size of the window's inside, as Form1 takes its own.
constexpr QSize kSize(176, 150);

QFont ControlFont(double points, bool bold) {
  QFont font(
      QString::fromUtf8(ui::kControlFontFamily.data(),
                        static_cast<qsizetype>(ui::kControlFontFamily.size())));
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

}  // namespace

Form2::Form2(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QString::fromUtf8(kCaption));
  // A close box, but no maximise and no minimise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(kSize);
  setFont(ControlFont(ui::kControlFontPoints, false));

  QWidget* previous = nullptr;
  for (const ChooserControl& control : kChooserControls) {
    QWidget* widget = nullptr;
    if (control.option == ui::ChooserOption::kNone) {
      auto* button = new QPushButton(QString::fromUtf8(control.text), this);
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, &Form2::OpenPressed);
      widget = button;
    } else {
      // Option buttons of one parent exclude each other; none starts set.
      auto* option = new QRadioButton(QString::fromUtf8(control.text), this);
      option->setProperty("option", static_cast<int>(control.option));
      widget = option;
    }
    widget->setObjectName(QString::fromUtf8(control.object_name));
    widget->setGeometry(control.place);
    widget->setFont(ControlFont(control.points, control.bold));
    if (previous) {
      setTabOrder(previous, widget);
    } else {
      widget->setFocus();
    }
    previous = widget;
  }
}

ui::ChooserOption Form2::CheckedOption() const {
  for (const QRadioButton* option : findChildren<QRadioButton*>()) {
    if (option->isChecked()) {
      return static_cast<ui::ChooserOption>(option->property("option").toInt());
    }
  }
  return ui::ChooserOption::kNone;
}

void Form2::Connect(std::function<bool(ui::ChooserOption)> open) {
  open_ = std::move(open);
}

void Form2::OpenPressed() {
  if (open_ && open_(CheckedOption())) close();
}

void Form2::ShowCentred() {
  auto centre = [this] {
    if (QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  };
  centre();
  show();
  // The window manager's frame is known only once the window is shown.
  centre();
}

}  // namespace vq2::qt
