/*
 * Runs the automatic send and receive exchange and the hourly upkeep from timer handlers, and
 * supplies a host that does the same without a window. The send and receive ticks start a run
 * through AutomaticRun or, while Busy is held, mark it pending; the one-second tick turns expired
 * countdowns, pending flags and a queued certificate request into posted steps. MainState ties
 * them together: Busy admits one run at a time, pending flags carry a due run to a later tick, and
 * yielded flags make the side that gave way due again. Runs pump messages, so handlers can be
 * entered in mid-run and posted steps test their flags again.
 */
#include "exchange/exchange_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "exchange/cert_answer_host.h"
#include "exchange/send_run.h"
#include "foundation/logger.h"
#include "foundation/settings.h"
#include "foundation/store_dirs.h"
#include "gateway/gateway_log.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "store/db_file_sync.h"

namespace {

constexpr int32_t kDocumentsRole = 6;  // "Документы", the root of the working folders
constexpr char kNewCertsText[] = "Необходимо принять новые сертификаты!";

}  // namespace

// Whole hours and minutes are taken off in turn: 3725 gives 1 hour, then 125 / 60 = 2 minutes,
// then 5 seconds, shown as "01:02:05". From 100 hours up the first field simply grows wider.
std::string CountdownText(int seconds) {
  const int hours = seconds / 3600;
  const int minutes = (seconds - 3600 * hours) / 60;
  const int rest = seconds - 3600 * hours - 60 * minutes;
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, rest);
  return text;
}

TExchangeScheduler::TExchangeScheduler(TExchangeEngine& engine, IScheduleHost& host)
    : engine_(engine), state_(engine.State), host_(host) {}

// The setting counts seconds when SR is set and minutes otherwise, so a value of 5 gives 5000 or
// 300000. Without settings the result is 0, which callers raise to 1000 before handing it to a
// timer.
int TExchangeScheduler::IntervalMs(bool send) const {
  if (!PReg) return 0;
  const int setting = send ? PReg->TimeAutoSend : PReg->TimeAutoReceive;
  return setting * (PReg->SR != 0 ? 1000 : 60000);
}

// ---- The toggles ----

void TExchangeScheduler::Toggle(bool send) {
  const bool down = host_.ToggleDown(send);
  if (!PReg) return;
  if (PReg->NewCertsPending) {
    // Everything stays as it was, the button included.
    host_.SetToggleDown(send, !down);
    engine_.Ui.ShowMessage(kNewCertsText);
    return;
  }
  // A reference into the settings object, so the assignment below already changes what the ticks
  // test; SaveSettings at the end only makes it lasting.
  bool& mode = send ? PReg->AutoSend : PReg->AutoReceive;
  mode = down;
  // The countdown is read back from the host after the interval is set, so both start from the
  // same period: 300000 ms gives 300 seconds, and a zero setting gives 1000 ms and 1 second.
  const int interval = IntervalMs(send);
  // A zero interval would fire without pause; the timer waits a second.
  host_.SetExchangeInterval(send, std::max(interval, 1000));
  (send ? state_.SendCountdown : state_.RecvCountdown) = host_.ExchangeInterval(send) / 1000;
  host_.SetExchangeTimer(send, mode);
  LogMessage(false, 'D', 256, send ? "TB7 Запуск таймера 1 (%i)" : "TB8 Запуск таймера 2 (%i)", mode ? 1 : 0);
  host_.SetOptionsCheck(send, mode);
  host_.ApplySettingsSilently();
  PReg->SaveSettings();
}

void TExchangeScheduler::SetAutoModes(bool send, bool receive) {
  if (!PReg) return;
  for (const bool s : {true, false}) {
    const bool on = s ? send : receive;
    (s ? PReg->AutoSend : PReg->AutoReceive) = on;
    host_.SetToggleDown(s, on);
    host_.SetExchangeInterval(s, std::max(IntervalMs(s), 1000));
    (s ? state_.SendCountdown : state_.RecvCountdown) = host_.ExchangeInterval(s) / 1000;
    host_.SetExchangeTimer(s, on);
    host_.SetOptionsCheck(s, on);
    // An "off" text is written at once instead of waiting for the next one-second tick; for a mode
    // that is on, ScheduleSide writes the countdown into the same panel.
    if (!on) engine_.Ui.SetStatusText(TStatusBar::Main, s ? 0 : 1, s ? "Рассылка : Выкл." : "Прием : Выкл.");
  }
}

