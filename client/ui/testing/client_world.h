// A client run in a temporary application folder for the window's tests:
// its own registry hives, lock folder and runtime folder, lib/ linked to the
// build's modules (optionally without the library), and boxes answered by a
// scripted prompter.
#pragma once
#include <ctime>
#include <filesystem>
#include <string>

#include "exchange/headless_ui.h"
#include "foundation/code_pages.h"
#include "platform/clock.h"
#include "platform/testing/test_support.h"
#include "ui/qt_prompter.h"

namespace client_testing {

namespace fs = std::filesystem;

class ClientWorld {
 public:
  explicit ClientWorld(bool with_library = true)
      : app_env_("PELMORA_APP_DIR", (dir_.path() / "app").string()),
        lock_env_("PELMORA_LOCK_DIR", (dir_.path() / "locks").string()),
        runtime_env_("PELMORA_RUNTIME_DIR", (dir_.path() / "run").string()) {
    fs::create_directories(app() / "lib");
    fs::create_directories(dir_.path() / "locks");
    fs::create_directories(dir_.path() / "run");
    fs::permissions(dir_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    for (const auto& entry : fs::directory_iterator(testing_support::binary_dir() / "app" / "lib")) {
      const std::string name = entry.path().filename().string();
      if (!with_library && name == "libquenby.so") continue;
      fs::create_symlink(fs::absolute(entry.path()), app() / "lib" / name);
    }
    SetAppPrompter(&prompter);
  }
  ~ClientWorld() { SetAppPrompter(nullptr); }
  ClientWorld(const ClientWorld&) = delete;
  ClientWorld& operator=(const ClientWorld&) = delete;

  fs::path app() const { return dir_.path() / "app"; }
  fs::path root() const { return dir_.path(); }

  // The day log of the work folder (the application folder here).
  std::string Log() const {
    std::tm tm{};
    platform::local_time(platform::now_seconds(), tm);
    char day[40];
    std::snprintf(day, sizeof day, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return testing_support::read_file(app() / "data" / "logs" / day / "Pelmora 5" / "Pelmora 5.txt");
  }
  // The log is UTF-8; texts are given in the programs' Windows-1251.
  bool Logged(const std::string& cp1251) const { return Log().find(Cp1251ToUtf8(cp1251)) != std::string::npos; }

  TScriptedPrompter prompter;

 private:
  testing_support::TempDir dir_;
  testing_support::ScopedRegistry registry_;
  testing_support::ScopedEnv app_env_, lock_env_, runtime_env_;
};

}  // namespace client_testing
