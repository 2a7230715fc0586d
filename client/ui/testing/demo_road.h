// A road through the real programs on the demonstration network: the
// network brought up in a folder of the test, exchange-peer run as a user,
// a user's message database and log read back, and alice's window started
// through the program entry.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"
#include "tools/demo-net/testing/demo_net.h"
#include "ui/frm_main.h"
#include "ui/testing/program_run.h"

namespace client_testing {

class DemoRoad : public ::testing::Test {
 protected:
  void TearDown() override {
    if (!HasFailure()) return;
    std::cerr << net_.output() << "\n" << peer_output_ << "\n";
    for (const char* f : {"logs/teststore.log", "logs/store-transcript.txt"})
      if (std::filesystem::exists(net_.base() / f))
        std::cerr << f << ":\n" << testing_support::read_file(net_.base() / f);
    std::cerr << "alice's log:\n" << Log("alice");
  }

  // exchange-peer as a user; its exit status, its output kept for a failure
  // (and in *out when given).
  int Peer(const std::string& user, const std::vector<std::string>& args, std::string* out = nullptr) {
    const std::filesystem::path bin = testing_support::binary_dir() / "bin";
    std::vector<std::string> argv = {(bin / "demo-net").string(), "with", net_.base().string(), user, "--",
                                     (bin / "exchange-peer").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string text;
    const int status = testing_support::run_program(argv, &text, 180);
    peer_output_ += text;
    if (out) *out = text;
    return status;
  }

  std::filesystem::path Work(const std::string& user) const { return net_.user(user).at("PELMORA_APP_DIR"); }

  // Rows of a query on a user's message database, one line each (UTF-8).
  std::string Query(const std::string& user, const std::string& sql) {
    std::string out;
    EXPECT_EQ(
        testing_support::run_program({"sqlite3", (Work(user) / "data" / "db_pelmora.qdb").string(), sql}, &out, 30), 0)
        << out;
    return out;
  }

  // The user's log files, one after the other (UTF-8).
  std::string Log(const std::string& user) const {
    std::string all;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(Work(user) / "data" / "logs", ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) all += testing_support::read_file(it->path());
    return all;
  }

  // Lets the window's event loop run (timers, posted work) until `done`
  // holds, testing it every `step_ms`; false when `limit_ms` ran out first.
  static bool WaitWhileRunning(const std::function<bool()>& done, int limit_ms, int step_ms = 250) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
      if (clock.elapsed() > limit_ms) return false;
      QTest::qWait(step_ms);
    }
    return true;
  }

  // Alice's window through the program entry; `scenario` runs once it is
  // up, the window is closed afterwards.
  void RunAlice(const std::function<void(Tfrm_main&)>& scenario) {
    const auto env = net_.as("alice");
    RunClientWindow(scenario, "road-test", WindowClose::kForTermination);
  }

  testing_support::TempDir dir_;
  demo_net_testing::DemoNetwork net_{dir_.path() / "net", 600};
  std::string peer_output_;
};

}  // namespace client_testing
