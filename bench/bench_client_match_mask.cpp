// The incoming-filter mask matcher on long names: a mask of 30 letters
// separated by "*" against a 10,000-character name, matching and not.
#include <benchmark/benchmark.h>

#include <string>

#include "rules/filters.h"

namespace {

std::string letters_mask() {
  std::string mask;
  for (int i = 0; i < 30; ++i) (mask += '*') += static_cast<char>('A' + i % 26);
  return mask + '*';
}

// Every letter of the mask at the very end: each "*" scans far ahead.
void BM_MatchMaskLateHit(benchmark::State& state) {
  const std::string mask = letters_mask();
  std::string text(10000 - 30, 'X');
  for (int i = 0; i < 30; ++i) text += static_cast<char>('A' + i % 26);
  for (auto _ : state) benchmark::DoNotOptimize(TFiltrRules::MatchMask(text, mask));
}
BENCHMARK(BM_MatchMaskLateHit);

// The last letter never comes: the worst case for the retries.
void BM_MatchMaskMiss(benchmark::State& state) {
  std::string mask = letters_mask();
  mask.back() = '!';
  std::string text;
  while (text.size() < 10000) text += "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  text.resize(10000);
  for (auto _ : state) benchmark::DoNotOptimize(TFiltrRules::MatchMask(text, mask));
}
BENCHMARK(BM_MatchMaskMiss);

}  // namespace

BENCHMARK_MAIN();
