#include "vq2/qt/transfer_monitor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <thread>

namespace vq2::qt {
namespace {

// Input that could start another command, or close a window, while a
// transfer is under way.
bool IsHeldOff(QEvent::Type type) {
  // Paint, timer and queued-call events fall to the default and get through; Run() needs the last
  // of these to leave its loop.
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// The dialog: no buttons, no close box, and Escape does nothing, since
// nothing may stop a command half-way.
class ProgressDialog final : public QDialog {
 public:
  ProgressDialog() {
    setObjectName(QStringLiteral("TransferProgress"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
  }
  void reject() override {}

 protected:
  // Settle() takes the dialog down with hide(), which sends no close event and so is not stopped
  // here.
  void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

}  // namespace

TransferMonitor::TransferMonitor(QObject* parent) : QObject(parent) {
  show_timer_.setSingleShot(true);
  connect(&show_timer_, &QTimer::timeout, this, [this] {
    if (stretch_) ShowProgress();
  });
}

TransferMonitor::~TransferMonitor() {
  // The override cursor is application-wide and would outlive this object.
  if (busy_cursor_) QApplication::restoreOverrideCursor();
}

int32_t TransferMonitor::Run(const std::function<int32_t()>& transfer) {
  // A transfer started from within another runs directly on the caller's thread; the outer call
  // keeps the loop, the filter and the flag.
  if (in_transfer_) return transfer();
  BeginStretch();
  in_transfer_ = true;
  qApp->installEventFilter(this);
  int32_t result = 0;
  {
    QEventLoop loop;
    std::thread worker([&] {
      result = transfer();
      // Queued, so that a transfer finishing before exec() starts still ends the loop: the call
      // waits in the queue, whereas a direct quit() would be lost.
      QMetaObject::invokeMethod(
          &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining makes the worker's write to result visible here and must come before loop, which the
    // worker refers to, is destroyed.
    worker.join();
  }
  qApp->removeEventFilter(this);
  in_transfer_ = false;
  SettleWhenIdle();
  return result;
}

void TransferMonitor::Begin() {
  if (stretch_) return;
  BeginStretch();
  SettleWhenIdle();
}

void TransferMonitor::Moved(uint32_t done, uint32_t total) {
  done_ = done;
  total_ = total;
  Begin();
  UpdateProgress();
  // Transfers made on this thread leave the event loop idle: repaint now
  // and then once the move has taken long enough to be shown, or will have
  // by the next report, a run of the same length away.
  const qint64 now = stretch_timer_.elapsed();
  const qint64 next = now + (now - last_report_ms_);
  last_report_ms_ = now;
  if (!in_transfer_ && (now >= kProgressDelayMs || next >= kProgressDelayMs)) {
    if (!progress_visible()) ShowProgress();
    if (!pump_timer_.isValid() || pump_timer_.elapsed() >= 30) Pump();
  }
}

void TransferMonitor::Settle() {
  // The dialog and cursor stay while Run() still waits.
  if (in_transfer_) return;
  stretch_ = false;
  show_timer_.stop();
  done_ = 0;
  total_ = 0;
  if (dialog_) dialog_->hide();
  if (busy_cursor_) {
    busy_cursor_ = false;
    QApplication::restoreOverrideCursor();
  }
}

bool TransferMonitor::progress_visible() const {
  return dialog_ && dialog_->isVisible();
}

bool TransferMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (in_transfer_ || pumping_) {
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
      event->ignore();
      return true;
    }
    if (IsHeldOff(event->type())) return true;
  }
  return QObject::eventFilter(watched, event);
}

void TransferMonitor::BeginStretch() {
  if (stretch_) return;
  stretch_ = true;
  stretch_timer_.start();
  last_report_ms_ = 0;
  show_timer_.start(kProgressDelayMs);
  if (!busy_cursor_) {
    busy_cursor_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
}

void TransferMonitor::ShowProgress() {
  if (progress_visible()) return;
  if (!dialog_) {
    dialog_ = std::make_unique<ProgressDialog>();
    dialog_->setWindowTitle(QGuiApplication::applicationDisplayName());
    auto* layout = new QVBoxLayout(dialog_.get());
    dialog_label_ = new QLabel(dialog_.get());
    dialog_label_->setObjectName(QStringLiteral("TransferProgressText"));
    bar_ = new QProgressBar(dialog_.get());
    bar_->setObjectName(QStringLiteral("TransferProgressBar"));
    bar_->setMinimumWidth(280);
    layout->addWidget(dialog_label_);
    layout->addWidget(bar_);
  }
  UpdateProgress();
  // Over the window the person works in, or the middle of the screen.
  QWidget* over = QApplication::activeWindow();
  // Sized after UpdateProgress() has set the text, so the centring below uses the final size.
  dialog_->adjustSize();
  QRect frame = dialog_->frameGeometry();
  if (over) {
    frame.moveCenter(over->frameGeometry().center());
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    frame.moveCenter(screen->availableGeometry().center());
  }
  dialog_->move(frame.topLeft());
  dialog_->show();
  ++times_shown_;
  emit ProgressShown();
}

void TransferMonitor::UpdateProgress() {
  if (!dialog_) return;
  if (total_ > 0) {
    dialog_label_->setText(
        QStringLiteral("Moving sectors : %1 of %2").arg(done_).arg(total_));
    bar_->setRange(0, static_cast<int>(total_));
    bar_->setValue(static_cast<int>(done_));
  } else {
    dialog_label_->setText(QStringLiteral("Waiting for the drive ..."));
    bar_->setRange(0, 0);  // busy, without a count
  }
}

void TransferMonitor::Pump() {
  pumping_ = true;
  qApp->installEventFilter(this);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  qApp->removeEventFilter(this);
  pumping_ = false;
  // Restarted after the repaint, so the 30 ms pause counts from its end.
  pump_timer_.start();
  // A settle that came due during the repaint was only noted; it is posted again now that pumping_
  // is clear.
  if (settle_after_pump_) {
    settle_after_pump_ = false;
    SettleWhenIdle();
  }
}

void TransferMonitor::SettleWhenIdle() {
  // One pending settle is enough, however many transfers ask for it.
  if (settle_posted_) return;
  settle_posted_ = true;
  // Runs at the next turn of an event loop: inside the next transfer's wait
  // (which asks again when it ends) or a repaint the stretch goes on;
  // anywhere else it is over.
  QTimer::singleShot(0, this, [this] {
    settle_posted_ = false;
    if (in_transfer_) return;
    if (pumping_) {
      settle_after_pump_ = true;
      return;
    }
    Settle();
  });
}

}  // namespace vq2::qt
