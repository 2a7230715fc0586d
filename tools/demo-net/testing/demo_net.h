// The demonstration network (build/bin/demo-net) for peer and end-to-end
// tests: brought up in a folder of the test on the shared test PKI, its
// environments read back, stopped by its PIDs when the object goes.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"
#include "tools/test-pki/testing/pki_folder.h"

namespace demo_net_testing {

namespace fs = std::filesystem;

using Environment = std::map<std::string, std::string>;

// "NAME=value" lines.
inline Environment read_environment(const fs::path& file) {
  Environment env;
  std::istringstream in(testing_support::read_file(file));
  for (std::string line; std::getline(in, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos && eq > 0)
      env[line.substr(0, eq)] = line.substr(eq + 1);
  return env;
}

class DemoNetwork {
 public:
  // Brings the network up in `base` (made afresh); servers stop by
  // themselves after max_run_s at the latest. ok() tells whether it came up.
  explicit DemoNetwork(const fs::path& base, int max_run_s = 300) : base_(base) {
    const fs::path pki = shared_pki();
    if (pki.empty()) {
      output_ = "the test PKI could not be made";
      return;
    }
    ok_ = testing_support::run_program({script_.string(), "up", base_.string(), "--pki", pki.string(), "--max-run",
                                        std::to_string(max_run_s)},
                                       &output_, 120) == 0;
    if (!ok_) return;
    network_ = read_environment(base_ / "network.env");
    for (const char* user : {"alice", "bob", "centre"})
      users_[user] = read_environment(base_ / (std::string(user) + ".env"));
  }
  ~DemoNetwork() { down(); }
  DemoNetwork(const DemoNetwork&) = delete;
  DemoNetwork& operator=(const DemoNetwork&) = delete;

  // Stops every server of the network (again: nothing happens); what the
  // script printed.
  std::string down() {
    std::string out;
    testing_support::run_program({script_.string(), "down", base_.string()}, &out, 30);
    return out;
  }

  bool ok() const { return ok_; }
  // What the script printed (the reason when it failed).
  const std::string& output() const { return output_; }
  const fs::path& base() const { return base_; }
  // DEMO_STORE_PORT, DEMO_DIRECTORY_PORT, DEMO_ORG_ADDRESS, DEMO_PKI, ...
  std::string network(const std::string& name) const {
    auto it = network_.find(name);
    return it == network_.end() ? std::string() : it->second;
  }
  // alice, bob or centre.
  const Environment& user(const std::string& name) const { return users_.at(name); }

  // The user's environment (PELMORA_*) for the life of the result.
  std::vector<std::unique_ptr<testing_support::ScopedEnv>> as(const std::string& name) const {
    std::vector<std::unique_ptr<testing_support::ScopedEnv>> scope;
    for (const auto& [key, value] : user(name))
      scope.push_back(std::make_unique<testing_support::ScopedEnv>(key.c_str(), value));
    return scope;
  }

 private:
  // The PKI of the build folder, made with the build's provider settings.
  static fs::path shared_pki() {
    testing_support::TempDir scratch;
    pki_testing::ProviderEnv env(scratch.path());
    return pki_testing::shared_pki();
  }

  fs::path base_;
  // Found once: the users' environments move the application folder.
  fs::path script_ = testing_support::binary_dir() / "bin" / "demo-net";
  bool ok_ = false;
  std::string output_;
  Environment network_;
  std::map<std::string, Environment> users_;
};

}  // namespace demo_net_testing
