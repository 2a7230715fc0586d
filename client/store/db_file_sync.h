// Bringing the message database and the tree of message files under
// data\files\ back together: rows whose package file is found nowhere in
// the tree are deleted, and package files that no row of the main database
// or of a connected archive database knows are registered as received
// messages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/message_registrar.h"
#include "store/message_store.h"
#include "foundation/vector_tree.h"

// One entry of the two lists the reconciliation compares.
struct TSync {
  // Database list: msgs_tbl.id of a main-database row, 0 for a row of an
  // archive database. File list: 0 until matched.
  int32_t id = 0;
  // Database list: the row's referens. File list: the name of the
  // directory that holds the file.
  std::string name;
  std::string path;  // file list: the package file's program path
  uint8_t matched = 0;
};

// Appends an entry for every package file ("*.cms", regular files only)
// below the directory (a program path ending in "\"). Symbolic links are
// never followed and folders whose names begin with "." are passed over.
// False when a part of the tree could not be read (the directory itself
// missing, a folder that does not open or list, a tree deeper than any
// store's); what was found stays in the list.
bool FindAllFiles(const std::string& dir, std::vector<TSync>& list);

class TDbFileSync {
 public:
  // The store's tree lends the database lock; the store moves and deletes
  // registered messages, shows the run and asks; registrar registers the
  // packages found (the exchange engine's SaveFileToDB).
  TDbFileSync(TMessageStore& store, IMessageRegistrar& registrar);

  // Interactive (the menu command) asks first and does nothing while user
  // operations are not allowed; unattended (the archive manager's
  // "arch:sync") asks nothing and does not start then either.
  void SyncDBWithFiles(bool unattended);
  // The callers' frame: SynchIsRunning is 1, and saved, while the run lasts.
  void RunMarked(bool unattended);

 private:
  void Run();
  // Reads id and referens of every msgs_tbl row; false when they could not
  // be read completely.
  static bool ReadRows(Tsqlite& db, bool main, std::vector<TSync>& list);
  void Register(const TSync& file, const std::string& files_root);

  TVectorTree& tree_;
  TMessageStore& store_;
  IMessageRegistrar& registrar_;
};
