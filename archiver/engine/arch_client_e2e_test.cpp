// The archive thread's synchronisation with the built client (build/app
// Pelmora5, offscreen) in a temporary application folder, as a user of the
// demonstration network: started with
// "--remote" when it is not running and sent "arch:sync" once its Status is
// "1"; sent "arch:sync" at once when it runs, the run's start 1 s after the
// client's reconciliation ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archiver/engine/arch_connect.h"
#include "archiver/engine/arch_list.h"
#include "archiver/engine/arch_log.h"
#include "archiver/engine/arch_threads.h"
#include "archiver/engine/arch_ui.h"
#include "archiver/testing/arch_built_client.h"
#include "archiver/testing/arch_connect_world.h"
#include "archiver/testing/arch_endpoint.h"
#include "common/archiver_link.h"
#include "common/settings_keys.h"
#include "common/single_start.h"
#include "foundation/code_pages.h"
#include "platform/clock.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "platform/window_messages.h"

namespace archiver {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A window that records each text with the moment it arrived.
class TimedWindow : public ArchWindow {
 public:
  bool SendText(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    texts_.emplace_back(Clock::now(), std::string(text));
    return true;
  }
  // The arrival of the first text holding `part` at or after `from`.
  std::optional<Clock::time_point> When(const std::string& part, Clock::time_point from = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [t, text] : texts_)
      if (t >= from && text.find(part) != std::string::npos) return t;
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<Clock::time_point, std::string>> texts_;
};

using arch_testing::Eventually;
using arch_testing::ProcessOf;

// Watches the client's Status and SynchIsRunning in the settings every few
// milliseconds and keeps each change with its moment.
class SettingsWatch {
 public:
  SettingsWatch() {
    thread_ = std::thread([this] {
      while (!stop_) {
        for (const char* name : {common::kStatus, common::kSynchIsRunning}) {
          const std::string v =
              platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey, name).value_or("-");
          std::lock_guard<std::mutex> lock(mu_);
          auto& seen = changes_[name == common::kStatus ? 0 : 1];
          if (seen.empty() || seen.back().second != v) seen.emplace_back(Clock::now(), v);
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  ~SettingsWatch() {
    stop_ = true;
    thread_.join();
  }
  using Changes = std::vector<std::pair<Clock::time_point, std::string>>;
  Changes Status() {
    std::lock_guard<std::mutex> lock(mu_);
    return changes_[0];
  }
  Changes Synch() {
    std::lock_guard<std::mutex> lock(mu_);
    return changes_[1];
  }

 private:
  std::mutex mu_;
  Changes changes_[2];
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The first change to `value` at or after `from`.
std::optional<Clock::time_point> ChangeTo(const SettingsWatch::Changes& changes, const std::string& value,
                                          Clock::time_point from = {}) {
  for (const auto& [t, v] : changes)
    if (t >= from && v == value) return t;
  return std::nullopt;
}

// The client's reconciliation after `from`: the first span of SynchIsRunning
// "1" that lasts its 3 s pause at least (the client's 30 s timer sets it
// only for a moment when there is no clear job).
struct Span {
  Clock::time_point on, off;
};
std::optional<Span> Reconciliation(const SettingsWatch::Changes& changes, Clock::time_point from) {
  for (size_t i = 0; i + 1 < changes.size(); ++i)
    if (changes[i].first >= from && changes[i].second == "1" && changes[i + 1].second != "1" &&
        changes[i + 1].first - changes[i].first >= 2500ms)
      return Span{changes[i].first, changes[i + 1].first};
  return std::nullopt;
}

class ArchBuiltClientE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(arch_testing::BuiltClientHome::Built())) GTEST_SKIP() << "no built client";
    home_ = std::make_unique<arch_testing::BuiltClientHome>(dir_.path());
    ASSERT_TRUE(home_->ok) << home_->net->output();
    app_ = home_->app;
    program_ = home_->program;
    ArchLogSetFolder(program_);
    reg_ = std::make_unique<TPReg>(program_);
    reg_->Update([](ArchSettings& s) {
      s.Sync = true;
      s.Status = true;
    });
    reg_->SaveArchSettings();
  }
  void TearDown() override {
    if (home_) {
      home_->StopClient();
      if (HasFailure()) home_->Dump();
    }
    reg_.reset();
    home_.reset();
  }
  void StopClient() { home_->StopClient(); }
  bool StartClient() { return home_->StartClient(); }
  size_t Occurrences(const std::string& cp1251) const { return home_->Occurrences(cp1251); }
  bool ClientLogged(const std::string& cp1251) const { return home_->Logged(cp1251); }
  std::string ClientLog() const { return home_->Log(); }
  ArchThreadOptions Options() {
    ArchThreadOptions o;
    o.run = [this](const std::string& name) {
      std::lock_guard<std::mutex> lock(mu_);
      names_.push_back(name);
    };
    o.clientWaitMs = 90000;
    return o;
  }
  size_t Runs() {
    std::lock_guard<std::mutex> lock(mu_);
    return names_.size();
  }
  static void ManualRun(TArchThreads& t) {
    t.SetManualArchName("Синхр");
    t.SetArchFlag(true);
    t.RequestParamStop();
  }

  testing_support::TempDir dir_;
  std::unique_ptr<arch_testing::BuiltClientHome> home_;
  fs::path app_;
  fs::path program_;
  std::unique_ptr<TPReg> reg_;
  TimedWindow window_;
  std::mutex mu_;
  std::vector<std::string> names_;
};

TEST_F(ArchBuiltClientE2E, StartedWithRemoteSyncedOnceUpThenSyncedAtOnceWhileRunning) {
  ASSERT_FALSE(platform::find_window(common::kClientWindowTitle));
  // What the client's first activation checks before it asks for settings.
  for (const char* name : {"LastClientCont", "LastClientDN", "LastSPort"})
    EXPECT_NE(platform::Registry::get_string(platform::Hive::CurrentUser, common::kSettingsKey, name).value_or(""),
              "")
        << name;
  SettingsWatch watch;
  TArchThreads threads(*reg_, &window_, Options());
  threads.Start();

  // No client: Status "0", the client started, "arch:sync" once it is up.
  const auto first = Clock::now();
  ManualRun(threads);
  ASSERT_TRUE(Eventually([&] { return Runs() == 1; }, 120s));
  const pid_t pid = ProcessOf(fs::canonical(app_ / kClientProgram));
  ASSERT_GT(pid, 0);
  EXPECT_EQ(testing_support::read_file(fs::path("/proc") / std::to_string(pid) / "cmdline"),
            (app_ / kClientProgram).string() + '\0' + kRemoteSwitch + '\0');
  EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "cwd"), fs::canonical(app_));
  EXPECT_EQ(::getsid(pid), pid);  // a session of its own
  EXPECT_TRUE(ClientLogged("--remote]"));
  EXPECT_TRUE(ClientLogged("Готово к работе")) << ClientLog();

