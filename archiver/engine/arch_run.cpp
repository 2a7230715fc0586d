/*
 * Makes one archive out of the client's database. CreateNewArch copies that database under the
 * shared lock, makes a second copy from the first, picks free file names and goes on only if the
 * archive name is not yet in use. ExecuteArch then hands over to Run, whose steps load the folder
 * tree from the working copy, walk the backup copy into a new archive database and a container,
 * append the day logs and that database, and read the container back as a check. The walk and the
 * clear job share SdelList(), so the list must be emptied before the walk and consumed after it.
 * The day logs and both copies are deleted last, once the container has passed the check and the
 * clear job is in place. Failures inside Run travel as exceptions and end as a result of -1.
 */
#include "archiver/engine/arch_run.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <thread>
#include <unordered_map>

#include "archiver/engine/arch_dat_sink.h"
#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_move.h"
#include "archiver/engine/arch_settings.h"
#include "archiver/engine/arch_tree.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "archiver/engine/arch_list.h"
#include "common/archiver_link.h"
#include "foundation/code_pages.h"
#include "foundation/db_lock.h"
#include "foundation/sqlite.h"
#include "foundation/store_dirs.h"
#include "foundation/vector_tree.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/pump.h"

namespace archiver {
namespace {

namespace fs = std::filesystem;

// Numbers of archive databases, containers and clear-job files stop here.
constexpr unsigned kLastNumber = 9999;

// The steady clock is used because setting the wall clock during a run would otherwise distort the
// times. A value means something only as a difference from another one.
int64_t Millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Adds the time since `start` to a phase when times are asked for.
class Phase {
 public:
  // A null `times` turns the object into a no-op, so callers need no test of their own.
  Phase(TArchRunTimes* times, int64_t TArchRunTimes::*field) : times_(times), field_(field), start_(Millis()) {}
  ~Phase() { Stop(); }
  // Clearing field_ makes a second call harmless, so an early Stop() and the destructor do not
  // count the time twice. The time is added, not assigned, so several phases may share one field.
  void Stop() {
    if (times_ && field_) times_->*field_ += Millis() - start_;
    field_ = nullptr;
  }

 private:
  TArchRunTimes* times_;
  int64_t TArchRunTimes::*field_;
  int64_t start_;
};

// lstat does not follow links, so a symbolic link whose target is gone still counts as an existing
// name.
bool Exists(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Local calendar date as eight digits: tm_year 124, tm_mon 0 and tm_mday 5 give "20240105". The
// remainders bound the width of each field so that the text fits the buffer.
std::string DateText(int64_t t) {
  std::tm tm{};
  platform::local_time(t, tm);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", (tm.tm_year + 1900) % 10000, (tm.tm_mon + 1) % 100,
                tm.tm_mday % 100);
  return text;
}

// "pelmora_arch_<date>_NN_01.<ext>" with the first NN from 01 whose file
// does not exist in `folder`; empty when every number is taken.
std::string FreeArchName(const fs::path& folder, const std::string& date, const char* ext) {
  // %02u is a minimum width, so n = 7 gives "_07_01" and n = 100 gives "_100_01"; the numbers run
  // past 99 without a change of format.
  for (unsigned n = 1; n <= kLastNumber; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "pelmora_arch_%s_%02u_01.%s", date.c_str(), n, ext);
    if (!Exists(folder / name)) return name;
  }
  return {};
}

// Each call gives a connection of its own, not yet opened. The tree, the archive database and the
// copies each get one, so closing one leaves the others usable.
Tsqlite NewConnection(const TArchRunEnv& env) {
  return Tsqlite(TSqliteFolders{platform::program_folder(env.sqliteFolder), platform::program_folder(env.programFolder)});
}

// The client's database copied through SQLite's online backup into the
// open (empty) working copy: pages still in the client's journal cannot be
// missed. 0, or SQLite's error code.
int OnlineCopy(Tsqlite& target, const fs::path& source) {
  // The caller must have opened the target already; this function opens and closes only the
  // source.
  if (!target.Db) return SQLITE_CANTOPEN;
  sqlite3* from = nullptr;
  // Never creates the client's database; a hot journal left by a crash is
  // rolled back as the client itself would.
  int rc = target.sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed to free
    // it.
    if (from) target.sqlite3_close(from);
    return rc;
  }
  // Set on the source connection, since that is where the client's locks are met.
  target.sqlite3_busy_handler(from, SqliteBusyHandler, &target);
  sqlite3_backup* backup = target.sqlite3_backup_init(target.Db, "main", from, "main");
  if (!backup) {
    // sqlite3_backup_init leaves its error in the destination connection, so the code is read from
    // target.Db and not from `from`.
    rc = target.sqlite3_errcode(target.Db);
    target.sqlite3_close(from);
    return rc ? rc : SQLITE_ERROR;
  }
  // Busy or locked: the client holds a write lock against the rule; wait
  // a bounded while as every statement does.
  for (int tries = 0;; ++tries) {
    // -1 asks for all remaining pages in one step, so a copy that succeeds comes from a single
    // state of the source.
    rc = target.sqlite3_backup_step(backup, -1);
    // 6000 pauses of 10 ms bound the wait at about 60 seconds, plus whatever time the busy handler
    // spends inside each step.
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && tries < 6000) {
      target.sqlite3_sleep(10);
      continue;
    }
    break;
  }
  // Needed after a failed step too, as it releases the backup object. It must come before the
  // close, because SQLite refuses to close a connection that an unfinished backup still uses.
  const int finish = target.sqlite3_backup_finish(backup);
  target.sqlite3_close(from);
  // SQLITE_DONE is the one good end of the steps. Any other code is returned in preference to the
  // one from finish, which matters only when the step succeeded.
  if (rc != SQLITE_DONE) return rc;
  return finish;
}

