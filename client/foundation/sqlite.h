// Tsqlite: the client's only access to SQLite. The library is bound at run
// time from the application folder; sqlite3.h is read for its types and
// constants only, nothing of it is linked.
#pragma once
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/modules.h"

// One value bound to a "?" of a statement: integer, real, text or null.
// Texts are views: the value must outlive the call it is passed to.
class SqlValue {
 public:
  enum class Kind { Null, Integer, Real, Text };

  SqlValue(std::nullptr_t) {}
  SqlValue(int v) : kind_(Kind::Integer), integer_(v) {}
  SqlValue(unsigned v) : kind_(Kind::Integer), integer_(v) {}
  SqlValue(long v) : kind_(Kind::Integer), integer_(v) {}
  SqlValue(long long v) : kind_(Kind::Integer), integer_(v) {}
  SqlValue(unsigned long v) : kind_(Kind::Integer), integer_(static_cast<int64_t>(v)) {}
  SqlValue(double v) : kind_(Kind::Real), real_(v) {}
  // A null pointer is a NULL value, as a missing text is.
  SqlValue(const char* v) : kind_(v ? Kind::Text : Kind::Null), text_(v ? v : "") {}
  SqlValue(std::string_view v) : kind_(Kind::Text), text_(v) {}
  SqlValue(const std::string& v) : kind_(Kind::Text), text_(v) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return integer_; }
  double real() const { return real_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_ = Kind::Null;
  int64_t integer_ = 0;
  double real_ = 0;
  std::string_view text_;
};

using SqlValues = std::initializer_list<SqlValue>;

// Progress of the long database conversion, shown by the start-up splash
// while it exists; nobody listens in tests and in the archive manager.
class DbConversionProgress {
 public:
  virtual ~DbConversionProgress() = default;
  virtual void SetStepName(const std::string& cp1251_name) = 0;
  virtual void SetMaximum(int maximum) = 0;
  virtual void Advance() = 0;  // one more row; never past the maximum
};
// Sets (or clears, with null) the listener of the conversion.
void SetDbConversionProgress(DbConversionProgress* progress);

// The folders a binding loads SQLite from (appDir + "lib\") and opens
// databases below (workDir), in the programs' form with a trailing "\".
struct TSqliteFolders {
  std::string appDir;
  std::string workDir;
};

class Tsqlite {
 public:
  // Binds the library without opening a database.
  Tsqlite();
  // The same with folders of its own instead of the client's settings
  // object (the archive manager: its own folder for both).
  explicit Tsqlite(TSqliteFolders folders);
  // Binds the library, then opens, checks and upgrades the database
  // (relative to the work folder) and leaves it open.
  explicit Tsqlite(const std::string& db_name);
  ~Tsqlite();
  Tsqlite(const Tsqlite&) = delete;
  Tsqlite& operator=(const Tsqlite&) = delete;

  // Codes of the binding: 0 bound, 100 no library, 101..128 the first
  // missing entry point, 300 an unexpected failure.
  int BindResult() const { return bind_result_; }
  bool Bound() const { return bind_result_ == 0; }

  // Connection.
  void Open(const std::string& db_name);
  void Close();

  // Statements. Texts are fixed, with "?" for every value.
  void Execute(const std::string& sql, bool retry = false);
  void Exec(const std::string& sql, SqlValues values = {});
  void First(sqlite3_stmt*& slot, const std::string& sql, SqlValues values = {});
  void Prepare(sqlite3_stmt*& slot, const std::string& sql, SqlValues values = {});
  int Step(sqlite3_stmt* slot);
  void Finalize(sqlite3_stmt*& slot);
  uint32_t LastInsertRowId();
  void Vacuum();
  void Reindex();

  // A text column of the current row (NULL reads as empty).
  std::string ColumnText(sqlite3_stmt* stmt, int column) const;

  // Schema check and upgrade of the message database.
  void CheckTables(const std::string& db_name);
  void UpdateDB(const std::string& db_name);
  void ClearOrphans(const std::string& table);

  platform::Module Module;  // the loaded library; not loaded when binding failed
  sqlite3* Db = nullptr;    // the open connection, null while none is open

