/*
 * Runs the list commands against a real database in a test world, with fake windows that record
 * what the commands ask of them. A test stores messages, shows a folder with some rows selected,
 * calls a command and then compares three things: the table row, the record in memory and the
 * recorded window calls. Many tests end by checking that no lock level is left. The size texts and
 * the listing sort are checked here too, without that world.
 */
#include "foundation/list_commands.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <numeric>

#include "foundation/testing/store_world.h"
#include "foundation/testing/comma_locale.h"
#include "platform/clock.h"

using namespace tree_fakes;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 1700000000;

struct FakeListWindow : IListCommandsWindow {
  std::vector<int> repainted_rows;
  int list_repaints = 0, updates_open = 0, headers_shown = 0, timer_stops = 0;
  struct Item {
    std::string caption, name, size;
    int image;
  };
  std::vector<Item> items;
  void RepaintListRow(int row) override { repainted_rows.push_back(row); }
  void RepaintList() override { ++list_repaints; }
  // Begin counts up and End counts down, so 0 after a command means that the two were balanced.
  void BeginAttachmentUpdate() override { ++updates_open; }
  void EndAttachmentUpdate() override { --updates_open; }
  void ShowAttachmentHeaders() override { ++headers_shown; }
  void AddAttachment(const std::string& caption, const std::string& name, const std::string& size,
                     int image) override {
    items.push_back({caption, name, size, image});
  }
  // The length of the name in bytes serves as the icon number, which lets a test predict it.
  int GetIconIndex(const std::string& file_name) override { return static_cast<int>(file_name.size()); }
  void StopAutoSendTimer() override { ++timer_stops; }
};

// The store world with the window's attachment list and the tree repaints
// counted; ClearAttachments also empties the recorded items.
struct CountingStoreWindow : FakeStoreWindow {
  FakeListWindow* list = nullptr;
  int tree_repaints = 0;
  void RepaintTree() override { ++tree_repaints; }
  // Needs list to be set, which the ListWorld constructor does. Resetting the header count lets a
  // test tell whether the latest fill showed headers.
  void ClearAttachments() override {
    FakeStoreWindow::ClearAttachments();
    list->items.clear();
    list->headers_shown = 0;
  }
};

class ListWorld : public StoreWorld {
 public:
  // commands keeps references to window and list, which are declared before it and so are
  // destroyed after it.
  ListWorld() : commands(tree, window, list, prompter) {
    window.list = &list;
    window.shown = nullptr;
  }

  // Runs statements on the main database.
  long long Value(const std::string& sql, uint32_t id) {
    // Stays -1 when no row has the id, which keeps a missing row apart from a stored 0.
    long long v = -1;
    WithDb(kMainDb, [&](Tsqlite& db) {
      sqlite3_stmt* s = nullptr;
      db.Prepare(s, sql, {id});
      if (db.Step(s) == SQLITE_ROW) v = static_cast<long long>(db.sqlite3_column_double(s, 0));
      db.Finalize(s);
    });
    return v;
  }
  // Show sets up the base world's store_window, while the commands look at window; the shown
  // folder and its rows are therefore copied across. rows is moved last because Show needs it
  // first.
  void ShowIn(uint32_t folder, std::vector<int> rows) {
    Show(folder, rows);
    window.shown = store_window.shown;
    window.rows = store_window.rows;
    window.selected = std::move(rows);
  }
  // A directory now stands where the database file was, so SQLite cannot open it and the commands
  // take their path without a database.
  void BreakDatabase() {
    fs::remove(world.db_path(kMainDb));
    fs::create_directory(world.db_path(kMainDb));
  }

  CountingStoreWindow window;
  FakeListWindow list;
  TListCommands commands;
};

