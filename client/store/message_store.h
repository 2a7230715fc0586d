// TMessageStore: the one owner of the stored messages. A stored message
// lives in its database rows, its message directory and its record in the
// tree model; the owner keeps the three in step under the database lock:
// removing, moving, restoring and fetching messages, the read and archive
// marks, the delivery state, the attachment names, packing the database
// and bringing database and files back together (store/db_file_sync.h).
//
// It tells what changed through one IStoreObserver, shows a long
// operation's progress through one IRunView and asks its questions through
// IStorePrompter. The commands get the folder and the rows they work on as
// arguments; the window's list, tree and attachment panes observe the
// outcome. The exchange runs and the window's commands call it directly.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/sqlite.h"
#include "foundation/store_dirs.h"
#include "foundation/vector_tree.h"
#include "store/run_view.h"
#include "store/store_observer.h"

// Message boxes and questions; tests answer them.
class IStorePrompter {
 public:
  virtual ~IStorePrompter() = default;
  virtual void ShowMessage(const std::string& text) = 0;
  // A system-modal error box.
  virtual void ErrorBox(const std::string& text, const std::string& caption) = 0;
  // A system-modal Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
};

// The folder picker: shows the tree from documents and answers the folder
// chosen with OK, or null.
class IFolderPicker {
 public:
  virtual ~IFolderPicker() = default;
  virtual TVectorTreeStruct* PickFolder(TVectorTree& tree, TVectorTreeStruct* documents) = 0;
};

// The messages a command works on: a folder and rows of its loaded records.
struct TStoreSelection {
  TVectorTreeStruct* folder = nullptr;
  std::vector<int> rows;  // ascending
  int sortColumn = 1;     // tag of the column the folder's records are sorted by
};

// One row of a message's attachment list.
struct TAttachmentRow {
  std::string caption;  // the row number, from "1"
  std::string name;     // Windows-1251
  std::string size;     // by the SizeView setting
};

class TMessageStore {
 public:
  // The tree's services lend the main connection and the database lock.
  TMessageStore(TVectorTree& tree, IStorePrompter& prompter);

  TVectorTree& Tree() { return tree_; }
  IStorePrompter& Prompter() { return prompter_; }
  // Null: nothing shown, nobody told.
  void SetRunView(IRunView* view);
  void SetObserver(IStoreObserver* observer);
  IRunView& RunView() { return *view_; }
  // Whether user operations are allowed now, and whether the archive
  // manager's clear jobs are being applied (no store command then).
  void SetGate(std::function<bool()> ready, std::function<bool()> arch_running);
  bool Ready() const;
  bool ArchRunning() const;
  // Clear while a command works on the database.
  bool DbIdle() const { return idle_; }
  void SetDbIdle(bool idle) { idle_ = idle; }

