/*
 * Connects the client to the archiver process: it sends short texts to the archiver's window, acts
 * on the texts that come back, and applies clear-job files that remove archived messages. Tick
 * drives the periodic work and RecvMessage the incoming commands. Both mark their work in the
 * saved SynchIsRunning setting, and SyncArch clears State.Ready while a job is applied. A
 * synchronisation requested in that time is remembered and run later by Tick or RepaintStatus.
 * Database work here runs under the engine's lock.
 */
#include "exchange/archive_link.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/archiver_link.h"
#include "exchange/exchange_engine.h"
#include "foundation/code_pages.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/vector_tree.h"
#include "platform/clock.h"
#include "platform/detached_start.h"
#include "platform/paths.h"
#include "platform/window_messages.h"
#include "store/db_file_sync.h"
#include "store/message_store.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMainDb = "data\\db_pelmora.qdb";
constexpr unsigned kSendTimeoutMs = 60000;

// Holds the database lock for a scope.
class TLockScope {
 public:
  explicit TLockScope(TExchangeEngine& engine) : engine_(engine) { engine_.LockDB(); }
  ~TLockScope() { engine_.UnlockDB(); }
  // A copy would release the same lock a second time from its destructor.
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

 private:
  TExchangeEngine& engine_;
};

// "dd.mm.yy hh:nn" (with_date) or "hh:nn:ss" of the current time.
std::string TimeText(bool with_date) {
  std::tm tm{};
  platform::local_time(platform::now_seconds(), tm);
  char text[32];
  // The remainders hold every field to two digits; tm_year counts from 1900, so 125 prints as
  // "25", and tm_mon counts from 0, hence the added 1.
  if (with_date)
    std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d", tm.tm_mday % 100, (tm.tm_mon + 1) % 100,
                  tm.tm_year % 100, tm.tm_hour % 100, tm.tm_min % 100);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
  return text;
}

// Saves at once, so the flag is in the stored settings that Tick reloads and not just in memory.
void SaveSynch(int value) {
  if (!PReg) return;
  PReg->SynchIsRunning = value;
  PReg->SaveSettings();
}

// A looser test than IsClearJobName: "jobv2_1.txt" matches here and is later logged and skipped
// instead of being passed over silently. The minimum of 10 keeps the prefix and the extension from
// overlapping and the offset from wrapping.
bool MatchesJobPattern(const std::string& name) {
  return name.size() >= 10 && name.compare(0, 6, "jobv2_") == 0 && name.compare(name.size() - 4, 4, ".txt") == 0;
}

}  // namespace

TArchiveLink::TArchiveLink(TExchangeEngine& engine, IArchiveLinkWindow& window, platform::WindowEndpoint* serving)
    : engine_(engine), window_(window), serving_(serving) {}

void TArchiveLink::Pane(uint32_t color, const std::string& text) { engine_.Ui.WritePane(color, kLogPaneBold, text); }

std::string TArchiveLink::ArchiverProgram() const {
  return PReg ? PReg->appDir + "PelmoraArchive\\PelmoraArchiver" : std::string();
}

// Returns true only when the window was found and the send gave a result. A text over the limit is
// refused whole, since the receiving side's cut could change its meaning.
bool TArchiveLink::SendToArchiver(const std::string& text, bool may_start) {
  if (text.size() > common::kArchCommandMax) {
    LogMessage(false, 'E', 256, "SendMessage: команда длиной %zu байт не отправлена", text.size());
    return false;
  }
  bool found = platform::find_window(common::kArchiverWindowTitle);
  // The program is started at most once per call. The calling thread then sleeps for StartWaitMs
  // before the single second look for the window, so a slower start makes this call return false.
  if (!found && may_start && PReg) {
    const fs::path program = platform::store_disk_path(ArchiverProgram());
    if (!platform::start_detached(program, program.parent_path()))
      LogMessage(false, 'E', 512, "Не удалось запустить %s", ArchiverProgram().c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(StartWaitMs));
    found = platform::find_window(common::kArchiverWindowTitle);
  }
  LogMessage(false, 'I', 1024, "SendMessage:%s", text.c_str());
  if (!found) return false;
  return platform::send_copydata(common::kArchiverWindowTitle, 0, text, kSendTimeoutMs, serving_).has_value();
}

void TArchiveLink::Awake() { SendToArchiver("awake:"); }

