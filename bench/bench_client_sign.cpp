// Detached signing of a message with two attachments of 100 MiB each (and
// 5 octets):
// alice's key on the real library and provider with the test PKI and a
// directory, as the signature peer tests set it up. Reports the time per
// signature and the process's peak resident memory (VmHWM) after the runs.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "exchange/detached_sign.h"
#include "exchange/testing/registration_world.h"

namespace {

using namespace registration_testing;

// 100 MiB and 5 octets: a file of exactly 100 MiB ends in an empty part,
// which the library refuses.
constexpr size_t kFileSize = (100u << 20) + 5;

// VmHWM of /proc/self/status in KiB; 0 when unknown.
double PeakResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

struct BenchWorld {
  RegistrationWorld w;
  std::string error;
  bool ok = false;
  TSignTarget message;
  BenchWorld() {
    ok = w.Start(&error);
    if (!ok) return;
    PReg->DBG = false;
    PReg->LastClientCont = "alice";
    PReg->LastClientDN = kAliceDn;
    PReg->SSAdress = "127.0.0.1";
    PReg->SSPort = w.engine.GatewayConfig.SSPort;
    PReg->SSTime = 60;
    message.id = 1;
    message.dbName = kMainDb;
    message.messageDir = w.Work() + "data\\files\\bench\\";
    fs::create_directories(RegistrationWorld::Disk(message.messageDir));
    Tsqlite& db = *w.engine.Sqlite;
    db.Open(kMainDb);
    for (const char* name : {"a.bin", "b.bin"}) {
      // Written in slices, so the set-up itself stays small in memory.
      std::ofstream out(RegistrationWorld::Disk(message.messageDir + name), std::ios::binary);
      std::string slice(1u << 20, '\0');
      for (size_t i = 0; i < kFileSize / slice.size(); ++i) {
        for (size_t k = 0; k < slice.size(); k += 64) slice[k] = static_cast<char>(i + k);
        out.write(slice.data(), static_cast<std::streamsize>(slice.size()));
      }
      out.write("tail.", static_cast<std::streamsize>(kFileSize % slice.size()));
      db.Exec("insert into files_tbl (parentid, fname, fsize) values (?, ?, ?)",
              {message.id, std::string(name), static_cast<int64_t>(kFileSize)});
    }
    db.Close();
  }
};

BenchWorld& World() {
  static BenchWorld* world = new BenchWorld;  // lives to the end of the process
  return *world;
}

void BM_SignTwo100MiBFiles(benchmark::State& state) {
  BenchWorld& b = World();
  if (!b.ok) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  TDetachedSign sign(*b.w.alice, *b.w.engine.Sqlite);
  for (auto _ : state) {
    if (const int r = sign.Sign(b.message); r != 0) {
      for (const auto& line : b.w.db.lines()) std::cerr << Cp1251ToUtf8(line) << "\n";
      std::cerr << "result " << r << "\n";
      state.SkipWithError("signing failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kFileSize));
  state.counters["peak_rss_MiB"] = PeakResidentKiB() / 1024.0;
}

BENCHMARK(BM_SignTwo100MiBFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