// ---- Work to send ----

bool TExchangeScheduler::HaveWorkToSend() {
  // Declared outside the branch that fills it because `rules` may point at it until the loop ends.
  // The host's rules come first, then the engine's, then the file, which is read only when
  // settings exist.
  TasList loaded;
  const TasList* rules = host_.DistributionRules();
  if (!rules) rules = engine_.DistributionRules;
  if (!rules && PReg) {
    TAsRules::LoadRules(TAsRules::RulesFile(), loaded);
    rules = &loaded;
  }
  if (rules) {
    for (const Tas& rule : *rules) {
      if (!rule.enabled) continue;
      // A listing of the folder holds at least its own "." entry: a folder
      // that exists and can be listed always counts.
      std::error_code ec;
      // The error_code form keeps a missing or unreadable folder from throwing; such a rule just
      // doesn't count and the next one is tried.
      std::filesystem::directory_iterator listing(platform::store_disk_path(rule.directory), ec);
      if (!ec) return true;
    }
  }
  if (!engine_.Tree) return false;
  const TVectorTreeStruct* prepared = engine_.Tree->FindByTreeId(kSendPreparedRole);
  return prepared && !prepared->messages.empty();
}

// ---- The run frame ----

void TExchangeScheduler::AutomaticRun(Kind kind, bool tick, int trace) {
  const bool send = kind == Kind::Send;
  // The guard owns Busy for the whole frame. When it can't be had, the window is left untouched
  // and the pending flag lets the one-second tick try again.
  MainState::RunGuard guard = state_.TryBeginRun();
  if (!guard) {
    // Another run took Busy between the test and now: it stays due.
    (send ? state_.SendPending : state_.RecvPending) = true;
    return;
  }
  // The pending flag is cleared before the run, not after it: a tick that arrives while the run
  // pumps messages may set it again, and that request must survive.
  IExchangeUi& ui = engine_.Ui;
  (send ? state_.SendPending : state_.RecvPending) = false;
  // Only a run started by its own tick moves the selection to the first folder; a deferred run
  // leaves the user's folder selected.
  if (tick) {
    host_.SelectFirstFolder();
    ui.Pump();
  }
  // Read after the folder change, so the row belongs to the list that is rebuilt and reselected at
  // the end.
  const int row = host_.SelectedRow();
  if (tick) LogMessage(false, 'I', 256, send ? "Запуск автоотправки" : "Запуск автоприема");
  // Shared by the normal and the failing way out, so that neither can leave the controls disabled
  // or the stop button enabled.
  auto restore = [&] {
    ui.ShowRunPage(kPageMessageList);
    ui.EnableMainControls(true);
    host_.SetStopEnabled(false);
    ui.SetMessageListOffered(true);
    host_.ReloadSelectedFolder();
  };
  ui.EnableMainControls(false);
  ui.SetMessageListOffered(false);
  host_.SetStopEnabled(true);
  ui.ShowRunPage(kPageSessionLog);
  try {
    if (send) {
      ui.Pump();
      if (SendRun) {
        SendRun();
      } else {
        // The host's rules are lent to the engine for the distribution pass only. The former
        // pointer goes back on both ways out, and before Send, so the engine doesn't keep a
        // pointer to rules it doesn't own.
        const TasList* kept = engine_.DistributionRules;
        if (const TasList* rules = host_.DistributionRules()) engine_.DistributionRules = rules;
        try {
          engine_.RunAutoDistribution();
        } catch (...) {
          engine_.DistributionRules = kept;
          throw;
        }
        engine_.DistributionRules = kept;
        engine_.Send();
      }
    } else if (ReceiveRun) {
      ReceiveRun();
    } else {
      engine_.ReceiveMessages(0);
    }
  } catch (...) {
    // The runs catch their own errors; one that escapes still leaves the
    // window usable and Busy clear before the tick's guard logs it.
    restore();
    throw;
  }
  restore();
  // Rebuilding the list may have changed its length, so the old row is selected only if it still
  // exists: row 7 is skipped when 5 rows remain, and -1 means nothing was selected.
  if (row >= 0 && row < host_.RowCount()) host_.SelectRow(row);
  // Released by hand rather than at the end of the scope, so that Busy is already clear when the
  // next line logs it.
  guard.Release();
  LogMessage(false, 'Z', 256, "Busy=false %d", trace);
}

