// Named mutexes across processes: flock on one lock file per name.
// "Global\NAME" lives in the machine-wide folder (PELMORA_LOCK_DIR, default
// /tmp/pelmora-locks); other names in the user's runtime folder.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {

enum class WaitResult { Acquired, Abandoned, Timeout, Failed };

class NamedMutex {
 public:
  static constexpr unsigned kInfinite = 0xFFFFFFFFu;

  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Opens or creates the mutex. already_exists tells whether another handle
  // (in this or another process) had it open; with initial_owner the creator
  // also waits for it without a time-out.
  bool create(std::string_view name, bool initial_owner = false, bool* already_exists = nullptr);
  void close();
  bool is_open() const { return lock_fd_ >= 0; }

  // Waits up to timeout_ms. Abandoned: the previous owner ended without
  // releasing; the caller owns the mutex all the same.
  WaitResult wait(unsigned timeout_ms);
  // Releases one count of the calling thread's ownership.
  bool release();

  // The lock file of a name (for tests and diagnostics).
  static std::string lock_path(std::string_view name);

 private:
  int lock_fd_ = -1;  // exclusive flock: ownership
  int ref_fd_ = -1;   // shared flock: an open handle
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id owner_{};
  unsigned count_ = 0;
};

}  // namespace platform
