/*
 * Checks the pipe half of TSOCK, which runs over Unix-domain sockets: how pipe names become paths,
 * then connecting, transfer, abort, time-out and refusal by the listener. Most tests start a
 * one-client server on its own thread, wait until its socket file appears, connect from the test
 * thread and join the server before they end. The fixture moves the runtime directory into a
 * temporary folder, so pipe names resolve below it. Where a server has to stay silent, an eventfd
 * tells it when it may go.
 */
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "net/testing/loopback_server.h"
#include "net/tsock.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class PipeTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this one reads
  // dir_.path().
  testing_support::ScopedEnv runtime_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};

  // Serves one client of "\\.\pipe\<name>" through pipe_listen on a thread.
  std::thread serve(const std::string& name, std::function<void(TSOCK&)> body) {
    // Both are captured by value because the thread goes on running after serve has returned and
    // its parameters are gone.
    return std::thread([name, body] {
      std::string msg;
      int fd = pipe_listen("\\\\.\\pipe\\" + name, 0, 5, -1, msg);
      if (fd < 0) return;
      TSOCK server;
      if (server.attach_pipe(fd) != 0) return;
      body(server);
      server.close();
    });
  }
  static void wait_for_socket(const std::string& path) {
    // Gives up quietly after 200 pauses of 10 ms, about 2 s; if the socket never appeared, the
    // connect that follows reports it.
    for (int i = 0; i < 200 && ::access(path.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

TEST_F(PipeTest, NamesMapOntoThePipeFolder) {
  std::string base = (dir_.path() / "run" / "pipes").string();
  EXPECT_EQ(pipe_socket_path("\\\\.\\pipe\\ldapi-000006D8.pipe"), base + "/ldapi-000006D8.pipe");
  // The prefix is matched without regard to case; the name after it is kept.
  EXPECT_EQ(pipe_socket_path("\\\\.\\PIPE\\x"), base + "/x");
  EXPECT_EQ(pipe_socket_path("/var/run/slapd/ldapi"), "/var/run/slapd/ldapi");
  // An empty result means refused: a name may not climb out of the folder, hold a slash or be a
  // relative path.
  EXPECT_EQ(pipe_socket_path("\\\\.\\pipe\\..\\x"), "");
  EXPECT_EQ(pipe_socket_path("\\\\.\\pipe\\a/b"), "");
  EXPECT_EQ(pipe_socket_path("relative"), "");
}

TEST_F(PipeTest, MissingPipeGives3AfterThreeRetries) {
  TSOCK s;
  auto start = Clock::now();
  EXPECT_EQ(s.connect_pipe("\\\\.\\pipe\\nobody-here", 5), kSockCreate);
  // The pauses add up to 0.9 s, so the bound leaves 0.05 s of slack.
  EXPECT_GE(seconds_since(start), 0.85);  // three further tries, 300 ms apart
  EXPECT_FALSE(s.is_connected());
}

TEST_F(PipeTest, RoundTripPeerNamesAndPieces) {
  std::string received;
  // The server's script has to mirror the client's calls below: line in, line out, exactly 10000
  // bytes in, line out. A step changed on one side only leaves both waiting until a time-out.
  std::thread server = serve("rt", [&received](TSOCK& s) {
    std::string line;
    if (s.read_line(line, 100) != 0) return;
    s.send_data("ok\n", 3);
    char buf[10000];
    // In and out: the wanted size going in, the number of bytes read coming out.
    int32_t n = sizeof buf;
    if (s.read_data(buf, n, true) == 0) received.assign(buf, static_cast<size_t>(n));
    s.send_data("done\n", 5);
  });
  std::string path = pipe_socket_path("\\\\.\\pipe\\rt");
  wait_for_socket(path);

  TSOCK s;
  std::vector<int32_t> pieces;
  s.set_progress([&pieces](int32_t n) { pieces.push_back(n); });
  ASSERT_EQ(s.connect_pipe("\\\\.\\pipe\\rt", 5), 0);
  EXPECT_EQ(s.pipe_mode, 2);
  EXPECT_TRUE(s.is_alive());
  std::string addr, host;
  ASSERT_EQ(s.peer_names(addr, host), 0);
  EXPECT_EQ(addr, "local");
  EXPECT_EQ(host, "pipe");

  ASSERT_EQ(s.send_data("hello\n", 6), 0);
  std::string line;
  ASSERT_EQ(s.read_line(line, 100), 0);
  EXPECT_EQ(line, "ok");
  // Forgets what the callback has recorded so far, so that the check below sees the 10000-byte
  // send alone.
  pieces.clear();
  std::string data(10000, '\0');
  // Since 7 is odd, i * 7 cut to a byte runs through all 256 values, so NUL and line-end bytes
  // must also survive the transfer.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  ASSERT_EQ(s.send_data(data.data(), 10000), 0);
  // A long send goes out in pieces of at most 4096 bytes, with one report for each: 4096 + 4096 +
  // 1808 = 10000.
  EXPECT_EQ(pieces, (std::vector<int32_t>{4096, 4096, 1808}));
  ASSERT_EQ(s.read_line(line, 100), 0);
  EXPECT_EQ(line, "done");
  // 6 bytes of "hello\n" plus the 10000 of the block.
  EXPECT_EQ(s.bytes_sent, 10006);
  s.close();
  server.join();
  // Read only after the join, as the server thread writes this string.
  EXPECT_EQ(received, data);
}

TEST_F(PipeTest, AbortEndsAPendingReadAtOnce) {
  int stop = ::eventfd(0, EFD_CLOEXEC);
  std::thread server = serve("ab", [stop](TSOCK&) {
    // Holds the pipe open without sending until the test writes to the eventfd; the 20 s limit
    // ends the thread if that never happens.
    pollfd p{stop, POLLIN, 0};
    ::poll(&p, 1, 20000);
  });
  wait_for_socket(pipe_socket_path("\\\\.\\pipe\\ab"));
  TSOCK s;
  // With 600 s allowed, only the abort can end the read within the 5 s checked below.
  ASSERT_EQ(s.connect_pipe("\\\\.\\pipe\\ab", 600), 0);
  std::thread aborter([&s] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.abort();
  });
  auto start = Clock::now();
  char buf[16];
  int32_t n = sizeof buf;
  EXPECT_EQ(s.recv_raw(buf, n, true), kSockAborted);
  EXPECT_LT(seconds_since(start), 5.0);
  EXPECT_FALSE(s.is_connected());
  aborter.join();
  uint64_t one = 1;
  // An eventfd takes an 8-byte count and becomes readable once it is above zero. This has to come
  // before the join, which would otherwise sit out the server's 20 s poll.
  [[maybe_unused]] auto w = ::write(stop, &one, sizeof one);
  server.join();
  ::close(stop);
}

TEST_F(PipeTest, SilentServerTimesOutAndClosesObject) {
  int stop = ::eventfd(0, EFD_CLOEXEC);
  std::thread server = serve("to", [stop](TSOCK&) {
    pollfd p{stop, POLLIN, 0};
    ::poll(&p, 1, 20000);
  });
  wait_for_socket(pipe_socket_path("\\\\.\\pipe\\to"));
  TSOCK s;
  ASSERT_EQ(s.connect_pipe("\\\\.\\pipe\\to", 1), 0);
  std::string line;
  EXPECT_EQ(s.read_line(line, 100), kSockTimeout);
  EXPECT_FALSE(s.is_connected());
  // The time-out has closed the object, so a later send is refused instead of going out on a
  // connection in an unknown state.
  EXPECT_EQ(s.send_data("x", 1), kSockNotConnected);
  uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(stop, &one, sizeof one);
  server.join();
  ::close(stop);
}

TEST_F(PipeTest, ServerCloseIsSeenByTheClient) {
  std::thread server = serve("cl", [](TSOCK& s) { s.send_data("bye\n", 4); });
  wait_for_socket(pipe_socket_path("\\\\.\\pipe\\cl"));
  TSOCK s;
  ASSERT_EQ(s.connect_pipe("\\\\.\\pipe\\cl", 5), 0);
  // By now the server has sent its line and closed. The bytes already queued stay readable, so the
  // first read still gets "bye" and only the second meets the end.
  server.join();
  std::string line;
  ASSERT_EQ(s.read_line(line, 100), 0);
  EXPECT_EQ(line, "bye");
  EXPECT_EQ(s.read_line(line, 100), kSockClosed);
  EXPECT_FALSE(s.is_connected());
}

TEST_F(PipeTest, ListenerRefusesBadTypesAndEndsOnAbort) {
  std::string msg;
  EXPECT_EQ(pipe_listen("\\\\.\\pipe\\t", 7, 5, -1, msg), -1);
  EXPECT_EQ(msg, "Undefined type (7) of pipe");
  int abort_fd = ::eventfd(0, EFD_CLOEXEC);
  uint64_t one = 1;
  // Signalled before the call, so the listener finds the abort waiting and needs no second thread.
  [[maybe_unused]] auto w = ::write(abort_fd, &one, sizeof one);
  EXPECT_EQ(pipe_listen("\\\\.\\pipe\\t", 1, 5, abort_fd, msg), -1);
  EXPECT_EQ(msg, "Waiting of connection failed, Error = 00000001 (ERR_ABORT)");
  ::close(abort_fd);
  // A regular file in the way is never removed.
  std::filesystem::create_directories(dir_.path() / "run" / "pipes");
  testing_support::write_file(dir_.path() / "run" / "pipes" / "file", "keep");
  EXPECT_EQ(pipe_listen("\\\\.\\pipe\\file", 0, 5, -1, msg), -1);
  EXPECT_EQ(testing_support::read_file(dir_.path() / "run" / "pipes" / "file"), "keep");
}

// A listener whose queue is full stands for a pipe whose every instance is
// busy: the open waits the time-out (6), or succeeds once an instance frees.
TEST_F(PipeTest, BusyPipeWaitsForAFreeInstance) {
  std::string path = (dir_.path() / "busy.sock").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The copy leaves out the terminating NUL; the zeroed structure supplies it.
  std::memcpy(sa.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // On Linux a backlog of 0 still lets one connection wait unaccepted.
  ASSERT_EQ(::listen(listener, 0), 0);
  TSOCK first;
  ASSERT_EQ(first.connect_pipe(path, 5), 0);  // takes the one free place
  TSOCK second;
  EXPECT_EQ(second.connect_pipe(path, 1), kSockConnect);
  EXPECT_FALSE(second.is_connected());

  std::thread server([listener] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int c = ::accept(listener, nullptr, nullptr);  // frees the place
    // Keeps the accepted connection open while the second connect completes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (c >= 0) ::close(c);
  });
  EXPECT_EQ(second.connect_pipe(path, 5), 0);
  server.join();
  ::close(listener);
}

TEST_F(PipeTest, AbsolutePathIsUsedAsItIs) {
  std::string path = (dir_.path() / "direct.sock").string();
  std::thread server([path] {
    std::string msg;
    int fd = pipe_listen(path, 1, 5, -1, msg);
    if (fd < 0) return;
    TSOCK s;
    s.attach_pipe(fd);
    s.send_data("hi\n", 3);
    // The client sends no line; this read keeps the server's end open until the client closes.
    std::string line;
    s.read_line(line, 10);
  });
  wait_for_socket(path);
  TSOCK s;
  ASSERT_EQ(s.connect_pipe(path, 5), 0);
  std::string line;
  ASSERT_EQ(s.read_line(line, 100), 0);
  EXPECT_EQ(line, "hi");
  s.close();
  server.join();
}

}  // namespace
}  // namespace quenby
