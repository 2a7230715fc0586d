// The filter panel pane alone: restored from the settings object's saved
// filter, read back as the list's search, today's date without one, and
// the day's choices enabled only with the day switch.
#include "ui/filter_panel.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <optional>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "foundation/settings.h"
#include "platform/registry.h"
#include "ui/testing/client_world.h"

namespace {

template <class W>
W* Child(TFilterPanel& panel, const char* name) {
  return panel.findChild<W*>(QString::fromLatin1(name));
}

TEST(FilterPanel, RestoredFromTheSavedFilterAndReadAsTheSearch) {
  client_testing::ClientWorld world;
  TPReg reg;
  reg.filterOn = 1;
  reg.filterText = "Договор";
  reg.filterRef = 0;
  reg.filterSubj = 1;
  reg.filterFrom = 1;
  reg.filterTo = 0;
  reg.filterDate = 1;
  reg.filterDate2 = 1;
  reg.filterDateVal = "2026.03.05";

  TFilterPanel panel;
  panel.Restore(&reg);
  const TSearchPanel s = panel.Search();
  EXPECT_EQ(s.FilterInput, "Договор");
  EXPECT_FALSE(s.CheckBox2);
  EXPECT_TRUE(s.CheckBox3);
  EXPECT_TRUE(s.CheckBox4);
  EXPECT_FALSE(s.CheckBox5);
  EXPECT_TRUE(s.CheckBox6);
  EXPECT_FALSE(s.RadioButton8);
  EXPECT_TRUE(s.RadioButton9);
  EXPECT_FALSE(s.RadioButton10);
  EXPECT_EQ(s.DateTimePicker1.year, 2026);
  EXPECT_EQ(s.DateTimePicker1.month, 3);
  EXPECT_EQ(s.DateTimePicker1.day, 5);
  EXPECT_TRUE(Child<QCheckBox>(panel, "CheckBox1")->isChecked());
  EXPECT_TRUE(Child<QDateEdit>(panel, "DateTimePicker1")->isEnabled());
  EXPECT_FALSE(Child<QRadioButton>(panel, "RadioButton1")->isEnabled());  // the size switch is off
  panel.show();
  testing_support::save_screenshot(&panel, "filter_panel");

  // A filter that is off leaves the fields and takes today's date; the
  // day's choices follow their switch.
  reg.filterOn = 0;
  reg.filterDate = 0;
  TFilterPanel fresh;
  fresh.Restore(&reg);
  const TSearchPanel f = fresh.Search();
  EXPECT_TRUE(f.FilterInput.empty());
  EXPECT_FALSE(f.CheckBox3 || f.CheckBox6 || f.RadioButton9);
  const QDate today = QDate::currentDate();
  EXPECT_EQ(f.DateTimePicker1.day, today.day());
  EXPECT_FALSE(Child<QCheckBox>(fresh, "CheckBox1")->isChecked());
  EXPECT_FALSE(Child<QDateEdit>(fresh, "DateTimePicker1")->isEnabled());
  EXPECT_FALSE(Child<QRadioButton>(fresh, "RadioButton8")->isEnabled());

  // Without settings only the date is set.
  TFilterPanel bare;
  bare.Restore(nullptr);
  EXPECT_EQ(bare.Search().DateTimePicker1.month, today.month());
}

std::optional<std::string> Saved(const char* name) {
  return platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey, name);
}

