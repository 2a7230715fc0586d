/*
 * Loads the SQLite library at run time, fills a table of function pointers from it and runs
 * statements over one connection per Tsqlite. A constructor calls Bind, and bind_result_ then
 * tells whether the pointers may be used; Open or CheckTables sets Db, and most statement methods
 * do nothing while Db is null. Execute and Exec run a statement to its end and log failures, while
 * First and Prepare hand a bound statement to the caller, who steps and finalizes it. Such
 * statements must be finalized before the connection closes, because sqlite3_close refuses while
 * one is open.
 */
#include "foundation/sqlite.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include "foundation/logger.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace {

// Entry points in binding order; prepare and prepare_v2 share 111.
struct EntryPoint {
  const char* name;
  // Stored in bind_result_ when this entry point is the first one missing.
  int code;
};
// Row i is loaded into slots[i] in Bind, so both lists must keep the same order. The static_assert
// there compares the lengths and would not notice two swapped rows.
constexpr EntryPoint kEntryPoints[] = {
    {"sqlite3_close", 101},
    {"sqlite3_exec", 102},
    {"sqlite3_free", 103},
    {"sqlite3_open", 104},
    {"sqlite3_last_insert_rowid", 105},
    {"sqlite3_changes", 106},
    {"sqlite3_errcode", 107},
    {"sqlite3_errmsg", 108},
    {"sqlite3_step", 109},
    {"sqlite3_finalize", 110},
    {"sqlite3_prepare", 111},
    {"sqlite3_prepare_v2", 111},
    {"sqlite3_column_blob", 112},
    {"sqlite3_column_bytes", 113},
    {"sqlite3_column_double", 114},
    {"sqlite3_column_int", 115},
    {"sqlite3_column_text", 116},
    {"sqlite3_bind_parameter_count", 117},
    {"sqlite3_bind_blob", 118},
    {"sqlite3_bind_double", 119},
    {"sqlite3_bind_int", 120},
    {"sqlite3_bind_null", 121},
    {"sqlite3_bind_text", 122},
    {"sqlite3_extended_errcode", 123},
    {"sqlite3_extended_result_codes", 124},
    {"sqlite3_libversion", 125},
    {"sqlite3_threadsafe", 126},
    {"sqlite3_busy_handler", 127},
    {"sqlite3_sleep", 128},
    {"sqlite3_open_v2", 129},
    {"sqlite3_backup_init", 130},
    {"sqlite3_backup_step", 131},
    {"sqlite3_backup_finish", 132},
};

// The limit is counted in handler calls, not measured: 60000 / 10 gives 6000 sleeps.
constexpr int kBusyLimitMs = 60000;
constexpr int kBusySleepMs = 10;

// The folders of the run's settings (empty before there is one).
TSqliteFolders Settings() { return PReg ? TSqliteFolders{PReg->appDir, PReg->workDir} : TSqliteFolders{}; }

}  // namespace

// Hours are not wrapped at 24 and may grow past two digits. For example, 3661005 ms gives 1 hour,
// 61 % 60 = 1 minute, 3661 % 60 = 1 second and 5 ms: "01:01:01.005". A negative duration counts as
// zero.
std::string FormatElapsed(int64_t millis) {
  if (millis < 0) millis = 0;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(millis / 3600000),
                static_cast<long long>(millis / 60000 % 60), static_cast<long long>(millis / 1000 % 60),
                static_cast<long long>(millis % 1000));
  return buf;
}

// SQLite passes in count how often it has already called the handler for the same lock. Returning
// 1 makes it try the lock again; returning 0, from count 6000 on, makes the waiting call end with
// SQLITE_BUSY.
int SqliteBusyHandler(void* data, int count) {
  if (count >= kBusyLimitMs / kBusySleepMs) return 0;
  auto* self = static_cast<Tsqlite*>(data);
  if (self && self->sqlite3_sleep)
    self->sqlite3_sleep(kBusySleepMs);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusySleepMs));
  return 1;
}

