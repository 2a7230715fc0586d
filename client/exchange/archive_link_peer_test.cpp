// The client's side of the archive-manager link against a stand-in archive
// manager on the same window-message transport: a thread with its own
// endpoint "Pelmora 5 Archivator" that records what it receives (and
// whether it was inside its own send then), answers "state" texts with
// "state:activ" as the archive manager does, and sends the commands a test
// gives it to "Pelmora 5" while serving its own endpoint.
#include "exchange/archive_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/archiver_link.h"
#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "foundation/message_path.h"
#include "foundation/testing/db_testing.h"
#include "foundation/testing/tree_fakes.h"
#include "common/settings_keys.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/window_messages.h"

namespace {

namespace fs = std::filesystem;
// Relative to the work folder. The engine, the tree loader and Query all open this one database,
// so rows written through one connection are seen by the others.
constexpr char kMainDb[] = "data\\db_pelmora.qdb";
constexpr char kClient[] = "Pelmora 5";

// The handler and Loop both run on the worker thread, while Send, AllSent and Inbox are called
// from the test thread. mutex_ guards outbox_ and received_; the flags and counters are atomic.
class StandInArchiver {
 public:
  struct Received {
    std::string text;
    bool insideSend;
  };

  StandInArchiver() {
    ok_ = endpoint_.open(common::kArchiverWindowTitle, [this](uint32_t, std::string_view bytes) {
      const std::string text(bytes);
      {
        // The lock covers the push alone and is gone before the answer below is sent. That send
        // serves endpoint_ while it waits, so this handler can be entered again on the same
        // thread, and a lock still held would deadlock.
        std::lock_guard lock(mutex_);
        received_.push_back({text, sending_});
      }
      // Sent from inside the handler, so the answer reaches the client while its own ping is still
      // in its send. This works because the link was given the client's endpoint to serve
      // meanwhile.
      if (text.find("state") != std::string::npos)
        platform::send_copydata(kClient, 0, common::kStateActive, 10000, &endpoint_);
      return 0u;
    });
    // Started last, when the endpoint is open and every member the thread reads is constructed.
    thread_ = std::thread([this] { Loop(); });
  }
  ~StandInArchiver() {
    // The thread is joined before the members it uses are destroyed. An idle Loop sees the flag
    // after at most one 20 ms poll; texts still queued are not sent.
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }

  // Queues a text for "Pelmora 5"; Sent() turns true once its send returned.
  void Send(const std::string& text) {
    // Pushing and counting under one lock means the worker cannot take a text before it is
    // counted, so sent_ never runs ahead of queued_ and AllSent cannot turn true early.
    std::lock_guard lock(mutex_);
    outbox_.push_back(text);
    ++queued_;
  }
  bool AllSent() const { return sent_ == queued_; }
  std::vector<Received> Inbox() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Loop() {
    while (!stop_) {
      std::string next;
      {
        std::lock_guard lock(mutex_);
        if (!outbox_.empty()) {
          next = outbox_.front();
          outbox_.pop_front();
        }
      }
      // An empty string stands for "nothing queued", so texts given to Send must not be empty: an
      // empty one would be taken without being counted and AllSent would stay false.
      if (!next.empty()) {
        // Raised just around the send. Texts the client sends back while handling this command
        // arrive within it and are recorded with insideSend true.
        sending_ = true;
        platform::send_copydata(kClient, 0, next, 20000, &endpoint_);
        sending_ = false;
        // Counted after the send returned, so replies that came during it are already in received_
        // when AllSent turns true. The loop then takes the next queued text before it polls again.
        ++sent_;
        continue;
      }
      // The short timeout lets an idle loop notice stop_ or a newly queued text within about 20
      // ms.
      pollfd p{endpoint_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) endpoint_.serve_pending();
    }
  }

