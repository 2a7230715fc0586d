// The smaller commands on stored messages: the read flag, the exclusion
// from archiving, the delivery state of a sent message, the attachment
// names and rows of a message, packing the database.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "foundation/db_lock.h"
#include "foundation/home_list.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/pump.h"
#include "store/message_store.h"

namespace {

constexpr char kMainDb[] = "data\\db_pelmora.qdb";

// Clears DbIdle for a command and sets it again at its end.
class BusyDb {
 public:
  explicit BusyDb(TMessageStore& store) : store_(store) { store_.SetDbIdle(false); }
  ~BusyDb() { store_.SetDbIdle(true); }
  BusyDb(const BusyDb&) = delete;
  BusyDb& operator=(const BusyDb&) = delete;

 private:
  TMessageStore& store_;
};

// Holds the tree's database lock, when it has one, for a scope.
class LockOf {
 public:
  explicit LockOf(TVectorTree& tree) : lock_(tree.services.lock) {
    if (lock_) lock_->LockDB();
  }
  ~LockOf() {
    if (lock_) lock_->UnlockDB();
  }
  LockOf(const LockOf&) = delete;
  LockOf& operator=(const LockOf&) = delete;

 private:
  TDbLock* lock_;
};

// The database of a folder (the main one without a folder or when it has
// none): an archive folder's rows live in the archive's database.
std::string FolderDb(const TVectorTreeStruct* node) {
  return node && !node->dbName.empty() ? node->dbName : std::string(kMainDb);
}

}  // namespace

std::vector<std::pair<int, TRecord*>> TMessageStore::SelectedRecords(const TStoreSelection& selection) {
  std::vector<std::pair<int, TRecord*>> selected;
  if (TVectorTreeStruct* node = selection.folder)
    for (int row : selection.rows)
      if (row >= 0 && static_cast<size_t>(row) < node->messages.size())
        selected.emplace_back(row, node->messages[static_cast<size_t>(row)].get());
  return selected;
}

void TMessageStore::MarkRead(const TStoreSelection& selection, int value) {
  if (!Ready()) return;
  BusyDb busy(*this);
  const auto selected = SelectedRecords(selection);
  if (selected.empty()) return;
  LogMessage(false, 'I', 64, value ? "MarkRead()" : "MarkUn()");
  std::vector<int> changed;
  {
    LockOf guard(tree_);
    Tsqlite* db = tree_.services.sqlite;
    // A message of an archive folder is a row of the archive's database.
    if (db) db->Open(FolderDb(selection.folder));
    if (db && db->Db) {
      TVectorTreeStruct* node = selection.folder;
      for (auto [row, record] : selected) {
        // The folder's unread count follows, so the tree draws its bold
        // state from it.
        const bool was_unread = record->read == 0;
        record->read = static_cast<uint32_t>(value);
        db->Exec("update msgs_tbl set read=? where id=?", {value, record->id});
        if (node->unread >= 0 && was_unread != (value == 0))
          node->unread = std::max(0, node->unread + (value == 0 ? 1 : -1));
        changed.push_back(row);
      }
    }
    if (db) db->Close();
  }
  if (!changed.empty()) observer_->RowsChanged(selection.folder, changed);
  observer_->FolderCountsChanged();
}

bool TMessageStore::MarkAnswered(TVectorTreeStruct* folder, TRecord& record, int af) {
  BusyDb busy(*this);
  bool written = false;
  {
    LockOf guard(tree_);
    Tsqlite* db = tree_.services.sqlite;
    if (db) db->Open(FolderDb(folder));
    if (db && db->Db) {
      db->Exec("update msgs_tbl set read=?, af=? where id=?", {1, af, record.id});
      if (folder && record.read == 0 && folder->unread > 0) --folder->unread;
      record.read = 1;
      record.af = af;
      written = true;
    }
    if (db) db->Close();
  }
  if (!written) return false;
  if (folder) {
    const auto& list = folder->messages;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].get() == &record) observer_->RowsChanged(folder, {static_cast<int>(i)});
  }
  observer_->FolderCountsChanged();
  return true;
}

void TMessageStore::MarkArch(const TStoreSelection& selection, int value) {
  if (!Ready()) return;
  BusyDb busy(*this);
  const auto selected = SelectedRecords(selection);
  if (selected.empty()) return;
  LogMessage(false, 'I', 64, value ? "MarkNotArch()" : "MarkArch()");
  LockOf guard(tree_);
  Tsqlite db(FolderDb(selection.folder));  // a connection of its own
  if (!db.Db) return;
  std::vector<int> changed;
  for (auto [row, record] : selected) {
    record->narch = value;
    db.Exec("update msgs_tbl set narch=? where id=?", {value, record->id});
    changed.push_back(row);
  }
  observer_->RowsChanged(selection.folder, changed);
}

