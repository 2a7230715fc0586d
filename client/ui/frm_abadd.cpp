/*
 * Collects a DN of country, organisation and name and passes its parts between three combo boxes
 * and the settings. Opening in add mode fills the boxes from the recent lists and the last values,
 * each edit is then filtered to the permitted characters, and confirming checks the parts, stores
 * them through PReg and accepts the dialog. The widgets hold Qt strings and the settings hold
 * Windows-1251, so texts cross between them through AbQt and AbCp. The parallel arrays share one
 * order: 0 country, 1 organisation, 2 name.
 */
#include "ui/frm_abadd.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/code_pages.h"
#include "foundation/settings.h"
#include "rules/address_book.h"
#include "ui/qt_text.h"

QString AbQt(const std::string& cp1251) { return QString::fromStdString(Cp1251ToUtf8(cp1251)); }
std::string AbCp(const QString& text) { return Utf8ToCodePage(text.toStdString(), kCodePageClient); }

namespace {
const char* const kRecent[3] = {"HAC", "HAO", "HACN"};
// Gives the settings field itself, not a copy, so FormShow reads through it and Confirm writes
// through it. PReg must not be null here, and part must be 0, 1 or 2.
std::string* last_addr(int part) {
  std::string* fields[3] = {&PReg->LastAddrC, &PReg->LastAddrO, &PReg->LastAddrCN};
  return fields[part];
}
}

