/*
 * Runs the archiver's background work on a supervisor thread that alternates between two
 * short-lived threads. It starts a countdown, joins it, and starts an archive run if archFlag_ is
 * set by then, so the two do not overlap. A countdown ends when its target is due or on
 * RequestParamStop; a run first synchronises with the client if the settings ask for it. State
 * shared with the window sits under mu_, settings come as snapshots from TPReg, and stopping_ ends
 * the waits through cv_.
 */
#include "archiver/engine/arch_threads.h"

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_run.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/engine/arch_ui_text.h"
#include "common/single_start.h"
#include "platform/clock.h"
#include "platform/detached_start.h"
#include "platform/window_messages.h"

namespace archiver {
namespace {

// The "handle" of a thread in log lines.
unsigned ThreadHandle() { return static_cast<unsigned>(::gettid()); }

// A stop request met inside the archive thread's waits.
struct Stopped {};

const char* const kDayWords[] = {"день", "дня", "дней"};
const char* const kHourWords[] = {"час", "часа", "часов"};
const char* const kMinuteWords[] = {"минута", "минуты", "минут"};
const char* const kSecondWords[] = {"секунда", "секунды", "секунд"};

}  // namespace

const char* UnitWord(int64_t n, TimeUnit unit) {
  const char* const* words = unit == TimeUnit::kDay    ? kDayWords
                             : unit == TimeUnit::kHour ? kHourWords
                             : unit == TimeUnit::kMinute ? kMinuteWords
                                                         : kSecondWords;
  // The last two digits decide the form. 21 takes the first word and 22 the second, while 11 to 19
  // take the third whatever their last digit; 112 reduces to 12 and does too.
  const int64_t t = (n < 0 ? -n : n) % 100;
  if (t >= 11 && t <= 19) return words[2];
  if (t % 10 == 1) return words[0];
  if (t % 10 >= 2 && t % 10 <= 4) return words[1];
  return words[2];
}

std::string CountdownText(const Countdown& c) {
  std::string text = "До следующей архивации осталось :";
  // The fields of Countdown are totals, so each part subtracts the larger unit. For 90061 seconds
  // they are 1 day, 25 hours, 1501 minutes and 90061 seconds, which leaves 1 of each unit. With
  // nothing above zero only the heading remains.
  const int64_t parts[] = {c.days, c.hours - 24 * c.days, c.minutes - 60 * c.hours, c.seconds - 60 * c.minutes};
  const TimeUnit units[] = {TimeUnit::kDay, TimeUnit::kHour, TimeUnit::kMinute, TimeUnit::kSecond};
  for (int i = 0; i < 4; ++i) {
    if (parts[i] <= 0) continue;
    text += " " + std::to_string(parts[i]) + " " + UnitWord(parts[i], units[i]);
  }
  return text;
}

std::string ArchRunName(const std::string& manual_name, int64_t now_seconds) {
  std::tm tm{};
  platform::local_time(now_seconds, tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d.%02d.%02d", (tm.tm_year + 1900) % 10000,
                (tm.tm_mon + 1) % 100, tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
  if (manual_name.empty()) return std::string("Автоматический архив [") + stamp + "]";
  return manual_name + " [" + stamp + "]";
}

// ---- the countdown ----

TCountdown::Pass TCountdown::Step(const ArchSettings& s, int64_t now_millis) {
  Pass p;
  auto take = [&p](auto& copy, const auto& value, const char* name) {
    if (copy == value) return;
    copy = value;
    p.changed.push_back(name);
  };
  take(autoArch_, s.AutoArch, "Auto arch");
  take(archErr_, s.ArchErr, "Error messages");
  take(archUnread_, s.ArchUnread, "Unread messages");
  take(sync_, s.Sync, "Syncronize");
  take(period_, s.AutoArchPeriod, "Period");
  take(time_, s.AutoArchTime, "Time");
  take(month_, s.AutoArchMonth, "iMonth");
  take(week_, s.AutoArchWeek, "iDayOfWeek");
  take(day_, s.AutoArchDay, "iDayOfMonth");
  // Settings that equal the initial copies add no name on the first pass, so first_ is needed to
  // force the refresh then.
  const bool refresh = first_ || !p.changed.empty();
  p.refresh = refresh;
  first_ = false;
  p.autoArch = autoArch_;
  // Changes made while AutoArch is off are copied all the same. Switching it on is itself a
  // change, so the target is computed then from current values.
  if (!autoArch_) return p;

  // The target is fixed when the settings change; a later pass only counts
  // down to it, so a pass that comes late still finds the run due.
  if (refresh) {
    tod_ = ResolveArchTime(time_, tod_);
    const ScheduleValues values{period_, month_, day_, week_};
    // Rounds down before 1970 as well: -1 ms gives second -1, where plain division would give 0.
    const int64_t now = now_millis >= 0 ? now_millis / 1000 : (now_millis - 999) / 1000;
    // If the run for second 1000 has fired and the clock still reads 1000, this may yield 1000
    // again; the second call then searches from 1001.
    run_ = ComputeNextRun(values, tod_, now);
    // The moment of the run that just fired is not due a second time.
    if (run_.status == NextRun::kOk && firedTarget_ != 0 && run_.target <= firedTarget_)
      run_ = ComputeNextRun(values, tod_, firedTarget_ + 1);
    // Set only on the pass that computed the target, so the error is logged once per change of
    // settings.
    if (run_.status == NextRun::kOutOfRange) {
      p.failedPeriod = period_;
      p.failedTodayOpen = run_.today_open;
    }
  }
  if (run_.status == NextRun::kOutOfRange) return p;
  const Countdown c = RemainingTime(run_, now_millis);
  p.label = CountdownText(c);
  p.due = c.due;
  return p;
}

// ---- the threads ----

TArchThreads::TArchThreads(TPReg& reg, ArchWindow* window, ArchThreadOptions options)
    : reg_(reg), window_(window), options_(std::move(options)) {
  if (!options_.run)
    options_.run = [this](const std::string& name) { CreateNewArch(ArchRunEnvOf(reg_), name, window_); };
  if (!options_.nowMillis) options_.nowMillis = [] { return platform::now_millis(); };
}

TArchThreads::~TArchThreads() { Stop(); }

// A second call has no effect, and stopping_ is not reset, so a stopped object cannot be started
// again.
void TArchThreads::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (main_.joinable() || stopping_) return;
  main_ = std::thread([this] { mainThread(); });
}

void TArchThreads::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that a waiter cannot miss the wake-up between its check and its sleep.
    stopping_ = true;
  }
  cv_.notify_all();
  if (!main_.joinable()) return;
  // A worker may be sending a text to the window this thread serves.
  platform::WindowEndpoint* serving = window_ ? window_->ServingEndpoint() : nullptr;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (mainDone_) break;
      if (!serving || !serving->is_open()) {
        cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return mainDone_; });
        continue;
      }
    }
    // mu_ is released here because the workers need it to finish. Joining without serving the
    // window could block for good: the worker would wait for its text to be taken, and this thread
    // for the worker.
    pollfd p{serving->fd(), POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) serving->serve_pending();
  }
  main_.join();
}

