// The main window's exchange commands on the demonstration network: alice's
// client, started through the program entry, prepares a message to bob in
// the preparation dialog and sends it; bob takes it from the store with his
// own account (his library leaves the receipt that the store relays); alice's
// "Принять" stores the relayed receipt against her sent message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <functional>
#include <iostream>

#include "common/testing/gui_testing.h"
#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "foundation/dn_helpers.h"
#include "gateway/testing/recording_ui.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "tools/demo-net/testing/demo_net.h"
#include "ui/folder_tree_view.h"
#include "ui/frm_main.h"
#include "ui/frm_options.h"
#include "ui/frm_prepare.h"
#include "ui/qt_prompter.h"
#include "ui/testing/client_world.h"
#include "ui/testing/modal_testing.h"
#include "ui/testing/program_run.h"
#include "common/settings_keys.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

const std::string kBobDn = "C=RU;O=Test Network;CN=Борис Петров";

std::string Sql(const fs::path& db, const std::string& script) {
  std::string out;
  EXPECT_EQ(testing_support::run_program({"sqlite3", db.string(), script}, &out), 0) << out;
  return out;
}

// Runs the client through the program entry and `scenario` on its window
// once the window shows; the window is closed afterwards.
void RunClient(const std::function<void(Tfrm_main&)>& scenario) {
  client_testing::RunClientWindow(scenario, "exchange-test");
}

// The window's folder of a tree role, selected in TreeView1.
void SelectRole(Tfrm_main& frm, int32_t role) {
  for (QTreeWidgetItemIterator it(frm.FolderTree()); *it; ++it) {
    const TVectorTreeStruct* folder = FolderOfItem(*it);
    if (folder && folder->treeid == role) {
      frm.FolderTree()->setCurrentItem(*it);
      return;
    }
  }
  ADD_FAILURE() << "no folder of role " << role;
}

int FolderRows(Tfrm_main& frm, int32_t role) {
  const TVectorTreeStruct* folder = frm.Tree->FindByTreeId(role);
  return folder ? static_cast<int>(folder->messages.size()) : -1;
}

// Bob's account as the settings dialog left it, read from his uz.ini.
TGatewaySettings BobSettings(const demo_net_testing::DemoNetwork& net) {
  const fs::path app = net.user("bob").at("PELMORA_APP_DIR");
  const platform::IniFile uz(app / "data" / "uz.ini");
  const std::string s = "bob";
  TGatewaySettings settings;
  settings.workDir = platform::program_folder(app);
  settings.LastClientCont = uz.read_string(s, "cbCont", "");
  settings.LastClientDN = "C=" + uz.read_string(s, "C", "") + ";O=" + uz.read_string(s, "O", "") +
                          ";CN=" + uz.read_string(s, "CN", "") + ";";
  settings.LastSPort = uz.read_integer(s, "CB6", 0);
  settings.LastSWait = uz.read_integer(s, "UD4", 0);
  settings.LastLWait = uz.read_integer(s, "UD5", 0);
  settings.SSAdress = uz.read_string(s, "cbSSAdress", "");
  settings.SSPort = uz.read_integer(s, "cbSSPort", 0);
  settings.SSTime = uz.read_integer(s, "UD3", 0);
  settings.CRL = uz.read_string(s, "cbCRL", "");
  return settings;
}

class MainWindowExchange : public ::testing::Test {
 protected:
  void SetUp() override { SetAppPrompter(&prompter_); }
  void TearDown() override {
    SetAppPrompter(nullptr);
    if (HasFailure()) {
      std::cerr << net_.output() << "\n";
      for (const TPrompt& p : prompter_.asked) std::cerr << "box: " << Cp1251ToUtf8(p.text) << "\n";
      for (const auto& l : bob_log_.lines) std::cerr << "bob: " << l.level << " " << Cp1251ToUtf8(l.text) << "\n";
      for (const char* f : {"logs/teststore.log", "logs/store-transcript.txt"})
        if (fs::exists(net_.base() / f)) std::cerr << f << ":\n" << testing_support::read_file(net_.base() / f);
      if (fs::exists(AliceLogDir()))
        for (const auto& e : fs::recursive_directory_iterator(AliceLogDir()))
          if (e.is_regular_file()) std::cerr << e.path() << ":\n" << testing_support::read_file(e.path());
    }
  }
  fs::path Alice() const { return net_.user("alice").at("PELMORA_APP_DIR"); }
  fs::path AliceLogDir() const { return Alice() / "data" / "logs"; }
  fs::path AliceDb() const { return Alice() / "data" / "db_pelmora.qdb"; }

