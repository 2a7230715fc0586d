#include "exchange/exchange_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "foundation/testing/db_testing.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

class ManualClock : public IClock {
 public:
  int64_t NowSeconds() const override { return now_ / 1000; }
  int64_t NowMillis() const override { return now_; }
  void Advance(int64_t ms) { now_ += ms; }

 private:
  int64_t now_ = 1'780'000'000'000;  // a Tuesday in June
};

std::unique_ptr<TVectorTreeStruct> Folder(int32_t treeid, size_t messages = 0) {
  auto folder = std::make_unique<TVectorTreeStruct>();
  folder->treeid = treeid;
  for (size_t i = 0; i < messages; ++i) folder->messages.push_back(std::make_unique<TRecord>());
  return folder;
}

// The engine with THeadlessUi as its window, an in-memory folder tree
// (Prepared, and "Документы" with a sub-folder), the scheduler on a host
// without a window whose timers follow a manual clock, and scripted runs.
class Scheduler : public ::testing::Test {
 protected:
  Scheduler() {
    engine_.Tree = std::make_unique<TVectorTree>(nullptr, nullptr);
    auto& top = engine_.Tree->root->children;
    top.push_back(Folder(kPreparedRole));
    top.push_back(Folder(kDocumentsRole));
    top.back()->children.push_back(Folder(100));
    engine_.DistributionRules = &rules_;
    host_.Attach(scheduler_);
    ui_.on_pump = [this] { host_.Turn(); };
    scheduler_.SendRun = [this] { Run("send"); };
    scheduler_.ReceiveRun = [this] { Run("receive"); };
    scheduler_.ExpireCertificates = [this](TExchangeEngine&) { return days_; };
  }

  // Automatic exchange on with the intervals in seconds (or minutes), as
  // the toggles switch it on; the one-second scheduler running.
  void SwitchOn(int send_every, int receive_every, bool seconds = true) {
    reg().SR = seconds ? 1 : 0;
    reg().TimeAutoSend = send_every;
    reg().TimeAutoReceive = receive_every;
    if (send_every) {
      host_.sendDown = true;
      scheduler_.ToolButton7Click();
    }
    if (receive_every) {
      host_.receiveDown = true;
      scheduler_.ToolButton8Click();
    }
    host_.SetSchedulerTimer(true);
  }
  // One second of the event loop.
  void Second() {
    clock_.Advance(1000);
    host_.Turn();
  }
  // A scripted run: it takes the next of `durations_` in seconds (none
  // left: no time), pumping events each second, then the script's own step.
  // The countdowns at its start and end are kept.
  void Run(const std::string& what) {
    runs_.push_back(what);
    EXPECT_TRUE(state_.Busy) << what;
    int seconds = 0;
    if (!durations_.empty()) {
      seconds = durations_.front();
      durations_.pop_front();
    }
    seen_.push_back({state_.SendCountdown, state_.RecvCountdown, 0, 0});
    for (int i = 0; i < seconds; ++i) {
      clock_.Advance(1000);
      ui_.Pump();
    }
    seen_.back().send_end = state_.SendCountdown;
    seen_.back().recv_end = state_.RecvCountdown;
    if (what == "send" && on_send) on_send();
    if (what == "receive" && on_receive) on_receive();
  }
  bool Logged(const std::string& text) const {
    const auto lines = world_.lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  int LoggedCount(const std::string& text) const {
    const auto lines = world_.lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  std::string Panel(int panel) const { return ui_.StatusText(TStatusBar::Main, panel); }
  TPReg& reg() { return world_.reg(); }
  TVectorTreeStruct& Prepared() { return *engine_.Tree->FindByTreeId(kPreparedRole); }
  TVectorTreeStruct& DocumentsChild() { return *engine_.Tree->FindByTreeId(kDocumentsRole)->children.front(); }

  static constexpr int32_t kPreparedRole = 2, kDocumentsRole = 6;
  db_testing::DbWorld world_;
  ManualClock clock_;
  MainState state_;
  THeadlessUi ui_{state_};
  TExchangeEngine engine_{state_, ui_, DiskFileSystem(), clock_};
  THeadlessScheduleHost host_{clock_, &ui_};
  TExchangeScheduler scheduler_{engine_, host_};
  TasList rules_;
  std::vector<std::string> runs_;
  std::deque<int> durations_;
  struct Seen {
    int send_start, recv_start, send_end, recv_end;
  };
  std::vector<Seen> seen_;
  std::function<void()> on_send, on_receive;
  int days_ = 100;
};

// The panel counts down from the interval and the run starts at the tick
// that shows 00:00:00 (the scheduler alone, the send timer held back).
TEST_F(Scheduler, CountdownShowsIntervalDownToZeroAndRunsAtTheTickShowingZero) {
  Prepared().messages.push_back(std::make_unique<TRecord>());
  SwitchOn(5, 0);
  host_.SetExchangeTimer(true, false);
  std::vector<std::string> shown;
  std::string shown_at_run;
  on_send = [&] { shown_at_run = Panel(0); };
  for (int i = 0; i < 6 && runs_.empty(); ++i) {
    scheduler_.Timer3Timer();
    shown.push_back(Panel(0));
    host_.RunPosted();
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"00:00:05", "00:00:04", "00:00:03", "00:00:02", "00:00:01", "00:00:00"}));
  EXPECT_EQ(runs_, std::vector<std::string>{"send"});
  EXPECT_EQ(shown_at_run, "00:00:00");
  // The run reset the countdown and restarted the timer.
  EXPECT_EQ(state_.SendCountdown, 5);
  EXPECT_TRUE(host_.ExchangeTimerRunning(true));
  EXPECT_EQ(Panel(1), "Прием : Выкл.");
  EXPECT_TRUE(Logged("Busy=false 1"));
  EXPECT_TRUE(Logged("Запуск автоотправки"));

