// The receive run against the test store server, the test PKI, slapd and the
// real library: alice's packages wait in bob's inbox on the server and bob's
// engine takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <utility>

#include "exchange/testing/package_surgery.h"
#include "exchange/testing/receive_world.h"
#include "foundation/code_pages.h"
#include "foundation/dn_helpers.h"
#include "foundation/message_path.h"
#include "foundation/traffic.h"

namespace {

using namespace receive_testing;
namespace fs = std::filesystem;

// Bytes that do not compress, so a package is as large as its member.
std::string Noise(size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

class ReceiveRun : public ::testing::Test {
 protected:
  void Start(const std::string& script = {}) {
    std::string error;
    ASSERT_TRUE(w.Start(&error, script)) << error;
    traffic_ = std::make_unique<TTraffic>(w.reg.Work() + "data\\traffic");
    old_traffic_ = std::exchange(Traffic, traffic_.get());
  }
  void TearDown() override {
    Traffic = old_traffic_;
    if (HasFailure()) {
      for (const auto& l : w.reg.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.reg.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
      if (w.server_) std::cerr << w.server().transcript();
    }
  }

  bool Logged(const std::string& part) const {
    const auto lines = w.reg.db.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  bool Paned(const std::string& text) const {
    const auto pane = w.reg.ui.PaneTexts();
    return std::find(pane.begin(), pane.end(), text) != pane.end();
  }
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines;
    std::error_code ec;
    const fs::path file = platform::store_disk_path(traffic_->DayFile());
    if (!fs::exists(file, ec)) return lines;
    const std::string bytes = testing_support::read_file(file);
    for (size_t at = 0; at < bytes.size();) {
      const size_t end = bytes.find("\r\n", at);
      // Without the "yyyy-mm-dd hh:nn:ss " in front.
      lines.push_back(bytes.substr(at + 20, end - at - 20));
      at = end == std::string::npos ? bytes.size() : end + 2;
    }
    return lines;
  }
  std::set<std::string> TempFiles() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(w.reg.FilesDisk() / "temp", ec)) out.insert(e.path().filename());
    return out;
  }
  size_t InFolder(int treeid) {
    size_t n = 0;
    for (const auto& row : w.Rows()) n += row[0] == std::to_string(w.FolderId(treeid));
    return n;
  }
  bool Run(int mode = 0) { return w.engine().ReceiveMessages(mode); }

  ReceiveWorld w;
  std::unique_ptr<TTraffic> traffic_;
  TTraffic* old_traffic_ = nullptr;
};

TEST_F(ReceiveRun, ThreePackagesFromAlice) {
  Start();
  std::vector<std::string> bytes;
  for (int i = 0; i < 3; ++i)
    bytes.push_back(w.Send("p" + std::to_string(i) + ".cms", kEnveloped | kSigned, "s" + std::to_string(i),
                           {{"f" + std::to_string(i) + ".txt", Noise(3000, static_cast<unsigned>(i))}}));
  ASSERT_TRUE(Run());

  const auto rows = w.Rows();
  ASSERT_EQ(rows.size(), 3u);
  const TVectorTreeStruct& inbox = *w.engine().Tree->FindByTreeId(1);
  ASSERT_EQ(inbox.messages.size(), 3u);
  std::vector<std::string> expected_journal;
  for (size_t i = 0; i < 3; ++i) {
    const TRecord& r = *inbox.messages[i];
    EXPECT_EQ(rows[i][0], std::to_string(inbox.id));
    EXPECT_EQ(r.subject, "s" + std::to_string(i));
    EXPECT_GT(r.datesend, 0);  // the listing's time
    EXPECT_EQ(testing_support::read_file(RegistrationWorld::Disk(r.messageDir + r.referens + ".cms")), bytes[i]);
    expected_journal.push_back("I [" + r.sender + "]\t" + std::to_string(bytes[i].size()) + "\t" + r.referens + ".cms");
    expected_journal.push_back("F \t\tf" + std::to_string(i) + ".txt");
  }
  EXPECT_EQ(Journal(), expected_journal);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(w.ServerNames().empty()) << w.server().transcript();
  EXPECT_EQ(w.window.confirmed, (std::vector<std::string>{"s0", "s1", "s2"}));
  EXPECT_TRUE(w.window.confirm_remote_set);
  EXPECT_TRUE(Paned("Пакетов в каталоге : 3"));
  EXPECT_TRUE(Paned("Прием пакета : p0.cms"));
  EXPECT_TRUE(Logged("]Принять [2] : p2.cms"));
  EXPECT_TRUE(Logged("]Прием завершен [3][3]"));
  EXPECT_TRUE(Logged("[HOME]["));
  EXPECT_EQ(w.window.list_views, (std::vector<int>{w.reg.state.CurrentPage}));
  // The connections stay for the next run.
  EXPECT_NE(w.engine().Arch->RecvRemote, nullptr);
  EXPECT_NE(w.engine().Arch->RecvUplLocal, nullptr);
}

TEST_F(ReceiveRun, EmptyInboxStopAndPendingSend) {
  Start();
  ASSERT_TRUE(Run());
  EXPECT_TRUE(Logged("]Пакетов в каталоге [0]"));
  EXPECT_TRUE(Logged("]Прием завершен [0][0]"));
  EXPECT_TRUE(w.Rows().empty());

  // One package under 20 names: with a send pending, positions 0 to 10 go.
  const std::string pkg = w.reg.Build("one.cms", kEnveloped | kSigned, "s", {{"a.txt", "x"}});
  ASSERT_FALSE(pkg.empty());
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%02d.cms", i);
    w.Serve(pkg, name);
  }
  MainState& st = w.reg.state;
  st.SendPending = true;
  ASSERT_TRUE(Run());
  EXPECT_EQ(w.Rows().size(), 11u);
  EXPECT_EQ(w.ServerNames().size(), 9u);
  EXPECT_TRUE(st.RecvYielded && st.RecvPending && st.SendPending);
  EXPECT_TRUE(Logged("]Прием завершен [20][11]"));

