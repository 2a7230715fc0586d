/*
 * Checks how Tsqlite and Tzlib bind their libraries at run time, and how Tsqlite runs statements,
 * binds values, reports failures and holds its connection. Each test first makes a DbWorld, which
 * decides where the libraries are looked for and collects the log, and only then the object under
 * test. Failures show up as result codes, null pointers and log lines rather than exceptions, so
 * the tests compare whole lines and clear the log between phases.
 */
#include "foundation/sqlite.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "foundation/testing/db_testing.h"
#include "foundation/zlib_binding.h"

namespace fs = std::filesystem;
using db_testing::DbWorld;

namespace {

// Matches a whole line, not a part of one.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// How many descriptors of this process point at a file.
int OpenCount(const fs::path& file) {
  int n = 0;
  // Each entry is a link to what the descriptor has open. The kernel gives resolved absolute
  // paths, so the wanted file is made canonical before the comparison.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, a link that can't be read yields an empty path and isn't counted,
    // instead of throwing.
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == fs::weakly_canonical(file)) ++n;
  }
  return n;
}

TEST(SqliteBinding, MissingLibraryIsCode100AndLaterOpenDoesNothing) {
  // An empty application directory, so there is no library to load.
  testing_support::TempDir app;
  DbWorld world(app.path());
  Tsqlite db;
  EXPECT_EQ(db.BindResult(), 100);
  EXPECT_EQ(world.lines(), (std::vector<std::string>{"Create TSQLite instance",
                                                     "SQLITE : Ошибка инициализации библиотеки sqlite3.dll:100"}));
  world.clear();
  db.Open("data\\x.qdb");
  EXPECT_EQ(db.Db, nullptr);
  EXPECT_TRUE(world.lines().empty());
  // The refused open must not leave an empty database file behind either.
  EXPECT_FALSE(fs::exists(world.db_path("data\\x.qdb")));

  world.clear();
  // The constructor with a path reports the same code 100 with a different text and without the
  // line about creating an instance.
  Tsqlite with_db("data\\db_pelmora.qdb");
  EXPECT_EQ(with_db.Db, nullptr);
  EXPECT_EQ(world.lines(), std::vector<std::string>{"SQLITE : Ошибка загрузки библиотеки sqlite3.dll:100"});
}

TEST(SqliteBinding, FirstMissingEntryPointGivesItsCode) {
  struct Case {
    const char* stub;
    int code;
  };
  // Each stub lacks one function, and the code tells which. Binding stops there: sqlite3_prepare
  // comes before all three names and is set, while sqlite3_backup_finish comes after them and
  // stays null.
  for (const Case& c : {Case{"without_sqlite3_sleep", 128}, Case{"without_sqlite3_prepare_v2", 111},
                        Case{"without_sqlite3_backup_step", 131}}) {
    SCOPED_TRACE(c.stub);
    testing_support::TempDir app;
    // The link has to be in place before Tsqlite is constructed, since the constructor does the
    // binding.
    db_testing::link_module(app.path(), "libsqlite3.so.0", db_testing::stub_module(c.stub));
    DbWorld world(app.path());
    Tsqlite db;
    EXPECT_EQ(db.BindResult(), c.code);
    EXPECT_TRUE(Contains(world.lines(), "SQLITE : Ошибка инициализации библиотеки sqlite3.dll:" + std::to_string(c.code)));
    // Names before the missing one stay bound, the rest stay empty.
    EXPECT_NE(db.sqlite3_prepare, nullptr);
    EXPECT_EQ(db.sqlite3_backup_finish, nullptr);
    // A partly bound object must refuse to open, because a later call could go through a null
    // function pointer.
    db.Open("data\\x.qdb");
    EXPECT_EQ(db.Db, nullptr);
  }
}

TEST(SqliteBinding, BindsTheSystemLibraryAndLogsItsVersion) {
  DbWorld world;
  Tsqlite db;
  ASSERT_EQ(db.BindResult(), 0);
  auto lines = world.lines();
  // The first line is the one about creating the instance; the version follows it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], std::string("SQLITE : version ") + db.sqlite3_libversion());
}

