// The archive run's folder tree: the folders of the archive manager's
// working copy of the client's database, with every folder's messages that
// may be archived (narch = 0), loaded into the client's tree model. While it
// loads, message folders of the old flat layout (data\files\<referens>\) of
// the client are moved into the per-folder, per-day one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/vector_tree.h"

namespace archiver {

// The client's folder (the parent of the archive manager's folder): the
// program folder cut after its last "\" ("\a\client\PelmoraArchive\" gives
// "\a\client\").
std::string ClientFolderOf(std::string_view program_folder);

// Loads folder `folder_id` of the database `db_name` (relative to the folder
// the connection tree.services.sqlite opens below) into tree.root, and its
// sub-folders below it; closes the database. client_folder: "<client>\",
// where the message files lie. A flat message folder is moved under
// tree.services.lock (when set), taken for that move only.
void LoadTreeSQL(TVectorTree& tree, uint32_t folder_id, const std::string& db_name,
                 const std::string& client_folder);

// The message ids of each loaded folder, by folder id.
using TTreeMessageIds = std::unordered_map<uint32_t, std::vector<uint32_t>>;
// The same load keeping no message records: the folders, and each folder's
// message ids in `ids` (the archive run needs no more, and its memory then
// stays the same whatever the size of the database).
void LoadTreeSQL(TVectorTree& tree, uint32_t folder_id, const std::string& db_name,
                 const std::string& client_folder, TTreeMessageIds& ids);

// One folder with its messages and, recursively, its sub-folders, appended
// to parent_list; a folder whose row cannot be read gives no node.
void LoadTreeRSQL(TVectorTree& tree, TFolderList& parent_list, uint32_t folder_id, const std::string& db_name,
                  Tsqlite& db, const std::string& client_folder);

}  // namespace archiver
