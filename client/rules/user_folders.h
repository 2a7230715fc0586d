// Folders the user or a sorting rule adds under the Inbox (role 8): made and
// removed in the tree model and in folders_tbl of the main database, under
// the database lock, and the checks that keep their names and contents safe.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct TVectorTreeStruct;
class TVectorTree;
class Tsqlite;

inline constexpr char kMainDbName[] = "data\\db_pelmora.qdb";
inline constexpr int32_t kRoleInbox = 1;
inline constexpr int32_t kRoleUserFolder = 8;

// A folder name is one path component: not empty, no "\", "/", ":" or
// control characters, not made only of dots.
bool IsFolderNameAllowed(std::string_view name);
inline constexpr const char* kBadFolderName = "Недопустимое имя папки !";

// A new role-8 node under parent: name cut to 127 bytes, database name,
// kind and images copied from the parent, index = the parent's child count.
TVectorTreeStruct* AppendFolderNode(TVectorTreeStruct& parent, std::string_view name);
// Inserts the node's folders_tbl row under parent_id and gives the node the
// row's id; false when the row was not written (the node keeps id 0).
bool InsertFolderRow(Tsqlite& db, uint32_t parent_id, TVectorTreeStruct& node);
// Takes the node out of its parent's children, frees it and renumbers the
// rest. Nothing when the node is not a child of parent.
void RemoveFolderNode(TVectorTree& tree, TVectorTreeStruct& parent, const TVectorTreeStruct* node);
// The parent of a node of the model, null for the root or a stranger.
TVectorTreeStruct* ParentOf(TVectorTree& tree, const TVectorTreeStruct* node);

// Messages of the folder in msgs_tbl of the main database (all of them,
// not only the page the model holds); the caller holds the lock.
int64_t CountFolderMessages(Tsqlite& db, uint32_t folder_id);