TEST(Zlib, BindingCodes) {
  {
    testing_support::TempDir app;
    DbWorld world(app.path());
    Tzlib z;
    EXPECT_EQ(z.BindResult(), 100);
    EXPECT_EQ(world.lines(), std::vector<std::string>{"ZLIB : Ошибка загрузки библиотеки zlib1.dll:100"});
  }
  {
    testing_support::TempDir app;
    db_testing::link_module(app.path(), "libz.so.1", db_testing::stub_module("without_compress2"));
    DbWorld world(app.path());
    Tzlib z;
    EXPECT_EQ(z.BindResult(), 102);
    EXPECT_NE(z.compress, nullptr);
    EXPECT_EQ(z.compressBound, nullptr);
    EXPECT_EQ(world.lines(), std::vector<std::string>{"ZLIB : Ошибка загрузки библиотеки zlib1.dll:102"});
  }
  {
    DbWorld world;
    Tzlib z;
    ASSERT_EQ(z.BindResult(), 0);
    // Unlike Tsqlite, a successful Tzlib binding logs nothing.
    EXPECT_TRUE(world.lines().empty());
    const std::string text(1000, 'a');
    std::vector<Bytef> packed(z.compressBound(text.size()));
    // The length goes in as the buffer's capacity and comes back as the bytes used. The capacity
    // comes from compressBound, the worst case for this input, so compress2 can't run out of room.
    uLongf packed_len = packed.size();
    ASSERT_EQ(z.compress2(packed.data(), &packed_len, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9), Z_OK);
    std::string back(text.size(), '\0');
    uLongf back_len = back.size();
    ASSERT_EQ(z.uncompress(reinterpret_cast<Bytef*>(back.data()), &back_len, packed.data(), packed_len), Z_OK);
    EXPECT_EQ(back, text);
  }
}

// Starts every test with an open database, an empty table t and a cleared log, so the lines a test
// sees are its own. A failed ASSERT in SetUp keeps the test body from running.
class SqliteOps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.BindResult(), 0);
    db.Open("data\\t.qdb");
    ASSERT_NE(db.Db, nullptr);
    db.Exec("create table t (id integer primary key, name text, size real)");
    world.clear();
  }
  // Declared before db, so it is built first and destroyed last, and outlives the connection that
  // uses it.
  DbWorld world;
  Tsqlite db;
};

TEST_F(SqliteOps, ExecuteFailingAtStepLogsFourLinesAfterOneRetry) {
  db.Exec("insert into t (id, name) values (1, 'a')");
  auto start = std::chrono::steady_clock::now();
  // Id 1 is taken, so the statement prepares but fails when stepped. Execute waits at least half a
  // second and tries once more, and each attempt logs the statement and then the error.
  db.Execute("insert into t (id, name) values (1, 'b')");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(500));
  auto lines = world.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "SQLITE : [insert into t (id, name) values (1, 'b')]");
  // rfind with position 0 tests for a prefix; the rest of the line is SQLite's own message.
  EXPECT_EQ(lines[1].rfind("SQLITE : Ошибка выполнения запроса [", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(lines[3], lines[1]);
}

TEST_F(SqliteOps, ExecuteFailingAtPrepareLogsOneLineAndReturnsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  // A missing table already fails at prepare, where no retry follows, so the call returns without
  // the wait.
  db.Execute("insert into nowhere values (1)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(world.lines(),
            std::vector<std::string>{"SQLITE : Ошибка инициализации запроса [1][no such table: nowhere]ex[1]"});
}

TEST_F(SqliteOps, ExecAndFirstFailuresLogTheirLines) {
  db.Exec("drop table nowhere");
  EXPECT_EQ(world.lines(), (std::vector<std::string>{
                               "SQLITE (Exec): Ошибка [no such table: nowhere]",
                               "SQLITE (Exec): Ошибка инициализации запроса [1][no such table: nowhere]ex[1]"}));
  world.clear();
  // A non-null junk value shows that a failed First sets the slot to null itself, so the caller
  // never steps or finalizes a stale pointer.
  sqlite3_stmt* stmt = reinterpret_cast<sqlite3_stmt*>(1);
  db.First(stmt, "select x from nowhere where id=?", {1});
  EXPECT_EQ(stmt, nullptr);
  // Binding the second value fails after a successful prepare, and the slot must still end up
  // null. Prepare logs under the same (First) label.
  db.Prepare(stmt, "select id from t where id=?", {1, 2});  // one value too many
  EXPECT_EQ(stmt, nullptr);
  auto lines = world.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "SQLITE (First): Ошибка инициализации запроса [1][no such table: nowhere]ex[1]");
  EXPECT_EQ(lines[1].rfind("SQLITE (First): Ошибка инициализации запроса [", 0), 0u);
}

