/*
 * Drives the traffic dialog with simulated keys and clicks and checks its panels, its messages,
 * the settings in memory and the values in the registry. The fixture's tests go through the menu
 * action: Open arranges the steps, triggers the action, which runs the dialog modally, and comes
 * back when the steps have closed it. Messages are recorded by the scripted prompter and compared
 * afterwards. The day is fixed because the carried limits depend on the current month.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "foundation/base64.h"
#include "foundation/settings.h"
#include "platform/registry.h"
#include "ui/frm_admin.h"
#include "ui/frm_main.h"
#include "ui/testing/client_world.h"
#include "ui/testing/fixed_day.h"
#include "ui/testing/modal_testing.h"
#include "ui/up_down.h"

namespace {

using client_testing::ClientWorld;
using client_testing::ScopedDay;
using client_testing::WhileModal;
using platform::Hive;
using platform::Registry;

const std::string kTraffic = std::string(common::kSettingsKey) + "Trafic\\";
// The used volumes are kept in bytes while the limits are in megabytes, so test volumes are
// multiplied by this.
constexpr double kMb = 1048576;

// Keeps the order of asking, so a comparison checks the sequence of the messages as well as their
// texts.
std::vector<std::string> Texts(const TScriptedPrompter& p) {
  std::vector<std::string> out;
  for (const TPrompt& a : p.asked) out.push_back(a.text);
  return out;
}

// Every value stored under Trafic\, names and data.
std::string TrafficValues() {
  // One string serves two checks: that nothing stored has changed, and that no password can be
  // found in it.
  std::string all;
  for (const auto& [name, value] : Registry::values(Hive::CurrentUser, kTraffic)) all += name + "=" + value.data + "\n";
  return all;
}

// Sends key events instead of calling setText, so the edit builds up the undo history that a later
// check expects to be gone.
void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClicks(edit, text);
}

TfrmAdmin* Admin(QWidget* w) { return qobject_cast<TfrmAdmin*>(w); }

// Comparing with a one-element list proves that the other three panels are not visible. isVisible
// needs an open dialog, so this is called from inside the steps.
std::vector<QGroupBox*> VisiblePanels(TfrmAdmin& a) {
  std::vector<QGroupBox*> out;
  for (QGroupBox* p : {a.Panel1, a.Panel2, a.Panel3, a.Panel4})
    if (p->isVisible()) out.push_back(p);
  return out;
}

class AdminDialog : public ::testing::Test {
 protected:
  void Open(const std::function<void(TfrmAdmin&)>& steps) {
    bool seen = false;
    // Arranged before the trigger, because the trigger does not return until the dialog is closed.
    // The steps must therefore end by closing it.
    WhileModal([&](QWidget* w) { steps(*Admin(w)); }, &seen);
    frm_->N52->trigger();
    // Without this a test whose dialog did not open would pass with its steps unrun.
    EXPECT_TRUE(seen);
    EXPECT_FALSE(admin_.isVisible());
  }

  // The members are built in this order and destroyed in reverse, so the day is fixed before the
  // world and the main window exist and until they are gone.
  std::unique_ptr<ScopedDay> day_ = std::make_unique<ScopedDay>(2026, 5, 15);
  ClientWorld world_;
  std::unique_ptr<Tfrm_main> frm_ = std::make_unique<Tfrm_main>();
  TfrmAdmin admin_;
  void SetUp() override { admin_.setObjectName(u"frmAdmin"_qs); }
};

TEST_F(AdminDialog, FirstPasswordThenLimitsCarriedFromTheActivationMonth) {
  ASSERT_FALSE(PReg->Enum);
  // The index counts months from 0, so 2 is March. With a limit of 100, these 30 leave 70 to
  // carry.
  PReg->MonthTrafficUsed[2] = 30 * kMb;   // March
  PReg->MonthTrafficUsed[3] = 120 * kMb;  // April
  Open([&](TfrmAdmin& a) {
    EXPECT_EQ(a.windowTitle(), u"Настройки трафика"_qs);
    EXPECT_EQ(a.property("helpContext").toInt(), 119);
    EXPECT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel4});
    testing_support::save_screenshot(&a, "frm_admin_first_password");
    // One field only: both messages, one after the other.
    Type(a.Edit5, u"secret"_qs);
    EXPECT_EQ(a.Edit5->text(), u"SECRET"_qs);
    EXPECT_EQ(a.Edit5->echoMode(), QLineEdit::Password);
    EXPECT_EQ(a.Edit5->maxLength(), 64);
    QTest::mouseClick(a.Button7, Qt::LeftButton);
    EXPECT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel4});
    // Differs from the first field only in case; both become "SECRET" and match.
    Type(a.Edit6, u"Secret"_qs);
    QTest::mouseClick(a.Button7, Qt::LeftButton);
    ASSERT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel3});
    EXPECT_TRUE(a.Edit5->text().isEmpty());
    EXPECT_TRUE(a.Edit6->text().isEmpty());

    // The limit keeps digits only.
    QTest::mouseClick(a.CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(a.Edit7->isEnabled());
    EXPECT_TRUE(a.ComboBox1->isEnabled());
    a.Edit7->clear();
    // The letter is removed as it arrives, and the caret must end behind the last digit, at 3.
    Type(a.Edit7, u"12a4"_qs);
    EXPECT_EQ(a.Edit7->text(), u"124"_qs);
    EXPECT_EQ(a.Edit7->cursorPosition(), 3);
    a.UpDown1->StepUp();
    EXPECT_EQ(a.Edit7->text(), u"125"_qs);
    a.Edit7->setText(u"100"_qs);
    EXPECT_FALSE(a.DateTimePicker1->isEnabled());
    QTest::mouseClick(a.CheckBox3, Qt::LeftButton);
    EXPECT_TRUE(a.DateTimePicker1->isEnabled());
    EXPECT_TRUE(a.Label8->isEnabled());
    a.DateTimePicker1->setDate(QDate(2026, 3, 10));
    testing_support::save_screenshot(&a, "frm_admin_limits");
    QTest::mouseClick(a.Button6, Qt::LeftButton);
  });
  EXPECT_EQ(Texts(world_.prompter), (std::vector<std::string>{"Необходимо заполнить оба поля !",
                                                               "Пароль и подтверждение пароля не совпадают!",
                                                               "Необходимо перезапустить Pelmora"}));
  EXPECT_TRUE(PReg->Enum);
  EXPECT_TRUE(PReg->TrafOut);
  EXPECT_TRUE(PReg->TrafAccum);
  EXPECT_EQ(PReg->TrafOutmb, 100);
  // The stored number is 46091, the days from day zero to 10 March 2026.
  EXPECT_EQ(PReg->TrafAccumDate, static_cast<double>(QDate(1899, 12, 30).daysTo(QDate(2026, 3, 10))));
  // March carries 70 into April, April 50 into May; May keeps its own.
  const auto& limit = PReg->MonthTrafficLimit;
  // February comes before the activation month and keeps the plain limit, as does June, which lies
  // after the current month. April's 170 less its 120 used gives the 50 added to May.
  EXPECT_DOUBLE_EQ(limit[1], 100);
  EXPECT_DOUBLE_EQ(limit[2], 100);
  EXPECT_DOUBLE_EQ(limit[3], 170);
  EXPECT_DOUBLE_EQ(limit[4], 150);
  EXPECT_DOUBLE_EQ(limit[5], 100);
  // The flags mark the months that gave their rest away, March and April, not those that received
  // it. The eight entries not listed are false.
  EXPECT_EQ(PReg->MonthTrafficCarried, (std::array<bool, 12>{false, false, true, true}));
  // Saved at once, the password as its hash only.
  EXPECT_EQ(Base64Decode(Registry::get_string(Hive::CurrentUser, kTraffic, "TrafSiseMass2026").value_or("")),
            "100 100 100 170 150 100 100 100 100 100 100 100 ");
  EXPECT_EQ(Base64Decode(Registry::get_string(Hive::CurrentUser, kTraffic, "Enumeration").value_or("")), "1");
  const std::string stored = TrafficValues();
  EXPECT_NE(stored.find("ValueHash="), std::string::npos);
  EXPECT_EQ(stored.find("SECRET"), std::string::npos);
  // Other values under this key are stored in Base64, so the password is looked for in that form
  // too.
  EXPECT_EQ(stored.find(Base64Encode("SECRET")), std::string::npos);
  EXPECT_TRUE(PReg->CheckTrafficPassword("SECRET"));
  // The traffic strip shows the month's limit.
  EXPECT_TRUE(frm_->Panel3->isVisibleTo(frm_.get()));
}

TEST_F(AdminDialog, LegacyPasswordLogsInOnceAndBecomesTheHash) {
  // The main window is taken down while the old-style values are written, and the new one then
  // starts with them already in the registry.
  frm_.reset();
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, kTraffic, "Value", Base64Encode("OLDPASS")));
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, kTraffic, "Enumeration", Base64Encode("1")));
  frm_ = std::make_unique<Tfrm_main>();
  ASSERT_TRUE(PReg->Enum);
  Open([&](TfrmAdmin& a) {
    EXPECT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel1});
    testing_support::save_screenshot(&a, "frm_admin_login");
    QTest::mouseClick(a.Button1, Qt::LeftButton);  // empty
    Type(a.Edit1, u"oldpas"_qs);
    QTest::mouseClick(a.Button1, Qt::LeftButton);
    EXPECT_TRUE(a.Edit1->text().isEmpty());
    EXPECT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel1});
    // A failed login must leave the old entry in place, or the right password could not be checked
    // afterwards.
    EXPECT_TRUE(Registry::get_string(Hive::CurrentUser, kTraffic, "Value").has_value());
    // Typed in lower case, taken in upper case.
    Type(a.Edit1, u"oldpass"_qs);
    QTest::keyClick(a.Edit1, Qt::Key_Return);  // "Вход" is the default
    EXPECT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel3});
    QTest::mouseClick(a.Button5, Qt::LeftButton);
  });
  EXPECT_EQ(Texts(world_.prompter), (std::vector<std::string>{"Введите пароль !", "Пароль введен неверно !"}));
  // The successful login has removed the clear entry, although the dialog was left by cancel.
  EXPECT_FALSE(Registry::get_string(Hive::CurrentUser, kTraffic, "Value").has_value());
  EXPECT_EQ(TrafficValues().find("OLDPASS"), std::string::npos);

  // The change: refused while the repeat differs, then the new one holds.
  world_.prompter.asked.clear();
  Open([&](TfrmAdmin& a) {
    ASSERT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel1});
    // Text left in the login field must be gone once the change panel is opened.
    Type(a.Edit1, u"x"_qs);
    QTest::mouseClick(a.Button9, Qt::LeftButton);
    EXPECT_TRUE(a.Edit1->text().isEmpty());
    ASSERT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel2});
    testing_support::save_screenshot(&a, "frm_admin_change_password");
    Type(a.Edit2, u"oldpass"_qs);
    QTest::mouseClick(a.Button4, Qt::LeftButton);  // two fields empty
    // The refusal before this emptied all three fields, so the old password is typed again, as
    // after each failed try below.
    Type(a.Edit2, u"oldpass"_qs);
    Type(a.Edit3, u"new"_qs);
    Type(a.Edit4, u"neu"_qs);
    QTest::mouseClick(a.Button4, Qt::LeftButton);
    EXPECT_TRUE(a.Edit2->text().isEmpty() && a.Edit3->text().isEmpty() && a.Edit4->text().isEmpty());
    // The repeats agree here, which leaves the old password as the only reason for the refusal.
    Type(a.Edit2, u"wrong"_qs);
    Type(a.Edit3, u"new"_qs);
    Type(a.Edit4, u"new"_qs);
    QTest::mouseClick(a.Button4, Qt::LeftButton);
    EXPECT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel2});
    Type(a.Edit2, u"oldpass"_qs);
    Type(a.Edit3, u"new"_qs);
    // Equal to "new" once both are in capitals, so this try succeeds and leads back to login.
    Type(a.Edit4, u"NEW"_qs);
    QTest::mouseClick(a.Button4, Qt::LeftButton);
    EXPECT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel1});
    // A password left typed does not survive the dialog.
    Type(a.Edit1, u"new"_qs);
    QTest::mouseClick(a.Button2, Qt::LeftButton);
  });
  // One message for each refusal, in order: empty fields, differing repeats, wrong old password.
  // The successful change adds none.
  EXPECT_EQ(Texts(world_.prompter), (std::vector<std::string>{"Введите пароль !", "Пароль введен неверно !",
                                                               "Пароль введен неверно !"}));
  for (QLineEdit* e : {admin_.Edit1, admin_.Edit2, admin_.Edit3, admin_.Edit4, admin_.Edit5, admin_.Edit6}) {
    EXPECT_TRUE(e->text().isEmpty());
    // An empty field alone would not do, because an undo could bring the typed text back.
    EXPECT_FALSE(e->isUndoAvailable());
  }
  EXPECT_FALSE(PReg->CheckTrafficPassword("OLDPASS"));
  EXPECT_TRUE(PReg->CheckTrafficPassword("NEW"));
  EXPECT_EQ(TrafficValues().find("NEW"), std::string::npos);
}

TEST_F(AdminDialog, ClearingAccumulationZeroesTheDateAndAnEmptyLimitSavesNothing) {
  PReg->TrafOut = true;
  PReg->TrafOutmb = 40;
  PReg->TrafAccum = true;
  PReg->TrafAccumDate = QDate(1899, 12, 30).daysTo(QDate(2026, 2, 1));
  ASSERT_TRUE(PReg->SetTrafficPassword("P"));
  PReg->SaveSettings();
  // Taken after the save, so the comparison at the end shows whether the dialog stored anything.
  const std::string before = TrafficValues();
  Open([&](TfrmAdmin& a) {
    Type(a.Edit1, u"p"_qs);
    QTest::mouseClick(a.Button1, Qt::LeftButton);
    ASSERT_EQ(VisiblePanels(a), std::vector<QGroupBox*>{a.Panel3});
    // Shown from the settings.
    EXPECT_TRUE(a.CheckBox1->isChecked());
    EXPECT_EQ(a.Edit7->text(), u"40"_qs);
    EXPECT_TRUE(a.CheckBox3->isChecked());
    EXPECT_EQ(a.DateTimePicker1->date(), QDate(2026, 2, 1));
    a.Edit7->clear();
    QTest::mouseClick(a.Button6, Qt::LeftButton);
    // The refused apply keeps the dialog open, so the next steps can go on in it.
    EXPECT_TRUE(a.isVisible());
    QTest::mouseClick(a.CheckBox3, Qt::LeftButton);
    EXPECT_EQ(PReg->TrafAccumDate, 0);
    EXPECT_FALSE(a.DateTimePicker1->isEnabled());
    QTest::mouseClick(a.Button5, Qt::LeftButton);
  });
  EXPECT_EQ(Texts(world_.prompter), std::vector<std::string>{"Введите ограничение трафика !"});
  EXPECT_EQ(PReg->TrafAccumDate, 0);  // in memory, saved with the next save
  // Still set, because the box's own state reaches the settings only through "Применить", while
  // the date was zeroed by the click.
  EXPECT_TRUE(PReg->TrafAccum);
  EXPECT_EQ(TrafficValues(), before);
}

// Stands outside the fixture, whose day is in May, because this case needs a day in March.
TEST(AdminCarryOver, NothingCarriedFromAnActivationMonthAfterTheCurrentOne) {
  // Activation in the previous year's November, current month March.
  ScopedDay day(2026, 3, 20);
  ClientWorld world;
  Tfrm_main frm;
  TfrmAdmin admin;
  // Leaves 90 of 100 unused in each month, so any carrying would show as a limit above 100.
  PReg->MonthTrafficUsed.fill(10 * kMb);
  // Shown without a modal loop, so the steps can follow as plain calls; FormShow still runs
  // through the show event.
  admin.show();
  EXPECT_EQ(admin.VisiblePanel(), admin.Panel4);  // no password yet
  // Goes straight to the limits, since the password is not the subject here.
  admin.ShowPanel(admin.Panel3);
  admin.CheckBox1->setChecked(true);
  admin.Edit7->setText(u"100"_qs);
  // click and not setChecked, because the handler listens for the clicked signal, which setChecked
  // does not emit.
  admin.CheckBox3->click();
  // The month numbers are compared without the year, and 11 lies after 3, so no month passes
  // anything on.
  admin.DateTimePicker1->setDate(QDate(2025, 11, 5));
  admin.Button6->click();
  EXPECT_FALSE(admin.isVisible());
  for (double l : PReg->MonthTrafficLimit) EXPECT_DOUBLE_EQ(l, 100);
  for (bool c : PReg->MonthTrafficCarried) EXPECT_FALSE(c);
}

}  // namespace
