// For the Qt widget tests: answers the modal boxes and dialogs a command
// shows, as a person would, from a script, and records what each said. It
// looks for them every few milliseconds, which also runs inside each box's
// own event loop.
#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>

namespace vq2::qt::test {

class ModalAnswerer final : public QObject {
 public:
  ModalAnswerer() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Look);
    timer_.start();
  }

  // The answers, each used by the next box or dialog of its kind: a
  // question's Yes (true) or No, an input box's text, a folder dialog's
  // folder. A box with nothing scripted is closed with OK, No or Cancel.
  void Answer(bool yes) { answers_.push_back(yes); }
  void Type(const QString& text) { texts_.push_back(text); }
  void ChooseFolder(const QString& folder) { folders_.push_back(folder); }

  // What was shown, in order: "notice TITLE: TEXT", "warning ...",
  // "question ...", "input TITLE: PROMPT [DEFAULT]", "folder TITLE".
  QStringList shown;

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal == last_) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      last_ = modal;
      const bool question = box->button(QMessageBox::Yes) != nullptr;
      const char* kind = question                              ? "question"
                         : box->icon() == QMessageBox::Warning ? "warning"
                                                               : "notice";
      shown << QString("%1 %2: %3").arg(kind, box->windowTitle(), box->text());
      QAbstractButton* button = box->button(QMessageBox::Ok);
      if (question) {
        const bool yes = !answers_.empty() && answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
      }
      QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    } else if (auto* input = qobject_cast<QInputDialog*>(modal)) {
      last_ = modal;
      shown << QString("input %1: %2 [%3]")
                   .arg(input->windowTitle(), input->labelText(),
                        input->textValue());
      if (texts_.empty()) {
        QMetaObject::invokeMethod(input, "reject", Qt::QueuedConnection);
      } else {
        input->setTextValue(texts_.front());
        texts_.pop_front();
        QMetaObject::invokeMethod(input, "accept", Qt::QueuedConnection);
      }
    } else if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      last_ = modal;
      shown << "folder " + files->windowTitle();
      if (folders_.empty()) {
        QMetaObject::invokeMethod(files, "reject", Qt::QueuedConnection);
      } else {
        files->setDirectory(folders_.front());
        folders_.pop_front();
        QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
      }
    }
  }

  QTimer timer_;
  QPointer<QWidget> last_;
  std::deque<bool> answers_;
  std::deque<QString> texts_;
  std::deque<QString> folders_;
};

}  // namespace vq2::qt::test
