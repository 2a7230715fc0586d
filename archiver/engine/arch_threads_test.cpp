/*
 * Checks the archive schedule at two levels. The countdown tests call TCountdown::Step directly
 * with a hand-picked time in milliseconds, so their results do not depend on the real clock. The
 * thread tests run TArchThreads in real time, on a clock that begins at a chosen moment and with a
 * run callback that archives nothing. Settings go in through TPReg; results come back as noted run
 * names, window texts, registry values and log files. These are produced on other threads, so the
 * tests poll for them before they assert.
 */
#include "archiver/engine/arch_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "common/settings_keys.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "platform/window_messages.h"
#include "common/archiver_link.h"
#include <poll.h>

namespace archiver {
namespace {

using namespace std::chrono_literals;
using platform::Hive;
using platform::Registry;

// 2026-12-16 in UTC.
constexpr int64_t kDec16 = 1797379200;
// Seconds since 1970 for a time of day on that date: At(14, 5, 0) is kDec16 + 50700. Step takes
// milliseconds, hence the * 1000 in the calls to it.
constexpr int64_t At(int h, int m, int s) { return kDec16 + h * 3600 + m * 60 + s; }

// The other fields keep their defaults; a test that needs Sync or another period sets it on the
// returned copy.
ArchSettings Daily(const char* time, bool on = true) {
  ArchSettings s;
  s.AutoArch = on;
  s.AutoArchPeriod = kDaily;
  s.AutoArchTime = time;
  return s;
}

// Pins the time zone, because the times of day in the settings are turned into moments in local
// time. tz_ is a member, so TZ is already set when SetUp reloads the zone.
class Utc : public ::testing::Test {
 protected:
  void SetUp() override { platform::reload_time_zone(); }
  void TearDown() override { platform::reload_time_zone(); }
  testing_support::ScopedEnv tz_{"TZ", "UTC"};
};

using ArchCountdownPass = Utc;

TEST_F(ArchCountdownPass, TextsAndUnitWords) {
  // The target is in seconds and the current time in milliseconds; both start from second 1000, so
  // exactly `seconds` remain.
  auto text = [](int64_t seconds) {
    NextRun run;
    run.status = NextRun::kOk;
    run.target = 1000 + seconds;
    return CountdownText(RemainingTime(run, 1000 * 1000));
  };
  const std::string head = "До следующей архивации осталось :";
  // Units that are zero are left out: 86400 + 2 * 3600 + 5 gives days, hours and seconds but no
  // minutes, and 0 leaves the heading alone.
  struct Case {
    int64_t seconds;
    std::string tail;
  } cases[] = {
      {86400 + 2 * 3600 + 5, " 1 день 2 часа 5 секунд"},
      {21 * 60, " 21 минута"},
      {12 * 3600, " 12 часов"},
      {22 * 86400, " 22 дня"},
      {11 * 86400, " 11 дней"},
      {111 * 86400, " 111 дней"},
      {101 * 86400, " 101 день"},
      {3 * 60 + 2, " 3 минуты 2 секунды"},
      {25 * 60 + 1, " 25 минут 1 секунда"},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.seconds), head + c.tail) << c.seconds;
  // Russian picks the form by the last two digits when they are 11 to 14, otherwise by the last
  // digit: 14 and 212 take the form for many, 23 the form for 2 to 4, and 101 in the table above
  // the singular.
  EXPECT_STREQ(UnitWord(14, TimeUnit::kHour), "часов");
  EXPECT_STREQ(UnitWord(23, TimeUnit::kHour), "часа");
  EXPECT_STREQ(UnitWord(212, TimeUnit::kDay), "дней");
}

TEST_F(ArchCountdownPass, RunNames) {
  EXPECT_EQ(ArchRunName("Квартал", At(14, 5, 0)), "Квартал [2026.12.16 14.05.00]");
  // An empty name is replaced by a default title; the date and time are appended in both cases.
  EXPECT_EQ(ArchRunName("", At(14, 5, 0)), "Автоматический архив [2026.12.16 14.05.00]");
}

TEST_F(ArchCountdownPass, FirstPassRefreshesAndChangesMoveTheTarget) {
  TCountdown c;
  ArchSettings s = Daily("18:00:00");
  TCountdown::Pass p = c.Step(s, At(17, 0, 0) * 1000);
  EXPECT_TRUE(p.refresh);
  // iMonth, iDayOfWeek and iDayOfMonth are reported although Daily() does not set them: the first
  // pass compares against a starting state that differs from the defaults there. Sync does not
  // count as changed.
  EXPECT_EQ(p.changed, (std::vector<std::string>{"Auto arch", "Time", "iMonth", "iDayOfWeek", "iDayOfMonth"}));
  EXPECT_EQ(p.label, "До следующей архивации осталось : 1 час");
  EXPECT_FALSE(p.due);
  p = c.Step(s, At(17, 0, 0) * 1000 + 500);
  EXPECT_FALSE(p.refresh);
  EXPECT_TRUE(p.changed.empty());

  s.AutoArchTime = "17:30:00";
  s.Sync = true;
  // The reported names have a fixed order, not that of the assignments: Syncronize comes before
  // Time although the time was set first. From 17:00:01 to 17:30:00 there are 1799 s, which is 29
  // minutes 59 seconds.
  p = c.Step(s, At(17, 0, 1) * 1000);
  EXPECT_TRUE(p.refresh);
  EXPECT_EQ(p.changed, (std::vector<std::string>{"Syncronize", "Time"}));
  EXPECT_EQ(c.Target().target, At(17, 30, 0));
  EXPECT_EQ(p.label, "До следующей архивации осталось : 29 минут 59 секунд");

  // Even an unchanged first pass of a new countdown asks for the refresh.
  TCountdown fresh;
  EXPECT_TRUE(fresh.Step(ArchSettings{}, At(17, 0, 0) * 1000).refresh);
}

TEST_F(ArchCountdownPass, DueMoments) {
  const ArchSettings s = Daily("18:00:00");
  {  // 18:00:00 exactly: today is still open and the run is due.
    TCountdown c;
    EXPECT_TRUE(c.Step(s, At(18, 0, 0) * 1000).due);
  }
  {  // A pass 3 s late still finds the target it counted down to.
    TCountdown c;
    // This pass fixes the target at 18:00:00. The next one has to compare against that stored
    // target, since one computed afresh at 18:00:03 could already be tomorrow's.
    EXPECT_FALSE(c.Step(s, At(17, 59, 58) * 1000).due);
    EXPECT_TRUE(c.Step(s, At(18, 0, 3) * 1000).due);
  }
  {  // A new countdown after the run does not fire for the same moment.
    // The argument is the moment already served. The target therefore becomes the same time next
    // day, 86400 s later, although only 400 ms have passed since 18:00:00.
    TCountdown c(At(18, 0, 0));
    const TCountdown::Pass p = c.Step(s, At(18, 0, 0) * 1000 + 400);
    EXPECT_FALSE(p.due);
    EXPECT_EQ(c.Target().target, At(18, 0, 0) + 86400);
  }
  {  // AutoArch off: no countdown text, never due.
    TCountdown c;
    const TCountdown::Pass p = c.Step(Daily("18:00:00", false), At(18, 0, 0) * 1000);
    EXPECT_TRUE(p.label.empty());
    EXPECT_FALSE(p.due);
  }
  {  // A time no day holds: the computation fails once per change, never due.
    TCountdown c;
    TCountdown::Pass p = c.Step(Daily("25:00:00"), At(18, 0, 0) * 1000);
    // The optional is filled on the pass that tries to compute the target and is empty on the next
    // one with equal settings. ASSERT stops the test before an empty optional could be
    // dereferenced.
    ASSERT_TRUE(p.failedPeriod);
    EXPECT_EQ(*p.failedPeriod, kDaily);
    EXPECT_TRUE(p.label.empty());
    p = c.Step(Daily("25:00:00"), At(18, 0, 1) * 1000);
    EXPECT_FALSE(p.failedPeriod);
    EXPECT_FALSE(p.due);
  }
  {  // Not a period: one second forever.
    TCountdown c;
    ArchSettings odd = Daily("18:00:00");
    odd.AutoArchPeriod = 7;
    const TCountdown::Pass p = c.Step(odd, At(18, 0, 0) * 1000);
    // The label always shows one second to go, so it says nothing about a run being near; due is
    // checked separately.
    EXPECT_EQ(p.label, "До следующей архивации осталось : 1 секунда");
    EXPECT_FALSE(p.due);
  }
}

// ---- the threads ----

// A window that records its texts, from any thread.
class RecordingWindow : public ArchWindow {
 public:
  // Called from the worker threads while the test thread reads, so both sides take mu_.
  bool SendText(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    texts_.emplace_back(text);
    return true;
  }
  // Returns a copy, so the caller can search it without the lock while more texts arrive.
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }
  // Must not lock mu_ itself: Texts() does, and a std::mutex cannot be taken twice by one thread.
  int Count(std::string_view text) {
    const auto t = Texts();
    return static_cast<int>(std::count(t.begin(), t.end(), std::string(text)));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
};

// Waits up to `limit` for a condition.
template <class F>
bool Eventually(F f, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline: a condition that came true during the final sleep still
  // counts, and f runs at least once even with a limit of zero.
  return f();
}

// Gives each test its own registry, folder and settings object. The TArchThreads objects live
// inside the test bodies, so they are gone before the members their run callback writes to.
class ArchThreadsTest : public Utc {
 protected:
  void SetUp() override {
    // The override hides the base SetUp, so without this call the time zone would not be reloaded.
    Utc::SetUp();
    ArchLogSetFolder(dir_.path());
    reg_ = std::make_unique<TPReg>(dir_.path());
  }
  // A clock that runs from `start` (seconds since 1970).
  static std::function<int64_t()> ClockFrom(int64_t start) {
    // The start point is captured by value, so each clock begins at `start` when it is made and
    // advances at real speed: one made with At(17, 59, 59) reaches 18:00:00 after one second.
    const auto t0 = std::chrono::steady_clock::now();
    return [start, t0] {
      return start * 1000 +
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    };
  }
  ArchThreadOptions StandIn(int64_t start) {
    ArchThreadOptions o;
    o.nowMillis = ClockFrom(start);
    // Runs on another thread than the test, hence the lock. The registry value is read here
    // because it is expected to exist only while a run is under way.
    o.run = [this](const std::string& name) {
      std::lock_guard<std::mutex> lock(mu_);
      names_.push_back(name);
      running_value_ = Registry::get_string(Hive::CurrentUser, common::kSettingsKey, common::kArchIsRunning);
      // Thrown after the name is stored, so a test can wait on Names() for a failing run too. Set
      // throw_ before Start(), as the tests write it without the lock.
      if (throw_) throw std::runtime_error("stand-in run failed");
    };
    return o;
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mu_);
    return names_;
  }
  std::string Log() {
    // With the error_code form, a log folder that does not exist yet gives an empty text instead
    // of an exception. The files are joined in directory order, so tests should search for single
    // lines, not for an order across files.
    std::string all;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path() / "logs", ec))
      all += testing_support::read_file(e.path());
    return all;
  }
  static std::optional<std::string> Stored(const char* name) {
    return Registry::get_string(Hive::CurrentUser, common::kSettingsKey, name);
  }
  void Configure(const char* time, bool on = true) {
    // Update changes the settings in memory and SaveArchSettings stores them. A running countdown
    // also sees a change made by Update alone.
    reg_->Update([&](ArchSettings& s) {
      s.AutoArch = on;
      s.AutoArchPeriod = kDaily;
      s.AutoArchTime = time;
    });
    reg_->SaveArchSettings();
  }
  // The manual run as the window does it once the name is confirmed.
  static void Manual(TArchThreads& t, const std::string& name) {
    // The name and the flag are in place before the countdown is asked to stop, so whatever reacts
    // to the stop finds both.
    t.SetManualArchName(name);
    t.SetArchFlag(true);
    t.RequestParamStop();
  }

  testing_support::ScopedRegistry registry_;
  testing_support::TempDir dir_;
  // Initialised from dir_, which therefore has to be declared before it.
  testing_support::ScopedEnv run_dir_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};
  std::unique_ptr<TPReg> reg_;
  RecordingWindow window_;
  std::mutex mu_;
  std::vector<std::string> names_;
  // What the registry held during the latest run. Tests read it without mu_, so only once that run
  // is over.
  std::optional<std::string> running_value_;
  bool throw_ = false;
};

