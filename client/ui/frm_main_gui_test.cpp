/*
 * Runs the main window inside a ClientWorld and checks what it leaves behind: start-up state,
 * exchange timers, guarded commands, geometry stored at close, list clearing and the endpoint
 * other programs send texts to. A test makes the world first, then writes settings or database
 * rows, and only then constructs Tfrm_main, because the constructor is what reads them. Results
 * are read from the window's own fields, the settings in the registry, the world's log and the
 * boxes its scripted prompter was asked to show. PReg, the settings object the windows share, is
 * gone after an accepted close, so later checks go to the registry instead.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <atomic>
#include <thread>

#include "common/settings_keys.h"
#include "common/single_start.h"
#include "common/testing/gui_testing.h"
#include "foundation/settings.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "ui/frm_main.h"
#include "ui/testing/client_world.h"

namespace {

using client_testing::ClientWorld;
using platform::Hive;
using platform::Registry;
namespace fs = std::filesystem;

const std::string kKey = common::kSettingsKey;

// A value that is absent reads as "", the same as a stored empty text. The sub-key is glued on
// with no separator, so callers pass it with its closing backslash, as "MainForm\\".
std::string Setting(const std::string& name, const std::string& sub = {}) {
  return Registry::get_string(Hive::CurrentUser, kKey + sub, name).value_or("");
}

// The ASSERT leaves only this helper: a failed write marks the test as failed, but the caller
// carries on.
void SetSetting(const std::string& name, const std::string& value, const std::string& sub = {}) {
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, kKey + sub, name, value));
}

// Runs the sqlite3 command on the file as a separate process and returns its raw output, line end
// included; that is why the schema version is compared with "17\n". A failed script records a
// failure and still returns what was printed.
std::string Sql(const fs::path& db, const std::string& script) {
  std::string out;
  EXPECT_EQ(testing_support::run_program({"sqlite3", db.string(), script}, &out), 0) << out;
  return out;
}

TEST(MainWindow, StartsInAnEmptyApplicationFolder) {
  ClientWorld world;
  Tfrm_main frm;
  for (const char* folder : {"data", "data/files", "data/files/temp", "data/logs", "data/debug_logs", "data/traffic"})
    EXPECT_TRUE(fs::is_directory(world.app() / folder)) << folder;
  EXPECT_EQ(Sql(world.app() / "data/db_pelmora.qdb", "select max(version) from version_tbl;"), "17\n");
  EXPECT_TRUE(frm.Ready);
  EXPECT_EQ(frm.State.CurrentPage, -1);
  ASSERT_NE(frm.Arch, nullptr);
  // Four entries with the library present; the start without it, in the next test, gives three.
  ASSERT_EQ(frm.VersionList.size(), 4u);
  EXPECT_EQ(frm.VersionList[0].name, "template.reg");
  EXPECT_EQ(frm.VersionList[0].version, "0.0.0.0");
  EXPECT_EQ(frm.VersionList[2].name, "Pelmora5.exe");
  EXPECT_EQ(frm.VersionList[3].name, "libquenby.dll");
  EXPECT_FALSE(frm.VersionList[3].version.empty());
  // The main tree: the working database's folders.
  EXPECT_GT(frm.FolderTree()->topLevelItemCount(), 0);
  EXPECT_EQ(frm.HelpContext, 110);
  const std::string log = world.Log();
  for (const char* line : {"cLine [", "Каталог запуска :", "Рабочий каталог :", "Загрузка основного дерева",
                           "Инициализация успешна", "Готово к работе"})
    EXPECT_TRUE(world.Logged(line)) << Cp1251ToUtf8(line);
  // The log is read as UTF-8 while narrow literals are in the 8-bit code page, so both texts are
  // converted before their positions are compared. A missing second line would also satisfy the
  // comparison; the loop above rules that out.
  EXPECT_LT(log.find(Cp1251ToUtf8("Инициализация успешна")), log.find(Cp1251ToUtf8("Готово к работе")));
  EXPECT_TRUE(world.Logged(std::string(59, '-')));
  EXPECT_EQ(Setting("SynchIsRunning"), "0");
}

// A missing library is reported in the log and in a box, yet the start runs through to its last
// log line with Arch left null.
TEST(MainWindow, GoesOnWithoutTheLibrary) {
  ClientWorld world(/*with_library=*/false);
  Tfrm_main frm;
  EXPECT_EQ(frm.Arch, nullptr);
  EXPECT_EQ(frm.VersionList.size(), 3u);
  EXPECT_TRUE(world.Logged("[ERROR] loading carch.dll"));
  EXPECT_TRUE(world.Logged("Готово к работе"));
  ASSERT_FALSE(world.prompter.asked.empty());
  EXPECT_EQ(world.prompter.asked[0].text, "error loading libquenby.dll 126");
}

