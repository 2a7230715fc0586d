// The schema check and upgrade on databases that the sqlite3 command line
// builds in the forms earlier versions left, and read back with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/sqlite.h"
#include "foundation/testing/db_testing.h"

namespace {

using db_testing::DbWorld;
using db_testing::sqlite3_cli;

// Since C++20 a u8 literal is char8_t and doesn't convert to const char*. The cast keeps its
// bytes, so the result is UTF-8 even where plain literals in this file get another charset from
// the compiler.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// The tables as a database of the given schema version had them.
std::string OldSchema(int version, bool main_db) {
  // The nine columns every version has; versions 7 and 8 bring one each, making eleven. A column's
  // version condition has to match the upgrade step that adds it, or the test database takes a
  // form that the step doesn't expect.
  std::string folders =
      "create table folders_tbl (id integer primary key autoincrement default 0, parentid integer, name text, "
      "ftabname text, havefiles integer default 0, treeid integer default 0, treestate integer, imgid integer, "
      "simgid integer";
  if (version >= 7) folders += ", sortcolumn text default ''";
  if (version >= 8) folders += ", wcolumn text default ''";
  // Twelve base columns. Versions 2, 3, 6, 13, 14 and 15 add 1, 2, 2, 2, 1 and 1, which makes 21
  // at version 15. A version 4 table has 15 of them, so its upgrade has six to add.
  std::string msgs =
      "create table msgs_tbl (id integer primary key autoincrement default 0, parentid integer, referens text, "
      "send_from text, size integer default 0, daterecv integer default 0, datesend integer default 0, "
      "datecreate integer default 0, comment text, read integer default 0, af integer default 0, prior integer "
      "default 0";
  if (version >= 2) msgs += ", sign integer default 0";
  if (version >= 3) msgs += ", confirmation integer default 0, dateconf integer default 0";
  if (version >= 6) msgs += ", dsk integer default 0, dsk_name text";
  if (version >= 13) msgs += ", streq text, sttxt text";
  if (version >= 14) msgs += ", filename text";
  if (version >= 15) msgs += ", narch integer default 0";
  std::string s = folders + ");\n" + msgs + ");\n";
  s += "create table rcp_tbl (id integer primary key autoincrement default 0, parentid integer, rcpname text);\n";
  s += "create table files_tbl (id integer primary key autoincrement default 0, parentid integer, fname text, "
       "fsize integer);\n";
  if (version >= 4)
    s += "create table sign_tbl (id integer primary key autoincrement default 0, parentid integer, sgnname text, "
         "sgndate text, sgnzdate text, hash text, sign text, verify integer);\n";
  if (version >= 10)
    s += "create table conf_tbl (id integer primary key autoincrement default 0, parentid integer, confname text, "
         "confdate text, recvdate text);\n";
  if (main_db)
    s += std::string("create table arch_tbl (id integer primary key autoincrement default 0, archname text, "
                     "treename text") +
         (version >= 1 ? ", use integer default 0" : "") + ");\n";
  s += "create table version_tbl (id integer primary key autoincrement default 0, version integer, version_name "
       "text);\n";
  // One row for each version reached, so version 4 leaves rows 1 to 4 and version 0 leaves
  // version_tbl empty.
  for (int v = 1; v <= version; ++v)
    s += "insert into version_tbl (version, version_name) values (" + std::to_string(v) + ", '1.0.0." +
         std::to_string(v) + "');\n";
  if (main_db) {
    // The ids come from autoincrement in a new table, so row order matters: the root gets 1 and
    // 'Документы' 2, and the parentid values 1 and 2 in these rows rely on that.
    s += "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
         "(0, 'Pelmora 5', 0, 0, 3, 19, 18), (1, 'Документы', 0, 6, 2, 1, 0), "
         "(1, 'Домашний каталог на сервере', 0, 5, 1, 1, 0), (2, 'Входящие', 1, 1, 0, 12, 2), "
         "(2, 'Подготовленные', 1, 2, 0, 13, 3), (2, 'Отправленные', 1, 3, 0, 14, 4), "
         "(2, 'Удаленные', 1, 4, 0, 15, 5);\n";
    // This row takes id 8, the next one after the seven above. The version 11 row names its id 10
    // outright, so 9 stays unused.
    if (version >= 5)
      s += "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
           "(1, 'Доски объявлений', 0, 9, 4, 1, 0);\n";
    if (version >= 11)
      s += "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
           "(10, 2, 'Ошибочные', 1, 10, 0, 15, 5);\n";
  }
  return s;
}

// Each test gets a new fixture and so its own DbWorld. Databases are built and read through the
// command line, so a mistake in Tsqlite can't hide itself by reading back its own output.
class SchemaUpgrade : public ::testing::Test {
 protected:
  std::string Query(const std::string& db, const std::string& sql) {
    return sqlite3_cli(world.db_path(db), sql + ";\n");
  }
  void Build(const std::string& db, const std::string& script) { sqlite3_cli(world.db_path(db), script); }
  // Tsqlite takes this path as it is, with backslashes; the command line needs the real file,
  // which world.db_path gives for the same string.
  static constexpr const char* kMain = "data\\db_pelmora.qdb";
  DbWorld world;
};

TEST_F(SchemaUpgrade, EmptyMainFileBecomesCompleteVersion17) {
  // SQLite accepts a file of zero length as a database without tables, so the constructor finds a
  // file but has to create the whole schema.
  testing_support::write_file(world.db_path(kMain), "");
  {
    // The inner scope ends the object before the command line opens the same file.
    Tsqlite db(kMain);
    ASSERT_NE(db.Db, nullptr);
  }
  EXPECT_EQ(Query(kMain, "select id, parentid, name, havefiles, treeid, treestate, imgid, simgid from folders_tbl"),
            "1|0|Pelmora 5|0|0|3|19|18\n"
            "2|1|Документы|0|6|2|1|0\n"
            "3|1|Домашний каталог на сервере|0|5|1|1|0\n"
            "4|2|Входящие|1|1|0|12|2\n"
            "5|2|Подготовленные|1|2|0|13|3\n"
            "6|2|Отправленные|1|3|0|14|4\n"
            "7|2|Удаленные|1|4|0|15|5\n"
            "8|1|Доски объявлений|0|9|4|1|0\n"
            "10|2|Ошибочные|1|10|0|15|5\n");
  // A database created from nothing gets the single row 17, whereas an upgraded one gains a row
  // for each step it passes.
  EXPECT_EQ(Query(kMain, "select version, version_name from version_tbl"), "17|1.0.0.17\n");
  EXPECT_EQ(Query(kMain, "select count(*) from arch_tbl"), "0\n");
  // The wcolumn default in the old table is an empty text, so 150 shows that a value was stored
  // for the root folder.
  EXPECT_EQ(Query(kMain, "select wcolumn from folders_tbl where id=1"), "150\n");
  // The whole list is compared, so an index added to or dropped from the schema must be changed
  // here too. The names come in byte order.
  EXPECT_EQ(Query(kMain, "select name from sqlite_master where type='index' order by name"),
            "arch_tbl_idx\nconf_tbl_idx\nconf_tbl_parent_idx\nfiles_tbl_idx\nfiles_tbl_parent_idx\n"
            "folders_tbl_idx\nmsgs_tbl_idx\nmsgs_tbl_parent_idx\nrcp_tbl_idx\nrcp_tbl_parent_idx\n"
            "sign_tbl_idx\nversion_tbl_idx\n");  // with the parentid indexes of the list loader
  // Kept in one vector because std::find needs both iterators from the same container.
  auto lines = world.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SQLITE : Создание недостающей таблицы:folders_tbl"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SQLITE : DB update finish:101"), lines.end());
}

