// A temporary work folder with stored messages on disk and in the database,
// the tree model loaded from it, the store that owns them and recording
// stand-ins for its run view, observer and prompter.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/code_pages.h"
#include "foundation/message_path.h"
#include "store/message_store.h"
#include "foundation/testing/tree_world.h"
#include "platform/paths.h"

namespace tree_fakes {

// Records what the store shows and tells, and plays the list's part: the
// shown folder's rows follow what the store tells.
struct FakeStoreWindow : IRunView, IStoreObserver {
  bool ready = true, arch_running = false;
  TVectorTreeStruct* shown = nullptr;
  int current_page = -1, sort_column = 1, rows = 0;
  std::vector<int> selected;
  std::vector<int> deleted_rows, pages, list_views;
  std::vector<std::string> pane, err_labels;
  std::vector<int> gauge_max, gauge_pos;
  std::string panel0, panel2 = "x";
  int server_deletes = 0, attachment_clears = 0, count_changes = 0;
  std::vector<std::vector<int>> changed_rows;  // every RowsChanged with rows, in order
  bool hourglass = false, stop_enabled = false;

  TStoreSelection Selection() const { return {shown, selected, sort_column}; }

  // IRunView
  int LogPaneLineCount() const override { return static_cast<int>(pane.size()); }
  void DeleteFirstLogPaneLines(int count) override { pane.erase(pane.begin(), pane.begin() + count); }
  void AppendLogPaneLine(std::string_view text, TColor, int) override { pane.emplace_back(text); }
  void ShowRunPage(TRunPage page) override { pages.push_back(static_cast<int>(page)); }
  void SetWaiting(bool on) override { hourglass = on; }
  void SetStoppable(bool enabled) override { stop_enabled = enabled; }
  void SetProgressMax(int maximum) override { gauge_max.push_back(maximum); }
  void SetProgress(int position) override { gauge_pos.push_back(position); }
  void SetStatusText(int panel, const std::string& text) override { (panel == 0 ? panel0 : panel2) = text; }
  void SetErrorText(const std::string& text) override { err_labels.push_back(text); }

  // IStoreObserver: the shown folder's list is rebuilt (at its page) when
  // its records were read again, and loses the rows that went.
  void RowsRemoved(TVectorTreeStruct* folder, const std::vector<int>& gone) override {
    if (folder != shown) return;
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      deleted_rows.push_back(*it);
      --rows;
    }
    ++attachment_clears;
  }
  void RowsChanged(TVectorTreeStruct* folder, const std::vector<int>& changed) override {
    if (!changed.empty()) {
      changed_rows.push_back(changed);
      return;
    }
    if (folder != shown || !folder) return;
    rows = static_cast<int>(folder->messages.size());
    list_views.push_back(current_page);
    ++attachment_clears;
  }
  void FolderCountsChanged() override { ++count_changes; }
  // The user's folders, by name at the time of the news.
  void FolderAdded(TVectorTreeStruct* folder) override { folder_news.push_back("added " + folder->name); }
  void FolderRenamed(TVectorTreeStruct* folder) override { folder_news.push_back("renamed " + folder->name); }
  void FolderRemoved(TVectorTreeStruct* folder) override { folder_news.push_back("removed " + folder->name); }
  std::vector<std::string> folder_news;
};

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
  StoreWorld() : store(tree, prompter) {
    store.SetRunView(&store_window);
    store.SetObserver(&store_window);
    store.SetGate([this] { return store_window.ready; }, [this] { return store_window.arch_running; });
    tree.LoadTreeSQL(1, kMainDb, std::nullopt);
  }

  // The list's delete command: the store deletes the selection, the list
  // selects the row it answers.
  void Delete() {
    const int row = store.DeleteMessages(store_window.Selection(), [this] { ++store_window.server_deletes; });
    store_window.selected.clear();
    if (row >= 0) store_window.selected = {row};
  }

  TVectorTreeStruct* Folder(uint32_t id) { return tree.FindById(id); }

  // A program path below the work folder as a disk path.
  std::filesystem::path Disk(const std::string& rel) {
    return platform::store_disk_path(world.reg().workDir + rel);
  }
  std::string Dir(uint32_t folder, int64_t datecreate, const std::string& referens) {
    return MessageDirOf(world.reg().workDir, "", Folder(folder)->name, datecreate, referens);
  }
  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  static std::string Read(const std::filesystem::path& file) {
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
      db.Exec("update msgs_tbl set af=? where id=?", {af, id});
      for (const std::string& f : files)
        db.Exec("insert into files_tbl (parentid, fname, fsize) values (?,?,1)", {id, Cp1251ToUtf8(f)});
    });
    const std::string dir = Dir(folder, datecreate, Ref(ref));
    Write(platform::store_disk_path(dir + Ref(ref) + ".cms"), "package");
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
      db.Finalize(s);
    });
    return r;
  }

  // Shows a folder with its records loaded and the given rows selected.
  void Show(uint32_t folder, std::vector<int> rows) {
    store_window.shown = Folder(folder);
    tree.ReloadNode(store_window.shown, -1, 0, 1);
    store_window.rows = static_cast<int>(store_window.shown->messages.size());
    store_window.selected = std::move(rows);
  }

  bool Logged(const std::string& text) const {
    for (const std::string& line : world.lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  FakeStoreWindow store_window;
  FakePrompter prompter;
  TMessageStore store;
};

}  // namespace tree_fakes
