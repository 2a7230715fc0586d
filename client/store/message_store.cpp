/*
 * Deletes, restores and moves messages while keeping database rows, files on disk, the in-memory
 * folder tree and the window in step. The batch methods walk a selection of row positions, let
 * MoveMessage handle rows and files, then TakeOut the tree, and at the end notify the observer.
 * RemoveMessage does all of this for one message known only by its id and stored details. Database
 * work runs between OpenMain and CloseMain, and CloseMain is due even when opening failed, because
 * the lock is already held by then. Messages of one folder, day and reference share a directory,
 * so other users of its files are looked up before anything is removed.
 */
#include "store/message_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <stdexcept>

#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/message_path.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/pump.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMainDb[] = "data\\db_pelmora.qdb";
// These are compared with a folder's treeid and looked up with FindByTreeId. They are not the
// folder ids that msgs_tbl.parentid holds, which go through FindById.
constexpr int kRoleInbox = 1;
constexpr int kRoleDeleted = 4;
constexpr int kRoleHome = 5;
constexpr int kRoleDocuments = 6;
constexpr int kRoleArchive = 7;
constexpr int kRoleBoards = 9;

std::string Work() { return PReg ? PReg->workDir : std::string(); }

// The day directory of a message directory (both end in "\").
std::string DayDir(const std::string& message_dir) {
  // The trailing backslash is dropped first, otherwise rfind would find that one: "x\day\ref\"
  // becomes "x\day\ref" and then "x\day\".
  std::string d = message_dir.substr(0, message_dir.size() - 1);
  return d.substr(0, d.rfind('\\') + 1);
}

std::string NoSlash(const std::string& dir) { return dir.substr(0, dir.size() - 1); }

std::string TimeText() {
  std::tm tm{};
  // The zeros remain as the text when the local time cannot be worked out.
  char text[16] = "00:00:00";
  if (platform::local_time(platform::now_seconds(), tm))
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Files of a message directory that another row of the same folder, day and
// reference still uses; none when no such row exists. Two messages with the
// same attachments share their directory.
std::optional<std::set<std::string>> SharedFiles(Tsqlite& db, uint32_t id, int64_t parentid,
                                                 const std::string& referens, int64_t datecreate) {
  // The ids are collected first and the statement finalized, because the same handle is then used
  // again to read the file names.
  std::vector<long long> others;
  sqlite3_stmt* stmt = nullptr;
  db.Prepare(stmt, "select id, datecreate from msgs_tbl where parentid=? and referens=? and id<>?",
             {static_cast<long long>(parentid), referens, id});
  // Days are compared here instead of datecreate in the query, since the directory is named by
  // day: two messages hours apart on one day still share it.
  const std::string day = MessageDay(datecreate);
  while (stmt && db.Step(stmt) == SQLITE_ROW)
    if (MessageDay(static_cast<int64_t>(db.sqlite3_column_double(stmt, 1))) == day)
      others.push_back(static_cast<long long>(db.sqlite3_column_double(stmt, 0)));
  db.Finalize(stmt);
  // No value means the directory belongs to this message alone and may go as a whole. A returned
  // set is never empty, as it starts with the common package name.
  if (others.empty()) return std::nullopt;
  std::set<std::string> used{referens + ".cms"};
  for (long long other : others) {
    used.insert(OwnPackageName(referens, static_cast<uint32_t>(other)));
    // In files_tbl parentid is the id of a message, whereas in msgs_tbl it is the id of a folder.
    db.Prepare(stmt, "select fname from files_tbl where parentid=?", {other});
    while (stmt && db.Step(stmt) == SQLITE_ROW) used.insert(db.ColumnText(stmt, 0));
    db.Finalize(stmt);
  }
  return used;
}

// Removes a message directory with its files, or, while another row uses
// it, only the files no other row uses.
void RemoveMessageFiles(const std::string& dir, const std::optional<std::set<std::string>>& shared) {
  if (!shared) {
    ClearDir(dir);
    ::rmdir(ToWidePath(NoSlash(dir)).c_str());
  } else {
    // O_NOFOLLOW refuses a symbolic link in place of the directory. The check and the deletion
    // below go through this descriptor, so they act on the directory opened here even if its path
    // changes meanwhile.
    int fd = ::open(ToWidePath(NoSlash(dir)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(ToWidePath(NoSlash(dir)), ec)) {
        const std::string name = entry.path().filename().string();
        if (shared->count(name)) continue;
        struct stat st {};
        // Subdirectories are left alone. A symbolic link is judged as itself, so unlinkat removes
        // the link and not its target.
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlinkat(fd, name.c_str(), 0) == 0)
          LogMessage(false, 'I', 1024, "ClearDir()->DeleteFile(%s%s)", dir.c_str(),
                     platform::program_name(name).c_str());
      }
      ::close(fd);
    }
  }
  // Other messages of the same day may still have their directories here, so it goes only when
  // nothing is left in it.
  RmIfEmpty(DayDir(dir));
}