// Each control writes its setting into the settings object at once; the
// registry sees the changes only while "Сохранить фильтр:" is checked,
// and turning it off is saved too.
TEST(FilterPanel, HandlersWriteTheirSettingsAndSaveWhileKept) {
  client_testing::ClientWorld world;
  // A locale that writes dates with "/" must not change the stored form.
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TPReg reg;
  TFilterPanel panel;
  panel.Restore(&reg);
  panel.Bind([&reg] { return &reg; });

  Child<QCheckBox>(panel, "CheckBox3")->click();
  EXPECT_EQ(reg.filterSubj, 1);
  EXPECT_EQ(Saved("filterSubj"), "0");  // not kept: nothing saved
  QTest::keyClicks(Child<QLineEdit>(panel, "FilterInput"), "No ");
  Child<QLineEdit>(panel, "FilterInput")->insert(u"Счёт"_qs);
  EXPECT_EQ(reg.filterText, "No Счёт");
  Child<QCheckBox>(panel, "CheckBox6")->click();
  EXPECT_EQ(reg.filterDate, 1);
  Child<QRadioButton>(panel, "RadioButton10")->click();
  EXPECT_EQ(reg.filterDate3, 1);
  Child<QDateEdit>(panel, "DateTimePicker1")->setDate(QDate(2026, 3, 5));
  EXPECT_EQ(reg.filterDateVal, "2026.03.05");
  EXPECT_EQ(Saved("filterOn"), "0");
  EXPECT_EQ(Saved("filterDate"), "0");

  // Keeping the filter saves what the panel shows; later changes follow.
  Child<QCheckBox>(panel, "CheckBox1")->click();
  EXPECT_EQ(reg.filterOn, 1);
  EXPECT_EQ(Saved("filterOn"), "1");
  EXPECT_EQ(Saved("filterSubj"), "1");
  EXPECT_EQ(Saved("filterDate3"), "1");
  EXPECT_EQ(Saved("filterDateVal"), "2026.03.05");
  EXPECT_EQ(Saved("filterText"), "No Счёт");
  Child<QCheckBox>(panel, "CheckBox4")->click();
  EXPECT_EQ(Saved("filterFrom"), "1");
  Child<QRadioButton>(panel, "RadioButton8")->click();
  EXPECT_EQ(reg.filterDate1, 1);
  EXPECT_EQ(reg.filterDate3, 0);
  EXPECT_EQ(Saved("filterDate1"), "1");
  EXPECT_EQ(Saved("filterDate3"), "0");
  Child<QDateEdit>(panel, "DateTimePicker1")->setDate(QDate(2025, 12, 31));
  EXPECT_EQ(Saved("filterDateVal"), "2025.12.31");

  // Turned off: saved at once, with the filter values emptied.
  Child<QCheckBox>(panel, "CheckBox1")->click();
  EXPECT_EQ(Saved("filterOn"), "0");
  EXPECT_EQ(Saved("filterSubj"), "0");
  EXPECT_EQ(Saved("filterText"), "");
  Child<QCheckBox>(panel, "CheckBox2")->click();
  EXPECT_EQ(reg.filterRef, 1);
  EXPECT_EQ(Saved("filterRef"), "0");
  QLocale::setDefault(before);
}

// The date kinds follow the folder's role and the day switch; the text
// field is usable only with a field to look in, and is emptied without.
TEST(FilterPanel, DateKindsByRoleAndTheTextFieldByTheTextBoxes) {
  client_testing::ClientWorld world;
  TFilterPanel panel;
  panel.Restore(nullptr);
  auto* date = Child<QCheckBox>(panel, "CheckBox6");
  auto enabled = [&] {
    return std::string(Child<QRadioButton>(panel, "RadioButton8")->isEnabled() ? "S" : "-") +
           (Child<QRadioButton>(panel, "RadioButton9")->isEnabled() ? "C" : "-") +
           (Child<QRadioButton>(panel, "RadioButton10")->isEnabled() ? "R" : "-");
  };
  const struct {
    int role;
    const char* kinds;
  } cases[] = {{1, "S-R"}, {10, "S-R"}, {2, "-C-"}, {3, "S--"}, {4, "SCR"}, {6, "SCR"}, {8, "SCR"}, {7, "SCR"}};
  for (const auto& c : cases) {
    date->setChecked(false);
    EXPECT_EQ(enabled(), "---") << c.role;  // "Дата" off turns every kind off
    panel.UpdateFilterControls(c.role);
    EXPECT_EQ(enabled(), c.kinds) << c.role;
    date->setChecked(true);
    EXPECT_EQ(enabled(), c.kinds) << c.role;  // and on again only the role's
    EXPECT_TRUE(Child<QDateEdit>(panel, "DateTimePicker1")->isEnabled());
  }
  // A text box's -1 keeps the folder's role.
  panel.UpdateFilterControls(2);
  Child<QCheckBox>(panel, "CheckBox2")->setChecked(true);
  EXPECT_EQ(enabled(), "-C-");
  panel.UpdateFilterControls(-1);
  EXPECT_EQ(enabled(), "-C-");

  auto* text = Child<QLineEdit>(panel, "FilterInput");
  EXPECT_TRUE(text->isEnabled());
  text->setText(u"abc"_qs);
  Child<QCheckBox>(panel, "CheckBox2")->setChecked(false);
  EXPECT_FALSE(text->isEnabled());
  EXPECT_TRUE(text->text().isEmpty());
  for (const char* box : {"CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5"}) {
    Child<QCheckBox>(panel, box)->setChecked(true);
    EXPECT_TRUE(text->isEnabled()) << box;
    Child<QCheckBox>(panel, box)->setChecked(false);
    EXPECT_FALSE(text->isEnabled()) << box;
  }
}

