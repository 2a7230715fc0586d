// Helpers shared by the tests: temporary folders, environment overrides,
// source and build locations, free ports and child programs.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Both registry hives in a temporary folder for the life of the object.
class ScopedRegistry {
 public:
  ScopedRegistry();
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv user_;
  ScopedEnv machine_;
};

std::filesystem::path source_dir();  // the checkout
std::filesystem::path binary_dir();  // the build folder
std::filesystem::path app_dir();     // build/app

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// Runs a program (no shell) and returns its exit code, or -1; output is
// captured into *out when given. The run is bounded by timeout_s.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr, int timeout_s = 60,
                const std::string& stdin_data = {});

// True when an executable of this name is on PATH.
bool have_program(const std::string& name);

// True when QUENBY_REQUIRE_PEERS is set to a value other than "0" (./test.sh
// sets it): there the install step must have provided every peer program.
bool peers_required();

}  // namespace testing_support

// Ends a test whose peer program is missing: a skip on a developer's
// machine, a failure where peers are required, so a broken install step
// never passes unseen. Used as `if (!found) QUENBY_PEER_MISSING() << "why";`.
#define QUENBY_PEER_MISSING()                                                                              \
  return ::testing::internal::AssertHelper(::testing_support::peers_required()                             \
                                               ? ::testing::TestPartResult::kFatalFailure                  \
                                               : ::testing::TestPartResult::kSkip,                         \
                                           __FILE__, __LINE__, "a peer program is missing") =               \
             ::testing::Message()

namespace testing_support {

}  // namespace testing_support
