// The built program in its own processes: single start, the refusal of the
// same executable, the hand-over to a running copy.
#include "archiver/ui/arch_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "archiver/ui/testing/arch_world.h"
#include "common/archiver_link.h"
#include "common/settings_keys.h"
#include "common/single_start.h"
#include "platform/cp1251.h"
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/version_note.h"

// Passed to posix_spawn, so the child sees the variables set just before it starts.
extern char** environ;

namespace archiver {
namespace {

namespace fs = std::filesystem;
using arch_testing::ArchWorld;
using arch_testing::RecordingEndpoint;
using Clock = std::chrono::steady_clock;

// Tries the condition about every 20 ms and gives up with false once the time has passed.
template <class Pred>
bool WaitFor(Pred pred, int seconds = 60) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The built program copied into the world's archive manager folder under a
// name of its own, started without prompts; stderr goes to a file.
class Archiver {
 public:
  // The running number gives each start its own error file, even when two starts share a name.
  Archiver(const ArchWorld& world, const std::string& name, std::vector<std::string> args = {})
      : err_(world.root() / (name + "-" + std::to_string(++count_) + ".err")) {
    const fs::path exe = world.program() / name;
    // Starts with the same name share one executable file, which the single start test depends on;
    // copy_file would also fail on an existing target.
    if (!fs::exists(exe)) fs::copy_file(testing_support::app_dir() / "PelmoraArchive" / "PelmoraArchiver", exe);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("PELMORA_NO_PROMPTS", "1", 1);
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of `argv`, which must stay unchanged until the spawn.
    // The null pointer ends the list.
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 2 is redirected in the child only; the test's own stderr stays as it is.
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The child already has its copy of the environment, so the variable need not stay set in the
    // test process.
    unsetenv("PELMORA_NO_PROMPTS");
  }
  // A child still running is killed and then waited for, so it neither outlives the test nor
  // remains as a zombie.
  ~Archiver() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end in time or by a signal.
  int Wait(int seconds = 60) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process is reaped here and its id may be used again, so the destructor must not
        // signal it.
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // On a timeout the id is kept, and the destructor ends the child.
    return -1;
  }
  std::string Errors() const { return testing_support::read_file(err_); }

 private:
  static inline int count_ = 0;
  fs::path err_;
  pid_t pid_ = 0;
};

// Running copies are counted by file name across the machine, so the process id keeps test runs
// going on side by side from counting each other's programs.
std::string Unique(const char* what) { return std::string("PelmoraArchiver-") + what + std::to_string(getpid()); }

// Gives "" while the log folder does not exist yet, so it can be polled from the moment of the
// start.
std::string DayLog(const ArchWorld& world) {
  std::string all;
  if (!fs::exists(world.program() / "logs")) return all;
  for (const auto& e : fs::directory_iterator(world.program() / "logs"))
    all += testing_support::read_file(e.path());
  return all;
}

TEST(ArchEntry, ASecondStartOfTheSameExecutableIsRefused) {
  ArchWorld world;
  Archiver first(world, Unique("real"));
  // The second start has to wait until the first copy has its window up and has logged its start.
  ASSERT_TRUE(WaitFor([] { return platform::find_window(common::kArchiverWindowTitle); })) << first.Errors();
  ASSERT_TRUE(WaitFor([&] { return DayLog(world).find("Запуск приложения.") != std::string::npos; }));
  EXPECT_NE(DayLog(world).find("Computer identifier : "), std::string::npos);
  // The settings object stored its defaults and the program's folder.
  std::string local = platform::program_folder(world.program());
  // program_folder ends with a backslash, and the stored value has none.
  local.pop_back();
  EXPECT_EQ(platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey, "LocalPath"), local);
  EXPECT_EQ(platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey, "AutoArchPeriod"), "2");

  // The same file name brings the count to 2, so this start is refused before it reaches the mutex
  // and "a" is not handed over. The exit code is 0 on other paths too, so the text on stderr is
  // what proves the refusal.
  Archiver same(world, Unique("real"), {"a"});
  EXPECT_EQ(same.Wait(), 0);
  EXPECT_NE(same.Errors().find(platform::cp1251_to_utf8(common::kAlreadyRunningText)), std::string::npos)
      << same.Errors();
  EXPECT_TRUE(platform::find_window(common::kArchiverWindowTitle));  // the first goes on
}

// Stands in for a running copy under another file name: owns the instance
// mutex and records what its window receives.
class RunningCopy {
 public:
  RunningCopy() : window_(common::kArchiverWindowTitle, 1) {
    // Starts as true, so the check below passes only if the call itself reports that no other copy
    // holds the mutex.
    bool running = true;
    EXPECT_TRUE(common::CreateInstanceMutex(instance_, common::kArchiverInstanceMutex, &running));
    EXPECT_FALSE(running);
    EXPECT_TRUE(window_.ok());
  }
  ~RunningCopy() { instance_.release(); }
  std::vector<std::pair<uint32_t, std::string>> Frames() { return window_.Frames(); }

 private:
  platform::NamedMutex instance_;
  RecordingEndpoint window_;
};

TEST(ArchEntry, AnotherCopyRestoresTheRunningOneAndHandsOver) {
  ArchWorld world;
  RunningCopy running;
  // This file name differs from the one that owns the mutex and is running only once, so the count
  // stays below 2 and the hand-over path is taken.
  Archiver second(world, Unique("second"), {"a", "b"});
  EXPECT_EQ(second.Wait(), 0) << second.Errors();
  // The earlier process with this name has ended by now, so using the name again is not counted as
  // a second copy.
  Archiver bare(world, Unique("second"));
  EXPECT_EQ(bare.Wait(), 0) << bare.Errors();
  const auto frames = running.Frames();
  // The start with parameters sends two messages, restore and text; the bare one sends restore
  // alone.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].first, common::kRestoreWindowData);
  EXPECT_EQ(frames[1].first, 0u);
  // The length is given because the closing NUL belongs to the message: four characters of "a;b;"
  // and the NUL make 5.
  EXPECT_EQ(frames[1].second, std::string("a;b;\0", 5));  // cbData 5
  EXPECT_EQ(frames[2].first, common::kRestoreWindowData);  // nothing handed over without parameters
  EXPECT_FALSE(platform::Registry::key_exists(platform::Hive::CurrentUser, common::kSettingsKey));  // no window made
}

TEST(ArchEntry, TheProgramsVersionNote) {
  // Reads the note from the built file itself; no process is started.
  const auto note = platform::read_version_note(testing_support::app_dir() / "PelmoraArchive" / "PelmoraArchiver");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->description, "Pelmora 5 archive manager");
}

}  // namespace
}  // namespace archiver