TEST_F(ArchThreadsTest, ScheduledRunFiresOnceWithItsNameAndArchIsRunning) {
  Configure("18:00:00");
  TArchThreads threads(*reg_, &window_, StandIn(At(17, 59, 59)));
  threads.Start();
  ASSERT_TRUE(Eventually([&] { return !Names().empty(); }));
  // The name is noted from inside the run, which may still be active at this point. Waiting for
  // the next countdown as well makes sure the sleep below covers its passes, where a second run
  // for 18:00:00 would show.
  ASSERT_TRUE(Eventually([&] { return !threads.RunActive() && threads.CountdownActive(); }));
  std::this_thread::sleep_for(1500ms);  // several passes of the next countdown
  threads.Stop();
  ASSERT_EQ(Names().size(), 1u);
  // The last digit of the seconds is left open, because the run gets its name shortly after
  // 18:00:00.
  EXPECT_TRUE(Names()[0].starts_with("Автоматический архив [2026.12.16 18.00.0")) << Names()[0];
  EXPECT_EQ(running_value_, "1");
  EXPECT_FALSE(Stored(common::kArchIsRunning));
  EXPECT_EQ(window_.Count(SetGuiText(0)), 1);
  EXPECT_EQ(window_.Count(SetGuiText(1)), 1);
  // One refresh per countdown: the one that fired and the next.
  EXPECT_EQ(window_.Count(kRefreshSettingsText), 2);
  const std::string log = Log();
  EXPECT_NE(log.find("paramThread - TIME TO ARCH > exit thread"), std::string::npos);
  EXPECT_NE(log.find("mainThread - create archThread"), std::string::npos);
  EXPECT_NE(log.find("archThread - Архивация завершена"), std::string::npos);
  EXPECT_NE(log.find("] paramThread RefreshSettings(Auto arch)"), std::string::npos);
}

