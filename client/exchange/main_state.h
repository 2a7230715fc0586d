// MainState: the flags and countdowns that the exchange runs, the timers and
// the commands of the main window share. They are plain values, read and
// written on the GUI thread only; long operations pump messages, so timer
// and menu handlers run inside other operations, and these flags are what
// keeps such nested handlers from starting a second operation.
#pragma once
#include <string>

#include "foundation/main_window_helpers.h"

// The archiving status that the 500 ms display timer shows.
struct TArchiveStatus {
  bool active = false;
  std::string text;
  int position = 0;
  int maximum = 0;
  TColor color = clBlack;
};

class MainState {
 public:
  // Holds Busy for one exchange run (manual or automatic, or a service
  // request). Empty when another run held it already; then the caller
  // defers (automatic runs) or refuses. Busy is cleared when the guard
  // that took it goes.
  class RunGuard {
   public:
    RunGuard() = default;
    RunGuard(RunGuard&& other) noexcept : state_(other.state_) { other.state_ = nullptr; }
    RunGuard& operator=(RunGuard&& other) noexcept;
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;
    ~RunGuard() { Release(); }

    explicit operator bool() const { return state_ != nullptr; }
    // Clears Busy now (once).
    void Release();

   private:
    friend class MainState;
    explicit RunGuard(MainState* state) : state_(state) {}
    MainState* state_ = nullptr;
  };

  // Takes Busy when it is clear.
  [[nodiscard]] RunGuard TryBeginRun();

  bool Ready = false;              // user operations and the close are allowed
  bool Busy = false;               // an exchange run or a service request runs
  bool SendPending = false;        // an automatic send came due while Busy
  bool RecvPending = false;        // an automatic receive came due while Busy
  bool SendYielded = false;        // a send run stopped early for a pending receive
  bool RecvYielded = false;        // a receive run stopped early for a pending send
  bool StopRequested = false;      // the user asked the running operation to stop
  bool ArchRunning = false;        // clear-job files of the archive manager are applied
  bool CertRequestQueued = false;  // a certificate request waits to be sent
  bool UpdatesArrived = false;     // an update list came in during a receive run
  int SendCountdown = 0;           // seconds to the next automatic send
  int RecvCountdown = 0;           // seconds to the next automatic receive
  int CurrentPage = -1;            // page of the message list; -1 the first
  TArchiveStatus ArchiveStatus;
};