Tsqlite::Tsqlite() {
  LogMessage(false, 'I', 256, "Create TSQLite instance");
  Bind(false);
  // The version call goes through a bound pointer, which may still be null after a failed binding.
  if (Bound()) LogMessage(false, 'I', 256, "SQLITE : version %s", sqlite3_libversion());
}

// folders_ is set in the initializer list because Bind already asks Folders() where the library
// is.
Tsqlite::Tsqlite(TSqliteFolders folders) : folders_(std::move(folders)) {
  LogMessage(false, 'I', 256, "Create TSQLite instance");
  Bind(false);
  if (Bound()) LogMessage(false, 'I', 256, "SQLITE : version %s", sqlite3_libversion());
}

TSqliteFolders Tsqlite::Folders() const { return folders_ ? *folders_ : Settings(); }

// Unlike the other constructors this one leaves a connection open when all goes well. Failures are
// logged, not thrown, so the caller has to look at Bound() and Db.
Tsqlite::Tsqlite(const std::string& db_name) {
  Bind(true);
  if (Bound()) CheckTables(db_name);
}

Tsqlite::~Tsqlite() {
  // Closing calls into the library, so it has to come before the unload.
  CloseConnection();
  Module.unload();
}

// Loads the library and resolves the entry points in table order, stopping at the first failure.
// with_database changes the log wording and nothing else.
void Tsqlite::Bind(bool with_database) {
  auto log_failure = [with_database](int code) {
    if (with_database)
      LogMessage(false, 'E', 256, "SQLITE : Ошибка загрузки библиотеки sqlite3.dll:%d", code);
    else
      LogMessage(false, 'E', 256, "SQLITE : Ошибка инициализации библиотеки sqlite3.dll:%d", code);
  };
  try {
    const TSqliteFolders reg = Folders();
    std::filesystem::path path =
        platform::join_path(platform::store_disk_path(reg.appDir), "lib\\" + platform::linux_module_name("sqlite3.dll"));
    if (!Module.load(path)) {
      bind_result_ = 100;
      log_failure(bind_result_);
      return;
    }
  } catch (const std::exception&) {
    // Covers exceptions from finding the folders, building the path or loading; the constructor
    // itself still completes, as an unbound object.
    bind_result_ = 300;
    LogMessage(false, 'E', 256, "SQLITE : Ошибка загрузки библиотеки sqlite3.dll:%d", bind_result_);
    return;
  }
  // Entry points found before a missing one stay bound, the rest stay null.
  void** slots[] = {
      reinterpret_cast<void**>(&sqlite3_close),
      reinterpret_cast<void**>(&sqlite3_exec),
      reinterpret_cast<void**>(&sqlite3_free),
      reinterpret_cast<void**>(&sqlite3_open),
      reinterpret_cast<void**>(&sqlite3_last_insert_rowid),
      reinterpret_cast<void**>(&sqlite3_changes),
      reinterpret_cast<void**>(&sqlite3_errcode),
      reinterpret_cast<void**>(&sqlite3_errmsg),
      reinterpret_cast<void**>(&sqlite3_step),
      reinterpret_cast<void**>(&sqlite3_finalize),
      reinterpret_cast<void**>(&sqlite3_prepare),
      reinterpret_cast<void**>(&sqlite3_prepare_v2),
      reinterpret_cast<void**>(&sqlite3_column_blob),
      reinterpret_cast<void**>(&sqlite3_column_bytes),
      reinterpret_cast<void**>(&sqlite3_column_double),
      reinterpret_cast<void**>(&sqlite3_column_int),
      reinterpret_cast<void**>(&sqlite3_column_text),
      reinterpret_cast<void**>(&sqlite3_bind_parameter_count),
      reinterpret_cast<void**>(&sqlite3_bind_blob),
      reinterpret_cast<void**>(&sqlite3_bind_double),
      reinterpret_cast<void**>(&sqlite3_bind_int),
      reinterpret_cast<void**>(&sqlite3_bind_null),
      reinterpret_cast<void**>(&sqlite3_bind_text),
      reinterpret_cast<void**>(&sqlite3_extended_errcode),
      reinterpret_cast<void**>(&sqlite3_extended_result_codes),
      reinterpret_cast<void**>(&sqlite3_libversion),
      reinterpret_cast<void**>(&sqlite3_threadsafe),
      reinterpret_cast<void**>(&sqlite3_busy_handler),
      reinterpret_cast<void**>(&sqlite3_sleep),
      reinterpret_cast<void**>(&sqlite3_open_v2),
      reinterpret_cast<void**>(&sqlite3_backup_init),
      reinterpret_cast<void**>(&sqlite3_backup_step),
      reinterpret_cast<void**>(&sqlite3_backup_finish),
  };
  static_assert(std::size(slots) == std::size(kEntryPoints));
  for (size_t i = 0; i < std::size(kEntryPoints); ++i) {
    *slots[i] = Module.symbol(kEntryPoints[i].name);
    // One missing name makes the whole binding count as failed, even though the earlier pointers
    // are already set. Test Bound() rather than a single pointer.
    if (!*slots[i]) {
      bind_result_ = kEntryPoints[i].code;
      log_failure(bind_result_);
      return;
    }
  }
  bind_result_ = 0;
}