TEST_F(ArchThreadsTest, AutoArchOffShowsNoCountdownButTheManualRunWorks) {
  Configure("18:00:00", false);
  TArchThreads threads(*reg_, &window_, StandIn(At(17, 59, 59)));
  threads.Start();
  std::this_thread::sleep_for(1600ms);  // past 18:00:00
  EXPECT_TRUE(Names().empty());
  EXPECT_GE(window_.Count(LabelText(kCountdownLabel, "")), 2);

  Manual(threads, "Квартал");
  ASSERT_TRUE(Eventually([&] { return !Names().empty(); }));
  EXPECT_TRUE(Names()[0].starts_with("Квартал [2026.12.16 18.00.0")) << Names()[0];
  // The manual name is used up by the run, so a later scheduled run cannot inherit it.
  EXPECT_EQ(threads.ManualArchName(), "");
  threads.Stop();
  EXPECT_EQ(Names().size(), 1u);
}

TEST_F(ArchThreadsTest, SettingsChangedMidCountdownRefreshOnce) {
  Configure("18:00:00");
  TArchThreads threads(*reg_, &window_, StandIn(At(12, 0, 0)));
  threads.Start();
  ASSERT_TRUE(Eventually([&] { return window_.Count(kRefreshSettingsText) == 1; }));
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(window_.Count(kRefreshSettingsText), 1);
  // Changed in memory only, without saving: the countdown has to notice it through reg_.
  reg_->Update([](ArchSettings& s) { s.AutoArchTime = "19:00:00"; });
  ASSERT_TRUE(Eventually([&] { return window_.Count(kRefreshSettingsText) == 2; }));
  ASSERT_TRUE(Eventually([&] {
    const auto t = window_.Texts();
    // From 12:00:00 to 19:00:00 is 7 hours, but the clock has moved on by a second or more, so the
    // usual text is 6 hours 59 minutes and some seconds.
    return t.back().find("7 часов") != std::string::npos || t.back().find("6 часов 59 минут") != std::string::npos;
  }));
  threads.Stop();
  EXPECT_NE(Log().find("paramThread RefreshSettings(Time)"), std::string::npos);
  EXPECT_TRUE(Names().empty());
}

