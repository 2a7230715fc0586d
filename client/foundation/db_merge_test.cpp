/*
 * Builds a source and a target message database, merges them and checks both the rows left in the
 * target and the text of the log. MakeDb creates the databases through Tsqlite itself, so they
 * start with the client's tables and seeded folders; Column and One read results back as text. Two
 * tests call MergeDatabase on open bindings, the other two go through MergeMigrationDatabases,
 * which opens the files by path. The target and the log live in world.work(), the source in side.
 * Expected ids depend on the order of the inserts, so new rows belong after the existing ones.
 */
#include "foundation/db_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/testing/db_testing.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using testing_support::read_file;

namespace {

class DbMergeTest : public ::testing::Test {
 protected:
  // A message database made by the client in folder/data.
  std::unique_ptr<Tsqlite> MakeDb(const fs::path& folder) {
    // The database name is relative, so workDir is pointed at the folder while Tsqlite is
    // constructed and put back afterwards. Without the restore, later code in the test would
    // resolve its relative paths in the wrong folder.
    const std::string work = world.reg().workDir;
    world.reg().workDir = platform::program_name(folder) + "/";
    fs::create_directories(folder / "data");
    auto db = std::make_unique<Tsqlite>("data\\db_pelmora.qdb");
    world.reg().workDir = work;
    // EXPECT and not ASSERT, because ASSERT macros work only in functions that return void. After
    // a failure here the test continues with a binding that has no open database.
    EXPECT_NE(db->Db, nullptr);
    return db;
  }

  // Runs the query to its end and keeps the first column of each row as text. A null stmt after
  // First skips the stepping and gives an empty list, the same result as a query without rows.
  static std::vector<std::string> Column(Tsqlite& db, const std::string& sql, SqlValues values = {}) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    db.First(stmt, sql, values);
    while (stmt && db.Step(stmt) == SQLITE_ROW) out.push_back(db.ColumnText(stmt, 0));
    db.Finalize(stmt);
    return out;
  }
  static std::string One(Tsqlite& db, const std::string& sql, SqlValues values = {}) {
    auto c = Column(db, sql, values);
    return c.empty() ? "<none>" : c[0];
  }

  // GoogleTest builds a new fixture for each test, so databases and logs do not carry over from
  // one test to the next.
  db_testing::DbWorld world;
  testing_support::TempDir side;
};

