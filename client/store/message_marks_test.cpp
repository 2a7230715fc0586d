/*
 * Drives the store's marking, signing, attachment listing and packing through a fake window and a
 * test database. The usual path stores messages, selects rows by position, passes that selection
 * to the store, then compares the table column, the in-memory record and the changes the window
 * noted. Several tests repeat the call with the window not ready or the database unopenable and
 * expect the stored values to stay. Breaking the database is not undone, so it comes after the
 * checks that still read a table. Lock levels are compared at the end of most scenarios to show
 * that the store gave back what it took.
 */
#include "store/message_store.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <numeric>

#include "foundation/home_list.h"
#include "store/testing/store_world.h"
#include "foundation/testing/comma_locale.h"
#include "platform/clock.h"

using namespace tree_fakes;
namespace fs = std::filesystem;

namespace {

// Shared by all stored messages, so that within one test they differ only in folder, number and
// id.
constexpr int64_t kDay = 1700000000;

// The attachment list as the window's attachment pane fills it from the
// store's rows: cleared, and for the one selected message its rows with
// the headers shown; the icon stands in as the name's length.
struct FakeListWindow {
  // updates_open goes up before a fill and down after it, so 0 afterwards means the pair was
  // balanced. headers_shown rises once per row, which is why the tests only compare it with 0.
  // timer_stops counts calls of the callback given to PackTables.
  int updates_open = 0, headers_shown = 0, timer_stops = 0;
  struct Item {
    std::string caption, name, size;
    int image;
  };
  std::vector<Item> items;
};

// Adds to the shared world what these tests need: reading one column back by message id, making
// the database unopenable, and filling the attachment list the way the pane does.
class ListWorld : public StoreWorld {
 public:
  ListWorld() { store_window.shown = nullptr; }

  // Runs statements on the main database.
  long long Value(const std::string& sql, uint32_t id) {
    // Stays -1 when no row comes back, so a missing message cannot pass for one whose flag is 0.
    long long v = -1;
    WithDb(kMainDb, [&](Tsqlite& db) {
      sqlite3_stmt* s = nullptr;
      db.Prepare(s, sql, {id});
      if (db.Step(s) == SQLITE_ROW) v = static_cast<long long>(db.sqlite3_column_double(s, 0));
      db.Finalize(s);
    });
    return v;
  }
  // The rows are positions in the folder's list, not message ids: {1} selects the second message.
  void ShowIn(uint32_t folder, std::vector<int> rows) { Show(folder, std::move(rows)); }
  void BreakDatabase() {
    // A directory under the database's name cannot be opened as a database file. The file has to
    // go first, because create_directory does not replace it.
    fs::remove(world.db_path(kMainDb));
    fs::create_directory(world.db_path(kMainDb));
  }
  // The pane's filling of the attachment list for message id.
  void ShowAttachments(uint32_t id) {
    // No result at all leaves the list as it was, while a result with zero rows goes on and clears
    // it.
    const auto rows = store.AttachmentRows(store_window.shown, id);
    if (!rows) return;
    ++list.updates_open;
    list.items.clear();
    list.headers_shown = 0;
    if (store_window.selected.size() == 1)
      for (const TAttachmentRow& row : *rows) {
        ++list.headers_shown;
        list.items.push_back({row.caption, row.name, row.size, static_cast<int>(row.name.size())});
      }
    --list.updates_open;
  }
  // Built from the window at the time of the call, so a test that changes the selected rows must
  // ask again.
  TStoreSelection Selection() const { return store_window.Selection(); }

