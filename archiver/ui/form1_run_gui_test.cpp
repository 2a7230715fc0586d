// The window's manual run and the scheduler threads it starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTabWidget>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "archiver/ui/form1.h"
#include "archiver/ui/testing/arch_world.h"
#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace archiver {
namespace {

using arch_testing::ArchWorld;
using namespace std::chrono_literals;

// 2026-12-16 in UTC.
constexpr int64_t kDec16 = 1797379200;

// The stand-in run: records the names it was given and ArchIsRunning then.
struct StandInRun {
  // Held by the run while it appends and by Names while it copies, since the run is called from a
  // scheduler thread and the test polls from the window's thread.
  std::mutex mu;
  std::vector<std::string> names;
  std::vector<std::string> running;
  // Returns a copy, so the caller can index the result after the lock is released.
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(mu);
    return names;
  }
};

// Gives the scheduler a clock that starts at start_seconds and then advances in real time, so a
// moment two seconds ahead arrives after two real seconds. The run is captured by reference and
// must outlive the threads; the tests declare it before the form, which is therefore destroyed
// first.
ArchThreadOptions Options(StandInRun& run, int64_t start_seconds) {
  ArchThreadOptions o;
  const auto t0 = std::chrono::steady_clock::now();
  o.nowMillis = [start_seconds, t0] {
    return start_seconds * 1000 +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  o.run = [&run](const std::string& name) {
    std::lock_guard<std::mutex> lock(run.mu);
    run.names.push_back(name);
    // A missing value is recorded as "-", which keeps it apart from a stored empty text or "0".
    run.running.push_back(
        platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey, common::kArchIsRunning)
            .value_or("-"));
  };
  return o;
}

// Keeps the window's events going until `f` holds (or the limit passes).
template <class F>
bool PumpUntil(F f, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f() && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // The condition is evaluated once more here, so it counts even if it came true during the last
  // round of events. It must therefore bear repeated calls.
  return f();
}

class Form1Run : public ::testing::Test {
 protected:
  // tz_ is a member and already set when this runs, so the reload picks up UTC; the hours expected
  // in the archive names depend on that.
  void SetUp() override { platform::reload_time_zone(); }
  void TearDown() override { platform::reload_time_zone(); }
  testing_support::ScopedEnv tz_{"TZ", "UTC"};
};

TEST_F(Form1Run, ManualRunFromTheButton) {
  ArchWorld world;
  StandInRun run;
  TForm1 form(world.program());
  form.onEnd = [] {};
  form.threadOptions = Options(run, kDec16 + 14 * 3600 + 5 * 60);
  int asked = 0;
  form.askArchName = [&](QString& name) {
    ++asked;
    name = u"Квартал"_qs;
    return true;
  };
  form.FormCreate();
  form.show();
  // Starts on the other page, so that the return to page 0 after the click can be observed.
  form.PageControl1->setCurrentIndex(1);
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
  bool saw_disabled = false;
  ASSERT_TRUE(PumpUntil([&] {
    // Accumulates over the polls, because the button is disabled only for a while and is enabled
    // again at the end.
    saw_disabled = saw_disabled || !form.BitBtn1->isEnabled();
    // The name alone is not enough: it is recorded inside the run, before the run has ended and
    // the button is back.
    return !run.Names().empty() && !form.RunActive() && form.BitBtn1->isEnabled();
  }));
  EXPECT_TRUE(saw_disabled);
  ASSERT_EQ(run.Names().size(), 1u);
  // The clock starts at 14:05:00; the last digit of the seconds is left open, so up to nine
  // seconds may pass before the name is made.
  EXPECT_TRUE(run.Names()[0].starts_with("Квартал [2026.12.16 14.05.0")) << run.Names()[0];
  EXPECT_EQ(run.running[0], "1");
  // The value has to be gone after the run, not merely set to "0".
  EXPECT_FALSE(platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey,
                                               common::kArchIsRunning));
  const std::string log = FromQ(form.RichEdit1->toPlainText());
  for (const char* line : {"Ручное создание архива", "Будет создан архив с именем: Квартал", "Начало архивации"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  testing_support::save_screenshot(&form, "archiver_manual_run");
}

TEST_F(Form1Run, CancelledWhileTheCountdownEndsRunsTheScheduledRunOnce) {
  ArchWorld world;
  StandInRun run;
  TForm1 form(world.program());
  form.onEnd = [] {};
  form.Settings().Update([](ArchSettings& s) {
    s.AutoArch = true;
    s.AutoArchPeriod = kDaily;
    s.AutoArchTime = "18:00:00";
  });
  form.Settings().SaveArchSettings();  // the run reads the registry again
  // The clock starts at 17:59:58, two seconds before the scheduled 18:00:00.
  form.threadOptions = Options(run, kDec16 + 18 * 3600 - 2);
  form.askArchName = [&](QString& name) {
    // The user still types while the countdown ends and its run starts.
    PumpUntil([&] { return form.RunActive(); });
    // A name is filled in although the answer is a refusal, to show that it is not used for any
    // run.
    name = u"Квартал"_qs;
    return false;
  };
  form.FormCreate();
  form.show();
  // The click has to wait until the countdown is on, otherwise there would be no scheduled run to
  // collide with.
  ASSERT_TRUE(PumpUntil([&] { return form.Label10->text().startsWith(u"До следующей архивации осталось :"_qs); }));
  QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return !run.Names().empty() && !form.RunActive(); }));
  PumpUntil([] { return false; }, 1500ms);  // a second run would have begun by now
  ASSERT_EQ(run.Names().size(), 1u);
  EXPECT_TRUE(run.Names()[0].starts_with("Автоматический архив [2026.12.16 18.00.0")) << run.Names()[0];
  EXPECT_EQ(form.Threads()->ManualArchName(), "");
  EXPECT_NE(FromQ(form.RichEdit1->toPlainText()).find("Отмена."), std::string::npos);
  // The next daily run is at 18:00 tomorrow, a little under 24 hours away, hence 23 full hours.
  EXPECT_TRUE(form.Label10->text().contains(u"23 часа"_qs)) << FromQ(form.Label10->text());
}

}  // namespace
}  // namespace archiver
