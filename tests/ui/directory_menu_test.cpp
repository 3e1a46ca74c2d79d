// KIVO's "FS Directory" menu on the offscreen platform: its entries reach
// the real directory commands through Form1 and the Qt dialog services.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "kivo_program.h"
#include "vq2/qt/form1.h"
#include "vq2/qt/qt_dialogs.h"
#include "vq2/services.h"
#include "vq2/ui/command_registry.h"
#include "vq2/ui/session.h"
#include "vq2/ui/window_layout.h"
#include "vq2/volume.h"

namespace vq2::qt {
namespace {

// Runs handle on the modal dialog of type T as soon as it is shown.
template <typename T>
void WhenShown(std::function<void(T*)> handle) {
  auto* timer = new QTimer(qApp);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, handle] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    handle(dialog);
  });
  timer->start();
}

}  // namespace

class DirectoryMenuTest : public QObject {
  Q_OBJECT

 private slots:
  void EntriesRunTheDirectoryCommands() {
    Form1 form(ui::kKivoWindow);
    Services services = SystemServices();
    QtDialogServices dialogs(form, form.status_label(), services.clock, "KIVO");
    ui::Session session(kKivoProfile, dialogs, services);
    ui::CommandRegistry registry;
    kivo::RegisterKivoCommands(registry);
    form.Connect(registry, session);
    form.ShowCentred();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.findChild<QAction*>("fsCurDir")->trigger();
    QCOMPARE(form.status_label().text(), QStringLiteral("FS Directory : /"));

    // Without an image, "Make FS Directory" warns and clears the label.
    QString title;
    QString text;
    QString label_under_box;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      label_under_box = form.status_label().text();
      box->accept();
    });
    form.findChild<QAction*>("fsMkDir")->trigger();
    QCOMPARE(title, QStringLiteral(" Make FS Directory"));
    QCOMPARE(text,
             QStringLiteral("There is not a loaded CORVANE FS Image file !"));
    QCOMPARE(label_under_box, QStringLiteral("FS Image File : NONE"));
    QVERIFY(form.status_label().text().isEmpty());
  }
};

}  // namespace vq2::qt

QTEST_MAIN(vq2::qt::DirectoryMenuTest)
#include "directory_menu_test.moc"
