// A temporary folder for a fuzzer's run, removed with its contents when the
// process exits, so bounded runs leave nothing behind.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_support {

inline std::string& temp_dir_holder() {
  static std::string path;
  return path;
}

// Made once per process; empty when it cannot be made.
inline const std::string& temp_dir() {
  std::string& path = temp_dir_holder();
  if (path.empty()) {
    char name[] = "/tmp/quenby-fuzz-XXXXXX";
    if (!mkdtemp(name)) return path;
    path = name;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(temp_dir_holder(), ec);
    });
  }
  return path;
}

}  // namespace fuzz_support