int32_t TMessageStore::SetSign(uint32_t id, uint32_t state) {
  // Operations not allowed: no waiting (the flag is cleared by the very
  // runs that would have to end first), nothing stored.
  if (!Ready()) return 0;
  BusyDb busy(*this);
  int32_t result = 0;
  LogMessage(false, 'I', 64, "SetSign()");
  LockOf guard(tree_);
  Tsqlite* db = tree_.services.sqlite;
  try {
    if (db) db->Open(kMainDb);
    if (db && db->Db) {
      result = static_cast<int32_t>(platform::now_seconds());
      db->Exec("update msgs_tbl set sign=? where id=?", {state, id});
    }
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::SetSign()", "[ERROR]");
  }
  if (db) db->Close();
  return result;
}

std::vector<std::string> TMessageStore::AttachmentNames(const TVectorTreeStruct* folder, uint32_t id) {
  std::vector<std::string> names;
  bool opened = false;
  GetInfo(folder, id, &names, nullptr, opened);
  return names;
}

std::optional<std::vector<TAttachmentRow>> TMessageStore::AttachmentRows(const TVectorTreeStruct* folder,
                                                                        uint32_t id) {
  std::vector<TAttachmentRow> rows;
  bool opened = false;
  GetInfo(folder, id, nullptr, &rows, opened);
  if (!opened) return std::nullopt;
  return rows;
}

void TMessageStore::GetInfo(const TVectorTreeStruct* folder, uint32_t id, std::vector<std::string>* names,
                            std::vector<TAttachmentRow>* rows, bool& opened) {
  if (!Ready()) return;
  BusyDb busy(*this);
  LogMessage(false, 'I', 64, "GetInfo()");
  LockOf guard(tree_);
  Tsqlite* db = tree_.services.sqlite;
  try {
    if (db) db->Open(FolderDb(folder));
    if (db && db->Db) {
      opened = true;
      sqlite3_stmt* stmt = nullptr;
      if (names) {
        db->Prepare(stmt, "select fname from files_tbl where parentid=?", {id});
        while (stmt && db->Step(stmt) == SQLITE_ROW) names->push_back(db->ColumnText(stmt, 0));
        db->Finalize(stmt);
      } else if (rows) {
        const int view = PReg ? PReg->SizeView : 0;
        const char point = LocaleDecimalPoint();
        db->Prepare(stmt, "select fname, fsize from files_tbl where parentid=?", {id});
        for (int n = 1; stmt && db->Step(stmt) == SQLITE_ROW; ++n)
          rows->push_back({std::to_string(n), db->ColumnText(stmt, 0),
                           AttachmentSizeText(db->sqlite3_column_double(stmt, 1), view, point)});
        db->Finalize(stmt);
      }
    }
  } catch (...) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::GetInfo()", "[ERROR]");
  }
  if (db) db->Close();
}

void TMessageStore::PackTables(const std::function<void()>& stop_auto_send) {
  if (ArchRunning()) {
    prompter_.ShowMessage("Запущен процесс архивации, операция невозможна.");
    return;
  }
  EnableMainControls(false);
  view_->ShowRunPage(TRunPage::Log);
  if (stop_auto_send) stop_auto_send();
  LogMessage(false, 'D', 64, "N47 Остановка таймера 1");
  Pack();
  view_->ShowRunPage(TRunPage::Messages);
  EnableMainControls(true);
}

void TMessageStore::Pack() {
  // Not allowed: nothing to release either, as no lock was taken here.
  if (!Ready()) return;
  WriteLogPane(view_, clBlack, kLogPaneRegular, "Подождите, идет упаковка таблиц базы данных");
  platform::pump();
  const std::string work = PReg ? PReg->workDir : std::string();
  // A package copy whose receive was cut short (it has a record in the
  // receive run's intake folder) is the only copy left once the store has
  // handed it over: it stays for the next run to register.
  if (!work.empty())
    ClearDir(work + "data\\files\\temp\\", [&](const std::string& disk_name) {
      std::error_code ec;
      return std::filesystem::exists(platform::store_disk_path(work + "data\\files\\intake\\") / disk_name, ec);
    });
  LogMessage(false, 'I', 64, "Pack()");
  {
    LockOf guard(tree_);
    Tsqlite* db = tree_.services.sqlite;
    if (db) db->Open(kMainDb);
    if (db && db->Db) {
      db->Vacuum();
      db->Reindex();
    }
    if (db) db->Close();
  }
  WriteLogPane(view_, clBlack, kLogPaneRegular, "Упаковка завершена");
  platform::pump();
}

void TMessageStore::HoldLock() {
  LogMessage(false, 'I', 64, "Timer Lock");
  if (tree_.services.lock) tree_.services.lock->LockDB();
}

void TMessageStore::ReleaseLock() {
  LogMessage(false, 'I', 64, "Timer Unlock");
  if (tree_.services.lock) tree_.services.lock->UnlockDB();
}