  FakeStoreWindow& window = store_window;
  FakeListWindow list;
};

TEST(MessageMarks, ReadAndUnread) {
  ListWorld w;
  const uint32_t a = w.Store(kInbox, 1, kDay, {});
  const uint32_t b = w.Store(kInbox, 2, kDay, {});
  // Only the second message is selected. The first serves as the control: its column must stay 0
  // when the other is marked.
  w.ShowIn(kInbox, {1});
  w.store.MarkRead(w.Selection(), 1);
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", b), 1);
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", a), 0);
  EXPECT_EQ(w.Folder(kInbox)->messages[1]->read, 1u);
  // The row changed and the folders' counts with it.
  EXPECT_EQ(w.window.changed_rows, (std::vector<std::vector<int>>{{1}}));
  EXPECT_EQ(w.window.count_changes, 1);
  EXPECT_TRUE(w.store.DbIdle());
  EXPECT_EQ(w.lock.Levels(), 0u);

  w.store.MarkRead(w.Selection(), 0);
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", b), 0);
  EXPECT_EQ(w.Folder(kInbox)->messages[1]->read, 0u);
  // The fake adds one entry per notification, so the second call gives a second {1} instead of
  // replacing the first.
  EXPECT_EQ(w.window.changed_rows, (std::vector<std::vector<int>>{{1}, {1}}));
  EXPECT_EQ(w.window.count_changes, 2);
  EXPECT_TRUE(w.Logged("MarkUn()"));

  // No selection, or a busy window: nothing written.
  w.window.selected.clear();
  w.store.MarkRead(w.Selection(), 1);
  // The selection is put back before the window turns busy, so that the busy window alone, and not
  // an empty selection, explains why nothing is written.
  w.window.selected = {1};
  w.window.ready = false;
  w.store.MarkRead(w.Selection(), 1);
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", b), 0);

  // A database that does not open: nothing written, the list repainted.
  w.window.ready = true;
  w.BreakDatabase();
  w.store.MarkRead(w.Selection(), 1);
  // The table can no longer be read, so the in-memory record is checked instead. The row
  // notifications stay at 2 while the count notifications go from 2 to 3: a failed open announces
  // the counts but no changed row.
  EXPECT_EQ(w.Folder(kInbox)->messages[1]->read, 0u);
  EXPECT_EQ(w.window.changed_rows.size(), 2u);
  EXPECT_EQ(w.window.count_changes, 3);
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(MessageMarks, ArchivingExclusion) {
  ListWorld w;
  const uint32_t a = w.Store(kSent, 1, kDay, {});
  const uint32_t b = w.Store(kSent, 2, kDay, {});
  w.ShowIn(kSent, {0, 1});
  w.store.MarkArch(w.Selection(), 1);
  EXPECT_EQ(w.Value("select narch from msgs_tbl where id=?", a), 1);
  EXPECT_EQ(w.Value("select narch from msgs_tbl where id=?", b), 1);
  EXPECT_EQ(w.Folder(kSent)->messages[0]->narch, 1);
  // Two rows marked in one call arrive as one notification holding both positions, not as two.
  EXPECT_EQ(w.window.changed_rows, (std::vector<std::vector<int>>{{0, 1}}));
  w.window.selected = {1};
  w.store.MarkArch(w.Selection(), 0);
  // Clearing the mark on the second row alone must leave the first at 1.
  EXPECT_EQ(w.Value("select narch from msgs_tbl where id=?", a), 1);
  EXPECT_EQ(w.Value("select narch from msgs_tbl where id=?", b), 0);
  EXPECT_EQ(w.Folder(kSent)->messages[1]->narch, 0);
  EXPECT_TRUE(w.Logged("MarkNotArch()"));
  EXPECT_TRUE(w.Logged("MarkArch()"));
  EXPECT_EQ(w.lock.Levels(), 0u);
}

// Milliseconds: SetSign is expected to return whole seconds, so 1234567890123 becomes 1234567890
// and the last 123 are dropped.
int64_t FixedClock() { return 1234567890123; }

TEST(MessageMarks, SetSign) {
  ListWorld w;
  const uint32_t id = w.Store(kSent, 1, kDay, {});
  platform::set_clock_for_tests(&FixedClock);
  EXPECT_EQ(w.store.SetSign(id, 2), 1234567890);
  EXPECT_EQ(w.Value("select sign from msgs_tbl where id=?", id), 2);
  EXPECT_TRUE(w.store.DbIdle());
  w.window.ready = false;
  // 0 stands for "not signed", and the column keeps the 2 from the first call.
  EXPECT_EQ(w.store.SetSign(id, 1), 0);
  EXPECT_EQ(w.Value("select sign from msgs_tbl where id=?", id), 2);
  w.window.ready = true;
  w.BreakDatabase();
  EXPECT_EQ(w.store.SetSign(id, 1), 0);
  // The replaced clock is not tied to the world object, so it has to be reset here for later
  // tests. The checks above are EXPECT and not ASSERT, so a failed one does not skip this line.
  platform::set_clock_for_tests(nullptr);
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(MessageMarks, GetInfoListsAndShowsAttachments) {
  ListWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {});
  const uint32_t bare = w.Store(kInbox, 2, kDay, {});
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    db.Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,?)", {id, "Отчет.docx", 1536});
    // The fractional size shows that the fraction is cut and not rounded: 1536.7 must read 1536,
    // not 1537.
    db.Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,?)", {id, "b.txt", 1536.7});
  });
  w.ShowIn(kInbox, {0});

  std::vector<std::string> names{"kept"};
  for (const std::string& name : w.store.AttachmentNames(w.store_window.shown, id)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "Отчет.docx", "b.txt"}));
  // Asking for the names alone must not fill the pane.
  EXPECT_TRUE(w.list.items.empty());

  PReg->SizeView = 0;
  w.ShowAttachments(id);
  ASSERT_EQ(w.list.items.size(), 2u);
  EXPECT_EQ(w.list.items[0].caption, "1");
  EXPECT_EQ(w.list.items[0].name, "Отчет.docx");
  EXPECT_EQ(w.list.items[0].size, "1536 б");
  // The length counts bytes: five Cyrillic letters plus ".docx" give 5 + 5 = 10 only when a letter
  // takes one byte. With two-byte letters it would be 15.
  EXPECT_EQ(w.list.items[0].image, 10);
  EXPECT_EQ(w.list.items[1].caption, "2");
  EXPECT_EQ(w.list.items[1].size, "1536 б");
  EXPECT_GT(w.list.headers_shown, 0);
  EXPECT_EQ(w.list.updates_open, 0);

  // Two selected rows, or a message without attachments: empty, headerless.
  w.window.selected = {0, 1};
  w.ShowAttachments(id);
  EXPECT_TRUE(w.list.items.empty());
  EXPECT_EQ(w.list.headers_shown, 0);
  w.window.selected = {1};
  w.ShowAttachments(bare);
  EXPECT_TRUE(w.list.items.empty());
  EXPECT_EQ(w.list.headers_shown, 0);

  // A busy window reads nothing.
  w.window.ready = false;
  names.clear();
  for (const std::string& name : w.store.AttachmentNames(w.store_window.shown, id)) names.push_back(name);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(w.lock.Levels(), 0u);
  EXPECT_TRUE(w.store.DbIdle());
}

