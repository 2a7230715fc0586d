// The home directory and the bulletin boards in alice's window on the
// demonstration network: bob's packages listed with their senders and
// subjects, "Остановить" during a listing, the boards listed once as
// folders, a board's packages, the board send's dialog, deletion on the
// server (No, then Yes with bob's "DELETE" receipt) and two packages
// fetched into the Inbox.
#include <gtest/gtest.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <iostream>

#include "common/testing/gui_testing.h"
#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "foundation/dn_helpers.h"
#include "foundation/settings.h"
#include "gateway/testing/recording_ui.h"
#include "platform/cp1251.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "tools/demo-net/testing/demo_net.h"
#include "ui/folder_tree_view.h"
#include "ui/frm_main.h"
#include "ui/frm_prepare.h"
#include "ui/frm_update.h"
#include "ui/qt_prompter.h"
#include "ui/qt_text.h"
#include "ui/testing/client_world.h"
#include "ui/testing/modal_testing.h"
#include "ui/testing/program_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kAliceDn = "C=RU;O=Test Network;CN=Алиса Иванова";
// Tree roles of the folders. They are compared with treeid, in the window as well as in the
// database, and are not folder ids.
constexpr int kInboxRole = 1, kHomeRole = 5, kBoardsRole = 9;

void RunClient(const std::function<void(Tfrm_main&)>& scenario) {
  client_testing::RunClientWindow(scenario, "home-test");
}

QTreeWidgetItem* ItemOfRole(Tfrm_main& frm, int role) { return frm.FolderTree()->ItemOfRole(role); }

// The texts of one column, chosen by its tag, in the order of the rows shown.
std::vector<std::string> Column(Tfrm_main& frm, int tag) {
  std::vector<std::string> out;
  for (int r = 0; r < frm.MessageList()->Model()->rowCount(); ++r)
    out.push_back(frm.MessageList()->Model()->CellText(r, tag));
  return out;
}

// Returns -1 when the name is not listed. Rows can move with each new listing, so the tests look a
// name up again instead of keeping its row.
int RowOf(Tfrm_main& frm, const std::string& name) {
  for (int r = 0; r < frm.MessageList()->Model()->rowCount(); ++r)
    if (const THomeTbl* row = frm.MessageList()->Model()->HomeRowAt(r); row && row->name == name) return r;
  return -1;
}

