// Form1 on the offscreen platform: names, captions, places, menus in order,
// the wiring of entries and buttons to commands, and the status label.
#include "vq2/qt/form1.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <string>
#include <vector>

#include "fixed_services.h"
#include "kivo_program.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/services.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/volume.h"

namespace vq2::qt {
namespace {

// Any name other than "KIVO" gets the disk_kivo layout, so a misspelt program name in a data row
// would test that window instead of failing here.
const ui::WindowLayout& LayoutOf(const QString& program) {
  return program == "KIVO" ? ui::kKivoWindow : ui::kDiskKivoWindow;
}

// The accessible name of the child of object's accessible interface that
// stands for action: what a screen reader says for a menu or an entry.
QString AccessibleNameOf(QObject* object, QAction* action) {
  // The interface belongs to Qt's accessibility cache, so it isn't deleted here. It is null when
  // the object has none; the marker strings returned for that case and for a missing child then
  // turn up as an ordinary mismatch in the compared lists instead of a crash.
  QAccessibleInterface* parent = QAccessible::queryAccessibleInterface(object);
  if (!parent) return QStringLiteral("<no interface>");
  for (int i = 0; i < parent->childCount(); ++i) {
    QAccessibleInterface* child = parent->child(i);
    // The child is matched by the action it stands for, not by its index, so the lookup doesn't
    // rely on the accessible children and actions() counting alike.
    if (child && child->object() == action) {
      return child->text(QAccessible::Name);
    }
  }
  return QStringLiteral("<no child>");
}

// The menu bar as lines: "menu:title" for a menu, then "entry:text" for
// each of its entries ("-" for a separator), each named as the
// accessibility tree names it.
QStringList MenuLines(QMainWindow& form) {
  // The bar's own action order and each menu's action order give the order of the lines, so
  // comparing the list checks sequence and grouping as well as wording. Accessible names come
  // without the "&": the entry titled "&New KIVO Image" gives "kivoNewImage:New KIVO Image".
  QStringList lines;
  for (QAction* menu_action : form.menuBar()->actions()) {
    QMenu* menu = menu_action->menu();
    // An action placed directly on the bar, with no menu under it, adds no line.
    if (!menu) continue;
    lines << menu->objectName() + ":" +
                 AccessibleNameOf(form.menuBar(), menu_action);
    for (QAction* entry : menu->actions()) {
      // A separator keeps its object name and shows "-" as its text, as in "kivoSeparator:-", so
      // its position is checked as well.
      lines << entry->objectName() + ":" +
                   (entry->isSeparator() ? QStringLiteral("-")
                                         : AccessibleNameOf(menu, entry));
    }
  }
  return lines;
}

// The menu bar as the keyboard reaches it: "name:text" with the "&" before
// each mnemonic, and the shortcut where there is one.
QStringList KeyLines(QMainWindow& form) {
  QStringList lines;
  for (QAction* menu_action : form.menuBar()->actions()) {
    QMenu* menu = menu_action->menu();
    if (!menu) continue;
    lines << menu->objectName() + ":" + menu->title();
    for (QAction* entry : menu->actions()) {
      // Separators can't be reached by key, so "kivoSeparator" is absent from these lists although
      // MenuLines reports it.
      if (entry->isSeparator()) continue;
      QString line = entry->objectName() + ":" + entry->text();
      if (!entry->shortcut().isEmpty()) {
        // PortableText spells the keys the same on every platform and in every language, which
        // lets the expected lines hold a literal: "kivoNewImage:&New KIVO Image Ctrl+N".
        line += " " + entry->shortcut().toString(QKeySequence::PortableText);
      }
      lines << line;
    }
  }
  return lines;
}

}  // namespace

// Qt Test calls the private slots one by one; a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. Each test builds its own Form1, so no label
// text, focus or wiring carries over from one to the next. Q_OBJECT in a source file also needs
// the generated .moc included after the class.
class Form1Test : public QObject {
  Q_OBJECT