// The supervisor looks at the flag only after a countdown has ended. For a manual run, set the
// name and this flag first and call RequestParamStop last, or it may find the flag clear and begin
// another countdown.
void TArchThreads::SetArchFlag(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  archFlag_ = on;
}

bool TArchThreads::ArchFlag() const {
  std::lock_guard<std::mutex> lock(mu_);
  return archFlag_;
}

void TArchThreads::SetManualArchName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  manualName_ = name;
}

std::string TArchThreads::ManualArchName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return manualName_;
}

void TArchThreads::RequestParamStop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stays set until a countdown takes it at the top of a pass, so a request made during an
    // archive run ends the next countdown at once.
    paramStop_ = true;
  }
  cv_.notify_all();
}

bool TArchThreads::RunActive() const {
  std::lock_guard<std::mutex> lock(mu_);
  return archActive_;
}

bool TArchThreads::CountdownActive() const {
  std::lock_guard<std::mutex> lock(mu_);
  return paramActive_;
}

int TArchThreads::RunsStarted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return runs_;
}

bool TArchThreads::Wait(unsigned ms) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate looks at stopping_ alone, so other notifications do not shorten the wait.
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool TArchThreads::Stopping() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopping_;
}

int64_t TArchThreads::NowMillis() const { return options_.nowMillis(); }