  platform::WindowEndpoint endpoint_;
  bool ok_ = false;
  std::mutex mutex_;
  std::deque<std::string> outbox_;
  std::vector<Received> received_;
  std::atomic<bool> sending_{false}, stop_{false};
  std::atomic<int> queued_{0}, sent_{0};
  std::thread thread_;
};

// Starts enabled, so a test that finds it true after a tick knows the link did not leave the timer
// off.
struct NoTimer : IArchiveLinkWindow {
  void SetArchTimerEnabled(bool enabled) override { this->enabled = enabled; }
  bool enabled = true;
};

class ArchiveLink : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.Sqlite = std::make_unique<Tsqlite>();
    // Creates the tables first, because LoadTree below reads them.
    engine.Sqlite->CheckTables(kMainDb);
    engine.Sqlite->Close();
    engine.Sqlite2 = std::make_unique<Tsqlite>();
    settings_.work = Work();
    LoadTree();
    state.Ready = true;
    // Without these two lines the default waits of 3000 ms and 100 ms would slow the tests.
    link.SyncDelayMs = 0;
    link.StartWaitMs = 0;
    // The same endpoint is the link's serving one, so texts reach RecvMessage both from
    // ServeUntilSent and from within the link's own sends.
    ASSERT_TRUE(client_.open(kClient, [this](uint32_t, std::string_view bytes) { return link.RecvMessage(bytes); }));
  }

  // Replaces the whole tree with what the database holds now. Tests call it again after Store when
  // the messages must be in the tree too; a reference obtained from Inbox() earlier is dead
  // afterwards.
  void LoadTree() {
    engine.Tree = std::make_unique<TVectorTree>(
        &view_, &columns_, TTreeServices{engine.Sqlite.get(), &engine.DbLock, &list_window_, &settings_});
    engine.Tree->LoadTreeSQL(1, kMainDb, std::nullopt);
  }

  std::string Work() const { return PReg->workDir; }

  // Serves the client's endpoint until the stand-in has sent everything.
  void ServeUntilSent(StandInArchiver& a) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!a.AllSent() && std::chrono::steady_clock::now() < end) {
      pollfd p{client_.fd(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) client_.serve_pending();
    }
    ASSERT_TRUE(a.AllSent());
  }

  // Reads through its own connection, giving every column as text. The count in columns must match
  // the select list. A statement that stays null yields an empty result, the same as a query
  // without rows.
  std::vector<std::vector<std::string>> Query(const std::string& sql, int columns = 1) {
    Tsqlite s;
    s.Open(kMainDb);
    std::vector<std::vector<std::string>> rows;
    sqlite3_stmt* stmt = nullptr;
    s.Prepare(stmt, sql);
    while (stmt && s.Step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < columns; ++i) row.push_back(s.ColumnText(stmt, i));
      rows.push_back(row);
    }
    s.Finalize(stmt);
    s.Close();
    return rows;
  }

  // Needs a loaded tree that has node 1; the result is dereferenced unchecked.
  TVectorTreeStruct& Inbox() { return *engine.Tree->FindByTreeId(1); }

  // A stored message of Inbox: its row and its directory with a package.
  struct Stored {
    uint32_t id;
    int64_t date;
    std::string referens;
    fs::path dir;
  };
  // Writes the row and the directory only. The loaded tree does not learn of the message until
  // LoadTree runs again.
  Stored Store(const std::string& referens, int64_t date) {
    Tsqlite s;
    s.Open(kMainDb);
    s.Exec("insert into msgs_tbl (parentid, referens, datecreate, filename) values (?, ?, ?, ?)",
           {Inbox().id, referens, date, referens + ".cms"});
    // The row id belongs to the connection that inserted, so it is read before Close.
    const uint32_t id = s.LastInsertRowId();
    s.Close();
    const fs::path dir = platform::store_disk_path(MessageDirOf(Work(), "", Inbox().name, date, referens));
    fs::create_directories(dir);
    testing_support::write_file(dir / (referens + ".cms"), "package");
    return {id, date, referens, dir};
  }

  // Five lines, each ended by CRLF: for example id 7, folder 1, date 1700000000, referens R and
  // name N give "7\r\n1\r\n1700000000\r\nR\r\nN\r\n". The job files below put one empty line
  // before the first record.
  static std::string Record(uint32_t id, uint32_t folder, int64_t date, const std::string& ref,
                            const std::string& name) {
    return std::to_string(id) + "\r\n" + std::to_string(folder) + "\r\n" + std::to_string(date) + "\r\n" + ref +
           "\r\n" + name + "\r\n";
  }
  fs::path JobFolder() { return db.work() / "clearjob"; }
  void WriteJob(const std::string& name, const std::string& text) {
    fs::create_directories(JobFolder());
    testing_support::write_file(JobFolder() / name, text);
  }
  std::vector<std::string> Lines() { return db.lines(); }
  // A value the archive manager writes into the shared settings key.
  static void SetShared(const char* name, const char* value) {
    platform::Registry::set_string(platform::Hive::CurrentUser, common::kSettingsKey, name, value);
  }
  // Finds the text anywhere within a line, so a true result does not show that the line ends
  // there.
  bool Logged(const std::string& text) {
    for (const auto& l : Lines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Creates an archive database at data\arch\<file>.
  std::string MakeArchiveDb(const std::string& file) {
    // The database is created under the path without the leading backslash, but the returned form
    // has one, as the treename lines of the commands do.
    fs::create_directories(db.work() / "data" / "arch");
    Tsqlite s;
    s.CheckTables("data\\arch\\" + file);
    s.Close();
    return "\\data\\arch\\" + file;
  }

  testing_support::TempDir run_dir_;
  // Declared ahead of the database, engine and endpoints so that the runtime folder is set before
  // they are constructed and still set when they are destroyed.
  testing_support::ScopedEnv run_{"PELMORA_RUNTIME_DIR", (run_dir_.path() / "run").string()};
  db_testing::DbWorld db;
  MainState state;
  THeadlessUi ui{state};
  TExchangeEngine engine{state, ui};
  NoTimer timer;
  platform::WindowEndpoint client_;
  // Holds references to engine and timer and a pointer to client_, so it must be declared after
  // all three and is destroyed before them.
  TArchiveLink link{engine, timer, &client_};
  tree_fakes::FakeTreeView view_;
  tree_fakes::FakeColumns columns_;
  tree_fakes::FakeWindow list_window_;
  tree_fakes::FakeSettings settings_;
};

// kRef2 is kRef1 backwards. Neither contains the other, so searching a log line for one cannot hit
// the other.
const std::string kRef1 = "0123456789ABCDEFGHJKMNPRSTUVWXYZ";
const std::string kRef2 = "ZYXWVUTSRPNMKJHGFEDCBA9876543210";
const std::string kRef3 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

TEST_F(ArchiveLink, PingAtEveryTickIsAnsweredAndOnlyLogged) {
  StandInArchiver archiver;
  ASSERT_TRUE(archiver.ok());
  SetShared(common::kAutoArch, "1");
  link.Tick();
  link.Tick();
  const auto inbox = archiver.Inbox();
  ASSERT_EQ(inbox.size(), 2u);
  for (const auto& r : inbox) EXPECT_EQ(r.text, "state:" + std::to_string(::getpid()));
  EXPECT_TRUE(Logged("RecvMessage:state:activ"));
  EXPECT_TRUE(ui.pane.empty());
  EXPECT_TRUE(timer.enabled);
}

TEST_F(ArchiveLink, WithoutAutoArchNothingIsStartedButJobsAreApplied) {
  // The tree was loaded in SetUp, before this row existed, so the job has to remove a message that
  // is in the table and on disk but not in the tree.
  const Stored m = Store(kRef1, 1700000000);
  WriteJob("jobv2_0001.txt", "\r\n" + Record(m.id, Inbox().id, m.date, kRef1, Inbox().name));
  SetShared(common::kAutoArch, "0");
  link.Tick();
  EXPECT_FALSE(Logged("SendMessage:"));
  EXPECT_TRUE(Query("select id from msgs_tbl").empty());
  EXPECT_FALSE(fs::exists(m.dir));
  EXPECT_FALSE(fs::exists(JobFolder() / "jobv2_0001.txt"));
  // The states held during a job must be released at its end. The settings are loaded again so
  // that the saved value is checked, not one left in memory.
  EXPECT_FALSE(state.ArchRunning);
  EXPECT_TRUE(state.Ready);
  PReg->LoadSettings();
  EXPECT_EQ(PReg->SynchIsRunning, 0);
}

TEST_F(ArchiveLink, TwoRecordsAreRemovedLastFirst) {
  const Stored a = Store(kRef1, 1700000000);
  const Stored b = Store(kRef2, 1700000100);
  const Stored keep = Store(kRef3, 1700000200);
  // Brings all three messages into the tree before the job removes two of them.
  LoadTree();
  WriteJob("jobv2_0001.txt", "\r\n" + Record(a.id, Inbox().id, a.date, kRef1, Inbox().name) +
                                 Record(b.id, Inbox().id, b.date, kRef2, Inbox().name));
  link.Tick();
  std::vector<std::string> removed;
  for (const auto& l : Lines())
    if (l.find("Удаление(") != std::string::npos) removed.push_back(l);
  // Log order is removal order: the record of kRef2 stands second in the file and is removed
  // first.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_NE(removed[0].find(kRef2), std::string::npos);
  EXPECT_NE(removed[1].find(kRef1), std::string::npos);
  EXPECT_EQ(Query("select referens from msgs_tbl"), std::vector<std::vector<std::string>>{{kRef3}});
  EXPECT_TRUE(fs::exists(keep.dir));
  const auto texts = ui.PaneTexts();
  // The opening text, at least one in between and the closing text.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front(), "Очистка и синхронизация архивных данных.");
  EXPECT_EQ(texts.back(), "Очистка и синхронизация завершены.");
  EXPECT_EQ(ui.currentPage, kPageMessageList);
}

TEST_F(ArchiveLink, EmptyJobIsDeletedAndTheDatabasePacked) {
  Store(kRef1, 1700000000);
  // The leading empty line alone, with no record after it. The job still counts as done: its file
  // goes, the message stays and the closing text is shown.
  WriteJob("jobv2_0001.txt", "\r\n");
  link.Tick();
  EXPECT_FALSE(fs::exists(JobFolder() / "jobv2_0001.txt"));
  EXPECT_EQ(Query("select referens from msgs_tbl").size(), 1u);
  EXPECT_TRUE(Logged("Удаление задания"));
  EXPECT_EQ(ui.PaneTexts().back(), "Очистка и синхронизация завершены.");
}

TEST_F(ArchiveLink, NoJobOnlyTurnsSynchIsRunningOnAndOff) {
  link.Tick();
  // With no job file the user sees nothing, neither the opening nor the closing text.
  EXPECT_TRUE(ui.pane.empty());
  EXPECT_FALSE(Logged("Очистка и синхронизация"));
  PReg->LoadSettings();
  EXPECT_EQ(PReg->SynchIsRunning, 0);
  // The registry saw 1 in between: the settings save wrote it.
  EXPECT_TRUE(timer.enabled);
}

TEST_F(ArchiveLink, ArchiveRunOnMeansThePingOnly) {
  StandInArchiver archiver;
  const Stored m = Store(kRef1, 1700000000);
  WriteJob("jobv2_0001.txt", "\r\n" + Record(m.id, Inbox().id, m.date, kRef1, Inbox().name));
  SetShared(common::kAutoArch, "1");
  // With the archive manager marked as running, the tick stops after the ping. The job file stays
  // in place, and so does the message it names.
  SetShared(common::kArchIsRunning, "1");
  link.Tick();
  EXPECT_EQ(archiver.Inbox().size(), 1u);
  EXPECT_TRUE(fs::exists(JobFolder() / "jobv2_0001.txt"));
  EXPECT_EQ(Query("select id from msgs_tbl").size(), 1u);
  EXPECT_TRUE(ui.pane.empty());
}

TEST_F(ArchiveLink, HostileJobRecordsRemoveNothing) {
  const Stored m = Store(kRef1, 1700000000);
  LoadTree();
  const uint32_t folder = Inbox().id;
  const std::string name = Inbox().name;
  // All five records carry the id of a real row, so the id alone must not be enough to delete. The
  // first, for instance, gives date 1700000001 where the row has 1700000000.
  WriteJob("jobv2_0001.txt", "\r\n" + Record(m.id, folder, m.date + 1, kRef1, name) +  // date differs
                                 Record(m.id, folder, m.date, kRef2, name) +           // referens differs
                                 Record(m.id, folder + 1, m.date, kRef1, name) +       // folder differs
                                 Record(m.id, folder, m.date, kRef1, "..") +           // folder name hostile
                                 Record(m.id, folder, m.date, "..\\..\\x", name));
  // The record inside is fully valid, so only the file's name keeps it from being applied. The
  // file must also be left where it is.
  WriteJob("jobv2_x.txt", "\r\n" + Record(m.id, folder, m.date, kRef1, name));  // not a job name
  link.Tick();
  EXPECT_EQ(Query("select id from msgs_tbl").size(), 1u);
  EXPECT_TRUE(fs::exists(m.dir));
  // The tree was reloaded after Store, so this shows that the message was not dropped from memory
  // either.
  EXPECT_EQ(Inbox().messages.size(), 1u);
  EXPECT_TRUE(fs::exists(JobFolder() / "jobv2_x.txt"));
}

TEST_F(ArchiveLink, LoadThenDeleteRestoresTableAndTree) {
  StandInArchiver archiver;
  const std::string path = MakeArchiveDb("a.qdb");
  const size_t roots = engine.Tree->root->children.size();
  archiver.Send("arch:load\narchname:Архив1\ntreename:" + path + "\n");
  ServeUntilSent(archiver);
  // The link reads the received bytes in the client code page before storing the name, so the
  // expected value is the converted literal and not the literal itself.
  EXPECT_EQ(Query("select archname, treename, use from arch_tbl", 3),
            (std::vector<std::vector<std::string>>{{CodePageToUtf8("Архив1", kCodePageClient), path, "1"}}));
  ASSERT_EQ(engine.Tree->root->children.size(), roots + 1);
  EXPECT_EQ(engine.Tree->root->children.back()->dbName, path);

  // Again under the same name: the box, no second row or node, still ":ok".
  archiver.Send("arch:load\narchname:Архив1\ntreename:" + path + "\n");
  ServeUntilSent(archiver);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].text, "Архив с именем \"Архив1\" уже загружен!");
  EXPECT_EQ(Query("select id from arch_tbl").size(), 1u);
  EXPECT_EQ(engine.Tree->root->children.size(), roots + 1);

  archiver.Send("arch:delete\narchname:Архив1\ntreename:" + path + "\n");
  ServeUntilSent(archiver);
  EXPECT_TRUE(Query("select id from arch_tbl").empty());
  EXPECT_EQ(engine.Tree->root->children.size(), roots);
  // Deleting an archive takes away its row, its tree node and the database file.
  EXPECT_FALSE(fs::exists(db.work() / "data" / "arch" / "a.qdb"));

  const auto inbox = archiver.Inbox();
  ASSERT_EQ(inbox.size(), 3u);
  EXPECT_EQ(inbox[0].text, "arch:load:ok");
  EXPECT_EQ(inbox[1].text, "arch:load:ok");
  EXPECT_EQ(inbox[2].text, "arch:delete:ok");
  for (const auto& r : inbox) EXPECT_TRUE(r.insideSend) << r.text;
}