Tfrm_abadd::Tfrm_abadd(QWidget* parent) : QDialog(parent) {
  setWindowTitle(u"Добавить адресата"_qs);
  auto* top = new QVBoxLayout(this);

  GroupBox1 = new QGroupBox(u"Имя адресата в формате DN"_qs, this);
  auto* form = new QFormLayout(GroupBox1);
  const int limits[3] = {2, 64, 64};
  QComboBox** boxes[3] = {&ComboBox1, &ComboBox2, &ComboBox3};
  const QString labels[3] = {u"Страна :"_qs, u"Организация :"_qs, u"Имя :"_qs};
  for (int i = 0; i < 3; ++i) {
    auto* box = new QComboBox(GroupBox1);
    box->setEditable(true);
    // Without this, Return in an editable combo box would insert the typed text into its list, and
    // Confirm hands that list to AddRecent as the stored items.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->lineEdit()->setMaxLength(limits[i]);
    box->setMinimumWidth(i == 0 ? 60 : 300);
    connect(box, &QComboBox::editTextChanged, this, [this, box] { ComboBox1Change(box); });
    form->addRow(labels[i], box);
    *boxes[i] = box;
  }
  top->addWidget(GroupBox1);

  GroupBox2 = new QGroupBox(u"Ф.И.О. адресата"_qs, this);
  Edit1 = new QLineEdit(GroupBox2);
  Edit1->setMaxLength(256);
  (new QVBoxLayout(GroupBox2))->addWidget(Edit1);
  top->addWidget(GroupBox2);

  GroupBox3 = new QGroupBox(u"Дополнительная информация"_qs, this);
  Edit2 = new QLineEdit(GroupBox3);
  Edit2->setMaxLength(256);
  (new QVBoxLayout(GroupBox3))->addWidget(Edit2);
  top->addWidget(GroupBox3);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  Button1 = new QPushButton(u"Добавить"_qs, this);
  Button3 = new QPushButton(u"Изменить"_qs, this);
  Button2 = new QPushButton(u"Отмена"_qs, this);
  Button1->setDefault(true);
  for (auto* b : {Button1, Button3, Button2}) buttons->addWidget(b);
  top->addLayout(buttons);
  top->addStretch();

  connect(Button1, &QPushButton::clicked, this, &Tfrm_abadd::Button1Click);
  connect(Button3, &QPushButton::clicked, this, &Tfrm_abadd::Button3Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  showMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
}

void Tfrm_abadd::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void Tfrm_abadd::FormShow() {
  adjustSize();
  // Outside add mode the fields keep what was put into them before the dialog was shown.
  if (mode != 0) return;
  QComboBox* boxes[3] = {ComboBox1, ComboBox2, ComboBox3};
  for (int i = 0; i < 3; ++i) {
    boxes[i]->clear();
    if (!PReg) continue;
    for (const std::string& v : PReg->ReadRecent(kRecent[i]))
      if (!v.empty()) boxes[i]->addItem(AbQt(v));
    // Set after the items, because the first item added to an empty combo box becomes current and
    // fills the edit. The stored value also passes through ComboBox1Change.
    boxes[i]->setEditText(AbQt(*last_addr(i)));
  }
  Edit1->clear();
  Edit2->clear();
}

void Tfrm_abadd::ComboBox1Change(QComboBox* box) {
  const QString text = box->currentText();
  // Only Latin capitals, digits and "_.-" stay; other letters are dropped.
  QString kept;
  for (QChar c : text) {
    // Only ASCII is raised to capitals. Some other letters have a Latin capital, such as the
    // dotless i, whose capital is a plain I, and would otherwise slip through the filter. "ab-Я1"
    // becomes "AB-1".
    const QChar u = c.unicode() < 128 ? c.toUpper() : c;
    if ((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' || u == u'.' || u == u'-') kept += u;
  }
  if (kept == text) return;
  const int caret = box->lineEdit()->cursorPosition();
  {
    // setEditText would otherwise emit editTextChanged and enter this method again.
    const QSignalBlocker block(box);
    box->setEditText(kept);
  }
  // setEditText leaves the caret at the end, so its place is worked out from the unfiltered text
  // and the caret read before the change.
  box->lineEdit()->setCursorPosition(CaretAfterFilter(text, caret, kept));
}

// Only the two groups are restored afterwards. mode stays 0 and the buttons keep the state set
// here.
int Tfrm_abadd::RunForDN(const std::function<int(Tfrm_abadd&)>& run) {
  mode = 0;
  GroupBox2->hide();
  GroupBox3->hide();
  Button1->setEnabled(true);
  Button3->setEnabled(false);
  const int result = run(*this);
  GroupBox2->show();
  GroupBox3->show();
  return result;
}

std::string Tfrm_abadd::Country() const { return AbCp(ComboBox1->currentText()); }
std::string Tfrm_abadd::Org() const { return AbCp(ComboBox2->currentText()); }
std::string Tfrm_abadd::Name() const { return AbCp(ComboBox3->currentText()); }
std::string Tfrm_abadd::BuiltDN() const { return BuildAbDN(Country(), Org(), Name()); }

// Adding accepts a DN without a name and changing does not: "RU", "ORG" and an empty name pass
// from Button1 but are refused from Button3. A refusal leaves the dialog open with its texts.
void Tfrm_abadd::Confirm(bool need_name) {
  if (Country().empty() || Org().empty() || (need_name && Name().empty())) {
    showMessage(u"Неверный ввод !"_qs);
    return;
  }
  if (PReg) {
    const std::string parts[3] = {Country(), Org(), Name()};
    for (int i = 0; i < 3; ++i) *last_addr(i) = parts[i];
    PReg->SaveSettings();
    QComboBox* boxes[3] = {ComboBox1, ComboBox2, ComboBox3};
    for (int i = 0; i < 3; ++i) {
      // An empty name is stored as the last value above but is not added to the recent list.
      if (parts[i].empty()) continue;
      std::vector<std::string> items;
      for (int k = 0; k < boxes[i]->count(); ++k) items.push_back(AbCp(boxes[i]->itemText(k)));
      PReg->AddRecent(items, parts[i], kRecent[i]);
    }
  }
  accept();
}

void Tfrm_abadd::Button1Click() { Confirm(false); }
void Tfrm_abadd::Button3Click() { Confirm(true); }
