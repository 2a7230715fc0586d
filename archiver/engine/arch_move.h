// Moving messages into an archive: the walk of the archive run over the
// folders below "Документы" of the backup copy of the client's database. It
// copies every folder row into the archive database, decides message by
// message what is archived, packs each archived message's files into the
// run's packed data container, copies its rows and notes it in the clear
// list. It never changes the client's database or files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Tsqlite;
class TVectorTree;

namespace archiver {

class ArchWindow;

// One archived message of the clear list, as the clear-job file carries it.
struct Tsdel {
  static constexpr size_t kReferensField = 36;  // holds at most 35 characters
  uint32_t folderId = 0;
  uint32_t messageId = 0;
  uint32_t dateCreate = 0;
  char referens[kReferensField] = {};
};

// The clear list of the process, in the order messages were archived. The
// run empties it before the walk and after writing the clear-job file.
std::vector<Tsdel>& SdelList();

// The run's counters and their label positions.
struct TArchCounters {
  static constexpr int kPackedLabel = 27;
  static constexpr int kFailedLabel = 30;
  static constexpr int kProcessedLabel = 31;
  static constexpr int kSkippedLabel = 36;
  int processed = 0;
  int packed = 0;
  int failed = 0;
  int skipped = 0;
  // The run's total (label 31 shows "processed/total"); below 0 unknown.
  int total = -1;
};

// What one walk works on. Folders are program paths ending with "\".
struct TArchRun {
  Tsqlite* backup = nullptr;   // open on the backup copy of the client's database
  Tsqlite* archive = nullptr;  // open on the archive database (its root row made)
  TVectorTree* tree = nullptr; // the tree of the working copy
  ArchWindow* window = nullptr;
  std::string clientFolder;    // "<client>\", where the message files lie
  std::string stagingFolder;   // each packed file is copied here first
  std::string shareFolder;     // a shared message folder's files are gathered here
  bool archErr = false;        // archive the Errors folder
  bool archUnread = false;     // archive unread incoming messages
  uint64_t volumeLimit = 524288000;  // a container volume's size limit (common::kDatVolumeLimit)
  TArchCounters counters;
};

// Folder roles (tree ids).
inline constexpr int kRoleInbox = 1;
inline constexpr int kRolePrepared = 2;
inline constexpr int kRoleSent = 3;
inline constexpr int kRoleDocuments = 6;
inline constexpr int kRoleArchiveRoot = 7;
inline constexpr int kRoleUserFolder = 8;
inline constexpr int kRoleErrors = 10;

// Walks the folders whose parent is source_parent_id (and their sub-folders),
// copying them below archive_parent_id. container: the run's container
// volume, updated when a new volume begins. True when every folder and
// message was handled without an error.
bool MoveAllToArch(TArchRun& run, uint32_t archive_parent_id, uint32_t source_parent_id, std::string& container);

}  // namespace archiver