  // The 33 entry points, in binding order.
  decltype(&::sqlite3_close) sqlite3_close = nullptr;
  decltype(&::sqlite3_exec) sqlite3_exec = nullptr;
  decltype(&::sqlite3_free) sqlite3_free = nullptr;
  decltype(&::sqlite3_open) sqlite3_open = nullptr;
  decltype(&::sqlite3_last_insert_rowid) sqlite3_last_insert_rowid = nullptr;
  decltype(&::sqlite3_changes) sqlite3_changes = nullptr;
  decltype(&::sqlite3_errcode) sqlite3_errcode = nullptr;
  decltype(&::sqlite3_errmsg) sqlite3_errmsg = nullptr;
  decltype(&::sqlite3_step) sqlite3_step = nullptr;
  decltype(&::sqlite3_finalize) sqlite3_finalize = nullptr;
  decltype(&::sqlite3_prepare) sqlite3_prepare = nullptr;
  decltype(&::sqlite3_prepare_v2) sqlite3_prepare_v2 = nullptr;
  decltype(&::sqlite3_column_blob) sqlite3_column_blob = nullptr;
  decltype(&::sqlite3_column_bytes) sqlite3_column_bytes = nullptr;
  decltype(&::sqlite3_column_double) sqlite3_column_double = nullptr;
  decltype(&::sqlite3_column_int) sqlite3_column_int = nullptr;
  decltype(&::sqlite3_column_text) sqlite3_column_text = nullptr;
  decltype(&::sqlite3_bind_parameter_count) sqlite3_bind_parameter_count = nullptr;
  decltype(&::sqlite3_bind_blob) sqlite3_bind_blob = nullptr;
  decltype(&::sqlite3_bind_double) sqlite3_bind_double = nullptr;
  decltype(&::sqlite3_bind_int) sqlite3_bind_int = nullptr;
  decltype(&::sqlite3_bind_null) sqlite3_bind_null = nullptr;
  decltype(&::sqlite3_bind_text) sqlite3_bind_text = nullptr;
  decltype(&::sqlite3_extended_errcode) sqlite3_extended_errcode = nullptr;
  decltype(&::sqlite3_extended_result_codes) sqlite3_extended_result_codes = nullptr;
  decltype(&::sqlite3_libversion) sqlite3_libversion = nullptr;
  decltype(&::sqlite3_threadsafe) sqlite3_threadsafe = nullptr;
  decltype(&::sqlite3_busy_handler) sqlite3_busy_handler = nullptr;
  decltype(&::sqlite3_sleep) sqlite3_sleep = nullptr;
  // Opening without creating, and the online backup (a consistent copy of a
  // database that another process keeps open).
  decltype(&::sqlite3_open_v2) sqlite3_open_v2 = nullptr;
  decltype(&::sqlite3_backup_init) sqlite3_backup_init = nullptr;
  decltype(&::sqlite3_backup_step) sqlite3_backup_step = nullptr;
  decltype(&::sqlite3_backup_finish) sqlite3_backup_finish = nullptr;

 private:
  void Bind(bool with_database);
  bool OpenConnection(const std::string& db_name);
  void CloseConnection();
  void PrepareBound(sqlite3_stmt*& slot, const std::string& sql, SqlValues values, bool v2);
  bool BindValues(sqlite3_stmt* stmt, SqlValues values);
  // Prepare, bind, one step, finalize; the result of the step (or of the
  // failed prepare), nothing logged.
  int RunQuiet(const std::string& sql, SqlValues values = {});
  void ExecuteWith(const std::string& sql, SqlValues values, bool retry);
  bool TableExists(const std::string& probe);
  bool IsMainDatabase(const std::string& db_name);
  // The probe failure line; the archive table's has no blank before "ex".
  void LogQueryError(const std::string& db_name, bool spaced);
  void AddVersionRow(int version);
  void FreeErrorsFolderId();
  bool ConvertToUtf8();
  void RunUpgradeStep(int step, bool main_db);

  TSqliteFolders Folders() const;

  int bind_result_ = 100;
  std::optional<TSqliteFolders> folders_;
};

// The busy handler of every connection: sleeps 10 ms and retries, for at
// most 60 s, so a stuck peer fails the statement instead of freezing the
// client. data is the Tsqlite whose binding sleeps.
int SqliteBusyHandler(void* data, int count);

// "hh:nn:ss.zzz" of a duration in milliseconds.
std::string FormatElapsed(int64_t millis);
