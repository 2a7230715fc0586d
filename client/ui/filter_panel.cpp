/*
 * Builds the filter controls and keeps them in step with the settings object in both directions. A
 * control's signal runs its handler, which writes the matching fields through Settings() and then
 * lets SaveWhileKept decide about storing them; Restore goes the other way with the signals
 * blocked. Search reads the controls themselves, so it works without a settings object. The last
 * folder role is remembered in role_ and limits the date kinds whenever they are enabled. Until
 * Bind is called the handlers change only the controls.
 */
#include "ui/filter_panel.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QDate>
#include <QPalette>
#include <QSignalBlocker>

#include "foundation/settings.h"
#include "ui/message_list_cells.h"
#include "ui/qt_text.h"

// The signals are connected at the very end, so setting up the controls runs no handler while
// members are still unset.
TFilterPanel::TFilterPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(u"Panel5"_qs);
  setFrameShape(QFrame::StyledPanel);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(4, 2, 4, 2);
  // The object name is what findChild looks a control up by, so it must stay equal to the member's
  // name.
  auto check = [this](const char* name, const QString& caption) {
    auto* c = new QCheckBox(caption, this);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  // Radio buttons start disabled; EnableDateKinds or the size switch enables them later.
  auto radio = [this](const char* name, const QString& caption) {
    auto* r = new QRadioButton(caption, this);
    r->setObjectName(QString::fromLatin1(name));
    r->setEnabled(false);
    return r;
  };
  CheckBox1 = check("CheckBox1", u"Сохранить фильтр:"_qs);
  // Right-to-left layout puts the caption before the box, next to the text field that follows.
  CheckBox1->setLayoutDirection(Qt::RightToLeft);
  FilterInput = new QLineEdit(this);
  FilterInput->setObjectName(u"FilterInput"_qs);
  // Narrow enough for the folder tree's names beside it at 800 pixels.
  FilterInput->setMinimumWidth(100);
  CheckBox2 = check("CheckBox2", u"Референс"_qs);
  CheckBox3 = check("CheckBox3", u"Тема"_qs);
  CheckBox4 = check("CheckBox4", u"От кого"_qs);
  CheckBox5 = check("CheckBox5", u"Кому"_qs);
  CheckBox6 = check("CheckBox6", u"Дата"_qs);
  RadioButton8 = radio("RadioButton8", u"Отправлен"_qs);
  RadioButton9 = radio("RadioButton9", u"Создан"_qs);
  RadioButton10 = radio("RadioButton10", u"Принят"_qs);
  // All six radio buttons have the same parent, and without groups Qt would let only one of the
  // six be chosen. Two groups keep the date kind and the size comparison independent.
  auto* dateKind = new QButtonGroup(this);
  for (QRadioButton* r : {RadioButton8, RadioButton9, RadioButton10}) dateKind->addButton(r);
  DateTimePicker1 = new QDateEdit(this);
  DateTimePicker1->setObjectName(u"DateTimePicker1"_qs);
  DateTimePicker1->setCalendarPopup(true);
  DateTimePicker1->setDisplayFormat(u"dd.MM.yyyy"_qs);
  DateTimePicker1->setEnabled(false);
  // The size switch and its comparisons are kept but never shown.
  CheckBox7 = check("CheckBox7", u"Размер (байт)"_qs);
  RadioButton1 = radio("RadioButton1", u"меньше"_qs);
  RadioButton2 = radio("RadioButton2", u"равен"_qs);
  RadioButton3 = radio("RadioButton3", u"больше"_qs);
  auto* sizeKind = new QButtonGroup(this);
  for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3}) {
    sizeKind->addButton(r);
    // A child hidden explicitly stays hidden when the panel is shown.
    r->hide();
  }
  CheckBox7->hide();
  SpeedButton1 = new QPushButton(u"Сбросить фильтр"_qs, this);
  SpeedButton1->setObjectName(u"SpeedButton1"_qs);
  SpeedButton2 = new QPushButton(u"Применить фильтр"_qs, this);
  SpeedButton2->setObjectName(u"SpeedButton2"_qs);
  // Three rows, so that every caption shows at the window's smallest width:
  // the text and the commands, the fields to look in, the day.
  auto* rows = new QVBoxLayout();
  rows->setSpacing(2);
  auto* row1 = new QHBoxLayout();
  row1->addWidget(CheckBox1);
  // The stretch of 1 gives the row's spare width to the text field.
  row1->addWidget(FilterInput, 1);
  row1->addWidget(SpeedButton1);
  row1->addWidget(SpeedButton2);
  auto* row2 = new QHBoxLayout();
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBox2, CheckBox3, CheckBox4, CheckBox5}) row2->addWidget(w);
  row2->addStretch(1);
  auto* row3 = new QHBoxLayout();
  // The element type is spelled out because the list mixes check box, radio buttons and date
  // field, from which no common type can be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBox6, RadioButton8, RadioButton9, RadioButton10,
                                                    DateTimePicker1})
    row3->addWidget(w);
  row3->addStretch(1);
  rows->addLayout(row1);
  rows->addLayout(row2);
  rows->addLayout(row3);
  h->addLayout(rows, 1);

  // A text field that cannot be used looks like a button face.
  QPalette look = FilterInput->palette();
  look.setColor(QPalette::Disabled, QPalette::Base, look.color(QPalette::Active, QPalette::Button));
  FilterInput->setPalette(look);
  // The groups are kept as members because the reset has to lift their exclusiveness.
  date_kinds_ = dateKind;
  size_kinds_ = sizeKind;

  // Setting a box or a button by code runs its handler as a click does.
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { CheckBox2Click(); });
  connect(CheckBox3, &QCheckBox::toggled, this, [this] { CheckBox3Click(); });
  connect(CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
  connect(CheckBox5, &QCheckBox::toggled, this, [this] { CheckBox5Click(); });
  connect(CheckBox6, &QCheckBox::toggled, this, [this] { CheckBox6Click(); });
  connect(CheckBox7, &QCheckBox::toggled, this, [this] { CheckBox7Click(); });
  // Changing the choice toggles two buttons, so the handler runs twice. It writes all three
  // settings each time, which makes the order of the two runs unimportant.
  for (QRadioButton* r : {RadioButton8, RadioButton9, RadioButton10})
    connect(r, &QRadioButton::toggled, this, [this] { RadioButton8Click(); });
  for (QRadioButton* r : {RadioButton1, RadioButton2, RadioButton3})
    connect(r, &QRadioButton::toggled, this, [this] { RadioButton1Click(); });
  connect(DateTimePicker1, &QDateEdit::dateChanged, this, [this] { DateTimePicker1Change(); });
  // textChanged also fires for changes made by code, so clearing the field reaches the settings
  // object too.
  connect(FilterInput, &QLineEdit::textChanged, this, [this] { FilterInputChange(); });
  connect(FilterInput, &QLineEdit::returnPressed, this, [this] { FilterInputKeyPress(13); });
  connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
  connect(SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(); });
}