TEST_F(ArchiveLink, HostileArchiveCommandsChangeNothing) {
  StandInArchiver archiver;
  MakeArchiveDb("a.qdb");
  const fs::path main_db = db.work() / "data" / "db_pelmora.qdb";
  const size_t roots = engine.Tree->root->children.size();
  // A climb out of the folder, the client's own main database and an absolute path: none lies in
  // data\arch, so both load and delete must refuse them.
  for (const std::string tree : {"..\\..\\x", "\\data\\db_pelmora.qdb", "/etc/x"}) {
    archiver.Send("arch:load\narchname:A\ntreename:" + tree + "\n");
    archiver.Send("arch:delete\narchname:A\ntreename:" + tree + "\n");
  }
  // The path is good and the file exists, so here the archive name alone must cause the refusal.
  archiver.Send("arch:load\narchname:..\ntreename:\\data\\arch\\a.qdb\n");
  archiver.Send("arch:delete\narchname:..\ntreename:\\data\\arch\\a.qdb\n");
  // Not registered: the database file stays.
  archiver.Send("arch:delete\narchname:A\ntreename:\\data\\arch\\a.qdb\n");
  ServeUntilSent(archiver);
  EXPECT_TRUE(Query("select id from arch_tbl").empty());
  EXPECT_EQ(engine.Tree->root->children.size(), roots);
  EXPECT_TRUE(fs::exists(main_db));
  EXPECT_TRUE(fs::exists(db.work() / "data" / "arch" / "a.qdb"));
  // Only the last, well-formed one was answered.
  ASSERT_EQ(archiver.Inbox().size(), 1u);
  // Nine commands were sent: six from the loop, two with the name ".." and this one. It is
  // answered ":ok" although no such archive was registered.
  EXPECT_EQ(archiver.Inbox()[0].text, "arch:delete:ok");
}

