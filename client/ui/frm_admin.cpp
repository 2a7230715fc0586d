/*
 * Leads the user through four panels to the monthly traffic limits and stores the result. The
 * first-password panel goes straight to the limits, while the login panel goes there after a
 * correct password, or to the password change, which returns to login. FormShow loads the settings
 * into the limit widgets at each showing; Button6Click writes them back, rebuilds the limits of
 * the months and closes. PReg holds the shared state, and several handlers change it in memory
 * before SaveSettings stores it. Closing passes through done, which empties the password edits and
 * hides the panels.
 */
#include "ui/frm_admin.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>
#include <cmath>
#include <ctime>

#include "exchange/exchange_ui.h"
#include "foundation/settings.h"
#include "foundation/traffic.h"
#include "platform/clock.h"
#include "ui/frm_main.h"
#include "ui/qt_prompter.h"
#include "ui/qt_text.h"
#include "ui/up_down.h"

namespace {

// One fixed size for all panels keeps the dialog from changing its size when one replaces another.
constexpr int kPanelWidth = 330;
constexpr int kPanelHeight = 210;

// Date-time numbers count days from this day.
const QDate kDayZero(1899, 12, 30);

// Password fields take upper case only, so a password typed in lower case
// is the one set with the same letters.
class UpperCase : public QValidator {
 public:
  using QValidator::QValidator;
  // The edit takes over the text changed through the reference. The answer is Acceptable for any
  // input, so typing is converted and not refused.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

// Setting the text also drops the edit's undo history, so an undo cannot
// bring a typed password back.
void Wipe(QLineEdit* edit) { edit->setText(QString()); }

// A tm counts years from 1900 and months from 0, so 126, 4, 15 becomes 15 May 2026. If the local
// time cannot be had, Qt's own date is used.
QDate Today() {
  std::tm tm{};
  if (!platform::local_time(platform::now_seconds(), tm)) return QDate::currentDate();
  return QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

QDate DateOf(double date) {
  // Written as a negated range so that NaN, which fails both comparisons, also gives the null
  // date. The range also keeps the cast below from overflowing.
  if (!(date > -693594.0 && date < 2958466.0)) return {};
  // The fraction is the time of day and is dropped: 46091.75 gives day 46091, which is 10 March
  // 2026. floor also rounds down before day zero, where a plain cast would move -1.5 up to -1.
  return kDayZero.addDays(static_cast<qint64>(std::floor(date)));
}

QGroupBox* Panel(const QString& caption, const char* name, QWidget* parent) {
  auto* p = new QGroupBox(caption, parent);
  p->setObjectName(QString::fromLatin1(name));
  p->setFixedSize(kPanelWidth, kPanelHeight);
  return p;
}

// The row has no parent yet; the addLayout call that receives it takes ownership.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (QPushButton* b : buttons) row->addWidget(b);
  return row;
}

}  // namespace

QLineEdit* TfrmAdmin::PasswordEdit(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setEchoMode(QLineEdit::Password);
  e->setMaxLength(kPasswordLength);
  // setValidator takes no ownership, so the edit is made the parent and deletes the validator with
  // itself.
  e->setValidator(new UpperCase(e));
  return e;
}

TfrmAdmin::TfrmAdmin(QWidget* parent) : QDialog(parent) {
  setWindowTitle(u"Настройки трафика"_qs);
  setProperty("helpContext", kHelpContext);
  auto* top = new QVBoxLayout(this);
  top->setSizeConstraint(QLayout::SetFixedSize);  // the height follows the one visible panel

  Panel1 = Panel(u"Введите пароль"_qs, "Panel1", this);
  {
    auto* l = new QVBoxLayout(Panel1);
    Edit1 = PasswordEdit(Panel1);
    Button1 = new QPushButton(u"Вход"_qs, Panel1);
    Button9 = new QPushButton(u"Сменить пароль"_qs, Panel1);
    Button2 = new QPushButton(u"Отмена"_qs, Panel1);
    l->addStretch();
    l->addWidget(Edit1);
    l->addStretch();
    l->addLayout(ButtonRow({Button1, Button9, Button2}));
  }

  Panel4 = Panel(u"Введите пароль"_qs, "Panel4", this);
  {
    auto* l = new QGridLayout(Panel4);
    Edit5 = PasswordEdit(Panel4);
    Edit6 = PasswordEdit(Panel4);
    Button7 = new QPushButton(u"Вход"_qs, Panel4);
    Button8 = new QPushButton(u"Отмена"_qs, Panel4);
    l->setRowStretch(0, 1);
    l->addWidget(new QLabel(u"Пароль"_qs, Panel4), 1, 0);
    l->addWidget(Edit5, 1, 1);
    l->addWidget(new QLabel(u"Повторите ввод"_qs, Panel4), 2, 0);
    l->addWidget(Edit6, 2, 1);
    l->setRowStretch(3, 1);
    l->addLayout(ButtonRow({Button7, Button8}), 4, 0, 1, 2);
  }

  Panel2 = Panel(u"Смена пароля"_qs, "Panel2", this);
  {
    auto* l = new QGridLayout(Panel2);
    Edit2 = PasswordEdit(Panel2);
    Edit3 = PasswordEdit(Panel2);
    Edit4 = PasswordEdit(Panel2);
    Button4 = new QPushButton(u"Изменить"_qs, Panel2);
    Button3 = new QPushButton(u"Отмена"_qs, Panel2);
    l->setRowStretch(0, 1);
    l->addWidget(new QLabel(u"Старый пароль"_qs, Panel2), 1, 0);
    l->addWidget(Edit2, 1, 1);
    l->addWidget(new QLabel(u"Новый пароль"_qs, Panel2), 2, 0);
    l->addWidget(Edit3, 2, 1);
    l->addWidget(new QLabel(u"Повторите ввод"_qs, Panel2), 3, 0);
    l->addWidget(Edit4, 3, 1);
    l->setRowStretch(4, 1);
    l->addLayout(ButtonRow({Button4, Button3}), 5, 0, 1, 2);
  }

  Panel3 = Panel(u"Ограничение трафика"_qs, "Panel3", this);
  {
    auto* l = new QGridLayout(Panel3);
    CheckBox1 = new QCheckBox(u"Исходящий"_qs, Panel3);
    Edit7 = new QLineEdit(u"0"_qs, Panel3);
    Edit7->setMaxLength(6);
    Edit7->setFixedWidth(70);
    // The range ends at the largest number that fits into the edit's six characters.
    UpDown1 = new TUpDown(Edit7, 0, 999999, Panel3);
    auto* size = new QHBoxLayout;
    size->setSpacing(1);
    size->addWidget(Edit7);
    size->addWidget(UpDown1);
    size->addSpacing(4);
    size->addWidget(new QLabel(u"Мб."_qs, Panel3));
    size->addStretch();
    ComboBox1 = new QComboBox(Panel3);
    ComboBox1->addItem(u"Месяц"_qs);
    ComboBox1->setCurrentIndex(0);
    CheckBox3 = new QCheckBox(u"Накопление трафика"_qs, Panel3);
    Label8 = new QLabel(u"Дата активации счетчика"_qs, Panel3);
    DateTimePicker1 = new QDateEdit(Panel3);
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(u"dd.MM.yyyy"_qs);
    Button6 = new QPushButton(u"Применить"_qs, Panel3);
    Button5 = new QPushButton(u"Отмена"_qs, Panel3);
    l->addWidget(CheckBox1, 0, 0);
    l->addLayout(size, 0, 1);
    l->addWidget(ComboBox1, 1, 1);
    l->addWidget(CheckBox3, 2, 0, 1, 2);
    l->addWidget(Label8, 3, 0);
    l->addWidget(DateTimePicker1, 3, 1);
    l->setRowStretch(4, 1);
    l->addLayout(ButtonRow({Button6, Button5}), 5, 0, 1, 2);
  }

  for (QGroupBox* p : {Panel1, Panel4, Panel2, Panel3}) top->addWidget(p);
  // Push buttons in a dialog are auto-default and could take Return when focused. Switched off,
  // Return goes to the button ShowPanel makes the default.
  for (QPushButton* b : {Button1, Button9, Button2, Button7, Button8, Button4, Button3, Button6, Button5})
    b->setAutoDefault(false);

  connect(Button1, &QPushButton::clicked, this, &TfrmAdmin::Button1Click);
  connect(Button9, &QPushButton::clicked, this, &TfrmAdmin::Button9Click);
  connect(Button2, &QPushButton::clicked, this, &TfrmAdmin::Button2Click);
  connect(Button7, &QPushButton::clicked, this, &TfrmAdmin::Button7Click);
  connect(Button8, &QPushButton::clicked, this, &TfrmAdmin::Button8Click);
  connect(Button4, &QPushButton::clicked, this, &TfrmAdmin::Button4Click);
  connect(Button3, &QPushButton::clicked, this, &TfrmAdmin::Button3Click);
  connect(Button6, &QPushButton::clicked, this, &TfrmAdmin::Button6Click);
  connect(Button5, &QPushButton::clicked, this, &TfrmAdmin::Button5Click);
  connect(CheckBox1, &QCheckBox::toggled, this, &TfrmAdmin::CheckBox1Click);
  // The user's click only: showing the values must not reset the date.
  connect(CheckBox3, &QCheckBox::clicked, this, &TfrmAdmin::CheckBox3Click);
  connect(Edit7, &QLineEdit::textChanged, this, &TfrmAdmin::Edit7Change);

  // The box starts unchecked and has not emitted toggled, so the handler is called directly to
  // disable the limit fields.
  CheckBox1Click();
  Label8->setEnabled(false);
  DateTimePicker1->setEnabled(false);
  // The opening chooses the panel.
  for (QGroupBox* p : {Panel1, Panel4, Panel2, Panel3}) p->hide();
}

void TfrmAdmin::Message(const char* text) { AppPrompter().Ask(TPrompt{text, {}, mb::kOk}); }

std::string TfrmAdmin::Password(const QLineEdit* edit) { return FromQ(edit->text().toUpper()); }

void TfrmAdmin::ShowPanel(QGroupBox* panel) {
  // Hiding a modal dialog would end it, so only the panels change.
  for (QGroupBox* p : {Panel1, Panel4, Panel2, Panel3}) p->setVisible(p == panel);
  QPushButton* def = panel == Panel1 ? Button1 : panel == Panel4 ? Button7 : panel == Panel2 ? Button4 : Button6;
  def->setDefault(true);
  // The layout is recalculated before adjustSize, which would otherwise work from the size hint of
  // the panels shown before.
  if (layout()) layout()->activate();
  adjustSize();
  repaint();
  QWidget* first = panel == Panel1 ? Edit1 : panel == Panel4 ? Edit5 : panel == Panel2 ? Edit2 : nullptr;
  // Before the dialog is visible no focus is set; FormShow calls this method again once it is. The
  // limits panel names no first field.
  if (first && isVisible()) first->setFocus();
}

// Tests isHidden and not isVisible, because a child of a dialog that is not yet shown counts as
// invisible even if it was chosen. This is how FormShow finds a panel picked before the opening.
QGroupBox* TfrmAdmin::VisiblePanel() const {
  for (QGroupBox* p : {Panel1, Panel4, Panel2, Panel3})
    if (!p->isHidden()) return p;
  return nullptr;
}

void TfrmAdmin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmAdmin::FormShow() {
  // Opened without the menu's choice of panel: the one the settings ask for.
  if (!VisiblePanel()) ShowPanel(PReg && PReg->Enum ? Panel1 : Panel4);
  // Repeats the choice now that the dialog is visible, so the panel's first edit gets the focus.
  if (QGroupBox* p = VisiblePanel()) ShowPanel(p);
  if (frm_main) {
    // Centres the dialog over the main window. This must follow ShowPanel, which settles the width
    // and height used here.
    const QRect m = frm_main->geometry();
    move(m.x() + (m.width() - width()) / 2, m.y() + m.height() / 2 - height() / 2);
  }
  if (!PReg) return;
  CheckBox1->setChecked(PReg->TrafOut);
  // setChecked emits toggled only when the state changes, so the fields are set directly for the
  // case where it stays the same.
  CheckBox1Click();
  Edit7->setText(QString::number(PReg->TrafOutmb, 'f', 0));
  // A stored type outside the list is moved to its nearest entry. With the single entry here the
  // result is 0 for any value.
  ComboBox1->setCurrentIndex(std::max(0, std::min(ComboBox1->count() - 1, static_cast<int>(PReg->TrafOutType))));
  CheckBox3->setChecked(PReg->TrafAccum);
  // A date of zero or below means that none is set. Then, as for a number DateOf rejects, the
  // picker shows today.
  const QDate accum = PReg->TrafAccumDate > 0 ? DateOf(PReg->TrafAccumDate) : QDate();
  DateTimePicker1->setDate(accum.isValid() ? accum : Today());
  // setChecked does not emit clicked, so CheckBox3Click does not run and the date fields are
  // enabled here.
  Label8->setEnabled(PReg->TrafAccum);
  DateTimePicker1->setEnabled(PReg->TrafAccum);
}

void TfrmAdmin::Button1Click() {
  if (Edit1->text().isEmpty())
    Message("Введите пароль !");
  else if (!PReg || !PReg->CheckTrafficPassword(Password(Edit1)))
    Message("Пароль введен неверно !");
  else
    ShowPanel(Panel3);
  // Emptied after each outcome: a wrong password is typed anew, and a right one does not stay in
  // the hidden panel.
  Wipe(Edit1);
}

void TfrmAdmin::Button9Click() {
  // No password is needed to get here; Button4Click asks for the old one together with the new.
  ShowPanel(Panel2);
  Wipe(Edit1);
}

// The checks run in order: three filled fields, equal repeats, then the old password, which is not
// looked at while the repeats differ. The edits hold capitals, so "new" and "NEW" count as equal.
// Each outcome empties the three fields.
void TfrmAdmin::Button4Click() {
  if (Edit2->text().isEmpty() || Edit3->text().isEmpty() || Edit4->text().isEmpty()) {
    Message("Введите пароль !");
  } else if (Edit4->text() != Edit3->text() || !PReg || !PReg->CheckTrafficPassword(Password(Edit2))) {
    Message("Пароль введен неверно !");
  } else if (PReg->SetTrafficPassword(Password(Edit3))) {
    // Leads back to login and not to the limits, so the new password has to be typed once before
    // they open.
    ShowPanel(Panel1);
    PReg->SaveSettings();
  }
  Wipe(Edit2);
  Wipe(Edit3);
  Wipe(Edit4);
}

void TfrmAdmin::Button7Click() {
  try {
    const QString a = Edit5->text(), b = Edit6->text();
    if (!a.isEmpty() && !b.isEmpty() && a == b) {
      if (!PReg || !PReg->SetTrafficPassword(Password(Edit5))) return;
      // Set only after the password was taken. From then on FormShow picks the login panel when no
      // panel was chosen.
      PReg->Enum = true;
      PReg->SaveSettings();
      Wipe(Edit5);
      Wipe(Edit6);
      Wipe(Edit1);
      ShowPanel(Panel3);
      return;
    }
    if (a.isEmpty() || b.isEmpty()) Message("Необходимо заполнить оба поля !");
    // Not an alternative to the line above: one filled field gives both messages, and two empty
    // fields give only the first, since they are equal.
    if (a != b) Message("Пароль и подтверждение пароля не совпадают!");
  } catch (...) {
  }
}

void TfrmAdmin::CheckBox1Click() {
  const bool on = CheckBox1->isChecked();
  Edit7->setEnabled(on);
  UpDown1->setEnabled(on);
  ComboBox1->setEnabled(on);
}

void TfrmAdmin::CheckBox3Click() {
  const bool on = CheckBox3->isChecked();
  Label8->setEnabled(on);
  DateTimePicker1->setEnabled(on);
  // Takes effect in memory at once, not at "Применить", so cancelling the dialog does not bring
  // the date back.
  if (!on && PReg) PReg->TrafAccumDate = 0;
}

// Removes the first character that is not a digit and lets textChanged call this method for the
// next one: "1a2b" becomes "12b", then "12".
void TfrmAdmin::Edit7Change() {
  const QString text = Edit7->text();
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] >= u'0' && text[i] <= u'9') continue;
    QString kept = text;
    kept.remove(i, 1);
    Edit7->setText(kept);  // changes again: the next stray character goes then
    // Reads the edit's length again instead of using kept, since the nested calls may have
    // shortened the text further.
    Edit7->setCursorPosition(static_cast<int>(Edit7->text().size()));
    return;
  }
}

