/*
 * Runs one connection, over a socket or a pipe, with or without TLS, through blocking calls built
 * on non-blocking sockets. Transfers dispatch on pipe_mode and tls_on; the socket loops wait in
 * slices of wait_handle and call net_pump meanwhile. Reads by line, element or block go through
 * the buffer `received`, so a raw read after them does not see what is still held there. A
 * connection starts with connect_tcp or attach_socket, which both reset the state through
 * begin_connection. abort() ends a wait in progress through an eventfd.
 */
#include "net/tsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "net/net_pump.h"
#include "net/socket_util.h"
#include "platform/errors.h"

namespace quenby {
namespace {

// Longest single wait of the socket loops. The poll watches this object's own eventfd but nothing
// for aborted_all(), so that one is noticed at the end of a slice.
constexpr int kSliceMs = 100;
constexpr size_t kChunk = 4096;
// How far past a caller's line limit bytes are buffered looking for its end.
constexpr size_t kLineSlack = 65536;

using Clock = std::chrono::steady_clock;

int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Stores the Winsock form of errno as the thread's current error.
unsigned note_errno(int err) {
  unsigned code = platform::wsa_error_from_errno(err);
  platform::set_last_error(code);
  return code;
}

}  // namespace

// Non-blocking, so that clear_abort_signal can drain it without getting stuck. If the kernel
// refuses it, pipe_abort is -1, and a direct connect or attach_socket gives kSockEvent.
TSOCK::TSOCK() { pipe_abort = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

TSOCK::~TSOCK() {
  if (handle >= 0) close();
  if (tls_on && tls_session) tls_session->shutdown();
  tls_session.reset();
  if (pipe_abort >= 0) ::close(pipe_abort);
}

bool TSOCK::aborted() const { return abort_flag.load() == 1 || aborted_all(); }

void TSOCK::abort() {
  // The flag goes first. A waiter woken by the eventfd asks aborted(); finding the flag still
  // clear, it would take the signal for a stale one and drain it.
  abort_flag.store(1);
  if (pipe_abort >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(pipe_abort, &one, sizeof one);
  }
}

void TSOCK::clear_abort_signal() {
  if (pipe_abort < 0) return;
  uint64_t value;
  while (::read(pipe_abort, &value, sizeof value) > 0) {
  }
}

// Waits up to ms for one of `events` on the handle. kSlice means nothing happened yet, and the
// caller decides about its time-out. kReady covers errors and hang-ups too, which poll reports
// unasked, so the caller's next system call has to fetch the actual error.
TSOCK::Wait TSOCK::wait_handle(short events, int ms, short* revents) {
  pollfd fds[2] = {{handle, events, 0}, {pipe_abort, POLLIN, 0}};
  int n = pipe_abort >= 0 ? 2 : 1;
  int rc = ::poll(fds, n, ms);
  if (rc < 0) {
    if (errno == EINTR) return Wait::kSlice;
    note_errno(errno);
    return Wait::kFailed;
  }
  // Looked at before the handle, so an abort wins even when data is waiting as well.
  if (n == 2 && (fds[1].revents & POLLIN)) {
    if (aborted()) return Wait::kAborted;
    clear_abort_signal();  // a signal left from an earlier connection
  }
  if (revents) *revents = fds[0].revents;
  if (rc == 0 || fds[0].revents == 0) return aborted() ? Wait::kAborted : Wait::kSlice;
  return Wait::kReady;
}

void TSOCK::begin_connection() {
  if (handle >= 0) close();  // a connect never leaks the earlier descriptor
  abort_flag.store(0);
  clear_abort_signal();
  received.clear();
  // A new connection starts without TLS.
  tls_on = false;
  // Not before the close() above, which still needs the session to end TLS on the old descriptor.
  tls_session.reset();
  tls_info.reset();
  tls_error.clear();
  tls_host.clear();
}

// Ends with the handle open and connected, or at -1 with a result code. The direct way is a
// non-blocking connect, a wait for POLLOUT and a look at SO_ERROR; with a proxy in use,
// proxy_connect does the work.
int TSOCK::connect_tcp(const std::string& host, int port, int timeout_s) {
  begin_connection();
  pipe_mode = 0;
  tls_host = host;

  if (proxy && proxy->type != kProxyNone && !to_proxy && !proxy_bypass(host)) {
    int r = proxy_connect(host, port, timeout_s);
    // The connect to the proxy noted the proxy's name; TLS over the tunnel
    // must check the target's certificate, never the proxy's.
    tls_host = host;
    if (r != kSockOk) {
      // A refused or broken exchange leaves nothing half-open behind.
      received.clear();
      if (handle >= 0) socket_close();
    }
    // Bytes that followed the proxy's reply belong to the server: kept.
    return finish(r);
  }

  in_addr addr{};
  if (is_dotted_ipv4(host)) {
    auto a = parse_dotted_ipv4(host);
    if (!a) {
      // A part above 255: refused, never sent to the broadcast address.
      system_error = platform::kWsaEaddrnotavail;
      platform::set_last_error(platform::kWsaEaddrnotavail);
      return finish(kSockConnect);
    }
    addr = *a;
  } else {
    auto a = resolve_ipv4(host);
    if (!a) return finish(kSockResolve);
    addr = *a;
  }

  int fd = ::socket(AF_INET, (kind == 2 ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    note_errno(errno);
    return finish(kSockCreate);
  }
  if (pipe_abort < 0) {
    ::close(fd);
    return finish(kSockEvent);
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    // Noted before the close, which may change errno.
    note_errno(errno);
    ::close(fd);
    return finish(kSockSelect);
  }

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The low 16 bits count: 65616 is 65536 + 80 and connects to port 80.
  sa.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  sa.sin_addr = addr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    system_error = static_cast<int32_t>(note_errno(errno));
    ::close(fd);
    return finish(kSockConnect);
  }

  // Zero or less keeps the earlier time-out. The value outlives the connect: later receives and
  // sends on the socket measure against it.
  if (timeout_s > 0) timeout = timeout_s;
  // wait_handle polls the member, so it is set while the connect is still pending; a failure below
  // has to put it back to -1.
  handle = fd;
  auto start = Clock::now();
  int result = kSockOk;
  for (;;) {
    if (aborted()) {
      result = kSockAborted;
      break;
    }
    short rev = 0;
    Wait w = wait_handle(POLLOUT, kSliceMs, &rev);
    if (w == Wait::kAborted) {
      result = kSockAborted;
      break;
    }
    if (w == Wait::kFailed) {
      result = kSockWaitFailed;
      break;
    }
    if (w == Wait::kSlice) {
      net_pump();
      // Widened first, since timeout * 1000 can exceed 32 bits. A time-out of 1 s ends at the
      // first empty slice that finishes at or after 1000 ms.
      if (elapsed_ms(start) >= static_cast<int64_t>(timeout) * 1000) {
        result = kSockTimeout;
        break;
      }
      continue;
    }
    // POLLOUT also comes when the connect failed; SO_ERROR tells the two apart, 0 for connected
    // and an errno value otherwise.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      note_errno(errno);
      result = kSockEventsFailed;
      break;
    }
    if (err != 0) {
      system_error = static_cast<int32_t>(note_errno(err));
      result = kSockConnect;
      break;
    }
    if (rev & POLLHUP) {
      result = kSockClosed;
      break;
    }
    if (rev & POLLOUT) {
      if (kind == 1) {
        int one = 1;
        if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &one, sizeof one) != 0) {
          note_errno(errno);
          result = kSockOption;
        }
      }
      break;
    }
  }
  if (result != kSockOk) {
    ::close(fd);
    handle = -1;
  }
  return finish(result);
}