  const auto tried = window_.When("Попытка запуска Pelmora", first);
  const auto up = window_.When("Pelmora запущен", first);
  const auto sync_sent = window_.When("Запуск синхронизации Pelmora", first);
  const auto begun = window_.When("Начало архивации", first);
  ASSERT_TRUE(tried && up && sync_sent && begun);
  const auto status = watch.Status();
  const auto zero = ChangeTo(status, "0", first);
  ASSERT_TRUE(zero);
  EXPECT_LT(*zero, *up);  // written false while no client ran
  const auto one = ChangeTo(status, "1", *zero);
  ASSERT_TRUE(one);
  // The client marks its reconciliation on "arch:sync" in SynchIsRunning:
  // "arch:sync" came after its Status "1".
  const auto synch = Reconciliation(watch.Synch(), first);
  ASSERT_TRUE(synch);
  EXPECT_GE(synch->on, *sync_sent);
  EXPECT_LE(*one, synch->on);
  EXPECT_LT(synch->off, *begun);
  EXPECT_TRUE(ClientLogged("RecvMessage:arch:sync"));
  EXPECT_TRUE(ClientLogged("Запущен процесс синхронизации данных."));
  EXPECT_FALSE(ClientLogged("Синхронизация отложена"));

  // The client runs: "arch:sync" at once, the run begins about 1 s after the
  // send returned (the client ended its reconciliation inside the send).
  const auto second = Clock::now();
  ManualRun(threads);
  ASSERT_TRUE(Eventually([&] { return Runs() == 2; }, 60s));
  threads.Stop();
  EXPECT_FALSE(window_.When("Pelmora не запущен", second));
  EXPECT_FALSE(window_.When("Попытка запуска Pelmora", second));
  const auto sent_again = window_.When("Запуск синхронизации Pelmora", second);
  const auto begun_again = window_.When("Начало архивации", second);
  ASSERT_TRUE(sent_again && begun_again);
  EXPECT_LT(*sent_again - second, 1s);
  const auto synch_again = Reconciliation(watch.Synch(), *sent_again);
  ASSERT_TRUE(synch_again);
  ASSERT_LT(synch_again->off, *begun_again);
  // Five polls of 200 ms; the client clears SynchIsRunning just before its
  // handler returns.
  EXPECT_GE(*begun_again - synch_again->off, 950ms);
  EXPECT_LT(*begun_again - synch_again->off, 2500ms);
  EXPECT_FALSE(window_.When("Ожидание завершения синхронизации Pelmora", second));
  EXPECT_EQ(ProcessOf(fs::canonical(app_ / kClientProgram)), pid);  // the same client, not a second one
}

// A container like a run's, its root folder named `root` (Windows-1251).
fs::path ArchContainer(const fs::path& dir, const std::string& root) {
  const std::string db =
      arch_testing::ArchiveDatabaseBytes(dir / "scratch.qdb", platform::cp1251_to_utf8(root), 2);
  const fs::path out = dir / "containers" / "q.dat";
  arch_testing::ContainerBuilder()
      .Dir("\\data\\files\\")
      .Dir("\\data\\files\\Входящие\\")
      .File("\\data\\files\\Входящие\\a.txt", "letter")
      .Dir("\\data\\arch\\")
      .Database("\\data\\arch\\pelmora_arch_0001.qdb", db)
      .Save(out);
  return out;
}

class ArchConnectBuiltClientE2E : public ArchBuiltClientE2E {
 protected:
  TArchItem Item() {
    TArchItem item;
    item.path = platform::program_name(ArchContainer(dir_.path(), "Квартал: 2026"));
    item.section = 1;
    return item;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (const auto& r : arch_testing::SqlColumn(app_ / "data" / "db_pelmora.qdb",
                                                 "select archname || '|' || treename || '|' || use from arch_tbl"))
      rows.push_back(DbTextToProgram(r));
    return rows;
  }
  bool Connected(const std::string& name) {
    const ArchLists lists = LoadArchLists(program_, nullptr);
    bool listed_bold = false, attached = false;
    for (const auto& a : lists.all) listed_bold |= a.name == name && a.connected;
    for (const auto& a : lists.attached) attached |= a.name == name;
    return listed_bold && attached;
  }
  const std::string name_ = "Квартал. 2026";
  const std::string tree_ = "\\data\\arch\\pelmora_arch_0001.qdb";
  std::vector<std::string> boxes_;
  ArchMessageBox box_ = [this](std::string_view text) { boxes_.emplace_back(text); };
};

TEST_F(ArchConnectBuiltClientE2E, ConnectAndDisconnectWithTheClientRunning) {
  ASSERT_TRUE(StartClient()) << ClientLog();
  // The archive manager's window: the client answers it inside the send.
  arch_testing::RecordingEndpoint manager(common::kArchiverWindowTitle);
  ASSERT_TRUE(manager.ok());
  const auto before = Rows();
  const fs::path db = app_ / "data" / "arch" / "pelmora_arch_0001.qdb";

  ASSERT_TRUE(ConnectArch(program_, Item(), &window_, box_));
  // The nested reply came before the send returned, so the lists rebuilt
  // then already show the archive connected (bold in "Все архивы").
  auto frames = manager.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].second.substr(0, frames[0].second.find('\0')), "arch:load:ok");
  EXPECT_TRUE(Connected(name_));
  auto rows = Rows();
  ASSERT_EQ(rows.size(), before.size() + 1);
  EXPECT_EQ(rows.back(), name_ + "|" + tree_ + "|1");
  EXPECT_TRUE(fs::is_regular_file(db));
  EXPECT_TRUE(fs::is_regular_file(app_ / "data" / "files" / platform::cp1251_to_utf8(name_) /
                                  platform::cp1251_to_utf8("Входящие") / "a.txt"));
  // The client took the command and put the archive's node into its tree.
  EXPECT_TRUE(ClientLogged("RecvMessage:arch:load")) << ClientLog();
  EXPECT_TRUE(ClientLogged("Загружается архив: " + name_ + " " + tree_)) << ClientLog();
  EXPECT_FALSE(ClientLogged("LoadTreeSQL:300"));
  EXPECT_FALSE(ClientLogged("arch:load отклонена"));
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(window_.When("Ожидается отклик Pelmora"));

  DisconnectArch(program_, name_, &window_);
  frames = manager.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].second.substr(0, frames[1].second.find('\0')), "arch:delete:ok");
  EXPECT_EQ(Rows(), before);
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(app_ / "data" / "files" / platform::cp1251_to_utf8(name_)));
  EXPECT_FALSE(Connected(name_));
  EXPECT_TRUE(ClientLogged("Отключается архив: " + tree_ + " " + name_)) << ClientLog();
  EXPECT_FALSE(ClientLogged("arch:delete отклонена"));
}