TEST_F(ArchiveLink, StartAndEndInOneTextAndTheCut) {
  // Both commands in one text are acted on, start before end.
  link.RecvMessage("arch:start arch:end");
  ASSERT_EQ(ui.PaneTexts(), (std::vector<std::string>{"Запущен процесс архивации данных.",
                                                       "Процесс архивации данных завершен."}));
  // Only the beginning is compared, because the time follows it.
  EXPECT_EQ(ui.errLabel.rfind("Архивация завершена ", 0), 0u);
  // Emptied so that the checks below see only what the next texts add.
  ui.pane.clear();
  std::string text(300, 'x');
  // Nine characters replace nine, so the length stays 300. The command begins at index 250 and the
  // cut keeps indexes 0 to 254, leaving "arch:", which is no command.
  text.replace(250, 9, "arch:end ");  // crosses byte 255
  link.RecvMessage(text);
  EXPECT_TRUE(ui.pane.empty());
  EXPECT_TRUE(Logged("RecvMessage:" + text.substr(0, 255)));
  EXPECT_FALSE(Logged("RecvMessage:" + text.substr(0, 256)));
  link.RecvMessage("state:activ");
  EXPECT_TRUE(ui.pane.empty());
}

TEST_F(ArchiveLink, ErrorMessageIsShownAndTheArchiverWoken) {
  StandInArchiver archiver;
  link.RecvMessage(common::kArchErrorMessage);
  EXPECT_EQ(ui.PaneTexts(), std::vector<std::string>{"Ошибка в архиваторе"});
  EXPECT_EQ(ui.errLabel1.rfind("Ошибка в архиваторе (", 0), 0u);
  ASSERT_EQ(archiver.Inbox().size(), 1u);
  EXPECT_EQ(archiver.Inbox()[0].text, "awake:");
}