  // In minutes, 2 starts from two minutes.
  reg().SR = 0;
  reg().TimeAutoSend = 2;
  host_.sendDown = true;
  scheduler_.ToolButton7Click();
  EXPECT_EQ(host_.ExchangeInterval(true), 120000);
  scheduler_.Timer3Timer();
  EXPECT_EQ(Panel(0), "00:02:00");
}

// On a clock, the send timer (5 s after it was enabled) comes before the
// countdown's zero; a countdown that runs out first starts the run as well.
// Either way the run resets both.
TEST_F(Scheduler, WhicheverOfTimerAndCountdownComesFirstStartsTheRunAndResetsBoth) {
  Prepared().messages.push_back(std::make_unique<TRecord>());
  SwitchOn(5, 0);
  for (int i = 0; i < 4; ++i) Second();
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(state_.SendCountdown, 1);
  Second();  // 5 s: the timer
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_EQ(state_.SendCountdown, 4);  // reset to 5, then counted by the same second's scheduler tick

  // The countdown runs ahead of the timer: it starts the run, and the run
  // starts the timer's period anew.
  state_.SendCountdown = 1;
  Second();
  EXPECT_EQ(runs_.size(), 1u);
  Second();  // shows 00:00:00: the run
  EXPECT_EQ(runs_.size(), 2u);
  EXPECT_EQ(state_.SendCountdown, 5);
  for (int i = 0; i < 4; ++i) Second();
  EXPECT_EQ(runs_.size(), 2u) << "the timer's period started anew with the run";
  Second();
  EXPECT_EQ(runs_.size(), 3u);
}