TEST_F(ArchThreadsTest, FailedRunClearsArchIsRunningAndTheCountdownGoesOn) {
  throw_ = true;
  Configure("18:00:00", false);
  TArchThreads threads(*reg_, &window_, StandIn(At(12, 0, 0)));
  threads.Start();
  Manual(threads, "Сбой");
  ASSERT_TRUE(Eventually([&] { return !Names().empty(); }));
  // The closing window text is expected after an exception as well, and a new countdown has to
  // follow the failed run.
  ASSERT_TRUE(Eventually([&] { return window_.Count(SetGuiText(1)) == 1 && threads.CountdownActive(); }));
  EXPECT_EQ(running_value_, "1");
  EXPECT_FALSE(Stored(common::kArchIsRunning));
  EXPECT_NE(Log().find("ERROR : archThread - exception"), std::string::npos);
  threads.Stop();
}

TEST_F(ArchThreadsTest, WaitsWhileTheClientSynchronisesAndStillStopsPromptly) {
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, common::kSettingsKey, common::kSynchIsRunning, "1"));
  TArchThreads threads(*reg_, &window_, StandIn(At(12, 0, 0)));
  threads.Start();
  Manual(threads, "Квартал");
  ASSERT_TRUE(Eventually([&] { return Log().find("archThread - Ожидание завершения синхронизации Pelmora") !=
                                      std::string::npos; }));
  std::this_thread::sleep_for(1200ms);
  // Still active but with no name noted: the run is held before its callback while the flag is
  // "1".
  EXPECT_TRUE(threads.RunActive());
  const auto t0 = std::chrono::steady_clock::now();
  threads.Stop();
  // Stop has to break into the wait for the flag, which nobody clears here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_TRUE(Names().empty());
  EXPECT_FALSE(Stored(common::kArchIsRunning));
  EXPECT_EQ(window_.Count(SetGuiText(1)), 1);

  // Cleared by the client: the run goes on.
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, common::kSettingsKey, common::kSynchIsRunning, "0"));
  TArchThreads again(*reg_, &window_, StandIn(At(12, 0, 0)));
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, common::kSettingsKey, common::kSynchIsRunning, "1"));
  again.Start();
  Manual(again, "Квартал");
  ASSERT_TRUE(Eventually([&] { return again.RunActive(); }));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(Registry::set_string(Hive::CurrentUser, common::kSettingsKey, common::kSynchIsRunning, "0"));
  ASSERT_TRUE(Eventually([&] { return !Names().empty(); }));
  again.Stop();
  EXPECT_NE(Log().find("archThread - Синхронизация завершена"), std::string::npos);
}