// Removes the message row and its dependent rows, which refer to it by parentid. It opens no
// transaction of its own; RemoveMessage puts one around the call.
void DeleteRows(Tsqlite& db, uint32_t id) {
  db.Exec("delete from msgs_tbl where id=?", {id});
  db.Exec("delete from files_tbl where parentid=?", {id});
  db.Exec("delete from rcp_tbl where parentid=?", {id});
  db.Exec("delete from sign_tbl where parentid=?", {id});
  db.Exec("delete from conf_tbl where parentid=?", {id});
}

}  // namespace

TMessageStore::TMessageStore(TVectorTree& tree, IStorePrompter& prompter) : tree_(tree), prompter_(prompter) {}

void TMessageStore::SetRunView(IRunView* view) { view_ = view ? view : &no_view_; }
void TMessageStore::SetObserver(IStoreObserver* observer) { observer_ = observer ? observer : &no_observer_; }

void TMessageStore::SetGate(std::function<bool()> ready, std::function<bool()> arch_running) {
  ready_ = std::move(ready);
  arch_running_ = std::move(arch_running);
}

// Without a gate the store counts as ready and archiving as not running, so a store that never got
// SetGate works without limits.
bool TMessageStore::Ready() const { return !ready_ || ready_(); }
bool TMessageStore::ArchRunning() const { return arch_running_ && arch_running_(); }

// True means stop. The user has already been told by then, so callers just return.
bool TMessageStore::Refused() {
  if (PReg && PReg->NewCertsPending) {
    prompter_.ShowMessage("Необходимо принять новые сертификаты!");
    return true;
  }
  return false;
}

// Takes the lock before opening and keeps it when opening fails. Every call therefore needs its
// CloseMain, whatever the result, or the lock level stays one too high.
bool TMessageStore::OpenMain() {
  if (tree_.services.lock) tree_.services.lock->LockDB();
  Tsqlite* db = tree_.services.sqlite;
  if (db) db->Open(kMainDb);
  if (db && db->Db) return true;
  view_->SetErrorText("Ошибка открытия БД (" + TimeText() + ")");
  LogMessage(false, 'E', 256, "Ошибка открытия БД");
  return false;
}

// Closes before unlocking, so that the next holder of the lock does not meet a connection still in
// use.
void TMessageStore::CloseMain() {
  if (tree_.services.sqlite) tree_.services.sqlite->Close();
  if (tree_.services.lock) tree_.services.lock->UnlockDB();
}

// Changes memory only, not rows or files. With a target the record object itself changes owner and
// pointers to it stay valid; with null it is destroyed here. Later messages move up one place,
// which is why both lists are renumbered and why callers correct their indexes.
void TMessageStore::TakeOut(TVectorTreeStruct* node, size_t index, TVectorTreeStruct* to) {
  if (!node || index >= node->messages.size()) return;
  std::unique_ptr<TRecord> record = std::move(node->messages[index]);
  node->messages.erase(node->messages.begin() + static_cast<std::ptrdiff_t>(index));
  tree_.RenumberMessages(node);
  if (to) {
    to->messages.push_back(std::move(record));
    tree_.RenumberMessages(to);
  }
}

