#include <gtest/gtest.h>

#include <QDialog>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/settings_keys.h"
#include "common/single_start.h"
#include "common/testing/gui_testing.h"
#include "foundation/code_pages.h"
#include "foundation/hversion.h"
#include "foundation/settings.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/window_messages.h"
#include "ui/frm_main.h"
#include "ui/program_entry.h"
#include "ui/testing/client_world.h"
#include "ui/testing/modal_testing.h"

extern char** environ;

namespace {

using client_testing::ClientWorld;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(ProgramEntry, StartsOffscreenAndEndsThroughTheClose) {
  ClientWorld world;
  // Without an account the window asks for one with the settings dialog on
  // each activation: it is put away here.
  QTimer dismiss;
  dismiss.setInterval(20);
  QObject::connect(&dismiss, &QTimer::timeout, [] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        d && d->objectName() == u"frm_options"_qs)
      d->done(QDialog::Rejected);
  });
  dismiss.start();
  // Once the main window shows (the entry pumps messages before that).
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&poll] {
    if (!frm_main || !frm_main->isVisible()) return;
    poll.stop();
    EXPECT_EQ(frm_main->windowTitle(), u"Pelmora 5"_qs);
    EXPECT_TRUE(frm_main->Timer3->isActive());
    EXPECT_TRUE(frm_main->Timer_arch->isActive());
    EXPECT_EQ(StartupSplash(), nullptr);  // gone once the forms were made
    // Qt's own dialogs speak Russian beside the forms.
    EXPECT_EQ(QMessageBox(QMessageBox::Question, {}, {}, QMessageBox::No).button(QMessageBox::No)->text(), u"&Нет"_qs);
    testing_support::save_screenshot(frm_main, "frm_main_started");
    // The rule forms the entry made open from "Сервис".
    for (auto [entry, form] : {std::pair{frm_main->N9, "frm_filtr"}, std::pair{frm_main->N43, "frm_as"}}) {
      QString shown;
      client_testing::WhileModal([&shown](QWidget* dialog) { shown = dialog->objectName(); });
      entry->trigger();
      EXPECT_EQ(shown, QString::fromLatin1(form));
    }
    frm_main->close();
  });
  poll.start();
  TEntryOptions options;
  options.exe_name = "entry-test-" + std::to_string(getpid());
  EXPECT_EQ(ProgramEntry(*qApp, options), 0);
  EXPECT_EQ(PReg, nullptr);
  EXPECT_EQ(frm_main, nullptr);
  EXPECT_EQ(CreatedForms(), (std::vector<std::string>{"frm_main", "frm_prepare", "frm_options", "frm_wait", "frm_ab",
                                                     "frm_sort", "frm_protokol", "frm_filtr", "frm_as", "frm_group",
                                                     "frmTraffic", "frmAdmin", "frmRequest"}));
  const std::string log = world.Log();
  const size_t ready = log.find(Cp1251ToUtf8("Готово к работе"));
  ASSERT_NE(ready, std::string::npos);
  // The scheduler starts after the main window is ready.
  EXPECT_GT(log.find(Cp1251ToUtf8("Запуск таймера 3")), ready);
  EXPECT_TRUE(world.Logged("Выход"));
  EXPECT_EQ(testing_support::read_file(world.app() / "data/db_pelmora.qdb").substr(0, 15), "SQLite format 3");
}