  // Bob takes every package of his inbox from the store with his own
  // container: his library checks each and leaves its receipt on the
  // server. Returns the attachment names of the packages.
  std::vector<std::string> BobReceives() {
    testing_support::ScopedEnv csp("PELMORA_CSP_ROOT", net_.user("bob").at("PELMORA_CSP_ROOT"));
    TGatewaySettings settings = BobSettings(net_);
    auto gateway = MakeGateway(settings.workDir + "lib\\libquenby.dll", &bob_ui_, &settings);
    TCArch& arch = *gateway;
    EXPECT_TRUE(arch.Bound());
    std::string address;
    EXPECT_EQ(DNToOrgAddress(settings.LastClientDN, address), 0);
    EXPECT_EQ(arch.OpenRemote(arch.RecvRemote, address, 0, nullptr), 0);
    const QcListEntry* list = nullptr;
    int32_t count = 0;
    EXPECT_EQ(arch.List(arch.RecvRemote, list, count), 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i)
      if (std::string(list[i].name).rfind("CONFIRMATION::", 0) != 0) names.push_back(list[i].name);
    const fs::path inbox = dir_ / "bob-in";
    fs::create_directories(inbox);
    EXPECT_EQ(arch.OpenLocal(arch.RecvLocal, platform::program_name(inbox)), 0);
    std::vector<std::string> files;
    for (const std::string& name : names) {
      uint32_t detail = 0;
      EXPECT_EQ(arch.Copy(arch.RecvLocal, arch.RecvRemote, name, detail, false), 0) << detail;
      uint32_t flags = 0;
      EXPECT_EQ(arch.Open(platform::program_name(inbox / name), flags), 0);
      EXPECT_EQ(arch.SetStore(settings.SSAdress, settings.SSPort, settings.SSTime), 0);
      EXPECT_EQ(arch.InitCrypt(settings.LastClientCont, settings.LastClientDN), 0);
      const CArchFileEntry* entries = nullptr;
      uint32_t n = 0;
      EXPECT_EQ(arch.ListArchFile(entries, n), 0);
      const fs::path out = inbox / ("x-" + name);
      fs::create_directories(out);
      for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(arch.ExtrListFile(entries[i], platform::program_folder(out)), 0);
        files.push_back(entries[i].name);
      }
      arch.Close();
    }
    arch.CloseConnections();
    return files;
  }

  testing_support::TempDir dir_;
  demo_net_testing::DemoNetwork net_{dir_ / "net", 300};
  TScriptedPrompter prompter_;
  RecordingUi bob_ui_;
  RecordedLog bob_log_;
};