// The details come from the caller and not from the row, so this also works when the folder is not
// in the tree. Exceptions are caught inside, so CloseMain is reached on that path too.
void TMessageStore::RemoveMessage(uint32_t id, uint32_t folder_id, int64_t datecreate, const std::string& referens,
                              const std::string& folder_name) {
  LogMessage(false, 'I', 1024, "Удаление(%s)", referens.c_str());
  try {
    if (OpenMain()) {
      Tsqlite& db = *tree_.services.sqlite;
      WriteLogPane(view_, clBlack, kLogPaneRegular, "Удаление [%s]", referens.c_str());
      // The folder and the reference come from a clear-job file: a path the
      // builder refuses leaves the disk alone, the rows still go.
      const std::string dir = MessageDirOf(Work(), "", folder_name, datecreate, referens);
      if (dir.empty())
        LogMessage(false, 'E', 1024, "RemoveMessage(): недопустимый путь [%s][%s]", folder_name.c_str(),
                   referens.c_str());
      else
        RemoveMessageFiles(dir, SharedFiles(db, id, folder_id, referens, datecreate));
      // One transaction makes the deletes take effect together, so no file or signature rows
      // remain for a message that is gone.
      db.Exec("begin transaction;");
      DeleteRows(db, id);
      db.Exec("end transaction;");
      if (TVectorTreeStruct* node = tree_.FindById(folder_id)) {
        for (size_t i = 0; i < node->messages.size(); ++i)
          if (node->messages[i]->id == id) {
            // This erases from the list the loop is walking, so the loop has to end right after
            // it.
            TakeOut(node, i, nullptr);
            break;
          }
      }
    }
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::RemoveMessage()", "[ERROR]");
  }
  CloseMain();
}

