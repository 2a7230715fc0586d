// The send run against the test store server: alice's engine sends packages
// built by the real library for bob, with the test PKI and a directory
// (slapd), through the organisation address "Test Network.RU".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>

#include "exchange/send_run.h"
#include "exchange/testing/registration_world.h"
#include "exchange/testing/store_send_window.h"
#include "foundation/testing/tree_fakes.h"
#include "foundation/dn_helpers.h"
#include "foundation/traffic.h"
#include "foundation/tree_rows.h"
#include "platform/clock.h"

namespace {

using namespace registration_testing;

// The process clock: the real one shifted by a test's offset.
std::atomic<int64_t> g_offset_ms{0};
// Milliseconds since the Unix epoch. The offset is added to a running clock, so time goes on after
// SetNow, and tests compare stored times with a tolerance or a lower bound.
int64_t ShiftedClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + g_offset_ms.load();
}
// Sets the process clock to a UTC time (the tests run in UTC).
void SetNow(int64_t seconds) {
  // Subtracting the offset in force from the shifted time gives the real time, so repeated calls
  // replace the offset instead of adding up. With the real clock at 1000 ms, SetNow(5) stores 4000
  // and ShiftedClock then gives 5000.
  g_offset_ms = seconds * 1000 - (ShiftedClock() - g_offset_ms.load());
}
// Works from calendar days without asking for a time zone, so the result does not depend on TZ.
// Utc(1970, 1, 2, 0, 0, 5) is 86400 + 5 = 86405.
int64_t Utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  const sys_days date = year(y) / month(mo) / day(d);
  return duration_cast<seconds>(date.time_since_epoch()).count() + h * 3600 + mi * 60 + s;
}