void TfrmAdmin::Button6Click() {
  if (!PReg) return;
  bool ok = false;
  // Edit7Change leaves only digits and the edit takes at most six, so the conversion fails only on
  // an empty field.
  const int limit = Edit7->text().toInt(&ok);
  if (!ok) {
    // Nothing is saved without a number to save.
    Message("Введите ограничение трафика !");
    return;
  }
  PReg->TrafOut = CheckBox1->isChecked();
  PReg->TrafOutmb = limit;
  PReg->TrafOutType = std::max(0, ComboBox1->currentIndex());
  PReg->TrafAccum = CheckBox3->isChecked();
  if (PReg->TrafAccum) PReg->TrafAccumDate = static_cast<double>(kDayZero.daysTo(DateTimePicker1->date()));

  // Each month starts again from the plain limit before anything is carried, so applying twice
  // does not add the unused volume twice. With a limit of 100 and 30 used in March, the activation
  // month, April gets 170.
  PReg->MonthTrafficLimit.fill(PReg->TrafOutmb);
  PReg->MonthTrafficCarried.fill(false);
  if (PReg->TrafOut && PReg->TrafAccum) {
    // Only the month numbers are handed on, not the years; 0 stands for a date that could not be
    // converted.
    const QDate from = DateOf(PReg->TrafAccumDate);
    CarryTrafficOver(PReg->MonthTrafficLimit, PReg->MonthTrafficUsed, PReg->MonthTrafficCarried,
                     from.isValid() ? from.month() : 0, Today().month());
  }
  PReg->SaveSettings();
  if (Traffic) Traffic->ShowMonthTraffic();
  // The dialog is closed before the notice, so the message does not appear over it.
  done(QDialog::Accepted);
  Message("Необходимо перезапустить Pelmora");
}

void TfrmAdmin::Button2Click() {
  close();
  Wipe(Edit1);
}

void TfrmAdmin::Button3Click() {
  close();
  Wipe(Edit2);
  Wipe(Edit3);
  Wipe(Edit4);
}

void TfrmAdmin::Button5Click() { close(); }

void TfrmAdmin::Button8Click() {
  close();
  Wipe(Edit5);
  Wipe(Edit6);
}

// Covers all six password edits, so leaving by Esc or the window's close button clears the same
// fields as the cancel buttons.
void TfrmAdmin::FormClose() {
  for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6}) Wipe(e);
}

void TfrmAdmin::done(int result) {
  FormClose();
  // The next opening shows only the panel the menu command chooses.
  for (QGroupBox* p : {Panel1, Panel4, Panel2, Panel3}) p->hide();
  // Comes last because it hides the dialog and emits finished; whoever reacts to that finds the
  // edits empty and the panels hidden.
  QDialog::done(result);
}
