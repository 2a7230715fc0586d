// The pipe branch of TSOCK: local pipes are Unix-domain stream sockets.
// "\\.\pipe\NAME" is the socket file NAME in the user's pipe folder; an
// absolute path names a socket file directly (for example a directory
// server's "ldapi" socket).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/net_pump.h"
#include "net/socket_util.h"
#include "net/tsock.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace quenby {
namespace {

// Loops that count waits rely on this length: ten slices make a second, so a time-out of 600 s is
// 6000 slices.
constexpr int kSliceMs = 100;
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

using Clock = std::chrono::steady_clock;

int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Fails for an empty path and for one that leaves no room for the closing zero byte. On Linux
// sun_path holds 108 bytes, so 107 characters is the longest path that fits; zeroing the structure
// first supplies the terminator.
bool fill_address(const std::string& path, sockaddr_un& sa) {
  sa = {};
  sa.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof sa.sun_path) return false;
  std::memcpy(sa.sun_path, path.data(), path.size());
  return true;
}

// Sleeps up to ms, ending at once when the abort descriptor is signalled.
bool abortable_sleep(int abort_fd, int ms) {
  // Without a descriptor nothing can cut the sleep short, so the result is false.
  if (abort_fd < 0) {
    sleep_and_pump(ms);
    return false;
  }
  pollfd p{abort_fd, POLLIN, 0};
  int rc = ::poll(&p, 1, ms);
  // A time-out and a failed poll both give false, so callers treat an interrupted sleep as a
  // finished slice. The signal is not read off the descriptor, so the next sleep ends at once too.
  return rc > 0 && (p.revents & POLLIN);
}

}  // namespace

std::string pipe_socket_path(const std::string& name) {
  // The name must be longer than the prefix: the bare prefix falls through, and since it starts
  // with a backslash it ends as the empty result.
  if (name.size() > kPipePrefix.size() && name_ncompare(name, kPipePrefix, kPipePrefix.size()) == 0) {
    std::string rest = name.substr(kPipePrefix.size());
    // Only a single path component is accepted, which keeps the socket file directly inside the
    // pipe folder.
    if (!platform::is_single_component(rest)) return {};
    return (platform::runtime_dir() / "pipes" / platform::disk_path(rest)).string();
  }
  if (!name.empty() && name[0] == '/') return platform::disk_path(name).string();
  return {};
}

// Retries with a fresh socket and sorts each failure by errno. A missing server and a busy one
// have separate counters, so tries spent on one do not shorten the other.
int TSOCK::connect_pipe(const std::string& name, int timeout_s) {
  begin_connection();
  // The value stays in the object and also governs later reads and writes.
  if (timeout_s > 0) timeout = timeout_s;
  if (pipe_abort < 0) return finish(kSockEvent);

  sockaddr_un sa;
  std::string path = pipe_socket_path(name);
  if (path.empty()) {
    platform::set_last_error(platform::kErrorFileNotFound);
    return finish(kSockCreate);
  }
  if (!fill_address(path, sa)) {
    platform::set_last_error(platform::kErrorFilenameTooLong);
    return finish(kSockConnect);
  }

  int not_found_tries = 0;
  int busy_waits = 0;
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      system_error = static_cast<int32_t>(platform::set_last_error_from_errno(errno));
      return finish(kSockConnect);
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      handle = fd;
      pipe_mode = 2;
      return finish(kSockOk);
    }
    // Saved first because close() may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == ENOENT || err == ECONNREFUSED) {
      // No such pipe (or nobody serves the socket file): three more tries,
      // 300 ms apart.
      platform::set_last_error(platform::kErrorFileNotFound);
      // The counter is tested before it grows: 0, 1 and 2 lead to another round and 3 gives up.
      // That is four connects over about 900 ms, whatever the time-out is.
      if (not_found_tries++ == 3) return finish(kSockCreate);
      for (int i = 0; i < 3; ++i) {
        if (abortable_sleep(pipe_abort, kSliceMs) && aborted()) return finish(kSockAborted);
        net_pump();
      }
      continue;
    }
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Every instance is busy (the listener's queue is full).
      platform::set_last_error(platform::kErrorPipeBusy);
      // Here the time-out does count: with 2 s, twenty slices are waited before giving up.
      if (busy_waits++ >= timeout * 10) return finish(kSockConnect);
      if (abortable_sleep(pipe_abort, kSliceMs) && aborted()) return finish(kSockAborted);
      net_pump();
      continue;
    }
    system_error = static_cast<int32_t>(platform::set_last_error_from_errno(err));
    if (err == ENETUNREACH) return finish(kSockEventsFailed);
    return finish(kSockConnect);
  }
}

