/*
 * Holds the IPv4 and socket helpers: parsing and resolving addresses, comparing names without
 * regard to case, opening and accepting TCP connections, and keeping SIGPIPE away from a block of
 * code. Names go through the host aliases first and then the system resolver, and both tcp_listen
 * and the local name check build on that lookup. Failed socket and resolver calls are turned into
 * Windows socket codes and stored as the last error. The abort flag is shared by all threads.
 */
#include "net/socket_util.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <thread>

#include "net/net_pump.h"
#include "platform/errors.h"
#include "platform/hosts.h"

namespace quenby {
namespace {

// Goes from 0 to 1 once and is not set back, so an abort lasts for the rest of the process.
std::atomic<int> g_abort_all{0};

constexpr struct {
  unsigned code;
  const char* text;
} kWsaTexts[] = {
    {10004, "Interrupted function call"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10067, "Too many processes"},
    {10101, "Graceful shutdown in progress"},
};

// The cast matters because toupper is undefined for negative values, which a plain char above 127
// can have.
int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

}  // namespace

bool is_dotted_ipv4(std::string_view text) {
  if (text.size() < 7 || text.size() > 15) return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

std::optional<in_addr> parse_dotted_ipv4(std::string_view text) {
  if (!is_dotted_ipv4(text)) return std::nullopt;
  uint32_t value = 0;
  // The value -1 means no digit seen yet, which tells an empty part from a real 0.
  int part = -1;
  int parts = 0;
  // Runs one step past the end so that the last part is closed by the same branch as the others;
  // the size test comes first, so text[i] isn't read there.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (part < 0) return std::nullopt;  // empty part
      value = (value << 8) | static_cast<uint32_t>(part);
      part = -1;
      ++parts;
      continue;
    }
    part = (part < 0 ? 0 : part * 10) + (text[i] - '0');
    // Tested after every digit, so the number can't overflow. Leading zeros are read as decimal:
    // 010 is 10.
    if (part > 255) return std::nullopt;
  }
  if (parts != 4) return std::nullopt;
  in_addr a{};
  a.s_addr = htonl(value);
  return a;
}

std::optional<in_addr> resolve_ipv4(const std::string& host, unsigned* wsa_error) {
  // The host alias file (PELMORA_HOSTS) comes before the system resolver.
  if (auto alias = platform::host_alias(host)) return parse_dotted_ipv4(*alias);
  // Reached only without an alias; an alias decides alone, even when its text is no valid address.
  // The hints keep the results to IPv4, which the sockaddr_in cast below depends on.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    // Success with an empty result list is reported as an unknown name.
    unsigned err = platform::wsa_error_from_gai(rc != 0 ? rc : EAI_NONAME);
    platform::set_last_error(err);
    if (wsa_error) *wsa_error = err;
    if (res) freeaddrinfo(res);
    return std::nullopt;
  }
  // The first address is copied out before the list that holds it is freed.
  in_addr a = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return a;
}

std::string dotted_text(in_addr addr) {
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, buf, sizeof buf);
  return buf;
}

// The end of a view or a zero character ends a name, and the shorter name sorts first: "ab"
// against "ABC" gives -1, but 0 when n is 2.
int name_ncompare(std::string_view a, std::string_view b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    bool a_end = i >= a.size() || a[i] == 0;
    bool b_end = i >= b.size() || b[i] == 0;
    if (a_end) return b_end ? 0 : -1;
    if (b_end) return 1;
    int ca = upper(a[i]), cb = upper(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

int name_compare(std::string_view a, std::string_view b) { return name_ncompare(a, b, SIZE_MAX); }

const char* wsa_error_text(unsigned code) {
  for (const auto& e : kWsaTexts)
    if (e.code == code) return e.text;
  return "Unknown network error";
}

// A wait of zero or less skips the sleep but still pumps once.
void sleep_and_pump(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  net_pump();
}

void abort_all() { g_abort_all.store(1); }
bool aborted_all() { return g_abort_all.load() == 1; }

// Returns a listening socket that the caller must close, or -1. Port 0 is refused, so the kernel
// never chooses one.
int tcp_listen(const std::string& name, int port) {
  if (port <= 0 || port > 65535) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (name.empty()) {
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (is_dotted_ipv4(name)) {
    auto a = parse_dotted_ipv4(name);
    if (!a) return -1;
    sa.sin_addr = *a;
  } else {
    auto a = resolve_ipv4(name);
    if (!a) return -1;
    sa.sin_addr = *a;
  }
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    platform::set_last_error(platform::wsa_error_from_errno(errno));
    return -1;
  }
  int one = 1;
  // Must be set before bind to allow a restart while old connections on the port are still in
  // TIME_WAIT.
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, SOMAXCONN) != 0) {
    // Read before close, which may change errno.
    platform::set_last_error(platform::wsa_error_from_errno(errno));
    ::close(s);
    return -1;
  }
  return s;
}

int tcp_accept(int listener) {
  // Close-on-exec is not inherited from the listener, so it is requested again for the new socket.
  int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) platform::set_last_error(platform::wsa_error_from_errno(errno));
  return s;
}

void local_names_build(LocalNames& list) {
  list.clear();
  // Keeps the list in order of arrival, free of exact duplicates and at most 32 long.
  auto add = [&list](const std::string& n) {
    if (list.size() >= 32 || n.empty()) return;
    for (const auto& e : list)
      if (e == n) return;
    list.push_back(n);
  };
  for (const char* n : {"127.0.0.1", "localhost", "pipe", "ldapi"}) add(n);
  // Zero-filled and passed one byte short, so the name stays terminated even if it is cut.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return;
  add(host);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // A failed lookup leaves the names gathered so far in the list.
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return;
  for (addrinfo* p = res; p && list.size() < 32; p = p->ai_next)
    add(dotted_text(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr));
  freeaddrinfo(res);
}

bool local_names_has(const LocalNames& list, const std::string& name) {
  if (name.empty()) return false;
  for (const auto& e : list)
    if (name_compare(e, name) == 0) return true;
  if (is_dotted_ipv4(name)) return false;
  auto a = resolve_ipv4(name);
  if (!a) return false;
  std::string dotted = dotted_text(*a);
  for (const auto& e : list)
    if (e == dotted) return true;
  return false;
}

namespace {

sigset_t sigpipe_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool sigpipe_pending() {
  sigset_t pending;
  sigemptyset(&pending);
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

// Blocking comes before the check, so no SIGPIPE can be delivered to this thread between the two.
SigpipeBlock::SigpipeBlock() {
  const sigset_t set = sigpipe_set();
  pthread_sigmask(SIG_BLOCK, &set, &old_mask_);
  // One that was waiting already belongs to someone else.
  was_pending_ = sigpipe_pending();
}

SigpipeBlock::~SigpipeBlock() {
  // Saved so that the caller still sees the errno of its failed send after this cleanup.
  const int saved = errno;
  // A SIGPIPE raised inside the block must be taken before the mask is restored, or it would be
  // delivered then and by default end the process.
  if (!was_pending_ && sigpipe_pending()) {
    const sigset_t set = sigpipe_set();
    const timespec none{0, 0};
    // The zero timeout makes this a poll that can't hang, repeated only when another signal
    // interrupts it.
    while (sigtimedwait(&set, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  errno = saved;
}

}  // namespace quenby
