// The message database's schema: creation of missing tables, the upgrade
// steps to version 17 and the removal of orphaned child rows.
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/code_pages.h"
#include "foundation/logger.h"
#include "foundation/sqlite.h"
#include "platform/clock.h"
#include "platform/pump.h"

namespace {

// Not owned. Whoever sets a listener must keep it alive until it is cleared and no conversion is
// running, because ConvertToUtf8 holds a copy of the pointer for its whole run.
DbConversionProgress* g_progress = nullptr;

// What is needed to find and make one table. The probe is prepared but not run, so it costs no
// reading of rows; create has no "if not exists" and therefore relies on the probe having failed
// first.
struct TableDef {
  const char* name;
  const char* probe;
  const char* create;
  const char* index;
};

// The create texts describe the tables as they are at the current version, with the columns that
// upgrade steps add to older files, such as sortcolumn and wcolumn here. A new column needs both a
// step and a change in this text.
constexpr TableDef kFolders = {
    "folders_tbl", "select id from folders_tbl",
    "create table folders_tbl (id integer primary key autoincrement default 0, parentid integer, name text, "
    "ftabname text, havefiles integer default 0, treeid integer default 0, treestate integer, imgid integer, "
    "simgid integer, sortcolumn text default '', wcolumn text default '150')",
    "create unique index IF NOT EXISTS folders_tbl_idx on folders_tbl (id)"};
// The parentid of a message is the id of its folder in folders_tbl. The id in turn is what the
// parentid of the files, rcp, sign and conf rows refers to.
constexpr TableDef kMsgs = {
    "msgs_tbl", "select id from msgs_tbl",
    "create table msgs_tbl (id integer primary key autoincrement default 0, parentid integer, referens text, "
    "send_from text, size integer default 0, daterecv integer default 0, datesend integer default 0, "
    "datecreate integer default 0, comment text, read integer default 0, af integer default 0, prior integer "
    "default 0, sign integer default 0, confirmation integer default 0, dateconf integer default 0, dsk integer "
    "default 0, dsk_name text, streq text, sttxt text, filename text, narch integer default 0)",
    "create unique index IF NOT EXISTS msgs_tbl_idx on msgs_tbl (id)"};
constexpr TableDef kConf = {
    "conf_tbl", "select id from conf_tbl",
    "create table conf_tbl (id integer primary key autoincrement default 0, parentid integer, confname text, "
    "confdate text, recvdate text)",
    "create unique index IF NOT EXISTS conf_tbl_idx on conf_tbl (id)"};
constexpr TableDef kRcp = {
    "rcp_tbl", "select id from rcp_tbl",
    "create table rcp_tbl (id integer primary key autoincrement default 0, parentid integer, rcpname text)",
    "create unique index IF NOT EXISTS rcp_tbl_idx on rcp_tbl (id)"};
// Also used by upgrade step 3, so a change to this text changes what that step creates.
constexpr TableDef kSign = {
    "sign_tbl", "select id from sign_tbl",
    "create table sign_tbl (id integer primary key autoincrement default 0, parentid integer, sgnname text, "
    "sgndate text, sgnzdate text, hash text, sign text, verify integer)",
    "create unique index IF NOT EXISTS sign_tbl_idx on sign_tbl (id)"};
constexpr TableDef kFiles = {
    "files_tbl", "select id from files_tbl",
    "create table files_tbl (id integer primary key autoincrement default 0, parentid integer, fname text, "
    "fsize integer)",
    "create unique index IF NOT EXISTS files_tbl_idx on files_tbl (id)"};
// Kept out of kCheckedTables because it belongs to main databases; CheckTables handles it
// separately, and its presence marks a file as a main database.
constexpr TableDef kArch = {
    "arch_tbl", "select id from arch_tbl",
    "create table arch_tbl (id integer primary key autoincrement default 0, archname text, treename text, use "
    "integer default 0)",
    "create unique index IF NOT EXISTS arch_tbl_idx on arch_tbl (id)"};
// Grows by one row for each upgrade step. The row with the highest id holds the version in force,
// so rows must be added in rising order of version.
constexpr TableDef kVersion = {
    "version_tbl", "select id from version_tbl",
    "create table version_tbl (id integer primary key autoincrement default 0, version integer, version_name "
    "text)",
    "create unique index IF NOT EXISTS version_tbl_idx on version_tbl (id)"};

// CheckTables runs these at each opening, so "IF NOT EXISTS" is what makes the repeated call
// harmless.
constexpr const char* kParentIndexes[] = {
    "CREATE INDEX IF NOT EXISTS msgs_tbl_parent_idx on msgs_tbl (parentid)",
    "CREATE INDEX IF NOT EXISTS rcp_tbl_parent_idx on rcp_tbl (parentid)",
    "CREATE INDEX IF NOT EXISTS conf_tbl_parent_idx on conf_tbl (parentid)",
    "CREATE INDEX IF NOT EXISTS files_tbl_parent_idx on files_tbl (parentid)",
};

// Pointers rather than copies, because CheckTables compares an entry with &kFolders to know when
// to add the default folders.
constexpr const TableDef* kCheckedTables[] = {&kFolders, &kMsgs, &kConf, &kRcp, &kSign, &kFiles};

// The default folders of a new main database, in this order: ids 1 to 8
// come from the autoincrement, the parents rely on it.
constexpr const char* kDefaultFolders[] = {
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(0, 'Pelmora 5', 0, 0, 3, 19, 18)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(1, 'Документы', 0, 6, 2, 1, 0)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(1, 'Домашний каталог на сервере', 0, 5, 1, 1, 0)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(2, 'Входящие', 1, 1, 0, 12, 2)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(2, 'Подготовленные', 1, 2, 0, 13, 3)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(2, 'Отправленные', 1, 3, 0, 14, 4)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(2, 'Удаленные', 1, 4, 0, 15, 5)",
    "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(1, 'Доски объявлений', 0, 9, 4, 1, 0)",
    "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
    "(10, 2, 'Ошибочные', 1, 10, 0, 15, 5)",
};

// Must stay equal to the name written in the default folder row and in upgrade steps 10 and 11,
// since the name is how FreeErrorsFolderId tells this folder from a user's.
constexpr char kErrorsFolder[] = "Ошибочные";
constexpr char kMainDbFile[] = "db_pelmora.qdb";
// Raising this number makes UpdateDB run one more step on existing files, so it needs a matching
// case in RunUpgradeStep. New files get this version directly and skip the steps.
constexpr int kCurrentVersion = 17;
// Bounds how many messages' texts are held in memory at a time.
constexpr int kConversionBatch = 1000;

// The file part of a database name written with "\" or "/".
std::string_view FileName(std::string_view name) {
  // Both separators count, whichever comes last: "..\data\db_pelmora.qdb" gives "db_pelmora.qdb",
  // and a name without a separator is returned whole.
  size_t slash = name.find_last_of("\\/");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

void SetDbConversionProgress(DbConversionProgress* progress) { g_progress = progress; }

// The archive manager names the main database "..\data\db_pelmora.qdb": the
// file name decides, and so does an archive table already there.
bool Tsqlite::IsMainDatabase(const std::string& db_name) {
  // The name is tested first because a new main file has no archive table yet. The comparison is
  // case-sensitive.
  return FileName(db_name) == kMainDbFile || TableExists(kArch.probe);
}

// Preparing a select makes SQLite look up the table and column without running it. False means any
// failure, not just a missing table, so callers check the message for "no such table" before
// creating one. A failed prepare yields no statement, so nothing is finalized and the error text
// is still there to read.
bool Tsqlite::TableExists(const std::string& probe) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(Db, probe.c_str(), -1, &stmt, nullptr);
  if (stmt) sqlite3_finalize(stmt);
  return rc == SQLITE_OK;
}

void Tsqlite::LogQueryError(const std::string& db_name, bool spaced) {
  const char* text = sqlite3_errmsg(Db);
  auto code = static_cast<unsigned>(sqlite3_errcode(Db));
  auto extended = static_cast<unsigned>(sqlite3_extended_errcode(Db));
  if (spaced)
    LogMessage(false, 'E', 256, "SQLITE : Запрос не выполнен [%s][%s][%u] ex[%u]", db_name.c_str(), text, code, extended);
  else
    LogMessage(false, 'E', 256, "SQLITE : Запрос не выполнен [%s][%s][%u]ex[%u]", db_name.c_str(), text, code, extended);
}

// Opens the database, creates the missing tables, adds the parent indexes and then upgrades.
// Creation comes before UpdateDB because the upgrade steps alter these tables. The connection
// stays open at the end.
void Tsqlite::CheckTables(const std::string& db_name) {
  if (!Bound()) return;
  try {
    if (!OpenConnection(db_name)) return;
    // Decided before any table is made, and used for both the default folders and the archive
    // table.
    const bool main_db = IsMainDatabase(db_name);
    for (const TableDef* table : kCheckedTables) {
      if (TableExists(table->probe)) continue;
      LogQueryError(db_name, true);
      // Another error, such as a locked or damaged file, says nothing about the table being
      // absent, so it is logged and nothing is created.
      if (std::string_view(sqlite3_errmsg(Db)).find("no such table") == std::string_view::npos) continue;
      LogMessage(false, 'I', 256, "SQLITE : Создание недостающей таблицы:%s", table->name);
      Execute(table->create);
      Execute(table->index);
      // The folders are added just when the table itself was created, so folders missing from an
      // existing table are not put back.
      if (table == &kFolders && main_db)
        for (const char* sql : kDefaultFolders) Execute(sql);
    }
    if (main_db && !TableExists(kArch.probe)) {
      LogQueryError(db_name, false);
      if (std::string_view(sqlite3_errmsg(Db)).find("no such table") != std::string_view::npos) {
        LogMessage(false, 'I', 256, "SQLITE : Создание недостающей таблицы:%s", kArch.name);
        Execute(kArch.create);
        Execute(kArch.index);
      }
    }
    // Folder lists read the child tables by message; other readers of the
    // file do not see these indexes.
    for (const char* sql : kParentIndexes)
      if (RunQuiet(sql) != SQLITE_DONE) LogQueryError(db_name, true);
    UpdateDB(db_name);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "SQLITE : Ошибка инициализации БД:%d", 300);
  }
}