// Runs one demonstration network for the test: bob acts through the gateway alone, alice through a
// real window. Questions to the user go to a scripted prompter, which records them and gives the
// answers pushed beforehand.
class HomeWindow : public ::testing::Test {
 protected:
  void SetUp() override { SetAppPrompter(&prompter_); }
  // The prompter is a member of this fixture, so the application must let go of it here. After a
  // failure the network's output, the boxes asked and the store's transcript are printed, since
  // the network's folder is temporary.
  void TearDown() override {
    SetAppPrompter(nullptr);
    if (HasFailure()) {
      std::cerr << net_.output() << "\n";
      for (const TPrompt& p : prompter_.asked) std::cerr << "box: " << Cp1251ToUtf8(p.text) << "\n";
      const fs::path transcript = net_.base() / "logs" / "store-transcript.txt";
      if (fs::exists(transcript)) std::cerr << testing_support::read_file(transcript);
    }
  }
  fs::path StoreRoot() const { return net_.network("DEMO_STORE_ROOT"); }
  // Empty while the store has written no transcript, so it can be used in a failure message at any
  // time.
  std::string Transcript() const {
    const fs::path file = net_.base() / "logs" / "store-transcript.txt";
    return fs::exists(file) ? testing_support::read_file(file) : std::string();
  }
  // alice's inbox folder on the store (made by her first login).
  fs::path AliceInbox() const {
    // With the error code a missing users folder gives an empty loop instead of an exception. The
    // inbox is recognised by h1.cms, so that package must have been sent before, and an empty path
    // means it never arrived.
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(StoreRoot() / "users", ec))
      if (fs::exists(user.path() / "dwn" / "h1.cms")) return user.path() / "dwn";
    return {};
  }

  // bob builds a package to alice and uploads it; the store routes it into
  // her inbox and remembers him as its sender.
  void BobSends(const std::string& name, const std::string& subject) {
    // Points to bob's key store for the length of this function only; alice's environment is
    // needed again afterwards.
    testing_support::ScopedEnv csp("PELMORA_CSP_ROOT", net_.user("bob").at("PELMORA_CSP_ROOT"));
    const fs::path app = net_.user("bob").at("PELMORA_APP_DIR");
    // Container, name and store address come from bob's own section of the file, so the package is
    // built with the settings his client would use.
    const platform::IniFile uz(app / "data" / "uz.ini");
    TGatewaySettings s;
    s.workDir = platform::program_folder(app);
    s.LastClientCont = uz.read_string("bob", "cbCont", "");
    s.LastClientDN = "C=" + uz.read_string("bob", "C", "") + ";O=" + uz.read_string("bob", "O", "") +
                     ";CN=" + uz.read_string("bob", "CN", "") + ";";
    s.LastSPort = uz.read_integer("bob", "CB6", 0);
    s.LastSWait = 60;
    s.LastLWait = 10;
    s.SSAdress = uz.read_string("bob", "cbSSAdress", "");
    s.SSPort = uz.read_integer("bob", "cbSSPort", 0);
    s.SSTime = 60;
    // The gateway is given the address of the settings, so `s` is declared first and outlives it.
    auto gateway = MakeGateway(s.workDir + "lib\\libquenby.dll", &bob_ui_, &s);
    TCArch& a = *gateway;
    // Assertions in this helper end only the helper. The test notices a failed send by the missing
    // inbox or by a wrong row count.
    ASSERT_TRUE(a.Bound());
    const fs::path out = dir_ / "bob-out";
    // The attachment lies in a subfolder, apart from the package that is built in `out` itself.
    fs::create_directories(out / "plain");
    testing_support::write_file(out / "plain" / "note.txt", "text of " + name);
    const std::string package = platform::program_name(out) + "\\" + name;
    // The subject is passed as bytes with its length, without the terminating zero.
    ASSERT_EQ(a.CArchCreate(&a.Handle, 3, package.c_str(), reinterpret_cast<const uint8_t*>(subject.data()),
                            static_cast<uint32_t>(subject.size())),
              0);
    // The steps build on one another: store and keys first, then recipients, then the attached
    // file. Close finishes the package, so it has to come before the upload.
    a.SetStore(s.SSAdress, s.SSPort, s.SSTime);
    ASSERT_EQ(a.InitCrypt(s.LastClientCont, s.LastClientDN), 0);
    std::vector<std::string> recipients = {kAliceDn};
    std::string error;
    ASSERT_EQ(a.SetRecipients(recipients, error), 0) << error;
    ASSERT_EQ(a.AttachFiles({platform::program_name(out / "plain") + "\\note.txt"}), 0);
    ASSERT_EQ(a.Close(), 0);
    std::string address;
    // The remote side is opened under the sender's own organisation address, made from his name,
    // not under the recipient's.
    ASSERT_EQ(DNToOrgAddress(s.LastClientDN, address), 0);
    QcHandle remote = nullptr, local = nullptr;
    ASSERT_EQ(a.OpenRemote(remote, address, 1, nullptr), 0);
    ASSERT_EQ(a.OpenLocal(local, platform::program_name(out)), 0);
    uint32_t detail = 0;
    // An expectation and not an assertion, so both connections are closed even when the upload
    // fails.
    EXPECT_EQ(a.Copy(remote, local, name, detail, true), 0) << detail;
    a.CloseConnection(remote);
    a.CloseConnection(local);
  }

  // Declared before the network, which is built inside this folder and must be destroyed before
  // the folder is removed.
  testing_support::TempDir dir_;
  demo_net_testing::DemoNetwork net_{dir_ / "net", 300};
  TScriptedPrompter prompter_;
  RecordingUi bob_ui_;
};