void TFilterPanel::Bind(std::function<TPReg*()> settings) { settings_ = std::move(settings); }

// Null either when nothing was bound or when the bound function gives null; each handler checks
// for it before writing.
TPReg* TFilterPanel::Settings() const { return settings_ ? settings_() : nullptr; }

void TFilterPanel::Restore(const TPReg* reg) {
  // The blockers last until the function returns. Without them each setChecked or setText would
  // run its handler, which could write half-restored values back into the bound settings and save
  // them.
  const QSignalBlocker blocks[] = {QSignalBlocker(CheckBox1),    QSignalBlocker(CheckBox2),     QSignalBlocker(CheckBox3),
                                   QSignalBlocker(CheckBox4),    QSignalBlocker(CheckBox5),     QSignalBlocker(CheckBox6),
                                   QSignalBlocker(CheckBox7),    QSignalBlocker(FilterInput),   QSignalBlocker(DateTimePicker1),
                                   QSignalBlocker(RadioButton1), QSignalBlocker(RadioButton2),  QSignalBlocker(RadioButton3),
                                   QSignalBlocker(RadioButton8), QSignalBlocker(RadioButton9),  QSignalBlocker(RadioButton10)};
  (void)blocks;
  // Comes before the null check, so the day is set without settings as well.
  DateTimePicker1->setDate(QDate::currentDate());
  if (!reg) return;
  // With the filter off, the fields are left as they are; they are not cleared here.
  if (reg->filterOn) {
    FilterInput->setText(ToQ(reg->filterText));
    CheckBox2->setChecked(reg->filterRef);
    CheckBox3->setChecked(reg->filterSubj);
    CheckBox4->setChecked(reg->filterFrom);
    CheckBox5->setChecked(reg->filterTo);
    CheckBox6->setChecked(reg->filterDate);
    // The group is exclusive, so should more than one flag be set, the last one set to true wins.
    RadioButton8->setChecked(reg->filterDate1);
    RadioButton9->setChecked(reg->filterDate2);
    RadioButton10->setChecked(reg->filterDate3);
    // The stored form is year first, as in "2026.03.05". Text that does not parse gives an invalid
    // date, and today's date set above stays.
    const QDate saved = QDate::fromString(ToQ(reg->filterDateVal), u"yyyy.MM.dd"_qs);
    if (saved.isValid()) DateTimePicker1->setDate(saved);
    CheckBox7->setChecked(reg->filterSize);
    RadioButton1->setChecked(reg->filterSize1);
    RadioButton2->setChecked(reg->filterSize2);
    RadioButton3->setChecked(reg->filterSize3);
  }
  CheckBox1->setChecked(reg->filterOn != 0);
  // The handlers that normally enable these controls were blocked, so the enabling is done by hand
  // from the restored switches.
  DateTimePicker1->setEnabled(CheckBox6->isChecked());
  EnableDateKinds(CheckBox6->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{RadioButton1, RadioButton2, RadioButton3})
    w->setEnabled(CheckBox7->isChecked());
  // Unlike UpdateFilterControls, this leaves the text in place when it disables the field.
  FilterInput->setEnabled(CheckBox2->isChecked() || CheckBox3->isChecked() || CheckBox4->isChecked() ||
                          CheckBox5->isChecked());
}