// Fixture for a whole send run. A test starts a store, prepares messages, edits their rows by SQL
// if it needs to, and then calls Load, so that the tree is read from the final rows. After Send it
// compares four places: the tree, the database, the journal file and the server's folders.
class SendRunPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The member tz_ has already put UTC into the environment when SetUp runs; the platform layer
    // has to read the zone again before local days and months are worked out.
    platform::reload_time_zone();
    g_offset_ms = 0;
    platform::set_clock_for_tests(&ShiftedClock);
    std::string error;
    ASSERT_TRUE(w.Start(&error)) << error;
    party_ = store_testing::store_server_party(w.pki_);
    ASSERT_FALSE(party_.container.empty());
    // Gives the organisation address the loopback address, on which StartStore puts its server.
    // The file must exist before the variable that names it is set for the gateway.
    testing_support::write_file(w.dir_.path() / "hosts", "Test Network.RU 127.0.0.1\n");
    hosts_ = std::make_unique<testing_support::ScopedEnv>("PELMORA_HOSTS", (w.dir_.path() / "hosts").string());
    // The engine's user is alice.
    TGatewaySettings& g = w.engine.GatewayConfig;
    g.LastClientDN = kAliceDn;
    g.LastClientCont = "alice";
    g.LastLWait = 10;
    g.LastSWait = 60;
    // The registry copy of the DN carries a closing semicolon, while the gateway's copy above has
    // none.
    PReg->LastClientDN = std::string(kAliceDn) + ";";
    PReg->LastClientCont = "alice";
    // The limit is off unless a test turns it on, and the counters start at zero because tests
    // compare them with exact sums of package sizes.
    PReg->TrafOut = false;
    PReg->TrafCountOut = 0;
    PReg->MonthTrafficUsed.fill(0);
    int32_t ext = 0;
    ASSERT_EQ(w.engine.Arch->SetVerifyExport("alice", nullptr, 0, 0, &ext), 0) << ext;
    settings_.work = w.Work();
    NewJournal();
  }
  // Also runs when SetUp stopped at a failed ASSERT, so the server and the gateway may not exist
  // yet and are checked first. The logs are printed for failed tests alone.
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& l : w.db.lines()) std::cerr << Cp1251ToUtf8(l) << "\n";
      for (const auto& l : w.ui.PaneTexts()) std::cerr << "pane: " << Cp1251ToUtf8(l) << "\n";
      if (server_) std::cerr << server_->transcript();
    }
    // The gateway closes its connections before the server goes.
    if (w.engine.Arch) w.engine.Arch->CloseConnections();
    // The global only borrows the journal that the fixture owns, so it is cleared before the
    // members are destroyed.
    Traffic = nullptr;
    platform::set_clock_for_tests(nullptr);
    g_offset_ms = 0;
  }

  // The journal as the main window makes it: its day is today's.
  void NewJournal() {
    // Both lines belong together: the assignment destroys the earlier journal, and Traffic points
    // to it until the next line. The day is taken when the journal is made, so a test that moves
    // the clock calls this after SetNow.
    journal_ = std::make_unique<TTraffic>(w.Work() + "data\\traffic");
    Traffic = journal_.get();
  }
  // A new server (the gateway's connections to an earlier one closed).
  void StartStore(const std::string& script = {}) {
    w.engine.Arch->CloseConnections();
    server_.reset();
    // Each server gets a folder of its own, numbered by servers_, so packages delivered to an
    // earlier one cannot satisfy a check on the current one.
    const fs::path work = w.dir_.path() / ("server" + std::to_string(++servers_));
    fs::create_directories(work);
    server_ = std::make_unique<store_testing::TestStore>(work, w.pki_, script, "127.0.0.1", 30, party_.container);
    ASSERT_GT(server_->port(), 0);
    // The port is known only once the server has started, so the gateway's setting is filled in
    // here and not in SetUp.
    w.engine.GatewayConfig.LastSPort = server_->port();
  }

  // A package from alice to bob registered in Prepared; its reference.
  std::string Prepare(const std::string& name, const std::vector<PlainFile>& files,
                      const std::string* board = nullptr) {
    // The package is enveloped and signed, then saved into folder 2. The checks are EXPECT because
    // ASSERT cannot leave a function that returns a value; a failed save gives an empty reference,
    // which later comparisons catch.
    const std::string package = w.Build(name, kEnveloped | kSigned, "subject " + name, files);
    EXPECT_FALSE(package.empty());
    auto r = w.Save(package, 2, 1, nullptr, false, 0, board);
    EXPECT_TRUE(r && !r->errorFlag);
    return r ? r->referens : std::string();
  }
  // n messages with one attachment each.
  std::vector<std::string> PrepareMany(int n) {
    // Attachment i is named a<i>.txt and holds 50 + i bytes. The references come back in creation
    // order, and tests compare this with the order in the folders.
    std::vector<std::string> refs;
    for (int i = 0; i < n; ++i)
      refs.push_back(Prepare("m" + std::to_string(i) + ".cms", {{"a" + std::to_string(i) + ".txt", std::string(50 + i, 'x')}}));
    return refs;
  }
  // The model as the main window loads it.
  void Load() {
    // The engine's pointer is cleared before the window it points to is destroyed, and set again
    // only after the tree is loaded. A new window also starts its counters afresh, so a test sees
    // just what its own run did.
    w.engine.SendWindow = nullptr;
    window_.reset();
    w.engine.Tree = std::make_unique<TVectorTree>(
        &view_, &columns_, TTreeServices{w.engine.Sqlite.get(), &w.engine.DbLock, &list_window_, &settings_});
    w.engine.Tree->LoadTreeSQL(1, kMainDb, std::nullopt);
    window_ = std::make_unique<send_testing::StoreSendWindow>();
    w.engine.SendWindow = window_.get();
  }
  // Folders are found by role number: 2 is Prepared, 3 is Sent and 10 is Errors. The result is
  // dereferenced without a check, so the tree must be loaded and hold that role.
  TVectorTreeStruct& Node(int role) { return *w.engine.Tree->FindByTreeId(role); }
  std::vector<std::string> Refs(int role) {
    std::vector<std::string> out;
    for (const auto& r : Node(role).messages) out.push_back(r->referens);
    return out;
  }
  // (parentid role, sign, datesend) of a message in the database.
  std::vector<std::string> Row(const std::string& referens) {
    // parentid is a folder's row id; the join turns it into the treeid, so tests can compare with
    // the role numbers that Node takes. All values come back as text, and an unknown reference
    // gives an empty vector.
    const auto rows = w.Query("select f.treeid, m.sign, m.datesend from msgs_tbl m join folders_tbl f on f.id = "
                              "m.parentid where m.referens='" + referens + "'",
                              3);
    return rows.empty() ? std::vector<std::string>() : rows.front();
  }
  // Looks in all three folders because a message changes folder during the run. The -1 for an
  // unknown reference cannot equal a real size, so the comparison using it fails.
  double Size(const std::string& referens) {
    for (int role : {2, 3, 10})
      for (const auto& r : Node(role).messages)
        if (r->referens == referens) return r->size;
    return -1;
  }
  fs::path JournalDisk(const std::string& day) const { return w.WorkDisk() / "data" / "traffic" / (day + ".log"); }
  // An absent file and an empty one both read as an empty string. A test that must tell them apart
  // checks the path itself.
  std::string Journal(const std::string& day) const {
    std::error_code ec;
    return fs::exists(JournalDisk(day), ec) ? testing_support::read_file(JournalDisk(day)) : std::string();
  }
  // Points into the current server's folders, so it needs StartStore first and changes meaning
  // after the next one.
  fs::path BobInbox(const std::string& referens) const {
    return server_->user_folder(kBobDn, "dwn") / (referens + ".cms");
  }
  // Compares whole lines, not parts of them, so the expected text has to include the brackets and
  // the running number.
  bool Logged(const std::string& text) const {
    const auto lines = w.db.lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  long LoggedCount(const std::string& text) const {
    const auto lines = w.db.lines();
    return std::count(lines.begin(), lines.end(), text);
  }
  // How often a line went to the log pane.
  long Paned(const std::string& text) const {
    const auto pane = w.ui.PaneTexts();
    return std::count(pane.begin(), pane.end(), text);
  }
  // Counts from 0, as the month arrays do, so May is 4. It reads the platform clock and therefore
  // follows SetNow.
  int Month() const {
    std::tm tm{};
    platform::local_time(platform::now_seconds(), tm);
    return tm.tm_mon;
  }

  // Declared first, so the zone is set before the world below is built and restored after it is
  // gone.
  testing_support::ScopedEnv tz_{"TZ", "UTC"};
  RegistrationWorld w;
  store_testing::Party party_;
  std::unique_ptr<testing_support::ScopedEnv> hosts_;
  std::unique_ptr<store_testing::TestStore> server_;
  int servers_ = 0;
  std::unique_ptr<TTraffic> journal_;
  tree_fakes::FakeTreeView view_;
  tree_fakes::FakeColumns columns_;
  tree_fakes::FakeWindow list_window_;
  tree_fakes::FakeSettings settings_;
  std::unique_ptr<send_testing::StoreSendWindow> window_;
};

