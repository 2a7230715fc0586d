// Loading the folder tree of a database into the model, with every folder's
// messages, and moving message directories of the old flat layout into the
// per-folder, per-day one.
#include <fcntl.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/message_path.h"
#include "foundation/sqlite.h"
#include "foundation/tree_rows.h"
#include "foundation/vector_tree.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMainDb[] = "data\\db_pelmora.qdb";
// Folder levels below a database's root; deeper rows are not loaded.
constexpr int kMaxFolderDepth = 64;

// Creates a folder (program path with "\") when it is missing.
void EnsureDir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(platform::store_disk_path(dir), ec);
}

// "%i %i" of folders_tbl.ftabname.
void ReadSortState(const std::string& ftabname, TVectorTreeStruct& node) {
  if (ftabname.size() < 3) return;
  int column = 0, direction = 0;
  int n = std::sscanf(ftabname.c_str(), "%i %i", &column, &direction);
  if (n >= 1) node.sortColumn = column;
  if (n >= 2) node.sortDirection = direction;
}

// Moves a message directory of the flat layout to its place; never replaces
// and never follows a link. A failed move leaves it where it was.
void MoveFlatDirectory(const std::string& flat_root, const TRecord& record, const std::string& files_dir) {
  if (record.messageDir.empty()) return;
  fs::path from = platform::store_disk_path(flat_root + record.referens);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) return;
  EnsureDir(files_dir + MessageDay(record.datecreate) + "\\");
  std::string to = record.messageDir;
  to.pop_back();
  ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, platform::store_disk_path(to).c_str(), RENAME_NOREPLACE);
}

}  // namespace

void TVectorTree::LoadTreeSQL(uint32_t folder_id, const std::string& db_name, const std::optional<std::string>& archive,
                              TVectorTreeStruct* target) {
  target = Node(target);
  Tsqlite* sqlite = services.sqlite;
  if (!target || !sqlite) return;
  const std::string work = Settings().WorkDir();
  std::optional<std::string> storage_root = std::string();
  if (archive) {
    // An archive name that is no folder name touches nothing on disk.
    std::string root = StorageRoot(work, *archive);
    if (root.empty()) {
      storage_root.reset();
    } else {
      EnsureDir(root);
      storage_root = root;
    }
  }
  std::optional<DbLockGuard> guard;
  if (services.lock) guard.emplace(*services.lock);
  try {
    if (!sqlite->Db) sqlite->Open(db_name);
    if (db_name != kMainDb) sqlite->CheckTables(db_name);
    if (sqlite->Db) {
      loading_.clear();
      target->dbName = CutText(db_name, TVectorTreeStruct::kPathMax);
      ReadFolder(*target, folder_id, storage_root, *sqlite, true, 0);
      loading_.clear();
    }
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "LoadTreeSQL:300");
  }
  sqlite->Close();
}

void TVectorTree::LoadTreeRSQL(TFolderList& parent_list, uint32_t folder_id,
                               const std::optional<std::string>& storage_root, const std::string& db_name,
                               Tsqlite& sqlite) {
  LoadTreeRSQLAt(parent_list, folder_id, storage_root, db_name, sqlite, 1);
}

void TVectorTree::LoadTreeRSQLAt(TFolderList& parent_list, uint32_t folder_id,
                                 const std::optional<std::string>& storage_root, const std::string& db_name,
                                 Tsqlite& sqlite, int depth) {
  auto node = std::make_unique<TVectorTreeStruct>();
  node->dbName = CutText(db_name, TVectorTreeStruct::kPathMax);
  try {
    ReadFolder(*node, folder_id, storage_root, sqlite, false, depth);
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "LoadTreeRSQL:300");
  }
  parent_list.push_back(std::move(node));
}

