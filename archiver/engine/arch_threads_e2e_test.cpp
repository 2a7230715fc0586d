// The archive thread's synchronisation with the client: starting a client
// that is not running (the client's stand-in program, detached, "--remote"),
// waiting for its window and its Status, "arch:sync" and the polls after it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_threads.h"
#include "archiver/engine/arch_ui.h"
#include "common/settings_keys.h"
#include "common/single_start.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "platform/window_messages.h"

namespace archiver {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A window that records each text with the moment it arrived.
class TimedWindow : public ArchWindow {
 public:
  bool SendText(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    texts_.emplace_back(Clock::now(), std::string(text));
    return true;
  }
  // The arrival of the first text holding `part`, if any.
  std::optional<Clock::time_point> When(const std::string& part) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [t, text] : texts_)
      if (text.find(part) != std::string::npos) return t;
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<Clock::time_point, std::string>> texts_;
};

template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = 30s) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

class ArchSyncE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = dir_.path() / "client";
    program_ = client_ / "PelmoraArchive";
    std::filesystem::create_directories(program_);
    ArchLogSetFolder(program_);
    reg_ = std::make_unique<TPReg>(program_);
    reg_->Update([](ArchSettings& s) {
      s.Sync = true;
      s.Status = true;
    });
    reg_->SaveArchSettings();
  }
  void TearDown() override {
    // A started stand-in ends on "quit"; it is this process's child.
    if (platform::find_window(common::kClientWindowTitle)) {
      platform::send_copydata(common::kClientWindowTitle, 0, "quit", 5000);
      Eventually([] { return !platform::find_window(common::kClientWindowTitle); }, 10s);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  ArchThreadOptions Options() {
    ArchThreadOptions o;
    o.run = [this](const std::string& name) {
      std::lock_guard<std::mutex> lock(mu_);
      ran_ = Clock::now();
      names_.push_back(name);
    };
    o.clientWaitMs = 30000;
    return o;
  }
  bool Ran() {
    std::lock_guard<std::mutex> lock(mu_);
    return !names_.empty();
  }
  static void ManualRun(TArchThreads& t) {
    t.SetManualArchName("Синхр");
    t.SetArchFlag(true);
    t.RequestParamStop();
  }

  testing_support::TempDir dir_;
  testing_support::ScopedRegistry registry_;
  testing_support::ScopedEnv run_dir_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};
  std::filesystem::path client_, program_;
  std::unique_ptr<TPReg> reg_;
  TimedWindow window_;
  std::mutex mu_;
  std::vector<std::string> names_;
  Clock::time_point ran_;
};

TEST_F(ArchSyncE2E, ClientNotRunningIsStartedAndSentArchSyncOnlyOnceUp) {
  std::filesystem::copy_file(ARCH_CLIENT_STANDIN, client_ / kClientProgram);
  ASSERT_FALSE(platform::find_window(common::kClientWindowTitle));
  {
    TArchThreads threads(*reg_, &window_, Options());
    threads.Start();
    ManualRun(threads);
    ASSERT_TRUE(Eventually([&] { return Ran(); }));
    threads.Stop();
  }
  // The stand-in's own record, in its working folder.
  const std::string log = testing_support::read_file(client_ / "standin.log");
  std::map<std::string, long long> at;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const auto blank = line.find(' ');
    if (blank != std::string::npos) at.emplace(line.substr(blank + 1), std::stoll(line.substr(0, blank)));
  }
  EXPECT_TRUE(at.count("args --remote")) << log;
  EXPECT_TRUE(at.count("cwd " + std::filesystem::canonical(client_).string())) << log;
  EXPECT_TRUE(at.count("sid own")) << log;
  EXPECT_TRUE(at.count("status before 0")) << log;  // written false before the start
  ASSERT_TRUE(at.count("status 1") && at.count("arch:sync received")) << log;
  EXPECT_GE(at["arch:sync received"], at["status 1"]);

  const char* order[] = {"Pelmora не запущен", "Попытка запуска Pelmora", "Pelmora запущен",
                         "Запуск синхронизации Pelmora", "Начало архивации"};
  std::optional<Clock::time_point> last;
  for (const char* text : order) {
    const auto t = window_.When(text);
    ASSERT_TRUE(t) << text;
    if (last) {
      EXPECT_GE(*t, *last) << text;
    }
    last = t;
  }
  EXPECT_TRUE(platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey, common::kStatus) ==
              "1");
  // The client reconciled inside the send: nothing left to wait for.
  EXPECT_FALSE(window_.When("Ожидание завершения синхронизации Pelmora"));
}

TEST_F(ArchSyncE2E, ClientRunningGetsArchSyncAtOnceAndTheRunFollowsThePolls) {
  // The client's window, served here: it records when its handler returned.
  platform::WindowEndpoint endpoint;
  std::mutex mu;
  std::vector<std::string> received;
  Clock::time_point returned;
  ASSERT_TRUE(endpoint.open(common::kClientWindowTitle, [&](uint32_t, std::string_view text) {
    std::lock_guard<std::mutex> lock(mu);
    received.emplace_back(text);
    returned = Clock::now();
    return 0u;
  }));
  std::atomic<bool> stop{false};
  std::thread server([&] {
    while (!stop) {
      pollfd p{endpoint.fd(), POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) endpoint.serve_pending();
    }
  });
  {
    TArchThreads threads(*reg_, &window_, Options());
    threads.Start();
    ManualRun(threads);
    ASSERT_TRUE(Eventually([&] { return Ran(); }));
    threads.Stop();
  }
  stop = true;
  server.join();
  EXPECT_FALSE(window_.When("Pelmora не запущен"));
  EXPECT_FALSE(window_.When("Попытка запуска Pelmora"));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(received, std::vector<std::string>{kArchSyncCommand});
  // Five polls of 200 ms find SynchIsRunning clear, then the run begins,
  // and the run itself 2 s after that.
  const auto begun = window_.When("Начало архивации");
  ASSERT_TRUE(begun);
  EXPECT_GE(*begun - returned, 950ms);
  EXPECT_FALSE(window_.When("Ожидание завершения синхронизации Pelmora"));
  EXPECT_GE(ran_ - *begun, 1950ms);
}

}  // namespace
}  // namespace archiver
