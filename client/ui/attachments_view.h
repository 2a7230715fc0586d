// The attachment list's helpers: the main window lent to the store
// operations and list commands that find and copy attachments, the desktop
// opener and the folder dialog (both replaceable in tests), and the free
// name a saved attachment gets.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/list_commands.h"
#include "foundation/store_ops.h"

class Tfrm_main;

// Opens a file with the desktop's default program; false when none took it.
using TDesktopOpener = std::function<bool(const std::filesystem::path& file)>;
// Null restores the desktop's default program.
void SetDesktopOpener(TDesktopOpener opener);
bool OpenOnDesktop(const std::filesystem::path& file);

// The folder dialog: the chosen folder as a program path, empty on cancel.
using TFolderChooser = std::function<std::string(const std::string& title, const std::string& start)>;
void SetFolderChooser(TFolderChooser chooser);
std::string ChooseFolder(const std::string& title, const std::string& start);

// The name an attachment is saved under in folder (ending in "\"): its own
// name while no file has it, else the first "[n]name" that is free.
std::string FreeAttachmentName(const std::string& folder, const std::string& name);

// The main window as the store operations and the list commands see it.
class TAttachmentHost : public IStoreWindow, public IListCommandsWindow, public IStorePrompter {
 public:
  explicit TAttachmentHost(Tfrm_main& window);

  TVectorTree& Tree;
  TStoreOps Store;
  TListCommands Commands;

  // ---- ILogPane ----
  int LogPaneLineCount() const override;
  void DeleteFirstLogPaneLines(int count) override;
  void AppendLogPaneLine(std::string_view text, TColor color, int style) override;
  // ---- IStoreWindow ----
  bool Ready() const override;
  bool DbIdle() const override { return idle_; }
  void SetDbIdle(bool idle) override { idle_ = idle; }
  bool ArchRunning() const override;
  TVectorTreeStruct* ShownFolder() override;
  int CurrentPage() const override;
  int SortColumn() const override;
  int ListRowCount() const override;
  void SetListRowCount(int count) override;
  std::vector<int> SelectedRows() const override;
  void ClearSelection() override;
  void SelectAndFocusRow(int row) override;
  void DeleteListRow(int row) override;
  void BeginListUpdate() override {}
  void EndListUpdate() override { RepaintList(); }
  void FocusList() override;
  void RepaintTree() override;
  void ClearAttachments() override;
  void UpdateListView(int page) override;
  void DeleteFromServer() override {}
  void SetErrLabel1(const std::string&) override {}
  void SetGaugeMaximum(int maximum) override;
  void SetGaugePosition(int position) override;
  void SetStatusPanel(int panel, const std::string& text) override;
  void SetPage(int index) override;
  void SetHourglass(bool) override {}
  void SetStopEnabled(bool enabled) override;
  // ---- IListCommandsWindow ----
  void RepaintListRow(int) override { RepaintList(); }
  void RepaintList() override;
  void BeginAttachmentUpdate() override;
  void EndAttachmentUpdate() override;
  void ShowAttachmentHeaders() override;
  void AddAttachment(const std::string& caption, const std::string& name, const std::string& size,
                     int image) override;
  int GetIconIndex(const std::string& file_name) override;
  void StopAutoSendTimer() override;
  // ---- IStorePrompter ----
  void ShowMessage(const std::string& text) override;
  void ErrorBox(const std::string& text, const std::string& caption) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;

 private:
  Tfrm_main& w_;
  bool idle_ = true;
};
