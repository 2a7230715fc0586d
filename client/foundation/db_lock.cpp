/*
 * Takes and gives back a named mutex that other processes use too, logging as it goes. The first
 * LockDB creates or opens the mutex and waits for it in rounds with no overall limit, while nested
 * calls only raise a level count. UnlockDB lowers that count, and the last level releases the
 * mutex and closes its handle, so each LockDB needs its own UnlockDB.
 */
#include "foundation/db_lock.h"

#include <cerrno>
#include <exception>

#include "foundation/logger.h"
#include "platform/errors.h"

namespace {

constexpr int kWaitObject0 = 0;
constexpr int kWaitAbandoned = 128;
constexpr int kWaitTimeout = 258;
constexpr int kWaitFailed = -1;

// Handles are numbered as the system numbers them: non-zero, steps of 4.
unsigned NextHandleId() {
  // The counter outlives a single lock: the first number is 0x104, logged as 00000104, and the
  // next is 0x108.
  static unsigned next = 0x100;
  next += 4;
  return next;
}

}  // namespace

TDbLock::~TDbLock() {
  // An open handle goes with its object; the mutex file stays for others.
  if (mutex_) mutex_->close();
}

void TDbLock::LockDB() {
  try {
    if (mutex_) {
      LogMessage(false, 'I', 256, "Mutex already initialized: %08X", handle_id_);
      ++levels_;
      return;
    }
    auto mutex = std::make_unique<platform::NamedMutex>();
    bool exists = false;
    // Cleared so that the code logged below cannot come from an older failure.
    errno = 0;
    if (!mutex->create(kMutexName, false, &exists)) {
      LogMessage(false, 'I', 256, "Error creating global DB mutex: %i",
                 static_cast<int>(platform::win_error_from_errno(errno)));
      return;
    }
    mutex_ = std::move(mutex);
    handle_id_ = NextHandleId();
    levels_ = 1;
    owned_ = false;
    unsigned error = exists ? platform::kErrorAlreadyExists : platform::kErrorSuccess;
    if (exists)
      LogMessage(false, 'I', 256, "Global DB mutex already exists");
    else
      LogMessage(false, 'I', 256, "Created new global DB mutex with code: %i", static_cast<int>(error));

    // The wait does not pump: the window stays blocked while another
    // program holds the database.
    int result = kWaitObject0;
    for (;;) {
      LogMessage(false, 'I', 256, "Wait for global DB mutex for 5 sec.: %i", result);
      platform::WaitResult wait = mutex_->wait(round_ms_);
      if (wait == platform::WaitResult::Timeout) {
        // Printed by the next round's line: 0 in the first round, 258 after a timeout.
        result = kWaitTimeout;
        continue;
      }
      result = wait == platform::WaitResult::Acquired    ? kWaitObject0
               : wait == platform::WaitResult::Abandoned ? kWaitAbandoned
                                                         : kWaitFailed;
      break;
    }
    // An abandoned mutex is owned as well, so it has to be released like any other.
    owned_ = result == kWaitObject0 || result == kWaitAbandoned;
    if (result == kWaitObject0) {
      LogMessage(false, 'I', 256, "Get global DB mutex:%08X WAIT_OBJECT %i", handle_id_, static_cast<int>(error));
    } else if (result == kWaitAbandoned) {
      LogMessage(false, 'I', 256, "Get global DB mutex:%08X WAIT_ABANDONED %i", handle_id_, static_cast<int>(error));
    } else {
      LogMessage(false, 'I', 256, "Get global DB mutex:%08X %i %i", handle_id_, result,
                 static_cast<int>(platform::kErrorInvalidHandle));
    }
  } catch (const std::exception&) {
  }
}

int TDbLock::UnlockDB() {
  if (!mutex_) return 0;
  if (levels_ > 1) {
    --levels_;
    return 1;
  }
  LogMessage(false, 'I', 256, "ReleaseMutex: %08X", handle_id_);
  // Without ownership release() is not called and the result is 0, but the handle is closed all
  // the same.
  bool released = owned_ && mutex_->release();
  mutex_->close();
  mutex_.reset();
  handle_id_ = 0;
  levels_ = 0;
  owned_ = false;
  return released ? 1 : 0;
}