TEST_F(HomeWindow, ListsStopsShowsBoardsDeletesAndFetches) {
  ASSERT_TRUE(net_.ok()) << net_.output();
  // Must stay in scope to the end of the test, because the window below runs with this
  // environment.
  const auto alice_env = net_.as("alice");
  BobSends("h1.cms", "Годовой отчет");
  BobSends("h2.cms", "План работ");
  BobSends("h3.cms", "Черновик");
  // Looked up only after the uploads, since AliceInbox finds the folder by a package in it.
  const fs::path inbox = AliceInbox();
  ASSERT_FALSE(inbox.empty()) << Transcript();

  RunClient([&](Tfrm_main& frm) {
    frm.resize(1400, 800);
    frm.Splitter1->setSizes({300, 1100});

    // ---- The home directory with the packages' headers ----
    PReg->ReadHead = true;
    // Changing the current item is what starts the listing, so ReadHead has to be set before it.
    frm.FolderTree()->setCurrentItem(ItemOfRole(frm, kHomeRole));
    ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 3);
    std::vector<std::string> captions;
    for (int i = 0; i < frm.MessageList()->ColumnCount(); ++i) captions.push_back(frm.MessageList()->ColumnCaption(i));
    EXPECT_EQ(captions, (std::vector<std::string>{"Имя сообщения", "Размер", "Дата отправки", "От кого", "Тема"}));
    EXPECT_EQ(Column(frm, 3), (std::vector<std::string>(3, "БОРИС ПЕТРОВ")));
    std::vector<std::string> subjects = Column(frm, 4);
    // Sorted because the store's order of packages is not part of what is tested.
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Годовой отчет", "План работ", "Черновик"}));
    EXPECT_TRUE(FromQ(frm.lbNote->text()).find(" -> Домашний каталог на сервере : ") != std::string::npos)
        << FromQ(frm.lbNote->text());
    EXPECT_EQ(frm.PageControl1->currentIndex(), kPageMessageList);
    EXPECT_FALSE(frm.Button1->isEnabled());
    EXPECT_EQ(frm.lvDataPopup, frm.pmDataHome);
    // As wide as the note strip needs to show the listing's note whole.
    frm.resize(1920, 800);
    for (int c = 0; c < frm.MessageList()->Model()->columnCount(); ++c)
      frm.MessageList()->Report()->resizeColumnToContents(c);
    QApplication::processEvents();
    testing_support::save_screenshot(&frm, "frm_main_home_listing");
    frm.resize(1400, 800);

    // ---- "Остановить" while a long listing is read ----
    for (int i = 1; i <= 30; ++i) testing_support::write_file(inbox / ("s" + std::to_string(100 + i) + ".cms"), "x");
    PReg->ReadHead = false;
    // All four are set by hand so that the check after the run can show they were cleared.
    frm.SendPending = frm.RecvPending = frm.SendYielded = frm.RecvYielded = true;
    bool stopped = false;
    // The log's own change signal is used to press the button in the middle of the listing, at a
    // fixed point, with no timing involved.
    auto watch = QObject::connect(frm.SessionLog(), &QTextEdit::textChanged, [&] {
      // Pressing the button can add to the log and bring control back here, so the click is made
      // once.
      if (stopped) return;
      const QStringList lines = frm.SessionLog()->toPlainText().split(u'\n');
      int marker = -1;
      // The search does not stop at the first match: the log may hold earlier listings, and the
      // last match belongs to this one.
      for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(u"Сообщений в каталоге: 33"_qs)) marker = i;
      // Counts the lines after the marker: with the marker at index 10 and 14 lines in the log, 14
      // - 1 - 10 = 3, so three more lines have been written and the stop is requested.
      if (marker >= 0 && lines.size() - 1 - marker == 3) {
        stopped = true;
        frm.Button1->click();  // only while it is enabled
      }
    });
    frm.N42Click();
    // The handler refers to `stopped` and is of use for this one listing only, so it must not see
    // the later ones.
    QObject::disconnect(watch);
    EXPECT_TRUE(stopped);
    // What was read before the stop is kept and shown: 3 of the 33 entries.
    EXPECT_EQ(frm.HomeList.size(), 3u);
    EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 3);
    EXPECT_EQ(frm.MessageList()->ColumnCount(), 3);  // no sender and subject without headers
    // A request left standing would stop the next run at its start.
    EXPECT_FALSE(frm.State.StopRequested);
    EXPECT_FALSE(frm.SendPending || frm.RecvPending || frm.SendYielded || frm.RecvYielded);
    // Taken away again, because the later checks count on bob's three packages alone.
    for (int i = 1; i <= 30; ++i) fs::remove(inbox / ("s" + std::to_string(100 + i) + ".cms"));

    // ---- The boards, listed once, and a board's packages ----
    const fs::path desktop = StoreRoot() / "boards" / "$DESKTOP$";
    fs::create_directories(desktop / u8"Новости");
    fs::create_directories(desktop / u8"Объявления");
    // A board has two places on the store: a folder under $DESKTOP$ makes it appear in the list of
    // boards, while its packages lie in a folder whose name joins $DESKTOP$, the board and dwn
    // with # signs.
    const fs::path news = StoreRoot() / "boards" / platform::cp1251_to_utf8("$DESKTOP$#Новости#dwn");
    fs::remove_all(news);  // the demonstration's own file on it
    fs::create_directories(news);
    testing_support::write_file(news / "n1.cms", "board package");
    QTreeWidgetItem* boards = ItemOfRole(frm, kBoardsRole);
    ASSERT_NE(boards, nullptr);
    // Selecting the boards folder makes its children, so they can be counted right after this
    // line.
    frm.FolderTree()->setCurrentItem(boards);
    ASSERT_EQ(boards->childCount(), 2);
    QStringList listed{boards->child(0)->text(0), boards->child(1)->text(0)};
    listed.sort();
    EXPECT_EQ(listed, (QStringList{u"Новости"_qs, u"Объявления"_qs}));
    EXPECT_TRUE(boards->isExpanded());
    QApplication::processEvents();
    testing_support::save_screenshot(&frm, "frm_main_home_boards");
    // The two boards may come in either order, so the wanted one is chosen by its caption.
    QTreeWidgetItem* board = boards->child(0)->text(0) == u"Новости"_qs ? boards->child(0) : boards->child(1);
    frm.FolderTree()->setCurrentItem(board);
    ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 1);
    EXPECT_EQ(Column(frm, 0), std::vector<std::string>{"n1.cms"});
    // Selected a second time: nothing is listed again.
    frm.FolderTree()->setCurrentItem(boards);
    EXPECT_EQ(boards->childCount(), 2);

    // "Отправить файл на доску объявлений": the dialog in board mode with
    // the organisation as its one recipient.
    frm.FolderTree()->setCurrentItem(board);
    bool seen = false;
    // Must be set up before N62Click, which does not return until the dialog closes. A failed
    // assertion leaves only the lambda, so `seen` is checked separately to prove that a dialog was
    // shown at all.
    client_testing::WhileModal(
        [&](QWidget* dialog) {
          auto* prepare = qobject_cast<Tfrm_prepare*>(dialog);
          ASSERT_NE(prepare, nullptr);
          EXPECT_TRUE(prepare->BoardMode);
          EXPECT_EQ(prepare->prep.BoardName, "Новости");
          ASSERT_EQ(prepare->ListView2->topLevelItemCount(), 1);
          EXPECT_EQ(prepare->ListView2->topLevelItem(0)->text(0), u"Test Network.RU"_qs);
          EXPECT_FALSE(prepare->SpeedButton2->isEnabled());
        },
        &seen);
    frm.N62Click();
    EXPECT_TRUE(seen);
    // The same form is asked for again to show that board mode did not outlast the dialog.
    EXPECT_FALSE(frm.PrepareForm()->BoardMode);

    // ---- Deleting on the server: No lists again, Yes deletes ----
    PReg->ReadHead = true;
    // A new selection lists the directory again, now with headers, after the boards took over the
    // message list.
    frm.FolderTree()->setCurrentItem(ItemOfRole(frm, kHomeRole));
    ASSERT_EQ(frm.MessageList()->Model()->rowCount(), 3);
    frm.MessageList()->SelectRow(RowOf(frm, "h3.cms"));
    // The answer has to be waiting before the command asks. Clearing the record next makes the
    // count below cover this command alone.
    prompter_.Push(mb::kIdNo);
    prompter_.asked.clear();
    frm.DelFileClick();
    ASSERT_EQ(prompter_.asked.size(), 1u);
    // The number in brackets is the count of selected names, here 1.
    EXPECT_EQ(prompter_.asked[0].text, "[1] сообщений будет удалено с сервера! Продолжить ?");
    EXPECT_TRUE(fs::exists(inbox / "h3.cms"));
    // The row count holds after No as well, although the directory is listed again; that is why
    // h3.cms has to be selected anew for each attempt.
    EXPECT_EQ(frm.MessageList()->Model()->rowCount(), 3);
    // The Delete key on a listing asks the same.
    frm.MessageList()->SelectRow(RowOf(frm, "h3.cms"));
    prompter_.Push(mb::kIdNo);
    frm.lvDataKeyDown(Qt::Key_Delete, Qt::NoModifier);
    ASSERT_EQ(prompter_.asked.size(), 2u);
    EXPECT_EQ(prompter_.asked[1].text, prompter_.asked[0].text);
    EXPECT_TRUE(fs::exists(inbox / "h3.cms"));
    // No answer is pushed this time, and the prompter's own reply lets the deletion go ahead.
    frm.MessageList()->SelectRow(RowOf(frm, "h3.cms"));
    frm.DelFileClick();
    EXPECT_FALSE(fs::exists(inbox / "h3.cms"));
    // Listed again (the store keeps the deletion's receipt beside it).
    EXPECT_EQ(RowOf(frm, "h3.cms"), -1);
    // The remaining packages are looked up by name and not counted, because the receipt may add a
    // row of its own.
    ASSERT_GE(RowOf(frm, "h1.cms"), 0);
    ASSERT_GE(RowOf(frm, "h2.cms"), 0);
    EXPECT_NE(Transcript().find("= relayed receipt of h3.cms"), std::string::npos);
    EXPECT_EQ(frm.PageControl1->currentIndex(), kPageMessageList);

    // ---- Two selected packages fetched into the Inbox ----
    frm.MessageList()->SelectRow(RowOf(frm, "h1.cms"));
    // Select without a clearing flag adds the second row to the one already selected; another
    // SelectRow would not show a selection of two.
    frm.MessageList()->Selection()->select(frm.MessageList()->Model()->index(RowOf(frm, "h2.cms"), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(frm.MessageList()->SelectedCount(), 2);
    frm.DownloadFileClick();
    const fs::path db = fs::path(net_.user("alice").at("PELMORA_APP_DIR")) / "data" / "db_pelmora.qdb";
    std::string count;
    // Read with the sqlite3 program, so the check sees what was really stored and not what the
    // window shows. The Inbox is found by its role, and the sort gives the two subjects a fixed
    // order.
    EXPECT_EQ(testing_support::run_program({"sqlite3", db.string(),
                                            "select comment from msgs_tbl where parentid=(select id from folders_tbl "
                                            "where treeid=" + std::to_string(kInboxRole) + ") order by comment;"},
                                           &count),
              0);
    EXPECT_EQ(count, Cp1251ToUtf8("Годовой отчет\nПлан работ\n"));
    EXPECT_FALSE(frm.Busy);
    // Fetching reloads the folder that was selected and does not move to the Inbox.
    EXPECT_EQ(frm.SelectedFolder()->treeid, kHomeRole);
  });
}