  // Stop: the five flags are cleared before the next package.
  st.StopRequested = st.SendYielded = true;
  ASSERT_TRUE(Run());
  EXPECT_EQ(w.Rows().size(), 11u);
  EXPECT_FALSE(st.StopRequested || st.RecvPending || st.SendPending || st.SendYielded || st.RecvYielded);
}

TEST_F(ReceiveRun, NewCertificatesPendingTakesOnlyCertificateReplies) {
  Start();
  w.Send("a.cms", kEnveloped | kSigned, "Письмо", {{"a.txt", "1"}});
  w.Send("b.cms", kEnveloped | kSigned, std::string(kCertificateReplySubject), {{"b.txt", "2"}});
  PReg->NewCertsPending = true;
  ASSERT_TRUE(Run());
  PReg->NewCertsPending = false;
  const auto rows = w.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Utf8ToCodePage(rows[0][2], kCodePageClient), kCertificateReplySubject);
  EXPECT_EQ(w.ServerNames(), (std::vector<std::string>{"a.cms"}));
  // alice is not the network's service address: no handler.
  EXPECT_TRUE(w.window.handled.empty());
}

TEST_F(ReceiveRun, FreeSpaceRule) {
  Start();
  const std::string bytes = w.Send("big.cms", kEnveloped | kSigned, "s", {{"a.txt", Noise(5000, 1)}});
  const uint64_t limit = 3 * bytes.size() + kReceiveSpareBytes;
  w.reg.files.free = limit;
  EXPECT_FALSE(Run());
  ASSERT_EQ(w.reg.ui.boxes.size(), 1u);
  EXPECT_EQ(w.reg.ui.boxes[0].text, "Невозможно принять сообщение. Недостаточно места на диске.");
  EXPECT_TRUE(w.Rows().empty());
  EXPECT_EQ(w.ServerNames(), (std::vector<std::string>{"big.cms"}));
  EXPECT_EQ(w.window.list_views.size(), 1u);  // the list is rebuilt on a failure too

  w.reg.files.free = limit + 1;
  EXPECT_TRUE(Run());
  EXPECT_EQ(w.Rows().size(), 1u);
  EXPECT_TRUE(w.ServerNames().empty());
}

