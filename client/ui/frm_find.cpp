/*
 * Builds a small modal search dialog in code and wraps one run of it in a function. ShowFindDialog
 * copies the caller's text and two switches into the widgets, runs the dialog and copies them back
 * only after OK. The dialog does no searching itself; its two buttons just map to accept and
 * reject.
 */
#include "ui/frm_find.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "ui/qt_text.h"

TfrmFind::TfrmFind(QWidget* parent) : QDialog(parent) {
  setObjectName(u"frmFind"_qs);
  setWindowTitle(u"Поиск"_qs);
  setProperty("helpContext", kHelpContext);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* top = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  Label1 = new QLabel(u"Искать:"_qs, this);
  Label1->setObjectName(u"Label1"_qs);
  edFind = new QLineEdit(this);
  edFind->setObjectName(u"edFind"_qs);
  edFind->setToolTip(u"Строка поиска"_qs);
  edFind->setMinimumWidth(260);
  Label1->setBuddy(edFind);
  row->addWidget(Label1);
  row->addWidget(edFind, 1);
  top->addLayout(row);

  cbCase = new QCheckBox(u"С учетом регистра"_qs, this);
  cbCase->setObjectName(u"cbCase"_qs);
  cbCase->setToolTip(u"Осуществлять поиск с учетом регистра"_qs);
  cbFull = new QCheckBox(u"Полное вхождение"_qs, this);
  cbFull->setObjectName(u"cbFull"_qs);
  cbFull->setToolTip(u"Искать полное вхождение введенного текста"_qs);
  top->addWidget(cbCase);
  top->addWidget(cbFull);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOK = new QPushButton(u"OK"_qs, this);
  btnOK->setObjectName(u"btnOK"_qs);
  btnOK->setToolTip(u"Выполнить"_qs);
  // As the default button it also answers Enter pressed in edFind.
  btnOK->setDefault(true);
  btnClose = new QPushButton(u"Закрыть"_qs, this);
  btnClose->setObjectName(u"btnClose"_qs);
  btnClose->setToolTip(u"Закрыть"_qs);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnClose);
  top->addLayout(buttons);

  // The window follows the layout's size hint, so the user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

bool ShowFindDialog(std::string& text, bool& match_case, bool& whole_text) {
  // Owned by the application, freed whatever the answer.
  auto dialog = std::make_unique<TfrmFind>();
  dialog->edFind->setText(ToQ(text));
  // With the old text selected, the first key typed replaces it.
  dialog->edFind->selectAll();
  dialog->cbCase->setChecked(match_case);
  dialog->cbFull->setChecked(whole_text);
  // "Закрыть", Esc and the title bar's close button all end here, before the caller's three
  // variables are touched.
  if (dialog->exec() != QDialog::Accepted) return false;
  text = FromQ(dialog->edFind->text());
  match_case = dialog->cbCase->isChecked();
  whole_text = dialog->cbFull->isChecked();
  return true;
}