// "Сбросить фильтр" empties the field and unchecks every box and button,
// the keeping included, and asks for the first page; Enter and "Применить
// фильтр" ask for the first page too.
TEST(FilterPanel, ResetClearsEverythingAndButtonsAskForTheFirstPage) {
  client_testing::ClientWorld world;
  TPReg reg;
  reg.filterOn = 1;
  reg.filterText = "abc";
  reg.filterRef = reg.filterTo = reg.filterDate = reg.filterDate2 = 1;
  reg.filterSize = reg.filterSize3 = 1;
  reg.filterDateVal = "2026.01.02";
  TFilterPanel panel;
  panel.Restore(&reg);
  panel.Bind([&reg] { return &reg; });
  QSignalSpy asked(&panel, &TFilterPanel::RefreshList);

  QTest::keyClick(Child<QLineEdit>(panel, "FilterInput"), Qt::Key_Return);
  Child<QPushButton>(panel, "SpeedButton2")->click();
  ASSERT_EQ(asked.count(), 2);
  EXPECT_EQ(asked.at(1).at(0).toInt(), -1);

  Child<QPushButton>(panel, "SpeedButton1")->click();
  ASSERT_EQ(asked.count(), 3);
  EXPECT_EQ(asked.at(2).at(0).toInt(), -1);
  for (const char* box : {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox6", "CheckBox7"})
    EXPECT_FALSE(Child<QCheckBox>(panel, box)->isChecked()) << box;
  for (const char* button :
       {"RadioButton1", "RadioButton2", "RadioButton3", "RadioButton8", "RadioButton9", "RadioButton10"})
    EXPECT_FALSE(Child<QRadioButton>(panel, button)->isChecked()) << button;
  EXPECT_TRUE(Child<QLineEdit>(panel, "FilterInput")->text().isEmpty());
  // The settings object follows, and the registry no longer keeps it.
  EXPECT_EQ(reg.filterOn, 0);
  EXPECT_TRUE(reg.filterText.empty());
  EXPECT_EQ(reg.filterRef + reg.filterTo + reg.filterDate + reg.filterDate2, 0);
  EXPECT_EQ(reg.filterSize + reg.filterSize3, 0);
  EXPECT_EQ(Saved("filterOn"), "0");
  EXPECT_EQ(Saved("filterRef"), "0");
  // The buttons of a group can be chosen again afterwards.
  Child<QCheckBox>(panel, "CheckBox6")->setChecked(true);
  Child<QRadioButton>(panel, "RadioButton9")->click();
  Child<QRadioButton>(panel, "RadioButton8")->click();
  EXPECT_FALSE(Child<QRadioButton>(panel, "RadioButton9")->isChecked());
  EXPECT_TRUE(panel.Search().RadioButton8);
}

}  // namespace