void TExchangeScheduler::ClearTransfer() {
  engine_.Ui.SetProgress(0);
  engine_.Ui.SetTransferText("");
}

// ---- The ticks ----

void TExchangeScheduler::Timer1Timer() {
  try {
    LogMessage(false, 'D', 256, "Timer1 auto state %i:%i", PReg && PReg->AutoSend ? 1 : 0,
               PReg && PReg->AutoReceive ? 1 : 0);
    // The timer stays off during the tick and is started again after the catch block, so a failed
    // tick doesn't end the automatic mode, and a mode switched off during the run stays off.
    host_.SetExchangeTimer(true, false);
    LogMessage(false, 'D', 256, "OnTimer1 Остановка таймера 1");
    // Resetting the countdown here, before the run, keeps ScheduleSide from finding it at zero and
    // posting another tick at once; it goes on counting while the run pumps messages.
    state_.SendCountdown = host_.ExchangeInterval(true) / 1000;
    if (HaveWorkToSend()) {
      // A receive run that had yielded to sending is made due again, so it follows this send on a
      // later one-second tick.
      if (state_.RecvYielded) {
        state_.RecvPending = true;
        state_.RecvYielded = false;
      }
      if (state_.Busy)
        state_.SendPending = true;
      else
        AutomaticRun(Kind::Send, true, kTraceSendTick);
    }
    ClearTransfer();
  } catch (const std::exception&) {
    LogMessage(false, 'Z', 256, "Timer1error");
  }
  engine_.Ui.Pump();
  if (PReg && PReg->AutoSend) {
    LogMessage(false, 'D', 256, "OnTimer1 Restore timer1");
    host_.SetExchangeTimer(true, true);
  }
}

// The mirror of the send tick, except that a send run that yielded is made due again on each tick,
// as no test for work comes first.
void TExchangeScheduler::Timer2Timer() {
  try {
    LogMessage(false, 'D', 256, "Timer2 auto state %i:%i", PReg && PReg->AutoSend ? 1 : 0,
               PReg && PReg->AutoReceive ? 1 : 0);
    host_.SetExchangeTimer(false, false);
    LogMessage(false, 'D', 256, "OnTimer2 Остановка таймера 2");
    state_.RecvCountdown = host_.ExchangeInterval(false) / 1000;
    if (state_.SendYielded) {
      state_.SendPending = true;
      state_.SendYielded = false;
    }
    // No test for work: the receive run asks the server.
    if (state_.Busy)
      state_.RecvPending = true;
    else
      AutomaticRun(Kind::Receive, true, kTraceReceiveTick);
    ClearTransfer();
  } catch (const std::exception&) {
    LogMessage(false, 'Z', 256, "Timer2error");
  }
  engine_.Ui.Pump();
  if (PReg && PReg->AutoReceive) {
    host_.SetExchangeTimer(false, true);
    LogMessage(false, 'D', 256, "Restore timer2");
  }
}

