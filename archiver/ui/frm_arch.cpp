/*
 * Edits the archive settings of a TPReg that the dialog holds by reference and that must outlive
 * it. The constructor builds the controls, gives the schedule its starting values and calls
 * FormCreate; showing the dialog then leads through showEvent to FormShow, which reloads the
 * checkboxes and, with automatic archiving on, the schedule. CheckBox1Click and ComboBox1Change
 * together decide which schedule controls are enabled. Edits stay in the controls until
 * Button8Click stores them, computes the next run and accepts. The folder choice is the exception:
 * it saves its start folder at once.
 */
#include "archiver/ui/frm_arch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "archiver/engine/arch_log.h"
#include "archiver/ui/arch_qt.h"
#include "platform/paths.h"

namespace archiver {
namespace {

// Ignores an index the box does not have, so a bad stored value leaves the current choice
// standing. Passed on, it would clear the selection, and the next save would store -1.
void SetIndex(QComboBox* box, int index) {
  if (index >= 0 && index < box->count()) box->setCurrentIndex(index);
}

}  // namespace

Tfrm_arch::Tfrm_arch(TPReg& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
  setWindowTitle(u"Работа с архивами"_qs);
  auto* root = new QVBoxLayout(this);
  auto* pages = new QTabWidget(this);
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  CheckBox1 = new QCheckBox(u"Архивировать автоматически"_qs, page);
  CheckBox2 = new QCheckBox(u"Архивировать каталог \"Ошибочные\""_qs, page);
  CheckBox3 = new QCheckBox(u"Архивировать непрочитанные"_qs, page);
  CheckBox4 = new QCheckBox(u"Синхронизировать с файловой системой"_qs, page);
  grid->addWidget(CheckBox1, 0, 0, 1, 2);
  grid->addWidget(CheckBox2, 1, 0, 1, 2);
  grid->addWidget(CheckBox3, 2, 0, 1, 2);
  grid->addWidget(CheckBox4, 3, 0, 1, 2);

  LabelPeriod = new QLabel(u"Период"_qs, page);
  ComboBox1 = new QComboBox(page);
  // The position is what gets stored and what ComboBox1Change compares with the period constants,
  // so the order must not change: 0 is daily, 3 is yearly.
  ComboBox1->addItems({u"Раз в сутки"_qs, u"Раз в неделю"_qs, u"Раз в месяц"_qs, u"Раз в год"_qs});
  LabelTime = new QLabel(u"Время"_qs, page);
  DateTimePicker1 = new QTimeEdit(page);
  DateTimePicker1->setDisplayFormat(u"HH:mm:ss"_qs);
  LabelMonth = new QLabel(u"Месяц"_qs, page);
  ComboBox4 = new QComboBox(page);
  // Stored by position from zero, so December is 11.
  ComboBox4->addItems({u"Январь"_qs, u"Февраль"_qs, u"Март"_qs, u"Апрель"_qs, u"Май"_qs, u"Июнь"_qs, u"Июль"_qs,
                       u"Август"_qs, u"Сентябрь"_qs, u"Октябрь"_qs, u"Ноябрь"_qs, u"Декабрь"_qs});
  LabelDay = new QLabel(u"Число"_qs, page);
  ComboBox3 = new QComboBox(page);
  // Day d sits at index d - 1, and the index is what gets stored: the 5th is 4.
  for (int d = 1; d <= 31; ++d) ComboBox3->addItem(QString::number(d));
  const QString day_hint =
      u"Если заданное число превышает количество дней в текущем месяце, архивирование будет произведено в последний день месяца."_qs;
  ComboBox3->setToolTip(day_hint);
  LabelDay->setToolTip(day_hint);
  LabelWeek = new QLabel(u"День недели"_qs, page);
  ComboBox2 = new QComboBox(page);
  // The week starts with Monday as 0 and ends with Sunday as 6.
  ComboBox2->addItems({u"Понедельник"_qs, u"Вторник"_qs, u"Среда"_qs, u"Четверг"_qs, u"Пятница"_qs, u"Суббота"_qs,
                       u"Воскресенье"_qs});
  grid->addWidget(LabelPeriod, 4, 0);
  grid->addWidget(ComboBox1, 4, 1);
  grid->addWidget(LabelTime, 5, 0);
  grid->addWidget(DateTimePicker1, 5, 1);
  grid->addWidget(LabelMonth, 6, 0);
  grid->addWidget(ComboBox4, 6, 1);
  grid->addWidget(LabelDay, 7, 0);
  grid->addWidget(ComboBox3, 7, 1);
  grid->addWidget(LabelWeek, 8, 0);
  grid->addWidget(ComboBox2, 8, 1);

  auto* path_box = new QGroupBox(u"Путь сохранения архива"_qs, page);
  auto* path_row = new QHBoxLayout(path_box);
  Edit1 = new QLineEdit(path_box);
  SpeedButton2 = new QToolButton(path_box);
  SpeedButton2->setText(u"..."_qs);
  path_row->addWidget(Edit1, 1);
  path_row->addWidget(SpeedButton2);
  grid->addWidget(path_box, 9, 0, 1, 2);
  pages->addTab(page, u"Настройки"_qs);
  root->addWidget(pages);
  Button8 = new QPushButton(u"Сохранить"_qs, this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button8);
  root->addLayout(buttons);

  // The form's own values.
  ComboBox1->setCurrentIndex(kMonthly);
  ComboBox2->setCurrentIndex(4);   // Friday
  ComboBox3->setCurrentIndex(4);   // the 5th
  ComboBox4->setCurrentIndex(11);  // December
  DateTimePicker1->setTime(QTime(18, 0, 0));

  // These two signals come from the user's action only, not from setChecked or setCurrentIndex.
  // Code that changes the controls itself has to call the handlers too.
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
  connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
  FormCreate();
}

// Loads the checkboxes and the path but leaves the schedule at its starting values. The path is
// read only here, so FormShow does not replace what stands in the edit.
void Tfrm_arch::FormCreate() {
  const ArchSettings s = settings_.Snapshot();
  CheckBox1->setChecked(s.AutoArch);
  CheckBox2->setChecked(s.ArchErr);
  CheckBox3->setChecked(s.ArchUnread);
  CheckBox4->setChecked(s.Sync);
  Edit1->setText(ToQ(s.AutoArchPath));
  ComboBox1Change();
  // Must come after ComboBox1Change, which enables the time control unconditionally; with
  // automatic archiving off this call disables it again.
  CheckBox1Click();
}

void Tfrm_arch::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Takes a new snapshot, so settings changed since the dialog was built show up.
void Tfrm_arch::FormShow() {
  const ArchSettings s = settings_.Snapshot();
  CheckBox1->setChecked(s.AutoArch);
  CheckBox2->setChecked(s.ArchErr);
  CheckBox3->setChecked(s.ArchUnread);
  CheckBox4->setChecked(s.Sync);
  // When it is off, the stored schedule is not loaded, and a save then overwrites it with what the
  // controls hold.
  if (CheckBox1->isChecked()) {
    SetIndex(ComboBox1, s.AutoArchPeriod);
    SetIndex(ComboBox2, s.AutoArchWeek);
    SetIndex(ComboBox3, s.AutoArchDay);
    SetIndex(ComboBox4, s.AutoArchMonth);
    // A time that does not parse or is out of range leaves the picker as it was, 18:00:00 at
    // first.
    if (const auto t = ParseArchTime(s.AutoArchTime); t && QTime::isValid(t->h, t->m, t->s))
      DateTimePicker1->setTime(QTime(t->h, t->m, t->s));
  }
  CheckBox1Click();
}

void Tfrm_arch::CheckBox1Click() {
  const bool on = CheckBox1->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{LabelPeriod, LabelTime, LabelMonth, LabelDay, LabelWeek,
                                                    ComboBox1, ComboBox2, ComboBox3, ComboBox4, DateTimePicker1})
    w->setEnabled(on);
  // Everything was just enabled, so the period has to narrow it down: for a monthly run the month
  // and week day go off again and the day stays.
  if (on) ComboBox1Change();
}

