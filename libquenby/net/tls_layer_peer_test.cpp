// The TLS layer against `openssl s_server` on 127.0.0.1, with certificates
// made by the `openssl` command in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "net/testing/loopback_server.h"
#include "net/tls_layer.h"
#include "platform/testing/test_support.h"

extern char** environ;

namespace quenby {
namespace {

using testing_support::free_port;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

std::string u8text(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// Test certificates: a CA, a server for "localhost" and 127.0.0.1 with a
// Cyrillic organisation, a server for another name, a client, and a CA
// that signed none of them.
class Pki {
 public:
  // The && chain fixes the order: leaf() signs with ca.pem and ca.key, so the CAs come first, and
  // the DER copy needs client.pem. The first command that fails stops the rest and leaves ok_
  // false, which SetUp turns into a failed test.
  Pki() {
    const std::string d = dir_.path().string() + "/";
    ok_ = ca("ca", "/CN=Test CA") && ca("other_ca", "/CN=Other CA") &&
          leaf("server", u8text(u8"/C=RU/O=Тест/CN=localhost"), "DNS:localhost,IP:127.0.0.1", "0x80A1B2") &&
          leaf("elsewhere", "/CN=elsewhere.example", "DNS:elsewhere.example", "0x05") &&
          leaf("client", "/CN=client", "DNS:client", "0x06") &&
          run_program({"openssl", "x509", "-in", d + "client.pem", "-outform", "DER", "-out", d + "client.der"}) ==
              0;
    // Stays empty. A server context is refused without a CA folder besides the CA file, and this
    // one meets that demand without adding certificates.
    std::filesystem::create_directory(dir_ / "cadir");
  }
  bool ok() const { return ok_; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  bool ca(const std::string& name, const std::string& subject) {
    const std::string d = dir_.path().string() + "/";
    return run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", d + name + ".key", "-out", d + name + ".pem", "-days", "2", "-subj", subject,
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"}) ==
           0;
  }
  // Works in two commands: the first makes a key and a request, the second has the CA sign it. The
  // names go into the second through an extension file, because `x509 -req` does not copy a
  // request's extensions unless told to. The serial is set by hand so that tests can compare it.
  bool leaf(const std::string& name, const std::string& subject, const std::string& san, const std::string& serial) {
    const std::string d = dir_.path().string() + "/";
    write_file(dir_ / (name + ".ext"), "subjectAltName=" + san + "\n");
    return run_program({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-utf8", "-keyout", d + name + ".key", "-out", d + name + ".csr", "-subj", subject}) == 0 &&
           run_program({"openssl", "x509", "-req", "-in", d + name + ".csr", "-CA", d + "ca.pem", "-CAkey",
                        d + "ca.key", "-set_serial", serial, "-days", "2", "-extfile", d + name + ".ext", "-out",
                        d + name + ".pem"}) == 0;
  }

  TempDir dir_;
  bool ok_ = false;
};

// `openssl s_server` under `timeout`, ready once it says ACCEPT.
class SServer {
 public:
  // Ends with ready_ true once the log shows ACCEPT. A failed spawn or about ten seconds without
  // that word leave it false, so a test asserts ready() before it connects.
  SServer(const Pki& pki, const std::string& leaf, std::vector<std::string> extra) : port_(free_port()) {
    // `timeout` ends the server after 60 seconds even if the test program dies before stop(), and
    // sends KILL 5 seconds later if it is still there. -rev makes the server answer each line with
    // its characters reversed.
    std::vector<std::string> argv = {"timeout", "-k", "5", "60", "openssl", "s_server", "-accept",
                                     "127.0.0.1:" + std::to_string(port_), "-cert", pki.path(leaf + ".pem"),
                                     "-key", pki.path(leaf + ".key"), "-rev"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // posix_spawnp wants a null-terminated array of char pointers. They point into argv's strings,
    // so argv must not change from here until the spawn.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    log_ = log_dir_ / "s_server.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added: descriptor 1 is the log by now, so 2 follows
    // it there and log() shows error messages too.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    // Its own process group, so that killing it reaches openssl itself.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's own pid, which is why stop() can signal
    // -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    // The error comes back as the return value. With pid_ at -1 the wait below is skipped and
    // stop() does nothing.
    if (posix_spawnp(&pid_, "timeout", &fa, &attr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      if (read_file(log_).find("ACCEPT") != std::string::npos) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~SServer() { stop(SIGTERM); }
  // Ends the server at once: its connections close without a TLS alert.
  void stop(int sig) {
    // Covers a failed spawn and a second stop, such as the destructor's after an explicit one.
    // With pid_ at -1, -pid_ would be 1, another process altogether, and waitpid would take any
    // child.
    if (pid_ <= 0) return;
    ::kill(-pid_, sig);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string log() const { return read_file(log_); }

 private:
  TempDir log_dir_;
  std::filesystem::path log_;
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

class TlsPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing_support::have_program("openssl")) QUENBY_PEER_MISSING() << "openssl is not installed";
    pki_ = new Pki;
  }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    // pki_ stays null if the suite's set-up ended before making it, and the next line dereferences
    // it.
    if (!pki_) QUENBY_PEER_MISSING() << "openssl is not installed";
    ASSERT_TRUE(pki_->ok());
  }
  // An empty name yields a context without a CA, which verifies nobody; any other is the base name
  // of a .pem file made by Pki. No key or certificate is given, so the client stays anonymous.
  TlsContextPtr client_context(const std::string& ca) {
    TlsContextPtr ctx;
    std::string ca_file = ca.empty() ? "" : pki_->path(ca + ".pem");
    EXPECT_EQ(tls_context_new(ctx, 0, 0, nullptr, nullptr, ca_file.c_str(), nullptr, 0, 0), kSockOk);
    return ctx;
  }
  static Pki* pki_;
};
Pki* TlsPeer::pki_ = nullptr;

TEST_F(TlsPeer, HandshakesReadBackProtocolSubjectAndSerial) {
  for (auto [option, name] : {std::pair{"-tls1_2", "TLS/1.2"}, std::pair{"-tls1_3", "TLS/1.3"}}) {
    SCOPED_TRACE(name);
    SServer server(*pki_, "server", {option});
    ASSERT_TRUE(server.ready()) << server.log();
    auto ctx = client_context("ca");
    EXPECT_TRUE(ctx->verifies_peer());
    TSOCK sock;
    // connect_tcp keeps this host for the certificate check, so it has to be a name the leaf
    // carries, here DNS:localhost.
    ASSERT_EQ(sock.connect_tcp("localhost", server.port(), 10), kSockOk);
    ASSERT_EQ(sock.ssl_connect(ctx.get()), kSockOk) << sock.tls_error;
    ASSERT_TRUE(sock.tls_on);
    ASSERT_NE(sock.tls_info, nullptr);
    const TlsSessionInfo& info = *sock.tls_info;
    EXPECT_EQ(info.protocol, name);
    EXPECT_FALSE(info.cipher.empty());
    EXPECT_TRUE(info.authenticated);
    // Cyrillic organisation in Windows-1251, parts separated by ";".
    EXPECT_EQ(info.peer_subject, "C=RU;O=\xD2\xE5\xF1\xF2;CN=localhost");
    // The serial was set as 0x80A1B2. Its top bit is set, and a DER INTEGER is signed, so a 00
    // octet goes in front: three bytes become four.
    EXPECT_EQ(info.peer_serial, (std::vector<uint8_t>{0x00, 0x80, 0xA1, 0xB2}));
    EXPECT_EQ(info.peer_serial_length, 4);
    EXPECT_GT(info.peer_certificate_length, 100);
    EXPECT_EQ(info.peer_certificate[0], 0x30);
    EXPECT_TRUE(info.own_subject.empty());
    EXPECT_EQ(info.own_certificate_length, 0);

    // Through the session: the server answers each line reversed.
    ASSERT_EQ(sock.send_data("hello tls\n", 10), kSockOk);
    std::string line;
    ASSERT_EQ(sock.read_line(line, 100), kSockOk);
    EXPECT_EQ(line, "slt olleh");
    EXPECT_GE(sock.bytes_received, 10);
    sock.close();
  }
}

TEST_F(TlsPeer, ServerOutsideTheTrustedCaFailsWithTheReason) {
  SServer server(*pki_, "server", {});
  ASSERT_TRUE(server.ready()) << server.log();
  // The server's leaf is signed by "ca", so a client that knows only "other_ca" finds no issuer
  // for it.
  auto ctx = client_context("other_ca");
  TSOCK sock;
  ASSERT_EQ(sock.connect_tcp("localhost", server.port(), 10), kSockOk);
  testing::internal::CaptureStdout();
  EXPECT_EQ(sock.ssl_connect(ctx.get()), kTlsConnect);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ssl_connect : code = "), std::string::npos);
  EXPECT_NE(sock.tls_error.find("certificate verify failed"), std::string::npos) << sock.tls_error;
  EXPECT_NE(sock.tls_error.find("unable to get local issuer certificate"), std::string::npos) << sock.tls_error;
  EXPECT_LE(sock.tls_error.size(), 319u);
  EXPECT_FALSE(sock.tls_on);
  EXPECT_EQ(sock.tls_info, nullptr);
  EXPECT_TRUE(sock.is_connected());  // the socket stays open
}

TEST_F(TlsPeer, HostNameMustMatchWhenACaIsGiven) {
  SServer server(*pki_, "elsewhere", {});
  ASSERT_TRUE(server.ready()) << server.log();
  {
    // A name, and an address, that the certificate does not carry.
    for (auto [host, why] : {std::pair{"localhost", "hostname mismatch"}, std::pair{"127.0.0.1", "IP address mismatch"}}) {
      auto ctx = client_context("ca");
      TSOCK sock;
      ASSERT_EQ(sock.connect_tcp(host, server.port(), 10), kSockOk);
      testing::internal::CaptureStdout();
      EXPECT_EQ(sock.ssl_connect(ctx.get()), kTlsConnect);
      // Ends the capture of this round; googletest allows one capture of standard output at a
      // time, and the next round starts another.
      testing::internal::GetCapturedStdout();
      EXPECT_NE(sock.tls_error.find("certificate verify failed"), std::string::npos) << sock.tls_error;
      EXPECT_NE(sock.tls_error.find(why), std::string::npos) << sock.tls_error;
    }
  }
  {
    // The same server under the name it carries.
    auto ctx = client_context("ca");
    TSOCK sock;
    ASSERT_EQ(sock.connect_tcp("127.0.0.1", server.port(), 10), kSockOk);
    // Set after connect_tcp, which overwrites tls_host with the host it was given. Set before, it
    // would be lost and the check would run against 127.0.0.1.
    sock.tls_host = "elsewhere.example";
    ASSERT_EQ(sock.ssl_connect(ctx.get()), kSockOk) << sock.tls_error;
    EXPECT_TRUE(sock.tls_info->authenticated);
  }
  {
    // Without a CA nothing is checked, and the session says so.
    auto ctx = client_context("");
    EXPECT_FALSE(ctx->verifies_peer());
    TSOCK sock;
    ASSERT_EQ(sock.connect_tcp("127.0.0.1", server.port(), 10), kSockOk);
    ASSERT_EQ(sock.ssl_connect(ctx.get()), kSockOk) << sock.tls_error;
    EXPECT_FALSE(sock.tls_info->authenticated);
    EXPECT_EQ(sock.tls_info->peer_subject, "CN=elsewhere.example");
  }
}

TEST_F(TlsPeer, CloseAlertGives47AndPlainCloseGives8) {
  {
    SServer server(*pki_, "server", {});
    ASSERT_TRUE(server.ready()) << server.log();
    auto ctx = client_context("ca");
    TSOCK sock;
    ASSERT_EQ(sock.connect_tcp("localhost", server.port(), 10), kSockOk);
    ASSERT_EQ(sock.ssl_connect(ctx.get()), kSockOk) << sock.tls_error;
    // With -rev, s_server takes a line CLOSE as the order to end the session, and it sends the TLS
    // close alert as it does.
    ASSERT_EQ(sock.send_data("CLOSE\n", 6), kSockOk);
    char buf[64];
    int32_t n = sizeof buf;
    EXPECT_EQ(sock.recv_raw(buf, n, true), kTlsClosed);
    EXPECT_FALSE(sock.is_connected());  // a failed read closes
  }
  {
    SServer server(*pki_, "server", {});
    ASSERT_TRUE(server.ready()) << server.log();
    auto ctx = client_context("ca");
    TSOCK sock;
    ASSERT_EQ(sock.connect_tcp("localhost", server.port(), 10), kSockOk);
    ASSERT_EQ(sock.ssl_connect(ctx.get()), kSockOk) << sock.tls_error;
    // Only once the server has read the whole handshake: a kill with unread
    // bytes in its socket would reset the connection instead of closing it.
    for (int i = 0; i < 500 && server.log().find("CIPHER is") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // SIGKILL gives the process no chance to send an alert; the kernel closes the socket, and the
    // client sees a bare end of stream.
    server.stop(SIGKILL);
    char buf[64];
    int32_t n = sizeof buf;
    EXPECT_EQ(sock.recv_raw(buf, n, true), kSockClosed) << sock.tls_error;
    EXPECT_EQ(n, 0);
  }
}

TEST_F(TlsPeer, ClientCertificateFromADerFile) {
  // -Verify, with a capital V, makes the client's certificate compulsory, so the handshake itself
  // shows that the DER file was loaded and sent.
  SServer server(*pki_, "server", {"-Verify", "1", "-CAfile", pki_->path("ca.pem")});
  ASSERT_TRUE(server.ready()) << server.log();
  const std::string der = pki_->path("client.der");
  EXPECT_EQ(tls_file_type(der.c_str()), 2);
  EXPECT_EQ(tls_file_type(pki_->path("client.pem").c_str()), 1);
  TlsContextPtr ctx;
  ASSERT_EQ(tls_context_new(ctx, 0, 0, pki_->path("client.key").c_str(), der.c_str(), pki_->path("ca.pem").c_str(),
                            nullptr, 0, 0),
            kSockOk);
  TSOCK sock;
  ASSERT_EQ(sock.connect_tcp("localhost", server.port(), 10), kSockOk);
  ASSERT_EQ(sock.ssl_connect(ctx.get()), kSockOk) << sock.tls_error;
  const TlsSessionInfo& info = *sock.tls_info;
  EXPECT_EQ(info.own_subject, "CN=client");
  EXPECT_EQ(info.own_serial, std::vector<uint8_t>{0x06});
  const std::string bytes = read_file(der);
  EXPECT_EQ(std::string(info.own_certificate.begin(), info.own_certificate.end()), bytes);
  ASSERT_EQ(sock.send_data("abc\n", 4), kSockOk);
  std::string line;
  ASSERT_EQ(sock.read_line(line, 100), kSockOk);
  EXPECT_EQ(line, "cba");

  // A key that is not the certificate's.
  TlsContextPtr bad;
  // Both files load by themselves; it is the pairing of the server's key with the client's
  // certificate that is refused.
  EXPECT_EQ(tls_context_new(bad, 0, 0, pki_->path("server.key").c_str(), der.c_str(), nullptr, nullptr, 0, 0),
            kTlsKeyMismatch);
}

// Both ends in this process: our server context on an accepted socket.
TEST_F(TlsPeer, OwnServerAndClientExchangeLargeData) {
  TlsContextPtr server_ctx;
  ASSERT_EQ(tls_context_new(server_ctx, 1, 0, pki_->path("server.key").c_str(), pki_->path("server.pem").c_str(),
                            pki_->path("ca.pem").c_str(), pki_->path("cadir").c_str(), 0, 0),
            kSockOk);
  std::string payload(200000, '\0');
  // The bytes do not repeat every 256: index 0 gives 0, index 256 gives 1792 + 1, which is 1
  // modulo 256. A lost or doubled TLS record therefore does not fall into line with its neighbour.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
  int server_result = -1;
  std::string echoed;
  net_testing::LoopbackServer listener([&](int s) {
    TSOCK peer;
    // TSOCK closes the descriptor it is given, so it gets a duplicate and s stays with the
    // listener.
    if (peer.attach_socket(::dup(s)) != kSockOk) return;
    server_result = peer.ssl_accept(server_ctx.get());
    if (server_result != kSockOk) return;
    std::string got(payload.size(), '\0');
    int32_t n = static_cast<int32_t>(got.size());
    // The whole payload is read before any of it is sent back. The client likewise writes
    // everything before it reads, so an echo sent piece by piece could leave both sides stuck on
    // full buffers.
    if (peer.read_data(got.data(), n, true) != kSockOk) return;
    peer.send_data(got.data(), n);
    peer.close();
  });
  auto ctx = client_context("ca");
  TSOCK sock;
  ASSERT_EQ(sock.connect_tcp("localhost", listener.port(), 10), kSockOk);
  ASSERT_EQ(sock.ssl_connect(ctx.get()), kSockOk) << sock.tls_error;
  ASSERT_EQ(sock.send_data(payload.data(), static_cast<int32_t>(payload.size())), kSockOk);
  EXPECT_EQ(sock.bytes_sent, static_cast<int32_t>(payload.size()));
  char first[16];
  int32_t pn = sizeof first;
  ASSERT_EQ(sock.peek_raw(first, pn, true, 5000), kSockOk);
  EXPECT_EQ(std::string(first, 16), payload.substr(0, 16));
  std::string back(payload.size(), '\0');
  int32_t n = static_cast<int32_t>(back.size());
  ASSERT_EQ(sock.read_data(back.data(), n, true), kSockOk);
  EXPECT_EQ(back, payload);
  // Written by the handler before it echoed; the full echo has arrived by now, so the value is
  // settled.
  EXPECT_EQ(server_result, kSockOk);
}

// SIGPIPE at its default disposition for the life of the object: a write of
// the TLS library to a closed connection would end the test program.
class DefaultSigpipe {
 public:
  DefaultSigpipe() { old_ = std::signal(SIGPIPE, SIG_DFL); }
  ~DefaultSigpipe() { std::signal(SIGPIPE, old_); }

 private:
  void (*old_)(int) = nullptr;
};

TEST_F(TlsPeer, PeerClosingDuringAWriteIsAWriteErrorNotASignal) {
  DefaultSigpipe sigpipe;
  TlsContextPtr server_ctx;
  ASSERT_EQ(tls_context_new(server_ctx, 1, 0, pki_->path("server.key").c_str(), pki_->path("server.pem").c_str(),
                            pki_->path("ca.pem").c_str(), pki_->path("cadir").c_str(), 0, 0),
            kSockOk);
  net_testing::LoopbackServer closer([&](int s) {
    TSOCK peer;
    if (peer.attach_socket(::dup(s)) != kSockOk || peer.ssl_accept(server_ctx.get()) != kSockOk) return;
    char one;
    int32_t n = 1;
    peer.read_data(&one, n, true);
    // Unread data at the close makes the kernel answer with a reset.
  });
  auto ctx = client_context("ca");
  TSOCK sock;
  ASSERT_EQ(sock.connect_tcp("localhost", closer.port(), 10), kSockOk);
  ASSERT_EQ(sock.ssl_connect(ctx.get()), kSockOk) << sock.tls_error;
  // Sent up to 64 times, this makes 64 MiB, far more than socket buffers usually hold, so the
  // writes go on until the closed connection is noticed.
  const std::string chunk(1 << 20, 'w');
  int result = kSockOk;
  for (int i = 0; i < 64 && result == kSockOk; ++i) result = sock.send_data(chunk.data(), int32_t(chunk.size()));
  EXPECT_NE(result, kSockOk);
  // The host's own setting is what it was.
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  sigset_t mask;
  // With a null set the first argument is ignored and the mask is just read. A SIGPIPE left
  // blocked by the write would change how the caller's thread behaves.
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
  EXPECT_FALSE(sigismember(&mask, SIGPIPE));
}

TEST_F(TlsPeer, SilentServerEndsTheHandshakeAtTheTimeOut) {
  net_testing::LoopbackServer silent([](int s) {
    // Sends nothing and waits for the client to close, 5 seconds at most, so the connection stays
    // open during the handshake.
    pollfd p{s, POLLRDHUP, 0};
    ::poll(&p, 1, 5000);
  });
  auto ctx = client_context("ca");
  TSOCK sock;
  // The one second counts beyond the connect: connect_tcp stores it as the connection's time-out,
  // and the handshake runs into it.
  ASSERT_EQ(sock.connect_tcp("localhost", silent.port(), 1), kSockOk);
  EXPECT_EQ(sock.ssl_connect(ctx.get()), kSockTimeout);
  EXPECT_FALSE(sock.tls_on);
  sock.close();
}

}  // namespace
}  // namespace quenby
