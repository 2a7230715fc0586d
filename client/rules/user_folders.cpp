/*
 * Keeps user folders the same in two places, the tree in memory and folders_tbl. Adding puts the
 * node into the tree first, since the row insert reads its fields and gives it the new row's id; a
 * failed insert takes the node out again. Deleting settles its refusals first, then drops the node
 * and last the row. Both take the tree's lock before opening the database and release it after the
 * database object is gone.
 */
#include "rules/user_folders.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "foundation/db_lock.h"
#include "foundation/logger.h"
#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"

bool IsFolderNameAllowed(std::string_view name) {
  if (name.empty()) return false;
  if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // char may be signed: without the cast a UTF-8 byte such as 0xD0 would be negative, count as
    // below 0x20 and bar Cyrillic names.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '\\' || c == '/' || c == ':';
  });
}

TVectorTreeStruct* AppendFolderNode(TVectorTreeStruct& parent, std::string_view name) {
  auto node = std::make_unique<TVectorTreeStruct>();
  node->name = CutText(std::string(name), TVectorTreeStruct::kNameMax);
  node->dbName = parent.dbName;
  node->treestate = parent.treestate;
  node->imgid = parent.imgid;
  node->simgid = parent.simgid;
  node->treeid = kRoleUserFolder;
  node->havefiles = 1;
  // Taken before the push: with three children already there, the new node gets index 3.
  node->index = static_cast<int32_t>(parent.children.size());
  parent.children.push_back(std::move(node));
  return parent.children.back().get();
}

bool InsertFolderRow(Tsqlite& db, uint32_t parent_id, TVectorTreeStruct& node) {
  if (!db.Db) return false;
  db.Exec(
      "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) values (?,?,?,?,?,?,?)",
      {parent_id, node.name, 1, kRoleUserFolder, node.treestate, node.imgid, node.simgid});
  // One changed row confirms the insert; the id is read at once, before another statement can
  // replace it.
  if (db.sqlite3_changes(db.Db) != 1) return false;
  node.id = db.LastInsertRowId();
  return node.id != 0;
}

void RemoveFolderNode(TVectorTree& tree, TVectorTreeStruct& parent, const TVectorTreeStruct* node) {
  auto& list = parent.children;
  // The index is the model's, but a stale one must never free a neighbour.
  size_t at = node ? static_cast<size_t>(std::max(node->index, 0)) : list.size();
  // The index is a shortcut. If its slot holds another node or lies past the end, the list is
  // searched by address; a null node finds nothing and changes nothing.
  if (at >= list.size() || list[at].get() != node) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.get() == node; });
    if (it == list.end()) return;
    at = static_cast<size_t>(it - list.begin());
  }
  tree.DeleteChild(list, at);
  tree.RenumberChildren(&parent);
}

namespace {
TVectorTreeStruct* ParentOfR(TVectorTreeStruct* at, const TVectorTreeStruct* node) {
  for (auto& c : at->children) {
    if (c.get() == node) return at;
    if (TVectorTreeStruct* found = ParentOfR(c.get(), node)) return found;
  }
  return nullptr;
}
}  // namespace

TVectorTreeStruct* ParentOf(TVectorTree& tree, const TVectorTreeStruct* node) {
  return tree.root ? ParentOfR(tree.root.get(), node) : nullptr;
}

// A closed database also gives 0, so DeleteUserFolder tests db.Db beside the count.
int64_t CountFolderMessages(Tsqlite& db, uint32_t folder_id) {
  if (!db.Db) return 0;
  sqlite3_stmt* stmt = nullptr;
  int64_t count = 0;
  db.First(stmt, "select count() from msgs_tbl where parentid=?", {folder_id});
  if (stmt && db.Step(stmt) == SQLITE_ROW) count = db.sqlite3_column_int(stmt, 0);
  db.Finalize(stmt);
  return count;
}

namespace {
// The model's database lock for a scope; a model without one locks nothing.
class TreeLock {
 public:
  explicit TreeLock(TVectorTree& tree) {
    if (tree.services.lock) guard_.emplace(*tree.services.lock);
  }

 private:
  std::optional<DbLockGuard> guard_;
};
}  // namespace

TVectorTreeStruct* AddUserFolder(TVectorTree& tree, TVectorTreeStruct& parent, std::string_view name,
                                 std::string& message) {
  // Cut before the check, so the text checked is the text stored.
  const std::string kept = CutText(std::string(name), TVectorTreeStruct::kNameMax);
  if (!IsFolderNameAllowed(kept)) {
    message = kBadFolderName;
    return nullptr;
  }
  TVectorTreeStruct* node = AppendFolderNode(parent, kept);
  TreeLock lock(tree);
  Tsqlite db(kMainDbName);
  if (InsertFolderRow(db, parent.id, *node)) return node;
  // A folder without its row would hand id 0 to the messages moved into it.
  LogMessage(false, 'E', 256, "%s #300 %s", "[ERROR]", "frm_foldlist::N1Click()");
  RemoveFolderNode(tree, parent, node);
  // Null with an empty message tells a failed write from a refused name.
  message.clear();
  return nullptr;
}

std::string DeleteUserFolder(TVectorTree& tree, TVectorTreeStruct& folder, const TSortList& sorts) {
  if (folder.treeid != kRoleUserFolder) return kFolderNotDeletable;
  for (const TSort& r : sorts)
    if (r.enabled && r.folderId >= 0 && static_cast<uint32_t>(r.folderId) == folder.id) return kFolderUsedBySorting;
  // Held from the count to the row's deletion, so no other holder of the lock can file a message
  // in between.
  TreeLock lock(tree);
  Tsqlite db(kMainDbName);
  // The model holds one page at most, so the database counts the messages.
  if (!db.Db || CountFolderMessages(db, folder.id) > 0) return kFolderHasMessages;
  TVectorTreeStruct* parent = ParentOf(tree, &folder);
  if (!parent) return kFolderNotDeletable;
  // Copied now, because the next call frees the folder.
  const uint32_t id = folder.id;
  RemoveFolderNode(tree, *parent, &folder);
  db.Exec("delete from folders_tbl where id=?", {id});
  return {};
}