void Tsqlite::AddVersionRow(int version) {
  ExecuteWith("insert into version_tbl (version, version_name) values (?, ?)",
              {version, "1.0.0." + std::to_string(version)}, false);
}

// Reads the stored version, runs the steps from there up to kCurrentVersion and finally makes sure
// of the status columns. It works on the connection already in Db; db_name serves the log and the
// main database test.
void Tsqlite::UpdateDB(const std::string& db_name) {
  if (!Db) return;
  try {
    if (!TableExists(kVersion.probe)) {
      LogMessage(false, 'E', 256, "SQLITE : Запрос не выполнен (Update) [%s][%s][%u]ex[%u]", db_name.c_str(),
                 sqlite3_errmsg(Db), static_cast<unsigned>(sqlite3_errcode(Db)),
                 static_cast<unsigned>(sqlite3_extended_errcode(Db)));
      if (std::string_view(sqlite3_errmsg(Db)).find("no such table") != std::string_view::npos) {
        LogMessage(false, 'I', 256, "SQLITE : Создание недостающей таблицы:%s", kVersion.name);
        Execute(kVersion.create);
        Execute(kVersion.index);
        // A file without a version table is marked as current, so no upgrade step runs on it. The
        // column check at the end of this method still does.
        AddVersionRow(kCurrentVersion);
      }
    }

    // The version is read to the end before any step runs: a schema change
    // under an open statement of the same connection would fail.
    int version = -1;
    int last = SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    // With MAX(id), SQLite takes the plain column version from the row that has the highest id. An
    // empty table still gives one row, of NULLs, which reads as version 0 and starts the upgrade
    // at step 0.
    last = sqlite3_prepare_v2(Db, "select MAX(id) as mid, version from version_tbl", -1, &stmt, nullptr);
    if (last != SQLITE_OK) {
      LogMessage(false, 'E', 256, "SQLITE : Запрос не выполнен (Update) [%s][%u]ex[%u]", sqlite3_errmsg(Db),
                 static_cast<unsigned>(sqlite3_errcode(Db)), static_cast<unsigned>(sqlite3_extended_errcode(Db)));
    } else {
      while ((last = sqlite3_step(stmt)) == SQLITE_ROW) version = sqlite3_column_int(stmt, 1);
    }
    if (stmt) sqlite3_finalize(stmt);

    if (version >= 0) {
      const bool main_db = IsMainDatabase(db_name);
      LogMessage(false, 'D', 256, "SQLITE : DB update version 3:%d", version);
      // Step n turns version n into n + 1. A file at 14 gets step 14 and row 15, then the
      // conversion with its own row 16, then step 16 and row 17; a file at 17 does not enter the
      // loop.
      for (int step = version; step < kCurrentVersion; ++step) {
        if (step == 15) {
          // The conversion commits with its version row, or not at all: a
          // stop in between must not convert the texts a second time.
          if (!ConvertToUtf8()) break;
          continue;
        }
        RunUpgradeStep(step, main_db);
        AddVersionRow(step + 1);
      }
    }

    // Databases marked current but made without the status columns.
    bool has_sttxt = false;
    sqlite3_stmt* info = nullptr;
    int rc = sqlite3_prepare_v2(Db, "PRAGMA table_info('msgs_tbl');", -1, &info, nullptr);
    if (rc != SQLITE_OK) {
      LogMessage(false, 'D', 256, "SQLITE : DB update its not query:%d", rc);
      LogQueryError(db_name, false);
    } else {
      while (sqlite3_step(info) == SQLITE_ROW)
        if (ColumnText(info, 1) == "sttxt") has_sttxt = true;
    }
    if (info) sqlite3_finalize(info);
    if (!has_sttxt) {
      Execute("alter table msgs_tbl add column streq text");
      Execute("alter table msgs_tbl add column sttxt text");
    }
    LogMessage(false, 'D', 256, "SQLITE : DB update finish:%d", last);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "SQLITE : Ошибка обновления БД:%d", 300);
  }
}

