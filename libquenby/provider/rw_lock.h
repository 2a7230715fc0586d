// A lock with any number of readers at once or one writer alone. The
// in-process mode queues waiters on events; the cross-process mode shares a
// named mutex and a named semaphore of 512 slots between processes that give
// the same name.
#pragma once
#include <semaphore.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/named_mutex.h"

namespace quenby {

// A manual-reset event that one waiter sleeps on.
class WaitEvent {
 public:
  void Set();
  // Waits without a time limit; false when the wait failed.
  bool Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A ring of waiting events in arrival order. A full ring grows to twice its
// capacity plus one (0, 1, 3, 7, ...), unrolled so the oldest comes first.
class WaiterQueue {
 public:
  bool Push(WaitEvent* e);
  WaitEvent* Pop();  // the oldest, or nullptr
  size_t count() const { return count_; }
  size_t capacity() const { return ring_.size(); }
  size_t first() const { return first_; }
  void Clear();

 private:
  std::vector<WaitEvent*> ring_;
  size_t first_ = 0;
  size_t count_ = 0;
};

class TRWLock {
 public:
  static constexpr int kSlots = 512;

  TRWLock() = default;
  ~TRWLock();
  TRWLock(const TRWLock&) = delete;
  TRWLock& operator=(const TRWLock&) = delete;

  // mode 0: in-process; otherwise cross-process under the given name.
  // Cross-process: 1 the mutex, 2 the semaphore could not be made.
  int Init(int mode, const char* name);
  int ReadLock();
  int WriteLock();
  int ReadUnlock() { return Unlock(true); }
  int WriteUnlock() { return Unlock(false); }
  // 22 not initialised, 16 still held.
  int Destroy();

  // In-process state: 0 free, n readers, -1 a writer (for tests).
  int32_t state();
  size_t waiting_readers();
  size_t waiting_writers();

 private:
  int Unlock(bool reader);

  int mode_ = 0;
  bool initialised_ = false;
  std::mutex cs_;
  WaiterQueue readers_;
  WaiterQueue writers_;
  int32_t state_ = 0;

  platform::NamedMutex xmutex_;
  sem_t* xsem_ = nullptr;
};

}  // namespace quenby
