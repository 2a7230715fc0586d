// What changed in the stored messages, told by their owner (TMessageStore)
// after it changed the database, the message folders and the tree model.
// Rows are positions in a folder's loaded records, as the folder's list
// shows them. Every call has an empty default, so an observer takes only
// the news it shows.
#pragma once
#include <vector>

struct TVectorTreeStruct;

class IStoreObserver {
 public:
  virtual ~IStoreObserver() = default;
  // Rows were added to a folder's records (first, count).
  virtual void RowsAdded(TVectorTreeStruct* folder, int first, int count) { (void)folder, (void)first, (void)count; }
  // Rows went from a folder; positions before the removal, ascending.
  virtual void RowsRemoved(TVectorTreeStruct* folder, const std::vector<int>& rows) { (void)folder, (void)rows; }
  // Rows of a folder changed in place; none listed: the folder's records
  // were read again and any row may differ, their number too.
  virtual void RowsChanged(TVectorTreeStruct* folder, const std::vector<int>& rows) { (void)folder, (void)rows; }
  // The message counts of folders changed (unread, total).
  virtual void FolderCountsChanged() {}
  // A folder was added, renamed or removed.
  virtual void FolderAdded(TVectorTreeStruct* folder) { (void)folder; }
  virtual void FolderRenamed(TVectorTreeStruct* folder) { (void)folder; }
  virtual void FolderRemoved(TVectorTreeStruct* folder) { (void)folder; }
};