TEST_F(SendRunPeer, EmptyPreparedFolderOpensNothingAndWritesNothing) {
  StartStore();
  Load();
  // A run with nothing to send succeeds and refreshes the window once. It opens no connection, and
  // even the journal's folder is not created.
  EXPECT_TRUE(w.engine.Send());
  EXPECT_EQ(server_->transcript(), "");
  EXPECT_EQ(w.engine.Arch->SendRemote, nullptr);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(w.WorkDisk() / "data" / "traffic", ec));
  EXPECT_EQ(window_->saved_widths, 1);
  EXPECT_EQ(window_->repaints, 1);
}

TEST_F(SendRunPeer, MessagesGoToSentWithTheirTimeJournalAndCounters) {
  const int64_t now = Utc(2026, 5, 14, 10, 20, 30);
  SetNow(now);
  // SetUp made its journal on the real day; this one has to belong to the day just set, or the
  // lines would go to another file.
  NewJournal();
  StartStore();
  const auto refs = PrepareMany(3);
  // The first one as registration stored it while it kept the envelope's
  // own entry of the sender among the recipients.
  w.Query("insert into rcp_tbl (parentid, rcpname) select id, '" + std::string(kAliceDn) +
          "' from msgs_tbl where referens='" + refs[0] + "'");
  // One recipient for each of the three messages, plus the row just added.
  ASSERT_EQ(w.Query("select rcpname from rcp_tbl", 1).size(), 4u);
  Load();
  std::string expected;
  double total = 0;
  // Builds the expected journal before the run, while the messages are still in Prepared. A
  // message gives two lines: "O" with the recipient in capitals, the size without decimals and the
  // file name, then "F" with the attachment.
  for (const auto& r : Node(2).messages) {
    char size[32];
    std::snprintf(size, sizeof size, "%.0f", r->size);
    // The time is compared below without its clock part. Bob alone is
    // charged: the sender's own entry is no recipient.
    expected += "O [" + tree_rows::UpperAnsi(OrderDN(kBobDn)) + "]";
    expected += std::string("\t") + size + "\t" + r->referens + ".cms\r\n";
    // The distance from the first element is the message's index i, which matches the a<i>.txt
    // that PrepareMany chose.
    expected += "F \t\ta" + std::to_string(&r - &Node(2).messages[0]) + ".txt\r\n";
    total += r->size;
  }
  PReg->TrafCountOut = 1000;
  // Index 4 is May, the month of the date set above. Both counters start at 1000 to show that the
  // run adds to them and does not overwrite them.
  PReg->MonthTrafficUsed[4] = 1000;

  ASSERT_TRUE(w.engine.Send());

  EXPECT_TRUE(Node(2).messages.empty());
  EXPECT_EQ(Refs(3), refs);
  std::string journal = Journal("2026-05-14");
  std::string bare;  // without the leading "yyyy-mm-dd hh:nn:ss "
  // Takes the time off each line. The date, a space, the time and a space are 10 + 1 + 8 + 1 = 20
  // characters; the date part is checked and the rest is kept together with its line feed.
  for (size_t pos = 0; pos < journal.size();) {
    const size_t end = journal.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    ASSERT_EQ(journal.compare(pos, 11, "2026-05-14 "), 0) << journal;
    bare += journal.substr(pos + 20, end + 1 - pos - 20);
    pos = end + 1;
  }
  EXPECT_EQ(bare, expected);
  EXPECT_DOUBLE_EQ(PReg->TrafCountOut, 1000 + total);
  EXPECT_DOUBLE_EQ(PReg->MonthTrafficUsed[4], 1000 + total);
  for (const std::string& ref : refs) {
    const auto row = Row(ref);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[0], "3");
    EXPECT_EQ(row[1], "0");
    // The sending time is stored in seconds, and the clock has run on since SetNow, so a margin of
    // 30 seconds is allowed.
    EXPECT_NEAR(std::stoll(row[2]), now, 30);
    std::error_code ec;
    EXPECT_TRUE(fs::exists(BobInbox(ref), ec)) << ref;
    EXPECT_FALSE(fs::exists(RegistrationWorld::Disk(TempFolder(w.engine.Files) + ref + ".cms"), ec));
    // The log numbers messages from 1 in sending order, hence the index plus one. The sender of
    // the first sent message serves for all, since all three come from the same user.
    EXPECT_TRUE(Logged("Сообщение " + ref + " [" + Node(3).messages[0]->sender + "] " +
                       std::to_string(1 + (std::find(refs.begin(), refs.end(), ref) - refs.begin())) +
                       " отправлено"));
  }
  std::error_code ec;
  EXPECT_FALSE(fs::exists(w.WorkDisk() / "data" / "traffic" / "traf.bkp", ec));
  EXPECT_EQ(Paned("Пакет отправлен."), 3);
}

