// The client's folder tree on a generated database of 100,000 messages,
// 300,000 recipients and 50,000 confirmations in 20 folders: start-up load,
// first pages of a 1,000- and a 20,000-message folder, and a subject search,
// each with and without the parentid indexes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "foundation/db_lock.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDb[] = "data\\db_pelmora.qdb";

// Two fixed columns whose tags are the index plus one: column 0 has tag 1, column 1 has tag 2.
struct Columns : IListColumns {
  int ColumnCount() const override { return 2; }
  int ColumnTag(int c) const override { return c + 1; }
  std::string ColumnCaption(int c) const override { return c == 0 ? "Кому" : "Тема"; }
  void AddColumn(const std::string&, int, int) override {}
};

struct Window : IMessageListWindow {
  // Left writable so that Reload can set the search; the tree receives a copy through SearchPanel.
  TSearchPanel panel;
  TSearchPanel SearchPanel() const override { return panel; }
  int SortDirection() const override { return 0; }
  int CurrentPage() const override { return -1; }
  void SetCurrentPage(int) override {}
  int PageButtonCount() const override { return 0; }
  IPageButton* PageButton(int) override { return nullptr; }
  IPageButton* CreatePageButton(const std::string&, int, int, int, int, int) override { return nullptr; }
  void SetErrLabel(const std::string&) override {}
  void RefreshList(int) override {}
};

struct World {
  fs::path work;
  TPReg reg;
  std::unique_ptr<Tsqlite> db;
  TDbLock lock;
  Window window;
  Columns columns;

  explicit World(bool indexes) {
    // Each variant has a folder of its own, so both Worlds can exist in one process.
    work = fs::temp_directory_path() / (indexes ? "pelmora-bench-idx" : "pelmora-bench-noidx");
    fs::remove_all(work);
    fs::create_directories(work / "data");
    reg.appDir = platform::program_name(fs::canonical("/proc/self/exe").parent_path().parent_path() / "app") + "/";
    reg.workDir = platform::program_name(work) + "/";
    PReg = &reg;
    db = std::make_unique<Tsqlite>();
    Tsqlite& sqlite = *db;
    sqlite.CheckTables(kDb);
    sqlite.Exec("begin");
    sqlite.Exec(
        "with recursive n(v) as (select 1 union all select v + 1 from n where v < 20) "
        "insert into folders_tbl (parentid, name, havefiles, treeid, treestate, imgid, simgid) "
        "select 2, printf('F%02d', v), 1, 8, 0, 0, 0 from n");
    // The case expression spreads the rows: v up to 20000 goes to F01, the next 1000 to F02, and
    // the remaining 79000 over F03 to F20 by v % 18. For example v = 21001 leaves 13 and lands in
    // F16. The folders must already be there, since their ids are looked up by name.
    sqlite.Exec(
        "with recursive n(v) as (select 1 union all select v + 1 from n where v < 100000) "
        "insert into msgs_tbl (parentid, referens, send_from, comment, datecreate, read) select "
        "(select id from folders_tbl where name = printf('F%02d', case when v <= 20000 then 1 when v <= 21000 "
        "then 2 else 3 + v % 18 end)), printf('%032d', v), 'C=KZ;O=org;CN=user' || (v % 500), "
        "'subject ' || (v * 7919 % 100000), 1700000000 + v, v % 3 from n");
    // Joining with k = 1, 2, 3 gives every message three rows: id 5 gets r5, r10 and r15.
    sqlite.Exec(
        "insert into rcp_tbl (parentid, rcpname) select id, 'C=KZ;O=org;CN=r' || ((id * k) % 1000) from msgs_tbl, "
        "(select 1 as k union all select 2 union all select 3)");
    sqlite.Exec("insert into conf_tbl (parentid, confdate) select id, 1700000000 + id from msgs_tbl where id % 2 = 0");
    sqlite.Exec("commit");
    // Dropped only after the fill, so both databases hold the same rows. The statement has no "if
    // exists", so all four indexes must have been created by then.
    if (!indexes)
      for (const char* t : {"msgs", "rcp", "conf", "files"})
        sqlite.Exec(std::string("drop index ") + t + "_tbl_parent_idx");
    sqlite.Close();
  }
  ~World() {
    PReg = nullptr;
    fs::remove_all(work);
  }
};

// The flag serves as the array index, 0 or 1. PReg is set on every call because the previous
// benchmark may have used the other World, with a different work folder.
World& TheWorld(bool indexes) {
  static World* worlds[2] = {};
  World*& w = worlds[indexes];
  if (!w) w = new World(indexes);  // kept for the run
  PReg = &w->reg;
  return *w;
}

// The timing covers the tree's construction and destruction as well as the load.
void BM_LoadTreeSQL(benchmark::State& state) {
  World& w = TheWorld(state.range(0));
  for (auto _ : state) {
    TVectorTree tree(nullptr, &w.columns, {w.db.get(), &w.lock, &w.window, nullptr});
    tree.LoadTreeSQL(1, kDb, std::nullopt);
    benchmark::DoNotOptimize(tree.CountMessages());
  }
}

void Reload(benchmark::State& state, const char* folder, const std::string& search) {
  World& w = TheWorld(state.range(0));
  TVectorTree tree(nullptr, &w.columns, {w.db.get(), &w.lock, &w.window, nullptr});
  tree.LoadTreeSQL(1, kDb, std::nullopt);
  TVectorTreeStruct* node = nullptr;
  // Looks only among the children of the root's first child. The name has to be one of the
  // generated folders, or node stays null.
  for (auto& c : tree.root->children[0]->children)
    if (c->name == folder) node = c.get();
  // The window belongs to the shared World, so the panel is reset first; otherwise the search of
  // an earlier benchmark would carry over. The check box is on only when there is a search text.
  w.window.panel = {};
  w.window.panel.FilterInput = search;
  w.window.panel.CheckBox3 = !search.empty();
  for (auto _ : state) {
    tree.ReloadNode(node, -1, 1, 1);
    benchmark::DoNotOptimize(node->messages.size());
  }
}

void BM_ReloadNode1000ByRecipient(benchmark::State& state) { Reload(state, "F02", ""); }
void BM_ReloadNode20000(benchmark::State& state) { Reload(state, "F01", ""); }
void BM_ReloadNode20000SubjectSearch(benchmark::State& state) { Reload(state, "F01", "subject 12"); }

// Each benchmark runs first with the indexes and then without, so the two results stand next to
// each other.
BENCHMARK(BM_LoadTreeSQL)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReloadNode1000ByRecipient)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadNode20000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReloadNode20000SubjectSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