// A cut transfer and a silent server renew the connections and take the
// package once; a server that keeps cutting ends the run after the bound.
TEST_F(ReceiveRun, LostConnectionsAreRenewedWithinTheBound) {
  struct Case {
    const char* script;
    bool result;
    size_t rows;
    const char* detail;  // of the failed copies, as the gateway logs them
    long failures;       // 1, or the first loss after three renewals
  } cases[] = {
      {"cut 3000\nstrikes 1\n", true, 1, "[2004][133]", 1},
      {"silence SEND\nstrikes 1\n", true, 1, "[2004][135]", 1},
      {"cut 3000\n", false, 0, "[2004][133]", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ReceiveWorld world;
    std::string error;
    ASSERT_TRUE(world.Start(&error, c.script)) << error;
    const std::string bytes = world.Send("cut.cms", kEnveloped | kSigned, "s", {{"a.txt", Noise(20000, 2)}});
    EXPECT_EQ(world.engine().ReceiveMessages(0), c.result);
    const auto lines = world.reg.db.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(std::string("QClient::Copy(cut.cms) ") + c.detail) != l.npos;
    }), c.failures) << [&] {
      std::string copies;
      for (const auto& l : lines)
        if (l.find("QClient::Copy(") != l.npos) copies += Cp1251ToUtf8(l) + "\n";
      return copies;
    }();
    const auto rows = world.Rows();
    ASSERT_EQ(rows.size(), c.rows) << world.server().transcript();
    if (c.rows) {
      const TRecord& r = *world.engine().Tree->FindByTreeId(1)->messages.at(0);
      EXPECT_EQ(r.errorFlag, 0);
      EXPECT_EQ(testing_support::read_file(RegistrationWorld::Disk(r.messageDir + r.referens + ".cms")), bytes);
      EXPECT_TRUE(world.ServerNames().empty());
    } else {
      EXPECT_EQ(world.ServerNames(), (std::vector<std::string>{"cut.cms"}));
    }
  }
}

TEST_F(ReceiveRun, SortingRulesAndErrors) {
  Start();
  // Two folders of the user's under the Inbox.
  std::vector<uint32_t> ids;
  {
    Tsqlite& db = *w.engine().Sqlite;
    db.Open(kMainDb);
    for (const char* name : {"Отчёты", "Алиса"}) {
      db.Exec("insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
              "(?,?,1,8,0,0,0)",
              {w.FolderId(1), Cp1251ToUtf8(name)});
      ids.push_back(static_cast<uint32_t>(db.LastInsertRowId()));
    }
    db.Close();
  }
  const uint32_t first = ids[0], second = ids[1];
  w.engine().Tree->LoadTreeSQL(1, kMainDb, std::nullopt);
  ASSERT_NE(w.engine().Tree->FindById(second), nullptr);
  // The DN forms differ: order, case and a trailing ";".
  const std::string alice_reordered = OrderDN(kAliceDn) + ";";
  w.window.sorts = {{"a", true, first, {"C=RU;O=Other;CN=x", kAliceDn}},
                    {"off", false, first, {kAliceDn}},
                    {"b", true, second, {alice_reordered}}};
  w.Send("one.cms", kEnveloped | kSigned, "s1", {{"a.txt", "1"}});
  ASSERT_TRUE(Run());
  ASSERT_EQ(w.Rows().size(), 1u);
  EXPECT_EQ(w.Rows()[0][0], std::to_string(second));
  EXPECT_EQ(w.engine().Tree->FindById(second)->messages.size(), 1u);
  EXPECT_TRUE(Logged("Для данного сообщения включена сортировка [b]"));

  // The later rule's folder is gone: the message stays in the Inbox.
  w.window.sorts[2].folderId = 999999;
  w.Send("two.cms", kEnveloped | kSigned, "s2", {{"b.txt", "2"}});
  ASSERT_TRUE(Run());
  EXPECT_EQ(InFolder(1), 1u);
  const std::string missing = "Сортировка не найдена, сообщение будет помещено в папку \"Входящие\"";
  EXPECT_TRUE(Paned(missing));

  // A registration that failed (no signature while signatures are
  // checked) is filed in Errors and shown in errLabel1.
  w.window.sorts.clear();
  PReg->CheckSGN = true;
  w.Send("three.cms", kEnveloped, "s3", {{"c.txt", "3"}});
  ASSERT_TRUE(Run());
  PReg->CheckSGN = false;
  EXPECT_EQ(InFolder(10), 1u);
  EXPECT_TRUE(w.reg.ui.errLabel1.starts_with("Ошибка приема (")) << w.reg.ui.errLabel1;
  EXPECT_EQ(w.engine().Tree->FindByTreeId(10)->messages.size(), 1u);
  EXPECT_TRUE(Logged("Сообщение помещено в ошибочные ["));
  EXPECT_EQ(w.window.confirmed, (std::vector<std::string>{"s1", "s2"}));
}

