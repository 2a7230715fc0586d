// Tunnels through real proxies from Debian's packages, each started on
// 127.0.0.1 with a free port and a configuration in a temporary folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "net/testing/loopback_server.h"
#include "net/tsock.h"
#include "platform/testing/test_support.h"

// POSIX leaves it to the program to declare this variable; it is handed to the spawn call so that
// the proxy inherits the test's environment.
extern char** environ;

namespace quenby {
namespace {

using net_testing::LoopbackServer;
using net_testing::send_all;
using testing_support::TempDir;

// A proxy program run under `timeout`, so it never outlives its test.
class PeerProcess {
 public:
  // Runs "timeout -k 5 120 program ...": the proxy is told to end after 120 s and killed 5 s later
  // if it is still there. The constructor returns once the port answers or the wait is over, so
  // tests must check ready() before they go on.
  PeerProcess(std::vector<std::string> argv, const std::filesystem::path& log, int port) {
    argv.insert(argv.begin(), {"timeout", "-k", "5", "120"});
    std::vector<char*> args;
    // The pointers lead into the strings of argv, so argv must not change between here and the
    // spawn call. The list ends with a null pointer, as exec requires.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Output is opened first and then duplicated for errors; in the other order, error messages
    // would go to the test's own output instead of the log.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // What is started here is "timeout", so a proxy that exits at once does not show as a failed
    // spawn. It shows as a port that does not open, and ready_ stays false.
    if (posix_spawnp(&pid_, "timeout", &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // Ready once the port takes connections (within 30 s: a loaded
    // machine starts a proxy slowly).
    for (int i = 0; i < 300 && pid_ > 0; ++i) {
      // Every attempt uses a new socket, since one whose connect failed cannot be relied on for
      // another try. 300 attempts with pauses of 100 ms make up the 30 s.
      int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool up = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      ::close(s);
      if (up) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~PeerProcess() {
    // The test for a real process matters: kill with -1 would signal every process this user may
    // signal. "timeout" passes SIGTERM on to the proxy, and waitpid then reaps it so that no
    // zombie remains.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The store server behind the proxy: greets at once, then echoes one line.
class StoreServer {
 public:
  StoreServer()
      : server_([](int c) {
          // Sent without waiting for the client, so the greeting can arrive right behind the
          // proxy's own reply, which is the case the tunnel code must not lose.
          send_all(c, "220 store ready\r\n");
          std::string line;
          char ch;
          while (::recv(c, &ch, 1, 0) == 1) {
            line += ch;
            if (ch == '\n') break;
          }
          // The line still has its line break, which ends the client's second read_line.
          send_all(c, "echo " + line);
          net_testing::wait_closed(c, 5000);
        }) {}
  int port() const { return server_.port(); }

 private:
  LoopbackServer server_;
};

// Greeting kept from the proxy's reply packet, then a round trip.
void expect_store_session(TSOCK& s) {
  // A failed ASSERT leaves just this helper, not the test that called it, and then s.close() is
  // skipped as well.
  std::string line;
  ASSERT_EQ(s.read_line(line, 4095), 0);
  EXPECT_EQ(line, "220 store ready");
  ASSERT_EQ(s.send_data("NOOP\r\n", 6), 0);
  ASSERT_EQ(s.read_line(line, 4095), 0);
  EXPECT_EQ(line, "echo NOOP");
  s.close();
}

// Every test gets its own port and folder, so configurations and logs of different proxies do not
// mix.
class RealProxy : public ::testing::Test {
 protected:
  void SetUp() override { port_ = testing_support::free_port(); }
  TempDir dir_;
  int port_ = 0;
};

// auth is appended as further configuration lines and must be empty or end with a line break. The
// file is written before the process starts, and "-d" keeps tinyproxy in the foreground, where
// "timeout" can end it.
std::unique_ptr<PeerProcess> start_tinyproxy(const TempDir& dir, int port, const std::string& auth) {
  std::string conf = "Port " + std::to_string(port) +
                     "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nLogLevel Info\nAllow 127.0.0.1\n" + auth;
  testing_support::write_file(dir / "tinyproxy.conf", conf);
  return std::make_unique<PeerProcess>(
      std::vector<std::string>{"tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()}, dir / "tinyproxy.log",
      port);
}

TEST_F(RealProxy, TinyproxyConnect) {
  if (!testing_support::have_program("tinyproxy")) QUENBY_PEER_MISSING() << "tinyproxy is not installed";
  auto proxy = start_tinyproxy(dir_, port_, "");
  ASSERT_TRUE(proxy->ready());
  StoreServer store;
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxyHttp, "127.0.0.1", port_, "", "", "", 1, 1, ""), 0);
  ASSERT_EQ(s.connect_tcp("127.0.0.1", store.port(), 10), 0) << s.proxy_error;
  expect_store_session(s);
}

TEST_F(RealProxy, TinyproxyBasicAuthorisation) {
  if (!testing_support::have_program("tinyproxy")) QUENBY_PEER_MISSING() << "tinyproxy is not installed";
  // One proxy serves three clients: without credentials, with a wrong password and with the right
  // one. The last shows that earlier refusals do not spoil a correct login.
  auto proxy = start_tinyproxy(dir_, port_, "BasicAuth ann s3cret\n");
  ASSERT_TRUE(proxy->ready());
  StoreServer store;
  {
    TSOCK s;
    ASSERT_EQ(s.set_proxy(kProxyHttp, "127.0.0.1", port_, "", "", "", 1, 1, ""), 0);
    EXPECT_EQ(s.connect_tcp("127.0.0.1", store.port(), 10), kSockProxyRefused);
    // The text is the proxy's status line from the status code on, without the HTTP version and
    // the line break.
    EXPECT_EQ(s.proxy_error, "Proxy error: 407 Proxy Authentication Required");
    EXPECT_FALSE(s.is_connected());
  }
  {
    TSOCK s;
    ASSERT_EQ(s.set_proxy(kProxyHttp, "127.0.0.1", port_, "ann", "wrong", "", 1, 1, ""), 0);
    EXPECT_EQ(s.connect_tcp("127.0.0.1", store.port(), 10), kSockProxyRefused);
    EXPECT_EQ(s.proxy_error.rfind("Proxy error: 40", 0), 0u) << s.proxy_error;  // 401 or 407
  }
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxyHttp, "127.0.0.1", port_, "ann", "s3cret", "", 1, 1, ""), 0);
  ASSERT_EQ(s.connect_tcp("127.0.0.1", store.port(), 10), 0) << s.proxy_error;
  expect_store_session(s);
}

TEST_F(RealProxy, MicrosocksWithoutAuthentication) {
  if (!testing_support::have_program("microsocks")) QUENBY_PEER_MISSING() << "microsocks is not installed";
  PeerProcess proxy({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)}, dir_ / "microsocks.log", port_);
  ASSERT_TRUE(proxy.ready());
  StoreServer store;
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxySocks5, "127.0.0.1", port_, "", "", "", 1, 1, ""), 0);
  ASSERT_EQ(s.connect_tcp("127.0.0.1", store.port(), 10), 0) << s.proxy_error;
  expect_store_session(s);
  // A host name goes to the proxy unresolved (dns 1).
  StoreServer named;
  // The same TSOCK is used again after expect_store_session closed it; the proxy settings remain
  // from the first connection. The second server is a new one because its predecessor handles a
  // single session.
  ASSERT_EQ(s.connect_tcp("localhost", named.port(), 10), 0) << s.proxy_error;
  expect_store_session(s);
}

TEST_F(RealProxy, MicrosocksUserAndPassword) {
  if (!testing_support::have_program("microsocks")) QUENBY_PEER_MISSING() << "microsocks is not installed";
  PeerProcess proxy({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_), "-u", "ann", "-P", "s3cret"},
                    dir_ / "microsocks.log", port_);
  ASSERT_TRUE(proxy.ready());
  StoreServer store;
  {
    TSOCK s;
    // Without credentials the client offers just "no authentication". The proxy accepts none of
    // the offered methods, which ends the dialog before any user name is sent.
    ASSERT_EQ(s.set_proxy(kProxySocks5, "127.0.0.1", port_, "", "", "", 1, 1, ""), 0);
    EXPECT_EQ(s.connect_tcp("127.0.0.1", store.port(), 10), kSockProxyRefused);
    EXPECT_EQ(s.proxy_error, "Proxy error: SOCKS proxy did not accept our authentication");
  }
  {
    TSOCK s;
    ASSERT_EQ(s.set_proxy(kProxySocks5, "127.0.0.1", port_, "ann", "wrong", "", 1, 1, ""), 0);
    int r = s.connect_tcp("127.0.0.1", store.port(), 10);
    // The proxy refuses the password, and may close straight after saying so.
    EXPECT_TRUE(r == kSockProxyRefused || r == kSockClosed) << r;
    if (r == kSockProxyRefused) {
      EXPECT_EQ(s.proxy_error, "Proxy error: SOCKS proxy refused password authentication");
    }
  }
  TSOCK s;
  ASSERT_EQ(s.set_proxy(kProxySocks5, "127.0.0.1", port_, "ann", "s3cret", "", 1, 1, ""), 0);
  ASSERT_EQ(s.connect_tcp("127.0.0.1", store.port(), 10), 0) << s.proxy_error;
  expect_store_session(s);
}

TEST_F(RealProxy, DanteSocks4AndSocks5) {
  if (!testing_support::have_program("danted")) QUENBY_PEER_MISSING() << "dante-server is not installed";
  std::string conf = "logoutput: " + (dir_ / "danted.log").string() + "\ninternal: 127.0.0.1 port = " +
                     std::to_string(port_) + "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\n";
  // Started as root, the proxy is told which accounts to use for privileged and ordinary work; for
  // any other user the lines are left out.
  if (::getuid() == 0) conf += "user.privileged: root\nuser.unprivileged: nobody\n";
  conf +=
      "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
      "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n  protocol: tcp\n}\n";
  testing_support::write_file(dir_ / "danted.conf", conf);
  PeerProcess proxy({"danted", "-f", (dir_ / "danted.conf").string(), "-p", (dir_ / "danted.pid").string(), "-N", "1"},
                    dir_ / "danted.out", port_);
  ASSERT_TRUE(proxy.ready());
  for (int32_t type : {kProxySocks4, kProxySocks5}) {
    SCOPED_TRACE(type);
    StoreServer store;
    TSOCK s;
    // A user name without a password is enough for SOCKS5 to offer both methods; this proxy is
    // configured with "none" and so can pick the one without a login. SOCKS4 carries the name in
    // its request.
    ASSERT_EQ(s.set_proxy(type, "127.0.0.1", port_, "ann", "", "", 1, 1, ""), 0);
    ASSERT_EQ(s.connect_tcp("127.0.0.1", store.port(), 10), 0) << s.proxy_error;
    expect_store_session(s);
    // A closed port behind the proxy is its refusal, not ours.
    int closed = testing_support::free_port();
    // Nothing listens on this port, so the proxy itself is reached and reports the failure. The
    // wording differs between SOCKS4 and SOCKS5, which is why the text is just checked for not
    // being empty.
    EXPECT_EQ(s.connect_tcp("127.0.0.1", closed, 10), kSockProxyRefused);
    EXPECT_FALSE(s.proxy_error.empty());
  }
}

}  // namespace
}  // namespace quenby
