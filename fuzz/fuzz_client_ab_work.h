// A work folder for the address-book fuzzers: made once per process and set
// as the settings' workDir.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/settings.h"

inline std::filesystem::path FuzzAbWorkFolder() {
  static const std::filesystem::path dir = [] {
    char templ[] = "/tmp/fuzz_ab_XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made) std::abort();
    // The settings object reads its registry and application folder: both
    // stay inside the fuzzer's folder.
    const std::string base(made);
    for (const char* sub : {"/user", "/machine", "/app"}) std::filesystem::create_directories(base + sub);
    setenv("PELMORA_REGISTRY_ROOT", (base + "/user").c_str(), 1);
    setenv("PELMORA_MACHINE_REGISTRY_ROOT", (base + "/machine").c_str(), 1);
    setenv("PELMORA_APP_DIR", (base + "/app").c_str(), 1);
    // Made before the settings object, so removed after its last save.
    struct Cleanup {
      std::string folder;
      ~Cleanup() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
      }
    };
    static Cleanup cleanup{base};
    static TPReg reg;
    reg.workDir = std::string(made) + "\\";
    PReg = &reg;
    std::filesystem::create_directories(std::filesystem::path(made) / "data");
    return std::filesystem::path(made);
  }();
  return dir;
}

inline void FuzzAbWrite(const std::filesystem::path& p, const uint8_t* data, size_t size) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                               static_cast<std::streamsize>(size));
}