// Replaces the current connection: the old one is closed first, so after a failed open Db is null
// and not the previous database.
bool Tsqlite::OpenConnection(const std::string& db_name) {
  CloseConnection();
  const TSqliteFolders reg = Folders();
  std::string path;
  // Without a work folder the name would resolve against the current folder.
  if (!reg.workDir.empty()) path = platform::join_path(platform::store_disk_path(reg.workDir), db_name).string();
  sqlite3* db = nullptr;
  // An empty path skips the call and takes the same failure branch as a refused open. sqlite3_open
  // creates a missing file, so a new database starts here as an empty one.
  int rc = path.empty() ? SQLITE_CANTOPEN : sqlite3_open(path.c_str(), &db);
  if (rc != SQLITE_OK) {
    // A failed open may still hand out a handle, which must be closed.
    if (db) sqlite3_close(db);
    LogMessage(true, 'E', 256, "SQLITE : Ошибка открытия базы данных [%s]", db_name.c_str());
    return false;
  }
  Db = db;
  // SQLite keeps this pointer for the life of the connection, so the object must stay at its
  // address; copying is deleted in the class.
  sqlite3_busy_handler(Db, SqliteBusyHandler, this);
  // Archive databases come from outside: nothing in a schema may call a
  // function with side effects.
  if (sqlite3_exec) sqlite3_exec(Db, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr);
  return true;
}

void Tsqlite::CloseConnection() {
  if (Db && sqlite3_close) sqlite3_close(Db);
  Db = nullptr;
}

// Opens without any schema check; CheckTables is the way that creates and upgrades tables. The
// outcome shows in Db, which stays null on failure.
void Tsqlite::Open(const std::string& db_name) {
  if (!Bound()) return;
  LogMessage(false, 'I', 256, "TSQLite Open DB: %s", db_name.c_str());
  try {
    OpenConnection(db_name);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "SQLITE : Ошибка инициализации БД:%d", 300);
  }
}

void Tsqlite::Close() {
  LogMessage(false, 'I', 256, "TSQLite Close DB");
  CloseConnection();
}