TEST_F(SendRunPeer, MonthlyLimitRefusesAMessageThatReachesItExactly) {
  StartStore();
  const std::string ref = Prepare("limit.cms", {{"l.txt", "limit"}});
  Load();
  const double size = Size(ref);
  PReg->TrafOut = true;
  const int m = Month();
  // The limit is in megabytes of 1048576 bytes, the counters are in bytes.
  PReg->MonthTrafficLimit[static_cast<size_t>(m)] = 1;
  struct Case {
    double used;
    bool sent;
  };
  // Used plus size equal to the limit is refused, one byte less goes out. For a package of 3000
  // bytes, 1045576 used is refused and 1045575 is accepted. The refused case must come first,
  // because its message stays in Prepared and is the one the second case sends.
  for (const Case c : {Case{1048576 - size, false}, Case{1048576 - size - 1, true}}) {
    PReg->TrafCountOut = c.used;
    PReg->MonthTrafficUsed[static_cast<size_t>(m)] = c.used;
    w.ui.boxes.clear();
    // A refusal by the limit shows a box, but the run itself still counts as successful.
    EXPECT_TRUE(w.engine.Send());
    EXPECT_EQ(Node(c.sent ? 3 : 2).messages.size(), 1u) << c.used;
    if (c.sent) {
      EXPECT_TRUE(w.ui.boxes.empty());
      EXPECT_DOUBLE_EQ(PReg->MonthTrafficUsed[static_cast<size_t>(m)], c.used + size);
    } else {
      ASSERT_EQ(w.ui.boxes.size(), 1u);
      EXPECT_EQ(w.ui.boxes[0].text, "Сообщение " + ref + ".cms невозможно отправить. Исчерпан лимит.");
      EXPECT_EQ(w.ui.boxes[0].caption, "Отправка");
      EXPECT_EQ(w.ui.boxes[0].flags, mb::kIconWarning | mb::kSystemModal);
      EXPECT_DOUBLE_EQ(PReg->MonthTrafficUsed[static_cast<size_t>(m)], c.used);
      EXPECT_EQ(Row(ref)[0], "2");
    }
  }
}

