#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/test_support.h"

using platform::NamedMutex;
using platform::WaitResult;

namespace {

class NamedMutexTest : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
  testing_support::ScopedEnv locks_{"PELMORA_LOCK_DIR", (dir_.path() / "global").string()};
  testing_support::ScopedEnv runtime_{"PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()};
};

// A child that opens the mutex, takes it, tells the parent through a pipe,
// and then sleeps until killed (or releases and exits when asked).
pid_t hold_in_child(const char* name, int ready_fd) {
  pid_t pid = ::fork();
  if (pid == 0) {
    NamedMutex m;
    if (!m.create(name) || m.wait(1000) == WaitResult::Timeout) ::_exit(1);
    char c = 1;
    (void)!::write(ready_fd, &c, 1);
    ::pause();
    ::_exit(0);
  }
  return pid;
}

TEST_F(NamedMutexTest, SecondOpenSeesExistsAndWaitsUntilHolderIsKilled) {
  const char* name = "Global\\PELMORA_MAIN";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = hold_in_child(name, fds[1]);
  char c;
  ASSERT_EQ(::read(fds[0], &c, 1), 1);

  NamedMutex m;
  bool exists = false;
  ASSERT_TRUE(m.create(name, false, &exists));
  EXPECT_TRUE(exists);
  EXPECT_EQ(m.wait(50), WaitResult::Timeout);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(m.wait(5000), WaitResult::Abandoned);
  EXPECT_TRUE(m.release());
  // Released properly: the next owner is not told "abandoned".
  EXPECT_EQ(m.wait(0), WaitResult::Acquired);
  EXPECT_TRUE(m.release());
}

TEST_F(NamedMutexTest, FirstOpenIsNotExistsAndOwnershipIsCounted) {
  NamedMutex m;
  bool exists = true;
  ASSERT_TRUE(m.create("Global\\Pelmora 5", false, &exists));
  EXPECT_FALSE(exists);
  EXPECT_EQ(m.wait(0), WaitResult::Acquired);
  EXPECT_EQ(m.wait(0), WaitResult::Acquired);  // the same thread again

  // Another thread waits while the count is above zero.
  std::atomic<WaitResult> other{WaitResult::Failed};
  std::thread t([&] {
    other = m.wait(2000);
    m.release();
  });
  EXPECT_TRUE(m.release());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(other, WaitResult::Failed);  // still waiting: one count left
  EXPECT_TRUE(m.release());
  t.join();
  EXPECT_EQ(other, WaitResult::Acquired);
  EXPECT_FALSE(m.release());  // not the owner any more
}

TEST_F(NamedMutexTest, TimeoutReturnsInTime) {
  NamedMutex a, b;
  ASSERT_TRUE(a.create("Global\\PelmoraArch", true));
  ASSERT_TRUE(b.create("Global\\PelmoraArch"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b.wait(200), WaitResult::Timeout);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(200));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(NamedMutexTest, GlobalAndLocalNamesLiveApart) {
  EXPECT_NE(NamedMutex::lock_path("Global\\x"), NamedMutex::lock_path("x"));
  EXPECT_EQ(NamedMutex::lock_path("Local\\x"), NamedMutex::lock_path("x"));
  // A name cannot point out of its folder.
  std::string p = NamedMutex::lock_path("Global\\..\\..\\etc\\passwd");
  EXPECT_EQ(std::filesystem::path(p).parent_path(), dir_.path() / "global");
}

}  // namespace
