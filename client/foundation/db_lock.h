// The cross-process lock of the message database: the named mutex
// "Global\PELMORA_MAIN", shared with the archive manager. The main window
// owns one TDbLock and forwards LockDB and UnlockDB to it.
#pragma once
#include <memory>

#include "platform/named_mutex.h"

class TDbLock {
 public:
  static constexpr const char* kMutexName = "Global\\PELMORA_MAIN";

  // round_ms: how long one wait lasts before the next wait line is logged.
  explicit TDbLock(unsigned round_ms = 5000) : round_ms_(round_ms) {}
  ~TDbLock();
  TDbLock(const TDbLock&) = delete;
  TDbLock& operator=(const TDbLock&) = delete;

  // Takes the lock, waiting as long as it takes; a call while the process
  // holds it adds a level.
  void LockDB();
  // Gives up one level; the last one releases the mutex. Non-zero on
  // success, 0 when the process held no handle.
  int UnlockDB();

  // The handle's number as logged, 0 while no handle is held.
  unsigned DbMutex() const { return handle_id_; }
  unsigned Levels() const { return levels_; }

 private:
  std::unique_ptr<platform::NamedMutex> mutex_;
  unsigned handle_id_ = 0;
  unsigned levels_ = 0;
  bool owned_ = false;
  unsigned round_ms_;
};

// Holds the database lock for a scope.
class DbLockGuard {
 public:
  explicit DbLockGuard(TDbLock& lock) : lock_(lock) { lock_.LockDB(); }
  ~DbLockGuard() { lock_.UnlockDB(); }
  DbLockGuard(const DbLockGuard&) = delete;
  DbLockGuard& operator=(const DbLockGuard&) = delete;

 private:
  TDbLock& lock_;
};