TEST_F(CommaLocale, SizeTextsUseTheSystemSeparator) {
  // Stops the test if the locale did not take effect, since "1,5" below would then fail for the
  // wrong reason.
  ASSERT_EQ(LocaleDecimalPoint(), ',');
  ListWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {});
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    db.Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,?)", {id, "a.txt", 1536});
  });
  w.ShowIn(kInbox, {0});
  // Indexed by SizeView. For 1536 bytes, 1536 / 1024 = 1.5 is written with the locale's comma, and
  // 1536 / 1048576 is about 0.0015, which shows as 0.
  const char* expected[] = {"1536 б", "1,5 Кб", "0 Мб"};
  for (int view = 0; view < 3; ++view) {
    PReg->SizeView = view;
    w.ShowAttachments(id);
    ASSERT_EQ(w.list.items.size(), 1u);
    EXPECT_EQ(w.list.items[0].size, expected[view]);
  }
}

TEST(MessageMarks, PackClearsTempEvenWithoutDatabase) {
  ListWorld w;
  const fs::path temp = w.Disk("data\\files\\temp\\");
  StoreWorld::Write(temp / "$$requestCertificate$$", "x");
  // A nested file, so that clearing must reach into subdirectories while the temp directory itself
  // stays.
  StoreWorld::Write(temp / "sub" / "y.cms", "y");
  w.store.Pack();
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_TRUE(w.Logged("[DEBUG SQLITE] VACUUM"));
  EXPECT_EQ(w.window.pane, (std::vector<std::string>{"Подождите, идет упаковка таблиц базы данных", "Упаковка завершена"}));

  StoreWorld::Write(temp / "z.cms", "z");
  w.BreakDatabase();
  // The VACUUM check below needs a log without the first run's line.
  w.world.clear();
  w.store.Pack();
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_FALSE(w.Logged("VACUUM"));
  EXPECT_EQ(w.lock.Levels(), 0u);

  // A busy window: nothing, and a hold of the lock by a caller stays.
  StoreWorld::Write(temp / "z.cms", "z");
  w.lock.LockDB();
  w.window.ready = false;
  w.store.Pack();
  EXPECT_FALSE(fs::is_empty(temp));
  EXPECT_EQ(w.lock.Levels(), 1u);
  w.lock.UnlockDB();
}