int TSOCK::connect_tcp_str(const std::string& host, std::string_view port_text, int timeout_s) {
  int port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') break;
    port = port * 10 + (c - '0');
    if (port > 0xFFFFF) break;  // only the low 16 bits count anyway
  }
  return connect_tcp(host, port, timeout_s);
}

int TSOCK::attach_socket(int socket) {
  if (socket < 0) return kSockNoSocket;
  if (pipe_abort < 0) return kSockEvent;
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    note_errno(errno);
    ::close(socket);
    return kSockSelect;
  }
  // The socket is taken in only after this call, which would otherwise close it as the earlier
  // connection. A socket that could not be made non-blocking has been closed above, with the old
  // connection untouched.
  begin_connection();
  pipe_mode = 0;
  handle = socket;
  return kSockOk;
}

// --- receiving ---

int TSOCK::recv_raw(void* out, int32_t& n, bool exact) {
  auto* p = static_cast<uint8_t*>(out);
  if (pipe_mode != 0) return pipe_recv(p, n, exact);
  if (handle < 0) {
    n = 0;
    return finish(kSockNotConnected);
  }
  if (tls_on && tls_session) {
    int r = tls_session->recv(*this, p, n, exact);
    if (r != kSockOk) close();
    return finish(r);
  }
  return socket_recv(p, n, exact);
}