void TArchiveLink::Tick() {
  if (!PReg) return;
  MainState& state = engine_.State;
  try {
    PReg->LoadSettings();
    if (PReg->AutoArch) SendToArchiver("state:" + std::to_string(static_cast<unsigned>(::getpid())));
  } catch (...) {
    LogMessage(false, 'E', 256, "archTimererror");
  }
  // A block of its own, so a failure while notifying the archiver does not keep the clear jobs
  // from being handled. The settings are read again because the send above can wait a long time
  // and the flags may have changed meanwhile.
  try {
    PReg->LoadSettings();
    if (PReg->ArchIsRunning != 0) {
      // an archive run is on: no clear-job work now
    } else if (PReg->SynchIsRunning != 0) {
      LogMessage(false, 'I', 256, "Очистка невозможна. Архивация еще не завершена.");
    } else {
      // Set before the folder is listed and cleared on the normal and the exception path alike; a
      // flag left set would make later ticks refuse all clear jobs.
      SaveSynch(1);
      const std::string folder = PReg->workDir + "clearjob\\";
      std::vector<fs::directory_entry> entries;
      std::error_code ec;
      // The names are collected before any job runs, because the loop below deletes files from
      // this same folder. A folder that cannot be opened gives an empty list, not an exception.
      for (fs::directory_iterator it(platform::store_disk_path(folder), ec), end; !ec && it != end; it.increment(ec))
        if (MatchesJobPattern(it->path().filename().string())) entries.push_back(*it);
      // With four fixed digits, name order is also number order: jobv2_0002.txt comes before
      // jobv2_0010.txt.
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
      if (!entries.empty()) {
        // Stays off while the jobs run; the end of Tick turns it on again, also after an exception
        // caught above.
        window_.SetArchTimerEnabled(false);
        state.ArchRunning = true;
        engine_.Ui.EnableMainControls(false);
        engine_.Ui.ShowRunPage(kPageSessionLog);
        Pane(clGreen, "Очистка и синхронизация архивных данных.");
        Pane(clGreen, "Дождитесь завершения.");
        LogMessage(false, 'I', 256, "Очистка и синхронизация архивных данных");
        engine_.Ui.Pump();
        for (const fs::directory_entry& entry : entries) {
          PReg->LoadSettings();
          LogMessage(false, 'I', 256, "Архивация не запущена, можно синхронизировать");
          const std::string name = entry.path().filename().string();
          std::error_code sec;
          // Looks at the entry itself without following a symbolic link, so a link with a valid
          // job name is not a regular file here and is skipped.
          const fs::file_status st = entry.symlink_status(sec);
          if (!fs::is_regular_file(st) || !IsClearJobName(name)) {
            const unsigned attr = fs::is_directory(st) ? 0x10u : 0x20u;
            LogMessage(false, 'I', 512, "Файл не подходит по критериям [%X:%X:%X] (%s)", 0xFFFFu, attr,
                       attr & 0xFFFFu, name.c_str());
            continue;
          }
          LogMessage(false, 'I', 512, "Синхронизация %s", name.c_str());
          const bool opened = SyncArch(folder + name);
          engine_.Ui.Pump();
          if (!opened) continue;  // kept for the next tick
          ::chmod(entry.path().c_str(), S_IRUSR | S_IWUSR);
          LogMessage(false, 'I', 256, "Удаление задания");
          std::error_code rec;
          // remove returns false without an error when the file is already gone, so both results
          // are tested and that case is reported too.
          if (!fs::remove(entry.path(), rec) || rec) {
            char text[1024];
            std::snprintf(text, sizeof text, "Невозможно удалить:%s%s", folder.c_str(), name.c_str());
            Pane(clRed, text);
            LogMessage(false, 'E', 1024, "%s", text);
          }
        }
        {
          // The inner scope releases the lock before the tree is redrawn. Compacting comes once,
          // after all jobs, because SQLite otherwise keeps the pages of deleted rows inside the
          // file.
          TLockScope lock(engine_);
          if (engine_.Sqlite) {
            engine_.Sqlite->Open(kMainDb);
            engine_.Sqlite->Vacuum();
            engine_.Sqlite->Reindex();
            engine_.Sqlite->Close();
          }
        }
        if (engine_.Tree) engine_.Tree->ShowTree();
        engine_.Ui.EnableMainControls(true);
        Pane(clGreen, "Очистка и синхронизация завершены.");
        LogMessage(false, 'I', 256, "Очистка и синхронизация завершены.");
        engine_.Ui.ShowRunPage(kPageMessageList);
      }
      SaveSynch(0);
    }
  } catch (...) {
    LogMessage(false, 'I', 256, "archTimererror");
    SaveSynch(0);
  }
  state.ArchRunning = false;
  window_.SetArchTimerEnabled(true);
  RunDeferredSync();
}