// The scheduler posts the ticks it calls and its deferred runs instead of
// running them in its own handler: a timer is not delivered again while its
// handler runs, and the countdowns must go on moving while a run pumps
// messages. One tick's work is posted as one piece, so that a run pumping
// messages cannot take the next step of the same tick out of order; each
// step tests its flags again when it runs.
void TExchangeScheduler::Timer3Timer() {
  // Steps are collected in the order they will run: the certificate request, then receiving, then
  // sending.
  std::vector<std::function<void()>> work;
  try {
    if (state_.CertRequestQueued) {
      if (state_.Busy)
        LogMessage(false, 'I', 256, "Система занята, ожидание отправки запроса");
      else
        work.push_back([this] { SendQueuedRequest(); });
    }
    if (PReg) {
      ScheduleSide(Kind::Receive, work);
      ScheduleSide(Kind::Send, work);
      // A run disables the list for its duration, so an enabled list means that no progress
      // display is in use and it can be wiped.
      if (host_.MessageListEnabled()) ClearTransfer();
    }
  } catch (const std::exception&) {
    LogMessage(false, 'Z', 256, "Timer3error");
  }
  if (!work.empty())
    host_.Post([work = std::move(work)] {
      // Each step catches its own standard exceptions, so one that fails doesn't keep the later
      // ones from running.
      for (const auto& step : work) step();
    });
}

// The value is shown before it is lowered: from 3, successive passes show 3, 2, 1 and 0, and the
// pass that shows 0 posts the tick. That tick is the same handler the exchange timer calls, and it
// resets both the countdown and the timer, whichever came first.
void TExchangeScheduler::ScheduleSide(Kind kind, std::vector<std::function<void()>>& work) {
  const bool send = kind == Kind::Send;
  const int panel = send ? 0 : 1;
  if (!(send ? PReg->AutoSend : PReg->AutoReceive)) {
    engine_.Ui.SetStatusText(TStatusBar::Main, panel, send ? "Рассылка : Выкл." : "Прием : Выкл.");
    // Leaving here also holds back a pending run: its flag stays set and is acted on only once the
    // mode is on again.
    return;
  }
  int& countdown = send ? state_.SendCountdown : state_.RecvCountdown;
  engine_.Ui.SetStatusText(TStatusBar::Main, panel, CountdownText(countdown));
  bool& tick_posted = tick_posted_[send ? 0 : 1];
  if (countdown <= 0) {
    // A tick still waiting to run resets the countdown itself.
    if (!tick_posted) {
      tick_posted = true;
      work.push_back([this, kind] { Tick(kind); });
    }
  } else {
    --countdown;
  }
  // The flag is only tested here; AutomaticRun clears it. While Busy is held nothing is posted and
  // the next second looks again.
  if (!(send ? state_.SendPending : state_.RecvPending)) return;
  // The kind that yielded to this one becomes due again.
  bool& yielded = send ? state_.RecvYielded : state_.SendYielded;
  // Receiving is scheduled first, so a send made due here is picked up in the same pass and runs
  // after the receive, while a receive made due by the send side waits for the next second.
  if (yielded) {
    (send ? state_.RecvPending : state_.SendPending) = true;
    yielded = false;
  }
  if (!state_.Busy) work.push_back([this, kind] { DeferredRun(kind); });
}

void TExchangeScheduler::Tick(Kind kind) {
  // Cleared before the handler runs, not after: if the countdown expires again during a long run,
  // a new tick can be posted, which then finds Busy and marks the run pending.
  tick_posted_[kind == Kind::Send ? 0 : 1] = false;
  try {
    if (kind == Kind::Send)
      Timer1Timer();
    else
      Timer2Timer();
  } catch (const std::exception&) {
    LogMessage(false, 'Z', 256, "Timer3error");
  }
}

void TExchangeScheduler::DeferredRun(Kind kind) {
  const bool send = kind == Kind::Send;
  try {
    // Tested again: the tick posted before may have made the run.
    if ((send ? state_.SendPending : state_.RecvPending) && !state_.Busy)
      AutomaticRun(kind, false, send ? kTraceDeferredSend : kTraceDeferredReceive);
  } catch (const std::exception&) {
    LogMessage(false, 'Z', 256, "Timer3error");
  }
}