TEST(AttachmentSizeText, ByViewRoundingHalfToEven) {
  // The case of 4294967296 kilobytes needs a whole part wider than 32 bits, and -5.5 shows that
  // bytes are cut toward zero, not rounded.
  struct Case {
    double size;
    int view;
    const char* text;
  } cases[] = {
      {1536, 0, "1536 б"},      {1536, 1, "1,5 Кб"},     {1536, 2, "0 Мб"},     {1536.9, 0, "1536 б"},
      {1024, 1, "1 Кб"},        {1152, 1, "1,12 Кб"},    {1408, 1, "1,38 Кб"},  {1034, 1, "1,01 Кб"},
      {0, 1, "0 Кб"},           {5, 1, "0 Кб"},          {1048576 * 2.5, 2, "2,5 Мб"},
      {1048576 * 3.005, 2, "3 Мб"},  // 3.00499... after truncation to bytes
      {4294967296.0 * 1024, 1, "4294967296 Кб"}, {-5.5, 0, "-5 б"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AttachmentSizeText(c.size, c.view, ','), c.text);
  }
  // The separator comes from the caller, so the same size gives a point here and a comma above.
  EXPECT_EQ(AttachmentSizeText(1536, 1, '.'), "1.5 Кб");
}

TEST(SortMessageList, KeysDirectionsAndLimits) {
  FakeColumns columns;
  columns.columns = {{"Имя сообщения", 100, 1}, {"От кого", 100, 2}, {"Тема", 100, 3},
                     {"Размер", 100, 4},        {"Дата отправки", 100, 5}, {"Кому", 100, 6}};
  // Each row is copied into its own allocation, as the list owns its records through unique_ptr.
  auto make = [](std::vector<THomeTbl> rows) {
    THomeList list;
    for (auto& r : rows) list.push_back(std::make_unique<THomeTbl>(r));
    return list;
  };
  auto names = [](const THomeList& list) {
    std::string s;
    for (const auto& r : list) s += r->name + " ";
    return s;
  };

  THomeList one = make({{"a", 1, "", "", 0}});
  SortMessageList(one, columns, 1, 1, 0, 0);
  EXPECT_EQ(names(one), "a ");

  // Names case-insensitive, Cyrillic included; a second click reverses.
  THomeList list = make({{"бета", 0, "", "", 0}, {"Альфа", 0, "", "", 0}, {"Б", 0, "", "", 0}, {"z", 0, "", "", 0}});
  SortMessageList(list, columns, 0, 1, 0, 3);
  EXPECT_EQ(names(list), "z Альфа Б бета ");
  // This sorts the result of the ascending sort; as no two names are equal, the order must be its
  // exact reverse.
  SortMessageList(list, columns, 1, 1, 0, 3);
  EXPECT_EQ(names(list), "бета Б Альфа z ");

  // Sizes and dates at the 32-bit limits: a difference would overflow.
  list = make({{"max", INT32_MAX, "", "", INT32_MIN},
               {"min", INT32_MIN, "", "", INT32_MAX},
               {"zero", 0, "", "", 0},
               {"neg", -1, "", "", 1}});
  SortMessageList(list, columns, 0, 4, 0, 3);
  EXPECT_EQ(names(list), "min neg zero max ");
  // The dates run opposite to the sizes, so a descending sort by date gives the same names as the
  // ascending sort by size.
  SortMessageList(list, columns, 1, 5, 0, 3);
  EXPECT_EQ(names(list), "min neg zero max ");

  // Senders by the short name, upper-cased.
  list = make({{"1", 0, "C=KZ;O=org;CN=zeta", "", 0}, {"2", 0, "C=KZ;O=org;CN=Alpha", "", 0}, {"3", 0, "C=KZ;O=org;CN=bank.beta", "", 0}});
  SortMessageList(list, columns, 0, 2, 0, 2);
  EXPECT_EQ(names(list), "2 3 1 ");

  // Only first..last move; an unknown column keeps the rows as equals;
  // bounds outside the list are cut.
  list = make({{"d", 0, "", "s3", 0}, {"c", 0, "", "s2", 0}, {"b", 0, "", "s1", 0}, {"a", 0, "", "s0", 0}});
  // Only the subjects s2 and s1 lie within rows 1 to 2, so b and c change places.
  SortMessageList(list, columns, 0, 3, 1, 2);
  EXPECT_EQ(names(list), "d b c a ");
  // Tag 6 has a caption that no key belongs to. The order is not checked here, because equal rows
  // may change places; the sort by name that follows settles it.
  SortMessageList(list, columns, 0, 6, 0, 3);
  // The bounds are cut to 0 and 3, so the whole list is sorted.
  SortMessageList(list, columns, 0, 1, -5, 99);
  EXPECT_EQ(names(list), "a b c d ");

  SwapListRecords(list, 0, 3);
  SwapListRecords(list, 1, 1);
  SwapListRecords(list, 1, 7);
  EXPECT_EQ(names(list), "d b c a ");
}