// Nothing writes the file beforehand. An archive gets the same version row as the main database,
// but its folders_tbl stays empty and arch_tbl is not created.
TEST_F(SchemaUpgrade, NewArchiveHasNoFoldersAndNoArchiveTable) {
  {
    Tsqlite db("data\\arch_2024.qdb");
    ASSERT_NE(db.Db, nullptr);
  }
  const std::string db = "data\\arch_2024.qdb";
  EXPECT_EQ(Query(db, "select count(*) from folders_tbl"), "0\n");
  EXPECT_EQ(Query(db, "select count(*) from sqlite_master where name='arch_tbl'"), "0\n");
  EXPECT_EQ(Query(db, "select version from version_tbl"), "17\n");
}

TEST_F(SchemaUpgrade, ArchiveManagersPathToTheMainDatabaseCountsAsMain) {
  // Version 0 is the form where both main-only changes still lie ahead: arch_tbl has no use
  // column, and there are only seven folders.
  Build(kMain, OldSchema(0, true));
  { Tsqlite db("data\\..\\data\\db_pelmora.qdb"); }
  // Steps 0 and 4 ran: they are for the main database only.
  EXPECT_EQ(Query(kMain, "select count(*) from pragma_table_info('arch_tbl') where name='use'"), "1\n");
  // The folder with treeid 9 follows the seven existing ones and gets id 8 from the counter. The
  // one with treeid 10 has the fixed id 10 and hangs under 'Документы', id 2.
  EXPECT_EQ(Query(kMain, "select id, parentid from folders_tbl where treeid in (9, 10) order by id"), "8|1\n10|2\n");
}