TEST(MainWindow, LoadsConnectedArchivesFromTheArchiveTable) {
  ClientWorld world;
  const fs::path data = world.app() / "data";
  { Tfrm_main first; }  // makes the database
  fs::create_directories(data / "arch");
  fs::copy_file(data / "db_pelmora.qdb", data / "arch" / "one.qdb");
  fs::copy_file(data / "db_pelmora.qdb", data / "two.qdb");    // the older form, below data\ .
  fs::copy_file(data / "db_pelmora.qdb", data / "arch" / "off.qdb");
  // The rows cover use on and off, each with the file present and absent, plus the older path form
  // and a path that climbs out of the folder.
  Sql(data / "db_pelmora.qdb",
      "insert into arch_tbl(archname, treename, use) values"
      " ('One', 'data\\arch\\one.qdb', 1), ('Two', 'two.qdb', 1), ('Off', 'data\\arch\\off.qdb', 0),"
      " ('Gone', 'data\\arch\\gone.qdb', 1), ('OffGone', 'data\\arch\\offgone.qdb', 0),"
      " ('Out', '..\\..\\etc\\x.qdb', 1);");
  Tfrm_main frm;
  // The working database hangs under the same root as the archives, so it is skipped; what remains
  // must be in the table's order.
  std::vector<std::string> loaded;
  for (const auto& child : frm.Tree->root->children)
    if (child->dbName != "data\\db_pelmora.qdb") loaded.push_back(child->dbName);
  EXPECT_EQ(loaded, (std::vector<std::string>{"data\\arch\\one.qdb", "data\\two.qdb"}));
  const std::string work = platform::program_folder(world.app());
  EXPECT_TRUE(world.Logged("Загрузка архива One(data\\arch\\one.qdb)"));
  EXPECT_TRUE(world.Logged("Загрузка архива Two(data\\two.qdb)"));
  // Two gets both lines: it is not found at the path as stored, then loads from below data\.
  EXPECT_TRUE(world.Logged("Архив Two не доступен по адресу " + work + "two.qdb. (Возможно он был удален.)"));
  EXPECT_TRUE(world.Logged("Архив Gone не доступен по адресу " + work + "data\\arch\\gone.qdb."));
  EXPECT_TRUE(world.Logged("Архив OffGone не доступен"));
  EXPECT_TRUE(world.Logged("Архив Out не доступен"));
  // An archive switched off leaves no line while its file exists, but OffGone above shows that a
  // missing file is reported even when switched off.
  EXPECT_FALSE(world.Logged("Загрузка архива Off("));
  EXPECT_FALSE(world.Logged("Архив Off не доступен"));
}

// SR picks the unit of the two times: 5 with SR "1" is 5 seconds, so 5000 ms and a countdown of 5;
// with SR "0" it is 5 minutes, so 300000 ms and 300. The countdown is in seconds in both cases.
TEST(MainWindow, ArmsTheExchangeTimersFromTheSettings) {
  struct Case {
    const char* sr;
    int interval_ms, countdown;
  } cases[] = {{"1", 5000, 5}, {"0", 300000, 300}};
  for (const Case& c : cases) {
    // A new world for each case, so neither sees the other's settings.
    ClientWorld world;
    SetSetting("SR", c.sr);
    SetSetting("TimeAutoSend", "5");
    SetSetting("AutoSend", "1");
    SetSetting("TimeAutoReceive", "5");
    SetSetting("AutoReceive", "0");
    Tfrm_main frm;
    EXPECT_EQ(frm.Timer1->interval(), c.interval_ms);
    EXPECT_TRUE(frm.Timer1->isActive());
    EXPECT_TRUE(frm.ToolButton7->isChecked());
    EXPECT_EQ(frm.SendCountdown, c.countdown);
    EXPECT_FALSE(frm.Timer2->isActive());
    // The receive countdown is filled although automatic receiving is off and its timer stands
    // still.
    EXPECT_EQ(frm.RecvCountdown, c.countdown);
    EXPECT_EQ(frm.StatusBar1->Text(1), u"Прием : Выкл."_qs);
    EXPECT_TRUE(frm.StatusBar1->Text(0).isEmpty());
    // The scheduler and the archive link wait for Tfrm_wait.
    EXPECT_FALSE(frm.Timer3->isActive());
    EXPECT_FALSE(frm.Timer_arch->isActive());
    EXPECT_TRUE(frm.CertTimer->isActive());
    EXPECT_TRUE(frm.Timer4->isActive());
  }
}