// One folder: its row, its files folder, its counts, its messages with their
// child rows, then its sub-folders.
void TVectorTree::ReadFolder(TVectorTreeStruct& node, uint32_t folder_id,
                             const std::optional<std::string>& storage_root, Tsqlite& db, bool set_splash_maximum,
                             int depth) {
  const ITreeSettings& settings = Settings();
  const std::string work = settings.WorkDir();
  loading_.insert(folder_id);

  sqlite3_stmt* stmt = nullptr;
  db.First(stmt, "select * from folders_tbl where id=? order by Name", {folder_id});
  bool found = stmt && db.Step(stmt) == SQLITE_ROW;
  if (found) {
    node.messages.clear();
    // A database's root keeps what hangs below it (the archives below the
    // model's root); its caller frees what it reloads.
    if (depth > 0) node.children.clear();
    node.name = CutText(db.ColumnText(stmt, 2), TVectorTreeStruct::kNameMax);
    node.index = 0;
    node.treestate = db.sqlite3_column_int(stmt, 6);
    node.treeid = db.sqlite3_column_int(stmt, 5);
    node.imgid = db.sqlite3_column_int(stmt, 7);
    node.simgid = db.sqlite3_column_int(stmt, 8);
    node.id = static_cast<uint32_t>(db.sqlite3_column_int(stmt, 0));
    ReadSortState(db.ColumnText(stmt, 3), node);
    node.havefiles = db.sqlite3_column_int(stmt, 4);
    node.columnOrder = tree_rows::ReadColumnList(db.ColumnText(stmt, 9), false);
    node.columnWidths = tree_rows::ReadColumnList(db.ColumnText(stmt, 10), true);
  }
  db.Finalize(stmt);
  if (!found) return;

  // The folder's files, below its database's storage root.
  const std::string root = storage_root ? (storage_root->empty() ? StorageRoot(work, "") : *storage_root) : "";
  node.filesDir.clear();
  if (node.havefiles) {
    node.filesDir = CutText(FolderFilesDir(root, node.name), TVectorTreeStruct::kPathMax);
    if (!node.filesDir.empty()) EnsureDir(node.filesDir);
  }

  node.total = 0;
  node.unread = 0;
  tree_rows::CountOf(db, "select count() from msgs_tbl  where parentid=?", {node.id}, node.total);
  tree_rows::CountOf(db, "select count() from msgs_tbl where read=0  and parentid=?", {node.id}, node.unread);
  if (set_splash_maximum && StartupSplash()) StartupSplash()->SetMaximum(node.total);

  int64_t start = platform::tick_millis();
  db.First(stmt, std::string("select ") + tree_rows::kMessageColumns + " from msgs_tbl where parentid=?", {node.id});
  uint32_t row = 0;
  while (stmt && db.Step(stmt) == SQLITE_ROW) {
    std::unique_ptr<TRecord> record = tree_rows::ReadRecord(db, stmt);
    record->listIndex = row++;
    record->messageDir = MessageDir(work, node.filesDir, record->datecreate, record->referens);
    MoveFlatDirectory(root, *record, node.filesDir);
    if (!tree_rows::IsHiddenConfirmation(*record, settings)) node.messages.push_back(std::move(record));
    tree_rows::SplashStep();
  }
  db.Finalize(stmt);
  if (settings.Debug())
    LogMessage(false, 'D', 128, "[DEBUG] [%s], Time=[%s]", node.name.c_str(),
               FormatElapsed(platform::tick_millis() - start).c_str());

  tree_rows::ReadChildRows(db, node, settings);
  LoadChildren(node, storage_root, db, depth, depth == 0);
}

void TVectorTree::LoadChildren(TVectorTreeStruct& node, const std::optional<std::string>& storage_root, Tsqlite& db,
                               int depth, bool timed) {
  std::vector<uint32_t> ids;
  sqlite3_stmt* stmt = nullptr;
  db.First(stmt, "select id from folders_tbl where parentid=? order by Name", {node.id});
  while (stmt && db.Step(stmt) == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(db.sqlite3_column_int(stmt, 0)));
  db.Finalize(stmt);
  for (uint32_t id : ids) {
    // A folder met again (folders_tbl naming the loaded root as a child) or
    // one too deep is left out.
    if (depth + 1 > kMaxFolderDepth || loading_.count(id)) continue;
    int64_t start = platform::tick_millis();
    LoadTreeRSQLAt(node.children, id, storage_root, node.dbName, db, depth + 1);
    node.children.back()->index = static_cast<int32_t>(node.children.size() - 1);
    if (timed && Settings().Debug())
      LogMessage(false, 'D', 128, "[DEBUG] Дерево, Time=[%s]", FormatElapsed(platform::tick_millis() - start).c_str());
  }
}
