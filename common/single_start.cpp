/*
 * Detects a running copy of a program and passes a second start's parameters to it. Processes are
 * counted by executable name, named mutexes guard the database and the instance, and window
 * messages carry the hand-over. No state is kept here: the caller supplies the mutex objects, and
 * the handles stay in them.
 */
#include "common/single_start.h"

#include <strings.h>

#include <chrono>
#include <thread>

#include "platform/system_info.h"
#include "platform/window_messages.h"

namespace common {

namespace {
// A hand-over is answered once the receiver's handler returned.
constexpr unsigned kSendTimeoutMs = 10000;
}  // namespace

int CountRunningCopies(std::string_view exe_name) {
  const std::string name(exe_name);
  int n = 0;
  for (const platform::ProcessInfo& p : platform::list_processes())
    if (p.exe_name.size() == name.size() && ::strcasecmp(p.exe_name.c_str(), name.c_str()) == 0) ++n;
  return n;
}

bool WaitForDatabaseMutex(platform::NamedMutex& mutex, const std::function<void(unsigned round)>& on_round,
                          unsigned round_ms) {
  if (!mutex.create(kDatabaseMutex, false)) return false;
  for (unsigned round = 1;; ++round) {
    platform::WaitResult r = mutex.wait(round_ms);
    // An abandoned mutex now belongs to this process as well, so both results need the release.
    if (r == platform::WaitResult::Acquired || r == platform::WaitResult::Abandoned) {
      mutex.release();
      return true;
    }
    // A failed wait ends the rounds, since repeating it might never finish; false is kept for a
    // mutex that could not be created.
    if (r == platform::WaitResult::Failed) return true;
    if (on_round) on_round(round);
  }
}

bool CreateInstanceMutex(platform::NamedMutex& mutex, std::string_view name, bool* already_running) {
  bool exists = false;
  if (!mutex.create(name, false, &exists)) return false;
  // Only the first creator takes it; a later one must not wait behind the
  // running copy, which keeps it for its whole run.
  if (!exists) mutex.wait(platform::NamedMutex::kInfinite);
  if (already_running) *already_running = exists;
  return true;
}

std::string HandOverText(const std::vector<std::string>& params) {
  std::string text;
  for (const std::string& p : params) text += p + ";";
  // The cut counts bytes and can take the last ";" with it.
  if (text.size() > kHandOverMax) text.resize(kHandOverMax);
  return text;
}

void SendToRunningInstance(std::string_view window_title, const std::string& text) {
  std::string bytes = text;
  // The zero is counted in the length sent: "x;" goes out as 3 bytes.
  bytes.push_back('\0');
  (void)platform::send_copydata(window_title, 0, bytes, kSendTimeoutMs);
}

bool HandOverToRunningCopy(std::string_view window_title, const std::vector<std::string>& params,
                           unsigned pause_ms) {
  // The restore message doubles as the probe for the window; if it fails, the parameters are not
  // sent.
  if (!platform::send_copydata(window_title, kRestoreWindowData, {}, kSendTimeoutMs)) return false;
  if (!params.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    SendToRunningInstance(window_title, HandOverText(params));
  }
  return true;
}

}  // namespace common