// Fills the "?" marks from left to right, numbered from 1. The number of values must match
// exactly, otherwise nothing is bound. On false the statement still belongs to the caller, who
// must finalize it.
bool Tsqlite::BindValues(sqlite3_stmt* stmt, SqlValues values) {
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(values.size())) return false;
  int index = 1;
  for (const SqlValue& v : values) {
    int rc = SQLITE_OK;
    switch (v.kind()) {
      case SqlValue::Kind::Null:
        rc = sqlite3_bind_null(stmt, index);
        break;
      case SqlValue::Kind::Integer:
        // The binding has the 32-bit integer form only; a larger value goes
        // in as a real, which SQLite keeps as an integer in integer columns.
        if (v.integer() >= INT_MIN && v.integer() <= INT_MAX)
          rc = sqlite3_bind_int(stmt, index, static_cast<int>(v.integer()));
        else
          rc = sqlite3_bind_double(stmt, index, static_cast<double>(v.integer()));
        break;
      case SqlValue::Kind::Real:
        rc = sqlite3_bind_double(stmt, index, v.real());
        break;
      case SqlValue::Kind::Text:
        // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the viewed string may go
        // away before the statement is stepped.
        rc = sqlite3_bind_text(stmt, index, v.text().data(), static_cast<int>(v.text().size()), SQLITE_TRANSIENT);
        break;
    }
    if (rc != SQLITE_OK) return false;
    ++index;
  }
  return true;
}

void Tsqlite::Execute(const std::string& sql, bool retry) { ExecuteWith(sql, {}, retry); }

// With retry false, a failed step is repeated once after half a second; true means no further
// attempt. A failed prepare or binding ends at once. Success is SQLITE_DONE on the first step, so
// a query that returns rows does not belong here.
void Tsqlite::ExecuteWith(const std::string& sql, SqlValues values, bool retry) {
  if (!Db) return;
  for (;;) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare(Db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK || !stmt || !BindValues(stmt, values)) {
      LogMessage(false, 'E', 256, "SQLITE : Ошибка инициализации запроса [%u][%s]ex[%u]",
                 static_cast<unsigned>(sqlite3_errcode(Db)), sqlite3_errmsg(Db),
                 static_cast<unsigned>(sqlite3_extended_errcode(Db)));
      if (stmt) sqlite3_finalize(stmt);
      return;
    }
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) {
      sqlite3_finalize(stmt);
      return;
    }
    LogMessage(false, 'E', 256, "SQLITE : [%s]", sql.c_str());
    // The error is read before sqlite3_finalize, since later calls on the connection can replace
    // it.
    LogMessage(false, 'E', 256, "SQLITE : Ошибка выполнения запроса [%u][%s]ex[%u]",
               static_cast<unsigned>(sqlite3_errcode(Db)), sqlite3_errmsg(Db),
               static_cast<unsigned>(sqlite3_extended_errcode(Db)));
    sqlite3_finalize(stmt);
    if (retry) return;
    retry = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// Without values the text goes to sqlite3_exec, which runs several statements separated by ";".
