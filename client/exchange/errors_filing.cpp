/*
 * Moves one message's files and its msgs_tbl row into the Errors folder without replacing a file
 * already there. The row supplies the day and reference from which both directories are derived,
 * and another row with the same pair decides between moving and copying. Files are handled one by
 * one, and the row changes folder last. The whole run holds the database lock.
 */
#include "exchange/errors_filing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "exchange/exchange_engine.h"
#include "exchange/registration.h"
#include "foundation/db_lock.h"
#include "foundation/file_copy.h"
#include "foundation/message_path.h"
#include "foundation/sqlite.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kMainDb = "data\\db_pelmora.qdb";

fs::path Disk(const std::string& path) { return platform::store_disk_path(path); }

// lstat does not follow links, so a symbolic link does not count as a regular file and is left
// where it is.
bool IsRegular(const std::string& path) {
  struct stat st {};
  return ::lstat(Disk(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string NoSlash(const std::string& dir) { return dir.substr(0, dir.size() - 1); }

std::string ErrnoText(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

}  // namespace

bool FileIntoErrors(TExchangeEngine& engine, TRecord& record, const TVectorTreeStruct& source,
                    const TVectorTreeStruct& errors, std::string& error) {
  if (!engine.Sqlite) {
    error = "no database";
    return false;
  }
  // Declared before the closer below, so on every return the database is closed first and the lock
  // released after it.
  DbLockGuard guard(engine.DbLock);
  Tsqlite& db = *engine.Sqlite;
  struct CloseOnExit {
    Tsqlite& db;
    ~CloseOnExit() { db.Close(); }
  } close_on_exit{db};
  db.Open(kMainDb);
  if (!db.Db) {
    error = "database";
    return false;
  }
  std::string referens;
  int64_t datecreate = 0, parentid = 0;
  sqlite3_stmt* stmt = nullptr;
  db.Prepare(stmt, "select referens, datecreate, parentid from msgs_tbl where id=?", {record.id});
  const bool found = stmt && db.Step(stmt) == SQLITE_ROW;
  if (found) {
    referens = db.ColumnText(stmt, 0);
    datecreate = static_cast<int64_t>(db.sqlite3_column_double(stmt, 1));
    parentid = static_cast<int64_t>(db.sqlite3_column_double(stmt, 2));
  }
  db.Finalize(stmt);
  if (!found) {
    error = "no message row";
    return false;
  }
  // Already filed: nothing is touched, and record.messageDir keeps its value.
  if (parentid == static_cast<int64_t>(errors.id)) return true;
  const std::string work = engine.Files.WorkDir();
  const std::string from = MessageDirOf(work, "", source.name, datecreate, referens);
  const std::string to = MessageDirOf(work, "", errors.name, datecreate, referens);
  if (from.empty() || to.empty()) {
    error = "no message directory";
    return false;
  }
  // Files another row of the source folder still uses stay; the Errors
  // folder gets copies.
  bool from_shared = false;
  // Rows with the same reference share a directory only when their day matches too, so the day is
  // compared in the loop.
  db.Prepare(stmt, "select datecreate from msgs_tbl where parentid=? and referens=? and id<>?",
             {static_cast<long long>(parentid), referens, record.id});
  const std::string day = MessageDay(datecreate);
  while (stmt && db.Step(stmt) == SQLITE_ROW)
    if (MessageDay(static_cast<int64_t>(db.sqlite3_column_double(stmt, 0))) == day) from_shared = true;
  db.Finalize(stmt);

  std::error_code ec;
  fs::create_directories(Disk(NoSlash(to)), ec);
  if (ec) {
    error = "create " + to + ": " + ec.message();
    return false;
  }
  std::vector<std::string> names;
  // The names are collected first because the loop below renames and unlinks entries in this same
  // directory.
  for (const auto& entry : fs::directory_iterator(Disk(NoSlash(from)), ec))
    names.push_back(platform::program_name(entry.path().filename()));
  const std::string own_package = OwnPackageName(referens, record.id);
  for (const std::string& name : names) {
    if (!IsRegular(from + name)) continue;
    std::string target = name;
    // The package may arrive under either name. It becomes referens + ".cms" if that is free in
    // the target, and takes the name carrying the row's id otherwise.
    if (name == referens + ".cms" || name == own_package) {
      target = IsRegular(to + referens + ".cms") ? own_package : referens + ".cms";
    } else if (IsRegular(to + name)) {
      if (SameFileBytes(Disk(from + name), Disk(to + name))) {
        // The earlier copy's file serves this row too.
        if (!from_shared) ::unlink(Disk(from + name).c_str());
        continue;
      }
      // The row is found by the old name, so files_tbl follows the attachment to its new one.
      target = DistinctMemberName(name, [&](const std::string& n) { return IsRegular(to + n); });
      db.Exec("update files_tbl set fname=? where parentid=? and fname=?", {target, record.id, name});
    }
    if (from_shared) {
      if (const unsigned e = CopyFileNew(Disk(from + name), Disk(to + target))) {
        error = "copy " + from + name + ": " + std::to_string(e);
        return false;
      }
    } else if (::renameat2(AT_FDCWD, Disk(from + name).c_str(), AT_FDCWD, Disk(to + target).c_str(),
                           RENAME_NOREPLACE) != 0) {
      error = ErrnoText(("move " + from + name).c_str(), errno);
      return false;
    }
  }
  // rmdir removes only an empty directory, so anything skipped keeps it in place. The parent is
  // tried next and likewise stays while it has other entries.
  if (!from_shared && ::rmdir(Disk(NoSlash(from)).c_str()) == 0) {
    const std::string day_dir = NoSlash(from).substr(0, NoSlash(from).find_last_of('\\'));
    ::rmdir(Disk(day_dir).c_str());
  }
  sqlite3_stmt* update = nullptr;
  // Done after all the files, so an error on the way leaves the row in its source folder.
  db.Prepare(update, "update msgs_tbl set parentid=?, af=0 where id=?", {errors.id, record.id});
  const int rc = update ? db.Step(update) : SQLITE_ERROR;
  db.Finalize(update);
  if (rc != SQLITE_DONE) {
    error = "database update";
    return false;
  }
  record.messageDir = to;
  return true;
}