TEST_F(SqliteOps, ValuesAreBoundNeverFormatted) {
  // Texts with quotes, percent signs and a statement's own words.
  const std::string texts[] = {"don't", "100% \"sure\" %s %d", "x'); drop table t; --", "Тема письма"};
  int id = 1;
  // The texts get ids 1 to 4, as a braced list is evaluated from left to right. The NULL row is
  // then 5, so the query for ids below 5 returns just the texts, in order.
  for (const std::string& text : texts) db.Exec("insert into t (id, name, size) values (?, ?, ?)", {id++, text, 2.5});
  db.Exec("insert into t (id, name) values (?, ?)", {id++, nullptr});
  db.Exec("insert into t (id, name) values (?, ?)", {int64_t{4000000000}, "big"});
  EXPECT_TRUE(world.lines().empty());

  sqlite3_stmt* stmt = nullptr;
  db.First(stmt, "select id, name, size from t where id < ? order by id", {5});
  ASSERT_NE(stmt, nullptr);
  for (const std::string& text : texts) {
    ASSERT_EQ(db.Step(stmt), SQLITE_ROW);
    EXPECT_EQ(db.ColumnText(stmt, 1), text);
    EXPECT_DOUBLE_EQ(db.sqlite3_column_double(stmt, 2), 2.5);
  }
  EXPECT_EQ(db.Step(stmt), SQLITE_DONE);
  db.Finalize(stmt);
  EXPECT_EQ(stmt, nullptr);

  db.First(stmt, "select name from t where id=?", {5});
  ASSERT_EQ(db.Step(stmt), SQLITE_ROW);
  // NULL comes back as a null pointer, which tells it from an empty text.
  EXPECT_EQ(db.sqlite3_column_text(stmt, 0), nullptr);
  db.Finalize(stmt);

  // An id above 2^31 keeps its integer value.
  db.Prepare(stmt, "select typeof(id), name from t where id=?", {4000000000u});
  ASSERT_EQ(db.Step(stmt), SQLITE_ROW);
  EXPECT_EQ(db.ColumnText(stmt, 0), "integer");
  EXPECT_EQ(db.ColumnText(stmt, 1), "big");
  db.Finalize(stmt);

  // A LIKE pattern is one bound value.
  db.First(stmt, "select count(*) from t where name like ?", {"%" + std::string("sure") + "%"});
  ASSERT_EQ(db.Step(stmt), SQLITE_ROW);
  EXPECT_EQ(db.sqlite3_column_int(stmt, 0), 1);
  db.Finalize(stmt);

  db.Finalize(stmt);  // a null slot: nothing happens
  EXPECT_EQ(stmt, nullptr);
  db.Exec("insert into t (name) values (?)", {"last"});
  // Without a given id SQLite takes the largest one plus 1, here 4000000000 + 1, which also needs
  // more than a signed 32-bit result.
  EXPECT_EQ(db.LastInsertRowId(), 4000000001u);
}

TEST_F(SqliteOps, OpenTwiceKeepsOneConnectionOnTheSecondDatabase) {
  // The fixture already has t.qdb open. Opening another database drops that connection, seen by
  // its descriptor count of 0, and logs no close line.
  db.Open("data\\second.qdb");
  ASSERT_NE(db.Db, nullptr);
  EXPECT_EQ(OpenCount(world.db_path("data\\t.qdb")), 0);
  EXPECT_EQ(OpenCount(world.db_path("data\\second.qdb")), 1);
  EXPECT_EQ(world.lines(), std::vector<std::string>{"TSQLite Open DB: data\\second.qdb"});
  world.clear();
  db.Close();
  // Closing twice is allowed: the second call finds no connection but still logs its line.
  db.Close();
  EXPECT_EQ(db.Db, nullptr);
  EXPECT_EQ(world.lines(), (std::vector<std::string>{"TSQLite Close DB", "TSQLite Close DB"}));
  EXPECT_EQ(OpenCount(world.db_path("data\\second.qdb")), 0);
}

TEST_F(SqliteOps, FailedOpenLeavesNoConnection) {
  db.Open("missing\\folder\\x.qdb");
  // The earlier connection to t.qdb is gone as well, so a failed open can't leave later statements
  // running on the previous database.
  EXPECT_EQ(db.Db, nullptr);
  EXPECT_TRUE(Contains(world.lines(), "SQLITE : Ошибка открытия базы данных [missing\\folder\\x.qdb]"));
}

TEST_F(SqliteOps, VacuumAndReindexOnAMessageDatabase) {
  Tsqlite main_db("data\\db_pelmora.qdb");
  ASSERT_NE(main_db.Db, nullptr);
  // Building the schema writes to the log, which would spoil the count below.
  world.clear();
  main_db.Vacuum();
  main_db.Reindex();
  auto lines = world.lines();
  // Vacuum logs its time and Reindex nothing, so a second line would be an error. The prefix also
  // requires less than a minute.
  ASSERT_EQ(lines.size(), 1u) << lines.back();
  EXPECT_EQ(lines[0].rfind("[DEBUG SQLITE] VACUUM, Time=[00:00:", 0), 0u) << lines[0];
}

TEST(SqliteBusy, HandlerSleepsAndGivesUpAfterSixtySeconds) {
  DbWorld world;
  Tsqlite db;
  // SQLite's convention: 1 means try again, 0 means give up and return busy. The second argument
  // counts the calls so far, so 5999 is the last that retries and 6000 ends the wait. A null first
  // argument is accepted.
  EXPECT_EQ(SqliteBusyHandler(&db, 0), 1);
  EXPECT_EQ(SqliteBusyHandler(nullptr, 5999), 1);
  EXPECT_EQ(SqliteBusyHandler(&db, 6000), 0);
  // 3723004 ms is 3600000 + 120000 + 3000 + 4: one hour, two minutes, three seconds and four
  // milliseconds.
  EXPECT_EQ(FormatElapsed(3723004), "01:02:03.004");
}

}  // namespace