void TExchangeScheduler::SendQueuedRequest() {
  try {
    if (!state_.CertRequestQueued) return;
    if (state_.Busy) return;  // the next tick says it waits
    if (!SendQueuedCertRequest) {
      // Nothing here sends service requests: the request stays queued.
      if (!request_waiting_logged_)
        LogMessage(false, 'I', 256, "Запрос на сертификат ожидает отправки: отправка запросов недоступна");
      // Keeps the line from being logged every second; the hourly check clears the flag when it
      // queues a request again.
      request_waiting_logged_ = true;
      return;
    }
    // Taken off the queue before sending, so a request that fails isn't repeated every second; the
    // hourly check queues it again if it is still due.
    state_.CertRequestQueued = false;
    LogMessage(false, 'I', 256, "Отправка запроса");
    MainState::RunGuard guard = state_.TryBeginRun();
    SendQueuedCertRequest();
    guard.Release();
    LogMessage(false, 'Z', 256, "Busy=false %d", kTraceCertRequest);
  } catch (const std::exception&) {
    LogMessage(false, 'Z', 256, "Timer3error");
  }
}

// ---- The hourly check ----

void TExchangeScheduler::CertTimerTimer() {
  if (state_.ArchRunning) return;
  try {
    if (!PReg) return;
    TPReg& r = *PReg;
    if (r.TrafOut) {
      std::tm now{};
      platform::local_time(engine_.Clock.NowSeconds(), now);
      // Keeps the month within the twelve entries that index the traffic figures. The used amount
      // is divided down from bytes, so 5242880 shows as 5.00, while the limit is printed as
      // stored.
      const size_t m = static_cast<size_t>(std::clamp(now.tm_mon, 0, 11));
      LogMessage(false, 'I', 256, "Состояние ограничения трафика : Использовано [%.2fмб], Всего доступно [%.2fмб]",
                 r.MonthTrafficUsed[m] / 1048576.0, r.MonthTrafficLimit[m]);
    }
    TVectorTreeStruct* documents = engine_.Tree ? engine_.Tree->FindByTreeId(kDocumentsRole) : nullptr;
    LogMessage(false, 'I', 256, "Таймер проверки сертификата");

    if (!r.LastClientCont.empty()) {
      if (engine_.Arch) engine_.Arch->SetVerify();
      const int days = ExpireCertificates ? ExpireCertificates(engine_) : ExpireCert(engine_);
      if (r.auto_send_req != 0) {
        LogMessage(false, 'I', 256, "Автоматическая отправка запроса включена");
        // The window grows in steps of five days: position 0 allows up to 5 days left, position 2
        // up to 15. A negative result queues nothing.
        if (days >= 0 && days <= r.auto_send_pos * 5 + 5) {
          LogMessage(false, 'I', 256, "Установка флага формирования запроса");
          state_.CertRequestQueued = true;
          request_waiting_logged_ = false;
        } else {
          LogMessage(false, 'I', 256, "Отправлять запрос еще рано");
        }
      } else {
        LogMessage(false, 'I', 256, "Автоматическая отправка запроса отключена");
      }
    }

    // Packages and working copies left behind go, never under a run.
    if (!state_.Busy) {
      const std::string temp = r.workDir + "data\\files\\temp\\";
      std::error_code ec;
      if (std::filesystem::is_directory(platform::store_disk_path(temp), ec)) ClearDir(temp);
    }

    if (documents) {
      const size_t count = engine_.Tree->CountMessages(documents);
      // The warning starts above the limit: with 1000, a count of 1000 is silent and 1001 warns. A
      // negative limit is raised to 0 first, since the cast would turn it into a huge number that
      // no count exceeds.
      if (count > static_cast<size_t>(std::max(r.ArchWarning, 0)) && !state_.ArchiveStatus.active) {
        const std::string n = std::to_string(count);
        engine_.Ui.SetErrorCaption("Необходимо произвести архивацию.(" + n + ")");
        engine_.Ui.SetErrorHint("Необходимо произвести архивацию. Всего " + n + " записей.");
      }
    }
  } catch (const std::exception&) {
    LogMessage(false, 'Z', 256, "CertTimerError");
  }
}

// ---- Stop and the reconciliation ----

void TExchangeScheduler::Button1Click() {
  state_.StopRequested = true;
  engine_.Ui.Pump();
}

