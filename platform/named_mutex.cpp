/*
 * Builds a mutex that works between processes and threads from two lock files per name. An
 * exclusive flock on the ".lock" file is ownership, and a shared flock on the ".ref" file shows
 * that a handle is open. Within one object, mu_ guards the owner and the count, and threads queue
 * on cv_ before they try the file. The owner keeps its process id in the lock file, so a mark
 * found by the next owner means that the last one ended without releasing.
 */
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

fs::path lock_dir(bool global) {
  if (!global) return runtime_dir() / "locks";
  const char* env = std::getenv("PELMORA_LOCK_DIR");
  return env && *env ? fs::path(env) : fs::path("/tmp/pelmora-locks");
}

// Bytes outside letters, digits, "_" and "-" become "%" and two hex digits, so "Pelmora 5" gives
// "Pelmora%205". Since "%" is escaped too, two different names cannot share a file, and no "/" or
// "." gets through.
std::string encode_name(std::string_view name) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

bool ensure_dir(const fs::path& dir, bool global) {
  if (!global) return make_private_dirs(dir);
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // EEXIST is accepted because another process may make the folder after the check above. The
  // umask can strip bits from this mode, hence the chmod that follows.
  if (::mkdir(dir.c_str(), 01777) != 0 && errno != EEXIST) return false;
  ::chmod(dir.c_str(), 01777);  // sticky and shared by every user, like /tmp
  return fs::is_directory(dir, ec);
}

int open_lock(const fs::path& p) {
  // O_CLOEXEC matters for the lock: a descriptor inherited by a started program would keep the
  // flock alive after this process closes its own. The fchmod undoes the umask, so other users can
  // open the file.
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) ::fchmod(fd, 0666);
  return fd;
}

// The owner's mark in the lock file: non-empty while someone holds it.
bool read_mark(int fd) {
  char c;
  return ::pread(fd, &c, 1, 0) == 1;
}

void write_mark(int fd) {
  std::string pid = std::to_string(getpid());
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
}

void clear_mark(int fd) { (void)!::ftruncate(fd, 0); }

}  // namespace

std::string NamedMutex::lock_path(std::string_view name) {
  bool global = name.starts_with("Global\\");
  std::string_view bare = name;
  if (global)
    bare.remove_prefix(7);
  else if (name.starts_with("Local\\"))
    bare.remove_prefix(6);
  return (lock_dir(global) / (encode_name(bare) + ".lock")).string();
}

NamedMutex::~NamedMutex() { close(); }

bool NamedMutex::create(std::string_view name, bool initial_owner, bool* already_exists) {
  close();
  bool global = name.starts_with("Global\\");
  fs::path path = lock_path(name);
  if (!ensure_dir(path.parent_path(), global)) return false;
  lock_fd_ = open_lock(path);
  // Each open has its own flock, even within one process, so two objects with the same name
  // exclude each other like two processes.
  ref_fd_ = open_lock(path.string() + ".ref");
  if (lock_fd_ < 0 || ref_fd_ < 0) {
    close();
    return false;
  }
  // Nobody else holds a shared lock on the ref file: we are the first handle.
  bool exists = ::flock(ref_fd_, LOCK_EX | LOCK_NB) != 0;
  ::flock(ref_fd_, LOCK_SH);
  if (already_exists) *already_exists = exists;
  if (initial_owner && wait(kInfinite) == WaitResult::Failed) return false;
  return true;
}

void NamedMutex::close() {
  if (lock_fd_ >= 0) {
    std::lock_guard<std::mutex> g(mu_);
    if (count_ > 0) {
      // The mark goes before the descriptor is closed, since closing drops the flock and the next
      // owner would otherwise report Abandoned.
      clear_mark(lock_fd_);
      count_ = 0;
      owner_ = {};
    }
    ::close(lock_fd_);
  }
  if (ref_fd_ >= 0) ::close(ref_fd_);
  lock_fd_ = ref_fd_ = -1;
}

WaitResult NamedMutex::wait(unsigned timeout_ms) {
  if (lock_fd_ < 0) return WaitResult::Failed;
  using clock = std::chrono::steady_clock;
  auto deadline = timeout_ms == kInfinite ? clock::time_point::max()
                                          : clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock<std::mutex> g(mu_);
  auto me = std::this_thread::get_id();
  if (count_ > 0 && owner_ == me) {
    ++count_;
    return WaitResult::Acquired;
  }
  // Other threads of this process queue on the object first.
  while (count_ > 0) {
    // The count is checked again after a time-out, because a release may arrive at the same
    // moment.
    if (cv_.wait_until(g, deadline) == std::cv_status::timeout && count_ > 0) return WaitResult::Timeout;
  }
  for (;;) {
    // flock has no time limit, so it is tried without blocking every 5 ms. The try comes before
    // the deadline test, so a wait of 0 still gets one attempt.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return WaitResult::Failed;
    if (clock::now() >= deadline) return WaitResult::Timeout;
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g.lock();
    // A flock already held through this descriptor would be granted again, so only count_ keeps
    // two threads of this object apart.
    if (count_ > 0) {  // another thread of ours got in meanwhile
      while (count_ > 0)
        if (cv_.wait_until(g, deadline) == std::cv_status::timeout && count_ > 0) return WaitResult::Timeout;
    }
  }
  // The mark is read only once the flock is held, and before our own mark replaces it.
  bool abandoned = read_mark(lock_fd_);
  write_mark(lock_fd_);
  owner_ = me;
  count_ = 1;
  return abandoned ? WaitResult::Abandoned : WaitResult::Acquired;
}

bool NamedMutex::release() {
  std::lock_guard<std::mutex> g(mu_);
  if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--count_ == 0) {
    // Clearing after the unlock could wipe the mark of the next owner.
    clear_mark(lock_fd_);
    ::flock(lock_fd_, LOCK_UN);
    owner_ = {};
    cv_.notify_one();
  }
  return true;
}

}  // namespace platform