// A package that fails its checks and comes again under the same
// reference ends in Errors each time, beside the earlier copy's files.
TEST_F(ReceiveRun, FailedPackageDeliveredThreeTimesGivesThreeRowsInErrors) {
  Start();
  PReg->CheckSGN = true;
  const std::string pkg = w.reg.Build("bad.cms", kEnveloped, "unsigned", {{"c.txt", "same bytes"}});
  ASSERT_FALSE(pkg.empty());
  for (const char* name : {"r1.cms", "r2.cms", "r3.cms"}) w.Serve(pkg, name);
  ASSERT_TRUE(Run());
  EXPECT_EQ(InFolder(10), 3u);
  EXPECT_EQ(InFolder(1), 0u);
  // A damaged signature, twice, and a package cut short, twice.
  const std::string damaged = w.reg.Build("damaged.cms", kEnveloped | kSigned, "damaged", {{"e.txt", "e"}});
  ASSERT_TRUE(EditSignature(damaged, [](std::string b) {
    b[b.size() - 3] = static_cast<char>(b[b.size() - 3] ^ 0x01);
    return b;
  }));
  const std::string cut = w.reg.Build("cut.cms", kEnveloped | kSigned, "cut", {{"f.txt", std::string(5000, 'f')}});
  const fs::path cut_disk = RegistrationWorld::Disk(cut);
  fs::resize_file(cut_disk, fs::file_size(cut_disk) / 2);
  for (const char* name : {"d1.cms", "d2.cms"}) w.Serve(damaged, name);
  for (const char* name : {"c1.cms", "c2.cms"}) w.Serve(cut, name);
  ASSERT_TRUE(Run());
  PReg->CheckSGN = false;
  EXPECT_EQ(InFolder(10), 7u);
  EXPECT_EQ(InFolder(1), 0u);
  EXPECT_EQ(w.reg.Query("select m.id from msgs_tbl m join sign_tbl s on s.parentid=m.id where s.verify=0 and "
                        "m.parentid=" + std::to_string(w.FolderId(1)), 1).size(), 0u);
  EXPECT_FALSE(Logged("не помещено в ошибочные"));
  const auto lines = w.reg.db.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("Сообщение помещено в ошибочные [") != l.npos; }),
            7);
  // Each row of the unsigned package finds its own package and its
  // attachment.
  const std::string package_bytes = testing_support::read_file(RegistrationWorld::Disk(pkg));
  std::set<std::string> packages;
  for (const auto& row : w.reg.Query("select id, referens, datecreate from msgs_tbl where comment='unsigned'", 3)) {
    const std::string dir = MessageDirOf(w.reg.Work(), "", w.engine().Tree->FindByTreeId(10)->name,
                                         std::stoll(row[2]), row[1]);
    const std::string name = MessagePackageName(dir, row[1], static_cast<uint32_t>(std::stoul(row[0])));
    packages.insert(name);
    EXPECT_EQ(testing_support::read_file(RegistrationWorld::Disk(dir + name)), package_bytes);
    EXPECT_EQ(testing_support::read_file(RegistrationWorld::Disk(dir + "c.txt")), "same bytes");
  }
  EXPECT_EQ(packages.size(), 3u);
  EXPECT_TRUE(TempFiles().empty());
}