// On return n holds the bytes that arrived, on failure too, so a caller can tell what came before
// the break. Without exact the first receive that brings data ends the call; a wish of zero or
// less succeeds at once.
int TSOCK::socket_recv(uint8_t* out, int32_t& n, bool exact) {
  int32_t want = std::max<int32_t>(n, 0);
  int32_t got = 0;
  int result = kSockOk;
  // Restarted with each arrival: the time-out measures silence, not the length of the whole
  // transfer.
  auto idle_since = Clock::now();
  while (got < want) {
    if (aborted()) {
      result = kSockAborted;
      break;
    }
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
      if (elapsed_ms(idle_since) > static_cast<int64_t>(timeout) * 1000) {
        result = kSockTimeout;
        break;
      }
      net_pump();
      continue;
    }
    ssize_t r = ::recv(handle, out + got, static_cast<size_t>(want - got), MSG_DONTWAIT);
    if (r == 0) {
      ::shutdown(handle, SHUT_WR);
      result = kSockClosed;
      break;
    }
    if (r < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      system_error = static_cast<int32_t>(note_errno(errno));
      result = kSockRecv;
      break;
    }
    idle_since = Clock::now();
    got += static_cast<int32_t>(r);
    if (got >= want || !exact) break;
    net_pump();
  }
  bytes_received += got;
  n = got;
  if (result != kSockOk) close();
  return finish(result);
}

size_t TSOCK::chunk_size() const {
  // A TLS record carries at most 16384 bytes of data, so this makes room for what is already
  // decrypted plus one full record: 100 pending bytes give 16484.
  if (tls_on && tls_session) return static_cast<size_t>(std::max(tls_session->pending(), 0)) + 16384;
  return kChunk;
}

// One receive of up to a chunk, appended to `received`.
int TSOCK::receive_chunk() {
  std::vector<uint8_t> chunk(chunk_size());
  int32_t n = static_cast<int32_t>(chunk.size());
  int r = recv_raw(chunk.data(), n, false);
  if (n > 0) received.append(chunk.data(), static_cast<size_t>(n));
  return r;
}

// Serves from the buffer first. An exact read that still lacks 4096 bytes or more goes straight
// into the caller's memory; a smaller gap is filled through the buffer, where surplus bytes wait
// for the next read. With 1000 held, a read of 6000 lacks 5000 and goes direct, one of 5000 lacks
// 4000 and does not. On failure n is 0.
int TSOCK::read_data(void* out, int32_t& n, bool exact) {
  size_t want = static_cast<size_t>(std::max<int32_t>(n, 0));
  if (received.total() >= want) {
    received.peek(out, want);
    received.consume(want);
    return finish(kSockOk);
  }
  if (!exact && received.total() > 0) {
    n = static_cast<int32_t>(received.peek(out, received.total()));
    received.consume(static_cast<size_t>(n));
    return finish(kSockOk);
  }
  if (exact && want - received.total() >= kChunk) {
    // A large block: what is buffered first, then the rest received straight
    // into the caller's memory, never more than asked for.
    auto* dest = static_cast<uint8_t*>(out);
    const size_t have = received.peek(dest, received.total());
    received.consume(have);
    int32_t rest = static_cast<int32_t>(want - have);
    int r = recv_raw(dest + have, rest, true);
    if (r != kSockOk) {
      n = 0;
      return finish(r);
    }
    n = static_cast<int32_t>(want);
    return finish(kSockOk);
  }
  if (exact) {
    while (received.total() < want) {
      if (aborted()) {
        n = 0;
        return finish(kSockAborted);
      }
      int r = receive_chunk();
      if (r != kSockOk) {
        n = 0;
        return finish(r);
      }
    }
  } else {
    int r = receive_chunk();
    if (r != kSockOk) {
      n = 0;
      return finish(r);
    }
    want = std::min(want, received.total());
  }
  received.peek(out, want);
  received.consume(want);
  n = static_cast<int32_t>(want);
  return finish(kSockOk);
}