TEST(SortMessageList, HundredThousandSortedRows) {
  FakeColumns columns;
  columns.columns = {{"Размер", 100, 4}, {"Имя сообщения", 100, 1}};
  constexpr int kRows = 100000;
  THomeList list;
  for (int i = 0; i < kRows; ++i) list.push_back(std::make_unique<THomeTbl>(THomeTbl{"same", i, "", "", 0}));
  // Sorted, reversed, and all equal: none of them recurses as deep as the list.
  SortMessageList(list, columns, 0, 4, 0, kRows - 1);
  // Starts from ascending sizes and must reverse them, so row i ends with kRows - 1 - i.
  SortMessageList(list, columns, 1, 4, 0, kRows - 1);
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(list[static_cast<size_t>(i)]->size, kRows - 1 - i);
  SortMessageList(list, columns, 0, 1, 0, kRows - 1);
  EXPECT_EQ(list.size(), static_cast<size_t>(kRows));
  // The equal names may have left the rows in any order; sorting by size must still bring each one
  // back to its index.
  SortMessageList(list, columns, 0, 4, 0, kRows - 1);
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(list[static_cast<size_t>(i)]->size, i);
}

TEST(ListCommands, ReadAndUnread) {
  ListWorld w;
  const uint32_t a = w.Store(kInbox, 1, kDay, {});
  const uint32_t b = w.Store(kInbox, 2, kDay, {});
  // Row 1 is the second message stored, b; a is not selected and must keep its 0.
  w.ShowIn(kInbox, {1});
  w.commands.pmMarkReadClick();
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", b), 1);
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", a), 0);
  EXPECT_EQ(w.Folder(kInbox)->messages[1]->read, 1u);
  // Marking as read repaints the whole list and the tree, not single rows.
  EXPECT_TRUE(w.list.repainted_rows.empty());
  EXPECT_EQ(w.list.list_repaints, 1);
  EXPECT_EQ(w.window.tree_repaints, 1);
  EXPECT_TRUE(w.window.db_idle);
  EXPECT_EQ(w.lock.Levels(), 0u);

  w.commands.pmMarkNotReadClick();
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", b), 0);
  EXPECT_EQ(w.Folder(kInbox)->messages[1]->read, 0u);
  // Marking as unread repaints just the selected row, so the count of whole repaints below stays
  // at 1.
  EXPECT_EQ(w.list.repainted_rows, (std::vector<int>{1}));
  EXPECT_EQ(w.list.list_repaints, 1);
  EXPECT_TRUE(w.Logged("MarkUn()"));

  // No selection, or a busy window: nothing written.
  w.window.selected.clear();
  w.commands.pmMarkReadClick();
  w.window.selected = {1};
  w.window.ready = false;
  w.commands.pmMarkReadClick();
  // The flag was 0 before both calls, so a write by either of them would show as 1.
  EXPECT_EQ(w.Value("select read from msgs_tbl where id=?", b), 0);

  // A database that does not open: nothing written, the list repainted.
  w.window.ready = true;
  w.BreakDatabase();
  w.commands.pmMarkReadClick();
  EXPECT_EQ(w.Folder(kInbox)->messages[1]->read, 0u);
  // Goes from 1 to 2: the two refused calls returned before any repaint, while a failed open still
  // repaints.
  EXPECT_EQ(w.list.list_repaints, 2);
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(ListCommands, ArchivingExclusion) {
  ListWorld w;
  const uint32_t a = w.Store(kSent, 1, kDay, {});
  const uint32_t b = w.Store(kSent, 2, kDay, {});
  w.ShowIn(kSent, {0, 1});
  // Stores 1, which excludes both messages from archiving.
  w.commands.N78Click();
  EXPECT_EQ(w.Value("select narch from msgs_tbl where id=?", a), 1);
  EXPECT_EQ(w.Value("select narch from msgs_tbl where id=?", b), 1);
  EXPECT_EQ(w.Folder(kSent)->messages[0]->narch, 1);
  EXPECT_EQ(w.list.repainted_rows, (std::vector<int>{0, 1}));
  // Only the second message is let back in; the first must keep its 1.
  w.window.selected = {1};
  w.commands.N79Click();
  EXPECT_EQ(w.Value("select narch from msgs_tbl where id=?", a), 1);
  EXPECT_EQ(w.Value("select narch from msgs_tbl where id=?", b), 0);
  EXPECT_EQ(w.Folder(kSent)->messages[1]->narch, 0);
  EXPECT_TRUE(w.Logged("MarkNotArch()"));
  EXPECT_TRUE(w.Logged("MarkArch()"));
  EXPECT_EQ(w.lock.Levels(), 0u);
}

// In milliseconds: SetSign works in seconds, so 1234567890123 comes back as 1234567890.
int64_t FixedClock() { return 1234567890123; }

TEST(ListCommands, SetSign) {
  ListWorld w;
  const uint32_t id = w.Store(kSent, 1, kDay, {});
  platform::set_clock_for_tests(&FixedClock);
  EXPECT_EQ(w.commands.SetSign(id, 2), 1234567890);
  EXPECT_EQ(w.Value("select sign from msgs_tbl where id=?", id), 2);
  EXPECT_TRUE(w.window.db_idle);
  w.window.ready = false;
  // A busy window gives 0 and stores nothing, so the state below is still 2.
  EXPECT_EQ(w.commands.SetSign(id, 1), 0);
  EXPECT_EQ(w.Value("select sign from msgs_tbl where id=?", id), 2);
  w.window.ready = true;
  w.BreakDatabase();
  EXPECT_EQ(w.commands.SetSign(id, 1), 0);
  // The clock hook outlives this test unless it is reset. The checks above are EXPECT, which go on
  // after a failure, so this line is still reached.
  platform::set_clock_for_tests(nullptr);
  EXPECT_EQ(w.lock.Levels(), 0u);
}

TEST(ListCommands, GetInfoListsAndShowsAttachments) {
  ListWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {});
  const uint32_t bare = w.Store(kInbox, 2, kDay, {});
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    db.Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,?)", {id, "Отчет.docx", 1536});
    // The fraction is there to show that the size text drops it: 1536.7 must read as 1536 bytes.
    db.Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,?)", {id, "b.txt", 1536.7});
  });
  w.ShowIn(kInbox, {0});

  // The entry already present must survive, as GetInfo appends to the list it is given.
  std::vector<std::string> names{"kept"};
  w.commands.GetInfo(id, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "Отчет.docx", "b.txt"}));
  // With a list of names given, the window's attachment list is left alone.
  EXPECT_TRUE(w.list.items.empty());

  PReg->SizeView = 0;
  w.commands.GetInfo(id, nullptr);
  // ASSERT, because the lines below index into the items.
  ASSERT_EQ(w.list.items.size(), 2u);
  EXPECT_EQ(w.list.items[0].caption, "1");
  EXPECT_EQ(w.list.items[0].name, "Отчет.docx");
  EXPECT_EQ(w.list.items[0].size, "1536 б");
  // Five Cyrillic letters and the five characters of the extension: the name takes one byte per
  // letter.
  EXPECT_EQ(w.list.items[0].image, 10);
  EXPECT_EQ(w.list.items[1].caption, "2");
  EXPECT_EQ(w.list.items[1].size, "1536 б");
  EXPECT_GT(w.list.headers_shown, 0);
  EXPECT_EQ(w.list.updates_open, 0);

  // Two selected rows, or a message without attachments: empty, headerless.
  w.window.selected = {0, 1};
  // The two items of the earlier call must go, because the list is cleared before the selection is
  // counted.
  w.commands.GetInfo(id, nullptr);
  EXPECT_TRUE(w.list.items.empty());
  EXPECT_EQ(w.list.headers_shown, 0);
  w.window.selected = {1};
  w.commands.GetInfo(bare, nullptr);
  EXPECT_TRUE(w.list.items.empty());
  EXPECT_EQ(w.list.headers_shown, 0);

  // A busy window reads nothing.
  w.window.ready = false;
  // Emptied first, so that any name read by the busy call would show.
  names.clear();
  w.commands.GetInfo(id, &names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(w.lock.Levels(), 0u);
  EXPECT_TRUE(w.window.db_idle);
}