// A move into Errors that cannot be made is logged as failed; the message
// is not left among the received ones and its package waits for the next
// run.
TEST_F(ReceiveRun, FilingIntoErrorsThatFailsIsLoggedAndRetried) {
  Start();
  PReg->CheckSGN = true;
  w.Send("f.cms", kEnveloped, "unsigned", {{"d.txt", "d"}});
  // A file where the Errors folder's day folder would go.
  const std::string errors_dir =
      FolderFilesDir(w.reg.Work() + "data\\files\\", w.engine().Tree->FindByTreeId(10)->name);
  fs::create_directories(RegistrationWorld::Disk(errors_dir));
  const fs::path blocker = RegistrationWorld::Disk(errors_dir + MessageDay(std::time(nullptr)));
  testing_support::write_file(blocker, "in the way");
  ASSERT_TRUE(Run());
  EXPECT_TRUE(Logged("Сообщение не помещено в ошибочные ["));
  EXPECT_FALSE(Logged("Сообщение помещено в ошибочные ["));
  EXPECT_TRUE(w.Rows().empty());
  EXPECT_EQ(TempFiles(), (std::set<std::string>{"f.cms"}));

  fs::remove(blocker);
  ASSERT_TRUE(Run());
  PReg->CheckSGN = false;
  EXPECT_EQ(InFolder(10), 1u);
  EXPECT_EQ(w.Rows().size(), 1u);
  EXPECT_TRUE(TempFiles().empty());
}

// Which messages are answered by a delivery confirmation, and a received
// confirmation is stored and deleted for good.
TEST_F(ReceiveRun, ConfirmationRuleAndReceivedConfirmation) {
  Start();
  struct Case {
    int32_t flags;
    std::string subject;
  } cases[] = {{3, "flags 3"}, {7, "flags 7"}, {0x13, "flags 0x13"}, {0x0B, "flags 0x08"},
               {3, std::string(kUpdateReplySubject)}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string pkg = w.reg.Build("c" + std::to_string(n) + ".cms", kEnveloped | kSigned, c.subject,
                                        {{"f" + std::to_string(n) + ".txt", std::to_string(n)}});
    ASSERT_FALSE(pkg.empty());
    ASSERT_TRUE(PatchMainHeader(pkg, [&](quenby::ContainerMainHeader& h) { h.flags = static_cast<uint8_t>(c.flags); }));
    w.Serve(pkg, "c" + std::to_string(n++) + ".cms");
  }
  const std::string conf =
      w.reg.Build("conf.cms", kEnveloped | kSigned, std::string(kConfirmationSubject), {{"c.txt", "confirmation"}});
  w.Serve(conf, "zconf.cms");
  ASSERT_TRUE(Run());
  EXPECT_EQ(w.window.confirmed, (std::vector<std::string>{"flags 3", "flags 7"}));
  // The update reply from a stranger is logged as received but not applied.
  EXPECT_TRUE(Logged("Принято обновление"));
  EXPECT_TRUE(w.window.handled.empty());
  // The confirmation: stored from its temporary copy, then gone.
  ASSERT_EQ(w.window.conf_packages.size(), 1u);
  EXPECT_EQ(w.window.conf_packages[0], w.reg.Work() + "data\\files\\temp\\zconf.cms");
  EXPECT_TRUE(w.window.conf_package_present[0]);
  EXPECT_EQ(w.Rows().size(), 5u);
  const auto journal = Journal();
  ASSERT_FALSE(journal.empty());
  EXPECT_TRUE(journal.back().ends_with("\tCONFIRMATION")) << journal.back();
  EXPECT_TRUE(journal.back().starts_with("I [")) << journal.back();
  EXPECT_TRUE(w.ServerNames().empty());
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ReceiveRun, ServiceRepliesFromAStrangerReachNoHandler) {
  Start();
  int n = 0;
  for (std::string_view s : {kCertificateReplySubject, kBookReplySubject, kStatusReplySubject, kUpdateReplySubject})
    w.Send("r" + std::to_string(n) + ".cms", kEnveloped | kSigned, std::string(s),
           {{"r" + std::to_string(n++) + ".txt", "x"}});
  w.reg.state.UpdatesArrived = true;
  ASSERT_TRUE(Run());
  EXPECT_TRUE(w.window.handled.empty());
  // Each stays an ordinary message in the Inbox.
  EXPECT_EQ(InFolder(1), 4u);
  EXPECT_EQ(w.engine().Tree->FindByTreeId(1)->messages.size(), 4u);
  EXPECT_TRUE(Logged("Ответ на запрос не от службы сети"));
  // The update dialog comes once, after the walk.
  EXPECT_EQ(w.window.update_dialogs, 1);
  EXPECT_FALSE(w.reg.state.UpdatesArrived);
}

