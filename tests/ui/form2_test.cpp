// Form2 on the offscreen platform: caption, size and box, the controls at
// their places with their texts and fonts, the tab order, the focus and no
// option set at first, and "Open" handing the set option to the flow.
#include "vq2/qt/form2.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <vector>

namespace vq2::qt {
namespace {

using ui::ChooserOption;

struct Expected {
  const char* name;
  const char* kind;  // the widget's class
  QRect place;
  const char* text;
  double points;
  bool bold;
};

// In the tab order.
const Expected kControls[] = {
    {"Command1", "QPushButton", QRect(80, 104, 73, 25), "Open", 8.25, false},
    {"Option1", "QRadioButton", QRect(8, 16, 73, 25), "A: (fd0)", 9.75, true},
    {"Option2", "QRadioButton", QRect(88, 16, 73, 25), "B: (fd1)", 9.75, true},
    {"Option3", "QRadioButton", QRect(8, 56, 153, 25), "Floppy Disk Image File",
     8.25, true},
};

}  // namespace

class Form2Test : public QObject {
  Q_OBJECT

 private slots:
  void CaptionSizeAndBox() {
    Form2 form;
    form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.objectName(), QStringLiteral("Form2"));
    QCOMPARE(form.windowTitle(), QStringLiteral(" FS Floppy Drive"));
    QCOMPARE(form.size(), QSize(176, 150));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QPoint centre = form.frameGeometry().center();
    QPoint screen = form.screen()->availableGeometry().center();
    QVERIFY((centre - screen).manhattanLength() <= 2);
  }

  void ControlsSitAtTheirPlacesWithTheirTextsAndFonts() {
    Form2 form;
    for (const Expected& control : kControls) {
      auto* widget = form.findChild<QAbstractButton*>(control.name);
      QVERIFY2(widget, control.name);
      QCOMPARE(widget->metaObject()->className(), control.kind);
      QCOMPARE(widget->geometry(), control.place);
      QCOMPARE(widget->text(), QString(control.text));
      // The family is kept as named even where the host substitutes
      // another.
      QCOMPARE(widget->font().family(), QStringLiteral("MS Sans Serif"));
      QCOMPARE(widget->font().pointSizeF(), control.points);
      QCOMPARE(widget->font().bold(), control.bold);
      QVERIFY(!widget->isChecked());
    }
    QCOMPARE(form.findChildren<QAbstractButton*>().size(),
             qsizetype{std::size(kControls)});
    QCOMPARE(form.CheckedOption(), ChooserOption::kNone);
  }

  void TabOrderStartsAtOpenWhichHasTheFocus() {
    Form2 form;
    QWidget* previous = nullptr;
    for (const Expected& control : kControls) {
      auto* widget = form.findChild<QWidget*>(control.name);
      if (previous) QCOMPARE(previous->nextInFocusChain(), widget);
      previous = widget;
    }
    form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.findChild<QWidget*>("Command1"));
    // Tab goes from "Open" to the options. They are one stop of the tab
    // order, as option buttons of one group are on the platform, and the
    // arrow keys move between them.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.findChild<QWidget*>("Option1"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.findChild<QWidget*>("Command1"));
  }

  void OpenHandsTheSetOptionOnAndClosesWhenTheMediumIsReady() {
    Form2 form;
    std::vector<ChooserOption> asked;
    bool ready = false;
    form.Connect([&](ChooserOption option) {
      asked.push_back(option);
      return ready;
    });
    form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* open = form.findChild<QPushButton*>("Command1");

    QTest::mouseClick(open, Qt::LeftButton);
    form.findChild<QRadioButton*>("Option2")->click();
    QTest::mouseClick(open, Qt::LeftButton);
    // Option buttons exclude each other.
    form.findChild<QRadioButton*>("Option3")->click();
    QVERIFY(!form.findChild<QRadioButton*>("Option2")->isChecked());
    QCOMPARE(form.CheckedOption(), ChooserOption::kImageFile);
    QVERIFY(form.isVisible());  // the flow said no each time

    ready = true;
    form.findChild<QRadioButton*>("Option1")->click();
    QTest::mouseClick(open, Qt::LeftButton);

    QCOMPARE(asked, (std::vector<ChooserOption>{ChooserOption::kNone,
                                                ChooserOption::kDriveB,
                                                ChooserOption::kDriveA}));
    QVERIFY(!form.isVisible());
  }
};

}  // namespace vq2::qt

QTEST_MAIN(vq2::qt::Form2Test)
#include "form2_test.moc"