// The journal has to go with its database: SQLite could take one left behind for the hot journal
// of a new file of the same name and roll it back into that file. Files that do not exist are no
// error here.
void RemoveDatabaseFiles(const fs::path& db) {
  ::unlink(db.c_str());
  ::unlink((db.string() + "-journal").c_str());
}

// A failure of ExecuteArch: a text, a numeric code, or any other error
// (code 300).
struct RunFailure {
  // Reported only when `code` is 0; with a nonzero code Fail() prints the number instead.
  std::string text;
  int code = 0;
  bool told = false;  // the client was already told
};

// A client that is not running is only logged; the run does not depend on its answer.
void Send(ArchWindow* window, const char* command) {
  ArchLogMessage('I', "SendMessage(%s)", command);
  if (SendToClient(command, window) == ClientSend::kNoWindow) ArchLogMessage('I', "Pelmora process not found");
}

// The text goes in as an argument to "%s", so a percent sign in an archive name or a path is not
// taken for a format.
void Show(ArchWindow* window, int color, int style, const std::string& text) {
  WriteLog(window, color, style, "%s", text.c_str());
}

void ShowAndLog(ArchWindow* window, int color, int style, const std::string& text) {
  ArchLogMessage('I', "%s", text.c_str());
  Show(window, color, style, text);
}

// The clear-job file separates its fields by line ends alone, so a break inside a name would shift
// each field that follows it.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Deletes the packed day logs; a failure is logged and the loop goes on.
void DeleteDayLogs(const std::vector<std::string>& files) {
  ArchLogMessage('I', "Clear logs: %i", static_cast<int>(files.size()));
  for (const std::string& file : files) {
    ArchLogMessage('I', "%s", file.c_str());
    // The names are store paths and must be turned into disk paths before a system call can use
    // them.
    if (::unlink(platform::store_disk_path(file).c_str()) != 0)
      ArchLogMessage('E', "DeleteFile result %i", static_cast<int>(platform::win_error_from_errno(errno)));
  }
}

// Holds the inputs of a single run and carries it out. env_ and container_ are references, so the
// caller's objects must outlive it, and a change that a step makes to the container name is seen
// by the later steps and by the caller.
class Run {
 public:
  Run(const TArchRunEnv& env, const std::string& arch_name, const std::string& db_file_name, std::string& container,
      ArchWindow* window)
      : env_(env),
        name_(arch_name),
        dbFile_(db_file_name),
        container_(container),
        window_(window),
        program_(platform::program_folder(env.programFolder)),
        client_(ClientFolderOf(program_)) {}

  int Execute();

 private:
  int Steps();
  void Fail(const RunFailure& f);

  const TArchRunEnv& env_;
  const std::string name_;
  const std::string dbFile_;
  std::string& container_;
  ArchWindow* window_;
  // Declared before client_, whose initializer reads it; members are built in the order of
  // declaration, so swapping the two would use an unbuilt string.
  const std::string program_;  // "<am>\"
  const std::string client_;   // "<client>\"
};

// Turns a failure thrown by Steps() into -1, which cannot be mistaken for a message count because
// those start at 0.
int Run::Execute() {
  try {
    return Steps();
  } catch (const RunFailure& f) {
    Fail(f);
  } catch (...) {
    Fail(RunFailure{"", 300});
  }
  return -1;
}

// Logs and shows the failure, then tells the client unless the step that threw has done so; `told`
// keeps the client from getting the error twice.
void Run::Fail(const RunFailure& f) {
  if (f.code != 0) {
    ArchLogMessage('E', "ERROR : Ошибка архивации. %d", f.code);
    WriteLog(window_, kColorRed, 1, "Ошибка архивации. %d", f.code);
  } else {
    ArchLogMessage('E', "ERROR : Ошибка архивации. %s", f.text.c_str());
    WriteLog(window_, kColorRed, 1, "Ошибка архивации. %s", f.text.c_str());
  }
  // A failed run always reaches the client.
  if (!f.told) SendErrorMessage(window_);
}

