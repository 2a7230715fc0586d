/*
 * Asks for one name in a modal box. Each change of the edit's text, typed or set by code, reaches
 * the filter through textChanged, and the accept button closes the box only when some text is
 * left. The caller reads the answer after exec() returns, while the box still exists.
 */
#include "common/widgets/arch_input_box.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

Tfrm_arch_input_box::Tfrm_arch_input_box(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(u"Новый архив"_qs);
  setFixedSize(284, 99);
  Label1 = new QLabel(u"Имя нового архива"_qs, this);
  Label1->setGeometry(8, 8, 268, 16);
  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(8, 28, 268, 24);
  Edit1->setMaxLength(kMaxLength);
  Button1 = new QPushButton(u"Принять"_qs, this);
  Button1->setGeometry(112, 64, 80, 27);
  Button1->setDefault(true);
  Button2 = new QPushButton(u"Отмена"_qs, this);
  Button2->setGeometry(196, 64, 80, 27);
  showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  connect(Button1, &QPushButton::clicked, this, &Tfrm_arch_input_box::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  // Connected before any start text is set, so that text is filtered like typed keys.
  connect(Edit1, &QLineEdit::textChanged, this, &Tfrm_arch_input_box::Edit1Change);
}

bool Tfrm_arch_input_box::Allowed(QChar c) {
  const char16_t u = c.unicode();
  // "А" to "я" is one run in Unicode (U+0410 to U+044F); "Ё" and "ё" lie outside it and need their
  // own tests.
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
         (u >= u'А' && u <= u'я') || u == u'Ё' || u == u'ё' || u == u'_' || u == u'.' || u == u' ';
}

void Tfrm_arch_input_box::Edit1Change() {
  // Each removal changes the text and runs the filter again, so one step
  // at a time is enough.
  const QString text = Edit1->text();
  // Tested first on every pass, so a blank that a removal brings to the front goes too: "-/ x", "/
  // x", " x", "x".
  if (text.startsWith(u' ')) {
    // setText() runs this filter again before it returns, so the cursor line below already sees
    // the final text.
    Edit1->setText(text.mid(1));
    Edit1->setCursorPosition(static_cast<int>(Edit1->text().size()));
    return;
  }
  for (qsizetype i = 0; i < text.size(); ++i)
    if (!Allowed(text[i])) {
      QString kept = text;
      kept.remove(i, 1);
      Edit1->setText(kept);
      Edit1->setCursorPosition(static_cast<int>(Edit1->text().size()));
      return;
    }
}

void Tfrm_arch_input_box::Button1Click() {
  if (Edit1->text().isEmpty()) {
    showMessage(u"Введите данные !"_qs);
    return;
  }
  accept();
}

bool ShowArchInputBox(const QString& caption, const QString& prompt, QString& value) {
  Tfrm_arch_input_box box;
  box.setWindowTitle(caption);
  box.Label1->setText(prompt);
  box.Edit1->setText(value);
  const bool ok = box.exec() == QDialog::Accepted;
  // Cancel clears the caller's start text as well.
  value = ok ? box.Edit1->text() : QString();
  return ok;
}