TEST_F(ArchThreadsTest, StopInEachState) {
  Configure("18:00:00");
  {  // Never started.
    TArchThreads threads(*reg_, &window_, StandIn(At(12, 0, 0)));
  }
  {  // Counting down.
    TArchThreads threads(*reg_, &window_, StandIn(At(12, 0, 0)));
    threads.Start();
    ASSERT_TRUE(Eventually([&] { return threads.CountdownActive(); }));
    threads.Stop();
    EXPECT_FALSE(threads.CountdownActive());
  }
  {  // In the run's 2 s wait: the run does not start and ArchIsRunning goes.
    TArchThreads threads(*reg_, &window_, StandIn(At(12, 0, 0)));
    threads.Start();
    Manual(threads, "x");
    // The value appears before the callback is called, so it marks the moment when the run has
    // begun but can still be stopped.
    ASSERT_TRUE(Eventually([&] { return Stored(common::kArchIsRunning).has_value(); }));
    threads.Stop();
    EXPECT_FALSE(Stored(common::kArchIsRunning));
    EXPECT_TRUE(Names().empty());
  }
  {  // Waiting for a client that never comes up (Sync on, nothing started).
    // Sync stays on in reg_ from here, so this block comes last.
    reg_->Update([](ArchSettings& s) { s.Sync = true; });
    reg_->SaveArchSettings();
    ArchThreadOptions o = StandIn(At(12, 0, 0));
    // Shortens the wait for the client so that its failure shows well within the limit of
    // Eventually.
    o.clientWaitMs = 800;
    TArchThreads threads(*reg_, &window_, o);
    threads.Start();
    Manual(threads, "x");
    ASSERT_TRUE(Eventually([&] { return Log().find("ERROR archThread - Pelmora не запущен") != std::string::npos; })) << Log();
    ASSERT_TRUE(Eventually([&] { return threads.CountdownActive(); }));
    threads.Stop();
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(Stored(common::kStatus), "0");
  }
}

