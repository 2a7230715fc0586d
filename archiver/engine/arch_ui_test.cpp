#include "archiver/engine/arch_ui.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_ui_text.h"
#include "common/archiver_link.h"
#include "common/single_start.h"
#include "platform/clock.h"
#include "platform/testing/test_support.h"
#include "platform/window_messages.h"

namespace archiver {
namespace {

using testing_support::read_file;

// A window that records what it is sent.
class RecordingWindow : public ArchWindow {
 public:
  // Records the text even when it is about to refuse it; accept only decides the reported result.
  bool SendText(std::string_view text) override {
    texts.emplace_back(text);
    return accept;
  }
  std::vector<std::string> texts;
  bool accept = true;
};

class ArchUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // tz_ is a member and so has set TZ before SetUp runs; the reload makes the platform's local
    // time follow it. The expected "12:00:05" rests on this.
    platform::reload_time_zone();
    ArchLogSetFolder(dir_.path());
    platform::set_clock_for_tests([] { return int64_t{1777636805} * 1000; });  // 2026-05-01 12:00:05 UTC
  }
  void TearDown() override {
    platform::set_clock_for_tests(nullptr);
    platform::reload_time_zone();
  }
  std::string Log() const { return read_file(dir_.path() / "logs" / "2026-05-01.log"); }

  // Declared first because run_ builds its value from this path.
  testing_support::TempDir dir_;
  testing_support::ScopedEnv tz_{"TZ", "UTC"};
  testing_support::ScopedEnv run_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};
};

TEST_F(ArchUi, SendersComposeTheirTexts) {
  RecordingWindow w;
  // kColorGreen is 0x8000, which the text carries in decimal as 32768.
  WriteLog(&w, kColorGreen, 1, "Заархивировано %d из %s", 5, "10");
  SetProgressMax(10, &w);
  SetProgress(3, &w);
  SetLabel(31, "3/10", &w);
  SetLabel(25, "", &w);
  ArchSetGUI(0, &w);
  EXPECT_EQ(w.texts, (std::vector<std::string>{
                         "message:\ncolor:32768\nstyle:1\n12:00:05 Заархивировано 5 из 10",
                         "progress_max:\nmax:10",
                         "progress_pos:\npos:3",
                         "label_text:\nposition:31\ntext:3/10",
                         "label_text:\nposition:25\ntext:",
                         "set_gui:\nstate:0",
                     }));
  // The message is formatted into 1024 bytes.
  WriteLog(&w, 0, 0, "%s", std::string(3000, 'y').c_str());
  // 3000 characters are first cut to 1023 by the format buffer; header and clock then push the
  // text over the limit again, and the second cut brings it back to 1023.
  EXPECT_LE(w.texts.back().size(), 1023u);
}

TEST_F(ArchUi, FailedSendsAreLogged) {
  RecordingWindow w;
  w.accept = false;
  WriteLog(&w, 0, 0, "x");
  SetProgressMax(1, &w);
  SetProgress(1, &w);
  SetLabel(10, "x", &w);
  ArchSetGUI(1, &w);
  // No window at all gives the same log line as a window that refuses, so WriteLog appears twice
  // in the expected log.
  WriteLog(nullptr, 0, 0, "no window");
  EXPECT_EQ(Log(),
            "2026-05-01 12:00:05 ERROR 300 WriteLog\r\n"
            "2026-05-01 12:00:05 ERROR 300 SetProgressMax\r\n"
            "2026-05-01 12:00:05 ERROR 300 SetProgress\r\n"
            "2026-05-01 12:00:05 ERROR 300 SetLabel\r\n"
            "2026-05-01 12:00:05 ERROR 300 ArchSetGUI\r\n"
            "2026-05-01 12:00:05 ERROR 300 WriteLog\r\n");
}

// Serves an endpoint on its own thread until stopped.
class ServedEndpoint {
 public:
  ServedEndpoint(const char* title, platform::WindowEndpoint::CopyDataHandler handler) {
    // Opened before the thread starts, so ok() is settled and the title is taken once the
    // constructor returns.
    ok_ = endpoint_.open(title, std::move(handler));
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{endpoint_.fd(), POLLIN, 0};
        // The 20 ms limit lets the loop see stop_ even when nothing arrives. The handler runs on
        // this thread, so what it shares with the test needs a lock.
        if (::poll(&p, 1, 20) > 0) endpoint_.serve_pending();
      }
    });
  }
  ~ServedEndpoint() {
    stop_ = true;
    // The loop uses endpoint_ and stop_, so it has to end before the members are destroyed.
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  platform::WindowEndpoint endpoint_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::thread thread_;
};

