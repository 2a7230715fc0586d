/*
 * Gives a database test its own settings object on a temporary work folder, swapped into the
 * global PReg for the life of a DbWorld, while the log is captured in memory. Free helpers run the
 * sqlite3 command line and find or link module libraries.
 */
#include "foundation/testing/db_testing.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace fs = std::filesystem;

namespace db_testing {

DbWorld::DbWorld(const fs::path& app_dir) : old_reg_(PReg) {
  reg_.appDir = platform::program_name(app_dir) + "/";
  reg_.workDir = platform::program_name(dir_.path()) + "/";
  reg_.DBG = true;
  fs::create_directories(dir_.path() / "data");
  log_world_.settings.work_dir = reg_.workDir;
  log_world_.settings.debug = true;
  PReg = &reg_;
}

// Puts the former settings object back before reg_ is destroyed, so PReg does not point at a dead
// member.
DbWorld::~DbWorld() { PReg = old_reg_; }

fs::path DbWorld::db_path(const std::string& rel) const { return platform::join_path(dir_.path(), rel); }

std::vector<std::string> DbWorld::lines() const {
  std::vector<std::string> out;
  for (const auto& view : capture_.views()) {
    // Drops 10 date characters and a space: "2026-12-16 Found x" becomes "Found x". Shorter texts
    // stay whole.
    std::string text(view.text);
    // The logger dates every text: "yyyy-mm-dd ".
    out.push_back(text.size() >= 11 ? text.substr(11) : text);
  }
  return out;
}

std::string sqlite3_cli(const fs::path& db, const std::string& script) {
  std::string out;
  int rc = testing_support::run_program({"sqlite3", "-batch", db.string()}, &out, 120, script);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

fs::path stub_module(const std::string& name) {
  return testing_support::binary_dir() / "tests" / "stub_modules" / (name + ".so");
}

void link_module(const fs::path& app_dir, const std::string& linux_name, const fs::path& target) {
  fs::create_directories(app_dir / "lib");
  fs::create_symlink(target, app_dir / "lib" / linux_name);
}

}  // namespace db_testing