void TExchangeScheduler::N75Click() {
  if (state_.ArchRunning) {
    engine_.Ui.ShowMessage("Запущен процесс архивации, операция невозможна.");
    return;
  }
  if (PReg && PReg->NewCertsPending) {
    engine_.Ui.ShowMessage(kNewCertsText);
    return;
  }
  // Messages() needs the tree model, so without one there is nothing to reconcile.
  if (!engine_.Tree) return;
  const bool dbg = PReg && PReg->DBG;
  const int64_t started = dbg ? engine_.Clock.NowMillis() : 0;
  TDbFileSync sync(engine_.Messages(), engine_);
  sync.RunMarked(false);
  if (dbg)
    LogMessage(false, 'D', 128, "[DEBUG] Синхронизация, Time=[%s]",
               ElapsedText(engine_.Clock.NowMillis() - started).c_str());
}

// ---- The host without a window ----

THeadlessScheduleHost::THeadlessScheduleHost(const IClock& clock, const THeadlessUi* ui) : clock_(clock), ui_(ui) {
  // Only the scheduler and the hourly timer get their periods here; the two exchange timers keep
  // the default 60000 until the scheduler sets them.
  timers_[2].interval = 1000;
  timers_[3].interval = 3600000;
}

void THeadlessScheduleHost::Start(TTimer& t) {
  t.running = true;
  t.started = clock_.NowMillis();
}

void THeadlessScheduleHost::SetExchangeInterval(bool send, int milliseconds) {
  TTimer& t = Timer(send);
  t.interval = milliseconds;
  // As a running timer does when its interval changes: the period starts anew.
  if (t.running) Start(t);
}

void THeadlessScheduleHost::SetExchangeTimer(bool send, bool running) {
  TTimer& t = Timer(send);
  if (running)
    Start(t);
  else
    t.running = false;
}

void THeadlessScheduleHost::SetSchedulerTimer(bool on) {
  if (on)
    Start(timers_[2]);
  else
    timers_[2].running = false;
}

void THeadlessScheduleHost::SetCertTimer(bool on, int interval_ms) {
  timers_[3].interval = interval_ms;
  if (on)
    Start(timers_[3]);
  else
    timers_[3].running = false;
}

void THeadlessScheduleHost::SelectRow(int row) {
  selectedRow = row;
  selections.push_back(row);
}

bool THeadlessScheduleHost::MessageListEnabled() const { return ui_ ? ui_->controlsEnabled : true; }

void THeadlessScheduleHost::Fire(TTimer& t, void (TExchangeScheduler::*handler)()) {
  if (!t.running || t.firing || !scheduler_) return;
  // An interval of zero or less counts as 1 ms, so a timer can't fire twice on one clock reading.
  if (clock_.NowMillis() - t.started < std::max(t.interval, 1)) return;
  // The new period starts from the current reading and missed periods are dropped: a 1000 ms timer
  // started at 0 and reached at 3500 fires once and is next due at 4500.
  t.started = clock_.NowMillis();
  // A run inside the handler may pump and enter Turn again; this mark stops the same timer from
  // nesting while the others still fire. It must be cleared on an exception too, or the timer
  // would never fire again.
  t.firing = true;
  try {
    (scheduler_->*handler)();
  } catch (...) {
    t.firing = false;
    throw;
  }
  t.firing = false;
}

void THeadlessScheduleHost::Turn() {
  Fire(timers_[0], &TExchangeScheduler::Timer1Timer);
  Fire(timers_[1], &TExchangeScheduler::Timer2Timer);
  Fire(timers_[2], &TExchangeScheduler::Timer3Timer);
  Fire(timers_[3], &TExchangeScheduler::CertTimerTimer);
  // Posted work runs after the handlers above have returned, which is what Post promises.
  RunPosted();
}

void THeadlessScheduleHost::RunPosted() {
  while (!posted_.empty()) {
    // The entry is moved out and removed before it is called, because the work may pump and enter
    // this loop again; left in the queue, it would be run a second time.
    std::function<void()> work = std::move(posted_.front());
    posted_.pop_front();
    work();
  }
}