TEST_F(SendRunPeer, PendingReceiveMakesTheRunYieldAfterElevenMessages) {
  StartStore();
  // One more than the run sends before it gives way, so exactly the last message is left over.
  const auto refs = PrepareMany(12);
  Load();
  w.state.RecvPending = true;
  EXPECT_TRUE(w.engine.Send());
  EXPECT_TRUE(w.state.SendYielded);
  // The yield leaves the send marked as pending, with the unsent message still in Prepared both in
  // the tree and in the database.
  EXPECT_TRUE(w.state.SendPending);
  EXPECT_EQ(Node(3).messages.size(), 11u);
  EXPECT_EQ(Refs(2), std::vector<std::string>{refs.back()});
  EXPECT_EQ(Row(refs.back())[0], "2");
}

// The first and third messages name the same sender in another order and with another separator,
// and both must match. The second one names bob.
TEST_F(SendRunPeer, SenderIsComparedInCanonicalFormAndAnotherUsersMessageStays) {
  StartStore();
  const auto refs = PrepareMany(3);
  const std::string reordered = "CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0, O=Test Network, C=RU";
  const std::string slashed = "/C=RU/O=Test Network/CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0";
  // send_from is stored as UTF-8.
  w.Query("update msgs_tbl set send_from='" + Cp1251ToUtf8(reordered) + "' where referens='" + refs[0] + "'");
  w.Query("update msgs_tbl set send_from='" + Cp1251ToUtf8(kBobDn) + "' where referens='" + refs[1] + "'");
  w.Query("update msgs_tbl set send_from='" + Cp1251ToUtf8(slashed) + "' where referens='" + refs[2] + "'");
  Load();
  // The wrong sender makes the result false but does not end the run: the third message, which
  // comes after it, is still sent.
  EXPECT_FALSE(w.engine.Send());
  EXPECT_EQ(Refs(2), std::vector<std::string>{refs[1]});
  EXPECT_EQ(Refs(3), (std::vector<std::string>{refs[0], refs[2]}));
  EXPECT_DOUBLE_EQ(PReg->TrafCountOut, Size(refs[0]) + Size(refs[2]));
  EXPECT_EQ(Paned("Неверный отправитель!"), 1);
  std::error_code ec;
  EXPECT_FALSE(fs::exists(BobInbox(refs[1]), ec));
}

// The package has been handed over, so the message moves to Sent, but with sign 1. The charge made
// for it is undone in all three places: the total, the month and the day's journal.
TEST_F(SendRunPeer, ReceiptReportingAnErrorGivesStatusOneAndTakesTheTrafficBack) {
  StartStore("receipt-error 5:0\n");
  const std::string ref = Prepare("err.cms", {{"e.txt", "error"}});
  Load();
  // The day's journal already holds a line, which the undo keeps.
  fs::create_directories(JournalDisk("x").parent_path());
  // Takes the day from the journal's own path, without folder and extension, so the test reads the
  // same file that the run writes.
  const std::string today = fs::path(platform::store_disk_path(journal_->DayFile())).filename().stem().string();
  testing_support::write_file(JournalDisk(today), "earlier line\r\n");
  PReg->TrafCountOut = 77;
  PReg->MonthTrafficUsed[static_cast<size_t>(Month())] = 77;
  EXPECT_TRUE(w.engine.Send());
  EXPECT_EQ(Row(ref)[0], "3");
  EXPECT_EQ(Row(ref)[1], "1");
  EXPECT_EQ(Node(3).messages.at(0)->sign, 1u);
  // One delivery state stored, for this message.
  EXPECT_EQ(LoggedCount("SetSign()"), 1);
  EXPECT_DOUBLE_EQ(PReg->TrafCountOut, 77);
  EXPECT_DOUBLE_EQ(PReg->MonthTrafficUsed[static_cast<size_t>(Month())], 77);
  EXPECT_EQ(Journal(today), "earlier line\r\n");
}