// On success the object owns the descriptor and closes it later. When there is no wake-up
// descriptor the call returns before touching it, so it stays the caller's.
int TSOCK::attach_pipe(int pipe) {
  if (pipe_abort < 0) return kSockEvent;
  begin_connection();
  int flags = ::fcntl(pipe, F_GETFL);
  if (flags >= 0) ::fcntl(pipe, F_SETFL, flags | O_NONBLOCK);
  handle = pipe;
  pipe_mode = 1;
  return kSockOk;
}

void TSOCK::pipe_release_handle() {
  if (handle >= 0) ::close(handle);
  handle = -1;
}

// On entry n is the number of bytes wanted, on return the number stored, even after a failure.
// With exact and n = 10, a peer that sends 4 bytes and closes gives n = 4 and kSockClosed. Without
// exact the first piece ends the call.
int TSOCK::pipe_recv(uint8_t* out, int32_t& n, bool exact) {
  if (handle < 0) {
    n = 0;
    return finish(kSockNotConnected);
  }
  int32_t want = std::max<int32_t>(n, 0);
  int32_t got = 0;
  int result = kSockOk;
  while (got < want && result == kSockOk) {
    // Starts again for each piece, so the time-out limits silence between pieces, not the whole
    // read.
    int slices = 0;
    ssize_t r;
    for (;;) {
      r = ::recv(handle, out + got, static_cast<size_t>(want - got), MSG_DONTWAIT);
      if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      Wait w = wait_handle(POLLIN | POLLRDHUP, kSliceMs);
      if (w == Wait::kAborted) {
        result = kSockAborted;
        break;
      }
      if (w == Wait::kFailed) {
        result = kSockWaitFailed;
        break;
      }
      if (w == Wait::kSlice) {
        if (++slices >= timeout * 10) {
          result = kSockTimeout;
          break;
        }
        net_pump();
      }
    }
    if (result != kSockOk) break;
    // An orderly end and a hard error share one result; only the error sets system_error.
    if (r <= 0) {
      if (r < 0) system_error = static_cast<int32_t>(platform::set_last_error_from_errno(errno));
      result = kSockClosed;
      break;
    }
    got += static_cast<int32_t>(r);
    bytes_received += static_cast<int32_t>(r);
    if (!exact) break;
  }
  // Any failure, a time-out or abort included, closes the handle, so the read cannot be resumed.
  if (result != kSockOk) pipe_release_handle();
  n = got;
  return finish(result);
}

// Sends all n bytes or closes the handle. The result is returned without being stored in
// last_result.
int TSOCK::pipe_write_piece(const uint8_t* bytes, int32_t n) {
  if (handle < 0) return kSockNotConnected;
  int32_t done = 0;
  while (done < n) {
    // MSG_NOSIGNAL makes a vanished peer an error return; otherwise SIGPIPE would by default end
    // the process.
    ssize_t r = ::send(handle, bytes + done, static_cast<size_t>(n - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      done += static_cast<int32_t>(r);
      bytes_sent += static_cast<int32_t>(r);
      continue;
    }
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      if (r < 0) system_error = static_cast<int32_t>(platform::set_last_error_from_errno(errno));
      pipe_release_handle();
      return kSockClosed;
    }
    // One wait of the whole time-out for room in the pipe.
    auto start = Clock::now();
    for (;;) {
      int64_t left = static_cast<int64_t>(timeout) * 1000 - elapsed_ms(start);
      if (left <= 0) {
        pipe_release_handle();
        return kSockTimeout;
      }
      // Capped because poll takes an int: 3,000,000 s would be 3,000,000,000 ms. A wait that ends
      // early loops back and recomputes what is left.
      Wait w = wait_handle(POLLOUT, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
      if (w == Wait::kReady) break;
      if (w == Wait::kAborted) {
        pipe_release_handle();
        return kSockAborted;
      }
      if (w == Wait::kFailed) {
        pipe_release_handle();
        return kSockWaitFailed;
      }
    }
  }
  if (progress_) progress_(n);
  return kSockOk;
}

// Looks until n bytes are present together, consuming nothing and leaving the handle open on every
// outcome. With 4 of 10 bytes there and wait_ms = 250, it looks at about 0, 100, 200 and 300 ms,
// then returns kSockTimeout with n = 4.
int TSOCK::pipe_peek(uint8_t* out, int32_t& n, int wait_ms) {
  int32_t want = std::max<int32_t>(n, 0);
  auto start = Clock::now();
  for (;;) {
    ssize_t r = ::recv(handle, out, static_cast<size_t>(want), MSG_PEEK | MSG_DONTWAIT);
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      system_error = static_cast<int32_t>(platform::set_last_error_from_errno(errno));
      n = 0;
      return kSockRecv;
    }
    // Zero bytes mean a closed peer only if some were asked for.
    if (r == 0 && want > 0) {
      n = 0;
      return kSockClosed;
    }
    int32_t held = r > 0 ? static_cast<int32_t>(r) : 0;
    if (held >= want) {
      n = held;
      return kSockOk;
    }
    if (elapsed_ms(start) >= wait_ms) {
      n = held;
      return kSockTimeout;
    }
    if (abortable_sleep(pipe_abort, kSliceMs) && aborted()) {
      n = held;
      return kSockAborted;
    }
    net_pump();
  }
}