  // ---- Moving and removing ----
  void RemoveMessage(uint32_t id, uint32_t folder_id, int64_t datecreate, const std::string& referens,
                     const std::string& folder_name);
  // target_id below 0 deletes for good; a move needs its source folder.
  void MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source,
                   bool remove_files, int64_t send_time);
  // Moves the rows into Deleted, or out of Deleted for good. In a server
  // folder (home directory, boards) the rows are the server's:
  // delete_on_server deletes them there. Returns the row to select
  // afterwards (the first one deleted while it still exists), else -1.
  int DeleteMessages(const TStoreSelection& selection, const std::function<void()>& delete_on_server = {});
  // Moves the rows of Deleted back where they came from (Inbox when that
  // folder is gone).
  void RestoreMessages(const TStoreSelection& selection);
  // Deletes every message of Deleted for good, after the question.
  void EmptyDeleted();
  // Moves the rows into the folder the picker chooses below Documents.
  void MoveMessagesTo(const TStoreSelection& selection, IFolderPicker& picker);

  // ---- The user's folders ----
  // A folder of the user below parent (its database, state and images),
  // added to the model, the observer told, then its folders_tbl row
  // written; null without a parent. The row's id is the folder's (0 when
  // the row was not written).
  TVectorTreeStruct* AddFolder(TVectorTreeStruct* parent, const std::string& name);
  void RenameFolder(TVectorTreeStruct* folder, const std::string& name);
  // Takes the folder (a child of parent) out of the model, the observer told
  // first, and deletes its row; false when it is not parent's child.
  bool RemoveFolder(TVectorTreeStruct* parent, TVectorTreeStruct* folder);

  // The list's layout kept in a folder's folders_tbl row (on the folder's
  // database): its sort ("tag direction"), its column order and widths
  // ("n;n;...").
  enum class TFolderLayout { Sort, Order, Widths };
  void StoreFolderLayout(const TVectorTreeStruct* folder, TFolderLayout which, const std::string& text);
  // A message opened from the list: its row (on the folder's database) and
  // its record are read.
  void MarkOpened(const TVectorTreeStruct* folder, TRecord& record);

  // ---- Fetching ----
  void GetMessageFromDB(const TRecord& record, const std::string& destination);
  // Saves one attachment of message id of folder (its database and, for an
  // archive folder, its archive's directories) at a program path.
  // 1 saved; 0 nothing at the destination, or the destination is the found
  // file; otherwise the Windows error of the copy or of reading it back.
  int GetFileFromDB(TVectorTreeStruct* folder, uint32_t id, const std::string& destination,
                    const std::string& attachment);

  // ---- Marks, attachment names and the database ----
  // The read flag (1 read, 0 unread) and the exclusion from archiving
  // (1 not archived) of the rows; the folder's database when it has one.
  void MarkRead(const TStoreSelection& selection, int value);
  void MarkArch(const TStoreSelection& selection, int value);
  // A reply (af 1) or forward (af 2) was made from the message: read 1
  // and af in its record and its row (the folder's database). False when
  // the database did not open.
  bool MarkAnswered(TVectorTreeStruct* folder, TRecord& record, int af);
  // Stores the delivery state; the current time when the database was
  // open, else 0 (also while user operations are not allowed).
  int32_t SetSign(uint32_t id, uint32_t state);
  // The message's attachment names in order, from the folder's database
  // (the main one without a folder or when it has none).
  std::vector<std::string> AttachmentNames(const TVectorTreeStruct* folder, uint32_t id);
  // The rows of the message's attachment list; none when the database did
  // not open or operations are not allowed now.
  std::optional<std::vector<TAttachmentRow>> AttachmentRows(const TVectorTreeStruct* folder, uint32_t id);
  // "Упаковать таблицы": refused while archiving; otherwise
  // stop_auto_send runs, then Pack with the session log shown.
  void PackTables(const std::function<void()>& stop_auto_send);
  // Clears the temporary folder, then VACUUM and REINDEX of the main
  // database. Does nothing while user operations are not allowed.
  void Pack();
  // The two diagnostic holds of the database lock ("Timer Lock", "Timer
  // Unlock").
  void HoldLock();
  void ReleaseLock();

 private:
  // Refuses a command while new certificates wait to be accepted.
  bool Refused();
  // Opens the main database under the lock; false (after the error text
  // and the log line) when it does not open.
  bool OpenMain();
  void CloseMain();
  void TakeOut(TVectorTreeStruct* node, size_t index, TVectorTreeStruct* to);
  // One statement of a folder row on the main database under the lock;
  // the row id inserted (0 when nothing was written).
  int64_t WriteFolderRow(const char* sql, SqlValues values);
  void GetInfo(const TVectorTreeStruct* folder, uint32_t id, std::vector<std::string>* names,
               std::vector<TAttachmentRow>* rows, bool& opened);
  // The selected rows with their records in the selection's folder.
  std::vector<std::pair<int, TRecord*>> SelectedRecords(const TStoreSelection& selection);

  TVectorTree& tree_;
  IStorePrompter& prompter_;
  TNoRunView no_view_;
  IStoreObserver no_observer_;
  IRunView* view_ = &no_view_;
  IStoreObserver* observer_ = &no_observer_;
  std::function<bool()> ready_;
  std::function<bool()> arch_running_;
  bool idle_ = true;
};