// A receive tick during a send run only marks the receive pending; the send
// run yields (as it does after eleven files); the next scheduler tick makes
// the receive run and then the deferred send, and the countdowns go on
// moving during both runs.
TEST_F(Scheduler, ReceiveDueDuringSendIsDeferredAndRunsBeforeTheYieldedSendInOneTick) {
  Prepared().messages.push_back(std::make_unique<TRecord>());
  SwitchOn(3, 60);
  durations_ = {11, 3, 1};
  on_send = [&] {
    if (runs_.size() == 1) {
      EXPECT_TRUE(state_.RecvPending) << "the receive came due during the send";
      state_.SendYielded = state_.SendPending = true;
    }
  };
  on_receive = [&] {
    EXPECT_FALSE(state_.SendYielded);
    EXPECT_TRUE(state_.SendPending);
  };
  state_.RecvCountdown = 5;  // the receive comes due inside the send run
  for (int i = 0; i < 3; ++i) Second();
  ASSERT_EQ(runs_, std::vector<std::string>{"send"});
  EXPECT_TRUE(Logged("Busy=false 1"));
  EXPECT_FALSE(state_.Busy);
  EXPECT_TRUE(state_.RecvPending && state_.SendPending && state_.SendYielded);

  // The next scheduler tick: the receive run, then the deferred send.
  const int ends_before = LoggedCount("Busy=false");
  Second();
  EXPECT_EQ(runs_, (std::vector<std::string>{"send", "receive", "send"}));
  EXPECT_EQ(LoggedCount("Busy=false") - ends_before, 2);
  const auto lines = world_.lines();
  const auto six = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("Busy=false 6") != l.npos; });
  const auto seven = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("Busy=false 7") != l.npos; });
  ASSERT_NE(six, lines.end());
  ASSERT_NE(seven, lines.end());
  EXPECT_LT(six, seven);
  EXPECT_FALSE(state_.RecvPending || state_.SendPending || state_.SendYielded || state_.Busy);
  // The countdowns moved on during each run.
  ASSERT_EQ(seen_.size(), 3u);
  for (const Seen& s : seen_) {
    EXPECT_NE(s.send_start, s.send_end);
    EXPECT_NE(s.recv_start, s.recv_end);
  }
  EXPECT_GT(seen_[1].recv_start, seen_[1].recv_end);
  EXPECT_GT(seen_[2].recv_start, seen_[2].recv_end);
}

TEST_F(Scheduler, SendTickRunsOnlyWithWork) {
  testing_support::TempDir dir;
  const fs::path exists = dir.path() / "drop";
  fs::create_directories(exists);
  Tas enabled;
  enabled.enabled = 1;
  enabled.directory = platform::program_folder(exists);
  Tas disabled = enabled;
  disabled.enabled = 0;
  Tas missing = enabled;
  missing.directory = platform::program_folder(dir.path() / "gone");
  const struct {
    const char* name;
    TasList rules;
    bool prepared;
    bool runs;
  } cases[] = {
      {"nothing", {}, false, false},
      {"disabled rule, empty Prepared", {disabled}, false, false},
      {"enabled rule whose folder is gone", {missing}, false, false},
      {"enabled rule, empty folder", {missing, enabled}, false, true},
      {"a message in Prepared", {disabled}, true, true},
  };
  SwitchOn(2, 0);
  for (const auto& c : cases) {
    rules_ = c.rules;
    Prepared().messages.clear();
    if (c.prepared) Prepared().messages.push_back(std::make_unique<TRecord>());
    runs_.clear();
    ui_.controlSwitches.clear();
    state_.SendCountdown = 0;
    host_.SetExchangeTimer(true, false);
    scheduler_.Timer1Timer();
    EXPECT_EQ(!runs_.empty(), c.runs) << c.name;
    EXPECT_EQ(!ui_.controlSwitches.empty(), c.runs) << c.name << ": the window is left alone without work";
    EXPECT_EQ(state_.SendCountdown, 2) << c.name;
    EXPECT_TRUE(host_.ExchangeTimerRunning(true)) << c.name;
  }
}