// Does the work in order and returns how many different messages of the loaded tree went into the
// clear job. It leaves by throwing on failure, so the deletions near the end are reached only when
// the steps before them succeeded.
int Run::Steps() {
  TArchRunTimes* times = env_.times;
  // 1.
  Send(window_, "arch:start");

  // 2. The tree of the working copy.
  ShowAndLog(window_, kColorBlack, 0, "Загрузка рабочего дерева.");
  // Declared before the tree, which keeps a pointer to it; locals are destroyed in reverse order,
  // so the connection outlives the tree.
  Tsqlite tree_db = NewConnection(env_);
  TVectorTree tree(nullptr, nullptr, TTreeServices{&tree_db, &ArchDbLock()});
  // The tree keeps its folders and each folder's message ids, not the
  // message records: the run needs no more of them.
  TTreeMessageIds tree_ids;
  {
    Phase phase(times, &TArchRunTimes::treeLoad);
    bool loaded = false;
    // An exception while loading is swallowed on purpose: `loaded` stays false and takes the same
    // path as a tree whose root is missing or has an id other than 1.
    try {
      LoadTreeSQL(tree, 1, kWorkingCopy, client_, tree_ids);
      loaded = tree.root && tree.root->id == 1;
    } catch (...) {
    }
    if (!loaded) {
      ArchLogMessage('E', "ERROR : LoadTreeSQL");
      Show(window_, kColorRed, 1, "Ошибка загрузки дерева каталогов.");
      throw RunFailure{"Ошибка загрузки дерева каталогов."};
    }
  }
  ShowAndLog(window_, kColorBlack, 0, "Загружено.");

  // 3. The archive database.
  const std::string db_name = "data\\" + dbFile_;
  ArchLogMessage('I', "Попытка открыть БД нового архива [%s]", db_name.c_str());
  Tsqlite archive = NewConnection(env_);
  // Success is judged by archive.Db afterwards: a null handle means there is no database to write
  // to.
  archive.CheckTables(db_name);
  if (!archive.Db) throw RunFailure{"Невозможно создать базу данных."};

  // 4. The walk starts below Documents.
  ArchLogMessage('I', "Создание архива [%s]", name_.c_str());
  const TVectorTreeStruct* documents = tree.FindByTreeId(kRoleDocuments);
  // 0 stands for a tree without that folder; the walk receives it as it is.
  const uint32_t documents_id = documents ? documents->id : 0;

  // 5. The backup copy and the total.
  Tsqlite backup = NewConnection(env_);
  // Opening makes a missing file: a missing copy stays not open.
  if (Exists(platform::join_path(env_.programFolder, kBackupCopy))) backup.Open(std::string("\\") + kBackupCopy);
  // Stays 0 when the backup copy is not open or the query fails. That does not stop the run here;
  // a copy that is not open is refused just before the walk.
  int32_t total = 0;
  if (backup.Db) {
    sqlite3_stmt* stmt = nullptr;
    backup.First(stmt, "select count() from msgs_tbl where narch=0");
    if (stmt && backup.Step(stmt) == SQLITE_ROW) total = backup.sqlite3_column_int(stmt, 0);
    backup.Finalize(stmt);
  }
  ArchLogMessage('I', "Всего сообщений готовых к архивированию [%i]", total);
  WriteLog(window_, kColorBlack, 1, "Всего сообщений готовых к архивированию [%i]", total);
  SetProgressMax(total, window_);
  SetProgress(0, window_);
  TArchRun run;
  SetLabel(25, RunTimeText(platform::now_seconds()).c_str(), window_);
  SetLabel(27, "0", window_);
  SetLabel(28, "Обработано :", window_);
  SetLabel(30, "0", window_);
  // Processed and total in one label: with 250 messages it starts as "0/250".
  SetLabel(31, ("0/" + std::to_string(total)).c_str(), window_);
  SetLabel(33, std::to_string(total).c_str(), window_);
  SetLabel(36, "0", window_);

  // 6. The root row; the clear list starts empty.
  sqlite3_stmt* stmt = nullptr;
  // The archive name is bound as a parameter, so quotes in it cannot break the statement. parentid
  // 0 makes this the top row, under which the walk puts its folders.
  archive.First(stmt,
                "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values "
                "(0, ?, 0, 7, 2, 20, 21)",
                {name_});
  const bool inserted = stmt && archive.Step(stmt) == SQLITE_DONE;
  archive.Finalize(stmt);
  if (!inserted) throw RunFailure{"Невозможно выполнить запрос."};
  // Read before anything else is inserted through this connection, since the next insert would
  // replace the value.
  const uint32_t root_id = archive.LastInsertRowId();
  // The list outlives a run. Entries left by a run that failed would otherwise end up in this
  // run's clear job and remove messages that this archive does not hold.
  SdelList().clear();
  // The lower bound of 0 matters because a negative number cast to size_t would ask for a huge
  // block.
  SdelList().reserve(static_cast<size_t>(std::max(total, 0)));

  // 7. The walk.
  ArchLogMessage('I', "Попытка подключения к копии рабочей базы данных [\\%s]", kBackupCopy);
  if (!backup.Db) throw RunFailure{"Невозможно открыть копию базы данных."};
  ShowAndLog(window_, kColorGreen, 1,
             "Перемещение записей копии рабочей базы дынных и соответствующих файлов сообщений в архивную базу "
             "данных.");
  // The run structure borrows the connections, the tree and the window, so it must not be used
  // after this function returns.
  run.backup = &backup;
  run.archive = &archive;
  run.tree = &tree;
  run.window = window_;
  run.clientFolder = client_;
  // One folder serves the walk, the day logs and the later check, which is why the check empties
  // it first.
  run.stagingFolder = program_ + "data\\files\\archtemp\\";
  run.shareFolder = program_ + "data\\files\\archshare\\";
  run.archErr = env_.archErr;
  run.archUnread = env_.archUnread;
  run.volumeLimit = env_.volumeLimit;
  run.counters.total = total;
  {
    Phase phase(times, &TArchRunTimes::walk);
    const bool moved = MoveAllToArch(run, root_id, documents_id, container_);
    std::error_code ec;
    // Done before `moved` is looked at, so the share folder is also removed when the walk reports
    // failure. The error_code form keeps a failed removal from ending the run.
    fs::remove_all(platform::store_disk_path(run.shareFolder), ec);
    if (!moved) throw RunFailure{"Ошибка перемещения в архив."};
  }

  // 8. The client's day logs, today's folder left out.
  ShowAndLog(window_, kColorGreen, 1, "Архивация протоколов работы программы.");
  ArchDatSink sink(window_);
  common::DatOptions options;
  options.profile = common::DatProfile::kArchiveManager;
  options.sink = &sink;
  options.on_window_thread = false;
  options.staging_folder = run.stagingFolder;
  options.volume_limit = env_.volumeLimit;
  std::vector<std::string> day_logs;
  // Packing only collects the names. The files are deleted near the end, so a run that fails in
  // between leaves the logs where they were.
  options.packed_files = &day_logs;
  {
    Phase phase(times, &TArchRunTimes::dayLogs);
    const std::string logs = client_ + "data\\logs\\";
    const int packed = common::ExportToArch(logs, "\\data\\logs\\", container_, -1, options);
    RmIfEmpty(logs);
    // Both 0 and -1 end the run; other results let it go on.
    if (packed == 0 || packed == -1) throw RunFailure{"Ошибка экспорта в архив."};
  }

  // 9. The archive database, appended to the last volume.
  archive.Close();
  // The same name that CheckTables received, with the program folder in front. The connection is
  // closed first so that SQLite has finished with the file before it is read into the container.
  const std::string db_path = program_ + db_name;
  {
    Phase phase(times, &TArchRunTimes::dbRecord);
    ArchLogMessage('I', "Архивная база [%s].", container_.c_str());
    ArchLogMessage('I', "Резерв [%s].", db_path.c_str());
    const common::DatAppendResult appended = common::AppendDatabaseRecord(container_, "\\data\\arch\\", db_path);
    switch (appended.status) {
      case common::DatAppendResult::kOk:
        break;
      case common::DatAppendResult::kVolumeNotOpened:
        ArchLogMessage('E', "ExecuteArch: Невозможно прочитать файл [%d][%s]", static_cast<int>(appended.error),
                       container_.c_str());
        throw RunFailure{"", 300};
      case common::DatAppendResult::kDatabaseNotRead:
      case common::DatAppendResult::kDatabaseTooLarge:
        ArchLogMessage('E', "Невозможно прочитать базу для архивирования:[%d] %s", static_cast<int>(appended.error),
                       db_path.c_str());
        WriteLog(window_, kColorRed, 1, "Невозможно прочитать базу для архивирования: %s", db_path.c_str());
        SendErrorMessage(window_);
        // The client was told just above, hence `told`; without it Fail() would send the error a
        // second time.
        throw RunFailure{"", 100, true};
      case common::DatAppendResult::kWriteFailed:
        ArchLogMessage('E', "ExecuteArch: Ошибка записи [%d][%s]", static_cast<int>(appended.error),
                       container_.c_str());
        throw RunFailure{"", 300};
    }
  }

  // 10.
  if (::unlink(platform::store_disk_path(db_path).c_str()) != 0) {
    // errno is taken at once, before the logging calls can overwrite it. The failure does not end
    // the run, because the container already holds the database.
    const int err = static_cast<int>(platform::win_error_from_errno(errno));
    ArchLogMessage('E', "DeleteFile result %i", err);
    WriteLog(window_, kColorRed, 0, "DeleteFile result %i", err);
  }

  // 11. The validation: the container read back into the emptied staging
  // folder with the names connecting accepts.
  const std::string staging = run.stagingFolder;
  {
    Phase phase(times, &TArchRunTimes::validation);
    const fs::path staging_disk = platform::store_disk_path(staging);
    if (!Exists(staging_disk)) {
      ArchLogMessage('I', "Create dir : %s", staging.c_str());
      std::error_code ec;
      fs::create_directories(staging_disk, ec);
    }
    // Files left by the earlier steps would otherwise mix with the ones about to be unpacked.
    ClearDir(staging);
    WriteLog(window_, kColorBlack, 0, "Проверяется архив: %s", container_.c_str());
    ArchLogMessage('I', "CHECK DEARCH Проверяется архив: %s", container_.c_str());
    common::DatOptions read_options;
    read_options.profile = common::DatProfile::kArchiveManager;
    read_options.sink = &sink;
    read_options.on_window_thread = false;
    read_options.free_space = env_.freeSpace;
    // The import works on a copy of the name, so container_ keeps its value whatever the call does
    // to its argument.
    std::string volume = container_;
    // An empty string means the container could not be read back. A text is only logged and shown.
    const std::string result = common::ImportFromArch(staging, volume, common::ArchiveNameRules(), read_options);
    platform::pump();
    ArchLogMessage('I', "CHECK DEARCH %s", result.c_str());
    // 12.
    if (result.empty()) {
      WriteLog(window_, kColorRed, 1, "Архив не загружен (подробности в протоколе)!");
      ArchLogMessage('E', "Архив не загружен !");
      SendErrorMessage(window_);
      WriteLog(window_, kColorBlack, 0, "--------------------------------------------------------");
      // The unpacked files served the check alone, so the folder is emptied on this path as well
      // as after success.
      ClearDir(staging);
      throw RunFailure{"Архив не прошел валидацию.", 0, true};
    }
    ArchLogMessage('I', "Архив проверен: %s", result.c_str());
    WriteLog(window_, kColorBlack, 1, "Архив проверен: %s", result.c_str());
    ClearDir(staging);
  }

  // 14 (before the day logs go): the clear-job file. Without it the client
  // would keep what the archive holds, so a run that cannot write it fails.
  ShowAndLog(window_, kColorBlack, 0, "Очистка рабочей базы данных от заархивированных сообщений");
  if (client_.empty()) throw RunFailure{"Невозможно создать файл задания очистки."};
  const fs::path job_folder = platform::join_path(platform::store_disk_path(client_), kClearJobFolder);
  // Until Commit() the entries sit in a temporary file, which the destructor removes if an
  // exception leaves this function first.
  ClearJobFile job_file(job_folder);
  // Each folder's messages in the tree, sorted, with a mark for the ones
  // the clear list took out.
  struct Held {
    // Both vectors run in parallel: removed[i] belongs to ids[i], so neither may be reordered or
    // resized alone.
    std::vector<uint32_t> ids;
    std::vector<bool> removed;
  };
  std::unordered_map<uint32_t, Held> held;
  for (auto& [folder_id, ids] : tree_ids) {
    // The binary search below relies on this order.
    std::sort(ids.begin(), ids.end());
    Held& h = held[folder_id];
    // Has to come before the move in the next statement, while ids still has its size.
    h.removed.assign(ids.size(), false);
    h.ids = std::move(ids);
  }
  tree_ids.clear();
  int result = 0;
  for (const Tsdel& entry : SdelList()) {
    TVectorTreeStruct* folder = tree.FindById(entry.folderId);
    // Such an entry cannot be written as five clean lines, or its folder is unknown. It is left
    // out of both the file and the count, so the client gets no order to remove that message.
    if (!folder || folder->name.empty() || HasLineBreak(folder->name) || HasLineBreak(entry.referens)) {
      ArchLogMessage('E', "Запись очистки пропущена [MID %u]", entry.messageId);
      continue;
    }
    // Written before the tests below, which decide only about the count. With ids 4, 7, 9 and
    // entries 7, 7, 8 the file gets three records but the result is 1: the second 7 is already
    // marked, and the search for 8 lands on 9.
    job_file.Append(entry, folder->name);
    auto h = held.find(entry.folderId);
    if (h == held.end()) continue;
    const auto it = std::lower_bound(h->second.ids.begin(), h->second.ids.end(), entry.messageId);
    if (it == h->second.ids.end() || *it != entry.messageId) continue;
    const size_t at = static_cast<size_t>(it - h->second.ids.begin());
    if (h->second.removed[at]) continue;
    h->second.removed[at] = true;
    ++result;
  }
  const std::optional<fs::path> job = job_file.Commit();
  // Swapping with an empty vector gives the memory back, which clear() would not do.
  std::vector<Tsdel>().swap(SdelList());
  if (!job) {
    ArchLogMessage('E', "Невозможно создать файл задания очистки [%d][%s%s\\]",
                   static_cast<int>(platform::win_error_from_errno(errno)), client_.c_str(), kClearJobFolder);
    // Thrown while the day logs are still in place, since their deletion follows below.
    throw RunFailure{"Невозможно создать файл задания очистки."};
  }
  ArchLogMessage('I', "Задание очистки: %s", platform::program_name(*job).c_str());

  // 13. The packed day logs.
  DeleteDayLogs(day_logs);
  // Tried again here because the folder can only have become empty once the packed logs are gone.
  RmIfEmpty(client_ + "data\\logs\\");

  // 15.
  ShowAndLog(window_, kColorGreen, 1, "Архивация завершена успешно!");
  // The connection is closed before its file is deleted.
  backup.Close();
  RemoveDatabaseFiles(platform::join_path(env_.programFolder, kBackupCopy));
  RemoveDatabaseFiles(platform::join_path(env_.programFolder, kWorkingCopy));

  // 16.
  Send(window_, "arch:end");
  SetLabel(28, "Выполнено 100%", window_);
  SetLabel(25, ("Завершено " + RunTimeText(platform::now_seconds())).c_str(), window_);
  return result;
}

}  // namespace

