// The archive manager's worker threads: the supervisor `mainThread`, the
// schedule thread `paramThread` that watches the settings and counts down to
// the next scheduled run, and the archive thread `archThread` that performs
// one run. They reach the window only through its UI texts.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archiver/engine/arch_schedule.h"
#include "archiver/engine/arch_settings.h"

namespace archiver {

class ArchWindow;

// The countdown label's position.
inline constexpr int kCountdownLabel = 10;
inline constexpr const char kArchSyncCommand[] = "arch:sync";
// The client's program file in the client folder, and its switch.
inline constexpr const char kClientProgram[] = "Pelmora5";
inline constexpr const char kRemoteSwitch[] = "--remote";

enum class TimeUnit { kDay, kHour, kMinute, kSecond };
// The unit word for the number shown: one, a few or many.
const char* UnitWord(int64_t n, TimeUnit unit);
// "До следующей архивации осталось :" and each non-zero part with its word.
std::string CountdownText(const Countdown& c);
// "%s [yyyy.mm.dd hh.nn.ss]" with the manual name, or
// "Автоматический архив [...]" when it is empty (local time).
std::string ArchRunName(const std::string& manual_name, int64_t now_seconds);

// One countdown of the schedule thread: its copies of the settings and the
// target it counts down to. Pure: the thread feeds it the settings and the
// time of each pass.
class TCountdown {
 public:
  struct Pass {
    // The names of the changed settings, in the order they are compared
    // ("Auto arch", "Error messages", ...); any change asks for
    // "refresh_settings:".
    std::vector<std::string> changed;
    bool refresh = false;  // the first pass, or a change
    bool autoArch = false;
    // The computation failed: the period's error line is due (the flag is
    // "today still open" for the daily period).
    std::optional<int> failedPeriod;
    bool failedTodayOpen = false;
    std::string label;  // the countdown text; empty with AutoArch off or no countdown
    bool due = false;
  };
  // `fired_target`: the target of the last run that fired (0: none); a
  // countdown never fires for it again.
  explicit TCountdown(int64_t fired_target = 0) : firedTarget_(fired_target) {}
  Pass Step(const ArchSettings& settings, int64_t now_millis);
  const NextRun& Target() const { return run_; }

 private:
  bool first_ = true;
  bool autoArch_ = false, archErr_ = false, archUnread_ = false, sync_ = false;
  int period_ = 0, month_ = 0, week_ = 0, day_ = 0;
  std::string time_;
  TimeOfDay tod_{};
  NextRun run_{};
  int64_t firedTarget_;
};

// What the threads call out to; tests replace any of them.
struct ArchThreadOptions {
  // The archive run with its name; by default CreateNewArch on the
  // settings' environment.
  std::function<void(const std::string& name)> run;
  // The current time in milliseconds since 1970; by default platform::now_millis.
  std::function<int64_t()> nowMillis;
  unsigned clientWaitMs = 120000;      // a started client has this long to come up
  unsigned syncSendTimeoutMs = 3600000;  // the client reconciles inside the send
};

class TArchThreads {
 public:
  TArchThreads(TPReg& reg, ArchWindow* window, ArchThreadOptions options = {});
  ~TArchThreads();  // Stop()
  TArchThreads(const TArchThreads&) = delete;
  TArchThreads& operator=(const TArchThreads&) = delete;

  // Starts the supervisor (once).
  void Start();
  // Asks every thread to end and joins them. On the window's thread it keeps
  // applying the workers' texts meanwhile. A run inside the archive run
  // itself, or inside its send to the client, is waited for.
  void Stop();

  // The state the window shares with the threads, under one lock.
  void SetArchFlag(bool on);
  bool ArchFlag() const;
  void SetManualArchName(const std::string& name);
  std::string ManualArchName() const;
  void RequestParamStop();  // ends the current countdown
  bool RunActive() const;        // the archive thread exists
  bool CountdownActive() const;  // the schedule thread exists
  int RunsStarted() const;

 private:
  void mainThread();
  void paramThread();
  void archThread();
  void ArchThreadBody(unsigned id);
  // Waits `ms`; false once a stop was asked for.
  bool Wait(unsigned ms);
  bool Stopping() const;
  int64_t NowMillis() const;

  TPReg& reg_;
  ArchWindow* window_;
  ArchThreadOptions options_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool archFlag_ = false;
  bool paramStop_ = false;
  bool stopping_ = false;
  bool mainDone_ = false;
  std::string manualName_;
  bool paramActive_ = false, archActive_ = false;
  int64_t firedTarget_ = 0;
  int runs_ = 0;
  std::thread main_;
};

}  // namespace archiver
