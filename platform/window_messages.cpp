/*
 * Carries a request and its reply over Unix-domain stream sockets, one connection per message. The
 * sender connects to the address derived from the title, writes an 8-byte header and the payload,
 * then polls for a 4-byte answer. The endpoint accepts, reads the frame, runs its handler and
 * writes the result back. Both sides share the folder check, the same-user check and the
 * deadline-bound transfer loop. An endpoint does nothing by itself: its owner opens it, then calls
 * serve_pending when the descriptor turns readable.
 */
#include "platform/window_messages.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kServeTimeoutMs = 2000;

// The per-user folder of window sockets: ours, and closed to everyone else.
bool windows_dir(fs::path& dir) {
  dir = runtime_dir() / "windows";
  if (!make_private_dirs(dir)) return false;
  struct stat st {};
  for (const fs::path& p : {runtime_dir(), dir}) {
    // lstat does not follow links, so a symlink in place of either folder fails the directory
    // test. The mask refuses any group or other bit: 0700 passes, 0750 does not.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077))
      return false;
  }
  return true;
}

// Escapes each byte outside letters, digits, '_' and '-', so a slash or dot in a title cannot
// change the path. '%' is escaped too, which keeps different titles on different names: "Pelmora
// 5" becomes "Pelmora%205".
std::string encode_title(std::string_view title) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : title) {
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

bool make_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The path needs room for its closing zero. An overlong one is refused, since cutting it could
  // give two titles the same socket.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// The kernel fills in these credentials, so the peer cannot choose what they say.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A negative timeout would make poll wait without limit, so a passed deadline becomes 0, which
  // callers treat as expired.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Reads or writes exactly n bytes before the deadline.
bool transfer(int fd, char* buf, size_t n, bool write_side, Clock::time_point deadline) {
  size_t done = 0;
  while (done < n) {
    // I/O is tried first and poll is reached only when nothing moved. MSG_NOSIGNAL turns a
    // vanished reader into an error return instead of a SIGPIPE that could end the process.
    ssize_t r = write_side ? ::send(fd, buf + done, n - done, MSG_NOSIGNAL) : ::recv(fd, buf + done, n - done, 0);
    if (r > 0) {
      done += static_cast<size_t>(r);
      continue;
    }
    if (r == 0 && !write_side) return false;
    if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd, static_cast<short>(write_side ? POLLOUT : POLLIN), 0};
    int ms = remaining_ms(deadline);
    if (ms == 0 || ::poll(&p, 1, ms) <= 0) return false;
  }
  return true;
}

void put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get_u32(const char* p) {
  uint32_t v = 0;
  // Without the unsigned cast a byte such as 0xFF could be sign-extended and set all the higher
  // bits.
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

int connect_title(std::string_view title) {
  fs::path dir;
  sockaddr_un addr{};
  if (!windows_dir(dir) || !make_address(window_socket_path(title), addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !same_user(fd)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

}  // namespace

fs::path window_socket_path(std::string_view title) {
  return runtime_dir() / "windows" / (encode_title(title) + ".sock");
}

bool WindowEndpoint::open(std::string_view title, CopyDataHandler handler) {
  // Gives up any earlier title first; reopening the same title would otherwise collide with this
  // endpoint's own socket.
  close();
  fs::path dir;
  sockaddr_un addr{};
  fs::path path = window_socket_path(title);
  if (!windows_dir(dir) || !make_address(path, addr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Taken: by a live window, or left behind by one that is gone.
    if (errno != EADDRINUSE || find_window(title)) {
      ::close(fd);
      return false;
    }
    struct stat st {};
    // Only a socket is removed; another kind of file at this path stays and open fails.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || ::unlink(path.c_str()) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return false;
    }
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd, 16) != 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  // The members change only after every step has succeeded, so a failed open leaves the endpoint
  // closed and close() cannot unlink another window's socket.
  fd_ = fd;
  path_ = path;
  handler_ = std::move(handler);
  return true;
}

void WindowEndpoint::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
}

void WindowEndpoint::serve_one(int conn) {
  // Header and payload share this one deadline, so a silent peer holds up the host for about two
  // seconds at most. The reply gets a new one, since the handler may have used up the first.
  auto deadline = Clock::now() + std::chrono::milliseconds(kServeTimeoutMs);
  char head[8];
  if (!same_user(conn) || !transfer(conn, head, 8, false, deadline)) return;
  uint32_t data = get_u32(head), length = get_u32(head + 4);
  // Checked before the buffer is allocated, so a peer cannot request up to 4 GiB with a header
  // alone.
  if (length > kMaxData) return;
  std::string bytes(length, '\0');
  if (!transfer(conn, bytes.data(), length, false, deadline)) return;
  uint32_t result = handler_ ? handler_(data, bytes) : 0;
  char reply[4];
  put_u32(reply, result);
  transfer(conn, reply, 4, true, Clock::now() + std::chrono::milliseconds(kServeTimeoutMs));
}

int WindowEndpoint::serve_pending() {
  int served = 0;
  // fd_ is tested again each round because a handler may close the endpoint.
  while (fd_ >= 0) {
    int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (conn < 0) break;
    serve_one(conn);
    ::close(conn);
    ++served;
  }
  return served;
}

bool find_window(std::string_view title) {
  // No frame is sent: the endpoint reads end of stream in place of a header and returns without
  // calling its handler.
  int fd = connect_title(title);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::optional<uint32_t> send_copydata(std::string_view title, uint32_t data, std::string_view bytes,
                                      unsigned timeout_ms, WindowEndpoint* serving) {
  if (bytes.size() > WindowEndpoint::kMaxData) return std::nullopt;
  int fd = connect_title(title);
  if (fd < 0) return std::nullopt;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string frame(8, '\0');
  put_u32(frame.data(), data);
  put_u32(frame.data() + 4, static_cast<uint32_t>(bytes.size()));
  frame.append(bytes);
  std::optional<uint32_t> result;
  if (transfer(fd, frame.data(), frame.size(), true, deadline)) {
    char reply[4];
    size_t got = 0;
    while (got < 4) {
      // poll ignores a negative descriptor, so without a serving window only the reply is waited
      // for.
      pollfd p[2] = {{fd, POLLIN, 0}, {serving ? serving->fd() : -1, POLLIN, 0}};
      int ms = remaining_ms(deadline);
      if (ms == 0 || ::poll(p, 2, ms) <= 0) break;
      // The receiver may be blocked in a send back to this window, and its reply cannot come until
      // that send is answered here.
      if (p[1].revents & POLLIN) serving->serve_pending();
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t r = ::recv(fd, reply + got, 4 - got, 0);
        if (r <= 0 && !(r < 0 && (errno == EAGAIN || errno == EINTR))) break;
        if (r > 0) got += static_cast<size_t>(r);
      }
    }
    if (got == 4) result = get_u32(reply);
  }
  ::close(fd);
  return result;
}

}  // namespace platform
