/*
 * Drives the settings dialog over registry values written with Put and checks what its controls
 * show and what Get finds after a save. Values go in before the TPReg is made, because the dialog
 * fills itself from that object's snapshot. Where a test changes a control in code it also calls
 * the matching handler, as the signals behind the handlers answer to the user alone. The last test
 * reaches the dialog through the main window instead, from within its modal loop.
 */
#include "archiver/ui/frm_arch.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>
#include <QTimer>

#include "archiver/ui/form1.h"
#include "archiver/ui/testing/arch_world.h"
#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace archiver {
namespace {

using arch_testing::ArchWorld;
using platform::Hive;
using platform::Registry;

// An absent value comes back as no value, so it cannot pass for an empty text.
std::optional<std::string> Get(const char* name) {
  return Registry::get_string(Hive::CurrentUser, common::kSettingsKey, name);
}
// A failed assertion leaves only this helper; the calling test is marked failed but runs on.
void Put(const char* name, const char* text) {
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, common::kSettingsKey, name, text));
}

TEST(FrmArch, WithAutomaticArchivingOffASaveStoresWhatTheFormShows) {
  ArchWorld world;
  Put("AutoArch", "0");
  // Each schedule value put here differs from the form's own, so the checks after the save can
  // tell which of the two was written.
  Put("AutoArchPeriod", "0");
  Put("AutoArchWeek", "1");
  Put("AutoArchDay", "9");
  Put("AutoArchMonth", "3");
  Put("AutoArchTime", "07:00:00");
  Put("AutoArchDelta", "5");
  TPReg settings(world.program());
  Tfrm_arch form(settings);
  // Showing runs FormShow, which skips the schedule because AutoArch is "0".
  form.show();
  EXPECT_EQ(form.windowTitle(), u"Работа с архивами"_qs);
  EXPECT_FALSE(form.CheckBox1->isChecked());
  // Off: the schedule controls are disabled and keep the form's own values.
  for (QWidget* w : std::initializer_list<QWidget*>{form.ComboBox1, form.ComboBox2, form.ComboBox3, form.ComboBox4,
                                                    form.DateTimePicker1, form.LabelPeriod, form.LabelTime})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_EQ(form.ComboBox1->currentText(), u"Раз в месяц"_qs);
  EXPECT_EQ(form.ComboBox2->currentText(), u"Пятница"_qs);
  EXPECT_EQ(form.ComboBox3->currentText(), u"5"_qs);
  EXPECT_EQ(form.ComboBox4->currentText(), u"Декабрь"_qs);
  EXPECT_EQ(form.Edit1->text(), u"C:\\"_qs);
  testing_support::save_screenshot(&form, "archiver_frm_arch_off");
  form.Button8Click();
  EXPECT_EQ(form.result(), QDialog::Accepted);
  // The positions of the form's own choices replace the stored ones: monthly is 2, Friday 4, the
  // 5th is 4 and December 11.
  EXPECT_EQ(Get("AutoArchPeriod"), "2");
  EXPECT_EQ(Get("AutoArchWeek"), "4");
  EXPECT_EQ(Get("AutoArchDay"), "4");
  EXPECT_EQ(Get("AutoArchMonth"), "11");
  EXPECT_EQ(Get("AutoArchTime"), "18:00:00");
  // The stored 5 is dropped, since a save resets this value whatever it was.
  EXPECT_EQ(Get("AutoArchDelta"), "20000000000");
  EXPECT_EQ(Get("AutoArch"), "0");
}

TEST(FrmArch, WithAutomaticArchivingOnTheScheduleComesFromTheSettings) {
  ArchWorld world;
  Put("AutoArch", "1");
  Put("AutoArchPeriod", "1");
  Put("AutoArchWeek", "6");
  Put("AutoArchTime", "07:08:09");
  Put("ArchErr", "1");
  TPReg settings(world.program());
  Tfrm_arch form(settings);
  form.show();
  EXPECT_TRUE(form.CheckBox1->isChecked());
  EXPECT_TRUE(form.CheckBox2->isChecked());
  // Period 1 is the second entry and week day 6 the last one, as both count from zero.
  EXPECT_EQ(form.ComboBox1->currentText(), u"Раз в неделю"_qs);
  EXPECT_EQ(form.ComboBox2->currentText(), u"Воскресенье"_qs);
  EXPECT_EQ(form.DateTimePicker1->time(), QTime(7, 8, 9));
  // Weekly: only the week day besides the time.
  EXPECT_TRUE(form.ComboBox2->isEnabled());
  EXPECT_TRUE(form.DateTimePicker1->isEnabled());
  EXPECT_FALSE(form.ComboBox3->isEnabled());
  EXPECT_FALSE(form.ComboBox4->isEnabled());
  // Yearly: month and day.
  form.ComboBox1->setCurrentIndex(kYearly);
  // Called by hand, because setCurrentIndex does not emit activated.
  form.ComboBox1Change();
  EXPECT_TRUE(form.ComboBox3->isEnabled());
  EXPECT_TRUE(form.ComboBox4->isEnabled());
  EXPECT_FALSE(form.ComboBox2->isEnabled());
  testing_support::save_screenshot(&form, "archiver_frm_arch");
  // Unticking disables the schedule.
  form.CheckBox1->setChecked(false);
  form.CheckBox1Click();
  EXPECT_FALSE(form.ComboBox1->isEnabled());
  // The yearly period had enabled this label, so the check shows that unticking reaches the day
  // controls too.
  EXPECT_FALSE(form.LabelDay->isEnabled());

  // The folder choice stores LSPath at once and shows it with a backslash.
  world.prompter.folder = (world.root() / "arch out").string();
  form.SpeedButton2Click();
  const std::string chosen = platform::program_folder(world.root() / "arch out");
  // The program's form of the folder ends in a backslash, which LSPath drops and the edit keeps.
  EXPECT_EQ(Get("LSPath"), chosen.substr(0, chosen.size() - 1));
  EXPECT_EQ(FromQ(form.Edit1->text()), chosen);
  form.Button8Click();
  // The archive path is taken from the edit, so it carries the backslash that LSPath lacks.
  EXPECT_EQ(Get("AutoArchPath"), chosen);
  // Yearly is stored although its box is disabled by now.
  EXPECT_EQ(Get("AutoArchPeriod"), "3");
  EXPECT_EQ(Get("AutoArch"), "0");
}

TEST(FrmArch, OpenedFromTheMainWindowAndItsSummaryFollows) {
  ArchWorld world;
  TForm1 main(world.program());
  main.FormCreate();
  // Queued before the dialog opens, because BitBtn2Click does not return while the modal dialog is
  // up; the dialog's own event loop runs this.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<Tfrm_arch*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->CheckBox1->setChecked(true);
    dialog->CheckBox1Click();
    dialog->ComboBox1->setCurrentIndex(kDaily);
    dialog->ComboBox1Change();
    // Accepting ends the modal loop and lets BitBtn2Click return.
    dialog->Button8Click();
  });
  main.BitBtn2Click();
  // Checked right after the return with no events run in between, so the window has to refresh its
  // summary before BitBtn2Click ends.
  EXPECT_EQ(main.Label1->text(), u"Период: Раз в сутки"_qs);
  EXPECT_EQ(main.Label8->text(), u"Автоматическая архивация включена"_qs);
  EXPECT_EQ(Get("AutoArch"), "1");
  EXPECT_NE(main.Settings().Snapshot().AutoArchNextTime, "0");  // computed after the save
}

}  // namespace
}  // namespace archiver
