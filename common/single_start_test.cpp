/*
 * Runs the single-start functions against a real child process, mutexes shared between threads,
 * and a window endpoint. Tests that use mutexes or windows first set an environment variable to a
 * temporary folder of their own. Helper threads play the other program. Once one is started, the
 * main thread uses only EXPECT until the join, because an early return from ASSERT would destroy a
 * joinable thread and end the whole run.
 */
#include "common/single_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/window_messages.h"

extern char** environ;

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// An empty parameter keeps its place as a bare ";", while an empty list gives no text at all. The
// last case builds 301 bytes, so the cut to 255 drops the ";" too.
TEST(SingleStart, HandOverTextEndsEachParameterAndIsBounded) {
  struct Case {
    std::vector<std::string> params;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"x", "y z"}, "x;y z;"},
      {{"a", "", "b"}, "a;;b;"},
      {{std::string(300, 'q')}, std::string(255, 'q')},
  };
  for (const Case& c : cases) EXPECT_EQ(common::HandOverText(c.params), c.text);
}

TEST(SingleStart, CountsRunningCopiesByNameWithoutCase) {
  // A program under a name of its own, so parallel tests do not count.
  TempDir dir;
  const std::string name = "Sleeper_" + std::to_string(getpid());
  std::filesystem::copy_file("/bin/sleep", dir / name);
  pid_t pid = 0;
  std::string exe = (dir / name).string();
  char arg[] = "30";
  char* argv[] = {exe.data(), arg, nullptr};
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  int seen = 0;
  // Polls for about 2 seconds at most (200 x 10 ms) until the child is listed; its 30-second sleep
  // outlasts that.
  for (int i = 0; i < 200 && seen == 0; ++i) {
    seen = common::CountRunningCopies(name);
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // EXPECT rather than ASSERT, so that a mismatch still reaches the kill and waitpid that end and
  // reap the child.
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(common::CountRunningCopies(lower), 1);
  EXPECT_EQ(common::CountRunningCopies(name + "x"), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(SingleStart, WaitsInRoundsWhileAnotherHolderOwnsTheDatabaseMutex) {
  TempDir locks;
  ScopedEnv env("PELMORA_LOCK_DIR", locks.path().string());
  // Set once the holder owns the mutex; without it the wait below could win the first round and
  // record nothing.
  std::atomic<bool> held{false};
  std::thread holder([&] {
    platform::NamedMutex m;
    ASSERT_TRUE(m.create(common::kDatabaseMutex, true));
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m.release();
  });
  while (!held) std::this_thread::yield();
  platform::NamedMutex mutex;
  std::vector<unsigned> rounds;
  EXPECT_TRUE(common::WaitForDatabaseMutex(mutex, [&](unsigned r) { rounds.push_back(r); }, 50));
  holder.join();
  // Holding for 300 ms against 50 ms rounds leaves room for about five timeouts; asking for two
  // tolerates slow scheduling.
  ASSERT_GE(rounds.size(), 2u);
  EXPECT_EQ(rounds[0], 1u);
  EXPECT_TRUE(mutex.is_open());
  // Released at once: another handle can take it.
  platform::NamedMutex other;
  ASSERT_TRUE(other.create(common::kDatabaseMutex, false));
  EXPECT_EQ(other.wait(0), platform::WaitResult::Acquired);
  other.release();
}

TEST(SingleStart, OnlyTheFirstCreatorOwnsTheInstanceMutex) {
  TempDir locks;
  ScopedEnv env("PELMORA_LOCK_DIR", locks.path().string());
  platform::NamedMutex first;
  // Starts with the opposite of the expected result, so the check proves that the call wrote it.
  bool running = true;
  ASSERT_TRUE(common::CreateInstanceMutex(first, "Global\\Test instance", &running));
  EXPECT_FALSE(running);
  std::thread second([] {
    platform::NamedMutex m;
    bool r = false;
    EXPECT_TRUE(common::CreateInstanceMutex(m, "Global\\Test instance", &r));  // does not wait
    EXPECT_TRUE(r);
  });
  // The first mutex is released only after this join, so a second creator that waited for it would
  // hang here.
  second.join();
  first.release();
}

TEST(SingleStart, HandsParametersOverAfterTheRestoreFrame) {
  TempDir runtime;
  ScopedEnv env("PELMORA_RUNTIME_DIR", runtime.path().string());
  struct Frame {
    uint32_t data;
    std::string bytes;
  };
  std::vector<Frame> frames;
  platform::WindowEndpoint window;
  ASSERT_TRUE(window.open("Test window", [&](uint32_t data, std::string_view bytes) {
    frames.push_back({data, std::string(bytes)});
    return 1u;
  }));
  std::atomic<bool> done{false};
  // A sender waits for the handler's answer, so the window has to be served from a thread other
  // than the one handing over.
  std::thread serve([&] {
    while (!done) {
      window.serve_pending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_TRUE(common::HandOverToRunningCopy("Test window", {"x", "y z"}, 10));
  EXPECT_TRUE(common::HandOverToRunningCopy("Test window", {}, 10));
  EXPECT_FALSE(common::HandOverToRunningCopy("No window", {"x"}, 10));
  done = true;
  serve.join();
  // The first call gives a restore frame and a text frame, the second a restore frame alone, and
  // the unknown title none. Reading the frames needs no lock, as the serving thread has been
  // joined.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].data, common::kRestoreWindowData);
  EXPECT_EQ(frames[1].data, 0u);
  // The explicit length 7 keeps the closing zero in the expected string: six characters of text
  // and the terminator.
  EXPECT_EQ(frames[1].bytes, std::string("x;y z;\0", 7));
  EXPECT_EQ(frames[2].data, common::kRestoreWindowData);
}

}  // namespace
