// Test world of the provider binding: both registry hives in a temporary
// folder with "Image Path" naming the built provider, and a copy of the test
// PKI's containers as the container root.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gateway/csp_binding.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "tools/test-pki/testing/pki_folder.h"

namespace csp_testing {

namespace fs = std::filesystem;

inline fs::path built_provider() { return testing_support::app_dir() / "lib" / "softcsp.so"; }

class CspWorld {
 public:
  CspWorld() : root_(CSP_ROOT_ENV, (dir_.path() / "containers").string()) {
    UnloadCspModuleForTests();
    pki = pki_testing::shared_pki(dir_.path() / "containers");
    containers = dir_.path() / "containers";
    set_image_path(built_provider().string());
  }
  ~CspWorld() { UnloadCspModuleForTests(); }
  CspWorld(const CspWorld&) = delete;
  CspWorld& operator=(const CspWorld&) = delete;

  static void set_image_path(const std::string& path) {
    ASSERT_TRUE(platform::Registry::set_string(platform::Hive::LocalMachine, CSP_REGISTRY_KEY,
                                               CSP_REGISTRY_PATH_VALUE, path));
  }
  const fs::path& dir() const { return dir_.path(); }

  fs::path pki;
  fs::path containers;

 private:
  testing_support::ScopedRegistry registry_;
  testing_support::TempDir dir_;
  testing_support::ScopedEnv root_;
};

}  // namespace csp_testing