// Every value is reported whether its switch is on or not: the day is filled in even with
// CheckBox6 unchecked, so the reader has to look at the switch first.
TSearchPanel TFilterPanel::Search() const {
  TSearchPanel p;
  p.FilterInput = FromQ(FilterInput->text());
  p.CheckBox2 = CheckBox2->isChecked();
  p.CheckBox3 = CheckBox3->isChecked();
  p.CheckBox4 = CheckBox4->isChecked();
  p.CheckBox5 = CheckBox5->isChecked();
  p.CheckBox6 = CheckBox6->isChecked();
  p.RadioButton8 = RadioButton8->isChecked();
  p.RadioButton9 = RadioButton9->isChecked();
  p.RadioButton10 = RadioButton10->isChecked();
  const QDate d = DateTimePicker1->date();
  // The time is set to midnight; only the day is chosen here.
  p.DateTimePicker1 = TPickerDateTime{d.year(), d.month(), d.day(), 0, 0, 0};
  return p;
}

// ---- Enabling by the folder and the switches ----

void TFilterPanel::EnableDateKinds(bool by_date) {
  bool sent = true, created = true, received = true;
  switch (role_) {
    case kTreeInbox:
    case kTreeErrors:
      created = false;
      break;
    case kTreePrepared:
      sent = received = false;
      break;
    case kTreeSent:
      created = received = false;
      break;
    default:
      break;
  }
  RadioButton8->setEnabled(by_date && sent);
  RadioButton9->setEnabled(by_date && created);
  RadioButton10->setEnabled(by_date && received);
}

void TFilterPanel::UpdateFilterControls(int role) {
  // A negative role means the folder has not changed, as when a text box is clicked, so the
  // remembered role stays in force.
  if (role >= 0) role_ = role;
  EnableDateKinds(true);
  const bool by_text =
      CheckBox2->isChecked() || CheckBox3->isChecked() || CheckBox4->isChecked() || CheckBox5->isChecked();
  FilterInput->setEnabled(by_text);
  // Clearing a field that holds text emits textChanged, so FilterInputChange empties the stored
  // text as well. This happens when the last of the four text boxes is unchecked.
  if (!by_text) FilterInput->clear();
}

// ---- Handlers ----

void TFilterPanel::SaveWhileKept() {
  // The box itself decides, not reg->filterOn, so the box must have its new state before this is
  // called.
  TPReg* reg = Settings();
  if (reg && CheckBox1->isChecked()) reg->SaveSettings();
}

// Writes all fields, not just its own, because some may never have passed through a handler:
// today's date set by Restore, for example, was set with the signals blocked.
void TFilterPanel::CheckBox1Click() {
  TPReg* reg = Settings();
  if (!reg) return;
  reg->filterOn = CheckBox1->isChecked() ? 1 : 0;
  // What is kept is what the panel shows, the day included.
  reg->filterText = FromQ(FilterInput->text());
  reg->filterRef = CheckBox2->isChecked();
  reg->filterSubj = CheckBox3->isChecked();
  reg->filterFrom = CheckBox4->isChecked();
  reg->filterTo = CheckBox5->isChecked();
  reg->filterDate = CheckBox6->isChecked();
  reg->filterDate1 = RadioButton8->isChecked();
  reg->filterDate2 = RadioButton9->isChecked();
  reg->filterDate3 = RadioButton10->isChecked();
  reg->filterDateVal = FromQ(DateTimePicker1->date().toString(u"yyyy.MM.dd"_qs));
  reg->filterSize = CheckBox7->isChecked();
  reg->filterSize1 = RadioButton1->isChecked();
  reg->filterSize2 = RadioButton2->isChecked();
  reg->filterSize3 = RadioButton3->isChecked();
  // Turning the keeping off is saved too, so a filter let go of does not
  // come back at the next start.
  reg->SaveSettings();
}