void TArchThreads::mainThread() {
  const unsigned id = ThreadHandle();
  ArchLogMessage('I', "[%08X] mainThread - Start", id);
  try {
    while (!Stopping()) {
      ArchLogMessage('I', "[%08X] mainThread - Loop", id);
      std::thread param;
      {
        std::lock_guard<std::mutex> lock(mu_);
        paramActive_ = true;
        try {
          param = std::thread([this] { paramThread(); });
        } catch (...) {
          paramActive_ = false;
          throw;
        }
      }
      ArchLogMessage('I', "[%08X] mainThread - create paramThread", id);
      ArchLogMessage('I', "[%08X] mainThread - wait for paramThread ended", id);
      param.join();
      {
        std::lock_guard<std::mutex> lock(mu_);
        paramActive_ = false;
      }
      ArchLogMessage('I', "[%08X] mainThread - paraThread has ended", id);

      std::thread arch;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) break;
        if (!archFlag_) continue;
        // Cleared before the run begins, so a request made during the run is kept for the check
        // after the next countdown.
        archFlag_ = false;
        archActive_ = true;
        try {
          arch = std::thread([this] { archThread(); });
        } catch (...) {
          archActive_ = false;
          throw;
        }
      }
      ArchLogMessage('I', "[%08X] mainThread - create archThread", id);
      ArchLogMessage('I', "[%08X] mainThread - wait for archThread ended", id);
      arch.join();
      {
        std::lock_guard<std::mutex> lock(mu_);
        archActive_ = false;
      }
      ArchLogMessage('I', "[%08X] mainThread - archThread has ended", id);
    }
  } catch (...) {
    ArchLogMessage('E', "[%08X] ERROR : mainThread - exception", id);
  }
  {
    // Reached after an exception too, because Stop loops until it sees this flag.
    std::lock_guard<std::mutex> lock(mu_);
    mainDone_ = true;
  }
  cv_.notify_all();
}

void TArchThreads::paramThread() {
  const unsigned id = ThreadHandle();
  ArchLogMessage('I', "[%08X] paramThread - Start", id);
  int64_t fired;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The countdown object is new for each thread, so the last fired target is carried over to
    // keep one moment from starting two runs.
    fired = firedTarget_;
  }
  TCountdown countdown(fired);
  try {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) return;
        if (paramStop_) {
          paramStop_ = false;
          return;
        }
      }
      const TCountdown::Pass pass = countdown.Step(reg_.Snapshot(), NowMillis());
      for (const std::string& name : pass.changed) ArchLogMessage('I', "[%08X] paramThread RefreshSettings(%s)", id, name.c_str());
      if (pass.failedPeriod) {
        switch (*pass.failedPeriod) {
          case kDaily:
            ArchLogMessage('E', "[%08X] ERROR paramThread calculate Period 0 (%i)", id, pass.failedTodayOpen ? 1 : 0);
            break;
          case kWeekly: ArchLogMessage('E', "[%08X] ERROR paramThread calculate Period 1", id); break;
          case kMonthly: ArchLogMessage('E', "[%08X] ERROR paramThread calculate Period 2", id); break;
          default: ArchLogMessage('E', "[%08X] ERROR paramThread calculate Period 3", id); break;
        }
      }
      if (pass.refresh) {
        ArchLogMessage('I', "[%08X] paramThread RefreshSettings()", id);
        // No window, a refused text and an exception count alike: the failure is logged and the
        // countdown goes on.
        bool sent = false;
        try {
          sent = window_ && window_->SendText(kRefreshSettingsText);
        } catch (...) {
        }
        if (!sent) ArchLogMessage('E', "[%08X] ERROR paramThread send refresh message", id);
      }
      SetLabel(kCountdownLabel, pass.label.c_str(), window_);
      if (pass.due) {
        ArchLogMessage('I', "[%08X] paramThread - TIME TO ARCH > exit thread", id);
        std::lock_guard<std::mutex> lock(mu_);
        archFlag_ = true;
        firedTarget_ = countdown.Target().target;
        return;
      }
      if (!Wait(500)) return;
    }
  } catch (const std::exception& e) {
    ArchLogMessage('E', "[%08X] ERROR : paramThread - Exception (%s)", id, e.what());
  } catch (...) {
    ArchLogMessage('E', "[%08X] ERROR : paramThread - unknown exception", id);
  }
}

// The body is a separate function so that its early return still reaches the second ArchSetGUI
// call.
void TArchThreads::archThread() {
  const unsigned id = ThreadHandle();
  ArchSetGUI(0, window_);
  ArchThreadBody(id);
  ArchSetGUI(1, window_);
}