// The run frame: the log page while it runs, the list page, controls and
// the stop button put back after it; the remembered row chosen again only
// while it still exists.
TEST_F(Scheduler, RunFrameReselectsTheRowOnlyWhileItStillExists) {
  SwitchOn(0, 2);
  host_.rows = 5;
  host_.selectedRow = 3;
  on_receive = [&] {
    EXPECT_EQ(ui_.currentPage, kPageSessionLog);
    EXPECT_FALSE(ui_.controlsEnabled);
    EXPECT_FALSE(ui_.listTabVisible);
    EXPECT_TRUE(host_.stopEnabled);
  };
  scheduler_.Timer2Timer();
  EXPECT_EQ(host_.selections, std::vector<int>{3});
  EXPECT_EQ(host_.firstFolderSelections, 1);
  EXPECT_EQ(host_.reloads, 1);
  EXPECT_EQ(ui_.currentPage, kPageMessageList);
  EXPECT_TRUE(ui_.controlsEnabled && ui_.listTabVisible);
  EXPECT_FALSE(host_.stopEnabled);
  EXPECT_TRUE(Logged("Busy=false 3"));
  EXPECT_TRUE(Logged("Запуск автоприема"));

  // The list became shorter during the run.
  on_receive = [&] { host_.rows = 3; };
  scheduler_.Timer2Timer();
  EXPECT_EQ(host_.selections, std::vector<int>{3});
}

// "Остановить" while nothing runs: the next run stops at its first check
// (the distribution run leaves its file and clears the stop).
TEST_F(Scheduler, StopWhileIdleStopsTheNextRunAtItsFirstCheck) {
  testing_support::TempDir dir;
  const fs::path drop = dir.path() / "drop";
  fs::create_directories(drop);
  testing_support::write_file(drop / "report.txt", "report");
  fs::last_write_time(drop / "report.txt", fs::file_time_type::clock::now() - std::chrono::minutes(5));
  Tas rule;
  rule.enabled = 1;
  rule.directory = platform::program_folder(drop);
  rules_ = {rule};
  state_.Ready = true;
  engine_.GatewayConfig.LastClientCont = "alice";
  engine_.GatewayConfig.LastClientDN = "C=RU;O=Test;CN=Alice;";
  scheduler_.SendRun = [this] { engine_.RunAutoDistribution(); };
  SwitchOn(2, 0);

  scheduler_.Button1Click();
  EXPECT_TRUE(state_.StopRequested);
  scheduler_.Timer1Timer();
  EXPECT_FALSE(state_.StopRequested);
  EXPECT_TRUE(fs::exists(drop / "report.txt"));
  EXPECT_TRUE(Prepared().messages.empty());
  EXPECT_TRUE(Logged("Busy=false 1"));
}

TEST_F(Scheduler, QueuedCertificateRequestWaitsForBusyToClear) {
  std::vector<bool> busy_at_send;
  scheduler_.SendQueuedCertRequest = [&] { busy_at_send.push_back(state_.Busy); };
  state_.CertRequestQueued = true;
  {
    MainState::RunGuard other = state_.TryBeginRun();
    scheduler_.Timer3Timer();
    host_.RunPosted();
    EXPECT_TRUE(busy_at_send.empty());
    EXPECT_TRUE(state_.CertRequestQueued);
    EXPECT_TRUE(Logged("Система занята, ожидание отправки запроса"));
  }
  scheduler_.Timer3Timer();
  host_.RunPosted();
  EXPECT_EQ(busy_at_send, std::vector<bool>{true});
  EXPECT_FALSE(state_.CertRequestQueued);
  EXPECT_FALSE(state_.Busy);
  EXPECT_TRUE(Logged("Отправка запроса"));
  EXPECT_TRUE(Logged("Busy=false 5"));

  // Nothing to send it with: it stays queued, said once.
  scheduler_.SendQueuedCertRequest = nullptr;
  state_.CertRequestQueued = true;
  for (int i = 0; i < 3; ++i) {
    scheduler_.Timer3Timer();
    host_.RunPosted();
  }
  EXPECT_TRUE(state_.CertRequestQueued);
  EXPECT_EQ(LoggedCount("Запрос на сертификат ожидает отправки"), 1);
}