TEST_F(ReceiveRun, HomeDirectoryRowsAreTakenByName) {
  Start();
  for (int i = 0; i < 3; ++i)
    w.Send("h" + std::to_string(i) + ".cms", kEnveloped | kSigned, "h" + std::to_string(i),
           {{"h" + std::to_string(i) + ".txt", std::to_string(i)}});
  // The listing shows four rows; the user selected the first and the last,
  // a row whose name is no single file name and a position the list no
  // longer has.
  for (const auto& [name, date] : std::vector<std::pair<std::string, int32_t>>{
           {"h0.cms", 1700000100}, {"h1.cms", 1}, {"../h1.cms", 2}, {"h2.cms", 1700000000}}) {
    auto row = std::make_unique<THomeTbl>();
    row->name = name;
    row->size = 10;
    row->sendDate = date;
    w.engine().HomeList.push_back(std::move(row));
  }
  w.window.selected = {0, 2, 3, 7};
  ASSERT_TRUE(Run(1));
  const auto& inbox = w.engine().Tree->FindByTreeId(1)->messages;
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0]->subject, "h0");
  EXPECT_EQ(inbox[0]->datesend, 1700000100);
  EXPECT_EQ(inbox[1]->subject, "h2");
  EXPECT_EQ(inbox[1]->datesend, 1700000000);
  EXPECT_EQ(w.ServerNames(), (std::vector<std::string>{"h1.cms"}));
  EXPECT_TRUE(Logged("[LIST]["));
}

TEST_F(ReceiveRun, ManualEntryAndLoadingFiles) {
  Start();
  w.Send("m.cms", kEnveloped | kSigned, "m", {{"m.txt", "m"}});
  w.engine().ReceiveByHand();
  EXPECT_EQ(w.Rows().size(), 1u);
  EXPECT_EQ(w.reg.ui.controlSwitches, (std::vector<bool>{false, true}));
  EXPECT_EQ(w.reg.ui.currentPage, kPageMessageList);
  EXPECT_TRUE(w.reg.ui.listTabVisible);
  EXPECT_EQ(w.reg.ui.transferPosition, 0);
  EXPECT_EQ(w.reg.ui.StatusText(TStatusBar::List, 2), "");
  EXPECT_FALSE(w.reg.state.Busy);
  EXPECT_TRUE(Logged("---Прием завершен---"));

  // "Загрузить": two files registered, left as they are, no journal lines.
  const size_t journal = Journal().size();
  const std::string one = w.reg.Build("l1.cms", kEnveloped | kSigned, "l1", {{"l1.txt", "1"}});
  const std::string two = w.reg.Build("l2.cms", kEnveloped | kSigned, "l2", {{"l2.txt", "2"}});
  const std::string one_bytes = testing_support::read_file(RegistrationWorld::Disk(one));
  w.window.files = {one, two};
  w.engine().LoadPackageFiles();
  EXPECT_EQ(w.Rows().size(), 3u);
  EXPECT_EQ(testing_support::read_file(RegistrationWorld::Disk(one)), one_bytes);
  EXPECT_TRUE(fs::exists(RegistrationWorld::Disk(two)));
  EXPECT_EQ(Journal().size(), journal);
  EXPECT_EQ(w.window.confirmed, (std::vector<std::string>{"m", "l1", "l2"}));
  EXPECT_TRUE(Logged("]Прием завершен [0][0]"));

  // Not ready: refused with the box, nothing runs.
  w.reg.state.Ready = false;
  w.engine().ReceiveByHand();
  EXPECT_EQ(w.reg.ui.boxes.back().text, "Операция недоступна в данный момент!");
  EXPECT_FALSE(w.engine().ReceiveMessages(0));
}

}  // namespace