 private slots:
  // The captions are compared whole, so their leading spaces, the double space before v1.2 and the
  // trailing space of the disk_kivo row all count. The size is that of the client area; the two
  // windows differ in height by 2 pixels, 193 against 195.
  void CaptionSizeAndBox_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("client");
    QTest::newRow("KIVO")
        << "KIVO"
        << " Corvane FS 1.44 MB Floppy Disk Image Manager  v1.2"
        << QSize(427, 193);
    QTest::newRow("disk_kivo")
        << "disk_kivo"
        << " Corvane VQ2 Floppy Disk Manager v1.1 " << QSize(427, 195);
  }

  void CaptionSizeAndBox() {
    QFETCH(QString, program);
    QFETCH(QString, caption);
    QFETCH(QSize, client);
    Form1 form(LayoutOf(program));
    form.ShowCentred();
    // The frame and the final position are only dependable once the window system has shown the
    // window, so the geometry is read after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), caption);
    // The central widget is measured, not the window, so the menu bar's height isn't part of the
    // expected size.
    QCOMPARE(form.centralWidget()->size(), client);
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // Centred on the screen.
    QPoint centre = form.frameGeometry().center();
    QPoint screen = form.screen()->availableGeometry().center();
    // QRect::center() rounds to whole pixels: a width of 427 starting at 0 has its centre at 213.
    // The sum of the x and y differences may therefore reach 2, which lets each axis be off by
    // one.
    QVERIFY2((centre - screen).manhattanLength() <= 2,
             qPrintable(QStringLiteral("centre %1,%2 frame %3x%4 screen %5,%6")
                            .arg(centre.x())
                            .arg(centre.y())
                            .arg(form.frameGeometry().width())
                            .arg(form.frameGeometry().height())
                            .arg(screen.x())
                            .arg(screen.y())));
  }