TEST_F(Scheduler, HourlyCheckQueuesTheRequestInsideItsWindow) {
  reg().LastClientCont = "alice";
  reg().auto_send_req = 1;
  reg().auto_send_pos = 2;
  for (const auto& [days, queued] : {std::pair{-1, false}, {0, true}, {15, true}, {16, false}}) {
    state_.CertRequestQueued = false;
    days_ = days;
    scheduler_.CertTimerTimer();
    EXPECT_EQ(state_.CertRequestQueued, queued) << days;
  }
  EXPECT_TRUE(Logged("Отправлять запрос еще рано"));
  EXPECT_TRUE(Logged("Установка флага формирования запроса"));
  reg().auto_send_req = 0;
  state_.CertRequestQueued = false;
  days_ = 3;
  scheduler_.CertTimerTimer();
  EXPECT_FALSE(state_.CertRequestQueued);
  EXPECT_TRUE(Logged("Автоматическая отправка запроса отключена"));
  // Without a key container there is no certificate to look at.
  reg().LastClientCont.clear();
  reg().auto_send_req = 1;
  scheduler_.ExpireCertificates = [](TExchangeEngine&) -> int { throw std::logic_error("not asked"); };
  scheduler_.CertTimerTimer();
  EXPECT_FALSE(state_.CertRequestQueued);
  EXPECT_FALSE(Logged("CertTimerError"));
}

TEST_F(Scheduler, HourlyCheckAdvisesArchivingAboveTheWarningCount) {
  reg().ArchWarning = 1000;
  for (int i = 0; i < 1000; ++i) DocumentsChild().messages.push_back(std::make_unique<TRecord>());
  scheduler_.CertTimerTimer();
  EXPECT_EQ(ui_.errLabel1, "");
  DocumentsChild().messages.push_back(std::make_unique<TRecord>());
  state_.ArchiveStatus.active = true;
  scheduler_.CertTimerTimer();
  EXPECT_EQ(ui_.errLabel1, "") << "an archiving status in force keeps the label";
  state_.ArchiveStatus.active = false;
  scheduler_.CertTimerTimer();
  EXPECT_EQ(ui_.errLabel1, "Необходимо произвести архивацию.(1001)");
  EXPECT_EQ(ui_.errLabel1Hint, "Необходимо произвести архивацию. Всего 1001 записей.");
  // While the archive manager applies its files nothing is looked at.
  ui_.errLabel1.clear();
  state_.ArchRunning = true;
  scheduler_.CertTimerTimer();
  EXPECT_EQ(ui_.errLabel1, "");
}

TEST_F(Scheduler, HourlyCheckEmptiesTheTemporaryFolderOnlyWhenNoRunHoldsBusy) {
  const fs::path temp = world_.work() / "data" / "files" / "temp";
  fs::create_directories(temp / "x");
  testing_support::write_file(temp / "temp.cms", "p");
  reg().TrafOut = true;
  {
    MainState::RunGuard run = state_.TryBeginRun();
    scheduler_.CertTimerTimer();
    EXPECT_TRUE(fs::exists(temp / "temp.cms"));
  }
  scheduler_.CertTimerTimer();
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_empty(temp));
  EXPECT_TRUE(Logged("Состояние ограничения трафика : Использовано [0.00мб]"));
}