// step is the version being left, not the one being reached. Execute logs errors and returns
// nothing, so a failing statement does not stop the steps after it. Step 15 has no case because
// UpdateDB handles it.
void Tsqlite::RunUpgradeStep(int step, bool main_db) {
  switch (step) {
    case 0:
      if (main_db) Execute("alter table arch_tbl add column use integer default 0");
      break;
    case 1:
      Execute("alter table msgs_tbl add column sign integer default 0");
      break;
    case 2:
      Execute("alter table msgs_tbl add column confirmation integer default 0");
      Execute("alter table msgs_tbl add column dateconf integer default 0");
      break;
    case 3:
      Execute(kSign.create);
      Execute(kSign.index);
      break;
    case 4:
      if (main_db)
        Execute(
            "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
            "(1, 'Доски объявлений', 0, 9, 4, 1, 0)");
      break;
    case 5:
      Execute("alter table msgs_tbl add column dsk integer default 0");
      Execute("alter table msgs_tbl add column dsk_name text");
      break;
    case 6:
      Execute("alter table folders_tbl add column sortcolumn text default ''");
      break;
    case 7:
      Execute("alter table folders_tbl add column wcolumn text default ''");
      break;
    // Changes nothing in the schema, but the caller still records version 9.
    case 8:
      break;
    case 9:
      Execute(kConf.create);
      Execute(kConf.index);
      break;
    case 10:
      // The insert names id 10 itself, which fails while another folder holds that id.
      FreeErrorsFolderId();
      // The parent is folder 2 ('Документы' among the default folders) where an archive table
      // exists, and folder 1 otherwise.
      ExecuteWith(
          "insert into folders_tbl (id, parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
          "(10, ?, 'Ошибочные', 1, 10, 0, 15, 5)",
          {TableExists(kArch.probe) ? 2 : 1}, false);
      break;
    case 11:
      FreeErrorsFolderId();
      // Gives the Errors folder id 10 if it was stored under another one; the call above has moved
      // a user's folder out of the way.
      Execute("update folders_tbl set id=10 where name='Ошибочные'");
      break;
    case 12:
      Execute("alter table msgs_tbl add column streq text");
      Execute("alter table msgs_tbl add column sttxt text");
      break;
    case 13:
      Execute("alter table msgs_tbl add column filename text");
      break;
    case 14:
      Execute("alter table msgs_tbl add column narch integer default 0");
      break;
    case 16:
      // Runs after the text conversion and removes child rows whose message no longer exists.
      for (const char* table : {"files_tbl", "rcp_tbl", "sign_tbl", "conf_tbl"}) ClearOrphans(table);
      break;
    default:
      break;
  }
}