TEST_F(CommaLocale, SizeTextsUseTheSystemSeparator) {
  // The expected texts below hold only with a comma, so the test stops here if the locale is not
  // in effect.
  ASSERT_EQ(LocaleDecimalPoint(), ',');
  ListWorld w;
  const uint32_t id = w.Store(kInbox, 1, kDay, {});
  w.WithDb(kMainDb, [&](Tsqlite& db) {
    db.Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,?)", {id, "a.txt", 1536});
  });
  w.ShowIn(kInbox, {0});
  const char* expected[] = {"1536 б", "1,5 Кб", "0 Мб"};
  // Each call clears the list first, so there is one item in every round. 1536 bytes are about
  // 0.0015 megabytes, which rounds to 0.
  for (int view = 0; view < 3; ++view) {
    PReg->SizeView = view;
    w.commands.GetInfo(id, nullptr);
    ASSERT_EQ(w.list.items.size(), 1u);
    EXPECT_EQ(w.list.items[0].size, expected[view]);
  }
}

TEST(ListCommands, PackClearsTempEvenWithoutDatabase) {
  ListWorld w;
  const fs::path temp = w.Disk("data\\files\\temp\\");
  StoreWorld::Write(temp / "$$requestCertificate$$", "x");
  // A file in a subfolder: Pack must remove the whole tree below the folder but leave the folder
  // itself.
  StoreWorld::Write(temp / "sub" / "y.cms", "y");
  w.commands.Pack();
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_TRUE(w.Logged("[DEBUG SQLITE] VACUUM"));
  EXPECT_EQ(w.window.pane, (std::vector<std::string>{"Подождите, идет упаковка таблиц базы данных", "Упаковка завершена"}));

  StoreWorld::Write(temp / "z.cms", "z");
  w.BreakDatabase();
  // Drops the VACUUM line of the first run, which the check below would otherwise find.
  w.world.clear();
  w.commands.Pack();
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_FALSE(w.Logged("VACUUM"));
  EXPECT_EQ(w.lock.Levels(), 0u);

  // A busy window: nothing, and a hold of the lock by a caller stays.
  StoreWorld::Write(temp / "z.cms", "z");
  // This level belongs to the test. Pack returns before it takes the lock, so it must not release
  // one either, and the count stays at 1.
  w.lock.LockDB();
  w.window.ready = false;
  w.commands.Pack();
  EXPECT_FALSE(fs::is_empty(temp));
  EXPECT_EQ(w.lock.Levels(), 1u);
  w.lock.UnlockDB();
}

