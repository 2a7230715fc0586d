// A temporary work folder with stored messages on disk and in the database,
// the tree model loaded from it and recording stand-ins for the main
// window's parts the store operations use.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/code_pages.h"
#include "foundation/message_path.h"
#include "foundation/store_ops.h"
#include "foundation/testing/tree_world.h"
#include "platform/paths.h"

namespace tree_fakes {

// Setters write the public fields the getters read back, while commands such as SetPage or
// DeleteFromServer append to a vector or raise a counter. A test therefore sets the fields, runs
// an operation and compares what was recorded.
struct FakeStoreWindow : IStoreWindow {
  bool ready = true, db_idle = true, arch_running = false;
  TVectorTreeStruct* shown = nullptr;
  int current_page = -1, sort_column = 1, rows = 0;
  std::vector<int> selected;
  std::vector<int> deleted_rows, pages, list_views;
  std::vector<std::string> pane, err_labels;
  std::vector<int> gauge_max, gauge_pos;
  // Because panel2 starts non-empty, a panel that was cleared can be told from one that was not
  // touched.
  std::string panel0, panel2 = "x";
  int server_deletes = 0, attachment_clears = 0, focused = -1;
  bool hourglass = false, stop_enabled = false;

  int LogPaneLineCount() const override { return static_cast<int>(pane.size()); }
  // The count must lie between 0 and pane.size(), as erasing past the end is undefined behaviour.
  void DeleteFirstLogPaneLines(int count) override { pane.erase(pane.begin(), pane.begin() + count); }
  void AppendLogPaneLine(std::string_view text, TColor, int) override { pane.emplace_back(text); }
  bool Ready() const override { return ready; }
  bool DbIdle() const override { return db_idle; }
  void SetDbIdle(bool idle) override { db_idle = idle; }
  bool ArchRunning() const override { return arch_running; }
  TVectorTreeStruct* ShownFolder() override { return shown; }
  int CurrentPage() const override { return current_page; }
  int SortColumn() const override { return sort_column; }
  int ListRowCount() const override { return rows; }
  void SetListRowCount(int count) override { rows = count; }
  std::vector<int> SelectedRows() const override { return selected; }
  void ClearSelection() override { selected.clear(); }
  // Replaces the whole selection with this one row; the row is not checked against rows.
  void SelectAndFocusRow(int row) override {
    selected = {row};
    focused = row;
  }
  // Indices are recorded as they stood at the call: with 3 rows, deleting 2 and then 0 leaves
  // deleted_rows {2, 0} and rows 1. The selection is not shifted or trimmed.
  void DeleteListRow(int row) override {
    deleted_rows.push_back(row);
    --rows;
  }
  void BeginListUpdate() override {}
  void EndListUpdate() override {}
  void FocusList() override {}
  void RepaintTree() override {}
  void ClearAttachments() override { ++attachment_clears; }
  void UpdateListView(int page) override { list_views.push_back(page); }
  void DeleteFromServer() override { ++server_deletes; }
  void SetErrLabel1(const std::string& text) override { err_labels.push_back(text); }
  void SetGaugeMaximum(int maximum) override { gauge_max.push_back(maximum); }
  void SetGaugePosition(int position) override { gauge_pos.push_back(position); }
  // Panel 0 goes to panel0; any other number overwrites panel2.
  void SetStatusPanel(int panel, const std::string& text) override { (panel == 0 ? panel0 : panel2) = text; }
  void SetPage(int index) override { pages.push_back(index); }
  void SetHourglass(bool on) override { hourglass = on; }
  void SetStopEnabled(bool enabled) override { stop_enabled = enabled; }
};

// Notices and error boxes share messages in call order, with box titles dropped. Each question
// gets the same preset answer.
struct FakePrompter : IStorePrompter {
  bool answer = true;
  std::vector<std::string> messages, questions;
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ErrorBox(const std::string& text, const std::string&) override { messages.push_back(text); }
  bool AskYesNo(const std::string& text, const std::string&) override {
    questions.push_back(text);
    return answer;
  }
};

// Returns the preset choice, null unless a test sets it, and keeps the documents folder passed in
// the latest call.
struct FakePicker : IFolderPicker {
  TVectorTreeStruct* choice = nullptr;
  TVectorTreeStruct* documents = nullptr;
  TVectorTreeStruct* PickFolder(TVectorTree&, TVectorTreeStruct* docs) override {
    documents = docs;
    return choice;
  }
};

// Folder ids of the seeded database.
inline constexpr uint32_t kInbox = 4, kPrepared = 5, kSent = 6, kDeleted = 7;

class StoreWorld : public TreeWorld {
 public:
  // ops is built from the inherited tree and from store_window and prompter, so those two must
  // stay declared before ops. The folder tree is loaded last, once everything it needs exists.
  StoreWorld() : ops(tree, store_window, prompter) { tree.LoadTreeSQL(1, kMainDb, std::nullopt); }

