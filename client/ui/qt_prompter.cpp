/*
 * Shows a TPrompt as a QMessageBox and returns the mb id of the button that ended it. Callers
 * reach it through AppPrompter(), which gives the prompter set with SetAppPrompter or, while that
 * is null, one shared TQtPrompter.
 */
#include "ui/qt_prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include "ui/qt_text.h"

namespace {
// Not owned: nothing here deletes it, so it must outlive its use or be reset to null first.
IPrompter* g_prompter = nullptr;
}  // namespace

int TQtPrompter::Ask(const TPrompt& prompt) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(prompt.caption.empty() ? u"Pelmora 5"_qs : ToQ(prompt.caption));
  box.setText(ToQ(prompt.text));
  switch (prompt.flags & mb::kIconMask) {
    case mb::kIconError: box.setIcon(QMessageBox::Critical); break;
    case mb::kIconQuestion: box.setIcon(QMessageBox::Question); break;
    case mb::kIconWarning: box.setIcon(QMessageBox::Warning); break;
    case mb::kIconInformation: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  switch (prompt.flags & mb::kButtonsMask) {
    case mb::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.button(QMessageBox::Yes)->setText(u"Да"_qs);
      box.button(QMessageBox::No)->setText(u"Нет"_qs);
      break;
    case mb::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.button(QMessageBox::Cancel)->setText(u"Отмена"_qs);
      break;
    // Any other button set shows a lone OK, so the caller gets kIdOk.
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  // A system-modal box stays above every window of the program.
  if (prompt.flags & mb::kSystemModal) {
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
  }
  // Esc and the title bar count as No in a Yes/No box and as Cancel in an OK/Cancel box, so
  // default means OK.
  switch (box.exec()) {
    case QMessageBox::Yes: return mb::kIdYes;
    case QMessageBox::No: return mb::kIdNo;
    case QMessageBox::Cancel: return mb::kIdCancel;
    default: return mb::kIdOk;
  }
}

void SetAppPrompter(IPrompter* prompter) { g_prompter = prompter; }

IPrompter& AppPrompter() {
  static TQtPrompter boxes;
  return g_prompter ? *g_prompter : boxes;
}