TEST_F(ArchUi, WorkersReachTheWindowThroughItsEndpoint) {
  platform::WindowEndpoint endpoint;
  std::vector<std::string> applied;  // on this (the window's) thread only
  std::thread::id applying_thread;
  auto apply = [&](std::string_view text) {
    applied.emplace_back(text);
    applying_thread = std::this_thread::get_id();
  };
  ASSERT_TRUE(endpoint.open(common::kArchiverWindowTitle, [&](uint32_t, std::string_view bytes) {
    apply(bytes);
    return 0u;
  }));
  EndpointArchWindow window(common::kArchiverWindowTitle, &endpoint, apply);
  EXPECT_EQ(window.ServingEndpoint(), &endpoint);

  // Nobody polls the endpoint at this point; a text sent through it would find no one to answer.
  // That this call returns shows the direct route.
  SetLabel(10, "own", &window);  // the window's own thread: applied directly
  std::atomic<bool> done{false};
  // Starts as non-null, so the nullptr checked later must have been written by the worker. It is
  // read only after the join and needs no lock.
  platform::WindowEndpoint* worker_serving = &endpoint;
  std::thread worker([&] {
    worker_serving = window.ServingEndpoint();
    SetProgress(7, &window);
    done = true;
  });
  // The worker's SetProgress returns only after this thread has handled the text. Joining without
  // serving would hold both until the send times out.
  while (!done) {
    pollfd p{endpoint.fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) endpoint.serve_pending();
  }
  worker.join();
  EXPECT_EQ(worker_serving, nullptr);
  EXPECT_EQ(applied, (std::vector<std::string>{"label_text:\nposition:10\ntext:own", "progress_pos:\npos:7"}));
  EXPECT_EQ(applying_thread, std::this_thread::get_id());

  // Once the endpoint is closed, a worker's text fails at once.
  endpoint.close();
  std::thread late([&] { ArchSetGUI(1, &window); });
  late.join();
  EXPECT_NE(Log().find("ERROR 300 ArchSetGUI"), std::string::npos);
}

TEST_F(ArchUi, ClientCommandsAndTheNestedReply) {
  // Without the client's window the error report is only logged.
  SendErrorMessage(nullptr);
  EXPECT_EQ(Log(), "2026-05-01 12:00:05 Pelmora process not found\r\n");

  platform::WindowEndpoint own;
  std::vector<std::string> own_texts;
  // No lock for own_texts: the nested reply is handled inside SendToClient's wait, on the test's
  // own thread. This test never polls own itself.
  ASSERT_TRUE(own.open(common::kArchiverWindowTitle, [&](uint32_t, std::string_view bytes) {
    own_texts.emplace_back(bytes);
    return 0u;
  }));
  EndpointArchWindow window(common::kArchiverWindowTitle, &own, [&](std::string_view t) { own_texts.emplace_back(t); });

  std::mutex mu;
  std::vector<std::string> client_seen;
  // Declared after mu and client_seen, so its thread has ended before they are destroyed.
  ServedEndpoint client(common::kClientWindowTitle, [&](uint32_t data, std::string_view bytes) {
    {
      std::lock_guard<std::mutex> lock(mu);
      client_seen.push_back(std::to_string(data) + ":" + std::string(bytes));
    }
    // The client answers from inside its handler, while we still wait.
    if (bytes.rfind("arch:load\n", 0) == 0)
      platform::send_copydata(common::kArchiverWindowTitle, 0, "arch:load:ok", 5000);
    return 0u;
  });
  ASSERT_TRUE(client.ok());

  SendErrorMessage(&window);
  EXPECT_EQ(SendToClient("arch:load\narchname:A1\ntreename:\\data\\arch\\a1.qdb\n", &window), ClientSend::kSent);
  EXPECT_EQ(own_texts, (std::vector<std::string>{"arch:load:ok"}));  // arrived before the send returned

  // Too long: refused and logged, never cut.
  const std::string long_command = "arch:delete\narchname:" + std::string(250, 'n') + "\ntreename:x\n";
  EXPECT_EQ(SendToClient(long_command, &window), ClientSend::kTooLong);
  std::lock_guard<std::mutex> lock(mu);
  // The number before the first ":" is the data value, 0 for commands. The refused delete command
  // is absent.
  EXPECT_EQ(client_seen, (std::vector<std::string>{"0:error_message:Ошибка в архиваторе",
                                                   "0:arch:load\narchname:A1\ntreename:\\data\\arch\\a1.qdb\n"}));
  EXPECT_NE(Log().find("ERROR command of " + std::to_string(long_command.size()) + " bytes not sent"),
            std::string::npos);
}

}  // namespace
}  // namespace archiver