TEST_F(ArchiveLink, ArchiveStatusPaintsOnlyWhileActive) {
  // While no status is active, a repaint must leave a label set by others alone.
  ui.SetErrLabel("Архивация завершена 01.01.25 10:00", clBlack);
  link.RepaintStatus();
  EXPECT_EQ(ui.errLabel, "Архивация завершена 01.01.25 10:00");
  state.ArchiveStatus = {true, "идёт", 3, 10, clGreen};
  link.RepaintStatus();
  EXPECT_EQ(ui.errLabel, "идёт");
  EXPECT_EQ(ui.StatusText(TStatusBar::Main, 2), "Архивация :");
  // The first repaint after the status ends clears the panel text that the active one had set.
  state.ArchiveStatus.active = false;
  link.RepaintStatus();
  EXPECT_EQ(ui.StatusText(TStatusBar::Main, 2), "");
}

}  // namespace

namespace {

TEST_F(ArchiveLink, SyncRunsNowOrOnceTheClientIsReadyAgain) {
  // Ready is true, so the reconciliation runs inside this call.
  link.RecvMessage("arch:sync");
  EXPECT_EQ(ui.PaneTexts().front(), "Запущен процесс синхронизации данных.");
  EXPECT_TRUE(Logged("Синхронизация"));
  PReg->LoadSettings();
  EXPECT_EQ(PReg->SynchIsRunning, 0);

  // Inside a clear job Ready is clear: the reconciliation waits for it.
  db.clear();
  // While Ready is clear, neither the command nor a repaint may start the work, and the delay is
  // not logged. The first repaint after Ready returns runs it.
  state.Ready = false;
  link.RecvMessage("arch:sync");
  EXPECT_FALSE(Logged("Синхронизация отложена: клиент занят"));
  link.RepaintStatus();
  EXPECT_FALSE(Logged("Анализ"));
  size_t runs = 0;
  // Whole lines are compared, so other lines that merely contain the word do not count.
  for (const auto& l : Lines()) runs += l == "Синхронизация";
  EXPECT_EQ(runs, 0u);
  state.Ready = true;
  link.RepaintStatus();
  // Adds to the zero checked above, so the total is the number of runs since the log was cleared.
  for (const auto& l : Lines()) runs += l == "Синхронизация";
  EXPECT_EQ(runs, 1u);
  link.RepaintStatus();  // once only
  runs = 0;
  // The log still holds the one earlier run; a second would make this 2.
  for (const auto& l : Lines()) runs += l == "Синхронизация";
  EXPECT_EQ(runs, 1u);
}

}  // namespace

namespace {

// An attached archive database comes from outside: its schema is not
// trusted on any connection the client opens.
TEST_F(ArchiveLink, ConnectionsDoNotTrustTheSchema) {
  const std::string path = MakeArchiveDb("a.qdb");
  Tsqlite s;
  s.Open(path);
  sqlite3_stmt* stmt = nullptr;
  // SQLite keeps this setting per connection and not in the file, so reading it on a freshly
  // opened Tsqlite shows what Open itself has set. Zero means off.
  s.Prepare(stmt, "PRAGMA trusted_schema");
  ASSERT_NE(stmt, nullptr);
  ASSERT_EQ(s.Step(stmt), SQLITE_ROW);
  EXPECT_EQ(s.sqlite3_column_int(stmt, 0), 0);
  s.Finalize(stmt);
  s.Close();
}

}  // namespace
