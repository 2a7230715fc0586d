#include "ui/filter_panel.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QDate>
#include <QSignalBlocker>

#include "foundation/settings.h"
#include "ui/qt_text.h"

TFilterPanel::TFilterPanel(QWidget* parent) : QFrame(parent) {
  setObjectName(u"Panel5"_qs);
  setFrameShape(QFrame::StyledPanel);
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(4, 2, 4, 2);
  auto check = [this](const char* name, const QString& caption) {
    auto* c = new QCheckBox(caption, this);
    c->setObjectName(QString::fromLatin1(name));
    return c;
  };
  auto radio = [this](const char* name, const QString& caption) {
    auto* r = new QRadioButton(caption, this);
    r->setObjectName(QString::fromLatin1(name));
    r->setEnabled(false);
    return r;
  };
  CheckBox1 = check("CheckBox1", u"Сохранить фильтр:"_qs);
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
  row1->addWidget(FilterInput, 1);
  row1->addWidget(SpeedButton1);
  row1->addWidget(SpeedButton2);
  auto* row2 = new QHBoxLayout();
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBox2, CheckBox3, CheckBox4, CheckBox5}) row2->addWidget(w);
  row2->addStretch(1);
  auto* row3 = new QHBoxLayout();
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBox6, RadioButton8, RadioButton9, RadioButton10,
                                                    DateTimePicker1})
    row3->addWidget(w);
  row3->addStretch(1);
  rows->addLayout(row1);
  rows->addLayout(row2);
  rows->addLayout(row3);
  h->addLayout(rows, 1);
}

void TFilterPanel::Restore(const TPReg* reg) {
  const QSignalBlocker blocks[] = {QSignalBlocker(CheckBox1), QSignalBlocker(CheckBox2), QSignalBlocker(CheckBox3),
                                   QSignalBlocker(CheckBox4), QSignalBlocker(CheckBox5), QSignalBlocker(CheckBox6),
                                   QSignalBlocker(CheckBox7), QSignalBlocker(FilterInput),
                                   QSignalBlocker(DateTimePicker1)};
  (void)blocks;
  DateTimePicker1->setDate(QDate::currentDate());
  if (!reg) return;
  if (reg->filterOn) {
    FilterInput->setText(ToQ(reg->filterText));
    CheckBox2->setChecked(reg->filterRef);
    CheckBox3->setChecked(reg->filterSubj);
    CheckBox4->setChecked(reg->filterFrom);
    CheckBox5->setChecked(reg->filterTo);
    CheckBox6->setChecked(reg->filterDate);
    RadioButton8->setChecked(reg->filterDate1);
    RadioButton9->setChecked(reg->filterDate2);
    RadioButton10->setChecked(reg->filterDate3);
    const QDate saved = QDate::fromString(ToQ(reg->filterDateVal), u"yyyy.MM.dd"_qs);
    if (saved.isValid()) DateTimePicker1->setDate(saved);
    CheckBox7->setChecked(reg->filterSize);
    RadioButton1->setChecked(reg->filterSize1);
    RadioButton2->setChecked(reg->filterSize2);
    RadioButton3->setChecked(reg->filterSize3);
  }
  CheckBox1->setChecked(reg->filterOn != 0);
  const bool by_date = CheckBox6->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{RadioButton8, RadioButton9, RadioButton10, DateTimePicker1})
    w->setEnabled(by_date);
  for (QWidget* w : std::initializer_list<QWidget*>{RadioButton1, RadioButton2, RadioButton3})
    w->setEnabled(CheckBox7->isChecked());
}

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
  p.DateTimePicker1 = TPickerDateTime{d.year(), d.month(), d.day(), 0, 0, 0};
  return p;
}