  void ControlsSitAtTheirPlacesInTabOrder() {
    Form1 form(ui::kKivoWindow);
    struct Expected {
      const char* name;
      QRect place;
      const char* text;
    };
    const Expected controls[] = {
        {"Command1", QRect(8, 152, 89, 25), "FS Info"},
        {"Command2", QRect(112, 152, 89, 25), "Image File Info"},
        {"Command3", QRect(216, 152, 89, 25), "File Info"},
        {"Command4", QRect(328, 152, 89, 25), "Exit"},
    };
    auto* label = form.findChild<QLabel*>("Label1");
    QVERIFY(label);
    // This QRect takes two corner points, both inside the rectangle, so it is 424 - 8 + 1 = 417
    // wide and 128 - 16 + 1 = 113 high. The button rectangles above give x, y, width and height
    // instead.
    QCOMPARE(label->geometry(), QRect(QPoint(8, 16), QPoint(424, 128)));
    QVERIFY(label->text().isEmpty());
    QVERIFY(label->font().bold());
    QCOMPARE(label->font().pointSizeF(), 8.25);
    QWidget* previous = nullptr;
    for (const Expected& control : controls) {
      auto* button = form.findChild<QPushButton*>(control.name);
      QVERIFY2(button, control.name);
      QCOMPARE(button->geometry(), control.place);
      QCOMPARE(button->text(), QString(control.text));
      // Each button must directly follow the one before it in the focus chain, so a focusable or
      // other widget slipped in between fails here. The first button has no predecessor and is
      // checked through the initial focus below.
      if (previous) QCOMPARE(previous->nextInFocusChain(), button);
      previous = button;
    }

    form.ShowCentred();
    // QApplication::focusWidget() is null until a window of the application is active, so being
    // exposed wouldn't be enough here.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(),
             form.findChild<QPushButton*>("Command1"));
  }

  void MenusHoldEveryEntryInOrder_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("lines");
    // This list and the directory list are the same for both programs, so each row joins them with
    // its own menus.
    const QStringList windows_file = {"WinFile:Windows File",
                                      "WinOpenFile:Open Windows File",
                                      "WinSaveFile:Save as Windows File"};
    const QStringList directory = {"fsDir:FS Directory",
                                   "fsCurDir:Current FS Directory",
                                   "fsChDir:Change FS Directory",
                                   "fsMkDir:Make FS Directory",
                                   "fsDirList:Current FS Directory List",
                                   "fsRmDir:Delete FS Directory",
                                   "fsMvDir:Move FS Directory"};
    // The parentheses matter: they join the parts into one QStringList first. Without them each <<
    // would hand the test row a further value, and the row has only two columns.
    QTest::newRow("KIVO")
        << "KIVO"
        << (QStringList{"kivoImage:KIVO Image", "kivoNewImage:New KIVO Image",
                        "kivoOpenImage:Open KIVO Image",
                        "kivoSaveImage:Save KIVO Image",
                        "kivoSectorMap:Sector Map...", "kivoSeparator:-",
                        "fdfdExit:Exit"}
            << windows_file
            << QStringList{"fsFile:FS File", "fsOpenFile:Open FS File",
                           "fsOpenNextFile:Open Next FS File",
                           "fsSaveFile:Save as FS File",
                           "fsSaveStartupFile:Save as FS Startup File",
                           "fsDeleteFile:Delete FS File",
                           "fsRenameFile:Rename FS File",
                           "fsStartupFileInfo:FS Startup File Info",
                           "fsDeleteStartupFile:Delete FS Startup File"}
            << directory << QStringList{"mnuHelp:Help", "mnuAbout:About ..."});
    // Against the KIVO row, this one has the disk copy and write entries in place of open and
    // save, adds fsMoveFile between delete and rename, and has no help menu.
    QTest::newRow("disk_kivo")
        << "disk_kivo"
        << (QStringList{"kivoImage:FS Drive", "kivoNewImage:New Corvane FS",
                        "kivoCopyDisk:Copy Disk to Image File...",
                        "kivoSectorMap:Sector Map...",
                        "kivoWriteImage:Write Image File to Disk...",
                        "kivoSeparator:-", "fdfdExit:Exit"}
            << windows_file
            << QStringList{"fsFile:FS File", "fsOpenFile:Open FS File",
                           "fsOpenNextFile:Open Next FS File",
                           "fsSaveFile:Save as FS File",
                           "fsSaveStartupFile:Save as FS Startup File",
                           "fsDeleteFile:Delete FS File",
                           "fsMoveFile:Move FS File",
                           "fsRenameFile:Rename FS File",
                           "fsStartupFileInfo:FS Startup File Info",
                           "fsDeleteStartupFile:Delete FS Startup File"}
            << directory);
  }

  void MenusHoldEveryEntryInOrder() {
    QFETCH(QString, program);
    QFETCH(QStringList, lines);
    Form1 form(LayoutOf(program));
    QCOMPARE(MenuLines(form), lines);
    // findChildren searches the whole object tree and so also finds actions without a name, which
    // are skipped; the named ones must all start out enabled.
    for (QAction* action : form.findChildren<QAction*>()) {
      if (!action->objectName().isEmpty()) QVERIFY(action->isEnabled());
    }
  }

  // Every menu and entry has a mnemonic, each unique within its menu (and
  // the menus' among themselves); New, Open and Quit have the standard
  // shortcuts.
  void MenusHaveMnemonicsAndShortcuts_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("lines");
    const QStringList windows_file = {"WinFile:&Windows File",
                                      "WinOpenFile:&Open Windows File",
                                      "WinSaveFile:&Save as Windows File"};
    // The file menu's entries are split in two lists so that the disk_kivo row can put fsMoveFile
    // between them. Where a first letter is taken, a later one serves: Save has S, so Startup uses
    // T.
    const QStringList fs_file = {"fsOpenFile:&Open FS File",
                                 "fsOpenNextFile:Open &Next FS File",
                                 "fsSaveFile:&Save as FS File",
                                 "fsSaveStartupFile:Save as FS S&tartup File",
                                 "fsDeleteFile:&Delete FS File"};
    const QStringList fs_file_end = {
        "fsRenameFile:&Rename FS File",
        "fsStartupFileInfo:FS Startup File &Info",
        "fsDeleteStartupFile:De&lete FS Startup File"};
    const QStringList directory = {"fsDir:FS &Directory",
                                   "fsCurDir:&Current FS Directory",
                                   "fsChDir:C&hange FS Directory",
                                   "fsMkDir:&Make FS Directory",
                                   "fsDirList:Current FS Directory &List",
                                   "fsRmDir:&Delete FS Directory",
                                   "fsMvDir:Mo&ve FS Directory"};
    QTest::newRow("KIVO")
        << "KIVO"
        << (QStringList{"kivoImage:&KIVO Image",
                        "kivoNewImage:&New KIVO Image Ctrl+N",
                        "kivoOpenImage:&Open KIVO Image Ctrl+O",
                        "kivoSaveImage:&Save KIVO Image",
                        "kivoSectorMap:Sector &Map...", "fdfdExit:E&xit Ctrl+Q"}
            << windows_file << QStringList{"fsFile:&FS File"} << fs_file
            << fs_file_end << directory
            << QStringList{"mnuHelp:&Help", "mnuAbout:&About ..."});
    QTest::newRow("disk_kivo")
        << "disk_kivo"
        << (QStringList{"kivoImage:FS D&rive",
                        "kivoNewImage:&New Corvane FS Ctrl+N",
                        "kivoCopyDisk:&Copy Disk to Image File...",
                        "kivoSectorMap:Sector &Map...",
                        "kivoWriteImage:&Write Image File to Disk...",
                        "fdfdExit:E&xit Ctrl+Q"}
            << windows_file << QStringList{"fsFile:&FS File"} << fs_file
            << QStringList{"fsMoveFile:&Move FS File"} << fs_file_end
            << directory);
  }

  void MenusHaveMnemonicsAndShortcuts() {
    QFETCH(QString, program);
    QFETCH(QStringList, lines);
    Form1 form(LayoutOf(program));
    QCOMPARE(KeyLines(form), lines);
    // Mnemonics differ within each menu and among the menus.
    auto mnemonic = [](const QString& text) {
      // For "E&xit" the "&" is at index 1 and the letter at index 2, giving x. Without an "&"
      // indexOf returns -1 and the first letter would come back, so a missing mnemonic is caught
      // by the list comparison above, not here. Lower case makes letters clash regardless of case.
      return text.at(text.indexOf(QChar('&')) + 1).toLower();
    };
    QSet<QChar> titles;
    for (QAction* menu_action : form.menuBar()->actions()) {
      QMenu* menu = menu_action->menu();
      QVERIFY(!titles.contains(mnemonic(menu->title())));
      titles.insert(mnemonic(menu->title()));
      // The set starts afresh for each menu, since a letter may recur in another one: D deletes a
      // file in one menu and a directory in the next.
      QSet<QChar> entries;
      for (QAction* entry : menu->actions()) {
        if (entry->isSeparator()) continue;
        QVERIFY2(!entries.contains(mnemonic(entry->text())),
                 qPrintable(entry->text()));
        entries.insert(mnemonic(entry->text()));
      }
    }
  }

  // Alt and the menu's letter opens it; its entry's letter runs the entry.
  void TheKeyboardReachesTheCommands() {
    Form1 form(ui::kKivoWindow);
    QtDialogServices dialogs(form, form.status_label(), SystemServices().clock,
                             "KIVO");
    ui::Session session(kKivoProfile, dialogs, SystemServices());
    ui::CommandRegistry registry;
    std::vector<std::string> ran;
    // Recorders stand in for the real commands, so the test sees only which name ran and in what
    // order. The name is captured by value because the loop variable changes with each pass.
    for (const char* name : {"fsDirList", "kivoOpenImage", "fdfdExit"}) {
      registry.Register(name,
                        [&ran, name](ui::Session&) { ran.push_back(name); });
    }
    form.Connect(registry, session);
    form.ShowCentred();
    // Qt delivers shortcuts only in an active window, so the key presses below need this wait.
    QVERIFY(QTest::qWaitForWindowActive(&form));

    QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(ran, (std::vector<std::string>{"kivoOpenImage", "fdfdExit"}));

    // Alt+D matches the title "FS &Directory", the only one in this window with D as its mnemonic.
    QTest::keyClick(&form, Qt::Key_D, Qt::AltModifier);
    QMenu* menu = form.findChild<QMenu*>("fsDir");
    QTRY_VERIFY(menu->isVisible());
    // The open menu takes the key, not the form; L is the mnemonic of "Current FS Directory
    // &List".
    QTest::keyClick(menu, Qt::Key_L);
    // Two commands ran through shortcuts and the menu entry makes three. The check retries while
    // events are processed, since the entry need not have run by the time keyClick returns.
    QTRY_COMPARE(ran.size(), std::size_t{3});
    QCOMPARE(ran.back(), std::string("fsDirList"));
  }

  void EntriesAndButtonsRunTheirCommands() {
    Form1 form(ui::kKivoWindow);
    QtDialogServices dialogs(form, form.status_label(), SystemServices().clock,
                             "KIVO");
    ui::Session session(kKivoProfile, dialogs, SystemServices());
    ui::CommandRegistry registry;
    kivo::RegisterKivoCommands(registry);
    std::vector<std::string> ran;
    // This recorder is registered after the KIVO commands, so the test expects it to be what runs
    // under "fsMkDir", while the other names keep whatever the KIVO set gave them.
    registry.Register("fsMkDir",
                      [&](ui::Session&) { ran.push_back("fsMkDir"); });
    form.Connect(registry, session);

    // trigger() fires the action without opening its menu, so this checks the wiring alone.
    form.findChild<QAction*>("fsMkDir")->trigger();
    QCOMPARE(ran.size(), std::size_t{1});
    // "Image File Info" without an image, through the real command.
    QTest::mouseClick(form.findChild<QPushButton*>("Command2"), Qt::LeftButton);
    QCOMPARE(form.status_label().text(),
             QStringLiteral("FS Image File : NONE"));
    // The entries that do nothing change nothing, not even the label.
    for (const char* inert : {"WinSaveFile", "fsMvDir"}) {
      form.findChild<QAction*>(inert)->trigger();
    }
    // The label must still read as the Command2 click left it, and the count below shows that
    // neither entry reached the recorder.
    QCOMPARE(form.status_label().text(),
             QStringLiteral("FS Image File : NONE"));
    QCOMPARE(ran.size(), std::size_t{1});
  }

  void ActivationReseedsTheRandomSource() {
    Form1 form(ui::kKivoWindow);
    SystemClock clock;
    vq2::test::FixedRandom random;  // counts its reseeds
    QtDialogServices dialogs(form, form.status_label(), clock, "KIVO");
    // The test reads its own random object's counter afterwards, so the session has to work on
    // that object and not on a copy.
    ui::Session session(kKivoProfile, dialogs, Services{clock, random});
    ui::CommandRegistry registry;
    form.Connect(registry, session);
    // The count is taken before the window is shown, because showing activates it and would blur
    // the load step's single reseed with those that follow.
    const int at_load = random.reseeds;  // the load step builds an RDT
    QCOMPARE(at_load, 1);

    form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Only an increase is required, not an exact number, since a window can be activated more than
    // once while it comes up.
    QVERIFY(random.reseeds > at_load);
  }

  void TheLabelShowsCrLfJoinedLinesAsLines() {
    Form1 form(ui::kKivoWindow);
    QtDialogServices dialogs(form, form.status_label(), SystemServices().clock,
                             "KIVO");
    form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QLabel& label = form.status_label();
    dialogs.SetLabel("Operation System Name : OS");
    // This is the height of one line at the label's real width, taken before the append as the
    // measure for the last check.
    const int one_line = label.heightForWidth(label.width());

    dialogs.AppendLabel("\r\n\r\nFS Volume Name : Disk");

    // The widget's text holds plain \n line ends, while LabelText() gives the \r\n form back, so
    // callers that read the label see the line ends they wrote.
    QCOMPARE(label.text(),
             QStringLiteral("Operation System Name : OS\n\nFS Volume Name : "
                            "Disk"));
    QCOMPARE(dialogs.LabelText(),
             std::string("Operation System Name : OS\r\n\r\nFS Volume Name : "
                         "Disk"));
    // Two line breaks in a row make three lines, the middle one empty. The 2 pixels allow for
    // height that doesn't grow by exact multiples: with 13 for one line, at least 37 is needed.
    QVERIFY(label.heightForWidth(label.width()) >= 3 * one_line - 2);
  }
};

}  // namespace vq2::qt

// QTEST_MAIN creates the QApplication that the widgets need before it runs the slots.
QTEST_MAIN(vq2::qt::Form1Test)
#include "form1_test.moc"