int TSOCK::read_line(std::string& out, int32_t limit) {
  size_t lim = static_cast<size_t>(std::max<int32_t>(limit, 0));
  // Where the search resumes, so that bytes already found to hold no line end are not scanned
  // again after each receive.
  size_t from = 0;
  int64_t end;
  while ((end = received.line_end(from)) < 0) {
    // The line is read up to its end, so that an overlong one stays whole
    // in the buffer; but a peer that never ends its line cannot make the
    // buffer grow without bound: far beyond the limit it is too long anyway.
    if (received.total() >= lim + kLineSlack) return finish(kSockTooLong);
    from = received.total();
    if (aborted()) return finish(kSockAborted);
    int r = receive_chunk();
    if (r != kSockOk) return finish(r);
  }
  // Compared before the line ending is stripped, so the ending counts towards the limit. Nothing
  // has been consumed, and the same line can be read again with a larger limit.
  if (static_cast<size_t>(end) > lim) return finish(kSockTooLong);
  std::string line(static_cast<size_t>(end), '\0');
  received.peek(line.data(), line.size());
  received.consume(line.size());
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // A line ended by a NUL keeps it: the text ends there.
  out.assign(line.c_str());
  return finish(kSockOk);
}

// Learns the tag and size of the next BER element without consuming it: bytes are received until
// ber_header can decide from at most the first seven, and they stay buffered for the read that
// follows.
int TSOCK::peek_element(uint8_t& tag, int64_t& total) {
  for (;;) {
    uint8_t head[7];
    size_t held = received.peek(head, sizeof head);
    BerHeader h = ber_header(head, held);
    if (h.state == BerHeader::kComplete) {
      tag = h.tag;
      total = h.total;
      return finish(kSockOk);
    }
    if (h.state == BerHeader::kTooLong) {
      tag = h.tag;
      return finish(kSockTooLong);
    }
    if (aborted()) return finish(kSockAborted);
    int r = receive_chunk();
    if (r != kSockOk) return finish(r);
  }
}

// --- sending ---

int TSOCK::send_data(const void* bytes, int32_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (handle < 0) return finish(kSockNotConnected);
  if (n <= 0) return finish(kSockOk);
  if (pipe_mode != 0) {
    // Pipes take the data in pieces of at most 4096 bytes.
    for (int32_t done = 0; done < n;) {
      int32_t piece = std::min<int32_t>(n - done, 4096);
      int r = pipe_write_piece(p + done, piece);
      if (r != kSockOk) return finish(r);
      done += piece;
    }
    return finish(kSockOk);
  }
  if (tls_on && tls_session) return finish(tls_session->send(*this, p, n));
  return finish(socket_send(p, n));
}

int TSOCK::socket_send(const uint8_t* bytes, int32_t n) {
  int32_t sent = 0;
  auto idle_since = Clock::now();
  while (sent < n) {
    if (aborted()) return kSockAborted;
    // MSG_NOSIGNAL turns a closed connection into EPIPE instead of a SIGPIPE that could end the
    // host program.
    ssize_t r = ::send(handle, bytes + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += static_cast<int32_t>(r);
      bytes_sent += static_cast<int32_t>(r);
      if (progress_) progress_(static_cast<int32_t>(r));
      idle_since = Clock::now();
      continue;
    }
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      system_error = static_cast<int32_t>(note_errno(errno));
      return kSockSend;
    }
    // The peer takes nothing now: wait for room, pumping, within the
    // connection's time-out so that a stalled peer never hangs the caller.
    Wait w = wait_handle(POLLOUT, kSliceMs);
    if (w == Wait::kAborted) return kSockAborted;
    if (w == Wait::kFailed) return kSockWaitFailed;
    if (w == Wait::kSlice && elapsed_ms(idle_since) > static_cast<int64_t>(timeout) * 1000) {
      close();  // part of the data went out: the stream cannot be resumed
      return kSockTimeout;
    }
    net_pump();
  }
  return kSockOk;
}

