// Folders the user or a sorting rule adds under the Inbox (role 8): made and
// removed in the tree model and in folders_tbl of the main database, under
// the database lock, and the checks that keep their names and contents safe.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/sort_rules.h"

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

// The folder picker's "Добавить каталог": a checked name becomes a role-8
// folder under parent in the model and in the main database (under the
// lock). Null with the refusal in message when the name is not allowed or
// the row could not be written (the model is left as it was).
TVectorTreeStruct* AddUserFolder(TVectorTree& tree, TVectorTreeStruct& parent, std::string_view name,
                                 std::string& message);
// "Удалить каталог": "" when the folder went from the model and the
// database, else the refusal (a folder an enabled rule of `sorts` targets,
// a folder with messages in the database, not a folder of role 8).
std::string DeleteUserFolder(TVectorTree& tree, TVectorTreeStruct& folder, const TSortList& sorts);
inline constexpr const char* kFolderUsedBySorting = "Выбранная папка используется сортировкой и не может быть удалена.";
inline constexpr const char* kFolderHasMessages = "Выбранная папка содержит сообщения и не может быть удалена.";
inline constexpr const char* kFolderNotDeletable = "Выбранная папка не может быть удалена.";
