// A 100 MiB local copy through the client's gateway (TCArch::Copy, with the
// main window's progress handler registered on the receiving connection)
// beside the same copy through the library's export without a handler.
// Counters: progress callbacks per second and the handler's share of the
// copy's time (measured inside the handler's window calls); the handler
// alone per call beside them.
//   BENCH_GATEWAY_MB   the size of the copied file in MiB (default 100)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "gateway/carch.h"
#include "gateway/gateway_ui.h"
#include "gateway/transfer_progress.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A window that keeps what the handler shows, as the gauge and the status
// bar do; repaints are the pump hook's, which has no host here. The time
// from the gauge update to the end of the pump is the handler's.
class TimedWindow : public IGatewayUi {
 public:
  void ShowMessage(const std::string&) override {}
  void WritePane(TColor, int, const std::string&) override {}
  void SetErrorCaption(const std::string&) override {}
  void SetErrorHint(const std::string&) override {}
  void SetProgressMax(int max) override { gauge_max_ = max; }
  int ProgressMax() const override { return gauge_max_; }
  void SetProgress(int value) override {
    entered_ = Clock::now();
    gauge_ = value;
  }
  void SetTransferText(const std::string& text) override { status_ = text; }
  bool StopRequested() const override { return false; }
  void ClearStopRequested() override {}
  void Pump() override {
    inside += Clock::now() - entered_;
    ++callbacks;
  }

  Clock::duration inside{};
  int64_t callbacks = 0;

 private:
  Clock::time_point entered_;
  int gauge_max_ = 0;
  int gauge_ = 0;
  std::string status_;
};

struct World {
  fs::path dir;
  TGatewaySettings settings;
  TimedWindow window;
  std::unique_ptr<TCArch> arch;
  uint64_t size = 0;
  std::string error;

  World() {
    const char* mb = std::getenv("BENCH_GATEWAY_MB");
    size = uint64_t(mb && *mb ? std::atoi(mb) : 100) << 20;
    dir = fs::temp_directory_path() / ("bench_client_gateway." + std::to_string(::getpid()));
    for (const char* d : {"from", "to", "work"}) fs::create_directories(dir / d);
    {
      std::ofstream out(dir / "from" / "letter.cms", std::ios::binary);
      std::mt19937_64 random(11);
      std::vector<uint64_t> block(1 << 13);
      for (uint64_t done = 0; done < size; done += block.size() * 8) {
        for (auto& w : block) w = random();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    settings.workDir = platform::program_name(dir / "work") + "\\";
    const fs::path lib = fs::canonical("/proc/self/exe").parent_path().parent_path() / "app" / "lib";
    arch = std::make_unique<TCArch>(platform::program_name(lib) + "\\libquenby.dll", &window, &settings);
    if (!arch->Bound()) {
      error = "libquenby.so not bound (" + std::to_string(arch->BindError()) + ")";
      return;
    }
    if (arch->OpenLocal(arch->RecvLocal, platform::program_name(dir / "to")) != 0 ||
        arch->OpenLocal(arch->RecvRemote, platform::program_name(dir / "from")) != 0)
      error = "local folders not opened";
  }
  ~World() {
    arch.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void RemoveCopy() { fs::remove(dir / "to" / "letter.cms"); }
};

World& world() {
  static World w;
  return w;
}

void BM_GatewayLocalCopy(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  TCArch& arch = *w.arch;
  w.window.inside = {};
  w.window.callbacks = 0;
  Clock::duration copying{};
  for (auto _ : state) {
    state.PauseTiming();
    w.RemoveCopy();
    state.ResumeTiming();
    const auto start = Clock::now();
    uint32_t detail = 0;
    if (arch.Copy(arch.RecvLocal, arch.RecvRemote, "letter.cms", detail, false) != 0)
      return state.SkipWithError("copy failed");
    copying += Clock::now() - start;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size));
  state.counters["callbacks/s"] = benchmark::Counter(static_cast<double>(w.window.callbacks), benchmark::Counter::kIsRate);
  state.counters["callbacks"] =
      benchmark::Counter(static_cast<double>(w.window.callbacks), benchmark::Counter::kAvgIterations);
  state.counters["handler%"] = 100.0 * std::chrono::duration<double>(w.window.inside).count() /
                               std::chrono::duration<double>(copying).count();
  state.counters["ns/callback"] =
      w.window.callbacks ? std::chrono::duration<double, std::nano>(w.window.inside).count() / w.window.callbacks : 0;
}
BENCHMARK(BM_GatewayLocalCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The same copy through the export, no handler registered on either side.
void BM_LibraryLocalCopyWithoutHandler(benchmark::State& state) {
  World& w = world();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  TCArch& arch = *w.arch;
  QcHandle to = nullptr, from = nullptr;
  if (arch.qcOpenLocal(&to, platform::program_name(w.dir / "to").c_str()) != 0 ||
      arch.qcOpenLocal(&from, platform::program_name(w.dir / "from").c_str()) != 0)
    return state.SkipWithError("local folders not opened");
  std::vector<char> status(8192);
  for (auto _ : state) {
    state.PauseTiming();
    w.RemoveCopy();
    state.ResumeTiming();
    const uint8_t* confirmation = nullptr;
    int32_t length = 0;
    if (arch.qcCopyMessage(to, "letter.cms", from, &confirmation, &length, status.data()) != 0)
      return state.SkipWithError("copy failed");
  }
  arch.qcClose(to);
  arch.qcClose(from);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.size));
}
BENCHMARK(BM_LibraryLocalCopyWithoutHandler)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The handler alone, as the library calls it after each 4096-byte block.
void BM_ProgressHandler(benchmark::State& state) {
  TimedWindow window;
  window.SetProgressMax(100);
  const uint32_t total = 100u << 20;
  uint32_t done = 0;
  for (auto _ : state) {
    done = done + 4096 <= total ? done + 4096 : 4096;
    MyQProgress(&window, 1, done, total, "letter.cms");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgressHandler);

}  // namespace

BENCHMARK_MAIN();