TEST_F(DbMergeTest, AddsWhatTheTargetLacksAndMapsFoldersByName) {
  auto to = MakeDb(world.work());
  auto from = MakeDb(side.path());
  // Target: a user folder "Проекты" (id 11) and the message R1 with one recipient.
  to->Exec("insert into folders_tbl (parentid, name, treeid, treestate) values (4, 'Проекты', 8, 0)");
  // The first message of a new table gets id 1, which is why the recipient below names parentid 1.
  to->Exec("insert into msgs_tbl (parentid, referens, comment) values (4, 'R1', 'target copy')");
  to->Exec("insert into rcp_tbl (parentid, rcpname) values (1, 'C=KZ;CN=Old')");
  to->Exec("insert into arch_tbl (archname, treename, use) values ('A1', 'data\\a1.qdb', 1)");
  // Source: "Temp" (11), "Проекты" under another id (12), a child of Temp,
  // a child whose parent comes later (14 under 15).
  for (const char* sql :
       {"insert into folders_tbl (id, parentid, name, treeid, treestate, wcolumn) values (11, 4, 'Temp', 8, 0, '1,2')",
        "insert into folders_tbl (id, parentid, name, treeid, treestate) values (12, 4, 'Проекты', 8, 0)",
        "insert into folders_tbl (id, parentid, name, treeid, treestate) values (13, 11, 'Child', 8, 0)",
        "insert into folders_tbl (id, parentid, name, treeid, treestate) values (14, 15, 'Late child', 8, 0)",
        "insert into folders_tbl (id, parentid, name, treeid, treestate) values (15, 4, 'Late parent', 8, 0)",
        "insert into msgs_tbl (id, parentid, referens, comment) values (1, 4, 'R1', 'source copy')",
        "insert into rcp_tbl (parentid, rcpname) values (1, 'C=KZ;CN=Skipped')",
        "insert into msgs_tbl (id, parentid, referens, send_from, size, datecreate, comment, dsk_name, streq, "
        "filename, narch, sttxt) values (2, 12, 'R2', 'C=KZ;O=Org;CN=A', 5000000000, 1797411907, 'it''s ok', NULL, "
        "NULL, NULL, 1, 'not copied')",
        "insert into conf_tbl (parentid, confname, confdate, recvdate) values (2, 'C=KZ;CN=B', 'd1', 'd2')",
        "insert into sign_tbl (parentid, sgnname, sgndate, sgnzdate, hash, sign, verify) values "
        "(2, 'C=KZ;CN=A', 's1', 's2', 'h', 'sig', 1)",
        "insert into files_tbl (parentid, fname, fsize) values (2, 'a''b.txt', 12)",
        "insert into files_tbl (parentid, fname, fsize) values (2, 'c.txt', 13)",
        "insert into rcp_tbl (parentid, rcpname) values (2, 'C=KZ;CN=B')",
        "insert into msgs_tbl (id, parentid, referens) values (3, 11, 'R3')",
        "insert into arch_tbl (archname, treename, use) values ('A1', 'data\\a1.qdb', 0)",
        "insert into arch_tbl (archname, treename, use) values ('A1', 'data\\other.qdb', 0)",
        "insert into arch_tbl (archname, treename, use) values ('A2', 'data\\a2.qdb', 1)"})
    from->Exec(sql);

  MigrationLog log(world.work() / "migration_log.txt");
  // ASSERT, since the row checks below mean nothing if the merge was not committed.
  ASSERT_TRUE(MergeDatabase(*from, *to, log));

  // Folders: seeded ones and "Проекты" skipped by name, the others added.
  EXPECT_EQ(One(*to, "select count(*) from folders_tbl where name = 'Проекты'"), "1");
  // Temp has id 11 in the source, but the target already uses 11 for "Проекты", so Temp must get a
  // new id there. The id is read back instead of being written into the test.
  const std::string temp_id = One(*to, "select id from folders_tbl where name = 'Temp'");
  EXPECT_EQ(One(*to, "select parentid from folders_tbl where name = 'Temp'"), "4");
  EXPECT_EQ(One(*to, "select wcolumn from folders_tbl where name = 'Temp'"), "1,2");
  // Child has parentid 11 in the source. Copied unmapped, that number would put it under the
  // target's "Проекты"; mapped by name, it must follow Temp.
  EXPECT_EQ(One(*to, "select parentid from folders_tbl where name = 'Child'"), temp_id);
  // Row 14 is met before its parent 15, so a single pass in id order that maps parents as it goes
  // would not yet know the parent's new id.
  EXPECT_EQ(One(*to, "select parentid from folders_tbl where name = 'Late child'"),
            One(*to, "select id from folders_tbl where name = 'Late parent'"));
  // Messages: R1 kept as it was with its own child rows only.
  EXPECT_EQ(Column(*to, "select comment from msgs_tbl where referens = 'R1'"), std::vector<std::string>{"target copy"});
  EXPECT_EQ(Column(*to, "select rcpname from rcp_tbl where parentid = 1"), std::vector<std::string>{"C=KZ;CN=Old"});
  // R2 under the target's "Проекты" (11), not under the source's id 12.
  const std::string r2 = One(*to, "select id from msgs_tbl where referens = 'R2'");
  EXPECT_EQ(One(*to, "select parentid from msgs_tbl where referens = 'R2'"), "11");
  EXPECT_EQ(One(*to, "select comment from msgs_tbl where referens = 'R2'"), "it's ok");
  // 5000000000 is above 4294967295, the largest 32-bit value, so a size passed through a 32-bit
  // integer would come out changed.
  EXPECT_EQ(One(*to, "select size from msgs_tbl where referens = 'R2'"), "5000000000");
  // The comparison above is made on text, so the storage class is checked separately.
  EXPECT_EQ(One(*to, "select typeof(size) from msgs_tbl where referens = 'R2'"), "integer");
  EXPECT_EQ(One(*to, "select datecreate from msgs_tbl where referens = 'R2'"), "1797411907");
  // These three columns are NULL in the source and must arrive as non-null text. Had streq stayed
  // NULL, NULL = '' would be NULL and the whole expression would not read as "1".
  EXPECT_EQ(One(*to, "select dsk_name is not null and streq = '' and filename = '' from msgs_tbl where referens = 'R2'"),
            "1");
  // The source row has text in sttxt, but the merge does not carry this column over.
  EXPECT_EQ(One(*to, "select sttxt is null from msgs_tbl where referens = 'R2'"), "1");
  EXPECT_EQ(One(*to, "select narch from msgs_tbl where referens = 'R2'"), "1");
  // R3 lies in the source's folder 11, so messages need the same mapping as folders: its parent is
  // the new id of Temp.
  EXPECT_EQ(One(*to, "select parentid from msgs_tbl where referens = 'R3'"), temp_id);
  // Ordering by id also shows that the files were inserted in the source's order.
  EXPECT_EQ(Column(*to, "select fname from files_tbl where parentid = ? order by id", {r2}),
            (std::vector<std::string>{"a'b.txt", "c.txt"}));
  // The columns are joined into one string, so a value that is missing or in the wrong column
  // breaks the comparison. A NULL in one of them would make the whole result NULL.
  EXPECT_EQ(One(*to, "select confname || confdate || recvdate from conf_tbl where parentid = ?", {r2}), "C=KZ;CN=Bd1d2");
  EXPECT_EQ(One(*to, "select sgnname || sgndate || sgnzdate || hash || sign || verify from sign_tbl where parentid = ?",
                {r2}),
            "C=KZ;CN=As1s2hsig1");
  EXPECT_EQ(One(*to, "select rcpname from rcp_tbl where parentid = ?", {r2}), "C=KZ;CN=B");
  // Archives by name and path: the existing pair keeps its use.
  EXPECT_EQ(Column(*to, "select archname || ' ' || treename || ' ' || use from arch_tbl order by id"),
            (std::vector<std::string>{"A1 data\\a1.qdb 1", "A1 data\\other.qdb 0", "A2 data\\a2.qdb 1"}));

  // The log object is still alive here, so its lines must reach the file without waiting for its
  // destruction.
  const std::string text = read_file(world.work() / "migration_log.txt");
  for (const std::string& line :
       {std::string("move DB data\n"), std::string("SKIP folder already exists [Проекты]\n"), std::string("WRITE folder\n"),
        std::string("READ pid=4 ref=R1\nSKIP already exists ref=R1\n-----------------------------------------------\n"),
        "READ pid=12 ref=R2\nWRITE dbid=" + r2 + " ref=R2\n", std::string("move arch data\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // The error lines of the log contain this word, so its absence shows that no step of the merge
  // failed unnoticed.
  EXPECT_EQ(text.find("Ошибка"), std::string::npos) << text;
}

TEST_F(DbMergeTest, SourceWithoutMessagesStillMergesFoldersAndArchives) {
  auto to = MakeDb(world.work());
  auto from = MakeDb(side.path());
  from->Exec("insert into folders_tbl (parentid, name, treeid, treestate) values (4, 'Новая', 8, 0)");
  from->Exec("insert into arch_tbl (archname, treename, use) values ('A', 'data\\a.qdb', 1)");
  // Both bindings are destroyed first, so that MergeMigrationDatabases opens the files by itself
  // and the inserts are read from disk.
  from.reset();
  to.reset();
  MigrationLog log(world.work() / "migration_log.txt");
  MergeMigrationDatabases(side.path(), world.work(), log);
  // Opening the existing file again must keep its rows, so what is read below is what the merge
  // committed.
  to = MakeDb(world.work());
  EXPECT_EQ(One(*to, "select parentid from folders_tbl where name = 'Новая'"), "4");
  EXPECT_EQ(One(*to, "select use from arch_tbl where archname = 'A'"), "1");
  EXPECT_EQ(One(*to, "select count(*) from msgs_tbl"), "0");
  const std::string text = read_file(world.work() / "migration_log.txt");
  // A count of zero is logged but does not end the step: folders and archives are still merged, as
  // checked above.
  EXPECT_NE(text.find("found 0 messages in virtDB\n"), std::string::npos) << text;
}

// MakeDb is not called here, so neither folder holds a database file.
TEST_F(DbMergeTest, MissingDatabasesAreLoggedAndNothingIsCreated) {
  MigrationLog log(world.work() / "migration_log.txt");
  MergeMigrationDatabases(side.path(), world.work(), log);
  const std::string text = read_file(world.work() / "migration_log.txt");
  EXPECT_NE(text.find((side.path() / "data" / "db_pelmora.qdb").string() + "\n"), std::string::npos) << text;
  // The merge's first log line is absent, so the step stopped before MergeDatabase began its work.
  EXPECT_EQ(text.find("move DB data"), std::string::npos);
  EXPECT_FALSE(fs::exists(side.path() / "data" / "db_pelmora.qdb"));
  EXPECT_FALSE(fs::exists(world.work() / "data" / "db_pelmora.qdb"));
}

TEST_F(DbMergeTest, FailedInsertsAreLoggedAndTheMergeGoesOn) {
  auto to = MakeDb(world.work());
  auto from = MakeDb(side.path());
  // The target refuses one referens; the next message still goes in.
  to->Exec(
      "create trigger refuse before insert on msgs_tbl when new.referens = 'BAD' begin select raise(abort, 'refused'); "
      "end");
  from->Exec("insert into msgs_tbl (parentid, referens) values (4, 'BAD')");
  // This recipient belongs to BAD, which has id 1 in the source. Its parent is refused, so it must
  // not be written either.
  from->Exec("insert into rcp_tbl (parentid, rcpname) values (1, 'orphan')");
  from->Exec("insert into msgs_tbl (parentid, referens) values (4, 'GOOD')");
  MigrationLog log(world.work() / "migration_log.txt");
  // One refused row does not make the merge fail: raise(abort) undoes only its own statement and
  // leaves the transaction open, so the rest can be committed.
  EXPECT_TRUE(MergeDatabase(*from, *to, log));
  EXPECT_EQ(Column(*to, "select referens from msgs_tbl"), std::vector<std::string>{"GOOD"});
  EXPECT_EQ(One(*to, "select count(*) from rcp_tbl"), "0");
  const std::string text = read_file(world.work() / "migration_log.txt");
  // 19 is SQLITE_CONSTRAINT and 1811 its extended code for a trigger, 19 + 7 * 256, followed by
  // the trigger's own message.
  EXPECT_NE(text.find("SQLITE (step HDBto): Ошибка msgs_tbl 19:1811 refused\n"), std::string::npos) << text;
}

}  // namespace
