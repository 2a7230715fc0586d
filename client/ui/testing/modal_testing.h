// Runs a test's steps inside a modal dialog's own loop: the steps start
// once the dialog that a command opens is up, and whatever they leave open
// is closed afterwards, so a failed step never leaves the test waiting.
#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace client_testing {

// Arms steps(dialog) for the next modal dialog; *seen is set when it ran.
inline void WhileModal(std::function<void(QWidget*)> steps, bool* seen = nullptr) {
  QTimer::singleShot(10, [steps = std::move(steps), seen] {
    QPointer<QWidget> dialog = QApplication::activeModalWidget();
    if (seen) *seen = dialog != nullptr;
    struct Closer {
      QPointer<QWidget>& d;
      ~Closer() {
        if (d && d->isVisible()) d->close();
      }
    } closer{dialog};
    if (dialog) steps(dialog);
  });
}

// Watches, while it lives, for the first modal dialog of type T and runs
// steps(dialog) inside its loop; whatever they leave open is closed. Unlike
// WhileModal it waits for the dialog as long as `limit_ms`, so a command
// that runs the event loop before its dialog (a fetch, a decryption) is
// met however long that takes.
template <class T>
class ModalWatch {
 public:
  explicit ModalWatch(std::function<void(T&)> steps, int limit_ms = 120000) : steps_(std::move(steps)) {
    clock_.start();
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this, limit_ms] {
      QPointer<T> dialog = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!dialog) {
        if (clock_.elapsed() > limit_ms) poll_.stop();
        return;
      }
      poll_.stop();
      seen_ = true;
      steps_(*dialog);
      if (dialog && dialog->isVisible()) dialog->close();
    });
    poll_.start();
  }
  bool seen() const { return seen_; }

 private:
  std::function<void(T&)> steps_;
  QTimer poll_;
  QElapsedTimer clock_;
  bool seen_ = false;
};

}  // namespace client_testing
