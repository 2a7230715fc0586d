/*
 * Runs window endpoints over real sockets, with a temporary runtime folder per test. Forked
 * children play the other program: one holds a nested exchange with the parent, another changes
 * its user id and must be turned away. The remaining test stays in one process and checks who may
 * hold a title. Serving is driven by hand through a small poll loop, in place of a host's event
 * loop.
 */
#include "platform/window_messages.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace platform {
namespace {

constexpr const char* kClient = "Pelmora 5";
constexpr const char* kArchiver = "Pelmora 5 Archivator";

class WindowMessages : public ::testing::Test {
 protected:
  // Must stay ahead of run_, whose initializer uses its path. Destruction goes the other way, so
  // the variable is restored before the folder is removed.
  testing_support::TempDir dir_;
  testing_support::ScopedEnv run_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};
};

// Serves the endpoint until the deadline or until `done` turns true.
void serve_until(WindowEndpoint& ep, const std::atomic<bool>& done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done && std::chrono::steady_clock::now() < end) {
    pollfd p{ep.fd(), POLLIN, 0};
    // The short poll lets the loop notice `done` within about 50 ms even when nobody connects.
    if (::poll(&p, 1, 50) > 0) ep.serve_pending();
  }
}

TEST_F(WindowMessages, CopyDataBothWaysWithANestedReply) {
  // The child writes to this pipe only after its open has finished, so the parent's read keeps it
  // from sending to a title that is not there yet.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The archive manager's side: answers "arch:start" after telling the
    // client its state, from inside its own handler.
    WindowEndpoint archiver;
    std::atomic<bool> done{false};
    WindowEndpoint* self = &archiver;
    bool ok = archiver.open(kArchiver, [&](uint32_t data, std::string_view bytes) -> uint32_t {
      if (data == 99) {
        // Ends the child's loop, but only after this handler has returned and its 0 has been sent,
        // so the parent still gets an answer.
        done = true;
        return 0;
      }
      if (bytes != "arch:start") return 0;
      auto nested = send_copydata(kClient, 1, "state:activ", 5000, self);
      // Adding 100 shows that the nested answer came through: the client's 7 comes back as 107,
      // while a failed nested send gives 0.
      return nested ? 100 + *nested : 0;
    });
    char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    if (ok) serve_until(archiver, done, 20);
    ::_exit(ok ? 0 : 1);
  }
  // Created after the fork, so the child does not inherit its listening socket, and opened before
  // the send that makes the child call back.
  WindowEndpoint client;
  std::vector<std::string> seen;
  ASSERT_TRUE(client.open(kClient, [&](uint32_t data, std::string_view bytes) {
    seen.push_back(std::to_string(data) + ":" + std::string(bytes));
    return 7u;
  }));
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(find_window(kArchiver));
  // Without serving its own window the client would wait for ever: the
  // archiver's handler waits for the client's answer.
  auto result = send_copydata(kArchiver, 0, "arch:start", 5000, &client);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 107u);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:state:activ"}));
  EXPECT_TRUE(send_copydata(kArchiver, 99, "", 5000).has_value());
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child left through _exit, which runs no destructors, so the socket file was not unlinked;
  // the connect fails because nothing listens behind it.
  EXPECT_FALSE(find_window(kArchiver));  // its socket went with it
}

TEST_F(WindowMessages, TitlesAreUniqueAndStaleSocketsReplaced) {
  WindowEndpoint a, b;
  ASSERT_TRUE(a.open(kClient, nullptr));
  EXPECT_FALSE(b.open(kClient, nullptr));
  a.close();
  EXPECT_FALSE(find_window(kClient));
  EXPECT_FALSE(send_copydata(kClient, 0, "x", 200).has_value());

  // A socket file left by a window that is gone is taken over.
  std::filesystem::path path = window_socket_path(kClient);
  // Bound but never listening, then closed: the file stays and a connect is refused, just as after
  // a crash. The folder already exists from a's open.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  EXPECT_TRUE(b.open(kClient, nullptr));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(WindowMessages, AnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  WindowEndpoint client;
  ASSERT_TRUE(client.open(kClient, [](uint32_t, std::string_view) { return 1u; }));
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Exit code 2
    // keeps a failed switch apart from a window that was wrongly reached.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(find_window(kClient) || send_copydata(kClient, 0, "x", 500).has_value() ? 1 : 0);
  }
  std::atomic<bool> done{false};
  // Waiting for the child in a thread leaves the main thread free to serve, so the child's
  // attempts meet a window that would answer.
  std::thread stopper([&] {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    done = true;
  });
  serve_until(client, done, 5);
  stopper.join();
}

}  // namespace
}  // namespace platform
