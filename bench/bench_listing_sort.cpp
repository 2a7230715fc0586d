// Sorting a 10,000-entry listing by two keys, as the stores do for callers.
#include <benchmark/benchmark.h>

#include <random>

#include "store/listing_lines.h"

namespace {

// The fixed seed gives the same listing in every run. Names come from 100,000 possible numbers, so
// some may repeat.
quenby::TarnelList make_listing(size_t n) {
  std::mt19937 rng(42);
  quenby::TarnelList list;
  for (size_t i = 0; i < n; ++i) {
    auto e = std::make_unique<quenby::TarnelEntry>();
    e->name = "msg" + std::to_string(rng() % 100000) + ".cms";
    e->mtime = 1700000000 + rng() % 1000000;
    e->size = rng() % 5000000;
    e->priority = 1 + rng() % 5;
    list.push_back(std::move(e));
  }
  return list;
}

void BM_SortTwoKeys(benchmark::State& state, const char* keys) {
  quenby::TarnelList base = make_listing(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    quenby::TarnelList copy;
    // listing_sort reorders the list it is given, so each pass gets a deep copy in the original
    // order; without it, later passes would sort sorted input. The copying is done with the timer
    // paused.
    for (const auto& e : base) copy.push_back(std::make_unique<quenby::TarnelEntry>(*e));
    state.ResumeTiming();
    quenby::listing_sort(copy, keys);
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK_CAPTURE(BM_SortTwoKeys, time_then_name, "TN")->Arg(10000);
BENCHMARK_CAPTURE(BM_SortTwoKeys, priority_then_size, "Ps")->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