TEST_F(ArchConnectBuiltClientE2E, ClientStoppedConnectShowsTheTreeAtStartAndDisconnectRemovesIt) {
  // The client's database is made by its first start.
  ASSERT_TRUE(StartClient()) << ClientLog();
  StopClient();
  ASSERT_FALSE(platform::find_window(common::kClientWindowTitle));
  const auto before = Rows();
  const fs::path db = app_ / "data" / "arch" / "pelmora_arch_0001.qdb";
  const std::string loaded = "Загрузка архива " + name_ + "(" + tree_ + ")";

  ASSERT_TRUE(ConnectArch(program_, Item(), &window_, box_));
  ASSERT_EQ(Rows().size(), before.size() + 1);
  EXPECT_EQ(Rows().back(), name_ + "|" + tree_ + "|1");
  EXPECT_TRUE(Connected(name_));
  // Its next start reads the row and loads the archive's tree.
  ASSERT_TRUE(StartClient()) << ClientLog();
  EXPECT_EQ(Occurrences(loaded), 1u) << ClientLog();
  EXPECT_FALSE(ClientLogged("LoadTreeSQL:300"));
  StopClient();

  DisconnectArch(program_, name_, &window_);
  EXPECT_EQ(Rows(), before);
  EXPECT_FALSE(fs::exists(db));
  EXPECT_FALSE(fs::exists(app_ / "data" / "files" / platform::cp1251_to_utf8(name_)));
  EXPECT_TRUE(window_.When("Pelmora не запущено, архив будет отключен удаленно"));
  // The next start shows no archive tree.
  const size_t ready = Occurrences("Готово к работе");
  ASSERT_TRUE(StartClient()) << ClientLog();
  EXPECT_GT(Occurrences("Готово к работе"), ready);
  EXPECT_EQ(Occurrences(loaded), 1u) << ClientLog();
  EXPECT_FALSE(ClientLogged("не доступен по адресу"));
}

}  // namespace
}  // namespace archiver