TEST(ListCommands, N47ClickAndTimers) {
  ListWorld w;
  w.window.arch_running = true;
  // While archiving runs the command only shows its message and returns, before it stops the timer
  // or changes the page.
  w.commands.N47Click();
  EXPECT_EQ(w.prompter.messages, (std::vector<std::string>{"Запущен процесс архивации, операция невозможна."}));
  EXPECT_EQ(w.list.timer_stops, 0);
  w.window.arch_running = false;
  w.commands.N47Click();
  EXPECT_EQ(w.list.timer_stops, 1);
  // Page 1 is shown while packing runs and page 0 afterwards; the refused first call added
  // nothing.
  EXPECT_EQ(w.window.pages, (std::vector<int>{1, 0}));
  EXPECT_TRUE(w.Logged("N47 Остановка таймера 1"));
  EXPECT_TRUE(w.Logged("Pack()"));

  // The lock is still held after this call returns, and the other timer's call brings the level
  // back to 0.
  w.commands.Timer6Timer();
  EXPECT_EQ(w.lock.Levels(), 1u);
  w.commands.Timer5Timer();
  EXPECT_EQ(w.lock.Levels(), 0u);
  EXPECT_TRUE(w.Logged("Timer Lock"));
  EXPECT_TRUE(w.Logged("Timer Unlock"));
}

}  // namespace
