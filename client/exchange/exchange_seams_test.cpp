/*
 * Checks the run guard on the shared state, the scripted prompts of the windowless UI, and two
 * error paths of the engine. Each test builds its own MainState and passes it to the UI and the
 * engine, so a flag set on the state shows through the UI and the reverse. The state is declared
 * first, so it is destroyed last and outlives both.
 */
#include <gtest/gtest.h>

#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "exchange/main_state.h"
#include "platform/clock.h"
#include "platform/testing/test_support.h"

namespace {

TEST(MainState, OneRunHoldsBusyUntilItsGuardGoes) {
  MainState state;
  {
    MainState::RunGuard first = state.TryBeginRun();
    ASSERT_TRUE(first);
    EXPECT_TRUE(state.Busy);
    // A timer or a command inside the run finds it busy.
    MainState::RunGuard nested = state.TryBeginRun();
    EXPECT_FALSE(nested);
    nested.Release();  // an empty guard leaves Busy alone
    EXPECT_TRUE(state.Busy);
    // Handing the run on keeps it held.
    MainState::RunGuard moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_TRUE(state.Busy);
  }
  EXPECT_FALSE(state.Busy);
  // The temporary guard dies at the end of this statement, so Busy is already false on the next
  // line.
  EXPECT_TRUE(state.TryBeginRun());
  EXPECT_FALSE(state.Busy);
}

TEST(HeadlessUi, BoxesAndQuestionsAreAnsweredByTheScriptThenByDefault) {
  MainState state;
  THeadlessUi ui(state);
  ui.OwnPrompter().Push(mb::kIdNo);
  EXPECT_EQ(ui.MessageBox("q1", "Выход", mb::kYesNo | mb::kIconQuestion), mb::kIdNo);
  // The script held one answer and q1 took it; q2 gets the default, Yes for a Yes/No box.
  EXPECT_EQ(ui.MessageBox("q2", "Выход", mb::kYesNo), mb::kIdYes);
  ui.ShowMessage("plain");
  ASSERT_EQ(ui.boxes.size(), 3u);
  EXPECT_EQ(ui.boxes[2].text, "plain");
  EXPECT_EQ(ui.OwnPrompter().asked.size(), 3u);
  // The stop command is the shared state's.
  state.StopRequested = true;
  EXPECT_TRUE(ui.StopRequested());
  ui.ClearStopRequested();
  EXPECT_FALSE(state.StopRequested);
}

int64_t FixedClock() { return 1700000000000LL + 5 * 1000; }  // 22:13:25 UTC

TEST(ExchangeEngine, LastErrorCarriesTheLocalTimeOfDay) {
  // POSIX TZ signs run backwards: UTC-3 is three hours ahead of UTC, so 22:13:25 becomes 01:13:25
  // the next day.
  testing_support::ScopedEnv tz("TZ", "UTC-3");
  platform::reload_time_zone();
  platform::set_clock_for_tests(FixedClock);
  MainState state;
  THeadlessUi ui(state);
  TExchangeEngine engine(state, ui);
  engine.ShowLastError("Ошибка приема");
  platform::set_clock_for_tests(nullptr);
  EXPECT_EQ(ui.errLabel1, "Ошибка приема (01:13:25)");
}

TEST(ExchangeEngine, AMissingLibraryLeavesNoGateway) {
  MainState state;
  THeadlessUi ui(state);
  testing_support::TempDir dir;
  TExchangeEngine engine(state, ui, DiskFileSystem());
  EXPECT_FALSE(engine.CreateGateway((dir.path() / "libquenby.dll").string()));
  EXPECT_EQ(engine.Arch, nullptr);
  ASSERT_FALSE(ui.boxes.empty());
  EXPECT_EQ(ui.boxes[0].text.rfind("error loading libquenby.dll", 0), 0u);
}

}  // namespace