// Id 10 belongs to the Errors folder. A user's folder that took it before
// the Errors folder existed moves to a new id with everything naming it, so
// the Errors folder can have it and the user's messages stay in its folder.
void Tsqlite::FreeErrorsFolderId() {
  sqlite3_stmt* stmt = nullptr;
  First(stmt, "select name from folders_tbl where id=10");
  // No row with id 10, a failed query and a row that already is the Errors folder all mean there
  // is nothing to move.
  bool taken = stmt && Step(stmt) == SQLITE_ROW && ColumnText(stmt, 0) != kErrorsFolder;
  Finalize(stmt);
  if (!taken) return;

  // Stays 0 when the query below fails, which the test against 10 catches. A valid result is at
  // least 11, as folder 10 exists at this point.
  int new_id = 0;
  // sqlite_sequence remembers the highest id ever given out, even if that folder was deleted
  // since. With a sequence of 12 and a highest existing id of 11 the result is 13, so an old id is
  // not used again.
  First(stmt,
        "select max(coalesce((select seq from sqlite_sequence where name='folders_tbl'), 0), "
        "(select max(id) from folders_tbl)) + 1");
  if (stmt && Step(stmt) == SQLITE_ROW) new_id = sqlite3_column_int(stmt, 0);
  Finalize(stmt);
  if (new_id <= 10) return;

  // Each statement has exactly one "?", for the new id. The folder itself, its subfolders and its
  // messages follow, and so does af for messages in folders with treeid 4, the number of
  // 'Удаленные' among the default folders.
  static const char* const kMoves[] = {
      "update folders_tbl set id=? where id=10",
      "update folders_tbl set parentid=? where parentid=10",
      "update msgs_tbl set parentid=? where parentid=10",
      "update msgs_tbl set af=? where af=10 and parentid in (select id from folders_tbl where treeid=4)",
  };
  // The moves form one transaction: a folder renumbered without its messages would leave them
  // pointing at id 10, which the Errors folder is about to take.
  if (RunQuiet("begin") != SQLITE_DONE) return;
  for (const char* sql : kMoves) {
    if (RunQuiet(sql, {new_id}) != SQLITE_DONE) {
      RunQuiet("rollback");
      LogMessage(false, 'E', 256, "SQLITE : Ошибка обновления БД:%d", sqlite3_errcode(Db));
      return;
    }
  }
  RunQuiet("commit");
}