// One lock for the whole process, built on first use. The tree and the copying of the client's
// database must go through this same object to exclude each other.
TDbLock& ArchDbLock() {
  static TDbLock lock;
  return lock;
}

TArchRunEnv ArchRunEnvOf(const TPReg& reg) {
  // One snapshot supplies both switches, so they belong to the same state of the settings, and a
  // later change does not reach a run already started.
  const ArchSettings s = reg.Snapshot();
  TArchRunEnv env;
  env.programFolder = reg.ProgramFolder();
  env.archiveFolder = reg.ArchiveFolder();
  env.sqliteFolder = reg.ProgramFolder();
  env.archErr = s.ArchErr;
  env.archUnread = s.ArchUnread;
  return env;
}

// Local time as "2024.01.05 09:03:07", used for the window's labels and for the start and end
// written to the ini file.
std::string RunTimeText(int64_t t) {
  std::tm tm{};
  platform::local_time(t, tm);
  char text[32];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d %02d:%02d:%02d", (tm.tm_year + 1900) % 10000,
                (tm.tm_mon + 1) % 100, tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
  return text;
}

// A failure here leaves file_ null instead of throwing. Write() then does nothing and Commit()
// returns nullopt, so the caller needs to test only the result of Commit().
ClearJobFile::ClearJobFile(const fs::path& folder) : folder_(folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A name the client's "jobv2_*.txt" never matches while it is written.
  temp_ = folder / (".clearjob." + std::to_string(::getpid()) + ".part");
  // O_TRUNC empties a leftover from an earlier process with the same id, and O_NOFOLLOW refuses a
  // symbolic link in that place.
  const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // From here fclose also closes the descriptor; only when fdopen fails must it be closed by hand.
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    ::close(fd);
    ::unlink(temp_.c_str());
    return;
  }
  // The file starts with an empty line, ahead of the first record.
  Write("\r\n");
}

