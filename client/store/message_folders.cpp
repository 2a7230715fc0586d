// The user's folders: made below a folder, renamed and removed, in the tree
// model and in folders_tbl of the main database, with the observer told;
// the list's layout kept in a folder's row; a message's opened mark.
#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/sqlite.h"
#include "store/message_store.h"

namespace {

constexpr char kMainDb[] = "data\\db_pelmora.qdb";
// Given to each folder made here, whatever the parent's treeid is.
constexpr int kRoleUserFolder = 8;

// The statements of the folder layout, by TFolderLayout.
constexpr const char* kLayoutStatements[] = {
    "update folders_tbl set ftabname=? where id=?",
    "update folders_tbl set sortcolumn=? where id=?",
    "update folders_tbl set wcolumn=? where id=?",
};

}  // namespace

// Works on a connection of its own, under the tree's lock if there is one. The return value is
// meaningful only for an insert; it is 0 when the database does not open or an exception is
// caught.
int64_t TMessageStore::WriteFolderRow(const char* sql, SqlValues values) {
  std::optional<DbLockGuard> lock;
  if (tree_.services.lock) lock.emplace(*tree_.services.lock);
  int64_t row = 0;
  try {
    Tsqlite db;
    db.Open(kMainDb);
    if (db.Db) {
      db.Exec(sql, values);
      // SQLite keeps this number per connection, so it is read before this one closes.
      row = db.sqlite3_last_insert_rowid(db.Db);
    }
    db.Close();
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::WriteFolderRow()", "[ERROR]");
    row = 0;
  }
  return row;
}

// The node joins the model and the observer is told before the row is written, so its id is set
// only afterwards. A failed write leaves it with id 0.
TVectorTreeStruct* TMessageStore::AddFolder(TVectorTreeStruct* parent, const std::string& name) {
  if (!parent) return nullptr;
  auto node = std::make_unique<TVectorTreeStruct>();
  node->name = CutText(name, TVectorTreeStruct::kNameMax);
  node->dbName = parent->dbName;
  node->treestate = parent->treestate;
  node->imgid = parent->imgid;
  node->simgid = parent->simgid;
  node->treeid = kRoleUserFolder;
  node->havefiles = 1;
  // The position it is about to take: with two children present it gets 2. This has to precede the
  // push_back.
  node->index = static_cast<int32_t>(parent->children.size());
  // Ownership moves to the parent on the next line; the address stays the same.
  TVectorTreeStruct* made = node.get();
  parent->children.push_back(std::move(node));
  observer_->FolderAdded(made);
  const int64_t id = WriteFolderRow(
      "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) "
      "values (?, ?, ?, ?, ?, ?, ?)",
      {parent->id, name, 1, made->treeid, made->treestate, made->imgid, made->simgid});
  made->id = static_cast<uint32_t>(id);
  return made;
}

// Model and observer change first, and a failed write does not undo them.
void TMessageStore::RenameFolder(TVectorTreeStruct* folder, const std::string& name) {
  if (!folder) return;
  folder->name = CutText(name, TVectorTreeStruct::kNameMax);
  observer_->FolderRenamed(folder);
  WriteFolderRow("update folders_tbl set name=? where id=?", {name, folder->id});
}

bool TMessageStore::RemoveFolder(TVectorTreeStruct* parent, TVectorTreeStruct* folder) {
  if (!parent || !folder) return false;
  // Copied now, because the node is gone by the time its row is deleted.
  const uint32_t id = folder->id;
  for (size_t i = 0; i < parent->children.size(); ++i)
    if (parent->children[i].get() == folder) {
      // The views let go of the folder before it is freed.
      observer_->FolderRemoved(folder);
      tree_.DeleteChild(parent->children, i);
      WriteFolderRow("delete from folders_tbl where id=?", {id});
      // The siblings after the removed one moved down a place, so their stored positions are
      // renewed.
      tree_.RenumberChildren(parent);
      return true;
    }
  // Not a direct child of parent: model, observer and database stay untouched.
  return false;
}

// Uses the tree's shared connection on the folder's own database, unlike the folder rows above,
// which go to the main one.
void TMessageStore::StoreFolderLayout(const TVectorTreeStruct* folder, TFolderLayout which, const std::string& text) {
  Tsqlite* db = tree_.services.sqlite;
  if (!folder || !db) return;
  std::optional<DbLockGuard> lock;
  if (tree_.services.lock) lock.emplace(*tree_.services.lock);
  try {
    db->Open(folder->dbName);
    // The enum value is the index, so the statements must stay in the order of TFolderLayout.
    if (db->Db) db->Exec(kLayoutStatements[static_cast<int>(which)], {text, folder->id});
  } catch (const std::exception&) {
    LogMessage(false, 'E', 256, "%s #300 frm_main::StoreFolderText()", "[ERROR]");
  }
  // Runs after success and after a caught exception, with the lock still held.
  db->Close();
}

// The record in memory is marked before the checks, so it counts as read even without a folder or
// database to store it in.
void TMessageStore::MarkOpened(const TVectorTreeStruct* folder, TRecord& record) {
  record.read = 1;
  Tsqlite* db = tree_.services.sqlite;
  if (!folder || !db) return;
  std::optional<DbLockGuard> lock;
  if (tree_.services.lock) lock.emplace(*tree_.services.lock);
  db->Open(folder->dbName);
  if (db->Db) db->Exec("update msgs_tbl set read=? where id=?", {1, record.id});
  db->Close();
}