// The commands' refusals, in the order they test.
TEST(HomeWindowCommands, RefusalsComeInTheirOrder) {
  client_testing::ClientWorld world;
  Tfrm_main frm;
  // Runs one command and returns the texts of all the boxes it raised. Comparing the whole vector
  // means that a second box would fail the test as much as a missing one. The record is cleared
  // only at the start, so the last box can still be examined afterwards.
  const auto asked = [&](const std::function<void()>& command) {
    world.prompter.asked.clear();
    command();
    std::vector<std::string> texts;
    for (const TPrompt& p : world.prompter.asked) texts.push_back(p.text);
    return texts;
  };
  using Texts = std::vector<std::string>;
  const std::string not_ready = "Операция недоступна в данный момент!";
  const std::string revoked = "Операция недоступна. Сертификат отозван либо просрочен.";
  const std::string new_certs = "Необходимо принять новые сертификаты!";
  const auto download = [&] { frm.DownloadFileClick(); };
  const auto board_send = [&] { frm.N62Click(); };
  // From here each step lifts the refusal just seen and so uncovers the next one in the command's
  // order.
  frm.Ready = false;
  EXPECT_EQ(asked(download), Texts{not_ready});
  frm.Ready = true;
  PReg->CanReq = 2;
  EXPECT_EQ(asked(download), Texts{revoked});
  // The board send reaches the same refusal through GuardCertificates, while the download tests
  // the state itself.
  EXPECT_EQ(asked(board_send), Texts{revoked});
  PReg->CanReq = 0;
  PReg->EXCHState = PReg->SIGNState = 100;
  PReg->NewCertsPending = true;
  EXPECT_EQ(asked(download), Texts{new_certs});
  EXPECT_EQ(asked(board_send), Texts{new_certs});
  PReg->NewCertsPending = false;
  // The container is cleared while the name is still set, so this message can only be about the
  // container; the next step swaps the two.
  PReg->LastClientCont.clear();
  EXPECT_EQ(asked(board_send), Texts{"Не задан ключевой контейнер пользователя !"});
  EXPECT_EQ(world.prompter.asked[0].caption, "Ошибка");
  EXPECT_EQ(world.prompter.asked[0].flags, mb::kIconError | mb::kSystemModal);
  PReg->LastClientCont = "alice";
  PReg->LastClientDN.clear();
  EXPECT_EQ(asked(board_send), Texts{"Не задано имя пользователя !"});
  // Another run holding Busy keeps the download out.
  MainState::RunGuard other = frm.State.TryBeginRun();
  // The text is the same as for a window that is not ready, but here Ready is true and the refusal
  // comes from TryBeginRun. The guard is declared after the window, so it is released before the
  // window is destroyed.
  EXPECT_EQ(asked(download), Texts{not_ready});
}

// After a run that brought updates the window shows the dialog on its
// lists; the board-file request only logs until the requests are bound.
TEST(HomeWindowCommands, TheUpdateDialogShowsTheOfferAgainstTheInstalledVersions) {
  client_testing::ClientWorld world;
  Tfrm_main frm;
  // One version is far above anything installed, the other is low, so the two entries must start
  // out differently: the first ticked, the second not.
  frm.UpdateList = {{"Pelmora5.exe", "99.99.99.999"}, {"readme.txt", "1.0"}};
  bool seen = false;
  client_testing::WhileModal(
      [&](QWidget* dialog) {
        auto* update = qobject_cast<Tfrm_update*>(dialog);
        ASSERT_NE(update, nullptr);
        ASSERT_EQ(update->CheckListBox1->count(), 2);
        EXPECT_EQ(update->CheckListBox1->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(update->CheckListBox1->item(1)->checkState(), Qt::Unchecked);
        EXPECT_TRUE(update->Button2->isEnabled());
        // Closes the dialog; without it ShowUpdateDialog would not return to the test.
        update->Button1->click();
      },
      &seen);
  frm.ShowUpdateDialog();
  EXPECT_TRUE(seen);
}

}  // namespace
