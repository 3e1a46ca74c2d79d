// Keeps the windows alive while a command moves sectors: each raw transfer
// runs on a worker thread while the user-interface thread repaints, the
// pointer is the hourglass, and input to the windows is held off, so that
// commands still run one at a time and to completion. A stretch of
// transfers that lasts longer than kProgressDelay shows a modal progress
// dialog (sectors moved of sectors to move, when a file's data is moving)
// without a Cancel button: nothing can stop a command half-way.
//
// A stretch begins with the first transfer (or the first ShowProgress) after
// the last Settle, and ends with Settle: the dialog services call it before
// each box and dialog, and it runs by itself as soon as the thread's event
// loop runs with no transfer under way (a command ended or waits).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QProgressBar;

namespace vq2::qt {

class TransferMonitor final : public QObject {
  Q_OBJECT

 public:
  // How long a stretch runs before the progress dialog shows.
  static constexpr int kProgressDelayMs = 1000;

  explicit TransferMonitor(QObject* parent = nullptr);
  ~TransferMonitor() override;

  TransferMonitor(const TransferMonitor&) = delete;
  TransferMonitor& operator=(const TransferMonitor&) = delete;

  // Runs transfer on a worker thread and returns its result once it has
  // ended; meanwhile the event loop runs with input held off. Called from a
  // transfer under way, runs it at once.
  int32_t Run(const std::function<int32_t()>& transfer);

  // Begins a stretch when none is under way, as a transfer does: a command
  // about to move sectors on this thread starts the clock here.
  void Begin();

  // Sectors done of total of the file data moving now. Begins a stretch
  // when none is under way; once the dialog may show, repaints the windows
  // between transfers made on this thread.
  void Moved(uint32_t done, uint32_t total);

  // The dialog shows once the stretch has run kProgressDelayMs, or at a
  // report after which the next, a run as long as the last one away, would
  // come past that: transfers on this thread show nothing while they run.

  // Ends the stretch: the default pointer again, the dialog hidden.
  void Settle();

  // The progress dialog, made when first shown; null before.
  QDialog* progress_dialog() const { return dialog_.get(); }
  bool progress_visible() const;
  // How many stretches have shown the dialog.
  int times_shown() const { return times_shown_; }

 signals:
  // The progress dialog has just been shown.
  void ProgressShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BeginStretch();
  void ShowProgress();
  void UpdateProgress();
  // Runs the event loop once, input held off, for a repaint.
  void Pump();
  void SettleWhenIdle();

  bool in_transfer_ = false;
  bool pumping_ = false;
  bool stretch_ = false;
  bool busy_cursor_ = false;
  bool settle_posted_ = false;
  bool settle_after_pump_ = false;
  QElapsedTimer stretch_timer_;
  QElapsedTimer pump_timer_;
  qint64 last_report_ms_ = 0;  // into the stretch, at the last Moved
  QTimer show_timer_;
  uint32_t done_ = 0;
  uint32_t total_ = 0;
  int times_shown_ = 0;
  std::unique_ptr<QDialog> dialog_;
  QLabel* dialog_label_ = nullptr;
  QProgressBar* bar_ = nullptr;
};

}  // namespace vq2::qt
