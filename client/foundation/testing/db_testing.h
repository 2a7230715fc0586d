// Test helpers of the message database: a settings object whose application
// folder is the build's and whose work folder is temporary, and the texts
// of the log lines written meanwhile.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "foundation/testing/logger_testing.h"
#include "platform/testing/test_support.h"

namespace db_testing {

class DbWorld {
 public:
  // app_dir: the application folder the bindings load from (the build's
  // by default).
  explicit DbWorld(const std::filesystem::path& app_dir = testing_support::app_dir());
  ~DbWorld();

  const std::filesystem::path& work() const { return dir_.path(); }
  std::filesystem::path db_path(const std::string& rel) const;  // "data\x.qdb" on disk
  TPReg& reg() { return reg_; }

  // The texts of the lines logged since the start or the last clear, without
  // their date.
  std::vector<std::string> lines() const;
  void clear() { capture_.clear(); }

 private:
  testing_support::TempDir dir_;
  testing_support::ScopedRegistry registry_;  // the settings object's hive
  TPReg reg_;
  TPReg* old_reg_;
  logger_testing::FixedLogWorld log_world_;
  logger_testing::CapturingLogger capture_;
};

// Runs the sqlite3 command line on a database with a script on its input;
// returns what it printed. Fails the test when it does not end with 0.
std::string sqlite3_cli(const std::filesystem::path& db, const std::string& script);

// The path of a stub library built beside the tests (tests/stub_modules).
std::filesystem::path stub_module(const std::string& name);

// An application folder whose lib/<linux_name> is a link to target.
void link_module(const std::filesystem::path& app_dir, const std::string& linux_name,
                 const std::filesystem::path& target);

}  // namespace db_testing