void TArchThreads::ArchThreadBody(unsigned id) {
  bool running = false;  // ArchIsRunning was set
  // Saving at once puts the mark in the registry. running is set last, so it stays unchanged if
  // the save throws.
  auto setRunning = [this, &running](bool on) {
    reg_.Update([on](ArchSettings& s) { s.ArchIsRunning = on ? 1 : 0; });
    reg_.SaveArchSettings();
    running = on;
  };
  auto reload = [this] {
    // The client writes SynchIsRunning and Status to the registry itself; without a load the
    // snapshot would keep the old values.
    reg_.LoadArchSettings();
    return reg_.Snapshot();
  };
  auto pause = [this](unsigned ms) {
    if (!Wait(ms)) throw Stopped{};
  };
  auto waitForSync = [&](unsigned step_ms) {
    WriteLog(window_, kColorGreen, 1, "Ожидание завершения синхронизации Pelmora");
    ArchLogMessage('I', "[%08X] archThread - Ожидание завершения синхронизации Pelmora", id);
    do pause(step_ms);
    while (reload().SynchIsRunning != 0);
    WriteLog(window_, kColorGreen, 1, "Синхронизация завершена");
    ArchLogMessage('I', "[%08X] archThread - Синхронизация завершена", id);
  };
  try {
    const ArchSettings s = reload();
    // A synchronisation already under way is enough, even with Sync on, and no second command is
    // sent.
    if (s.SynchIsRunning != 0) {
      waitForSync(1000);
    } else if (s.Sync) {
      if (!platform::find_window(common::kClientWindowTitle)) {
        WriteLog(window_, kColorRed, 1, "Pelmora не запущен");
        ArchLogMessage('I', "[%08X] archThread - Pelmora не запущен", id);
        // Must be saved before the client starts. The wait below takes a true Status as the sign
        // that the client is up, and a value left from an earlier session would end it too soon.
        reg_.Update([](ArchSettings& v) { v.Status = false; });
        reg_.SaveArchSettings();
        WriteLog(window_, kColorBlack, 0, "Попытка запуска Pelmora");
        ArchLogMessage('I', "[%08X] archThread - Попытка запуска Pelmora", id);
        std::filesystem::path folder = reg_.ProgramFolder();
        // A path ending in a slash has no file name, and its parent is the same folder without the
        // slash: "/x/client/arch/" becomes "/x/client/arch", and the next step gives "/x/client".
        if (!folder.has_filename()) folder = folder.parent_path();
        folder = folder.parent_path();
        // Without a shell, in a session of its own, its folder as working folder.
        if (!platform::start_detached(folder / kClientProgram, folder, {kRemoteSwitch}))
          ArchLogMessage('E', "[%08X] ERROR archThread - start %s", id, (folder / kClientProgram).c_str());
        const int64_t deadline = platform::tick_millis() + options_.clientWaitMs;
        for (;;) {
          pause(500);
          // Settings are reloaded only once the window exists. The deadline is tested afterwards,
          // so a client that comes up during the last pause still counts.
          const bool up = platform::find_window(common::kClientWindowTitle) && reload().Status;
          if (up) break;
          if (platform::tick_millis() >= deadline) {
            // The run does not start without the synchronisation it asked for.
            WriteLog(window_, kColorRed, 1, "Pelmora не запущен");
            ArchLogMessage('E', "[%08X] ERROR archThread - Pelmora не запущен", id);
            return;
          }
        }
        ArchLogMessage('I', "[%08X] archThread - Pelmora запущен", id);
        WriteLog(window_, kColorGreen, 1, "Pelmora запущен");
      }
      WriteLog(window_, kColorBlack, 0, "Запуск синхронизации Pelmora");
      ArchLogMessage('I', "[%08X] archThread - Запуск синхронизации Pelmora", id);
      ArchLogMessage('I', "[%08X] archThread - SendMessage(%s)", id, kArchSyncCommand);
      const ClientSend sent = SendToClient(kArchSyncCommand, window_, options_.syncSendTimeoutMs);
      if (sent != ClientSend::kSent)
        ArchLogMessage('E', "[%08X] ERROR archThread - SendMessage(%s) %d", id, kArchSyncCommand,
                       static_cast<int>(sent));
      bool syncing = reload().SynchIsRunning != 0;
      // SynchIsRunning may appear shortly after the send returns, so it is checked up to five more
      // times, 200 ms apart. If it stays zero for that second, the run goes ahead.
      for (int i = 0; i < 5 && !syncing; ++i) {
        pause(200);
        syncing = reload().SynchIsRunning != 0;
      }
      if (syncing) waitForSync(100);
    }

    WriteLog(window_, kColorGreen, 1, "Начало архивации");
    setRunning(true);
    ArchLogMessage('I', "[%08X] archThread - Начало архивации", id);
    pause(2000);
    std::string manual;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The swap takes the name and leaves an empty one, so the next scheduled run gets the
      // automatic name.
      manual.swap(manualName_);
      ++runs_;
    }
    const int64_t now = NowMillis();
    const std::string name = ArchRunName(manual, now >= 0 ? now / 1000 : (now - 999) / 1000);
    options_.run(name);
    ArchLogMessage('I', "[%08X] archThread - Архивация завершена", id);
    setRunning(false);
  } catch (const Stopped&) {
    ArchLogMessage('I', "[%08X] archThread - stopped", id);
    if (running) setRunning(false);
  } catch (...) {
    ArchLogMessage('E', "[%08X] ERROR : archThread - exception", id);
    try {
      // Clears the mark whatever running says, since setRunning(true) may have thrown after its
      // Update. A second failure is swallowed because an exception leaving the thread function
      // would end the process.
      setRunning(false);
    } catch (...) {
    }
  }
}

}  // namespace archiver