// With values, just the first statement is prepared and run. Rows are discarded in both cases, and
// there is no second attempt.
void Tsqlite::Exec(const std::string& sql, SqlValues values) {
  if (!Db) return;
  std::string error;
  if (values.size() == 0) {
    char* message = nullptr;
    if (sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return;
    // The message is allocated by SQLite: it is copied first and then released with SQLite's own
    // sqlite3_free.
    error = message ? message : sqlite3_errmsg(Db);
    if (message) sqlite3_free(message);
  } else {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(Db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc == SQLITE_OK && stmt && BindValues(stmt, values)) {
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
    } else if (rc == SQLITE_OK) {
      rc = SQLITE_RANGE;  // the values do not match the statement's "?"
    }
    if (rc == SQLITE_DONE) {
      sqlite3_finalize(stmt);
      return;
    }
    error = sqlite3_errmsg(Db);
    if (stmt) sqlite3_finalize(stmt);
  }
  LogMessage(false, 'E', 256, "SQLITE (Exec): Ошибка [%s]", error.c_str());
  LogMessage(false, 'E', 256, "SQLITE (Exec): Ошибка инициализации запроса [%u][%s]ex[%u]",
             static_cast<unsigned>(sqlite3_errcode(Db)), sqlite3_errmsg(Db),
             static_cast<unsigned>(sqlite3_extended_errcode(Db)));
}

// On success the caller owns the statement in slot; on any failure slot is null. The old value of
// slot is overwritten, not finalized, so a slot in use must go through Finalize first.
void Tsqlite::PrepareBound(sqlite3_stmt*& slot, const std::string& sql, SqlValues values, bool v2) {
  slot = nullptr;
  if (!Db) return;
  sqlite3_stmt* stmt = nullptr;
  int rc = v2 ? sqlite3_prepare_v2(Db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr)
              : sqlite3_prepare(Db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc == SQLITE_OK && stmt && BindValues(stmt, values)) {
    slot = stmt;
    return;
  }
  LogMessage(false, 'E', 256, "SQLITE (First): Ошибка инициализации запроса [%u][%s]ex[%u]",
             static_cast<unsigned>(sqlite3_errcode(Db)), sqlite3_errmsg(Db),
             static_cast<unsigned>(sqlite3_extended_errcode(Db)));
  if (stmt) sqlite3_finalize(stmt);
}

// Does not fetch a row: the first Step does. The v2 form makes Step return the specific error
// code.
void Tsqlite::First(sqlite3_stmt*& slot, const std::string& sql, SqlValues values) {
  PrepareBound(slot, sql, values, true);
}

// Uses the older prepare, with which a failed Step reports a generic SQLITE_ERROR until the
// statement is reset or finalized.
void Tsqlite::Prepare(sqlite3_stmt*& slot, const std::string& sql, SqlValues values) {
  PrepareBound(slot, sql, values, false);
}

// SQLITE_MISUSE for a null slot ends a loop that waits for SQLITE_ROW, so a failed First needs no
// separate test.
int Tsqlite::Step(sqlite3_stmt* slot) { return slot ? sqlite3_step(slot) : SQLITE_MISUSE; }

void Tsqlite::Finalize(sqlite3_stmt*& slot) {
  if (slot && sqlite3_finalize) sqlite3_finalize(slot);
  slot = nullptr;
}

// Keeps the low 32 bits of SQLite's 64-bit row id.
uint32_t Tsqlite::LastInsertRowId() { return Db ? static_cast<uint32_t>(sqlite3_last_insert_rowid(Db)) : 0; }

std::string Tsqlite::ColumnText(sqlite3_stmt* stmt, int column) const {
  // The text is fetched before its length, because this call may convert the value and
  // sqlite3_column_bytes then counts the converted bytes.
  const unsigned char* text = sqlite3_column_text(stmt, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

void Tsqlite::Vacuum() {
  int64_t start = platform::tick_millis();
  Execute("VACUUM");
  LogMessage(false, 'I', 128, "[DEBUG SQLITE] VACUUM, Time=[%s]", FormatElapsed(platform::tick_millis() - start).c_str());
}

// Each index is rebuilt by its own statement, so one that is missing is logged and the rest still
// run.
void Tsqlite::Reindex() {
  static const char* const kIndexes[] = {"REINDEX folders_tbl_idx", "REINDEX msgs_tbl_idx", "REINDEX files_tbl_idx",
                                         "REINDEX conf_tbl_idx",    "REINDEX rcp_tbl_idx",  "REINDEX sign_tbl_idx"};
  for (const char* sql : kIndexes) Execute(sql);
}

// Needs an open Db, which it does not test. SQLITE_DONE means a statement without rows has
// finished; SQLITE_ROW means a first row was found and dropped. A text without a statement gives
// SQLITE_ERROR, and a wrong number of values SQLITE_RANGE.
int Tsqlite::RunQuiet(const std::string& sql, SqlValues values) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(Db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK || !stmt) return rc == SQLITE_OK ? SQLITE_ERROR : rc;
  rc = BindValues(stmt, values) ? sqlite3_step(stmt) : SQLITE_RANGE;
  sqlite3_finalize(stmt);
  return rc;
}
