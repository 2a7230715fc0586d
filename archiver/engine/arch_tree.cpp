/*
 * Reads folder rows and their unarchived messages from SQLite into the tree model, moving old
 * message folders on disk along the way. Load opens the connection and has a Loader fill the root;
 * from there Children and Folder call each other down the levels, and each folder reads its row
 * first, then its messages, then its sub-folders. Messages are kept either as full records or as
 * bare ids, depending on whether an id map was passed. One Loader serves one load, because it
 * remembers the folders it has met.
 */
#include "archiver/engine/arch_tree.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <exception>
#include <optional>
#include <unordered_set>

#include "archiver/engine/arch_log.h"
#include "foundation/db_lock.h"
#include "foundation/message_path.h"
#include "foundation/sqlite.h"
#include "foundation/tree_rows.h"
#include "platform/paths.h"
#include "platform/pump.h"

namespace archiver {
namespace {

// Folder levels below the loaded root; deeper rows are not loaded, so a
// damaged folders_tbl cannot recurse without end.
constexpr int kMaxFolderDepth = 64;

// lstat does not follow links, so a link to a folder counts as no folder. A missing path gives
// false as well.
bool IsDirectory(const std::string& program_path) {
  struct stat st {};
  return ::lstat(platform::store_disk_path(program_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes one folder level (program path ending with "\").
void MakeDir(const std::string& dir) {
  // mkdir makes one level only, so the parent has to exist. For an existing folder it fails and
  // changes nothing.
  std::string d = dir;
  if (!d.empty() && d.back() == '\\') d.pop_back();
  ::mkdir(platform::store_disk_path(d).c_str(), 0777);
}

class Loader {
 public:
  Loader(TVectorTree& tree, Tsqlite& db, std::string db_name, std::string client, TTreeMessageIds* ids = nullptr)
      : tree_(tree), db_(db), dbName_(std::move(db_name)), client_(std::move(client)), ids_(ids) {}

  // The root's row, messages and children.
  void Root(TVectorTreeStruct& root, uint32_t folder_id) {
    // Marked before anything is read, so a damaged row that names the root as its own descendant
    // is skipped.
    visited_.insert(folder_id);
    // Without a row the root keeps its old contents. Its filesDir is not set here: messages
    // directly in the root use the value the caller left in it.
    if (!ReadRow(root, folder_id)) return;
    root.children.clear();
    ReadMessages(root);
    Children(root, 0);
  }

  // depth is the level of this folder, with the root at 0. The node is appended last, when its
  // whole subtree has been read.
  void Folder(TFolderList& parent_list, uint32_t folder_id, int depth) {
    visited_.insert(folder_id);
    auto node = std::make_unique<TVectorTreeStruct>();
    bool read = false;
    try {
      read = ReadRow(*node, folder_id);
      if (!read) return;
      // The folder's files folder, one level below the client's data\files\.
      if (node->havefiles) {
        node->filesDir =
            CutText(FolderFilesDir(client_ + "data\\files\\", node->name), TVectorTreeStruct::kPathMax);
        if (!node->filesDir.empty()) {
          if (!IsDirectory(node->filesDir)) MakeDir(node->filesDir);
          ArchLogMessage('I', "Create dir : %s", node->filesDir.c_str());
        }
      }
      ReadMessages(*node);
      Children(*node, depth);
    } catch (const std::exception&) {
      // Ends this folder only; what was read stays.
    }
    // False when ReadRow itself threw; a later exception leaves it true, so the partly filled
    // folder is still kept.
    if (read) parent_list.push_back(std::move(node));
  }

 private:
  bool ReadRow(TVectorTreeStruct& node, uint32_t folder_id) {
    sqlite3_stmt* stmt = nullptr;
    db_.First(stmt,
              "select id, name, havefiles, treeid, treestate, imgid, simgid, sortcolumn, wcolumn from folders_tbl "
              "where id=?",
              {folder_id});
    const bool found = stmt && db_.Step(stmt) == SQLITE_ROW;
    if (found) {
      // The column numbers follow the order of the select list above; change both together.
      node.id = static_cast<uint32_t>(db_.sqlite3_column_int(stmt, 0));
      node.name = CutText(db_.ColumnText(stmt, 1), TVectorTreeStruct::kNameMax);
      node.havefiles = db_.sqlite3_column_int(stmt, 2);
      node.treeid = db_.sqlite3_column_int(stmt, 3);
      node.treestate = db_.sqlite3_column_int(stmt, 4);
      node.imgid = db_.sqlite3_column_int(stmt, 5);
      node.simgid = db_.sqlite3_column_int(stmt, 6);
      node.columnOrder = tree_rows::ReadColumnList(db_.ColumnText(stmt, 7), false);
      node.columnWidths = tree_rows::ReadColumnList(db_.ColumnText(stmt, 8), true);
      node.dbName = CutText(dbName_, TVectorTreeStruct::kPathMax);
      node.index = 0;
      node.messages.clear();
    }
    db_.Finalize(stmt);
    return found;
  }

  void ReadMessages(TVectorTreeStruct& node) {
    sqlite3_stmt* stmt = nullptr;
    db_.First(stmt, std::string("select ") + tree_rows::kMessageColumns + " from msgs_tbl where parentid=? and narch=0",
              {node.id});
    uint32_t row = 0;
    // Looking up the id creates the entry, so a folder without messages still gets an empty list.
    std::vector<uint32_t>* ids = ids_ ? &(*ids_)[node.id] : nullptr;
    while (stmt && db_.Step(stmt) == SQLITE_ROW) {
      // The full record is built even when only ids are wanted, since the move below needs its
      // folder. It is then dropped with each step, so one record at a time is in memory.
      std::unique_ptr<TRecord> record = tree_rows::ReadRecord(db_, stmt);
      record->listIndex = row++;
      record->messageDir = MessageDir(client_, node.filesDir, record->datecreate, record->referens);
      MoveFlatFolder(node, *record);
      if (ids)
        ids->push_back(record->id);
      else
        node.messages.push_back(std::move(record));
      platform::pump();
    }
    db_.Finalize(stmt);
    if (!ids) tree_rows::ReadChildRows(db_, node, tree_.Settings());
  }

  // A message folder of the old flat layout goes to its per-day place; it
  // never replaces a folder there and never follows a link. A failed move
  // leaves it where it was.
  void MoveFlatFolder(const TVectorTreeStruct& node, const TRecord& record) {
    if (record.messageDir.empty()) return;
    const std::string flat = client_ + "data\\files\\" + record.referens;
    // Checked before locking, so the lock is taken only when there is something to move. Once
    // taken, it is held to the end of the method, over the mkdir and the rename.
    if (!IsDirectory(flat)) return;
    std::optional<DbLockGuard> guard;
    if (tree_.services.lock) guard.emplace(*tree_.services.lock);
    if (!IsDirectory(flat)) return;  // the client moved it meanwhile
    const std::string day = MessageDay(record.datecreate);
    const std::string day_dir = node.filesDir + day + "\\";
    if (!IsDirectory(day_dir)) MakeDir(day_dir);
    ArchLogMessage('I', "Create dir : %s%s\\", node.filesDir.c_str(), day.c_str());
    std::string to = record.messageDir;
    // Drops the closing "\" so that the path names the folder itself.
    to.pop_back();
    ::renameat2(AT_FDCWD, platform::store_disk_path(flat).c_str(), AT_FDCWD, platform::store_disk_path(to).c_str(),
                RENAME_NOREPLACE);
  }

  void Children(TVectorTreeStruct& node, int depth) {
    // The ids are collected and the statement finalized before descending, so no query stays open
    // per level while the sub-folders run their own.
    std::vector<uint32_t> ids;
    sqlite3_stmt* stmt = nullptr;
    db_.First(stmt, "select id from folders_tbl where parentid=? order by name", {node.id});
    while (stmt && db_.Step(stmt) == SQLITE_ROW) ids.push_back(static_cast<uint32_t>(db_.sqlite3_column_int(stmt, 0)));
    db_.Finalize(stmt);
    for (uint32_t id : ids) {
      // A folder met again or one too deep is left out.
      if (depth + 1 > kMaxFolderDepth || visited_.count(id)) continue;
      // Folder may append nothing. Comparing sizes keeps the indexes without gaps: of ids 5, 6 and
      // 7 with 6 unreadable, 5 gets index 0 and 7 gets 1.
      const size_t before = node.children.size();
      Folder(node.children, id, depth + 1);
      if (node.children.size() > before) node.children.back()->index = static_cast<int32_t>(before);
    }
  }

  TVectorTree& tree_;
  Tsqlite& db_;
  const std::string dbName_;
  const std::string client_;
  // Ids are never removed, so a folder appears at most once per load, even if its rows form a
  // loop.
  std::unordered_set<uint32_t> visited_;
  TTreeMessageIds* ids_;
};

}  // namespace

std::string ClientFolderOf(std::string_view program_folder) {
  std::string_view p = program_folder;
  // One closing "\" is dropped first, otherwise the cut would return the same folder. A name with
  // no other "\" gives an empty string.
  if (!p.empty() && p.back() == '\\') p.remove_suffix(1);
  const size_t cut = p.rfind('\\');
  return cut == std::string_view::npos ? std::string() : std::string(p.substr(0, cut + 1));
}

namespace {

void Load(TVectorTree& tree, uint32_t folder_id, const std::string& db_name, const std::string& client_folder,
          TTreeMessageIds* ids) {
  Tsqlite* db = tree.services.sqlite;
  if (!db || !tree.root) return;
  // Closes the connection on each way out from here, including a failed open and an exception
  // during the load.
  struct Closer {
    Tsqlite* db;
    ~Closer() { db->Close(); }
  } closer{db};
  // A connection that is already open is used as it stands; db_name then only labels the nodes. It
  // is closed afterwards all the same.
  if (!db->Db) db->Open(db_name);
  if (!db->Db) return;
  Loader(tree, *db, db_name, client_folder, ids).Root(*tree.root, folder_id);
}

}  // namespace

void LoadTreeSQL(TVectorTree& tree, uint32_t folder_id, const std::string& db_name,
                 const std::string& client_folder) {
  Load(tree, folder_id, db_name, client_folder, nullptr);
}

void LoadTreeSQL(TVectorTree& tree, uint32_t folder_id, const std::string& db_name, const std::string& client_folder,
                 TTreeMessageIds& ids) {
  Load(tree, folder_id, db_name, client_folder, &ids);
}

// Works on the caller's open connection and leaves it open. Each call starts with an empty set of
// met folders and counts its folder as level 1.
void LoadTreeRSQL(TVectorTree& tree, TFolderList& parent_list, uint32_t folder_id, const std::string& db_name,
                  Tsqlite& db, const std::string& client_folder) {
  Loader(tree, db, db_name, client_folder).Folder(parent_list, folder_id, 1);
}

}  // namespace archiver
