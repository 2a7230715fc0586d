// The remote store client fed a server byte stream from the fuzzer through
// an in-memory transport (a socket pair whose other end holds the input and
// is then closed). The first byte chooses the run: the whole login (with
// the software provider and a container of fresh keys when the provider
// module is found beside the build), a download, an upload, or the
// listing and small commands.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz/fuzz_provider.h"
#include "ldap/testing/ldap_script_server.h"
#include "session/remote_store.h"

namespace {

std::string g_container;  // "profile://fuzz?sn=<hex>" when the provider is there
std::string g_directory;  // the in-process directory's URL

// A directory inside this process on 127.0.0.1 that answers every bind with
// success and every search with no entries at once, so a login's look-up
// of the server certificate neither waits nor leaves the process.
void serve_directory_connection(int fd) {
  using ldap_testing::message;
  using ldap_testing::result;
  std::string in;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
    for (;;) {
      // One whole LDAPMessage: SEQUENCE { INTEGER id, op, ... }.
      if (in.size() < 2 || static_cast<uint8_t>(in[0]) != 0x30) return (void)::close(fd);
      size_t len = static_cast<uint8_t>(in[1]), head = 2;
      if (len & 0x80) {
        const size_t k = len & 0x7F;
        if (k == 0 || k > 3) return (void)::close(fd);
        if (in.size() < 2 + k) break;
        len = 0;
        for (size_t i = 0; i < k; ++i) len = len << 8 | static_cast<uint8_t>(in[2 + i]);
        head += k;
      }
      if (in.size() < head + len) break;
      const std::string msg = in.substr(head, len);
      in.erase(0, head + len);
      if (msg.size() < 3 || msg[0] != 0x02 || static_cast<uint8_t>(msg[1]) > 4 || msg.size() < 3u + msg[1])
        return (void)::close(fd);
      int id = 0;
      for (int i = 0; i < msg[1]; ++i) id = id << 8 | static_cast<uint8_t>(msg[2 + i]);
      const uint8_t op = static_cast<uint8_t>(msg[2 + msg[1]]);
      std::string reply;
      if (op == 0x60) reply = message(id, result(0x61, 0));
      else if (op == 0x63) reply = message(id, result(0x65, 0));
      else if (op == 0x77) reply = message(id, result(0x78, 2));
      else if (op == 0x42) return (void)::close(fd);
      net_testing::send_all(fd, reply);
    }
  }
  ::close(fd);
}

void start_directory() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || ::listen(listener, 64) != 0)
    std::abort();
  g_directory = "ldap://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  std::thread([listener] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) std::thread(serve_directory_connection, fd).detach();
    }
  }).detach();
}

class FuzzStore : public quenby::TSTarnels {
 public:
  explicit FuzzStore(int fd) : fd_(fd) {}
  int Begin(const quenby::TarnelConnectParams& p) { return OpenConnection(p); }

 protected:
  int OpenTransport(const quenby::TarnelConnectParams&) override {
    const int fd = fd_;
    fd_ = -1;
    return sock().attach_socket(fd);
  }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_directory();
  // Keys chosen by identifier: the login needs no certificates of its own.
  if (const std::string id = fuzz_support::provider_with_container("fuzz"); !id.empty())
    g_container = "profile://fuzz?sn=" + id;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // Room for everything the client sends, so it never blocks on us.
  int room = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  const uint8_t mode = data[0];
  for (size_t done = 1; done < size;) {
    const ssize_t w = ::write(fds[1], data + done, size - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  ::shutdown(fds[1], SHUT_WR);

  quenby::TarnelConnectParams p;
  p.host = "store";
  p.port = 1;
  p.key_container = g_container.empty() ? "profile://fuzz" : g_container;
  p.user_dn = "C=RU;O=Fuzz;CN=Client";
  p.timeout_s = 1;
  p.idle_s = 60;
  {
    FuzzStore store(fds[0]);
    // The server's certificate is looked up in the in-process directory,
    // never at the default address, which anything could serve.
    store.SetCertificateDirectory(g_directory, 0, 0);
    switch (mode % 4) {
      case 0:
        store.Connect(p);
        break;
      case 1: {  // a download from an offset, in blocks
        if (store.Begin(p) != 0) break;
        uint32_t want = mode >> 2;
        if (store.OpenFile("m.cms", want, quenby::kOpenRead) == 0) {
          uint8_t buf[512];
          for (int i = 0; i < 8 && store.Read(buf, static_cast<uint32_t>(1 + (mode & 0x70))) == 0; ++i) {
          }
          store.CloseFile();
        }
        break;
      }
      case 2: {  // an upload and its final reply
        if (store.Begin(p) != 0) break;
        uint32_t n = 16;
        if (store.OpenFile("m.cms", n, mode & 4 ? quenby::kOpenAppend : quenby::kOpenCreateNew) == 0) {
          store.Write("0123456789abcdef", (mode & 8) ? 0 : 16);
          store.CloseFile();
        }
        break;
      }
      default: {  // commands before a login: refused without a session key
        if (store.Begin(p) != 0) break;
        store.ReadList(mode & 4 ? 3 : 1);
        store.ChangeDir("dwn");
        store.IsAlive();
        store.Disconnect();
        break;
      }
    }
  }
  ::close(fds[1]);
  return 0;
}