void TSOCK::pipe_close() {
  if (handle >= 0) {
    // The server end disconnects its client first.
    if (pipe_mode == 1) ::shutdown(handle, SHUT_RDWR);
    ::close(handle);
  }
  handle = -1;
}

// Serves one client: once it is accepted, the listener and its socket file go, while the accepted
// connection lives on. The caller owns the returned descriptor.
int pipe_listen(const std::string& name, int type, int timeout_s, int abort_fd, std::string& message_out) {
  (void)timeout_s;  // clients bring their own time-out
  char msg[128];
  // "<head>%08X<tail>": the system error behind a failure.
  auto fail = [&](const char* head, unsigned code, const char* tail = "") {
    std::snprintf(msg, sizeof msg, "%s%08X%s", head, code, tail);
    message_out = msg;
    return -1;
  };
  if (type != 0 && type != 1) {
    std::snprintf(msg, sizeof msg, "Undefined type (%d) of pipe", type);
    message_out = msg;
    return -1;
  }
  std::string path = pipe_socket_path(name);
  sockaddr_un sa;
  if (path.empty() || !fill_address(path, sa)) return fail("CreateNamedPipe Error = ", platform::kErrorInvalidName);
  if (name.size() > kPipePrefix.size() && name_ncompare(name, kPipePrefix, kPipePrefix.size()) == 0)
    platform::make_private_dirs(platform::runtime_dir() / "pipes");

  // A socket file left by a server that is gone is replaced; a live one is
  // busy. Nothing but a socket is ever removed.
  struct stat st;
  // lstat does not follow links, so a symbolic link at this path is refused as a non-socket.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail("CreateNamedPipe Error = ", platform::kErrorAlreadyExists);
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (probe >= 0) ::close(probe);
    if (live) return fail("CreateNamedPipe Error = ", platform::kErrorPipeBusy);
    ::unlink(path.c_str());
  }

  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail("CreateNamedPipe Error = ", platform::win_error_from_errno(errno));
  // bind() creates the file, so the mask must be set before it; tightening the mode only
  // afterwards would leave a moment with wider access. The mask belongs to the whole process and
  // is put back at once.
  mode_t old_mask = type == 0 ? ::umask(0077) : 0;
  int rc = ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (type == 0) ::umask(old_mask);
  if (rc != 0 || ::listen(listener, SOMAXCONN) != 0) {
    unsigned code = platform::win_error_from_errno(errno);
    ::close(listener);
    return fail("CreateNamedPipe Error = ", code);
  }
  // The mask alone leaves 0700; this drops the execute bit.
  if (type == 0) ::chmod(path.c_str(), 0600);

  int client = -1;
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {abort_fd, POLLIN, 0}};
    int n = ::poll(fds, abort_fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fail("Waiting of connection failed, Error = ", 0xFFFFFFFFu, " (ERR_WAITFAILED)");
      break;
    }
    // Checked before the listener, so an abort wins over a client arriving at the same moment.
    if (abort_fd >= 0 && (fds[1].revents & POLLIN)) {
      fail("Waiting of connection failed, Error = ", 1, " (ERR_ABORT)");
      break;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) continue;
    // Local pipes serve the same user only.
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id, so the client cannot choose it. A client of another
    // user is dropped and the wait goes on.
    if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(s);
      continue;
    }
    client = s;
    break;
  }
  ::close(listener);
  ::unlink(path.c_str());
  return client;
}

}  // namespace quenby
