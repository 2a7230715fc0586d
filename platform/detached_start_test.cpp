/*
 * Starts a real program and reads its session, folder and image back from the kernel, then checks
 * that unusable paths give 0.
 */
#include "platform/detached_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/testing/test_support.h"

namespace platform {
namespace {

TEST(DetachedStart, OwnSessionAndWorkingFolderWithoutShell) {
  testing_support::TempDir dir;
  const int pid = start_detached("/bin/sleep", dir.path(), {"30"});
  // The test must stop here on 0: getsid(0) asks about the caller, and kill(0, SIGKILL) would hit
  // the test's own process group.
  ASSERT_GT(pid, 0);
  // Its own session, its own working folder, the program itself (no shell).
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_NE(::getsid(pid), ::getsid(0));
  std::error_code ec;
  std::filesystem::path cwd;
  // Polls up to 100 times, 10 ms apart; the expected path is canonical because the /proc link
  // holds the resolved one.
  for (int i = 0; i < 100; ++i) {
    cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (!ec && cwd == std::filesystem::canonical(dir.path())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cwd, std::filesystem::canonical(dir.path()));
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename(), "sleep");
  ::kill(pid, SIGKILL);
}

TEST(DetachedStart, MissingProgramOrFolderStartsNothing) {
  testing_support::TempDir dir;
  // Each of these calls fails a check made before the spawn, so there is no child to kill.
  EXPECT_EQ(start_detached(dir.path() / "nothing", dir.path()), 0);
  EXPECT_EQ(start_detached("/bin/sleep", dir.path() / "missing", {"1"}), 0);
  EXPECT_EQ(start_detached("sleep", dir.path(), {"1"}), 0);  // relative: never searched on PATH
  EXPECT_EQ(start_detached(dir.path(), dir.path()), 0);      // a folder
}

}  // namespace
}  // namespace platform