// A client started as its own process, under a file name of its own, in the
// world's folders; stderr goes to a file.
class Client {
 public:
  Client(const ClientWorld& world, const std::string& exe_name, std::vector<std::string> args = {})
      : err_(world.root() / (exe_name + "-" + std::to_string(++count_) + ".err")) {
    // Copies are counted machine-wide by file name: the test process's id
    // keeps runs of other build trees on this machine out of the count.
    const fs::path exe = world.root() / (exe_name + "-" + std::to_string(getpid()));
    if (!fs::exists(exe)) fs::copy_file(testing_support::binary_dir() / "app" / "Pelmora5", exe);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, raw.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Client() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit code, or -1 when it did not end in time.
  int Wait(int seconds = 60) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  int Terminate() {
    kill(pid_, SIGTERM);
    return Wait();
  }
  std::string Errors() const { return testing_support::read_file(err_); }

 private:
  static inline int count_ = 0;
  fs::path err_;
  pid_t pid_ = 0;
};

template <class Pred>
bool WaitFor(Pred pred, int seconds = 60) {
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Stands in for a running client under another file name: owns the
// instance mutex and records what its window receives.
class RunningCopy {
 public:
  RunningCopy() {
    bool running = true;
    EXPECT_TRUE(common::CreateInstanceMutex(instance_, common::kClientInstanceMutex, &running));
    EXPECT_FALSE(running);
    EXPECT_TRUE(window_.open(common::kClientWindowTitle, [this](uint32_t data, std::string_view bytes) {
      std::lock_guard<std::mutex> lock(mu_);
      frames_.push_back({data, std::string(bytes)});
      return 1u;
    }));
    server_ = std::thread([this] {
      while (!done_) {
        window_.serve_pending();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~RunningCopy() {
    done_ = true;
    server_.join();
    instance_.release();
  }
  std::vector<std::pair<uint32_t, std::string>> Frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }

 private:
  platform::NamedMutex instance_;
  platform::WindowEndpoint window_;
  std::mutex mu_;
  std::vector<std::pair<uint32_t, std::string>> frames_;
  std::atomic<bool> done_{false};
  std::thread server_;
};

TEST(ProgramEntry, ASecondStartHandsItsParametersToTheRunningCopy) {
  ClientWorld world;
  RunningCopy running;
  Client second(world, "Pelmora5-second", {"x", "y z"});
  EXPECT_EQ(second.Wait(), 0);
  Client bare(world, "Pelmora5-second");
  EXPECT_EQ(bare.Wait(), 0);
  const auto frames = running.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].first, common::kRestoreWindowData);
  EXPECT_EQ(frames[1].first, 0u);
  EXPECT_EQ(frames[1].second, std::string("x;y z;\0", 7));  // cbData 7
  EXPECT_EQ(frames[2].first, common::kRestoreWindowData);    // nothing handed over without parameters
  EXPECT_FALSE(fs::exists(world.app() / "data"));             // no form was made
}

TEST(ProgramEntry, TwoRealClientsAndTheRefusalOfTheSameExecutable) {
  ClientWorld world;
  Client first(world, "Pelmora5-real");
  ASSERT_TRUE(WaitFor([&] { return world.Logged("Готово к работе") && platform::find_window("Pelmora 5"); }))
      << first.Errors();

  // The same file name again: refused, whatever the mutexes say.
  Client same(world, "Pelmora5-real");
  ASSERT_TRUE(WaitFor([&] { return same.Errors().find(Cp1251ToUtf8(common::kAlreadyRunningText)) != std::string::npos; }));
  EXPECT_EQ(same.Terminate(), 0);  // the box closes, the start ends with 0

  // Another file name: handed over to the running client, which logs it.
  Client other(world, "Pelmora5-other", {"x", "y z"});
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_TRUE(WaitFor([&] { return world.Logged("RecvMessage:x;y z;"); }));

  // SIGTERM closes the running client without the question.
  EXPECT_EQ(first.Terminate(), 0);
  EXPECT_TRUE(world.Logged("Выход"));
  // The settings object wrote the key with its defaults; its version line
  // reached the day log.
  using platform::Hive;
  using platform::Registry;
  const std::string key = common::kSettingsKey;
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, key, "Status"), "1");
  EXPECT_EQ(Registry::get_string(Hive::CurrentUser, key, "LastSPort"), "62200");
  EXPECT_TRUE(Registry::key_exists(Hive::CurrentUser, key + "Trafic"));
  EXPECT_TRUE(world.Logged("Pelmora " QUENBY_PROJECT_VERSION ".0"));
}

TEST(ProgramEntry, WaitsWhileAnotherProgramHoldsTheDatabaseMutex) {
  ClientWorld world;
  auto holder = std::make_unique<platform::NamedMutex>();
  ASSERT_TRUE(holder->create(common::kDatabaseMutex, true));
  Client client(world, "Pelmora5-waiting", {"--remote"});
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(platform::find_window("Pelmora 5"));
  EXPECT_FALSE(fs::exists(world.app() / "data"));
  holder->release();
  holder.reset();
  ASSERT_TRUE(WaitFor([&] { return world.Logged("Готово к работе"); })) << client.Errors();
  EXPECT_TRUE(world.Logged("--remote]"));  // the command line is logged
  EXPECT_EQ(client.Terminate(), 0);
}

TEST(ProgramEntry, TheProgramsVersionNoteReadsBack) {
  HVersion version(testing_support::binary_dir() / "app" / "Pelmora5");
  EXPECT_EQ(version.FileVersion(), QUENBY_PROJECT_VERSION ".0");
  EXPECT_EQ(version.FileDescription(), "Pelmora 5 messaging client");
}

}  // namespace