// file_ is still set only when Commit() was not reached, so this drops an unfinished file and
// leaves a committed one alone.
ClearJobFile::~ClearJobFile() {
  if (!file_) return;
  std::fclose(file_);
  ::unlink(temp_.c_str());
}

// A failure is remembered, not reported, and Commit() acts on it. EIO stands in when errno is 0,
// because failed_ must be nonzero to count as a failure.
void ClearJobFile::Write(const std::string& line) {
  if (file_ && std::fwrite(line.data(), 1, line.size(), file_) != line.size()) failed_ = errno ? errno : EIO;
}

// Five lines make a record, with no escaping and no separator between records. The caller must
// keep line breaks out of the last two fields, as Run::Steps does.
void ClearJobFile::Append(const Tsdel& e, const std::string& folder_name) {
  Write(std::to_string(e.messageId) + "\r\n" + std::to_string(e.folderId) + "\r\n" + std::to_string(e.dateCreate) +
        "\r\n" + std::string(e.referens) + "\r\n" + folder_name + "\r\n");
}

// Flushes, syncs and closes before renaming, so a job file appears under its final name only with
// its content written out. The first error met is the one kept.
std::optional<fs::path> ClearJobFile::Commit() {
  if (!file_) return std::nullopt;
  int err = failed_;
  if (std::fflush(file_) != 0 && !err) err = errno;
  if (::fsync(::fileno(file_)) != 0 && !err) err = errno;
  if (std::fclose(file_) != 0 && !err) err = errno;
  // Tells the destructor that there is nothing left to do, and makes a second Commit() return
  // nullopt.
  file_ = nullptr;
  if (!err) {
    for (unsigned n = 1; n <= kLastNumber; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "jobv2_%04u.txt", n);
      const fs::path target = folder_ / name;
      // RENAME_NOREPLACE tests and takes the name in one step, so a job still waiting is not
      // overwritten. With 0001 and 0002 present, two attempts fail with EEXIST and the third gives
      // jobv2_0003.txt.
      if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
      // Only a taken name is worth another number; a different error would come back for the next
      // one too.
      if (errno != EEXIST) break;
    }
    err = errno;
  }
  ::unlink(temp_.c_str());
  // Put back because unlink may have changed it, and the caller reports the cause from errno.
  errno = err;
  return std::nullopt;
}

