// The dialog services on Qt, offscreen: the boxes' titles, icons, buttons
// and answers, the input box, the file dialogs' set-up and outcomes, the
// filters, and the pause.
#include "vq2/qt/qt_dialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <functional>

#include "vq2/services.h"

// Drives the dialog services through real modal dialogs. A test first arms a WhenShown handler and
// then makes the call that opens the dialog; the handler runs while that call is still waiting,
// records what is on screen into locals captured by reference, and clicks, accepts or rejects. The
// call then returns and the locals are compared, so the handler has to be armed before the call.
// The pause and the busy pointer are tested by direct calls. The two enums are declared as
// meta-types so that a data table can hold them as columns.
Q_DECLARE_METATYPE(vq2::ui::MessageKind)
Q_DECLARE_METATYPE(vq2::ui::Answer)

namespace vq2::qt {
namespace {

// Runs handle on the modal dialog of type T as soon as it is shown.
template <typename T>
void WhenShown(std::function<void(T*)> handle) {
  // Made on the heap with the application as parent, because it has to go on ticking after
  // WhenShown has returned and the caller has entered the dialog.
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, handle] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    // No modal widget yet, or one of another type, gives null here; the timer stays armed and
    // looks again 5 ms later.
    if (!dialog || !dialog->isVisible()) return;
    // Stopped before handle runs, so that events processed while the dialog closes can't start the
    // handler a second time. deleteLater rather than delete, since this lambda, and the handle it
    // captured, belong to a connection of the timer that is emitting right now.
    timer->stop();
    timer->deleteLater();
    handle(dialog);
  });
  timer->start();
}

}  // namespace

