// The automatic exchange on its schedule in alice's window on the
// demonstration network, in seconds mode: she prepares a message to bob
// and turns "Рассылка" and "Прием" on; the message leaves Prepared by
// itself, bob (exchange-peer) receives it, which confirms it, and answers;
// alice's window takes the confirmation and bob's answer on its own
// schedule. Nothing but the toggles and the clock starts a run.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "platform/registry.h"
#include "ui/frm_prepare.h"
#include "ui/message_list_cells.h"
#include "ui/status_panels.h"
#include "ui/testing/demo_road.h"
#include "ui/testing/folder_world.h"
#include "ui/testing/modal_testing.h"

namespace {

namespace fs = std::filesystem;

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

class MainWindowAutoRoad : public client_testing::DemoRoad {};

size_t Rows(Tfrm_main& w, int treeid) {
  const TVectorTreeStruct* folder = w.Tree->FindByTreeId(treeid);
  return folder ? folder->messages.size() : 0;
}

TEST_F(MainWindowAutoRoad, PreparedMessageLeavesAndTheAnswerArrivesOnTheSchedule) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  const std::string kBobDn = "C=RU;O=Test Network;CN=Борис Петров";  // the programs' 8-bit text
  const std::string subject = U8(u8"Сводка за неделю"), answer_subject = U8(u8"Ответ на сводку");
  const fs::path report = dir_.path() / "week.txt", answer = dir_.path() / "answer.txt";
  testing_support::write_file(report, "figures of the week\n");
  testing_support::write_file(answer, "thank you\n");
  {
    // alice counts her exchange intervals in seconds (her account gives 2).
    const auto env = net_.as("alice");
    ASSERT_TRUE(platform::Registry::set_string(platform::Hive::CurrentUser, common::kSettingsKey, "SR", "1"));
  }

  RunAlice([&](Tfrm_main& w) {
    // Prepared, not sent: "Подготовить" in the preparation dialog.
    client_testing::ModalWatch<Tfrm_prepare> watch([&](Tfrm_prepare& dialog) {
      dialog.TargetAdd(kBobDn);
      dialog.chooseFiles = [&](const QString&) { return QStringList{QString::fromStdString(report.string())}; };
      dialog.Button4Click();
      dialog.Memo1->setPlainText(QString::fromStdString(subject));
      QApplication::processEvents();
      EXPECT_TRUE(dialog.Button3->isEnabled());
      QTest::mouseClick(dialog.Button3, Qt::LeftButton);
    });
    QTest::mouseClick(w.tbPrepare, Qt::LeftButton);
    ASSERT_TRUE(watch.seen()) << "no preparation dialog";
    ASSERT_EQ(Rows(w, kTreePrepared), 1u);
    ASSERT_EQ(Rows(w, kTreeSent), 0u);
    // Both modes are off: nothing leaves while the clock runs.
    QTest::qWait(3000);
    EXPECT_EQ(Rows(w, kTreePrepared), 1u);
    EXPECT_EQ(w.StatusBar1->Text(0), u"Рассылка : Выкл."_qs);
    EXPECT_EQ(w.StatusBar1->Text(1), u"Прием : Выкл."_qs);

    // "Прием" and "Рассылка" on: the timers run at the account's 2 s.
    QTest::mouseClick(w.ToolButton8, Qt::LeftButton);
    QTest::mouseClick(w.ToolButton7, Qt::LeftButton);
    ASSERT_TRUE(w.ToolButton7->isChecked() && w.ToolButton8->isChecked());
    EXPECT_EQ(w.Timer1->interval(), 2000);
    EXPECT_EQ(w.Timer2->interval(), 2000);

    // The message leaves Prepared for Sent by itself, the countdowns shown.
    const QRegularExpression countdown(u"^\\d\\d:\\d\\d:\\d\\d$"_qs);
    bool counted = false;
    EXPECT_TRUE(WaitWhileRunning(
        [&] {
          counted |= countdown.match(w.StatusBar1->Text(0)).hasMatch() &&
                     countdown.match(w.StatusBar1->Text(1)).hasMatch();
          return Rows(w, kTreePrepared) == 0 && Rows(w, kTreeSent) == 1;
        },
        90000))
        << "Prepared " << Rows(w, kTreePrepared) << ", Sent " << Rows(w, kTreeSent);
    // Both modes stay on, so the countdowns go on between the runs (a run
    // on a loaded machine may end between two looks).
    EXPECT_TRUE(counted || WaitWhileRunning(
                               [&] {
                                 return countdown.match(w.StatusBar1->Text(0)).hasMatch() &&
                                        countdown.match(w.StatusBar1->Text(1)).hasMatch();
                               },
                               20000, 50))
        << "no countdown in the status bar";
    EXPECT_NE(Log("alice").find(U8(u8"Запуск автоотправки")), std::string::npos);

    // bob takes it (his library's receipt is the confirmation) and answers.
    std::string out;
    ASSERT_EQ(Peer("bob", {"--once", "--verbose"}, &out), 0) << out;
    EXPECT_EQ(Query("bob", "select comment from msgs_tbl m join folders_tbl f on m.parentid=f.id where f.treeid=1 "
                           "and comment <> '#confirmation#';"),
              subject + "\n");
    ASSERT_EQ(Peer("bob", {"--send", answer.string(), "--to", U8(u8"C=RU;O=Test Network;CN=Алиса Иванова"),
                           "--subject", answer_subject}, &out),
              0)
        << out;

    // alice's window stores bob's confirmation against her message and his
    // answer in her Inbox, on its own schedule.
    const std::string confirmed_sql =
        "select distinct c.confname from conf_tbl c join msgs_tbl m on m.id=c.parentid join folders_tbl f on "
        "m.parentid=f.id where f.treeid=3 and m.comment='" + subject + "';";
    const std::string inbox_sql = "select comment from msgs_tbl m join folders_tbl f on m.parentid=f.id where "
                                  "f.treeid=1 and comment <> '#confirmation#';";
    std::string confirmed, inbox;
    EXPECT_TRUE(WaitWhileRunning(
        [&] {
          confirmed = Query("alice", confirmed_sql);
          inbox = Query("alice", inbox_sql);
          return confirmed.find(U8(u8"Борис Петров")) != std::string::npos && inbox == answer_subject + "\n";
        },
        90000, 1000))
        << "confirmations: " << confirmed << "inbox: " << inbox;
    // A receive tick, or one deferred while a send run held Busy and made
    // by the one-second scheduler afterwards.
    const std::string log = Log("alice");
    EXPECT_TRUE(log.find(U8(u8"Запуск автоприема")) != std::string::npos ||
                log.find("Busy=false 6") != std::string::npos);
    // Still scheduled: the toggles stay down, the timers keep running.
    EXPECT_TRUE(w.ToolButton7->isChecked() && w.ToolButton8->isChecked());
    EXPECT_TRUE(w.Timer1->isActive() || w.Timer2->isActive());

    w.FolderTree()->setCurrentItem(client_testing::FolderItem(w, kTreeInbox));
    w.resize(1280, 700);
    QApplication::processEvents();
    testing_support::save_screenshot(&w, "road_auto_exchange_inbox");
  });
}

}  // namespace
