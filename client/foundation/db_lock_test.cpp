// The database lock against holders in other processes.
#include "foundation/db_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "foundation/testing/db_testing.h"

namespace {

using db_testing::DbWorld;

// Far shorter than the default 5000 to keep the tests quick; the log text still says 5 sec.
constexpr unsigned kRoundMs = 500;

// A process that takes the mutex, says so and holds it for hold_ms (or
// until it is killed, with a negative hold_ms).
class Holder {
 public:
  explicit Holder(int hold_ms) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      platform::NamedMutex m;
      // Only a failed wait ends the child here, so a mutex left abandoned by an earlier owner
      // counts as taken too.
      if (!m.create(TDbLock::kMutexName) || m.wait(platform::NamedMutex::kInfinite) == platform::WaitResult::Failed)
        ::_exit(1);
      (void)!::write(fds[1], "x", 1);
      if (hold_ms < 0)
        for (;;) ::pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      m.release();
      ::_exit(0);
    }
    ::close(fds[1]);
    // Blocks until the child reports. One byte means it has the mutex; end of file means it exited
    // first, which can be seen only because the parent has closed its own write end.
    char c;
    taken_ = ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
  }
  ~Holder() { Kill(); }
  bool taken() const { return taken_; }
  // Kills and reaps the child. Resetting pid_ makes a second call harmless, as when the destructor
  // follows an explicit Kill, and the guard matters because kill() with -1 would signal every
  // process it may reach.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool taken_ = false;
};

// Whether another process can take the mutex at once.
bool OtherProcessCanTake() {
  // The answer travels in the exit status: 0 only when a wait of 0 ms returns Acquired, so a
  // timeout or an abandoned mutex reads as no. The child leaves through _exit to skip the exit
  // handlers inherited from the test program.
  pid_t pid = ::fork();
  if (pid == 0) {
    platform::NamedMutex m;
    ::_exit(m.create(TDbLock::kMutexName) && m.wait(0) == platform::WaitResult::Acquired ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string HandleText(const TDbLock& lock) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", lock.DbMutex());
  return text;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class DbLockTest : public ::testing::Test {
 protected:
  testing_support::TempDir locks;
  // Declared after locks because it uses that folder's path, and so undone before the folder goes.
  testing_support::ScopedEnv lock_dir{"PELMORA_LOCK_DIR", locks.path().string()};
  DbWorld world;
};

// The mutex exists but nobody owns it: the log carries 183 for the existing name, yet the first
// wait succeeds.
TEST_F(DbLockTest, FreeMutexIsTakenAtOnce) {
  platform::NamedMutex entry;  // the program entry keeps its own handle
  ASSERT_TRUE(entry.create(TDbLock::kMutexName));
  TDbLock lock(kRoundMs);
  lock.LockDB();
  auto lines = world.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Global DB mutex already exists");
  EXPECT_EQ(lines[1], "Wait for global DB mutex for 5 sec.: 0");
  const std::string handle = HandleText(lock);
  EXPECT_EQ(lines[2], std::string("Get global DB mutex:") + handle + " WAIT_OBJECT 183");
  EXPECT_FALSE(OtherProcessCanTake());

  world.clear();
  EXPECT_NE(lock.UnlockDB(), 0);
  EXPECT_EQ(world.lines(), std::vector<std::string>{std::string("ReleaseMutex: ") + handle});
  EXPECT_TRUE(OtherProcessCanTake());
}

TEST_F(DbLockTest, FirstHandleReportsCreation) {
  TDbLock lock(kRoundMs);
  lock.LockDB();
  auto lines = world.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Created new global DB mutex with code: 0");
  EXPECT_TRUE(EndsWith(lines[2], " WAIT_OBJECT 0")) << lines[2];
}

TEST_F(DbLockTest, WaitsRoundByRoundWhileAnotherProcessHolds) {
  // With 500 ms rounds the holder keeps the mutex for 1200 ms: two rounds time out at about 500
  // and 1000 ms and the third gets it, which makes one opening line, three wait lines and one
  // result line.
  Holder holder(static_cast<int>(kRoundMs * 12 / 5));  // 2.4 rounds
  ASSERT_TRUE(holder.taken());
  TDbLock lock(kRoundMs);
  lock.LockDB();
  auto lines = world.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "Wait for global DB mutex for 5 sec.: 0");
  EXPECT_EQ(lines[2], "Wait for global DB mutex for 5 sec.: 258");
  EXPECT_EQ(lines[3], "Wait for global DB mutex for 5 sec.: 258");
  EXPECT_TRUE(StartsWith(lines[4], "Get global DB mutex:") && EndsWith(lines[4], " WAIT_OBJECT 183")) << lines[4];
  lock.UnlockDB();
}

TEST_F(DbLockTest, HolderKilledLeavesItAbandoned) {
  Holder holder(-1);
  ASSERT_TRUE(holder.taken());
  std::thread killer([&holder] {
    // Half a round, so the holder dies while LockDB is inside its first wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRoundMs / 2));
    holder.Kill();
  });
  TDbLock lock(kRoundMs);
  lock.LockDB();
  killer.join();
  auto lines = world.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(StartsWith(lines.back(), "Get global DB mutex:") && EndsWith(lines.back(), " WAIT_ABANDONED 183"))
      << lines.back();
  EXPECT_FALSE(OtherProcessCanTake());
  EXPECT_NE(lock.UnlockDB(), 0);
  EXPECT_TRUE(OtherProcessCanTake());
}

TEST_F(DbLockTest, NestedLocksHoldUntilTheLastUnlock) {
  TDbLock lock(kRoundMs);
  lock.LockDB();
  {
    // Raises the level to 2; leaving the block drops it to 1 and the mutex stays held.
    DbLockGuard inner(lock);  // a loader inside the caller's hold
    EXPECT_EQ(world.lines().back(), "Mutex already initialized: " + HandleText(lock));
  }
  EXPECT_FALSE(OtherProcessCanTake());
  world.clear();
  EXPECT_NE(lock.UnlockDB(), 0);
  EXPECT_EQ(world.lines().size(), 1u);
  EXPECT_TRUE(OtherProcessCanTake());
  world.clear();
  // No handle is left, so the call returns 0 before it logs anything.
  EXPECT_EQ(lock.UnlockDB(), 0);
  EXPECT_TRUE(world.lines().empty());
}

TEST_F(DbLockTest, CyclesLeaveNoDescriptor) {
  auto count_fds = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  TDbLock lock(kRoundMs);
  // One full cycle comes before the first count, so descriptors that are opened once and kept do
  // not look like a leak. The directory iterator's own descriptor is in both counts.
  lock.LockDB();
  lock.UnlockDB();
  const auto before = count_fds();
  for (int i = 0; i < 1000; ++i) {
    lock.LockDB();
    lock.UnlockDB();
  }
  EXPECT_EQ(count_fds(), before);
  EXPECT_EQ(lock.DbMutex(), 0u);
}

}  // namespace