// Runs the same upgrade on a main database and on an archive. In the main one the new folder's
// parent is 2; the archive starts with no folders at all and gets just this row, with parent 1.
TEST_F(SchemaUpgrade, Version4GetsErrorsFolderUnderDocumentsOrRoot) {
  struct Case {
    const char* db;
    bool main_db;
    const char* folders;
  };
  const Case cases[] = {
      {kMain, true,
       "1|0|Pelmora 5\n2|1|Документы\n3|1|Домашний каталог на сервере\n4|2|Входящие\n5|2|Подготовленные\n"
       "6|2|Отправленные\n7|2|Удаленные\n8|1|Доски объявлений\n10|2|Ошибочные\n"},
      {"data\\old_archive.qdb", false, "10|1|Ошибочные\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    Build(c.db, OldSchema(4, c.main_db));
    { Tsqlite db(c.db); }
    EXPECT_EQ(Query(c.db, "select id, parentid, name from folders_tbl order by id"), c.folders);
    // Rows 1 to 4 come from the script and 5 to 17 from the upgrade, so a step that is skipped or
    // recorded twice changes the list.
    EXPECT_EQ(Query(c.db, "select group_concat(version) from version_tbl"), "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n");
    // Every column of the current schema is there.
    EXPECT_EQ(Query(c.db, "select count(*) from pragma_table_info('msgs_tbl')"), "21\n");
    // Both counts are the full sets: a version 4 database starts with 15 message columns and 9
    // folder columns.
    EXPECT_EQ(Query(c.db, "select count(*) from pragma_table_info('folders_tbl')"), "11\n");
  }
}

TEST_F(SchemaUpgrade, UserFolderHoldingId10KeepsItsMessages) {
  // Version 10 is the last form without the folder that needs id 10, so here that id belongs to a
  // user folder with a child folder and two messages. Message 3 lies in folder 7, 'Удаленные',
  // with af 10, and message 4 in folder 4 with the same af.
  Build(kMain, OldSchema(10, true) +
                   "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
                   "(10, 4, 'Мои', 1, 8, 0, 12, 2), (11, 10, 'Вложенная', 1, 8, 0, 12, 2);\n"
                   "insert into msgs_tbl (id, parentid, referens, af) values (1, 10, 'r1', 0), (2, 10, 'r2', 1), "
                   "(3, 7, 'r3', 10), (4, 4, 'r4', 10);\n");
  { Tsqlite db(kMain); }
  // Id 11 is taken, so the user folder moves to 12, and the parentid of its child changes from 10
  // to 12 with it. Without that the child would end up under 'Ошибочные'.
  EXPECT_EQ(Query(kMain, "select id, parentid, name, treeid from folders_tbl where id >= 10 order by id"),
            "10|2|Ошибочные|10\n11|12|Вложенная|8\n12|4|Мои|8\n");
  // Messages follow their folder; a Deleted message remembers it by its new
  // id; the af of a message elsewhere is a reply mark and stays.
  EXPECT_EQ(Query(kMain, "select id, parentid, af from msgs_tbl order by id"), "1|12|0\n2|12|1\n3|7|12\n4|4|10\n");
  // The next folder gets a fresh id.
  Query(kMain, "insert into folders_tbl (parentid, name) values (2, 'x')");
  // The highest id is now 12, so 13 shows that the counter has moved past the renumbered folder
  // and can't hand out 12 again.
  EXPECT_EQ(Query(kMain, "select max(id) from folders_tbl"), "13\n");
}

TEST_F(SchemaUpgrade, Version15IsConvertedOnceThenOrphansGo) {
  // The rows cover Cyrillic text, NULL in either column, a quote inside a text and plain ASCII.
  // The file row with parent 99 and the recipient row with parent 98 have no message.
  Build(kMain, OldSchema(15, true) +
                   "insert into msgs_tbl (id, parentid, send_from, comment) values "
                   "(1, 4, 'C=KZ;O=Банк;CN=Иванов', 'Отчёт за май'), (2, 4, NULL, 'don''t'), (3, 4, 'ascii', NULL);\n"
                   "insert into files_tbl (parentid, fname) values (1, 'a.txt'), (99, 'orphan.txt');\n"
                   "insert into rcp_tbl (parentid, rcpname) values (98, 'x');\n");
  { Tsqlite db(kMain); }
  // The command line prints NULL as nothing, hence the empty fields. The Cyrillic row is expected
  // in UTF-8, while the ASCII texts have the same bytes before and after.
  const std::string expected = Utf8(u8"1|C=KZ;O=Банк;CN=Иванов|Отчёт за май\n") + "2||don't\n3|ascii|\n";
  EXPECT_EQ(Query(kMain, "select id, send_from, comment from msgs_tbl order by id"), expected);
  EXPECT_EQ(Query(kMain, "select group_concat(version) from version_tbl where version > 14"), "15,16,17\n");
  EXPECT_EQ(Query(kMain, "select fname from files_tbl"), "a.txt\n");
  EXPECT_EQ(Query(kMain, "select count(*) from rcp_tbl"), "0\n");

  { Tsqlite again(kMain); }
  // The second open finds version 17 and must leave the texts alone; encoding UTF-8 again would
  // turn each Cyrillic letter into several wrong ones.
  EXPECT_EQ(Query(kMain, "select id, send_from, comment from msgs_tbl order by id"), expected);
}

TEST_F(SchemaUpgrade, CurrentDatabaseKeepsOrphansAndGainsStatusColumns) {
  // The tables have the version 12 form but the version row says 17, so the upgrade steps don't
  // apply and the two status columns can't come from one.
  std::string script = OldSchema(12, true) +
                       "insert into version_tbl (version, version_name) values (17, '1.0.0.17');\n"
                       "insert into files_tbl (parentid, fname) values (99, 'orphan.txt');\n";
  Build(kMain, script);
  { Tsqlite db(kMain); }
  // The orphan row survives, unlike in the version 15 case, because the cleanup belongs to an
  // upgrade step and not to every open.
  EXPECT_EQ(Query(kMain, "select count(*) from files_tbl"), "1\n");
  EXPECT_EQ(Query(kMain, "select count(*) from pragma_table_info('msgs_tbl') where name in ('streq', 'sttxt')"),
            "2\n");
  // Only the row 17 from the script is there; adding the columns records no version.
  EXPECT_EQ(Query(kMain, "select count(*) from version_tbl where version > 12"), "1\n");
}

// Step 15 stopped by SIGKILL half-way leaves every text as it was, and the
// next start converts each exactly once.
TEST_F(SchemaUpgrade, KilledConversionNeverEncodesTwice) {
  // The recursive query makes 100000 messages in one statement, enough for the kill at the 30000th
  // to fall well inside the conversion.
  Build(kMain, OldSchema(15, true) +
                   "with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000) "
                   "insert into msgs_tbl (id, parentid, send_from, comment) "
                   "select i, 4, 'CN=Пользователь ' || i, 'Тема ' || i from n;\n");

  struct Pause : DbConversionProgress {
    int fd;
    int rows = 0;
    explicit Pause(int f) : fd(f) {}
    void SetStepName(const std::string&) override {}
    void SetMaximum(int) override {}
    void Advance() override {
      // On the 30000th call one byte tells the parent that the conversion is under way, then the
      // child sleeps with its work uncommitted. The pipe makes the moment exact, where a timed
      // wait would depend on the machine's speed.
      if (++rows == 30000) {
        (void)!::write(fd, "x", 1);
        ::pause();  // stopped here until the kill
      }
    }
  };
  int pipe_fd[2];
  ASSERT_EQ(::pipe(pipe_fd), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens the database itself, as an SQLite connection must not be carried across a
  // fork. It leaves through _exit, so neither the fixture's destructors nor the remaining tests
  // run in it.
  if (child == 0) {
    ::close(pipe_fd[0]);
    Pause pause(pipe_fd[1]);
    // Set in the child alone, so the parent's own conversion further down is not paused.
    SetDbConversionProgress(&pause);
    { Tsqlite db(kMain); }
    ::_exit(3);  // the conversion ended without being stopped
  }
  ::close(pipe_fd[1]);
  char c = 0;
  // The parent has closed its write end, so if the child exits without reaching the pause, read
  // returns 0 and the test fails here instead of hanging.
  ASSERT_EQ(::read(pipe_fd[0], &c, 1), 1);
  ::close(pipe_fd[0]);
  ::kill(child, SIGKILL);
  // Waiting makes sure that the child is gone, and its file locks with it, before the command line
  // opens the database.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  // All 100000 rows still have the old bytes although 30000 had been reported, and the version is
  // still 15. Texts and version have to change together: converted rows under version 15 would be
  // encoded again at the next start.
  EXPECT_EQ(Query(kMain, "select count(*) from msgs_tbl where send_from = 'CN=Пользователь ' || id"), "100000\n");
  EXPECT_EQ(Query(kMain, "select max(version) from version_tbl"), "15\n");
  { Tsqlite db(kMain); }
  const std::string utf8_cn = Utf8(u8"CN=Пользователь ");
  const std::string utf8_subject = Utf8(u8"Тема ");
  // A row counts only if both texts equal the UTF-8 form exactly, so one left unconverted or
  // encoded twice brings the number below 100000.
  EXPECT_EQ(Query(kMain, "select count(*) from msgs_tbl where send_from = '" + utf8_cn + "' || id and comment = '" +
                             utf8_subject + "' || id"),
            "100000\n");
  EXPECT_EQ(Query(kMain, "select group_concat(version) from version_tbl where version > 14"), "15,16,17\n");
}

}  // namespace
