// The main window as the message store shows its operations and tells what
// changed: the session log, the pages, the transfer progress, the status
// line and the stop button for the run view; the message list, the
// attachment list and the folder tree for the observer.
#pragma once
#include "store/run_view.h"
#include "store/store_observer.h"

class Tfrm_main;

class TMainStoreView : public IRunView, public IStoreObserver {
 public:
  explicit TMainStoreView(Tfrm_main& window) : w_(window) {}

  // ---- IRunView ----
  int LogPaneLineCount() const override;
  void DeleteFirstLogPaneLines(int count) override;
  void AppendLogPaneLine(std::string_view text, TColor color, int style) override;
  void ShowRunPage(TRunPage page) override;
  void SetWaiting(bool) override {}
  void SetStoppable(bool stoppable) override;
  void SetProgressMax(int maximum) override;
  void SetProgress(int position) override;
  void SetStatusText(int field, const std::string& text) override;
  // The store's failures show in the log; the error label keeps the
  // exchange's.
  void SetErrorText(const std::string&) override {}

  // ---- IStoreObserver: only the folder shown changes the list ----
  void RowsRemoved(TVectorTreeStruct* folder, const std::vector<int>& rows) override;
  void RowsChanged(TVectorTreeStruct* folder, const std::vector<int>& rows) override;
  void FolderCountsChanged() override;
  // The folder tree follows the user's folders.
  void FolderAdded(TVectorTreeStruct* folder) override;
  void FolderRenamed(TVectorTreeStruct* folder) override;
  void FolderRemoved(TVectorTreeStruct* folder) override;

 private:
  Tfrm_main& w_;
};