TEST(MainWindow, FirstStartWithoutAccountSwitchesTheExchangeOff) {
  ClientWorld world;
  Tfrm_main frm;  // no container and no name yet
  frm.show();
  // Called directly, so the check does not depend on the platform delivering an activation event.
  frm.FormActivate();
  for (QWidget* w : std::initializer_list<QWidget*>{frm.ReceiveMessageButton, frm.SendMessageButton, frm.tbPrepare,
                                                    frm.tbForward, frm.tbReply, frm.ToolButton7, frm.ToolButton8})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(frm.N11->menuAction()->isEnabled());
  EXPECT_FALSE(frm.pmDataIn->isEnabled());
  EXPECT_FALSE(frm.PopupMenu2->isEnabled());
  EXPECT_EQ(Setting("Status"), "1");
  ASSERT_NE(frm.TransferGauge, nullptr);
  // Visibility is asked relative to the window, which tells a gauge hidden on its own from one
  // hidden with its parent.
  EXPECT_TRUE(frm.TransferGauge->isVisibleTo(&frm));
  ASSERT_NE(frm.ArchiveGauge, nullptr);
  EXPECT_FALSE(frm.ArchiveGauge->isVisibleTo(&frm));
  testing_support::save_screenshot(&frm, "frm_main");
}

// The counterpart of the first start: with a container and a name stored before construction,
// activation leaves the buttons on.
TEST(MainWindow, AnAccountKeepsTheExchangeOn) {
  ClientWorld world;
  SetSetting("LastClientCont", "user1");
  SetSetting("LastClientDN", "C=KZ;O=Org;CN=User;");
  Tfrm_main frm;
  frm.show();
  frm.FormActivate();
  EXPECT_TRUE(frm.ReceiveMessageButton->isEnabled());
  EXPECT_TRUE(frm.N11->menuAction()->isEnabled());
  EXPECT_EQ(frm.lbNote->text().toStdString(), "Pelmora v." QUENBY_PROJECT_VERSION ".0 [C=KZ;O=Org;CN=User;]");
  // F1 is the help entry's shortcut, not part of its caption.
  EXPECT_EQ(frm.F11->text(), u"Содержание"_qs);
  EXPECT_EQ(frm.F11->shortcut(), QKeySequence(Qt::Key_F1));
}

// The maximised state is stored as "2", but width and height stay 900 and 700. Storing the
// maximised size would lose the size to return to.
TEST(MainWindow, CloseWhileMaximisedKeepsTheNormalGeometry) {
  ClientWorld world;
  SetSetting("MainFormWidth", "900", "MainForm\\");
  SetSetting("MainFormHeight", "700", "MainForm\\");
  Tfrm_main frm;
  frm.showMaximized();
  ASSERT_TRUE(frm.isMaximized());
  // No answer was queued, and the prompter's default lets the exit question pass.
  frm.close();
  EXPECT_FALSE(frm.isVisible());
  EXPECT_EQ(PReg, nullptr);
  EXPECT_EQ(Setting("MainFormState", "MainForm\\"), "2");
  EXPECT_EQ(Setting("MainFormWidth", "MainForm\\"), "900");
  EXPECT_EQ(Setting("MainFormHeight", "MainForm\\"), "700");
  ASSERT_EQ(world.prompter.asked.size(), 1u);
  EXPECT_EQ(world.prompter.asked[0].text, "Вы действительно хотите выйти ?");
  EXPECT_EQ(world.prompter.asked[0].caption, "Выход");
  EXPECT_TRUE(world.Logged("Выход"));
}

TEST(MainWindow, CloseStoresTheNormalGeometry) {
  ClientWorld world;
  Tfrm_main frm;
  frm.show();
  frm.resize(1000, 640);
  frm.close();
  EXPECT_EQ(Setting("MainFormState", "MainForm\\"), "0");
  EXPECT_EQ(Setting("MainFormWidth", "MainForm\\"), "1000");
  EXPECT_EQ(Setting("MainFormHeight", "MainForm\\"), "640");
}

TEST(MainWindow, CloseIsRefusedWhileNotReadyOrAnsweredNo) {
  ClientWorld world;
  Tfrm_main frm;
  frm.show();
  // Readiness is tested before the question, so this close must leave the prompter untouched.
  frm.Ready = false;
  frm.close();
  EXPECT_TRUE(frm.isVisible());
  EXPECT_TRUE(world.prompter.asked.empty());  // refused without a question

  frm.Ready = true;
  // Queues the answer for the next box, here the exit question; a refusal must keep PReg alive and
  // the window usable.
  world.prompter.Push(mb::kIdNo);
  frm.close();
  EXPECT_TRUE(frm.isVisible());
  EXPECT_NE(PReg, nullptr);
  EXPECT_TRUE(frm.ReceiveMessageButton->isEnabled());  // the controls are back on

  frm.ArchRunning = true;
  frm.N1Click();
  EXPECT_TRUE(frm.isVisible());
  EXPECT_EQ(world.prompter.asked.back().text, "Запущен процесс архивации, операция невозможна.");
  // Must be reset before N8Click, which otherwise shows the archiving text too, as the next test
  // expects, and the count would be 3 instead of 2.
  frm.ArchRunning = false;
  frm.N8Click();  // no settings dialog yet: nothing changes, nothing shown
  EXPECT_EQ(world.prompter.asked.size(), 2u);
}

