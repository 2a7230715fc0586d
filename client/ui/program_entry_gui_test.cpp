#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include "common/settings_keys.h"
#include "common/testing/gui_testing.h"
#include "foundation/hversion.h"
#include "foundation/settings.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "ui/frm_main.h"
#include "ui/program_entry.h"

extern char** environ;

namespace {

TEST(ProgramEntry, ReturnsZeroWhenTheWindowCloses) {
  testing_support::ScopedRegistry reg;
  QTimer::singleShot(0, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* main = qobject_cast<Tfrm_main*>(w)) {
        EXPECT_EQ(main->windowTitle(), u"Pelmora 5"_qs);
        testing_support::save_screenshot(main, "frm_main_empty");
        main->close();
      }
    }
  });
  EXPECT_EQ(ProgramEntry(*qApp), 0);
  EXPECT_EQ(PReg, nullptr);
}

// True once the process has a handler for SIGTERM (SigCgt in its status).
bool catches_sigterm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return mask & (1ULL << (SIGTERM - 1));
    }
  }
  return false;
}

TEST(ProgramEntry, BuiltProgramExitsWithZeroOnSigterm) {
  testing_support::ScopedRegistry reg;  // a fresh hive for the child
  std::string exe = (testing_support::app_dir() / "Pelmora5").string();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  for (int i = 0; i < 600 && !catches_sigterm(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(catches_sigterm(pid));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The settings object wrote the key with its defaults.
  using platform::Hive;
  using platform::Registry;
  const std::string key = common::kSettingsKey;
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, key, "LastSPort"), "62200");
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, key + "MainForm\\", "MainFormWidth"), "800");
  EXPECT_TRUE(Registry::key_exists(Hive::CurrentUser, key + "Trafic"));
  // Its version line reached the day log of the work folder.
  std::tm tm{};
  ASSERT_TRUE(platform::local_time(platform::now_seconds(), tm));
  char day[48];
  std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  const std::string log = testing_support::read_file(testing_support::app_dir() / "data" / "logs" / day /
                                                     "Pelmora 5" / "Pelmora 5.txt");
  EXPECT_NE(log.find("Pelmora " QUENBY_PROJECT_VERSION ".0"), std::string::npos);
}

TEST(ProgramEntry, TheProgramsVersionNoteReadsBack) {
  HVersion version(testing_support::app_dir() / "Pelmora5");
  EXPECT_EQ(version.FileVersion(), QUENBY_PROJECT_VERSION ".0");
  EXPECT_EQ(version.FileDescription(), "Pelmora 5 messaging client");
}

}  // namespace
