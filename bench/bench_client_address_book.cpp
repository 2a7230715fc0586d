// The address book at the size of a large network: loading 10,000
// addressees and 1,000 groups with the re-sort by name, and importing
// 10,000 addressees from a ".qab" file into an empty book.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <random>

#include "foundation/settings.h"
#include "rules/address_book.h"

namespace {

namespace fs = std::filesystem;

// A temporary folder holding the work folder, the registry and the
// application folder of the settings object.
fs::path make_temp_folder() {
  char templ[] = "/tmp/bench_ab_XXXXXX";
  const fs::path dir = mkdtemp(templ);
  for (const char* sub : {"user", "machine", "app", "data"}) fs::create_directories(dir / sub);
  setenv("PELMORA_REGISTRY_ROOT", (dir / "user").c_str(), 1);
  setenv("PELMORA_MACHINE_REGISTRY_ROOT", (dir / "machine").c_str(), 1);
  setenv("PELMORA_APP_DIR", (dir / "app").c_str(), 1);
  return dir;
}

struct WorkFolder {
  fs::path dir = make_temp_folder();
  std::unique_ptr<TPReg> reg = std::make_unique<TPReg>();
  WorkFolder() {
    reg->workDir = dir.string() + "\\";
    PReg = reg.get();
  }
  ~WorkFolder() {
    PReg = nullptr;
    reg.reset();  // saves into the registry folder before it goes
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A book of n addressees with random names and groups of 20 members each.
void make_book(TAddressBook& book, int n, int groups) {
  std::mt19937 rng(7);
  for (int i = 0; i < n; ++i) {
    auto a = std::make_unique<TAddrBook>();
    a->name = "Name" + std::to_string(rng() % 100000) + " " + std::to_string(i);
    a->dn = "C=KZ;O=ORG" + std::to_string(i % 50) + ";CN=USER" + std::to_string(i);
    a->info = i % 3 ? "info " + std::to_string(i) : "";
    a->id = i;
    book.addressees.push_back(std::move(a));
  }
  for (int g = 0; g < groups; ++g) {
    auto group = std::make_unique<TGroupBook>();
    group->name = "Group " + std::to_string(g);
    group->id = g;
    for (int k = 0; k < 20; ++k) group->members.push_back(book.addressees[rng() % n].get());
    book.groups.push_back(std::move(group));
  }
}

void BM_LoadAB(benchmark::State& state) {
  WorkFolder work;
  {
    TAddressBook book;
    make_book(book, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!book.SaveAB()) state.SkipWithError("save failed");
  }
  TAddressBook book;
  for (auto _ : state) {
    book.LoadAB();
    benchmark::DoNotOptimize(book.addressees.data());
  }
  state.counters["addressees"] = static_cast<double>(book.addressees.size());
  state.counters["groups"] = static_cast<double>(book.groups.size());
}
BENCHMARK(BM_LoadAB)->Args({10000, 1000})->Unit(benchmark::kMillisecond);

void BM_ImportAB(benchmark::State& state) {
  WorkFolder work;
  const fs::path file = work.dir / "book.qab";
  {
    TAddressBook book;
    make_book(book, static_cast<int>(state.range(0)), 0);
    book.ExportAB(file);
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(work.dir / "data" / "ab.tbl");
    fs::remove(work.dir / "data" / "group.tbl");
    TAddressBook book;
    state.ResumeTiming();
    const int added = book.ImportABFile(file);
    if (added != state.range(0)) state.SkipWithError("not every addressee was added");
  }
}
BENCHMARK(BM_ImportAB)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
