// The automatic exchange: the two toolbar toggles ("Рассылка", "Прием"),
// the automatic send and receive ticks, the one-second scheduler that shows
// both countdowns, starts runs that came due while another run held Busy
// and sends a queued certificate request, the hourly check (traffic,
// certificates, the temporary folder, the archive size), "Остановить" and
// "Синхронизация сообщений". No Qt: the window's timers, toggles, list and
// event queue are reached through IScheduleHost, so the same scheduler runs
// under the main window, without a window (THeadlessScheduleHost) and in
// tests driven by an injected clock.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "exchange/exchange_clock.h"
#include "exchange/exchange_engine.h"
#include "exchange/headless_ui.h"
#include "rules/distribution_rules.h"

// What the scheduler needs of the window beyond the engine's IExchangeUi.
// `send` picks the automatic send's part (Timer1, ToolButton7, CheckBox2),
// otherwise the automatic receive's (Timer2, ToolButton8, CheckBox1).
class IScheduleHost {
 public:
  virtual ~IScheduleHost() = default;
  // The exchange timer's interval in milliseconds; starting a running
  // timer starts its period anew.
  virtual int ExchangeInterval(bool send) const = 0;
  virtual void SetExchangeInterval(bool send, int milliseconds) = 0;
  virtual void SetExchangeTimer(bool send, bool running) = 0;
  virtual bool ExchangeTimerRunning(bool send) const = 0;
  // The toggle button's down state.
  virtual bool ToggleDown(bool send) const = 0;
  virtual void SetToggleDown(bool send, bool down) = 0;
  // The settings dialog's check box of the automatic mode, and the
  // dialog's apply in its silent (start-up) mode, as a toggle runs it.
  virtual void SetOptionsCheck(bool send, bool on) { (void)send, (void)on; }
  virtual void ApplySettingsSilently() {}
  // Queued invocation: `work` runs once the current handler has returned
  // (the window's event queue), never inside it.
  virtual void Post(std::function<void()> work) = 0;
  // The run frame's parts of the window: the first folder of the tree
  // selected; the message list's selected row (-1: none), its row count,
  // one row focused and selected (its attachments shown); the tree
  // repainted and the selected folder's list rebuilt; whether the message
  // list is enabled; "Остановить" on or off.
  virtual void SelectFirstFolder() {}
  virtual int SelectedRow() const { return -1; }
  virtual int RowCount() const { return 0; }
  virtual void SelectRow(int row) { (void)row; }
  virtual void ReloadSelectedFolder() {}
  virtual bool MessageListEnabled() const { return true; }
  virtual void SetStopEnabled(bool enabled) { (void)enabled; }
  // The distribution rules in force (the rule editor's); null: the engine's
  // own choice (its DistributionRules, else data\as.dat).
  virtual const TasList* DistributionRules() const { return nullptr; }
};

class TExchangeScheduler {
 public:
  TExchangeScheduler(TExchangeEngine& engine, IScheduleHost& host);

  // The toggles "Рассылка" (send) and "Прием" with the button already in
  // its new state.
  void ToolButton7Click() { Toggle(true); }
  void ToolButton8Click() { Toggle(false); }
  // The automatic send tick (Timer1), the automatic receive tick (Timer2),
  // the one-second scheduler (Timer3) and the hourly check (CertTimer).
  void Timer1Timer();
  void Timer2Timer();
  void Timer3Timer();
  void CertTimerTimer();
  // "Остановить": the running loop stops at its next check.
  void Button1Click();
  // "Синхронизация сообщений": the interactive reconciliation of the
  // database with the message files.
  void N75Click();
  // Whether the automatic send has anything to do: a file or folder in the
  // folder of an enabled distribution rule (a folder that exists always
  // counts), else a message in Prepared.
  bool HaveWorkToSend();

  // Switches the two automatic modes as the toggles would, without the
  // settings apply and without saving: the setting, the button, the timer
  // (period started anew), the countdown, the dialog's check box and the
  // "... : Выкл." panel. Used by the settings export to switch both off.
  void SetAutoModes(bool send, bool receive);

  // Sends the queued certificate request (the service request in its
  // queued form), Busy held by the scheduler. Unset, the request stays
  // queued and one line says so.
  std::function<void()> SendQueuedCertRequest;
  // The runs themselves; unset: the engine's distribution run and send run,
  // and its receive run over the server inbox. Tests script them.
  std::function<void()> SendRun;
  std::function<void()> ReceiveRun;
  // ExpireCert on the engine (the remaining days; sets NewCertsPending);
  // tests replace it.
  std::function<int(TExchangeEngine&)> ExpireCertificates;

