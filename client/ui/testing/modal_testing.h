// Runs a test's steps inside a modal dialog's own loop: the steps start
// once the dialog that a command opens is up, and whatever they leave open
// is closed afterwards, so a failed step never leaves the test waiting.
#pragma once
#include <QApplication>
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

}  // namespace client_testing
