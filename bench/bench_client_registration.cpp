// Registrations per second: a message from alice to three recipients with
// two small attachments registered by bob's exchange engine (rows, stored
// copy, extraction), once as an enveloped and signed package (decryption and
// signature check included) and once as a plain package of the same members
// (the crypto share left out). Needs the test PKI and slapd, as the peer
// tests do; the message folder and rows are cleared between iterations
// outside the timing.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <iostream>

#include "exchange/testing/registration_world.h"

namespace {

using namespace registration_testing;

struct BenchWorld {
  RegistrationWorld w;
  std::string error;
  bool ok = false;
  BenchWorld() {
    ok = w.Start(&error);
    if (ok) PReg->DBG = false;
  }
  void Clear() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(w.FilesDisk(), ec)) fs::remove_all(e.path(), ec);
    Tsqlite& s = *w.engine.Sqlite;
    s.Open(kMainDb);
    for (const char* t : {"msgs_tbl", "rcp_tbl", "sign_tbl", "files_tbl"}) s.Exec(std::string("delete from ") + t);
    s.Close();
    w.db.clear();
  }
};

BenchWorld& World() {
  static BenchWorld* world = new BenchWorld;  // lives to the end of the process
  return *world;
}

void Register(benchmark::State& state, int32_t flags) {
  BenchWorld& b = World();
  if (!b.ok) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  const std::vector<std::string> recipients = {kBobDn, kStoreRecipientDn, kDirectoryRecipientDn};
  const std::string pkg = b.w.Build(flags ? "crypto.cms" : "plain.cms", flags, "Отчёт",
                                    {{"a.txt", std::string(2000, 'a')}, {"b.txt", std::string(3000, 'b')}},
                                    "alice", kAliceDn, recipients);
  if (pkg.empty()) {
    state.SkipWithError("the package could not be built");
    return;
  }
  for (auto _ : state) {
    auto r = b.w.Save(pkg);
    if (!r || (flags && r->errorFlag)) {
      state.SkipWithError("registration failed");
      break;
    }
    state.PauseTiming();
    b.Clear();
    state.ResumeTiming();
  }
  state.counters["registrations/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}

void BM_RegisterEnvelopedSigned(benchmark::State& state) { Register(state, kEnveloped | kSigned); }
void BM_RegisterPlain(benchmark::State& state) { Register(state, 0); }

BENCHMARK(BM_RegisterEnvelopedSigned)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegisterPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