TEST_F(MainWindowExchange, PreparesSendsAndReceivesTheReceiptThroughTheButtons) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  const auto alice_env = net_.as("alice");
  const fs::path in = dir_ / "attachments";
  fs::create_directories(in);
  const std::string report(70000, 'r'), table = "a;b;c\n1;2;3\n";
  testing_support::write_file(in / "report.txt", report);
  testing_support::write_file(in / "table.csv", table);

  RunClient([&](Tfrm_main& frm) {
    // "Подготовить" opens the dialog modally; it is filled and sent there.
    client_testing::ModalWatch<Tfrm_prepare> watch([&](Tfrm_prepare& dialog) {
      EXPECT_FALSE(dialog.Button2->isEnabled());
      dialog.TargetAdd(kBobDn);
      dialog.chooseFiles = [&](const QString&) {
        return QStringList{QString::fromStdString((in / "report.txt").string()),
                           QString::fromStdString((in / "table.csv").string())};
      };
      dialog.Button4Click();
      dialog.Memo1->setPlainText(u"Отчет за квартал"_qs);
      ASSERT_TRUE(dialog.Button2->isEnabled());
      // Widened as a user would to read the folders in full.
      dialog.resize(860, 480);
      dialog.ListView1->resizeColumnToContents(1);
      QApplication::processEvents();
      testing_support::save_screenshot(&dialog, "frm_main_exchange_prepare");
      QTest::mouseClick(dialog.Button2, Qt::LeftButton);
    });
    QTest::mouseClick(frm.tbPrepare, Qt::LeftButton);
    ASSERT_TRUE(watch.seen());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Sent at once: Prepared is empty, the row is in Sent.
    EXPECT_EQ(FolderRows(frm, kSendPreparedRole), 0);
    ASSERT_EQ(FolderRows(frm, kSendSentRole), 1);
    EXPECT_FALSE(frm.Button1->isEnabled());

    // Bob takes it from the store: the two files, and his receipt.
    std::vector<std::string> files = BobReceives();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"report.txt", "table.csv"}));

    // "Принять": the store's relayed receipt confirms the sent message.
    QTest::mouseClick(frm.ReceiveMessageButton, Qt::LeftButton);
    EXPECT_EQ(Sql(AliceDb(), "select count(*) from conf_tbl;"), "1\n");
    // The party is kept as the UTF-8 of its canonical form.
    EXPECT_EQ(Sql(AliceDb(), "select confname from conf_tbl;"), Cp1251ToUtf8(OrderDN(kBobDn)) + "\n");

    // The Sent folder shows the delivered row with its attachments.
    SelectRole(frm, kSendSentRole);
    ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 1);
    EXPECT_EQ(Cp1251ToUtf8(frm.MessageList()->Model()->CellText(0, 4)), Cp1251ToUtf8("Доставлено"));
    EXPECT_NE(frm.MessageList()->Model()->CellText(0, 5).find('+'), std::string::npos)
        << Cp1251ToUtf8(frm.MessageList()->Model()->CellText(0, 5));
    frm.SelectListItem(0);
    QStringList attached;
    for (int i = 0; i < frm.AttachmentList()->topLevelItemCount(); ++i) attached << frm.AttachmentList()->topLevelItem(i)->text(1);
    attached.sort();
    EXPECT_EQ(attached, (QStringList{u"report.txt"_qs, u"table.csv"_qs}));
    // As a user would widen them to read the row in full.
    frm.resize(1400, 800);
    frm.Splitter1->setSizes({300, 1100});
    for (int c = 0; c < frm.MessageList()->Model()->columnCount(); ++c) frm.MessageList()->Report()->resizeColumnToContents(c);
    QApplication::processEvents();
    testing_support::save_screenshot(&frm, "frm_main_exchange_sent");
  });
}

