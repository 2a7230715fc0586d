// bob's home directory and the bulletin boards on build/bin/teststore over
// the real library: listings with and without the packages' headers, the
// stop, the boards as folders, deletion (refused by the store's fault
// script, answered No, and done, with the sender's "DELETE" receipt) and the
// look-up of a file on a board.
#include "exchange/home_directory.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "exchange/testing/receive_world.h"
#include "platform/cp1251.h"

namespace {

using namespace receive_testing;
namespace fs = std::filesystem;

// With board false the folder name is just a label for the log, the pane and the note, so it does
// not steer what is listed.
constexpr char kHomeName[] = "Домашний каталог на сервере";

// What the listing showed.
struct RecordingView : IHomeListingView {
  void SetNote(const std::string& text) override { note = text; }
  void ShowHeaders(bool visible) override { headers.push_back(visible); }
  void AddListingColumns(bool read_head) override { columns.push_back(read_head); }
  // Counted rather than flagged, so a test can tell one ended listing from two, or from a refusal
  // that never got that far.
  void ListingEnded(bool) override { ++ended; }
  std::string note;
  std::vector<bool> headers, columns;
  int ended = 0;
};

class HomeDirectory : public ::testing::Test {
 protected:
  // Has to come first in a test. It gives bob the name that OrgAddress needs and the container
  // that DeleteFromServer asks for; tests of refusals clear them again afterwards. The script
  // holds the store's faults and is empty for a store that behaves.
  void Start(const std::string& script = {}) {
    std::string error;
    if (!w.Start(&error, script)) QUENBY_PEER_MISSING() << error;
    TPReg& reg = *PReg;
    reg.LastClientDN = kBobDn;
    reg.LastClientCont = "bob";
    reg.VersionCaption = "Pelmora 5";
    reg.UpdateDSK = "Обновления";
  }
  TExchangeEngine& engine() { return w.engine(); }
  THeadlessUi& ui() { return w.reg.ui; }