// --- peeking ---

int TSOCK::peek_raw(void* out, int32_t& n, bool exact, int wait_ms) {
  auto* p = static_cast<uint8_t*>(out);
  if (handle < 0) {
    n = 0;
    return finish(kSockNotConnected);
  }
  if (wait_ms <= 0) wait_ms = timeout * 1000;
  if (pipe_mode != 0) return finish(pipe_peek(p, n, wait_ms));
  if (tls_on && tls_session) {
    int r = tls_session->peek(*this, p, n, exact, wait_ms);
    // A time-out leaves the connection open: a peek takes nothing, so it can simply be tried
    // again.
    if (r != kSockOk && r != kSockTimeout) close();
    return finish(r);
  }
  return finish(socket_peek(p, n, exact, wait_ms));
}

int TSOCK::socket_peek(uint8_t* out, int32_t& n, bool exact, int wait_ms) {
  int32_t want = std::max<int32_t>(n, 0);
  auto start = Clock::now();
  bool first = true;
  int result = kSockOk;
  int32_t got = 0;
  for (;;) {
    if (aborted()) {
      result = kSockAborted;
      break;
    }
    // A wait_ms of 1 without exact is a pure look: one poll that does not wait, then data or
    // kSockTimeout.
    int ms = (first && !exact && wait_ms == 1) ? 0 : kSliceMs;
    first = false;
    Wait w = wait_handle(POLLIN | POLLRDHUP, ms);
    if (w == Wait::kAborted) {
      result = kSockAborted;
      break;
    }
    if (w == Wait::kFailed) {
      result = kSockWaitFailed;
      break;
    }
    if (w == Wait::kReady) {
      ssize_t r = ::recv(handle, out, static_cast<size_t>(want), MSG_PEEK | MSG_DONTWAIT);
      if (r == 0) {
        result = kSockClosed;
        break;
      }
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        system_error = static_cast<int32_t>(note_errno(errno));
        result = kSockRecv;
        break;
      }
      if (r > 0) {
        got = static_cast<int32_t>(r);
        if (got >= want || !exact) break;
      }
    }
    if (ms == 0 || elapsed_ms(start) >= wait_ms) {
      result = kSockTimeout;
      break;
    }
    // Data that is there but too short makes poll return at once; the sleep keeps the loop from
    // spinning. After an empty slice the poll has already waited.
    sleep_and_pump(w == Wait::kReady ? kSliceMs : 0);
  }
  n = got;
  if (result != kSockOk && result != kSockTimeout) close();
  return result;
}

int TSOCK::read_wait(void* out, int32_t& n, bool exact, int wait_ms, bool through_buffer) {
  // Without the buffer the peek goes to the transport and does not see bytes held in `received`.
  // With it, waiting follows the receive's own time-out and wait_ms plays no part, and the bytes
  // stay for a later read_data.
  if (!through_buffer) return peek_raw(out, n, exact, wait_ms);
  size_t want = static_cast<size_t>(std::max<int32_t>(n, 0));
  while (received.total() < (exact ? want : std::min<size_t>(want, 1))) {
    if (aborted()) {
      n = 0;
      return finish(kSockAborted);
    }
    int r = receive_chunk();
    if (r != kSockOk) {
      n = 0;
      return finish(r);
    }
  }
  n = static_cast<int32_t>(received.peek(out, want));
  return finish(kSockOk);
}

// --- closing and state ---

void TSOCK::socket_close() {
  if (handle < 0) return;
  // The TLS close message needs a descriptor that can still write, so it precedes the two calls
  // below.
  if (tls_on && tls_session) tls_session->shutdown();
  ::shutdown(handle, SHUT_RDWR);
  ::close(handle);
  handle = -1;
}

void TSOCK::close() {
  if (pipe_mode != 0)
    pipe_close();
  else
    socket_close();
}