// Step 15: senders and subjects from the client code page to UTF-8, in one
// transaction with version row 16.
bool Tsqlite::ConvertToUtf8() {
  DbConversionProgress* progress = g_progress;
  // If the count fails, total stays 0 and the bar does not advance; the conversion itself does not
  // depend on it.
  int total = 0;
  int position = 0;
  if (progress) {
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(Db, "select count() from msgs_tbl", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
      total = sqlite3_column_int(count, 0);
    if (count) sqlite3_finalize(count);
    progress->SetStepName("Конвертация БД");
    progress->SetMaximum(total);
  }

  auto fail = [this]() {
    // Saved before the rollback, which would replace the connection's last error code.
    int code = sqlite3_errcode(Db);
    RunQuiet("rollback");
    LogMessage(false, 'E', 256, "SQLITE : Ошибка обновления БД:%d", code);
    if (g_progress) g_progress->SetStepName("");
    return false;
  };
  if (RunQuiet("begin") != SQLITE_DONE) return fail();

  // Rows are read in batches by id, so no reading statement is open while
  // its table is written.
  int64_t last_id = 0;
  // Each pass takes the next rows above last_id. With 2500 messages the passes read 1000, 1000 and
  // 500 rows, and a fourth finds none and ends the loop.
  for (;;) {
    struct Row {
      int64_t id;
      std::string comment;
      std::string send_from;
    };
    std::vector<Row> rows;
    sqlite3_stmt* stmt = nullptr;
    const char* select = "select id, comment, send_from from msgs_tbl where id > ? order by id limit ?";
    if (sqlite3_prepare_v2(Db, select, -1, &stmt, nullptr) != SQLITE_OK || !BindValues(stmt, {last_id, kConversionBatch})) {
      if (stmt) sqlite3_finalize(stmt);
      return fail();
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      rows.push_back({sqlite3_column_int(stmt, 0), ColumnText(stmt, 1), ColumnText(stmt, 2)});
    sqlite3_finalize(stmt);
    // Anything but SQLITE_DONE means the batch was cut short by an error; going on would skip the
    // unread rows.
    if (rc != SQLITE_DONE) return fail();
    if (rows.empty()) break;
    for (Row& row : rows) {
      // Rows beyond the counted total are still converted, but the bar stays at its maximum.
      if (progress && position < total) {
        ++position;
        progress->Advance();
      }
      platform::pump();
      // Named strings are needed because SqlValue holds views, and these must live until the
      // update has run. A NULL text was read as empty and is written back as a text, not as NULL.
      std::string send_from = Cp1251ToUtf8(row.send_from);
      std::string comment = Cp1251ToUtf8(row.comment);
      if (RunQuiet("update msgs_tbl set send_from=?, comment=? where id=?", {send_from, comment, row.id}) !=
          SQLITE_DONE)
        return fail();
    }
    // The update does not change ids, so the last id of the batch marks where the next one begins.
    last_id = rows.back().id;
  }

  // Written inside the same transaction, which is why UpdateDB adds no version row for this step.
  if (RunQuiet("insert into version_tbl (version, version_name) values (?, ?)", {16, "1.0.0.16"}) != SQLITE_DONE)
    return fail();
  // A failed commit counts as a failed conversion, and fail() then rolls the transaction back.
  if (RunQuiet("commit") != SQLITE_DONE) return fail();
  if (progress) progress->SetStepName("");
  return true;
}

// Deletes the rows whose parentid names no message. If message 5 is gone, rows with parentid 5 go;
// rows whose parentid is NULL stay, since NULL matches nothing in the "in" list.
void Tsqlite::ClearOrphans(const std::string& table) {
  // The name goes into the statement text: only the child tables qualify.
  static const std::string_view kChildTables[] = {"files_tbl", "rcp_tbl", "sign_tbl", "conf_tbl"};
  // Any other name returns without a log line. A new child table has to be added to this list as
  // well as to upgrade step 16.
  if (!Db || std::find(std::begin(kChildTables), std::end(kChildTables), table) == std::end(kChildTables)) return;
  try {
    int64_t start = platform::tick_millis();
    // table is one of the four child tables named by the caller's constants.
    Execute("delete from " + table + " where parentid in (select parentid as ext_id from " + table +
            " where 0=(select count(id) from msgs_tbl where id=ext_id)) ");
    LogMessage(false, 'I', 128, "[DEBUG SQLITE] Очистка %s, Time=[%s]", table.c_str(),
               FormatElapsed(platform::tick_millis() - start).c_str());
  } catch (const std::exception&) {
  }
}