// Qt Test calls init and cleanup around every test function and every row of a data table, so no
// dialog state passes from one test to the next.
class QtDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window_ = new QWidget;
    label_ = new QLabel(window_);
    dialogs_ = new QtDialogServices(*window_, *label_, clock_, "KIVO");
  }
  void cleanup() {
    // Goes first, as it was built on references to the window and the label. The label needs no
    // delete of its own: it is a child of window_ and goes with it.
    delete dialogs_;
    delete window_;
  }

  void FiltersBecomeQtNameFilters() {
    // The catch-all *.* becomes *, in the label as well, and a label that already shows its
    // pattern doesn't get it twice.
    QCOMPARE(ToQtNameFilters("All files (*.*)|*.*|IMG files (*.img)|*.img|"
                             "DAT files (*.dat)|*.dat"),
             QStringList(
                 {"All files (*)", "IMG files (*.img)", "DAT files (*.dat)"}));
    // A label without a pattern gets one appended in parentheses, with the semicolons between
    // patterns turned into spaces.
    QCOMPARE(ToQtNameFilters("Images|*.img;*.bin"),
             QStringList({"Images (*.img *.bin)"}));
    QVERIFY(ToQtNameFilters("").isEmpty());
    // A CR LF pair counts as one line break and a lone CR as one too, so \r\r gives two.
    QCOMPARE(ToQtText("one\r\ntwo\r\rthree"),
             QStringLiteral("one\ntwo\n\nthree"));
  }

  // Rows for the test of the same name: press is the button the handler clicks, answer what the
  // call must then return.
  void MessageBoxesHaveTheirKindsButtonsAndTitles_data() {
    QTest::addColumn<ui::MessageKind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown_title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press");
    QTest::addColumn<ui::Answer>("answer");
    QTest::newRow("notice")
        << ui::MessageKind::kNotice << " New Corvane File System"
        << " New Corvane File System" << int(QMessageBox::NoIcon)
        << int(QMessageBox::Ok) << int(QMessageBox::Ok) << ui::Answer::kOk;
    // An empty title falls back to the name given to the constructor in init.
    QTest::newRow("warning without a title")
        << ui::MessageKind::kWarning << ""
        << "KIVO" << int(QMessageBox::Warning) << int(QMessageBox::Ok)
        << int(QMessageBox::Ok) << ui::Answer::kOk;
    QTest::newRow("question answered yes")
        << ui::MessageKind::kQuestion << " Save KIVO Image File as 'a.img'"
        << " Save KIVO Image File as 'a.img'" << int(QMessageBox::Question)
        << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes)
        << ui::Answer::kYes;
    QTest::newRow("question answered no")
        << ui::MessageKind::kQuestion << " Q"
        << " Q" << int(QMessageBox::Question)
        << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No)
        << ui::Answer::kNo;
  }

  void MessageBoxesHaveTheirKindsButtonsAndTitles() {
    QFETCH(ui::MessageKind, kind);
    QFETCH(QString, title);
    QFETCH(QString, shown_title);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(ui::Answer, answer);
    QString seen_title, seen_text;
    // NoIcon is 0, so a start value of 0 would match the notice row even if nothing had been
    // recorded; -1 matches no row.
    int seen_icon = -1, seen_buttons = -1;
    Qt::TextFormat seen_format = Qt::AutoText;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      seen_title = box->windowTitle();
      seen_text = box->text();
      seen_icon = box->icon();
      seen_buttons = int(box->standardButtons());
      seen_format = box->textFormat();
      // click() acts at once: the box closes and the waiting MessageBox call below can return.
      box->button(QMessageBox::StandardButton(press))->click();
    });

    ui::Answer got = dialogs_->MessageBox("Line <b>one</b>\r\nLine two", kind,
                                          title.toStdString());

    QCOMPARE(got, answer);
    QCOMPARE(seen_title, shown_title);
    QCOMPARE(seen_text, QStringLiteral("Line <b>one</b>\nLine two"));
    // With AutoText Qt would take the <b> for markup and hide it; plain text shows the message
    // letter for letter.
    QCOMPARE(seen_format, Qt::PlainText);
    QCOMPARE(seen_icon, icon);
    QCOMPARE(seen_buttons, buttons);
  }

  void InputBoxGivesTheTextOnOkAndNothingOnCancel() {
    QString seen_prompt, seen_title, seen_default;
    WhenShown<QInputDialog>([&](QInputDialog* input) {
      seen_prompt = input->labelText();
      seen_title = input->windowTitle();
      seen_default = input->textValue();
      // The outer spaces must survive, and the u-umlaut, U+00FC, must come back as the UTF-8 bytes
      // C3 BC.
      input->setTextValue(QStringLiteral("  M\u00FCller "));
      input->accept();
    });
    QCOMPARE(dialogs_->InputBox("FS Volume Name :", " New Corvane File System",
                                "NO NAME"),
             std::string("  M\xC3\xBCller "));
    QCOMPARE(seen_prompt, QStringLiteral("FS Volume Name :"));
    QCOMPARE(seen_title, QStringLiteral(" New Corvane File System"));
    QCOMPARE(seen_default, QStringLiteral("NO NAME"));

    // Text typed before a cancel is dropped.
    WhenShown<QInputDialog>([](QInputDialog* input) {
      input->setTextValue(QStringLiteral("typed"));
      input->reject();
    });
    QCOMPARE(dialogs_->InputBox("p", "t", ""), std::string());
  }

  void FileDialogsAreSetUpAsRequested() {
    QTemporaryDir folder;
    // The file has to be on disk, because a dialog in ExistingFile mode doesn't accept a name that
    // isn't there.
    const QString existing = folder.filePath("disk.img");
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QStringList filters;
    QString selected_filter, title;
    // Directory is what neither dialog should use, so a mode that was never recorded fails the
    // comparison.
    QFileDialog::FileMode mode = QFileDialog::Directory;
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      selected_filter = dialog->selectedNameFilter();
      mode = dialog->fileMode();
      dialog->selectFile(existing);
      // accept() is protected in QFileDialog but public in QDialog; the call through the base is
      // virtual and still runs the file dialog's own version.
      static_cast<QDialog*>(dialog)->accept();
    });
    ui::FileDialogOutcome opened = dialogs_->ShowOpenDialog(
        {"OPEN FS IMAGE FILE", "",
         "All files (*.*)|*.*|IMG files (*.img)|*.img", ui::kFileDialogFlags});
    QVERIFY(opened.chosen());
    QCOMPARE(QString::fromStdString(opened.path), existing);
    QCOMPARE(title, QStringLiteral("OPEN FS IMAGE FILE"));
    QCOMPARE(filters, QStringList({"All files (*)", "IMG files (*.img)"}));
    QCOMPARE(selected_filter, QStringLiteral("All files (*)"));
    QCOMPARE(mode, QFileDialog::ExistingFile);

    // The save dialog takes a new name, opens where the last choice was and
    // leaves the overwrite question to its caller.
    QString initial_folder, initial_name;
    bool confirms = true;
    WhenShown<QFileDialog>([&](QFileDialog* dialog) {
      mode = dialog->fileMode();
      confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      initial_folder = dialog->directory().absolutePath();
      // Finds the name field by the object name it has in Qt's own dialog widget.
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      initial_name = name->text();
      // selectFile drops the row the dialog may have selected for disk.img
      // but leaves the name field alone once it has the focus, which it may
      // or may not have yet; so the name is typed as well.
      dialog->selectFile(folder.filePath("new.img"));
      name->setText(QStringLiteral("new.img"));
      static_cast<QDialog*>(dialog)->accept();
    });
    ui::FileDialogOutcome saved = dialogs_->ShowSaveDialog(
        {"Save KIVO Image File as", "disk.img", "", ui::kFileDialogFlags});
    QVERIFY(saved.chosen());
    QCOMPARE(QString::fromStdString(saved.path), folder.filePath("new.img"));
    QCOMPARE(mode, QFileDialog::AnyFile);
    QVERIFY(!confirms);
    // Holds because the open dialog above was accepted on disk.img in this folder with the same
    // dialogs_ object; the order of the two halves matters.
    QCOMPARE(initial_folder, QDir(folder.path()).absolutePath());
    QCOMPARE(initial_name, QStringLiteral("disk.img"));

    WhenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    ui::FileDialogOutcome cancelled =
        dialogs_->ShowOpenDialog({"t", "", "", ui::kFileDialogFlags});
    QCOMPARE(int(cancelled.kind), int(ui::FileDialogOutcome::Kind::kCancelled));
    QCOMPARE(cancelled.code, 32755);
  }

  void ThePauseWaitsForTheNextSecondOnATimer() {
    const int start = clock_.Now().second;
    bool other_events_ran = false;
    // A zero timer fires only when an event loop runs, so the flag shows that the pause keeps
    // handling events.
    QTimer::singleShot(0, [&] { other_events_ran = true; });
    const std::clock_t cpu = std::clock();
    const auto wall = std::chrono::steady_clock::now();

    dialogs_->WaitForNextSecond();

    const auto waited = std::chrono::steady_clock::now() - wall;
    // Compared with != because the second wraps from 59 to 0.
    QVERIFY(clock_.Now().second != start);
    // The next second is at most 1000 ms away; the other 100 ms are slack for the timer.
    QVERIFY(waited <= std::chrono::milliseconds(1100));
    // Waiting on a timer costs next to no processor time.
    QVERIFY(double(std::clock() - cpu) / CLOCKS_PER_SEC < 0.2);
    QVERIFY(other_events_ran);
  }

  void BusyPointerIsTheOverrideCursor() {
    dialogs_->SetBusy(true);
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    dialogs_->SetBusy(false);
    // Override cursors form a stack, so null here means that one SetBusy(false) took back what one
    // SetBusy(true) had pushed.
    QVERIFY(!QApplication::overrideCursor());
  }

 private:
  SystemClock clock_;
  QWidget* window_ = nullptr;
  QLabel* label_ = nullptr;
  QtDialogServices* dialogs_ = nullptr;
};

}  // namespace vq2::qt

// Creates the application object that WhenShown uses as parent, then runs the private slots.
QTEST_MAIN(vq2::qt::QtDialogsTest)
#include "qt_dialogs_test.moc"