  TVectorTreeStruct* Folder(uint32_t id) { return tree.FindById(id); }

  // A program path below the work folder as a disk path.
  std::filesystem::path Disk(const std::string& rel) {
    // The two parts are simply concatenated; no separator is added between them.
    return platform::store_disk_path(world.reg().workDir + rel);
  }
  std::string Dir(uint32_t folder, int64_t datecreate, const std::string& referens) {
    // The folder's name is read without a null check, so the id must belong to a folder of the
    // loaded tree.
    return MessageDirOf(world.reg().workDir, "", Folder(folder)->name, datecreate, referens);
  }
  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete when Write
    // returns. Existing content is replaced.
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string Read(const std::filesystem::path& file) {
    // A file that cannot be opened yields an empty string, the same as an empty file.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A message with its package and attachments (Windows-1251 names) on
  // disk and in files_tbl; af as given.
  uint32_t Store(uint32_t folder, unsigned ref, int64_t datecreate, const std::vector<std::string>& files,
                 int af = 0) {
    uint32_t id = 0;
    WithDb(kMainDb, [&](Tsqlite& db) {
      id = Add(db, folder, Ref(ref), "s", datecreate);
      // Add has no parameter for af, so it is set by a second statement once the row's id is
      // known.
      db.Exec("update msgs_tbl set af=? where id=?", {af, id});
      for (const std::string& f : files)
        db.Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,1)", {id, Cp1251ToUtf8(f)});
    });
    const std::string dir = Dir(folder, datecreate, Ref(ref));
    Write(platform::store_disk_path(dir + Ref(ref) + ".cms"), "package");
    // The content is derived from the name: "a.txt" holds "data:a.txt", 10 bytes, although its row
    // in files_tbl gives fsize as 1. Tests must not expect the two sizes to agree.
    for (const std::string& f : files) Write(platform::store_disk_path(dir + f), "data:" + f);
    return id;
  }

  // parentid, af, datesend of a row; parentid -1 without a row.
  struct Row {
    long long parentid = -1, af = 0, datesend = 0;
  };
  Row RowOf(uint32_t id) {
    Row r;
    WithDb(kMainDb, [&](Tsqlite& db) {
      sqlite3_stmt* s = nullptr;
      db.Prepare(s, "select parentid, af, datesend from msgs_tbl where id=?", {id});
      if (db.Step(s) == SQLITE_ROW) r = {db.sqlite3_column_int(s, 0), db.sqlite3_column_int(s, 1), db.sqlite3_column_int(s, 2)};
      // The statement has to be finalized before WithDb closes the database, since sqlite3_close
      // refuses while a statement is outstanding.
      db.Finalize(s);
    });
    return r;
  }

  // Shows a folder with its records loaded and the given rows selected.
  void Show(uint32_t folder, std::vector<int> rows) {
    store_window.shown = Folder(folder);
    // Loading must come before the row count below, which is taken from the folder's loaded
    // messages.
    tree.ReloadNode(store_window.shown, -1, 0, 1);
    store_window.rows = static_cast<int>(store_window.shown->messages.size());
    store_window.selected = std::move(rows);
  }

  // Matches a part of any single log line, not the whole line.
  bool Logged(const std::string& text) const {
    for (const std::string& line : world.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  FakeStoreWindow store_window;
  FakePrompter prompter;
  TStoreOps ops;
};

}  // namespace tree_fakes
