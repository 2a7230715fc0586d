// Operations on stored messages: removing, moving, restoring and fetching
// them, with the directory walks every file operation of the store uses. A
// stored message lives in its database rows, its message directory and its
// record in the tree model; these keep the three in step. The main window
// forwards its members of the same names here and lends its state through
// IStoreWindow; questions and boxes go through IStorePrompter.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/main_window_helpers.h"
#include "foundation/vector_tree.h"

// The main window's state the store operations read and set.
class IStoreWindow : public ILogPane {
 public:
  virtual bool Ready() const = 0;
  virtual bool DbIdle() const = 0;
  virtual void SetDbIdle(bool idle) = 0;
  virtual bool ArchRunning() const = 0;
  // The folder selected in the tree (its node's data); null without one.
  virtual TVectorTreeStruct* ShownFolder() = 0;
  virtual int CurrentPage() const = 0;
  virtual int SortColumn() const = 0;
  // lvData: the owner-data message list.
  virtual int ListRowCount() const = 0;
  virtual void SetListRowCount(int count) = 0;
  virtual std::vector<int> SelectedRows() const = 0;  // ascending
  virtual void ClearSelection() = 0;
  virtual void SelectAndFocusRow(int row) = 0;
  virtual void DeleteListRow(int row) = 0;
  virtual void BeginListUpdate() = 0;
  virtual void EndListUpdate() = 0;  // ends the update and repaints every row
  virtual void FocusList() = 0;
  virtual void RepaintTree() = 0;
  // ListView1: cleared, its column headers hidden.
  virtual void ClearAttachments() = 0;
  virtual void UpdateListView(int page) = 0;  // Tfrm_main::UpdateListView
  virtual void DeleteFromServer() = 0;        // Tfrm_main::DeleteFromServer
  virtual void SetErrLabel1(const std::string& text) = 0;
  virtual void SetGaugeMaximum(int maximum) = 0;  // TransferGauge
  virtual void SetGaugePosition(int position) = 0;
  virtual void SetStatusPanel(int panel, const std::string& text) = 0;  // StatusBar2
  virtual void SetPage(int index) = 0;  // PageControl1: 0 message list, 1 session log
  virtual void SetHourglass(bool on) = 0;
  virtual void SetStopEnabled(bool enabled) = 0;  // Button1 "Остановить"
};

// The store operations' window where no list is shown (a program without a
// window, a benchmark): no shown folder and no rows; every list, tree and
// status call does nothing.
class TNoListStoreWindow : public IStoreWindow {
 public:
  int LogPaneLineCount() const override { return 0; }
  void DeleteFirstLogPaneLines(int) override {}
  void AppendLogPaneLine(std::string_view, TColor, int) override {}
  bool Ready() const override { return true; }
  bool DbIdle() const override { return idle_; }
  void SetDbIdle(bool idle) override { idle_ = idle; }
  bool ArchRunning() const override { return false; }
  TVectorTreeStruct* ShownFolder() override { return nullptr; }
  int CurrentPage() const override { return -1; }
  int SortColumn() const override { return 1; }
  int ListRowCount() const override { return 0; }
  void SetListRowCount(int) override {}
  std::vector<int> SelectedRows() const override { return {}; }
  void ClearSelection() override {}
  void SelectAndFocusRow(int) override {}
  void DeleteListRow(int) override {}
  void BeginListUpdate() override {}
  void EndListUpdate() override {}
  void FocusList() override {}
  void RepaintTree() override {}
  void ClearAttachments() override {}
  void UpdateListView(int) override {}
  void DeleteFromServer() override {}
  void SetErrLabel1(const std::string&) override {}
  void SetGaugeMaximum(int) override {}
  void SetGaugePosition(int) override {}
  void SetStatusPanel(int, const std::string&) override {}
  void SetPage(int) override {}
  void SetHourglass(bool) override {}
  void SetStopEnabled(bool) override {}

 private:
  bool idle_ = true;
};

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

// The disk path of a program path (Windows-1251, "\" between levels); the
// names reach the disk through the platform's one conversion.
std::filesystem::path ToWidePath(std::string_view path);

// Deletes everything below a directory (ending in "\"), which stays. Never
// follows a symbolic link: a link or special entry is unlinked itself.
void ClearDir(const std::string& dir);
// Removes a directory (ending in "\") and its subdirectories while they hold
// no files; links count as content and are never followed.
void RmIfEmpty(const std::string& dir);
// The path of the first regular file named name (exact bytes) below dir
// (ending in "\"), depth first; empty when there is none. Links and special
// entries are skipped.
std::string DoSearchTotal(const std::string& dir, const std::string& name);

// The attribute bits a directory entry shows in the log lines (lstat mode).
unsigned StoreAttributes(unsigned mode);

// Reports (total bytes, bytes copied) while a copy runs.
using CopyProgress = std::function<void(uint64_t, uint64_t)>;
// Copies a regular file (never through a link). Without replace the
// destination must not exist (183); with replace the copy goes to a
// temporary name beside it and is renamed over it, so a failure leaves an
// older destination whole. 0 or the Windows error.
unsigned CopyStoredFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                        const CopyProgress& progress = {});

class TStoreOps {
 public:
  // The tree's services lend the main connection and the database lock.
  TStoreOps(TVectorTree& tree, IStoreWindow& window, IStorePrompter& prompter);

  void RemoveMessage(uint32_t id, uint32_t folder_id, int64_t datecreate, const std::string& referens,
                     const std::string& folder_name);
  // target_id below 0 deletes for good; source null: the shown folder.
  void MoveMessage(TRecord* record, uint32_t id, int64_t target_id, TVectorTreeStruct* source,
                   bool remove_files, int64_t send_time);
  void DeleteSelected();
  void N70Click();  // restore the selected messages of Deleted
  void N40Click();  // empty Deleted
  void pmMoveToFolderClick(IFolderPicker& picker);
  void pmCopyToFolderClick() {}

  void GetMessageFromDB(const TRecord& record, const std::string& destination);
  // 1 saved; 0 nothing at the destination, or the destination is the found
  // file; otherwise the Windows error of the copy or of reading it back.
  int GetFileFromDB(uint32_t id, const std::string& destination, const std::string& attachment);

 private:
  // Refuses a command while new certificates wait to be accepted.
  bool Refused();
  // Opens the main database under the lock; false (after the error label
  // and the log line) when it does not open.
  bool OpenMain();
  void CloseMain();
  void TakeOut(TVectorTreeStruct* node, size_t index, TVectorTreeStruct* to);

  TVectorTree& tree_;
  IStoreWindow& window_;
  IStorePrompter& prompter_;
};