void TSOCK::close_graceful() {
  if (pipe_mode != 0) {
    if (handle >= 0) pipe_close();
    return;
  }
  if (handle < 0) return;
  if (tls_on && tls_session) tls_session->shutdown();
  ::shutdown(handle, SHUT_WR);
  // After the write side is shut, the peer's remaining bytes are read and dropped. Closing with
  // unread data would make the kernel send a reset, which can destroy what the peer has not read
  // yet.
  uint8_t drain[255];
  for (;;) {
    int32_t n = sizeof drain;
    if (recv_raw(drain, n, false) != kSockOk) break;  // a failure closes
  }
  if (handle >= 0) socket_close();
}

bool TSOCK::is_alive() {
  if (handle < 0) return false;
  if (pipe_mode != 0) return true;
  pollfd p{handle, POLLIN | POLLRDHUP, 0};
  int rc = ::poll(&p, 1, 1);
  if (rc < 0) {
    note_errno(errno);
    last_result = kSockWaitFailed;
    close();
    return false;
  }
  if (rc == 0) return true;
  // A peer that has shut its side counts as gone even if its last bytes are still unread; waiting
  // data alone counts as alive.
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
    last_result = kSockClosed;
    close();
    return false;
  }
  return true;
}

const char* TSOCK::error_text() {
  char buf[512];
  std::snprintf(buf, sizeof buf, "TSOCK : Error = %i : %s \r\n", last_result,
                wsa_error_text(platform::last_error()));
  // The text lives in the object, so the pointer holds until the next call or the object's end. It
  // shows the calling thread's current error, so it belongs right after the failed call, on the
  // same thread.
  error_buffer = buf;
  return error_buffer.c_str();
}

namespace {

std::string reverse_name(in_addr a) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = a;
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0)
    return host;
  return dotted_text(a);
}

}  // namespace

int TSOCK::peer_names(std::string& addr, std::string& host) {
  PeerNames names;
  int r = peer_lookup(names, false);
  addr = names.addr;
  host = names.host;
  return r;
}

int TSOCK::peer_names_full(PeerNames& out) { return peer_lookup(out, true); }

int TSOCK::peer_lookup(PeerNames& out, bool with_local) {
  out = PeerNames{};
  if (pipe_mode != 0) {
    out.addr = "local";
    out.host = "pipe";
    return kSockOk;
  }
  // Through a proxy the socket's far end is the proxy, so its configured name is resolved again;
  // out.port stays at its default.
  if (proxy && proxy->type != kProxyNone) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(proxy->host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || !res || res->ai_family != AF_INET || !res->ai_addr) {
      if (rc != 0) platform::set_last_error(platform::wsa_error_from_gai(rc));
      if (res) ::freeaddrinfo(res);
      return last_result = kSockResolve;
    }
    out.addr = dotted_text(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr);
    out.host = (res->ai_canonname && *res->ai_canonname) ? res->ai_canonname : out.addr;
    ::freeaddrinfo(res);
  } else {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    bool have_peer = handle >= 0 && ::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
                     peer.sin_family == AF_INET;
    // A host program started by a web server learns the client's address
    // from REMOTE_ADDR; it is only ever shown, never trusted.
    if (const char* env = std::getenv("REMOTE_ADDR")) {
      out.addr = env;
      auto a = parse_dotted_ipv4(out.addr);
      out.host = a ? reverse_name(*a) : out.addr;
    } else {
      if (!have_peer) {
        if (handle >= 0) note_errno(errno);
        return last_result = kSockNoPeer;
      }
      out.addr = dotted_text(peer.sin_addr);
      out.host = reverse_name(peer.sin_addr);
    }
    // Taken from the socket even when the address came from REMOTE_ADDR, so it is the port of the
    // direct peer.
    if (have_peer) out.port = ntohs(peer.sin_port);
  }
  if (!with_local) return kSockOk;
  if (handle >= 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
      out.local_addr = dotted_text(local.sin_addr);
      out.local_host = reverse_name(local.sin_addr);
      out.local_port = ntohs(local.sin_port);
      return kSockOk;
    }
  }
  return last_result = kSockNoLocal;
}

}  // namespace quenby