// The three threads against a "GUI" thread that serves the window's real
// endpoint: a scheduled run, a manual run, settings changes, and a stop in
// the middle of a run, the GUI thread applying the texts all the while.
TEST_F(ArchThreadsTest, ThreadsAgainstAServedWindowEndpoint) {
  Configure("18:00:00");
  std::atomic<TArchThreads*> shared{nullptr};
  std::atomic<bool> stop{false};
  std::vector<std::string> applied;  // the GUI thread's, read after it ended
  std::thread gui([&] {
    auto apply = [&](std::string_view text) { applied.emplace_back(text); };
    platform::WindowEndpoint endpoint;
    // An ASSERT in this lambda leaves only the lambda; the test thread notices through `shared`,
    // which then stays null.
    ASSERT_TRUE(endpoint.open(common::kArchiverWindowTitle, [&](uint32_t, std::string_view bytes) {
      apply(bytes);
      return 0u;
    }));
    EndpointArchWindow window(common::kArchiverWindowTitle, &endpoint, apply);
    TArchThreads threads(*reg_, &window, StandIn(At(17, 59, 59)));
    threads.Start();
    shared = &threads;
    while (!stop) {
      // The 10 ms limit lets the loop look at `stop` regularly even when no text arrives.
      pollfd p{endpoint.fd(), POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) endpoint.serve_pending();
    }
    shared = nullptr;
    // Called on the thread that serves the endpoint, after its loop has ended. Texts the workers
    // send while they finish must still be applied, or the last count of SetGuiText(1) would fall
    // short.
    threads.Stop();
  });
  ASSERT_TRUE(Eventually([&] { return shared.load() != nullptr; }));
  ASSERT_TRUE(Eventually([&] { return Names().size() == 1; }));
  ASSERT_TRUE(Eventually([&] { return !shared.load()->RunActive(); }));
  // "bad" is not a time at all; the threads have to survive it and still accept the manual run
  // below.
  for (const char* time : {"19:00:00", "20:00:00", "bad"}) {
    reg_->Update([time](ArchSettings& s) { s.AutoArchTime = time; });
    std::this_thread::sleep_for(600ms);  // one pass sees each
  }
  Manual(*shared.load(), "Квартал");
  ASSERT_TRUE(Eventually([&] { return Names().size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return !shared.load()->RunActive(); }));
  Manual(*shared.load(), "Поздний");
  // Stops the third run before its callback, which is why only two names are expected.
  ASSERT_TRUE(Eventually([&] { return Stored(common::kArchIsRunning).has_value(); }));
  stop = true;
  gui.join();
  ASSERT_EQ(Names().size(), 2u);
  EXPECT_TRUE(Names()[1].starts_with("Квартал [")) << Names()[1];
  EXPECT_FALSE(Stored(common::kArchIsRunning));
  // Two finished runs and the stopped one: each sends this text once.
  EXPECT_EQ(std::count(applied.begin(), applied.end(), SetGuiText(1)), 3);
  // One for the first countdown and one for each of the three changes make 4; countdowns begun
  // after a run can add more.
  EXPECT_GE(std::count(applied.begin(), applied.end(), std::string(kRefreshSettingsText)), 4);
  // The fixture's window was not handed to these threads, so it must have stayed empty.
  EXPECT_TRUE(window_.Texts().empty());
}

}  // namespace
}  // namespace archiver
