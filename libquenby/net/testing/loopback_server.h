// A one-connection TCP server on 127.0.0.1 run by a thread of the test.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace net_testing {

class LoopbackServer {
 public:
  // The handler gets the accepted socket and closes nothing: the server
  // closes it after the handler returns.
  explicit LoopbackServer(std::function<void(int)> handler) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    ::listen(listener_, 8);
    thread_ = std::thread([this, handler] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return;  // bounded: no client, no hang
      int s = ::accept(listener_, nullptr, nullptr);
      if (s < 0) return;
      handler(s);
      ::close(s);
    });
  }
  ~LoopbackServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

inline void send_all(int s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = ::send(s, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

// Reads until the peer closes or `limit` bytes arrived.
inline std::string recv_all(int s, size_t limit = 1 << 20) {
  std::string out;
  char buf[4096];
  while (out.size() < limit) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    ssize_t r = ::recv(s, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// Waits (bounded) until the peer closes its end.
inline void wait_closed(int s, int ms = 20000) {
  char buf[256];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    if (::recv(s, buf, sizeof buf, 0) <= 0) return;
  }
}

}  // namespace net_testing