namespace {

// Shared by the four text boxes, with the member pointer choosing the flag. The flag is written
// before the controls are updated, because the update may clear the text and so trigger a save,
// which must already hold the new flag.
void TextBoxClick(TFilterPanel* panel, int TPReg::*setting, const QCheckBox* box, TPReg* reg) {
  if (reg) reg->*setting = box->isChecked() ? 1 : 0;
  panel->UpdateFilterControls(-1);
}

}  // namespace

void TFilterPanel::CheckBox2Click() {
  TextBoxClick(this, &TPReg::filterRef, CheckBox2, Settings());
  // Saves after the update, so a text emptied by it is stored as empty together with the flag.
  SaveWhileKept();
}

void TFilterPanel::CheckBox3Click() {
  TextBoxClick(this, &TPReg::filterSubj, CheckBox3, Settings());
  SaveWhileKept();
}

void TFilterPanel::CheckBox4Click() {
  TextBoxClick(this, &TPReg::filterFrom, CheckBox4, Settings());
  SaveWhileKept();
}

void TFilterPanel::CheckBox5Click() {
  TextBoxClick(this, &TPReg::filterTo, CheckBox5, Settings());
  SaveWhileKept();
}

void TFilterPanel::CheckBox6Click() {
  DateTimePicker1->setEnabled(CheckBox6->isChecked());
  // Turning the day on enables only the kinds the remembered role offers; turning it off disables
  // all three.
  EnableDateKinds(CheckBox6->isChecked());
  if (TPReg* reg = Settings()) reg->filterDate = CheckBox6->isChecked() ? 1 : 0;
  SaveWhileKept();
}

void TFilterPanel::CheckBox7Click() {
  // The comparisons follow their switch even though they are hidden, just as Restore leaves them.
  for (QWidget* w : std::initializer_list<QWidget*>{RadioButton1, RadioButton2, RadioButton3})
    w->setEnabled(CheckBox7->isChecked());
  if (TPReg* reg = Settings()) reg->filterSize = CheckBox7->isChecked() ? 1 : 0;
  SaveWhileKept();
}

// Serves all three date buttons. Going from RadioButton10 to RadioButton8 leaves filterDate1 at 1
// and the other two at 0.
void TFilterPanel::RadioButton8Click() {
  if (TPReg* reg = Settings()) {
    reg->filterDate1 = RadioButton8->isChecked() ? 1 : 0;
    reg->filterDate2 = RadioButton9->isChecked() ? 1 : 0;
    reg->filterDate3 = RadioButton10->isChecked() ? 1 : 0;
  }
  SaveWhileKept();
}

// The same for the three size buttons, written together so that the flags match the group.
void TFilterPanel::RadioButton1Click() {
  if (TPReg* reg = Settings()) {
    reg->filterSize1 = RadioButton1->isChecked() ? 1 : 0;
    reg->filterSize2 = RadioButton2->isChecked() ? 1 : 0;
    reg->filterSize3 = RadioButton3->isChecked() ? 1 : 0;
  }
  SaveWhileKept();
}

void TFilterPanel::DateTimePicker1Change() {
  // The format's "." is a literal, whatever the user's locale says.
  if (TPReg* reg = Settings()) reg->filterDateVal = FromQ(DateTimePicker1->date().toString(u"yyyy.MM.dd"_qs));
  SaveWhileKept();
}

// Runs at each change of the text, so while the filter is kept every typed character causes a
// save.
void TFilterPanel::FilterInputChange() {
  if (TPReg* reg = Settings()) reg->filterText = FromQ(FilterInput->text());
  SaveWhileKept();
}

// Typing alone does not list the folder again; 13, which the constructor passes for Enter, does.
// Other keys are ignored.
void TFilterPanel::FilterInputKeyPress(int key) {
  if (key == 13) emit RefreshList(-1);
}

// CheckBox1 is the first box unchecked, and its handler saves the filter as off. The handlers that
// follow find it unchecked and change only the settings object. The day in DateTimePicker1 is not
// reset.
void TFilterPanel::SpeedButton1Click() {
  FilterInput->clear();
  for (QCheckBox* c : {CheckBox1, CheckBox2, CheckBox3, CheckBox4, CheckBox5, CheckBox6, CheckBox7})
    c->setChecked(false);
  // Buttons of one group are unchecked only while the group lets them.
  for (QButtonGroup* group : {date_kinds_, size_kinds_}) {
    // Unchecking the buttons emits toggled, so their handlers set the flags to 0. Exclusiveness is
    // put back at once, so that later choices exclude each other again.
    group->setExclusive(false);
    for (QAbstractButton* b : group->buttons()) b->setChecked(false);
    group->setExclusive(true);
  }
  // Sent once, after everything is cleared, so a listener that calls Search sees the empty filter.
  emit RefreshList(-1);
}

void TFilterPanel::SpeedButton2Click() { emit RefreshList(-1); }