TEST_F(SendRunPeer, CutUploadIsSentOnceOnANewConnection) {
  StartStore("cut-upload 100\n");
  const std::string ref = Prepare("cut.cms", {{"c.txt", std::string(5000, 'c')}});
  Load();
  // Read before the run, since the message leaves folder 2 when it is sent.
  const std::string sender = Node(2).messages.at(0)->sender;
  EXPECT_TRUE(w.engine.Send());
  EXPECT_EQ(Row(ref)[0], "3");
  EXPECT_EQ(Row(ref)[1], "0");
  const std::string transcript = server_->transcript();
  size_t cuts = 0;
  for (size_t p = transcript.find("upload cut"); p != std::string::npos; p = transcript.find("upload cut", p + 1))
    ++cuts;
  EXPECT_EQ(cuts, 1u) << transcript;
  std::error_code ec;
  EXPECT_TRUE(fs::exists(BobInbox(ref), ec));
  // The second pass counts the message again, and only it is journalled.
  EXPECT_TRUE(Logged("Отправляется пакет : " + ref + ".cms [" + sender + "] 2"));
  EXPECT_TRUE(Logged("Сообщение " + ref + " [" + sender + "] 2 отправлено"));
  const std::string today = fs::path(platform::store_disk_path(journal_->DayFile())).filename().stem().string();
  const std::string journal = Journal(today);
  // The two lines are the "O" and "F" lines of one message; the pass that was cut leaves none
  // behind, and the total below holds the size once.
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2) << journal;
  EXPECT_DOUBLE_EQ(PReg->TrafCountOut, Size(ref));
}

// The first attempt may be followed by three new connections. With three cuts the fourth attempt
// gets through; with four cuts that one fails as well, and the message stays in Prepared without a
// charge.
TEST_F(SendRunPeer, ReconnectsForOneMessageAreBounded) {
  struct Case {
    int cuts;
    bool sent;
  };
  // The failing case comes last because its message stays in Prepared and a later run would pick
  // it up. The number of cuts also goes into the name and the content, so the two packages differ.
  for (const Case c : {Case{3, true}, Case{4, false}}) {
    StartStore("cut-upload 10 " + std::to_string(c.cuts) + "\n");
    const std::string ref = Prepare("again" + std::to_string(c.cuts) + ".cms",
                                    {{"g.txt", std::string(3000 + c.cuts, 'g')}});
    Load();
    PReg->TrafCountOut = 0;
    EXPECT_EQ(w.engine.Send(), c.sent) << c.cuts;
    EXPECT_EQ(Row(ref)[0], c.sent ? "3" : "2") << c.cuts;
    std::error_code ec;
    EXPECT_EQ(fs::exists(BobInbox(ref), ec), c.sent) << c.cuts;
    EXPECT_DOUBLE_EQ(PReg->TrafCountOut, c.sent ? Size(ref) : 0) << c.cuts;
    if (!c.sent) {
      EXPECT_EQ(w.engine.Arch->SendRemote, nullptr);
    }
  }
}

// A failure that is not a lost connection concerns one message alone: it goes to folder 10, its
// charge is taken back, and the run continues and still returns true. Two messages are needed to
// show that the second one is tried.
TEST_F(SendRunPeer, OtherCopyFailureFilesTheMessageIntoErrorsAndGoesOn) {
  StartStore("stor 167\n");
  const auto refs = PrepareMany(2);
  Load();
  PReg->TrafCountOut = 10;
  EXPECT_TRUE(w.engine.Send());
  EXPECT_EQ(Refs(10), refs);
  for (const std::string& ref : refs) EXPECT_EQ(Row(ref)[0], "10");
  EXPECT_TRUE(Logged("Сообщение помещено в ошибочные [" + refs[1] + "]"));
  // rfind with position 0 tests for a beginning, so the text after the bracket may vary.
  EXPECT_EQ(w.ui.errLabel1.rfind("Ошибка отправки (", 0), 0u) << w.ui.errLabel1;
  EXPECT_DOUBLE_EQ(PReg->TrafCountOut, 10);
}

// Unlike a copy failure, this ends the run at once: both messages stay in Prepared, nothing is
// charged or journalled, and the result is false.
TEST_F(SendRunPeer, DeferredCheckClosesTheConnectionAndEndsTheRun) {
  StartStore("defer\n");
  const auto refs = PrepareMany(2);
  Load();
  EXPECT_FALSE(w.engine.Send());
  EXPECT_EQ(Refs(2), refs);
  EXPECT_EQ(w.engine.Arch->SendRemote, nullptr);
  EXPECT_DOUBLE_EQ(PReg->TrafCountOut, 0);
  const std::string today = fs::path(platform::store_disk_path(journal_->DayFile())).filename().stem().string();
  EXPECT_EQ(Journal(today), "");
  // Failures of the run leave the views alone.
  EXPECT_EQ(window_->saved_widths, 0);
}