// Removes a message only after three checks in turn: the record parsed as valid, the database row
// agrees in parent, reference and date, and the folder's name in the tree agrees. Any mismatch is
// logged and returns false with nothing removed.
bool TArchiveLink::RemoveRecord(const TClearJobRecord& r) {
  if (!r.valid) {
    LogMessage(false, 'E', 1024, "Запись задания отклонена: [%u][%u][%s][%s]", r.id, r.folderId, r.referens.c_str(),
               r.folder.c_str());
    return false;
  }
  // The record must name the row as it is: a reused id or a forged record
  // would otherwise remove a message that was never archived.
  bool same = false;
  if (engine_.Sqlite2) {
    TLockScope lock(engine_);
    sqlite3_stmt* stmt = nullptr;
    try {
      engine_.Sqlite2->Open(kMainDb);
      engine_.Sqlite2->Prepare(stmt, "select parentid, referens, datecreate from msgs_tbl where id=?", {r.id});
      if (stmt && engine_.Sqlite2->Step(stmt) == SQLITE_ROW) {
        // A double holds whole numbers exactly up to 2^53, so ids and dates in that range compare
        // without rounding.
        const auto parent = static_cast<int64_t>(engine_.Sqlite2->sqlite3_column_double(stmt, 0));
        const std::string referens = engine_.Sqlite2->ColumnText(stmt, 1);
        const auto date = static_cast<int64_t>(engine_.Sqlite2->sqlite3_column_double(stmt, 2));
        same = parent == r.folderId && referens == r.referens && date == r.dateCreate;
      }
    } catch (...) {
      same = false;
    }
    // Placed after the catch so that it also runs when a call threw. The statement goes before the
    // connection, because SQLite does not fully close a connection with open statements.
    if (stmt) engine_.Sqlite2->Finalize(stmt);
    engine_.Sqlite2->Close();
  }
  if (!same) {
    LogMessage(false, 'E', 1024, "Запись задания не совпадает с базой: [%u][%u][%s]", r.id, r.folderId,
               r.referens.c_str());
    return false;
  }
  // The folder name must be the folder's own too.
  TVectorTreeStruct* node = engine_.Tree ? engine_.Tree->FindById(r.folderId) : nullptr;
  if (node && node->name != r.folder) {
    LogMessage(false, 'E', 1024, "Запись задания не совпадает с папкой: [%s][%s]", r.folder.c_str(),
               node->name.c_str());
    return false;
  }
  engine_.Messages().RemoveMessage(r.id, r.folderId, r.dateCreate, r.referens, r.folder);
  return true;
}