// Returns the number of messages counted for the clear job, which may be 0, or -1 on failure.
// `container` enters as the name of the first volume.
int ExecuteArch(const TArchRunEnv& env, const std::string& arch_name, const std::string& db_file_name,
                std::string& container, ArchWindow* window) {
  return Run(env, arch_name, db_file_name, container, window).Execute();
}

// Returns nothing: the outcome goes to the window, the log and the ini file. The refresh text at
// the end is sent whether or not an archive was made, so a waiting window is not left hanging.
void CreateNewArch(const TArchRunEnv& env, const std::string& arch_name, ArchWindow* window) {
  const int64_t run_start = Millis();
  try {
    // 1.
    const int64_t started = platform::now_seconds();
    const std::string program = platform::program_folder(env.programFolder);
    const std::string client = ClientFolderOf(program);
    const fs::path data = env.programFolder / "data";
    const fs::path working = platform::join_path(env.programFolder, kWorkingCopy);
    const fs::path backup = platform::join_path(env.programFolder, kBackupCopy);

    // 2.
    ArchLogMessage('I', "Try to get global mutex.");
    ShowAndLog(window, kColorBlack, 0, "Подготовка к архивации.");
    bool copied = false, backed_up = false;
    {
      Phase copy_phase(env.times, &TArchRunTimes::copy);
      // Optional because this timing must begin after the lock is obtained and end when it is
      // released, which may be earlier than the end of the block.
      std::optional<Phase> held;
      {
        // A scope of its own ends the waiting time before the holding time begins. The surrounding
        // copy phase includes both.
        Phase wait(env.times, &TArchRunTimes::lockWait);
        ArchDbLock().LockDB();
      }
      held.emplace(env.times, &TArchRunTimes::lockHeld);
      // The lock is held for the copy of the client's database only.
      struct Unlock {
        std::optional<Phase>& held;
        // Lets the explicit calls and the destructor coexist: whichever comes first releases the
        // lock and the rest do nothing. The destructor covers an exception during the copy.
        bool done = false;
        void operator()() {
          if (done) return;
          done = true;
          held.reset();
          ArchDbLock().UnlockDB();
        }
        ~Unlock() { (*this)(); }
      } unlock{held};
      // 3.
      const fs::path source = client.empty() ? fs::path() : platform::join_path(platform::store_disk_path(client),
                                                                                "data\\db_pelmora.qdb");
      if (!client.empty() && Exists(source)) {
        std::error_code ec;
        fs::create_directories(data, ec);
        ShowAndLog(window, kColorBlack, 0, "Получение данных.");
        Tsqlite copy = NewConnection(env);
        // The online copy expects an empty target, so the files of an earlier run go first.
        RemoveDatabaseFiles(working);
        copy.Open(kWorkingCopy);
        const int rc = copy.Bound() ? OnlineCopy(copy, source) : SQLITE_CANTOPEN;
        // Closed before the file is copied below, so that SQLite has finished writing it.
        copy.Close();
        // Released as soon as the client's database is no longer read. The second copy is made
        // from the working copy, so the client need not wait for it.
        unlock();
        if (rc == SQLITE_OK) {
          copied = true;
          ArchLogMessage('I', "Copy DB.");
          ShowAndLog(window, kColorBlack, 0, "Данные получены.");
        } else {
          ArchLogMessage('E', "Copy DB error [%d].", rc);
          Show(window, kColorRed, 1, "Ошибка работы с хранилищем данных.");
        }
        if (copied) {
          // Copying the working copy, not the client's database again, keeps the tree and the
          // walked messages in the same state.
          const unsigned err = CopyStoredFile(working, backup, true);
          if (err == 0) {
            backed_up = true;
            ArchLogMessage('I', "Copy backup DB.");
            Show(window, kColorGreen, 0, "Резервная копия создана.");
            ArchLogMessage('I', "Резервная копия создана.");
          } else {
            ArchLogMessage('E', "Copy backup DB error [%d].", static_cast<int>(err));
            Show(window, kColorRed, 1, "Ошибка резервного копирования.");
          }
        }
      }
      // 4.
      unlock();
    }

    // 5.
    if (copied && backed_up) {
      // 6.
      const std::string date = DateText(started);
      // The date comes from the start time, so a run that passes midnight keeps one date for both
      // files. The numbers are searched separately and may differ, for example 02 for the database
      // and 05 for the container.
      const std::string db_file = FreeArchName(data, date, "qdb");
      const std::string dat_file = FreeArchName(env.archiveFolder, date, "dat");
      if (db_file.empty() || dat_file.empty()) {
        ArchLogMessage('E', "Нет свободного имени архива [%s]", date.c_str());
        Show(window, kColorRed, 1, "Нет свободного имени архива.");
      } else {
        const std::string first_volume = platform::program_folder(env.archiveFolder) + dat_file;
        ArchLogMessage('I', "Имя файла архивной БД: %s%s", (program + "data\\").c_str(), db_file.c_str());
        WriteLog(window, kColorGreen, 1, "Имя файла архивной БД: %s%s", (program + "data\\").c_str(),
                 db_file.c_str());
        ShowAndLog(window, kColorGreen, 1, "Имя файла архива: " + first_volume);

        // 7.
        bool known = true;
        {
          Phase phase(env.times, &TArchRunTimes::vacuum);
          Tsqlite db = NewConnection(env);
          db.Open(kWorkingCopy);
          if (db.Db) {
            // Runs on the working copy, so the client's own file is not touched.
            db.Vacuum();
            sqlite3_stmt* stmt = nullptr;
            // The name as the client stores it, in either of its forms.
            const std::string utf8 = Cp1251ToUtf8(arch_name);
            db.First(stmt, "select count() from arch_tbl where archname=? or archname=?", {arch_name, utf8});
            // `known` starts as true and changes only when a count was really read. A copy that
            // does not open or a query that fails therefore blocks the run instead of risking a
            // second archive of the same name.
            if (stmt && db.Step(stmt) == SQLITE_ROW) known = db.sqlite3_column_int(stmt, 0) != 0;
            db.Finalize(stmt);
            db.Close();
          }
        }
        if (!known) {
          // 8.
          ShowAndLog(window, kColorGreen, 1, "Имя нового архива: " + arch_name);
          // A separate string, because ExecuteArch may change it while first_volume is still
          // needed for the ini entry.
          std::string container = first_volume;
          const int result = ExecuteArch(env, arch_name, db_file, container, window);
          // Only a negative result is a failure; 0 is a finished archive with no counted messages
          // and is recorded like the others.
          if (result < 0) {
            ShowAndLog(window, kColorGreen, 1, "Архив [" + arch_name + "] не создан");
          } else {
            // 9.
            SetLabel(27, std::to_string(result).c_str(), window);
            platform::pump();
            const int64_t ended = platform::now_seconds();
            platform::IniFile ini(env.programFolder / kArchsIni);
            const bool written = ini.edit([&](platform::IniDocument& doc) {
              int last = 0;
              const std::vector<std::string> sections = doc.sections();
              // Numbering goes on from the last section in the file: a last section numbered 12
              // gives "13", and a file without sections gives "1".
              if (!sections.empty()) last = LeadingNumber(sections.back());
              const std::string section = std::to_string(last + 1);
              // The chain stops at the first value that cannot be set and passes false back to
              // edit().
              return doc.set(section, "DTStart", RunTimeText(started)) &&
                     doc.set(section, "DTEnd", RunTimeText(ended)) &&
                     doc.set(section, "MesCount", std::to_string(result)) &&
                     doc.set(section, "ArchName", first_volume) && doc.set(section, "Arch", arch_name);
            });
            // The archive is complete by now, so a failed entry is reported and nothing is rolled
            // back.
            if (!written) {
              ArchLogMessage('E', "Невозможно записать [%s]", kArchsIni);
              Show(window, kColorRed, 1, std::string("Невозможно записать ") + kArchsIni);
              SendErrorMessage(window);
            }
          }
        }
      }
    }
  } catch (...) {
    // The exception stops here so that the total time and the refresh text below are still
    // handled.
    ArchLogMessage('E', "ERROR #300 CreateNewArch");
  }
  if (env.times) env.times->total += Millis() - run_start;
  // 10.
  try {
    // Guarded separately, since this runs outside the first try block. A null window ends in the
    // same log line as a failed send.
    if (!window || !window->SendText(kArchRefreshOkText)) ArchLogMessage('E', "ERROR 300 arch:refresh:ok");
  } catch (...) {
    ArchLogMessage('E', "ERROR 300 arch:refresh:ok");
  }
}

}  // namespace archiver