// A negative target_id deletes for good; otherwise rows and files go to that folder. source
// matters only when moving, and remove_files only when deleting. record may be null and is used
// only to update its directory. The tree is left to the caller, which follows up with TakeOut.
void TMessageStore::MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source,
                            bool remove_files, int64_t send_time) {
  try {
    LogMessage(false, 'I', 64, "MoveMessage()");
    if (OpenMain()) {
      Tsqlite& db = *tree_.services.sqlite;
      sqlite3_stmt* stmt = nullptr;
      // Paths are built from the stored reference and date, not from the record in memory.
      db.Prepare(stmt, "select referens, datecreate, parentid from msgs_tbl where id=?", {id});
      const bool found = db.Step(stmt) == SQLITE_ROW;
      std::string referens;
      int64_t datecreate = 0, parentid = 0;
      if (found) {
        referens = db.ColumnText(stmt, 0);
        datecreate = static_cast<int64_t>(db.sqlite3_column_double(stmt, 1));
        parentid = static_cast<int64_t>(db.sqlite3_column_double(stmt, 2));
      }
      db.Finalize(stmt);
      const std::string work = Work();
      if (!found) {
        // no row: nothing changes
      } else if (target_id < 0) {
        WriteLogPane(view_, clBlack, kLogPaneRegular, "Удаление [%s]", referens.c_str());
        // Callers that delete pass no source, so the folder is found through the row's own
        // parentid.
        TVectorTreeStruct* folder = tree_.FindById(static_cast<uint32_t>(parentid));
        if (folder && remove_files && !referens.empty()) {
          const std::string dir = MessageDirOf(work, "", folder->name, datecreate, referens);
          if (dir.empty()) {
            LogMessage(false, 'E', 1024, "MoveMessageDB(): недопустимый путь [%s][%s]", folder->name.c_str(),
                       referens.c_str());
          } else {
            LogMessage(false, 'I', 1024, "Удаление(%s)", dir.c_str());
            auto shared = SharedFiles(db, id, parentid, referens, datecreate);
            if (shared) {
              RemoveMessageFiles(dir, shared);
            } else {
              ClearDir(dir);
              if (::rmdir(ToWidePath(NoSlash(dir)).c_str()) == 0)
                LogMessage(false, 'I', 1024, "MoveMessageDB()->_wrmdir(%s)", dir.c_str());
              else
                LogMessage(false, 'E', 1024, "%s %d MoveMessageDB()->_wrmdir(%s)", "[ERROR]", errno, dir.c_str());
              RmIfEmpty(DayDir(dir));
            }
          }
        }
        // Outside the file branch on purpose: the rows go even when the folder is unknown, the
        // files were not to be removed or the path was refused.
        DeleteRows(db, id);
      } else if (TVectorTreeStruct* target = tree_.FindById(static_cast<uint32_t>(target_id)); target && source) {
        // Both paths use the same date and reference, so only the folder part differs between
        // them.
        const std::string from = MessageDirOf(work, "", source->name, datecreate, referens);
        const std::string to = MessageDirOf(work, "", target->name, datecreate, referens);
        // One file that fails to move turns this false, and the row then keeps its old folder. A
        // source directory that cannot be opened skips the loop and leaves it true, so a message
        // without files on disk still changes folder.
        bool complete = true;
        std::optional<std::set<std::string>> shared;
        if (from.empty() || to.empty()) {
          LogMessage(false, 'E', 1024, "MoveFileW(): недопустимый путь [%s][%s][%s]", source->name.c_str(),
                     target->name.c_str(), referens.c_str());
        } else {
          shared = SharedFiles(db, id, parentid, referens, datecreate);
          std::error_code ec;
          fs::create_directories(ToWidePath(NoSlash(to)), ec);
          if (ec)
            LogMessage(false, 'E', 128, "ForceDirectories() error %u", platform::win_error_from_errno(ec.value()));
          int from_fd = ::open(ToWidePath(NoSlash(from)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          int to_fd = ::open(ToWidePath(NoSlash(to)).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (from_fd >= 0) {
            for (const auto& entry : fs::directory_iterator(ToWidePath(NoSlash(from)), ec)) {
              const std::string name = entry.path().filename().string();
              const std::string shown = platform::program_name(name);
              struct stat st {};
              if (::fstatat(from_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
              LogMessage(false, 'I', 1024, "%X %s%s", StoreAttributes(st.st_mode), from.c_str(), shown.c_str());
              // Subdirectories are logged but not moved, and they do not count as a failure.
              if (S_ISDIR(st.st_mode)) continue;
              // Stands as the result when the target directory could not be opened, so that each
              // file then counts as failed and the row is not updated.
              unsigned error = platform::kErrorPathNotFound;
              if (to_fd >= 0) {
                if (shared && shared->count(name)) {
                  // Another row still uses it: the target gets a copy.
                  error = S_ISREG(st.st_mode)
                              ? CopyStoredFile(ToWidePath(from + shown), ToWidePath(to + shown), false)
                              : 0;
                } else {
                  // RENAME_NOREPLACE makes a file of the same name in the target an error instead
                  // of overwriting it.
                  error = ::renameat2(from_fd, name.c_str(), to_fd, name.c_str(), RENAME_NOREPLACE) == 0
                              ? 0
                              : platform::win_error_from_errno(errno);
                }
              }
              if (!error) {
                if (record) record->messageDir = to;
                LogMessage(false, 'I', 64, "MoveFileW() скопирован");
                continue;
              }
              if (error == platform::kErrorPathNotFound)
                LogMessage(false, 'E', 128, "MoveFileW() MoveFile Указанный путь не найден (%u)", error);
              else if (error == platform::kErrorAlreadyExists)
                LogMessage(false, 'E', 128, "MoveFileW() MoveFile Указанный файл уже существует (%u)", error);
              else
                LogMessage(false, 'E', 128, "MoveFileW() MoveFile %u", error);
              LogMessage(false, 'E', 1024, "MoveFileW() from [%s]", from.c_str());
              LogMessage(false, 'E', 1024, "MoveFileW() to [%s]", to.c_str());
              complete = false;
            }
            ::close(from_fd);
          }
          if (to_fd >= 0) ::close(to_fd);
          RmIfEmpty(DayDir(to));
          RmIfEmpty(DayDir(from));
        }
        if (complete) {
          // The rmdir runs as part of this condition, and only when no other row shares the
          // directory. One that is already absent is not reported.
          if (!from.empty() && !to.empty() && !shared && ::rmdir(ToWidePath(NoSlash(from)).c_str()) != 0 &&
              errno != ENOENT)
            LogMessage(false, 'I', 1024, "%s %u RemoveDir(%s)", "[ERROR]", platform::win_error_from_errno(errno),
                       from.c_str());
          // A given send time is stored along with the new folder and leaves af alone. On the way
          // to the deleted folder af remembers the old one: SQLite evaluates the right-hand sides
          // against the old row, so a message moved from folder 12 gets af=12, which
          // RestoreMessages reads later. Other moves reset af to 0.
          if (send_time >= 1)
            db.Exec("update msgs_tbl set parentid=?, datesend=? where id=?",
                    {static_cast<long long>(target_id), static_cast<long long>(send_time), id});
          else if (target->treeid == kRoleDeleted)
            db.Exec("update msgs_tbl set af=parentid, parentid=? where id=?", {static_cast<long long>(target_id), id});
          else
            db.Exec("update msgs_tbl set parentid=?, af=0 where id=?", {static_cast<long long>(target_id), id});
        }
      }
    }
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::MoveMessageDB()", "[ERROR]");
  }
  CloseMain();
}

// Messages in the deleted folder go for good; those elsewhere are moved into it. Returns the row
// to select afterwards, or -1 for none. Waiting state and disabled controls are set here, so each
// exit below must undo them.
int TMessageStore::DeleteMessages(const TStoreSelection& selection, const std::function<void()>& delete_on_server) {
  if (ArchRunning()) {
    prompter_.ShowMessage("Запущен процесс архивации, операция невозможна.");
    return -1;
  }
  if (Refused()) return -1;
  view_->SetWaiting(true);
  EnableMainControls(false);
  int first = -1;
  TVectorTreeStruct* node = selection.folder;
  try {
    if (node && node->treeid != kRoleArchive) {
      view_->ShowRunPage(TRunPage::Log);
      int n = 0;
      for (int i : selection.rows) {
        if (first < 0) first = i;
        // For these folders the callback handles the whole selection, so it runs once on the first
        // row and the method returns without touching the tree.
        if (node->treeid == kRoleHome || node->treeid == kRoleBoards) {
          if (delete_on_server) delete_on_server();
          WriteLogPane(view_, clBlack, kLogPaneRegular, "Удаление завершено.");
          platform::pump();
          EnableMainControls(true);
          view_->SetWaiting(false);
          observer_->RowsChanged(node, selection.rows);
          return -1;
        }
        // The rows are positions from before the loop, and n messages have left since: with rows 2
        // and 5, the second is now at 5 - 1 = 4. This needs rows in ascending order. A negative
        // difference wraps in the cast, so i < n is tested before the index is used.
        const size_t index = static_cast<size_t>(i - n);
        if (i < n || index >= node->messages.size()) continue;
        TRecord* record = node->messages[index].get();
        WriteLogPane(view_, clBlack, kLogPaneRegular, "Удаляется пакет %s", record->referens.c_str());
        platform::pump();
        if (node->treeid == kRoleDeleted) {
          MoveMessage(record, record->id, -1, nullptr, true, 0);
          LogMessage(false, 'I', 256, "Сообщение %s удалено", record->referens.c_str());
          // Destroys the record, so the log line that reads its reference has to come before.
          TakeOut(node, index, nullptr);
        } else {
          TVectorTreeStruct* deleted = tree_.FindByTreeId(kRoleDeleted);
          // Skipped rows do not raise n, because nothing left the list and the later positions
          // stay valid.
          if (!deleted) continue;
          MoveMessage(record, record->id, deleted->id, node, true, 0);
          LogMessage(false, 'I', 256, "Сообщение %s перемещено в папку \"Удаленные\"", record->referens.c_str());
          TakeOut(node, index, deleted);
        }
        WriteLogPane(view_, clBlack, kLogPaneRegular, "Пакет удален.");
        platform::pump();
        ++n;
      }
      WriteLogPane(view_, clBlack, kLogPaneRegular, "Дождитесь завершения.");
      LogMessage(false, 'D', 256, "Del ReloadNode(%s)", node->name.c_str());
      // Waits until the loop is over, since the loop relies on the positions the selection was
      // made with.
      tree_.ReloadNode(node, -1, PReg ? PReg->Paginate : 1, selection.sortColumn);
      observer_->RowsChanged(node, {});
      WriteLogPane(view_, clBlack, kLogPaneRegular, "Удаление завершено.");
    }
  } catch (const std::exception& e) {
    // An exception ends the batch, but the code below still runs and gives the controls back.
    prompter_.ErrorBox(e.what(), "Ошибка");
  }
  const int rows = node ? static_cast<int>(node->messages.size()) : 0;
  // The first deleted position now holds the message that followed. Deleting rows 1 and 3 of 5
  // leaves 3 rows and selects 1; deleting row 4 of 5 leaves 4 rows, so nothing is selected.
  const int select = first >= 0 && first < rows ? first : -1;
  EnableMainControls(true);
  view_->ShowRunPage(TRunPage::Messages);
  view_->SetWaiting(false);
  observer_->FolderCountsChanged();
  view_->SetStatusText(0, "Всего [" + std::to_string(rows) + "] - Выбрано [" + std::to_string(select >= 0 ? 1 : 0) +
                              "]");
  return select;
}

void TMessageStore::RestoreMessages(const TStoreSelection& selection) {
  if (Refused()) return;
  TVectorTreeStruct* node = selection.folder;
  if (!node) return;
  // Held over the whole batch while MoveMessage locks again for each message, so the lock must
  // allow nested holds.
  std::optional<DbLockGuard> guard;
  if (tree_.services.lock) guard.emplace(*tree_.services.lock);
  // A connection of its own, because MoveMessage opens and closes the shared one on every call.
  Tsqlite second(kMainDb);
  int n = 0;
  for (int i : selection.rows) {
    const size_t index = static_cast<size_t>(i - n);
    if (i < n || index >= node->messages.size()) continue;
    TRecord* record = node->messages[index].get();
    int64_t af = 0;
    sqlite3_stmt* stmt = nullptr;
    if (second.Db) second.Prepare(stmt, "select af from msgs_tbl where id=?", {record->id});
    if (second.Step(stmt) == SQLITE_ROW) af = static_cast<int64_t>(second.sqlite3_column_double(stmt, 0));
    // Finalized before the move, so that no open read on this connection stands in the way of the
    // other one's update.
    second.Finalize(stmt);
    // af also carries small marks, such as the 2 of an answered message, so values below 4 are not
    // taken as a folder: 12 leads to folder 12, while 2 leads to the inbox. A remembered folder
    // that no longer exists falls back to the inbox too.
    TVectorTreeStruct* target = af < 4 ? nullptr : tree_.FindById(static_cast<uint32_t>(af));
    if (!target) target = tree_.FindByTreeId(kRoleInbox);
    if (!target || target == node) continue;
    MoveMessage(record, record->id, target->id, node, true, 0);
    TakeOut(node, index, target);
    ++n;
  }
  // Released before the observer is told, so its handler does not run under this hold.
  guard.reset();
  observer_->RowsChanged(node, {});
}

void TMessageStore::EmptyDeleted() {
  if (Refused()) return;
  if (!prompter_.AskYesNo("Вы действительно хотите удалить все сообщения ?", "Удаление")) return;
  TVectorTreeStruct* deleted = tree_.FindByTreeId(kRoleDeleted);
  if (deleted) {
    LogMessage(false, 'D', 256, "N40Click ReloadNode(%s)", deleted->name.c_str());
    // The loop below removes only what is loaded in memory, hence the reload first, with 0 where
    // DeleteMessages passes the page setting.
    tree_.ReloadNode(deleted, -1, 0, 1);
    // TakeOut drops the first record on each round whatever MoveMessage achieved, so the loop
    // ends.
    while (!deleted->messages.empty()) {
      TRecord* record = deleted->messages.front().get();
      MoveMessage(record, record->id, -1, nullptr, true, 0);
      LogMessage(false, 'I', 64, "Файл удален");
      TakeOut(deleted, 0, nullptr);
    }
  }
  observer_->FolderCountsChanged();
  if (deleted) observer_->RowsChanged(deleted, {});
}

// The controls stay disabled while the picker is open. If no folder is picked, or the source
// itself, nothing moves, but the code still runs to the end and enables them again.
void TMessageStore::MoveMessagesTo(const TStoreSelection& selection, IFolderPicker& picker) {
  if (Refused()) return;
  platform::pump();
  view_->SetWaiting(true);
  EnableMainControls(false);
  TVectorTreeStruct* target = picker.PickFolder(tree_, tree_.FindByTreeId(kRoleDocuments));
  TVectorTreeStruct* source = selection.folder;
  std::vector<int> moved;
  if (target && source && target != source) {
    int n = 0;
    for (int i : selection.rows) {
      const size_t index = static_cast<size_t>(i - n);
      if (i < n || index >= source->messages.size()) continue;
      TRecord* record = source->messages[index].get();
      MoveMessage(record, record->id, target->id, source, true, 0);
      TakeOut(source, index, target);
      ++n;
    }
    // The observer gets the positions as they were before the move, not the shifted indexes used
    // inside the loop.
    moved = selection.rows;
  }
  EnableMainControls(true);
  view_->SetWaiting(false);
  platform::pump();
  if (!moved.empty()) observer_->RowsRemoved(source, moved);
  observer_->FolderCountsChanged();
}