// Returns false only when the file cannot be opened, which makes Tick keep the job. Rejected
// records are logged but do not change the result, so a job that contains them is still deleted
// afterwards.
bool TArchiveLink::SyncArch(const std::string& path) {
  MainState& state = engine_.State;
  try {
    engine_.Ui.SetArchiveGauge(true, 0, 0);
    engine_.Ui.SetErrorCaption("");
    engine_.Ui.SetErrorHint("");
    // While this is false, ArchSync only notes a request. Both ways out of the function set it
    // back to true.
    state.Ready = false;
    std::ifstream in(platform::store_disk_path(path), std::ios::binary);
    if (!in) {
      LogMessage(false, 'E', 512, "Невозможно открыть:%s", path.c_str());
      state.Ready = true;
      engine_.Ui.ShowRunPage(kPageMessageList);
      return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LogMessage(false, 'I', 256, "Размер файла заданий синхронизации: %d байт", static_cast<int>(text.size()));
    const int size = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
    engine_.Ui.SetArchiveGauge(true, 0, size);
    const std::vector<TClearJobRecord> records = ParseClearJob(text);
    int done = 0;
    for (const TClearJobRecord& r : records) {
      engine_.Ui.SetArchiveGauge(true, std::min(size, done), size);
      engine_.Ui.Pump();
      RemoveRecord(r);
      // An estimate of the bytes a record takes in the file: both texts plus 40 for the numbers
      // and line ends. A 9-byte folder with a 32-byte reference adds 81. The sum can pass the file
      // size, hence the min above.
      done += static_cast<int>(r.folder.size() + r.referens.size() + 40);
    }
    if (engine_.Tree)
      if (TVectorTreeStruct* documents = engine_.Tree->FindByTreeId(6)) engine_.Tree->ReloadNodeFrom(documents);
  } catch (...) {
    LogMessage(false, 'E', 256, "ERROR SyncArch()");
  }
  engine_.Ui.SetArchiveGauge(false, 0, 0);
  state.Ready = true;
  engine_.Ui.ShowRunPage(kPageMessageList);
  return true;
}

// The tests are independent, not alternatives: "arch:start arch:end" runs both branches, in the
// order written here. The return value is 0 whatever the text held.
uint32_t TArchiveLink::RecvMessage(std::string_view bytes) {
  // The text is cut at its first NUL and copied, because the received bytes need not be terminated
  // and the %s below needs an end.
  const std::string text(ReceivedArchText(bytes));
  LogMessage(false, 'I', 512, "RecvMessage:%s", text.c_str());
  const TArchCommands c = RecogniseArchCommands(text);
  if (c.archDelete) ArchDelete(text);
  if (c.archLoad) ArchLoad(text);
  if (c.archSync) ArchSync();
  if (c.archStart) {
    Pane(clGreen, "Запущен процесс архивации данных.");
    LogMessage(false, 'I', 256, "Запущен процесс архивации данных.");
  }
  if (c.archEnd) {
    Pane(clGreen, "Процесс архивации данных завершен.");
    LogMessage(false, 'I', 256, "Процесс архивации данных завершен.");
    engine_.Ui.SetErrLabel("Архивация завершена " + TimeText(true), engine_.State.ArchiveStatus.color);
  }
  if (c.errorMessage) {
    const std::string message = ArchErrorText(text);
    Pane(clRed, message);
    LogMessage(false, 'I', 512, "%s", message.c_str());
    engine_.Ui.SetErrorCaption(message + " (" + TimeText(false) + ")");
    Awake();
  }
  engine_.Ui.Pump();
  return 0;
}

void TArchiveLink::ArchDelete(std::string_view text) {
  const TArchValues v = ArchCommandValues(text);
  // Both values come from another process. The second one becomes part of a file path below, so
  // nothing is changed until both have passed.
  if (!IsArchiveName(v.first) || !IsArchiveDbPath(v.second)) {
    LogMessage(false, 'E', 512, "arch:delete отклонена: [%s][%s]", v.first.c_str(), v.second.c_str());
    return;
  }
  char line[512];
  std::snprintf(line, sizeof line, "Отключается архив: %s", v.first.c_str());
  Pane(clGreen, line);
  LogMessage(false, 'I', 512, "Отключается архив: %s %s", v.second.c_str(), v.first.c_str());
  TLockScope lock(engine_);
  bool existed = false;
  if (engine_.Sqlite2) {
    sqlite3_stmt* stmt = nullptr;
    try {
      engine_.Sqlite2->Open(kMainDb);
      engine_.Sqlite2->Prepare(stmt, "select 1 from arch_tbl where treename=?", {v.second});
      // Read before the delete, since afterwards nothing would show whether the archive was
      // registered, and that decides whether its file is removed.
      existed = stmt && engine_.Sqlite2->Step(stmt) == SQLITE_ROW;
      engine_.Sqlite2->Finalize(stmt);
      engine_.Sqlite2->Prepare(stmt, "delete from arch_tbl where treename=?", {v.second});
      if (stmt) LogMessage(false, 'I', 256, "Удаление успешно:%i", engine_.Sqlite2->Step(stmt));
    } catch (...) {
      LogMessage(false, 'E', 256, "[ERROR] #300 frm_main::RecvMessage()");
    }
    if (stmt) engine_.Sqlite2->Finalize(stmt);
    engine_.Sqlite2->Close();
  }
  if (engine_.Tree && engine_.Tree->root) {
    TFolderList& children = engine_.Tree->root->children;
    // Runs from the back so that deleting a child does not shift those still to be visited. The
    // test comes before the decrement, so an empty list ends at once without wrapping.
    for (size_t i = children.size(); i-- > 0;)
      if (children[i] && children[i]->dbName == v.second) engine_.Tree->DeleteChild(children, i);
    engine_.Tree->ShowTree();
  }
  // Only a registered archive's database goes; the link never follows it.
  if (existed && PReg) {
    std::error_code ec;
    // IsArchiveDbPath has guaranteed the leading backslash; dropping it turns "\data\arch\a.qdb"
    // into a path that can be appended to workDir.
    fs::remove(platform::store_disk_path(PReg->workDir + v.second.substr(1)), ec);
  }
  // The reply goes only to an archiver that is running; false keeps SendToArchiver from starting
  // one just to confirm.
  if (platform::find_window(common::kArchiverWindowTitle)) SendToArchiver("arch:delete:ok", false);
}

void TArchiveLink::ArchLoad(std::string_view text) {
  const TArchValues v = ArchCommandValues(text);
  if (!IsArchiveName(v.first) || !IsArchiveDbPath(v.second)) {
    LogMessage(false, 'E', 512, "arch:load отклонена: [%s][%s]", v.first.c_str(), v.second.c_str());
    return;
  }
  char line[512];
  std::snprintf(line, sizeof line, "Загружается архив: %s", v.first.c_str());
  Pane(clGreen, line);
  LogMessage(false, 'I', 512, "Загружается архив: %s %s", v.first.c_str(), v.second.c_str());
  TLockScope lock(engine_);
  if (engine_.Sqlite2) {
    sqlite3_stmt* stmt = nullptr;
    bool exists = false, insert = false;
    try {
      engine_.Sqlite2->Open(kMainDb);
      // The table's texts are UTF-8; rows of older versions may hold the
      // 8-bit form.
      const std::string utf8 = CodePageToUtf8(v.first, kCodePageClient);
      // Looks for the name in both encodings, so an archive stored in the older form is not
      // registered a second time.
      engine_.Sqlite2->Prepare(stmt, "select 1 from arch_tbl where archname=? or archname=?", {utf8, v.first});
      exists = stmt && engine_.Sqlite2->Step(stmt) == SQLITE_ROW;
      engine_.Sqlite2->Finalize(stmt);
      if (!exists) {
        engine_.Sqlite2->Exec("insert into arch_tbl (archname, treename, use) values (?, ?, 1)", {utf8, v.second});
        // Reached only when the insert did not throw, so no tree node is added for a row that
        // failed to be written.
        insert = true;
      }
    } catch (...) {
      LogMessage(false, 'E', 256, "[ERROR] #300 frm_main::RecvMessage()");
    }
    if (stmt) engine_.Sqlite2->Finalize(stmt);
    engine_.Sqlite2->Close();
    if (exists) {
      engine_.Ui.MessageBox("Архив с именем \"" + v.first + "\" уже загружен!", "", mb::kOk);
    } else if (insert && engine_.Tree && engine_.Tree->root) {
      auto node = std::make_unique<TVectorTreeStruct>();
      engine_.Tree->LoadTreeSQL(1, v.second, v.first, node.get());
      // The node is filled first and then handed to the root, which owns it from here on; node is
      // empty after the move.
      engine_.Tree->root->children.push_back(std::move(node));
      engine_.Tree->ShowTree();
    }
  }
  if (platform::find_window(common::kArchiverWindowTitle)) SendToArchiver("arch:load:ok", false);
}

void TArchiveLink::ArchSync() {
  Pane(clGreen, "Запущен процесс синхронизации данных.");
  LogMessage(false, 'I', 256, "Запущен процесс синхронизации данных.");
  if (!engine_.State.Ready) {
    // A clear job is being applied: the reconciliation waits for its end.
    sync_deferred_ = true;
    LogMessage(false, 'I', 256, "Синхронизация отложена");
    return;
  }
  SaveSynch(1);
  engine_.Ui.Pump();
  std::this_thread::sleep_for(std::chrono::milliseconds(SyncDelayMs));
  TDbFileSync sync(engine_.Messages(), engine_);
  sync.RunMarked(true);
  SaveSynch(0);
  engine_.Ui.Pump();
}

void TArchiveLink::RunDeferredSync() {
  if (!sync_deferred_ || !engine_.State.Ready) return;
  // Cleared before the run, so a call arriving while it is in progress does not start it again.
  sync_deferred_ = false;
  TDbFileSync sync(engine_.Messages(), engine_);
  sync.RunMarked(true);
}

void TArchiveLink::RepaintStatus() {
  try {
    // A reference, so the values used below are those after RunDeferredSync, not a copy from
    // before it.
    const TArchiveStatus& s = engine_.State.ArchiveStatus;
    RunDeferredSync();
    // Only an active or just-ended status paints, so other texts on errLabel
    // ("Архивация завершена ...") stay readable.
    if (!s.active && !status_shown_) return;
    engine_.Ui.SetErrLabel(s.text, s.color);
    if (s.active) {
      engine_.Ui.SetArchiveGauge(true, s.position, s.maximum);
      engine_.Ui.SetStatusText(TStatusBar::Main, 2, "Архивация :");
    } else {
      engine_.Ui.SetArchiveGauge(false, 0, s.maximum);
      engine_.Ui.SetStatusText(TStatusBar::Main, 2, "");
    }
    // Remembers the last painted state. When a status ends, one more pass clears the gauge and the
    // text and stores false here; the next call then returns early.
    status_shown_ = s.active;
  } catch (...) {
    LogMessage(false, 'I', 256, "Timer4error");
  }
}
