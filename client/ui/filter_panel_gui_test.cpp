// The filter panel pane alone: restored from the settings object's saved
// filter, read back as the list's search, today's date without one, and
// the day's choices enabled only with the day switch.
#include "ui/filter_panel.h"

#include <gtest/gtest.h>

#include <QDate>

#include "common/testing/gui_testing.h"
#include "foundation/settings.h"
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

}  // namespace