// Sets several obstacles at once to fix which one is reported. Not ready wins over pending
// certificates, which then stop three commands in turn; N8Click reports the archiving although the
// certificates are still pending. Five calls, five boxes.
TEST(MainWindow, CommandGuardsRefuseInTheirOrder) {
  ClientWorld world;
  Tfrm_main frm;
  frm.Ready = false;
  PReg->NewCertsPending = true;
  frm.mmABClick();
  frm.Ready = true;
  frm.mmABClick();
  frm.N25Click();
  frm.N52Click();
  frm.ArchRunning = true;
  frm.N8Click();
  std::vector<std::string> texts;
  for (const TPrompt& p : world.prompter.asked) texts.push_back(p.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Операция недоступна в данный момент!", "Необходимо принять новые сертификаты!",
                                             "Необходимо принять новые сертификаты!", "Необходимо принять новые сертификаты!",
                                             "Запущен процесс архивации, операция невозможна."}));
}

TEST(MainWindow, SplittersStoreTheirPanelsSize) {
  ClientWorld world;
  Tfrm_main frm;
  frm.show();
  frm.Splitter1->setSizes({260, 700});
  // QSplitter::setSizes does not emit splitterMoved, so the handler is called by hand. The
  // expected value is the panel's real width, as the splitter may share out the space differently
  // from the sizes asked for.
  frm.Splitter1Moved();
  EXPECT_EQ(PReg->pnTreeWidth, frm.pnTree->width());
  frm.Splitter2->setSizes({500, 150});
  frm.Splitter2Moved();
  EXPECT_EQ(PReg->pnInfoHeight, frm.pnInfo->height());
  EXPECT_EQ(Setting("pnTreeWidth", "MainForm\\"), "200");  // saved only at close
}

TEST(MainWindow, ClearListFreesTheHomeRows) {
  ClientWorld world;
  Tfrm_main frm;
  frm.HomeList.push_back(std::make_unique<THomeTbl>());
  TMessageListModel* list = frm.MessageList()->Model();
  list->AddColumn({"Имя сообщения", 280, 0});
  // The model is given the address of HomeList, so the list and the model's rows have to be
  // cleared together, or the model would reach for rows already freed.
  list->ShowHome(&frm.HomeList, nullptr);
  list->SetItemCount(1);
  // Proves the row was really bound before the clearing; without it the checks below could pass on
  // a model that never showed anything.
  ASSERT_TRUE(list->index(0, 0).data(TMessageListModel::kItemDataRole).isValid());
  frm.ClearList();
  EXPECT_TRUE(frm.HomeList.empty());
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_EQ(list->HomeRowAt(0), nullptr);
}

TEST(MainWindow, TheWindowEndpointLogsTextsAndKeepsRestoreFramesToItself) {
  ClientWorld world;
  Tfrm_main frm;
  frm.showMinimized();
  std::atomic<int> sent{0};
  // The sends run on their own thread because they wait for the window's answer, up to 5000 ms,
  // and only this thread's event loop can give it. The counter is atomic as both threads use it.
  std::thread peer([&] {
    if (platform::send_copydata(common::kClientWindowTitle, common::kRestoreWindowData, {}, 5000)) ++sent;
    const std::string text = "arch:none;" + std::string(300, 'z') + std::string(1, '\0');
    if (platform::send_copydata(common::kClientWindowTitle, 0, text, 5000)) ++sent;
  });
  // Pumps events in steps of 10 ms for about 5 seconds at most, stopping early once both sends are
  // answered.
  for (int i = 0; i < 500 && sent < 2; ++i) QTest::qWait(10);
  peer.join();
  EXPECT_EQ(sent, 2);
  EXPECT_FALSE(frm.isMinimized());
  const std::string log = world.Log();
  // The prefix "RecvMessage:" is 12 characters, hence the offset below. Of the 311 bytes sent, 10
  // of "arch:none;" and 245 of the 300 z's make 255; the 256th character compared is the line end,
  // which shows the text was cut there.
  const size_t at = log.find("RecvMessage:arch:none;");
  ASSERT_NE(at, std::string::npos);
  // At most 255 bytes of the text count.
  EXPECT_EQ(log.substr(at + 12, 256), "arch:none;" + std::string(245, 'z') + "\n");
  EXPECT_EQ(log.find("RecvMessage:", at + 1), std::string::npos);
}

}  // namespace
