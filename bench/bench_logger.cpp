// LogMessage lines per second through the service host and the built logger
// module (build/app/lib/wlogger.srv), each line appended to the day file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/logger.h"
#include "foundation/logger_service.h"
#include "foundation/logger_settings.h"
#include "foundation/servs.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// The built application folder, unless PELMORA_APP_DIR names another.
fs::path application_folder() {
  // An empty variable counts as not set.
  if (const char* env = std::getenv("PELMORA_APP_DIR"); env && *env) return env;
  return QUENBY_BENCH_APP_DIR;
}

// Answers the logger's questions with fixed values: debug and mail are off, so a pass measures
// just the writing of the line.
struct BenchSettings : LoggerSettings {
  std::string work;
  std::string LogWorkDir() const override { return work; }
  bool LogDebugOn() const override { return false; }
  bool LogMailSwitch() const override { return false; }
  std::string LogMailAccount() const override { return {}; }
  std::string LogMailRecipient() const override { return {}; }
  std::string LogLastClientDN() const override { return {}; }
};

void BM_LogMessage(benchmark::State& state) {
  // The process id in the name keeps runs at the same time out of each other's folders.
  const fs::path work = fs::temp_directory_path() / ("pelmora-bench-log-" + std::to_string(::getpid()));
  fs::create_directories(work);
  BenchSettings settings;
  settings.work = platform::program_name(work) + "\\";
  // The logger is handed a pointer to a local object, so settings must outlive all logging.
  SetLoggerSettings(&settings);
  auto servs = StartLogger(platform::program_name(application_folder()) + "\\", settings.work);
  // Exactly one loaded service is expected, the logger module.
  if (servs->Count() != 1) state.SkipWithError("wlogger.srv did not load");
  // Goes into the text, so every line is different.
  int i = 0;
  for (auto _ : state)
    LogMessage(false, 'I', 256, "Сообщение %d отправлено получателю C=KZ;O=Org;CN=User", ++i);
  state.SetItemsProcessed(state.iterations());
  // The order matters: the logger is closed first, then the pointer to the local settings is
  // withdrawn, and only then is the folder it wrote to removed.
  CloseLogger(servs, std::chrono::milliseconds(0));
  SetLoggerSettings(nullptr);
  fs::remove_all(work);
}
BENCHMARK(BM_LogMessage);

}  // namespace

BENCHMARK_MAIN();
