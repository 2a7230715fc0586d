// The reconciliation of the message database with the message files on a
// work folder of 100,000 rows and 100,000 package files (one message
// directory each, spread over 100 day folders of the Inbox), every file
// with its row: the whole unattended run (read the rows, walk the tree,
// match the names) and the walk alone. Matching pairwise would compare
// about 10^10 pairs of names.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/db_lock.h"
#include "foundation/settings.h"
#include "foundation/sqlite.h"
#include "foundation/vector_tree.h"
#include "platform/paths.h"
#include "store/db_file_sync.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDb[] = "data\\db_pelmora.qdb";
constexpr int kMessages = 100000;

struct Prompter : IStorePrompter {
  void ShowMessage(const std::string&) override {}
  void ErrorBox(const std::string&, const std::string&) override {}
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
};

// Every file has its row: nothing is ever registered.
struct NoRegistrar : IMessageRegistrar {
  int calls = 0;
  std::unique_ptr<TRecord> SaveFileToDB(const std::string&, TVectorTreeStruct*, int, const std::vector<std::string>*,
                                        bool, uint32_t, const std::string*) override {
    ++calls;
    return nullptr;
  }
};

struct World {
  fs::path work;
  TPReg reg;
  std::unique_ptr<Tsqlite> db;
  TDbLock lock;
  Prompter prompter;
  NoRegistrar registrar;
  std::unique_ptr<TVectorTree> tree;
  std::unique_ptr<TMessageStore> store;
  std::unique_ptr<TDbFileSync> sync;

  World() {
    work = fs::temp_directory_path() / "pelmora-bench-sync";
    fs::remove_all(work);
    fs::create_directories(work / "data");
    reg.appDir = platform::program_name(fs::canonical("/proc/self/exe").parent_path().parent_path() / "app") + "/";
    reg.workDir = platform::program_name(work) + "/";
    PReg = &reg;
    db = std::make_unique<Tsqlite>();
    db->CheckTables(kDb);
    db->Exec("begin");
    db->Exec(
        "with recursive n(v) as (select 1 union all select v + 1 from n where v < ?) "
        "insert into msgs_tbl (parentid, referens, datecreate) select 4, printf('%032d', v), "
        "1700000000 + (v % 100) * 86400 from n",
        {kMessages});
    db->Exec("commit");
    db->Close();
    const fs::path inbox = platform::store_disk_path(reg.workDir + "data\\files\\Входящие\\");
    for (int v = 1; v <= kMessages; ++v) {
      char ref[40];
      std::snprintf(ref, sizeof ref, "%032d", v);
      const fs::path dir = inbox / ("day" + std::to_string(v % 100)) / ref;
      fs::create_directories(dir);
      std::ofstream(dir / (std::string(ref) + ".cms")) << "package";
    }
    tree = std::make_unique<TVectorTree>(nullptr, nullptr, TTreeServices{db.get(), &lock, nullptr, nullptr});
    store = std::make_unique<TMessageStore>(*tree, prompter);
    sync = std::make_unique<TDbFileSync>(*store, registrar);
  }
  ~World() {
    PReg = nullptr;
    fs::remove_all(work);
  }
};

World& TheWorld() {
  static World* w = new World;  // kept for the run
  PReg = &w->reg;
  return *w;
}

void BM_SyncDBWithFiles(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) w.sync->SyncDBWithFiles(true);
  if (w.registrar.calls) state.SkipWithError("a file was taken for unregistered");
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_FindAllFiles(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    std::vector<TSync> files;
    FindAllFiles(w.reg.workDir + "data\\files\\", files);
    if (files.size() != static_cast<size_t>(kMessages)) state.SkipWithError("files missing");
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_SyncDBWithFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FindAllFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