// A package copy of a receive cut short after the store handed it over is
// its only copy: packing keeps it (and its intake record) for the next run.
TEST(MessageMarks, PackKeepsAReceivedPackageAwaitingRegistration) {
  ListWorld w;
  const fs::path temp = w.Disk("data\\files\\temp\\");
  const fs::path intake = w.Disk("data\\files\\intake\\");
  StoreWorld::Write(temp / "0123456789ABCDEF0123456789ABCDEF.cms", "package");
  StoreWorld::Write(intake / "0123456789ABCDEF0123456789ABCDEF.cms", "receipted");
  // No intake record carries this name, so it is ordinary leftover and goes. The package above is
  // kept because a file of the same name lies in the intake directory.
  StoreWorld::Write(temp / "left.cms", "x");
  w.store.Pack();
  EXPECT_TRUE(fs::exists(temp / "0123456789ABCDEF0123456789ABCDEF.cms"));
  EXPECT_TRUE(fs::exists(intake / "0123456789ABCDEF0123456789ABCDEF.cms"));
  EXPECT_FALSE(fs::exists(temp / "left.cms"));
}

TEST(MessageMarks, PackTablesAndDiagnosticLockHolds) {
  ListWorld w;
  w.window.arch_running = true;
  // While archiving runs, the call ends with the message and never reaches the callback.
  w.store.PackTables([&w] { ++w.list.timer_stops; });
  EXPECT_EQ(w.prompter.messages, (std::vector<std::string>{"Запущен процесс архивации, операция невозможна."}));
  EXPECT_EQ(w.list.timer_stops, 0);
  w.window.arch_running = false;
  w.store.PackTables([&w] { ++w.list.timer_stops; });
  EXPECT_EQ(w.list.timer_stops, 1);
  // Exactly one switch to page 1 and back to 0, which also shows that the refused call before it
  // changed no page.
  EXPECT_EQ(w.window.pages, (std::vector<int>{1, 0}));
  EXPECT_TRUE(w.Logged("N47 Остановка таймера 1"));
  EXPECT_TRUE(w.Logged("Pack()"));

  w.store.HoldLock();
  EXPECT_EQ(w.lock.Levels(), 1u);
  w.store.ReleaseLock();
  EXPECT_EQ(w.lock.Levels(), 0u);
  EXPECT_TRUE(w.Logged("Timer Lock"));
  EXPECT_TRUE(w.Logged("Timer Unlock"));
}

}  // namespace

namespace {

TEST(MessageMarks, AnsweredSetsReadAndAfInRecordAndRow) {
  ListWorld w;
  w.Store(kInbox, 1, kDay, {});
  const uint32_t b = w.Store(kInbox, 2, kDay, {});
  w.ShowIn(kInbox, {1});
  TVectorTreeStruct* inbox = w.Folder(kInbox);
  // Taken before marking, because the expected count is relative to it. A folder already at 0 is
  // not compared.
  const int unread = inbox->unread;
  TRecord& record = *inbox->messages[1];
  ASSERT_TRUE(w.store.MarkAnswered(inbox, record, 2));
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", b), 1);
  EXPECT_EQ(w.Value("select af from msgs_tbl where id=?", b), 2);
  EXPECT_EQ(record.read, 1u);
  EXPECT_EQ(record.af, 2);
  if (unread > 0) {
    EXPECT_EQ(inbox->unread, unread - 1);
  }
  EXPECT_EQ(w.window.changed_rows, (std::vector<std::vector<int>>{{1}}));
  EXPECT_EQ(w.lock.Levels(), 0u);

  w.BreakDatabase();
  EXPECT_FALSE(w.store.MarkAnswered(inbox, record, 1));
  // The failed call asked for 1. The record still holding 2 shows that memory does not run ahead
  // of the table.
  EXPECT_EQ(record.af, 2);
  EXPECT_EQ(w.lock.Levels(), 0u);
}

}  // namespace
