/*
 * Admits many readers or one writer, among the threads of one process or among processes sharing a
 * name. In-process, state_ under cs_ decides: a caller that cannot enter queues an event from its
 * own stack, and the Unlock that frees the lock sets state_ on the waiter's behalf before waking
 * it. Across processes a reader takes one semaphore slot, while a writer keeps the named mutex and
 * waits for all slots to return.
 */
#include "provider/rw_lock.h"

#include <fcntl.h>

#include <chrono>
#include <string>
#include <thread>

namespace quenby {
namespace {

// POSIX semaphore names are one "/"-led component.
std::string semaphore_name(const char* name) {
  // Other bytes become % and two hex digits: "a/b" gives "/pelmora-a%2Fb-Semaphore". The % itself
  // is encoded too, so two different names cannot end in the same semaphore.
  static const char* digits = "0123456789ABCDEF";
  std::string out = "/pelmora-";
  for (const char* p = name; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out + "-Semaphore";
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void WaitEvent::Set() {
  // set_ stays true, so a Set that comes before Wait is not lost.
  std::lock_guard<std::mutex> g(mu_);
  set_ = true;
  cv_.notify_all();
}

bool WaitEvent::Wait() {
  std::unique_lock<std::mutex> g(mu_);
  cv_.wait(g, [this] { return set_; });
  return true;
}

bool WaiterQueue::Push(WaitEvent* e) {
  if (count_ == ring_.size()) {
    // If the allocation fails the ring is untouched and the caller polls instead. The plus one
    // lets a ring of capacity 0 grow.
    std::vector<WaitEvent*> grown;
    try {
      grown.resize(ring_.size() * 2 + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(first_ + i) % ring_.size()];
    ring_ = std::move(grown);
    first_ = 0;
  }
  ring_[(first_ + count_) % ring_.size()] = e;
  ++count_;
  return true;
}

WaitEvent* WaiterQueue::Pop() {
  if (count_ == 0) return nullptr;
  WaitEvent* e = ring_[first_];
  first_ = (first_ + 1) % ring_.size();
  --count_;
  return e;
}

void WaiterQueue::Clear() {
  ring_.clear();
  first_ = count_ = 0;
}

TRWLock::~TRWLock() {
  if (xsem_) sem_close(xsem_);
}

int TRWLock::Init(int mode, const char* name) {
  mode_ = mode;
  if (mode_ == 0) {
    std::lock_guard<std::mutex> g(cs_);
    readers_.Clear();
    writers_.Clear();
    state_ = 0;
    initialised_ = true;
    return 0;
  }
  std::string base = name ? name : "";
  if (!xmutex_.create("Global\\" + base + "-Mutex")) return 1;
  // The count applies when this call creates the semaphore; an existing one keeps its present
  // value, less the slots others hold.
  xsem_ = sem_open(semaphore_name(base.c_str()).c_str(), O_CREAT, 0600, kSlots);
  if (xsem_ == SEM_FAILED) {
    xsem_ = nullptr;
    return 2;
  }
  return 0;
}

int TRWLock::ReadLock() {
  if (mode_ != 0) {
    if (!xsem_) return 1;  // not initialised
    if (xmutex_.wait(platform::NamedMutex::kInfinite) == platform::WaitResult::Failed) return 1;
    int rc = 0;
    while (sem_wait(xsem_) != 0) {
      if (errno != EINTR) {
        rc = 1;
        break;
      }
    }
    xmutex_.release();
    return rc;
  }
  std::unique_lock<std::mutex> g(cs_);
  if (state_ < 0) {
    WaitEvent ev;
    if (readers_.Push(&ev)) {
      // cs_ must be free while sleeping, or Unlock could not reach the queue. Locking it again
      // waits for that Unlock to finish, so ev outlives the Set made on it.
      g.unlock();
      if (!ev.Wait()) return 1;
      // The releasing writer counted this reader in.
      std::lock_guard<std::mutex> again(cs_);
      return state_ > 0 ? 0 : 2;
    }
    while (state_ < 0) {  // no room to queue: poll
      g.unlock();
      sleep_ms(1);
      g.lock();
    }
  }
  ++state_;
  return 0;
}

int TRWLock::WriteLock() {
  if (mode_ != 0) {
    if (!xsem_) return 1;
    if (xmutex_.wait(platform::NamedMutex::kInfinite) == platform::WaitResult::Failed) return 1;
    // Holding the mutex keeps new holders out while the readers drain.
    for (;;) {
      // Two readers inside leave 510, so the writer polls until the value is back at 512.
      int value = 0;
      if (sem_getvalue(xsem_, &value) != 0 || value >= kSlots) break;
      sleep_ms(10);
    }
    return 0;
  }
  std::unique_lock<std::mutex> g(cs_);
  // Any holder makes a writer queue, whereas ReadLock gives way to a writer inside alone: new
  // readers join running ones past a queued writer.
  if (state_ != 0) {
    WaitEvent ev;
    if (writers_.Push(&ev)) {
      g.unlock();
      if (!ev.Wait()) return 1;
      std::lock_guard<std::mutex> again(cs_);
      return state_ == -1 ? 0 : 2;
    }
    while (state_ != 0) {
      g.unlock();
      sleep_ms(1);
      g.lock();
    }
  }
  state_ = -1;
  return 0;
}

int TRWLock::Unlock(bool reader) {
  if (mode_ != 0) {
    if (!xsem_) return 1;
    // Posted without the mutex, because a draining writer is holding it.
    if (reader) return sem_post(xsem_) == 0 ? 0 : 1;
    return xmutex_.release() ? 0 : 1;
  }
  if (!initialised_) return 22;
  std::lock_guard<std::mutex> g(cs_);
  if (state_ == -1)
    state_ = 0;
  else if (state_ > 0)
    --state_;
  else
    return 1;
  if (state_ == 0) {
    if (WaitEvent* w = writers_.Pop()) {
      // Waiting writers go first, one at a time, in arrival order.
      state_ = -1;
      // state_ is already -1, so no other caller can slip in before the woken writer runs.
      w->Set();
    } else {
      // Counted before the loop empties the queue: three waiting readers take state_ from 0 to 3.
      state_ += static_cast<int32_t>(readers_.count());
      while (WaitEvent* r = readers_.Pop()) r->Set();
    }
  }
  return 0;
}

int TRWLock::Destroy() {
  if (mode_ != 0) {
    xmutex_.close();
    if (xsem_) sem_close(xsem_);
    // mode_ stays set, so the null handle makes later lock calls return 1.
    xsem_ = nullptr;
    return 0;
  }
  if (!initialised_) return 22;
  std::lock_guard<std::mutex> g(cs_);
  if (state_ != 0) return 16;
  readers_.Clear();
  writers_.Clear();
  initialised_ = false;
  return 0;
}

int32_t TRWLock::state() {
  std::lock_guard<std::mutex> g(cs_);
  return state_;
}

size_t TRWLock::waiting_readers() {
  std::lock_guard<std::mutex> g(cs_);
  return readers_.count();
}

size_t TRWLock::waiting_writers() {
  std::lock_guard<std::mutex> g(cs_);
  return writers_.count();
}

}  // namespace quenby