TEST_F(Scheduler, TogglesSwitchTheModeUnlessNewCertificatesArePending) {
  reg().SR = 1;
  reg().TimeAutoSend = 7;
  host_.sendDown = true;
  scheduler_.ToolButton7Click();
  EXPECT_TRUE(reg().AutoSend);
  EXPECT_TRUE(host_.ExchangeTimerRunning(true));
  EXPECT_EQ(host_.ExchangeInterval(true), 7000);
  EXPECT_EQ(state_.SendCountdown, 7);
  EXPECT_TRUE(host_.sendChecked);
  EXPECT_EQ(host_.applies, 1);
  EXPECT_TRUE(Logged("TB7 Запуск таймера 1 (1)"));

  // Refused: the button goes back, the mode and the timer stay.
  reg().NewCertsPending = true;
  host_.receiveDown = true;
  scheduler_.ToolButton8Click();
  EXPECT_FALSE(host_.receiveDown);
  EXPECT_FALSE(reg().AutoReceive);
  EXPECT_FALSE(host_.ExchangeTimerRunning(false));
  host_.sendDown = false;
  scheduler_.ToolButton7Click();
  EXPECT_TRUE(host_.sendDown);
  EXPECT_TRUE(reg().AutoSend);
  EXPECT_TRUE(host_.ExchangeTimerRunning(true));
  EXPECT_EQ(host_.applies, 1);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, "Необходимо принять новые сертификаты!");

  // Switched off.
  reg().NewCertsPending = false;
  host_.sendDown = false;
  scheduler_.ToolButton7Click();
  EXPECT_FALSE(reg().AutoSend);
  EXPECT_FALSE(host_.ExchangeTimerRunning(true));
  EXPECT_TRUE(Logged("TB7 Запуск таймера 1 (0)"));

  // Both off at once, as the settings export asks.
  reg().AutoReceive = true;
  scheduler_.SetAutoModes(false, false);
  EXPECT_FALSE(reg().AutoSend || reg().AutoReceive || host_.sendDown || host_.receiveDown);
  EXPECT_FALSE(host_.ExchangeTimerRunning(true) || host_.ExchangeTimerRunning(false));
  EXPECT_EQ(Panel(0), "Рассылка : Выкл.");
  EXPECT_EQ(Panel(1), "Прием : Выкл.");
}

// An error that escapes a tick's work is one guard line; the window is put
// back, Busy cleared and the tick's timer restarted.
TEST_F(Scheduler, GuardsLogEscapingErrorsAndLeaveTheWindowUsable) {
  Prepared().messages.push_back(std::make_unique<TRecord>());
  SwitchOn(2, 2);
  scheduler_.SendRun = [] { throw std::runtime_error("send"); };
  scheduler_.ReceiveRun = [] { throw std::runtime_error("receive"); };
  scheduler_.Timer1Timer();
  scheduler_.Timer2Timer();
  EXPECT_TRUE(Logged("Timer1error"));
  EXPECT_TRUE(Logged("Timer2error"));
  EXPECT_FALSE(state_.Busy);
  EXPECT_TRUE(ui_.controlsEnabled);
  EXPECT_EQ(ui_.currentPage, kPageMessageList);
  EXPECT_TRUE(host_.ExchangeTimerRunning(true) && host_.ExchangeTimerRunning(false));

  state_.RecvPending = true;
  scheduler_.Timer3Timer();
  host_.RunPosted();
  EXPECT_TRUE(Logged("Timer3error"));
  EXPECT_FALSE(state_.Busy);

  reg().LastClientCont = "alice";
  scheduler_.ExpireCertificates = [](TExchangeEngine&) -> int { throw std::runtime_error("provider"); };
  scheduler_.CertTimerTimer();
  EXPECT_TRUE(Logged("CertTimerError"));
}

TEST_F(Scheduler, SynchronisationRefusesDuringArchivingOrPendingCertificatesElseAsksAndMarks) {
  state_.ArchRunning = true;
  scheduler_.N75Click();
  state_.ArchRunning = false;
  reg().NewCertsPending = true;
  scheduler_.N75Click();
  reg().NewCertsPending = false;
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[0].text, "Запущен процесс архивации, операция невозможна.");
  EXPECT_EQ(ui_.boxes[1].text, "Необходимо принять новые сертификаты!");

  state_.Ready = true;
  ui_.OwnPrompter().Push(mb::kIdNo);
  scheduler_.N75Click();
  ASSERT_EQ(ui_.boxes.size(), 3u);
  EXPECT_EQ(ui_.boxes[2].text, "Процесс может занять продолжительное время. Продолжить?");
  EXPECT_EQ(reg().SynchIsRunning, 0);
  EXPECT_TRUE(Logged("[DEBUG] Синхронизация, Time=[00:00:00.000]"));
}

}  // namespace