// The script makes the server report an error, which would give a message for bob sign 1. For a
// board the sign must stay 0.
TEST_F(SendRunPeer, BoardMessageGoesThroughItsBoardAndNeverGetsStatusOne) {
  StartStore("receipt-error\n");
  const std::string board = "b";
  const std::string ref = Prepare("board.cms", {{"b.txt", "board"}}, &board);
  Load();
  ASSERT_EQ(Node(2).messages.at(0)->dsk, 1);
  EXPECT_TRUE(w.engine.Send());
  EXPECT_EQ(Row(ref)[0], "3");
  EXPECT_EQ(Row(ref)[1], "0");
  std::error_code ec;
  EXPECT_TRUE(fs::exists(server_->root() / "boards" / "$DESKTOP$#b#upl" / (ref + ".cms"), ec));
  EXPECT_FALSE(fs::exists(BobInbox(ref), ec));
  EXPECT_TRUE(Logged("[OK] Сообщение на доску [b]"));
  // Connection 1 is the send connection; the board has its own, closed
  // after the message.
  const std::string transcript = server_->transcript();
  // The leading line feed ties the connection number to the start of a line, so "2" cannot match
  // the end of a longer number.
  EXPECT_NE(transcript.find("\n2 > CDIR $DESKTOP$#b#upl "), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("\n2 > STOR NEW " + ref + ".cms "), std::string::npos);
  EXPECT_NE(transcript.find("\n2 > DONE "), std::string::npos);
  EXPECT_EQ(transcript.find("\n1 > STOR"), std::string::npos);
  EXPECT_EQ(Paned("Сообщение для доски : b"), 1);
  // The server's verdict was not counted.
  EXPECT_DOUBLE_EQ(PReg->TrafCountOut, 0);
}

TEST_F(SendRunPeer, StopEndsTheRunAfterTheMessageInProgress) {
  StartStore();
  const auto refs = PrepareMany(3);
  Load();
  // Flags are set beforehand to show that a stopped run clears them all, not only the stop
  // request.
  w.state.RecvPending = w.state.SendPending = w.state.RecvYielded = true;
  // The stop comes while the first package travels.
  w.ui.on_pump = [&] {
    // A message is charged before its upload ends, so a total above zero means that the first
    // package is on its way. The request does not break it off; it only keeps the next one from
    // starting.
    if (PReg->TrafCountOut > 0) w.state.StopRequested = true;
  };
  EXPECT_TRUE(w.engine.Send());
  EXPECT_EQ(Refs(3), std::vector<std::string>{refs[0]});
  EXPECT_EQ(Refs(2), (std::vector<std::string>{refs[1], refs[2]}));
  EXPECT_FALSE(w.state.StopRequested || w.state.RecvPending || w.state.SendPending || w.state.SendYielded ||
               w.state.RecvYielded);
}