  // LoadHomeCat appends and leaves freeing the earlier rows to its caller, hence the clear.
  bool List(const std::string& folder = kHomeName, bool board = false) {
    engine().HomeList.clear();
    return THomeDirectory(engine()).LoadHomeCat(folder, board, view);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& row : w.reg.engine.HomeList) out.push_back(row->name);
    return out;
  }
  // Null when no row has that name. The pointer is good until the next List, which frees the rows.
  const THomeTbl* Row(const std::string& name) const {
    for (const auto& row : w.reg.engine.HomeList)
      if (row->name == name) return row.get();
    return nullptr;
  }
  bool Logged(const std::string& part) const {
    const auto lines = w.reg.db.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  // rfind with position 0 matches at the start of a line only. The tests count "> DONE" this way
  // to see how many connections were closed.
  size_t Transcribed(const std::string& prefix) const {
    const auto lines = w.server_->transcript_lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // Board names are held in cp1251 here, as the engine uses them, while the path on disk is built
  // from UTF-8.
  fs::path Board(const std::string& cp1251_name) const {
    return w.server_->root() / "boards" / platform::cp1251_to_utf8(cp1251_name);
  }
  // alice uploads a package to bob through her "upl"; the store routes it
  // into his inbox and remembers her as its sender.
  void Upload(const std::string& name, const std::string& subject) {
    const std::string package = w.reg.Build(name, kEnveloped | kSigned, subject, {{"a.txt", "text"}});
    ASSERT_FALSE(package.empty());
    TGatewaySettings& a = w.reg.alice_cfg;
    // Taken from the engine's settings, so alice talks to the same store as bob.
    a.LastSPort = engine().GatewayConfig.LastSPort;
    a.LastLWait = 10;
    a.LastSWait = 60;
    TCArch& arch = *w.reg.alice;
    QcHandle remote = nullptr, local = nullptr;
    // Store directory 1 is the upload side; the code under test opens 0 and 2.
    ASSERT_EQ(arch.OpenRemote(remote, "Test Network.RU", 1, nullptr), 0);
    // Cuts the path at its last backslash: "out\d1.cms" gives "out", the directory in which Copy
    // then finds the bare name.
    ASSERT_EQ(arch.OpenLocal(local, package.substr(0, package.rfind('\\'))), 0);
    uint32_t detail = 0;
    // EXPECT instead of ASSERT, so both connections are still closed when the copy fails.
    EXPECT_EQ(arch.Copy(remote, local, name, detail, true), 0) << detail;
    arch.CloseConnection(remote);
    arch.CloseConnection(local);
  }

  ReceiveWorld w;
  RecordingView view;
};

// Lists the same inbox twice, with ReadHead on and then off, so the difference in rows and columns
// comes from that setting alone.
TEST_F(HomeDirectory, ListsPackagesWithTheirSendersAndSubjectsWhileHeadersAreRead) {
  Start();
  w.Send("a1.cms", kEnveloped | kSigned, "Годовой отчет");
  w.Send("a2.cms", kEnveloped | kSigned, "План");
  // Not a package, so its header read fails while its name and size can still be listed.
  testing_support::write_file(w.Inbox() / "broken.cms", "not a package");

  PReg->ReadHead = true;
  ASSERT_TRUE(List());
  std::vector<std::string> names = Names();
  // Sorted because the test does not depend on the order in which the store lists files.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a1.cms", "a2.cms", "broken.cms"}));
  const THomeTbl* a1 = Row("a1.cms");
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a1->sender, "АЛИСА ИВАНОВА");
  EXPECT_EQ(a1->subject, "Годовой отчет");
  EXPECT_EQ(static_cast<uint64_t>(a1->size), fs::file_size(w.Inbox() / "a1.cms"));
  EXPECT_GT(a1->sendDate, 0);
  EXPECT_EQ(Row("a2.cms")->subject, "План");
  // A header that cannot be read leaves the row without sender and subject.
  EXPECT_EQ(Row("broken.cms")->sender, "");
  EXPECT_EQ(Row("broken.cms")->subject, "");
  // Two traces of the one failed header: the library's own entry, and the engine's line with row
  // number, name and code.
  EXPECT_TRUE(Logged("] GetInfoEx"));
  EXPECT_TRUE(Logged("broken.cms "));
  EXPECT_EQ(view.headers, std::vector<bool>{true});
  EXPECT_EQ(view.columns, std::vector<bool>{true});
  EXPECT_EQ(view.ended, 1);
  // Only the start is compared; what follows the colon is the store's banner.
  EXPECT_EQ(view.note.rfind(std::string("Pelmora 5 -> ") + kHomeName + " : ", 0), 0u) << view.note;
  EXPECT_TRUE(Logged("Сообщений в каталоге [3]"));
  EXPECT_TRUE(Logged("Имя вышестоящего узла по имени пользователя :Test Network.RU"));
  const std::vector<std::string> pane = ui().PaneTexts();
  EXPECT_NE(std::find(pane.begin(), pane.end(), std::string(kHomeName) + " : Обновление списка пакетов"), pane.end());
  EXPECT_NE(std::find(pane.begin(), pane.end(), "Сообщений в каталоге: 3"), pane.end());
  // The maximum was 3 during the listing, so 100 and 0 show that the gauge was reset.
  EXPECT_EQ(ui().transferMax, 100);
  EXPECT_EQ(ui().transferPosition, 0);

  // Without headers: the three columns, no senders or subjects.
  PReg->ReadHead = false;
  // Forgets the first listing, so columns holds a single entry again.
  view = {};
  ASSERT_TRUE(List());
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_EQ(Row("a1.cms")->sender, "");
  EXPECT_EQ(Row("a1.cms")->subject, "");
  EXPECT_EQ(view.columns, std::vector<bool>{false});
  // Each listing opened its own connection and closed it.
  EXPECT_EQ(Transcribed("> DONE"), 2u) << w.server_->transcript();
}

TEST_F(HomeDirectory, AnEmptyDirectoryShowsNoHeadersAndStillSucceeds) {
  Start();
  // The inbox exists but holds nothing, so the listing itself succeeds with zero entries.
  fs::create_directories(w.Inbox());
  ASSERT_TRUE(List());
  EXPECT_TRUE(engine().HomeList.empty());
  EXPECT_EQ(view.headers, std::vector<bool>{false});
  EXPECT_EQ(view.ended, 1);
}

TEST_F(HomeDirectory, StopKeepsTheRowsReadAndClearsTheExchangeFlags) {
  Start();
  fs::create_directories(w.Inbox());
  for (int i = 1; i <= 6; ++i) testing_support::write_file(w.Inbox() / ("p" + std::to_string(i) + ".cms"), "x");
  MainState& s = w.reg.state;
  // All four are raised beforehand, so the test can see the stop take them down.
  s.SendPending = s.RecvPending = s.SendYielded = s.RecvYielded = true;
  bool pressed = false;
  // LoadHomeCat pumps before each row and writes the row's name to the pane after reading it. The
  // fourth pump therefore finds p1 to p3 in some order and raises the stop, and the fourth row is
  // not read. pressed keeps the stop from being raised again once the engine has cleared it.
  ui().on_pump = [&] {
    // "Остановить" once the third package went past.
    const auto pane = ui().PaneTexts();
    if (!pressed &&
        std::count_if(pane.begin(), pane.end(), [](const std::string& t) { return t.rfind("p", 0) == 0; }) == 3)
      s.StopRequested = pressed = true;
  };
  // A stopped listing still counts as completed.
  ASSERT_TRUE(List());
  // The lambda holds references to locals of this test, so it is taken out before they go.
  ui().on_pump = nullptr;
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_FALSE(s.StopRequested);
  EXPECT_FALSE(s.SendPending || s.RecvPending || s.SendYielded || s.RecvYielded);
  EXPECT_EQ(Transcribed("> DONE"), 1u);
}

TEST_F(HomeDirectory, BoardsAreListedOnceAsFoldersAndABoardShowsItsPackages) {
  Start();
  // The folders below $DESKTOP$ are what the list of boards returns. A board's packages lie
  // elsewhere, in a directory named by BoardDirectory, so each of the two is set up.
  for (const char* board : {"Новости", "Обновления"}) fs::create_directories(Board("$DESKTOP$") / platform::cp1251_to_utf8(board));
  fs::create_directories(Board(BoardDirectory("Новости")));
  testing_support::write_file(Board(BoardDirectory("Новости")) / "n1.cms", "board package");

  TVectorTree& tree = *engine().Tree;
  tree.ShowTree();
  TVectorTreeStruct* boards = tree.FindByTreeId(kTreeBoards);
  ASSERT_NE(boards, nullptr);
  // ShowTree has already filled the view, so the boards are checked as two more items than before.
  const size_t items = w.view.items.size();
  ASSERT_TRUE(THomeDirectory(engine()).LoadDesktopFolders(boards));
  ASSERT_EQ(boards->children.size(), 2u);
  std::vector<std::string> names;
  for (const auto& board : boards->children) {
    names.push_back(board->name);
    EXPECT_EQ(board->id, kBoardNodeId);
    // Written as a number, so a changed kTreeBoards would show up here.
    EXPECT_EQ(board->treeid, 9);
    EXPECT_EQ(board->treestate, 1);
    EXPECT_EQ(board->imgid, 1);
    EXPECT_EQ(board->dbName, "data\\db_pelmora.qdb");
    ASSERT_NE(board->treeNode, nullptr);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Новости", "Обновления"}));
  ASSERT_EQ(w.view.items.size(), items + 2);
  EXPECT_EQ(w.view.items.back().image, 1);
  EXPECT_EQ(w.view.items.back().data, boards->children.back().get());
  // The recording view's handles are an item's index plus one: a parent index of 4 belongs to the
  // handle 5.
  EXPECT_EQ(w.view.items.back().parent + 1, static_cast<int>(reinterpret_cast<intptr_t>(boards->treeNode)));
  EXPECT_FALSE(w.view.expanded.empty());
  // The log counts from 0, so this is the second board.
  EXPECT_TRUE(Logged("Desktop 1 ["));

  // A second selection lists nothing again.
  EXPECT_FALSE(THomeDirectory(engine()).LoadDesktopFolders(boards));
  EXPECT_EQ(boards->children.size(), 2u);
  // Still one, as the second call returned on finding children, before it opened anything.
  EXPECT_EQ(Transcribed("> DONE"), 1u);

  ASSERT_TRUE(List("Новости", true));
  EXPECT_EQ(Names(), std::vector<std::string>{"n1.cms"});
  EXPECT_EQ(Transcribed("> CDIR $DESKTOP$#Новости#dwn"), 1u) << w.server_->transcript();
}

TEST_F(HomeDirectory, TheStoresRefusalOfTheFirstDeletesNothing) {
  // The store answers the deletion with a refusal, which reaches the engine as detail 132.
  Start("kill 550\n");
  w.Send("a1.cms");
  w.Send("a2.cms");
  int rebuilt = 0;
  const TServerDeletion done =
      THomeDirectory(engine()).DeleteFromServer({"a1.cms", "a2.cms"}, false, "", [&] { ++rebuilt; });
  // The question, which the prompter answers with Yes because nothing is scripted, and then the
  // error box.
  ASSERT_EQ(ui().boxes.size(), 2u);
  EXPECT_EQ(ui().boxes[0].text, "[2] сообщений будет удалено с сервера! Продолжить ?");
  EXPECT_EQ(ui().boxes[0].caption, "Сервер");
  EXPECT_EQ(ui().boxes[0].flags, mb::kYesNo | mb::kIconWarning | mb::kSystemModal);
  EXPECT_EQ(ui().boxes[1].text, "Запрещено удаление с сервера!");
  EXPECT_EQ(ui().boxes[1].caption, "Ошибка");
  EXPECT_EQ(done.failure, "Запрещено удаление с сервера!");
  EXPECT_EQ(rebuilt, 1);
  EXPECT_TRUE(fs::exists(w.Inbox() / "a1.cms"));
  EXPECT_TRUE(fs::exists(w.Inbox() / "a2.cms"));
  // One attempt for two names: the refusal ended the loop before a2.cms was tried.
  EXPECT_EQ(Transcribed("> KILL"), 1u);
  bool denied = false;
  for (const auto& line : ui().pane) denied = denied || (line.text == "Отказано в доступе!" && line.color == clRed);
  EXPECT_TRUE(denied);
  // The log line starts with the return code in brackets, so just the detail after it is matched.
  EXPECT_TRUE(Logged("[132] Отказано в доступе!"));
  EXPECT_EQ(ui().currentPage, kPageMessageList);
  EXPECT_TRUE(ui().controlsEnabled);
}

TEST_F(HomeDirectory, AnsweringNoDeletesNothingAndListsAgain) {
  Start();
  w.Send("a1.cms");
  // A scripted answer goes before the prompter's default, which would be Yes for this question.
  ui().OwnPrompter().Push(mb::kIdNo);
  int rebuilt = 0;
  THomeDirectory(engine()).DeleteFromServer({"a1.cms"}, false, "", [&] { ++rebuilt; });
  EXPECT_EQ(rebuilt, 1);
  EXPECT_TRUE(fs::exists(w.Inbox() / "a1.cms"));
  // The question comes before OpenRemote, so No leaves the store without a single login. rebuild
  // is a mere counter here and lists nothing.
  EXPECT_EQ(Transcribed("> USER"), 0u);
}

TEST_F(HomeDirectory, ADeletedPackageGivesItsSenderTheDeleteReceipt) {
  Start();
  // Uploaded by alice and not just placed in the inbox, because the receipt goes to the sender the
  // store remembers.
  Upload("d1.cms", "Удаляемое");
  ASSERT_TRUE(fs::exists(w.Inbox() / "d1.cms")) << w.server_->transcript();
  const fs::path alice_in = w.server_->user_folder(kAliceDn, "dwn");
  std::error_code ec;
  // With an error code the iterator becomes the end iterator when the folder does not exist, so
  // the count is 0 instead of an exception.
  const auto before = std::distance(fs::directory_iterator(alice_in, ec), fs::directory_iterator());
  int rebuilt = 0;
  const TServerDeletion done =
      THomeDirectory(engine()).DeleteFromServer({"d1.cms"}, false, "", [&] { ++rebuilt; });
  EXPECT_TRUE(done.failure.empty()) << done.failure;
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(rebuilt, 1);
  EXPECT_FALSE(fs::exists(w.Inbox() / "d1.cms"));
  EXPECT_TRUE(Logged("Сообщение удалено"));
  EXPECT_EQ(Transcribed("= relayed receipt of d1.cms"), 1u) << w.server_->transcript();
  // Exactly one new file in alice's folder: the receipt.
  EXPECT_EQ(std::distance(fs::directory_iterator(alice_in, ec), fs::directory_iterator()), before + 1);
}

TEST_F(HomeDirectory, FindOnBoardMatchesTheExactName) {
  Start();
  fs::create_directories(Board(BoardDirectory("Обновления")));
  testing_support::write_file(Board(BoardDirectory("Обновления")) / "Pelmora5.exe", "new");
  THomeDirectory home(engine());
  EXPECT_TRUE(home.FindOnBoard("Обновления", "Pelmora5.exe"));
  EXPECT_FALSE(home.FindOnBoard("Обновления", "pelmora5.exe"));
  EXPECT_FALSE(home.FindOnBoard("Обновления", "libquenby.dll"));
  EXPECT_TRUE(ui().boxes.empty());
  // One connection for each of the three look-ups, closed whether or not the file was found.
  EXPECT_EQ(Transcribed("> DONE"), 3u);

  // Without a name OrgAddress throws a text, so this look-up ends in a box and opens no
  // connection.
  PReg->LastClientDN.clear();
  EXPECT_FALSE(home.FindOnBoard("Обновления", "Pelmora5.exe"));
  ASSERT_EQ(ui().boxes.size(), 1u);
  EXPECT_EQ(ui().boxes[0].text, "Не задано имя пользователя !");
  EXPECT_EQ(ui().boxes[0].caption, "Домашний каталог");
  EXPECT_EQ(ui().boxes[0].flags, mb::kIconError | mb::kSystemModal);
}

TEST_F(HomeDirectory, RefusalsReachNoServer) {
  Start();
  THomeDirectory home(engine());
  // A revoked or expired certificate.
  PReg->CanReq = 2;
  EXPECT_FALSE(List());
  EXPECT_FALSE(home.LoadDesktopFolders(engine().Tree->FindByTreeId(kTreeBoards)));
  // The callback fails the test if it runs: rebuild is due only once the question was answered.
  home.DeleteFromServer({"a1.cms"}, false, "", [] { FAIL() << "listed again"; });
  // One box from each of the three refused operations.
  ASSERT_EQ(ui().boxes.size(), 3u);
  for (const TPrompt& box : ui().boxes) EXPECT_EQ(box.text, "Операция недоступна. Сертификат отозван либо просрочен.");
  PReg->CanReq = 0;
  // Emptied so that the indexes below start again at 0.
  ui().boxes.clear();

  // New certificates to accept; no key container; no user name.
  PReg->NewCertsPending = true;
  home.DeleteFromServer({"a1.cms"}, false, "", [] { FAIL() << "listed again"; });
  // Each obstacle is removed before the next is set up, because the earlier test in
  // DeleteFromServer would otherwise hide the later one.
  PReg->NewCertsPending = false;
  PReg->LastClientCont.clear();
  home.DeleteFromServer({"a1.cms"}, false, "", [] { FAIL() << "listed again"; });
  PReg->LastClientCont = "bob";
  PReg->LastClientDN.clear();
  EXPECT_FALSE(List());
  // One, not two: the listing refused for the certificate returned before ListingEnded, the one
  // without a user name reached it.
  EXPECT_EQ(view.ended, 1);
  // Both boxes come from DeleteFromServer. LoadHomeCat writes a missing user name to the log and
  // opens no box.
  ASSERT_EQ(ui().boxes.size(), 2u);
  EXPECT_EQ(ui().boxes[0].text, "Необходимо принять новые сертификаты!");
  EXPECT_EQ(ui().boxes[1].text, "Не задан ключевой контейнер пользователя !");
  EXPECT_EQ(ui().boxes[1].caption, "Ошибка");
  EXPECT_TRUE(Logged("[ERROR] #Не задано имя пользователя ! frm_main::LoadHomeCat()"));
  // Each refusal came before OpenRemote, so the store saw no line at all.
  EXPECT_TRUE(w.server_->transcript_lines().empty());
}

}  // namespace