 private:
  enum class Kind { Send, Receive };
  // Trace numbers of the "Busy=false" lines.
  static constexpr int kTraceSendTick = 1, kTraceReceiveTick = 3, kTraceCertRequest = 5, kTraceDeferredReceive = 6,
                       kTraceDeferredSend = 7;

  void Toggle(bool send);
  // One automatic run in the run frame; tick: started by its own timer.
  void AutomaticRun(Kind kind, bool tick, int trace);
  // The scheduler's half of one kind: the countdown shown and counted
  // down; the tick and the deferred run, when due, added to the tick's
  // posted work.
  void ScheduleSide(Kind kind, std::vector<std::function<void()>>& work);
  void Tick(Kind kind);
  void DeferredRun(Kind kind);
  void SendQueuedRequest();
  void ClearTransfer();
  int IntervalMs(bool send) const;

  TExchangeEngine& engine_;
  MainState& state_;
  IScheduleHost& host_;
  bool tick_posted_[2] = {false, false};
  bool request_waiting_logged_ = false;
};

// The countdown of an automatic exchange as "hh:mm:ss".
std::string CountdownText(int seconds);

// A host without a window: timers kept as values and fired from a clock,
// the event queue a plain queue, the toggles and the list as values. Turn()
// is one pass of an event loop; the engine's pumps run it too, so timers
// fire inside a run as they do under the window (a timer never fires again
// while its own handler runs).
class THeadlessScheduleHost : public IScheduleHost {
 public:
  // ui: whose controls say whether the message list is enabled (null:
  // always).
  THeadlessScheduleHost(const IClock& clock, const THeadlessUi* ui = nullptr);

  // The scheduler whose handlers the timers run.
  void Attach(TExchangeScheduler& scheduler) { scheduler_ = &scheduler; }
  // Timer3 (1000 ms) and CertTimer (hourly unless told) on or off; both
  // start off.
  void SetSchedulerTimer(bool on);
  void SetCertTimer(bool on, int interval_ms = 3600000);
  // Fires every timer whose period has run out (send, receive, the
  // one-second scheduler, the hourly check), then runs what was posted.
  void Turn();
  // Runs what was posted, including what the posted work posts.
  void RunPosted();
  size_t PostedCount() const { return posted_.size(); }

  int ExchangeInterval(bool send) const override { return Timer(send).interval; }
  void SetExchangeInterval(bool send, int milliseconds) override;
  void SetExchangeTimer(bool send, bool running) override;
  bool ExchangeTimerRunning(bool send) const override { return Timer(send).running; }
  bool ToggleDown(bool send) const override { return send ? sendDown : receiveDown; }
  void SetToggleDown(bool send, bool down) override { (send ? sendDown : receiveDown) = down; }
  void SetOptionsCheck(bool send, bool on) override { (send ? sendChecked : receiveChecked) = on; }
  void ApplySettingsSilently() override { ++applies; }
  void Post(std::function<void()> work) override { posted_.push_back(std::move(work)); }
  void SelectFirstFolder() override { ++firstFolderSelections; }
  int SelectedRow() const override { return selectedRow; }
  int RowCount() const override { return rows; }
  void SelectRow(int row) override;
  void ReloadSelectedFolder() override { ++reloads; }
  bool MessageListEnabled() const override;
  void SetStopEnabled(bool enabled) override { stopEnabled = enabled; }

  bool sendDown = false, receiveDown = false;
  bool sendChecked = false, receiveChecked = false;
  int applies = 0;
  int firstFolderSelections = 0, reloads = 0;
  int rows = 0, selectedRow = -1;
  std::vector<int> selections;  // every row selected by SelectRow
  bool stopEnabled = false;

 private:
  struct TTimer {
    int interval = 60000;
    bool running = false;
    int64_t started = 0;  // clock millis at the (re)start
    bool firing = false;  // its handler runs now
  };
  const TTimer& Timer(bool send) const { return send ? timers_[0] : timers_[1]; }
  TTimer& Timer(bool send) { return send ? timers_[0] : timers_[1]; }
  void Start(TTimer& t);
  // Runs the handler when the timer is due and not already in it; the
  // period starts anew when it fires.
  void Fire(TTimer& t, void (TExchangeScheduler::*handler)());

  const IClock& clock_;
  const THeadlessUi* ui_;
  TExchangeScheduler* scheduler_ = nullptr;
  TTimer timers_[4];  // Timer1, Timer2, Timer3, CertTimer
  std::deque<std::function<void()>> posted_;
};