// The charge is made before midnight and undone after it, so the undo must use the day and month
// of the charge and not the clock. The second case also crosses from March (index 2) into April
// (index 3).
TEST_F(SendRunPeer, UndoRestoresTheJournalAndMonthItCharged) {
  StartStore("receipt-error\n");
  struct Case {
    int64_t before, after;
    std::string day, next_day;
    int month;
  };
  const Case cases[] = {
      {Utc(2026, 3, 10, 23, 59, 0), Utc(2026, 3, 11, 0, 0, 5), "2026-03-10", "2026-03-11", 2},
      {Utc(2026, 3, 31, 23, 59, 0), Utc(2026, 4, 1, 0, 0, 5), "2026-03-31", "2026-04-01", 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SetNow(c.before);
    NewJournal();
    const std::string ref = Prepare("u" + std::to_string(n) + ".cms", {{"u.txt", "undo " + std::to_string(n)}});
    ++n;
    Load();
    fs::create_directories(JournalDisk(c.day).parent_path());
    // Both days get a line of their own, so a change to either file shows up below.
    testing_support::write_file(JournalDisk(c.day), "day line\r\n");
    testing_support::write_file(JournalDisk(c.next_day), "next day line\r\n");
    PReg->TrafCountOut = 500;
    PReg->MonthTrafficUsed.fill(0);
    PReg->MonthTrafficUsed[static_cast<size_t>(c.month)] = 500;
    // Midnight passes while the package travels, not before: the clock
    // runs on while the message is prepared and loaded.
    SetNow(c.before);
    w.ui.on_pump = [&] {
      if (PReg->TrafCountOut > 500) SetNow(c.after);
    };
    EXPECT_TRUE(w.engine.Send());
    // The callback refers to this round's case, so it is removed before the round ends.
    w.ui.on_pump = nullptr;
    // Proves that the callback fired and midnight really passed during the run; without that the
    // checks below would show nothing.
    EXPECT_GE(platform::now_seconds(), c.after);
    EXPECT_EQ(Row(ref)[1], "1") << c.day;
    EXPECT_EQ(Journal(c.day), "day line\r\n") << c.day;
    EXPECT_EQ(Journal(c.next_day), "next day line\r\n") << c.day;
    EXPECT_DOUBLE_EQ(PReg->MonthTrafficUsed[static_cast<size_t>(c.month)], 500) << c.day;
    EXPECT_DOUBLE_EQ(PReg->MonthTrafficUsed[static_cast<size_t>(c.month + 1)], 0) << c.day;
    EXPECT_DOUBLE_EQ(PReg->TrafCountOut, 500) << c.day;
  }
}

TEST_F(SendRunPeer, CommandsRefuseInOrderAndRestoreTheWindow) {
  StartStore();
  const auto refs = PrepareMany(1);
  Load();
  struct Refusal {
    bool ready, revoked, new_certs;
    std::string text;
  };
  // Each row leaves the later conditions failing too, so the text shows which one is tested first:
  // readiness, then the revoked certificate, then the new certificates.
  const Refusal refusals[] = {
      {false, true, true, "Операция недоступна в данный момент!"},
      {true, true, true, "Операция недоступна. Сертификат отозван либо просрочен."},
      {true, false, true, "Необходимо принять новые сертификаты!"},
  };
  for (const Refusal& r : refusals) {
    // Both commands, sending and preparing, must give the same refusal.
    for (int command = 0; command < 2; ++command) {
      w.state.Ready = r.ready;
      window_->revoked = r.revoked;
      PReg->NewCertsPending = r.new_certs;
      w.ui.boxes.clear();
      command ? w.engine.PrepareByHand() : w.engine.SendByHand();
      ASSERT_EQ(w.ui.boxes.size(), 1u);
      EXPECT_EQ(w.ui.boxes[0].text, r.text);
    }
  }
  EXPECT_EQ(window_->prepare_dialogs, 0);
  EXPECT_EQ(Node(2).messages.size(), 1u);
  w.state.Ready = true;
  window_->revoked = false;
  PReg->NewCertsPending = false;

  // "Подготовить": the dialog over the log page, the list tab hidden.
  window_->selected = 0;
  // With one item left, row 0 still exists after the dialog and is selected again.
  window_->items = 1;
  window_->on_prepare = [&] {
    EXPECT_EQ(w.ui.currentPage, kPageSessionLog);
    EXPECT_FALSE(w.ui.listTabVisible);
  };
  w.engine.PrepareByHand();
  EXPECT_EQ(window_->prepare_dialogs, 1);
  EXPECT_EQ(w.ui.currentPage, kPageMessageList);
  EXPECT_TRUE(w.ui.listTabVisible);
  EXPECT_EQ(window_->reselected, std::vector<int>{0});

  // "Отправить": the run under Busy, the stop button on meanwhile.
  window_->reselected.clear();
  window_->selected = 2;  // a row that is gone afterwards
  // Busy can only be seen from inside the run, because it is off again when the command returns.
  w.ui.on_pump = [&] {
    if (PReg->TrafCountOut > 0) {
      EXPECT_TRUE(w.state.Busy);
    }
  };
  w.engine.SendByHand();
  EXPECT_FALSE(w.state.Busy);
  EXPECT_EQ(Refs(3), refs);
  EXPECT_EQ(w.ui.currentPage, kPageMessageList);
  EXPECT_TRUE(w.ui.listTabVisible);
  // The stop button goes on and then off, while the other controls are switched the opposite way.
  EXPECT_EQ(window_->stop_button, (std::vector<bool>{true, false}));
  EXPECT_EQ(w.ui.controlSwitches, (std::vector<bool>{false, true}));
  EXPECT_EQ(window_->tree_changes, 1);
  EXPECT_TRUE(window_->reselected.empty());
}

TEST_F(SendRunPeer, FailedRunLeavesTheLogPageShown) {
  StartStore();
  PrepareMany(1);
  // Makes bob the sender, so that the engine's user may not send the message and the run fails.
  w.Query("update msgs_tbl set send_from='" + Cp1251ToUtf8(kBobDn) + "'");
  Load();
  w.engine.SendByHand();
  // A successful run goes back to the message list. After a failure the log stays in front, though
  // the list tab is visible again.
  EXPECT_EQ(w.ui.currentPage, kPageSessionLog);
  EXPECT_TRUE(w.ui.listTabVisible);
  EXPECT_EQ(Node(2).messages.size(), 1u);
}

}  // namespace