// The window's timers, toggles and menu entry reach the scheduler, and the
// scheduler's deferred run waits for the event loop instead of running in
// the timer's handler.
TEST(MainWindowSchedule, TimersTogglesAndMenuDriveTheScheduler) {
  client_testing::ClientWorld world;
  for (const auto& [name, value] : {std::pair{"SR", "1"}, {"TimeAutoSend", "2"}, {"AutoSend", "0"},
                                    {"TimeAutoReceive", "3"}, {"AutoReceive", "0"}})
    ASSERT_TRUE(platform::Registry::set_string(platform::Hive::CurrentUser, common::kSettingsKey, name, value));
  Tfrm_main frm;
  frm.show();
  QTest::mouseClick(frm.ToolButton8, Qt::LeftButton);
  EXPECT_TRUE(frm.ToolButton8->isChecked());
  EXPECT_TRUE(PReg->AutoReceive);
  EXPECT_TRUE(frm.Timer2->isActive());
  EXPECT_EQ(frm.Timer2->interval(), 3000);
  EXPECT_EQ(frm.RecvCountdown, 3);

  // Refused while new certificates wait: the button goes back up.
  PReg->NewCertsPending = true;
  QTest::mouseClick(frm.ToolButton7, Qt::LeftButton);
  EXPECT_FALSE(frm.ToolButton7->isChecked());
  EXPECT_FALSE(frm.Timer1->isActive());
  PReg->NewCertsPending = false;
  ASSERT_EQ(world.prompter.asked.size(), 1u);
  EXPECT_EQ(Cp1251ToUtf8(world.prompter.asked[0].text), Cp1251ToUtf8("Необходимо принять новые сертификаты!"));

  frm.RecvPending = true;
  frm.Timer3Timer();
  EXPECT_EQ(frm.StatusBar1->Text(1), u"00:00:03"_qs);
  EXPECT_EQ(frm.StatusBar1->Text(0), u"Рассылка : Выкл."_qs);
  EXPECT_TRUE(frm.RecvPending) << "posted, not run inside the handler";
  QApplication::processEvents();
  // The deferred receive ran (there is no server to reach) and left the
  // window as it found it.
  EXPECT_FALSE(frm.RecvPending);
  EXPECT_FALSE(frm.Busy);
  EXPECT_FALSE(frm.Button1->isEnabled());
  EXPECT_EQ(frm.PageControl1->currentIndex(), kPageMessageList);
  EXPECT_TRUE(frm.PageControl1->isTabVisible(kPageMessageList));
  EXPECT_TRUE(frm.MessageList()->isEnabled());
  EXPECT_TRUE(world.Logged("Busy=false 6"));

  // The hourly check runs on CertTimer.
  frm.CertTimer->setInterval(10);
  frm.CertTimer->start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return world.Logged("Таймер проверки сертификата"); }, 5000));

  world.prompter.asked.clear();
  frm.ArchRunning = true;
  frm.N75->trigger();
  frm.ArchRunning = false;
  ASSERT_EQ(world.prompter.asked.size(), 1u);
  EXPECT_EQ(Cp1251ToUtf8(world.prompter.asked[0].text), Cp1251ToUtf8("Запущен процесс архивации, операция невозможна."));

  // Both modes off at once (the settings export).
  frm.SetAutoModes(false, false);
  EXPECT_FALSE(frm.ToolButton8->isChecked() || frm.Timer2->isActive() || PReg->AutoReceive);

  // With the settings dialog there, a toggle checks the dialog's box and
  // runs its apply in the silent form (no box for the incomplete account).
  Tfrm_options options(frm);
  // Its own start-up apply found no account and disabled the commands.
  frm.ToolButton7->setEnabled(true);
  world.prompter.asked.clear();
  QTest::mouseClick(frm.ToolButton7, Qt::LeftButton);
  EXPECT_TRUE(options.CheckBox2->isChecked());
  EXPECT_TRUE(PReg->AutoSend);
  EXPECT_TRUE(world.Logged("Автоотправка : вкл."));
  EXPECT_TRUE(world.prompter.asked.empty());

  // "Остановить" asks the running loop to stop.
  frm.Button1Click();
  EXPECT_TRUE(frm.State.StopRequested);
}

// Each exchange command of the toolbar, the menus and the tree's popup
// reaches the engine: with the window not ready each refuses with its box.
TEST(MainWindowCommands, ToolbarAndMenuEntriesReachTheEngine) {
  client_testing::ClientWorld world;
  Tfrm_main frm;
  QAction* pm_receive = frm.PopupMenu2->findChild<QAction*>(u"pmReceive"_qs);
  ASSERT_NE(pm_receive, nullptr);
  const std::string not_ready = "Операция недоступна в данный момент!";
  const std::string archiving = "Запущен процесс архивации, операция невозможна.";
  const struct {
    const char* name;
    std::function<void()> press;
    std::string box;
  } commands[] = {
      {"ReceiveMessageButton", [&] { frm.ReceiveMessageButton->click(); }, not_ready},
      {"mnReceive", [&] { frm.mnReceive->trigger(); }, not_ready},
      {"pmReceive", [&] { pm_receive->trigger(); }, not_ready},
      {"SendMessageButton", [&] { frm.SendMessageButton->click(); }, not_ready},
      {"mnSend", [&] { frm.mnSend->trigger(); }, not_ready},
      {"tbPrepare", [&] { frm.tbPrepare->click(); }, not_ready},
      {"mnPrepare", [&] { frm.mnPrepare->trigger(); }, not_ready},
      // The folder tree's "Создать сообщение ..." and "Отправить сообщения".
      {"pmNewMessage", [&] { frm.N38->trigger(); }, not_ready},
      {"pmSend", [&] { frm.N15->trigger(); }, not_ready},
      {"N74", [&] { frm.N74->trigger(); }, archiving},
  };
  frm.Ready = false;
  frm.ArchRunning = true;
  for (const auto& c : commands) {
    world.prompter.asked.clear();
    c.press();
    ASSERT_EQ(world.prompter.asked.size(), 1u) << c.name;
    EXPECT_EQ(Cp1251ToUtf8(world.prompter.asked[0].text), Cp1251ToUtf8(c.box)) << c.name;
  }
  frm.ArchRunning = false;
  frm.Ready = true;
}

}  // namespace
