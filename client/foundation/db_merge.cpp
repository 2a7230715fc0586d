/*
 * Copies folders, messages with their child rows, and archive entries from one SQLite database
 * into another inside a single transaction. Rows are read into typed cells and bound again to
 * inserts, without their old ids, so the target numbers them itself. Folders go first because they
 * fill the map from source to target ids that the messages need for their parent. Rows the target
 * already has, judged by name or reference, are skipped. The entry point opens both files and
 * merges only when both are open.
 */
#include "foundation/db_merge.h"

#include <cmath>
#include <exception>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One column value as read: null, integer, real or text.
struct Cell {
  // The kind decides how Bind passes the value on; number serves Integer and Real, text serves
  // Text.
  enum class Kind { Null, Integer, Real, Text } kind = Kind::Null;
  double number = 0;
  std::string text;
};

// A statement on one connection of the binding, finalised on leaving.
class Stmt {
 public:
  Stmt(Tsqlite& db, const char* sql) : db_(db) {
    rc_ = db_.sqlite3_prepare_v2(db_.Db, sql, -1, &stmt_, nullptr);
  }
  ~Stmt() {
    if (stmt_) db_.sqlite3_finalize(stmt_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Both are checked because SQLite reports success with a null statement when the SQL holds
  // nothing to run.
  bool Prepared() const { return rc_ == SQLITE_OK && stmt_; }

  // Fails when the number of cells differs from the number of question marks, so a column list and
  // its insert cannot drift apart unnoticed. SQLite counts parameters from 1, hence the index
  // shift.
  bool Bind(const std::vector<Cell>& cells) {
    if (db_.sqlite3_bind_parameter_count(stmt_) != static_cast<int>(cells.size())) return false;
    for (size_t i = 0; i < cells.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      const Cell& c = cells[i];
      int rc = SQLITE_OK;
      switch (c.kind) {
        case Cell::Kind::Null:
          rc = db_.sqlite3_bind_null(stmt_, index);
          break;
        case Cell::Kind::Integer:
          // The binding has no 64-bit bind: a larger whole number goes in
          // as a real, which an integer column stores as an integer.
          if (c.number >= -2147483648.0 && c.number <= 2147483647.0)
            rc = db_.sqlite3_bind_int(stmt_, index, static_cast<int>(c.number));
          else
            rc = db_.sqlite3_bind_double(stmt_, index, c.number);
          break;
        case Cell::Kind::Real:
          rc = db_.sqlite3_bind_double(stmt_, index, c.number);
          break;
        case Cell::Kind::Text:
          // SQLite copies the text at once, so the cells may be gone before the statement is
          // stepped. An empty string has a non-null pointer and therefore goes in as empty text,
          // not as NULL.
          rc = db_.sqlite3_bind_text(stmt_, index, c.text.data(), static_cast<int>(c.text.size()),
                                     SQLITE_TRANSIENT);
          break;
      }
      if (rc != SQLITE_OK) return false;
    }
    return true;
  }

  int Step() { return db_.sqlite3_step(stmt_); }

  // Column i of the current row; 't' a text column, 'i' a number column.
  Cell Column(int i, char type) const {
    Cell c;
    // Asked for first in either case, because a null pointer is how NULL is told from 0 or from
    // empty text. The byte count below then belongs to this text form, zeros inside it included.
    const unsigned char* text = db_.sqlite3_column_text(stmt_, i);
    if (!text) return c;  // NULL
    if (type == 't') {
      c.kind = Cell::Kind::Text;
      c.text.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(db_.sqlite3_column_bytes(stmt_, i)));
      return c;
    }
    c.number = db_.sqlite3_column_double(stmt_, i);
    // Decided by value, not by the stored type: 3.0 becomes Integer and 2.5 Real. Numbers pass
    // through a double, which holds whole numbers exactly up to 2^53.
    c.kind = std::floor(c.number) == c.number ? Cell::Kind::Integer : Cell::Kind::Real;
    return c;
  }

  // The row's columns, typed by `types` ("iitt..."), from column `first`.
  std::vector<Cell> Row(const char* types, int first = 0) const {
    // The length of types sets how many columns are read, so it needs one letter for each column
    // of the select.
    std::vector<Cell> cells;
    for (int i = 0; types[i]; ++i) cells.push_back(Column(first + i, types[i]));
    return cells;
  }

  // A count query's number; 0 when it cannot run.
  static int Count(Tsqlite& db, const char* sql, const std::vector<Cell>& values) {
    Stmt s(db, sql);
    if (!s.Prepared() || !s.Bind(values) || s.Step() != SQLITE_ROW) return 0;
    return db.sqlite3_column_int(s.stmt_, 0);
  }

 private:
  Tsqlite& db_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

Cell Text(std::string s) {
  Cell c;
  c.kind = Cell::Kind::Text;
  c.text = std::move(s);
  return c;
}

Cell Integer(double v) {
  Cell c;
  c.kind = Cell::Kind::Integer;
  c.number = v;
  return c;
}

// NULL reads as -1, so a missing parent can still be looked up in the folder map.
int64_t IdOf(const Cell& c) { return c.kind == Cell::Kind::Null ? -1 : static_cast<int64_t>(c.number); }

// "%d:%d %s" of a connection: error code, extended code, message.
struct DbError {
  // The message is copied because SQLite may overwrite its buffer on the connection's next call.
  // For the same reason callers log while the failed statement is still alive, before it is
  // finalised.
  explicit DbError(Tsqlite& db)
      : code(db.sqlite3_errcode(db.Db)), extended(db.sqlite3_extended_errcode(db.Db)), text(db.sqlite3_errmsg(db.Db)) {}
  int code;
  int extended;
  std::string text;
};

// "<head>Ошибка [<table> ]%d:%d %s" with the connection's error.
void LogDbError(const MigrationLog& log, const char* head, const char* table, Tsqlite& db) {
  DbError e(db);
  // The table name brings its own space: "msgs_tbl" gives "Ошибка msgs_tbl 19:2067 ...", while an
  // empty name gives "Ошибка 19:2067 ...".
  log.Line("%sОшибка %s%s%d:%d %s\n", head, table, *table ? " " : "", e.code, e.extended, e.text.c_str());
}

// Inserts a row on the target; logs the table's failure texts. True when
// the step finished.
bool Insert(Tsqlite& to, const char* sql, const std::vector<Cell>& values, const char* table,
            const MigrationLog& log) {
  Stmt s(to, sql);
  if (!s.Prepared() || !s.Bind(values)) {
    LogDbError(log, "SQLITE (prepare HDBto): ", table, to);
    return false;
  }
  // An insert yields no rows, so one step finishes it. By SQLite's default a constraint failure
  // undoes this statement alone, and the transaction goes on with the rows before it.
  if (s.Step() != SQLITE_DONE) {
    LogDbError(log, "SQLITE (step HDBto): ", table, to);
    return false;
  }
  return true;
}

void Begin(Tsqlite& to, const MigrationLog& log) {
  Stmt s(to, "BEGIN");
  if (!s.Prepared()) {
    LogDbError(log, "SQLITE (prepare HDBto(begin)): ", "", to);
    return;
  }
  if (s.Step() != SQLITE_DONE) {
    LogDbError(log, "SQLITE (step HDBto(begin)): ", "", to);
  }
}

// Source folder id -> target folder id.
using FolderMap = std::map<int64_t, int64_t>;

// An id that is not in the map comes back unchanged, so a top-level folder keeps its parent value
// and a NULL stays NULL.
Cell MapFolder(const FolderMap& map, const Cell& id) {
  auto it = map.find(IdOf(id));
  return it == map.end() ? id : Integer(static_cast<double>(it->second));
}

// Fills map for every source folder that was inserted or matched by name. Parents are set in two
// passes, since a child may have a lower id than its parent. For example, folder 5 with parent 9
// goes in first as 21, still pointing at 9; once 9 has gone in as 30, the second pass sets the
// parent of 21 to 30.
void MergeFolders(Tsqlite& from, Tsqlite& to, const MigrationLog& log, FolderMap& map) {
  Stmt rows(from,
            "select id, parentid, name, ftabname, havefiles, treeid, treestate, imgid, simgid, sortcolumn, wcolumn "
            "from folders_tbl order by id");
  if (!rows.Prepared()) {
    LogDbError(log, "(prepare HDBfrom(folders_tbl)): ", "", from);
    return;
  }
  // Inserted folders whose parent was not mapped yet when they went in.
  std::vector<std::pair<int64_t, int64_t>> unmapped_parents;  // target id, source parent id
  while (rows.Step() == SQLITE_ROW) {
    std::vector<Cell> row = rows.Row("iittiiiiitt");
    const int64_t source_id = IdOf(row[0]);
    // The name alone identifies a folder, whatever its parent. Rows inserted earlier in this run
    // are seen as well, so two source folders of one name end up as one target folder.
    if (Stmt::Count(to, "select count(id) from folders_tbl where name = ?", {row[2]}) > 0) {
      log.Line("SKIP folder already exists [%s]\n", row[2].text.c_str());
      // The existing folder is left as it is; only its id is noted, so that messages and
      // subfolders from the source land in it. The lowest id wins when several share the name.
      Stmt id(to, "select id from folders_tbl where name = ? order by id limit 1");
      if (id.Prepared() && id.Bind({row[2]}) && id.Step() == SQLITE_ROW) map[source_id] = IdOf(id.Column(0, 'i'));
      continue;
    }
    // Asked before the folder's own id enters the map, so a folder that is its own parent is also
    // put right in the second pass.
    const bool parent_known = map.count(IdOf(row[1])) > 0;
    // Drops the source id, which moves the parent to index 0.
    std::vector<Cell> values(row.begin() + 1, row.end());
    values[0] = MapFolder(map, row[1]);
    if (Insert(to,
               "insert into folders_tbl (parentid, name, ftabname, havefiles, treeid, treestate, imgid, simgid, "
               "sortcolumn, wcolumn) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               values, "folders_tbl", log)) {
      // Has to be read before the next insert on this connection replaces it.
      const int64_t new_id = to.sqlite3_last_insert_rowid(to.Db);
      map[source_id] = new_id;
      if (!parent_known) unmapped_parents.emplace_back(new_id, IdOf(row[1]));
      log.Line("WRITE folder\n");
    }
  }
  // A child read before its parent follows the parent's new id.
  for (const auto& [target_id, source_parent] : unmapped_parents) {
    auto it = map.find(source_parent);
    // The parent is not a folder that was mapped, as with a top-level folder, so the value written
    // at insert stays.
    if (it == map.end()) continue;
    Stmt fix(to, "update folders_tbl set parentid = ? where id = ?");
    if (fix.Prepared() && fix.Bind({Integer(static_cast<double>(it->second)), Integer(static_cast<double>(target_id))}))
      fix.Step();
  }
}

// The strings of an entry belong together: types has one letter for each selected column, and
// insert takes those columns in the same order after parentid. For files_tbl that is "ti" for two
// columns and three question marks.
struct ChildTable {
  const char* name;
  const char* select;
  const char* types;
  const char* insert;
};

constexpr ChildTable kChildTables[] = {
    {"conf_tbl", "select confname, confdate, recvdate from conf_tbl where parentid = ? order by id", "ttt",
     "insert into conf_tbl (parentid, confname, confdate, recvdate) values (?, ?, ?, ?)"},
    {"sign_tbl", "select sgnname, sgndate, sgnzdate, hash, sign, verify from sign_tbl where parentid = ? order by id",
     "ttttti",
     "insert into sign_tbl (parentid, sgnname, sgndate, sgnzdate, hash, sign, verify) values (?, ?, ?, ?, ?, ?, ?)"},
    {"files_tbl", "select fname, fsize from files_tbl where parentid = ? order by id", "ti",
     "insert into files_tbl (parentid, fname, fsize) values (?, ?, ?)"},
    {"rcp_tbl", "select rcpname from rcp_tbl where parentid = ? order by id", "t",
     "insert into rcp_tbl (parentid, rcpname) values (?, ?)"},
};

void CopyChildren(Tsqlite& from, Tsqlite& to, const Cell& source_id, int64_t new_id, const MigrationLog& log) {
  for (const ChildTable& table : kChildTables) {
    Stmt rows(from, table.select);
    // A table that the source lacks is passed over without a log line, and the other child tables
    // are still copied.
    if (!rows.Prepared() || !rows.Bind({source_id})) continue;
    while (rows.Step() == SQLITE_ROW) {
      std::vector<Cell> values = rows.Row(table.types);
      // The new message id takes the place of the source's parent and has to come first, as in the
      // insert's column list.
      values.insert(values.begin(), Integer(static_cast<double>(new_id)));
      Insert(to, table.insert, values, table.name, log);
    }
  }
}

// The reference text decides whether a message is already there. A skipped message brings no child
// rows either, and a reference that occurs twice in the source goes in once, because the count
// also sees rows inserted in this run. A NULL reference equals nothing in SQL, so such a message
// is always tried.
void MergeMessages(Tsqlite& from, Tsqlite& to, const MigrationLog& log, const FolderMap& folders) {
  Stmt rows(from,
            "select id, parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, read, af, "
            "prior, sign, confirmation, dateconf, dsk, dsk_name, streq, filename, narch from msgs_tbl order by id");
  if (!rows.Prepared()) {
    LogDbError(log, "(prepare HDBfrom(begin)): ", "", from);
    return;
  }
  constexpr const char* kTypes = "iittiiiitiiiiiiittti";
  while (rows.Step() == SQLITE_ROW) {
    std::vector<Cell> row = rows.Row(kTypes);
    const std::string& ref = row[2].text;
    log.Line("READ pid=%lld ref=%s\n", static_cast<long long>(IdOf(row[1])), ref.c_str());
    if (Stmt::Count(to, "select count(id) from msgs_tbl where referens = ?", {row[2]}) > 0) {
      log.Line("SKIP already exists ref=%s\n", ref.c_str());
    } else {
      std::vector<Cell> values(row.begin() + 1, row.end());
      // Relies on MergeFolders having run: a message of source folder 5 goes to whatever id that
      // folder has in the target.
      values[0] = MapFolder(folders, row[1]);
      // comment, dsk_name, streq and filename are never NULL in the target.
      for (int i : {8, 16, 17, 18})
        if (row[static_cast<size_t>(i)].kind == Cell::Kind::Null) values[static_cast<size_t>(i - 1)] = Text("");
      if (Insert(to,
                 "insert into msgs_tbl (parentid, referens, send_from, size, daterecv, datesend, datecreate, comment, "
                 "read, af, prior, sign, confirmation, dateconf, dsk, dsk_name, streq, filename, narch) values "
                 "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 values, "msgs_tbl", log)) {
        const int64_t new_id = to.sqlite3_last_insert_rowid(to.Db);
        log.Line("WRITE dbid=%lld ref=%s\n", static_cast<long long>(new_id), ref.c_str());
        // Reached only after the message itself went in, so no child row is written without its
        // parent.
        CopyChildren(from, to, row[0], new_id, log);
      }
    }
    log.Line("-----------------------------------------------\n");
  }
}

void MergeArchives(Tsqlite& from, Tsqlite& to, const MigrationLog& log) {
  log.Line("move arch data\n");
  Stmt rows(from, "select archname, treename, use from arch_tbl order by id");
  if (!rows.Prepared()) return;
  while (rows.Step() == SQLITE_ROW) {
    std::vector<Cell> row = rows.Row("tti");
    // An archive counts as present only when both of its names match; its use value in the target
    // is then kept.
    if (Stmt::Count(to, "select count(id) from arch_tbl where archname = ? and treename = ?", {row[0], row[1]}) > 0)
      continue;
    Stmt insert(to, "insert into arch_tbl (archname, treename, use) values (?, ?, ?)");
    if (insert.Prepared() && insert.Bind(row)) insert.Step();
  }
}

}  // namespace

// Sets binding.Db only on success, so a null Db tells callers that the file is not open.
bool OpenMigrationDB(Tsqlite& binding, const fs::path& file) {
  if (!binding.Bound()) return false;
  std::error_code ec;
  // Checked first because sqlite3_open would create a missing file as an empty database.
  // symlink_status does not follow links, so a symbolic link is refused too.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  sqlite3* db = nullptr;
  if (binding.sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails, and it still has to be closed.
    if (db) binding.sqlite3_close(db);
    return false;
  }
  binding.Db = db;
  // SQLite keeps this pointer for the handler, so the binding must stay at its address while the
  // connection is open.
  binding.sqlite3_busy_handler(db, SqliteBusyHandler, &binding);
  return true;
}

// True means that the transaction was committed. A single row that could not be inserted does not
// make the result false.
bool MergeDatabase(Tsqlite& from, Tsqlite& to, const MigrationLog& log) {
  if (!from.Db || !to.Db) return false;
  try {
    log.Line("move DB data\n");
    Begin(to, log);
    FolderMap folders;
    MergeFolders(from, to, log, folders);
    MergeMessages(from, to, log, folders);
    MergeArchives(from, to, log);
    Stmt commit(to, "COMMIT");
    if (commit.Prepared() && commit.Step() == SQLITE_DONE) return true;
    LogDbError(log, "SQLITE (step HDBto(commit)): ", "", to);
  } catch (const std::exception&) {
    log.Line("Error 300\n");
  }
  // Nothing of a merge that did not commit stays in the target.
  Stmt rollback(to, "ROLLBACK");
  if (rollback.Prepared()) rollback.Step();
  return false;
}

void MergeMigrationDatabases(const fs::path& side_copy, const fs::path& app_folder, const MigrationLog& log) {
  Tsqlite from;
  if (!from.Bound()) return;
  Tsqlite to;
  const fs::path rel = fs::path("data") / "db_pelmora.qdb";
  // The bare path in the log marks a file that could not be opened. The target is tried even when
  // the source failed, so the log names both if both fail.
  if (!OpenMigrationDB(from, side_copy / rel)) log.Line("%s\n", (side_copy / rel).c_str());
  if (!OpenMigrationDB(to, app_folder / rel)) log.Line("%s\n", (app_folder / rel).c_str());
  if (from.Db) {
    log.Line("found %d messages in virtDB\n", Stmt::Count(from, "select count(id) from msgs_tbl", {}));
  }
  if (from.Db && to.Db) MergeDatabase(from, to, log);
  // Both connections close with their bindings.
}