// Disables the month, day and week day first and then enables what the chosen period needs, so
// nothing is left over from the previous period.
void Tfrm_arch::ComboBox1Change() {
  DateTimePicker1->setEnabled(true);
  for (QWidget* w : std::initializer_list<QWidget*>{ComboBox4, LabelMonth, ComboBox3, LabelDay, ComboBox2, LabelWeek})
    w->setEnabled(false);
  switch (ComboBox1->currentIndex()) {
    case kWeekly:
      ComboBox2->setEnabled(true);
      LabelWeek->setEnabled(true);
      break;
    case kMonthly:
      ComboBox3->setEnabled(true);
      LabelDay->setEnabled(true);
      break;
    case kYearly:
      ComboBox4->setEnabled(true);
      LabelMonth->setEnabled(true);
      ComboBox3->setEnabled(true);
      LabelDay->setEnabled(true);
      break;
    // A daily run needs only the time.
    default:
      break;
  }
}

// Stores the disabled controls as well, so the schedule is written even while automatic archiving
// is off.
void Tfrm_arch::Button8Click() {
  const QTime t = DateTimePicker1->time();
  char time[16];
  // Pads to two digits, the form ParseArchTime gets back in FormShow: seven hours, eight minutes,
  // nine seconds give "07:08:09".
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour(), t.minute(), t.second());
  const std::string path = FromQ(Edit1->text());
  settings_.Update([&](ArchSettings& s) {
    s.AutoArch = CheckBox1->isChecked();
    s.ArchErr = CheckBox2->isChecked();
    s.ArchUnread = CheckBox3->isChecked();
    s.Sync = CheckBox4->isChecked();
    s.AutoArchPeriod = ComboBox1->currentIndex();
    s.AutoArchWeek = ComboBox2->currentIndex();
    s.AutoArchDay = ComboBox3->currentIndex();
    s.AutoArchMonth = ComboBox4->currentIndex();
    s.AutoArchTime = time;
    s.AutoArchDelta = kAutoArchDeltaReset;
    s.AutoArchPath = path;
  });
  settings_.SaveArchSettings();
  // Works from the schedule stored above, so it has to follow the update.
  settings_.CalcNextArchTime();
  accept();
}

void Tfrm_arch::SpeedButton2Click() {
  const std::string start = settings_.Snapshot().LSPath;
  // Without an earlier folder the chooser gets an empty start.
  const std::string start_disk = start.empty() ? std::string() : platform::store_disk_path(start).string();
  const auto chosen = ArchPrompter().ChooseFolder("Выберите папку", start_disk);
  if (!chosen) return;
  std::string folder = platform::program_folder(*chosen);
  if (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  // Only LSPath changes here; the archive path itself follows from the edit when the user saves.
  settings_.Update([&](ArchSettings& s) { s.LSPath = folder; });
  settings_.SaveArchSettings();
  Edit1->setText(ToQ(folder + "\\"));
}

}  // namespace archiver
