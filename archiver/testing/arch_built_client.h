// The built client (build/app Pelmora5, offscreen) as alice of the
// demonstration network in a temporary application folder of her own, with
// the archive manager's folder below it: started and stopped as the archive
// manager starts it, its day log read back.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archiver/engine/arch_threads.h"
#include "common/single_start.h"
#include "foundation/code_pages.h"
#include "platform/clock.h"
#include "platform/detached_start.h"
#include "platform/system_info.h"
#include "platform/testing/test_support.h"
#include "platform/window_messages.h"
#include "tools/demo-net/testing/demo_net.h"

namespace arch_testing {

template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

// The process running `program`, if any.
inline pid_t ProcessOf(const std::filesystem::path& program) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code lec;
    const std::filesystem::path exe = std::filesystem::read_symlink(e.path() / "exe", lec);
    if (!lec && exe == program) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

class BuiltClientHome {
 public:
  // True when the build has the client; otherwise nothing is set up.
  static std::filesystem::path Built() {
    return testing_support::binary_dir() / "app" / archiver::kClientProgram;
  }

  // alice of the demonstration network: certificates, key container,
  // address book and the settings the settings dialog leaves, so the client
  // comes up ready without asking. Her application folder links the build's
  // programs in; the client and the archive manager's folder are her own.
  explicit BuiltClientHome(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    net = std::make_unique<demo_net_testing::DemoNetwork>(dir / "net", 300);
    if (!net->ok()) return;
    alice = net->as("alice");
    app = net->user("alice").at("PELMORA_APP_DIR");
    fs::remove(app / archiver::kClientProgram);
    fs::copy_file(Built(), app / archiver::kClientProgram);
    program = app / "PelmoraArchive";
    fs::remove(program);
    fs::create_directories(program);
    ok = true;
  }
  ~BuiltClientHome() {
    StopClient();
    alice.clear();
  }
  // Prints the network's logs (after a failure).
  void Dump() const {
    for (const char* f : {"logs/teststore.log", "logs/slapd.log"})
      if (std::filesystem::exists(net->base() / f))
        std::cerr << f << ":\n" << testing_support::read_file(net->base() / f);
  }

  // The client runs in a session of its own; SIGTERM closes it without the
  // question. Its reaper is the thread the start left behind.
  void StopClient() {
    std::error_code ec;
    if (!ok) return;
    if (const pid_t pid = ProcessOf(std::filesystem::canonical(app / archiver::kClientProgram, ec)); pid > 0 && !ec) {
      ::kill(pid, SIGTERM);
      if (!Eventually([pid] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(30))) ::kill(pid, SIGKILL);
      Eventually([] { return !platform::find_window(common::kClientWindowTitle); }, std::chrono::seconds(10));
    }
  }
  // Starts the client as the archive manager does and waits until it is
  // ready for work. The client refuses to start beside any process of its
  // file name on the machine (other test programs may run one): the start
  // waits until none runs, and is tried again when the client did not come
  // up.
  bool StartClient() {
    const std::filesystem::path client = app / archiver::kClientProgram;
    for (int attempt = 0; attempt < 4; ++attempt) {
      Eventually([] { return platform::count_processes(archiver::kClientProgram) == 0; }, std::chrono::minutes(3));
      const size_t ready = Occurrences("Готово к работе");
      if (platform::start_detached(client, app, {archiver::kRemoteSwitch}) <= 0) return false;
      if (Eventually([&] { return Occurrences("Готово к работе") > ready; }, std::chrono::seconds(60)))
        return Eventually([] { return platform::find_window(common::kClientWindowTitle); }, std::chrono::seconds(10));
      StopClient();
    }
    return false;
  }

  // The client's day log (UTF-8).
  std::string Log() const {
    std::tm tm{};
    platform::local_time(platform::now_seconds(), tm);
    char day[40];
    std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return testing_support::read_file(app / "data" / "logs" / day / "Pelmora 5" / "Pelmora 5.txt");
  }
  // Whether, and how often, the day log holds the text given in
  // Windows-1251.
  bool Logged(const std::string& cp1251) const { return Log().find(Cp1251ToUtf8(cp1251)) != std::string::npos; }
  size_t Occurrences(const std::string& cp1251) const {
    const std::string log = Log(), text = Cp1251ToUtf8(cp1251);
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  bool ok = false;
  std::unique_ptr<demo_net_testing::DemoNetwork> net;
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> alice;
  std::filesystem::path app;      // her application folder
  std::filesystem::path program;  // the archive manager's folder in it

 private:
  testing_support::ScopedEnv qpa_env_{"QT_QPA_PLATFORM", "offscreen"};
};

}  // namespace arch_testing
