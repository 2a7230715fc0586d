// Test helpers of the address book: a work folder set as the settings'
// workDir, and byte builders for hand-made record files.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/settings.h"
#include "platform/testing/test_support.h"

namespace ab_testing {

inline std::string i32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                     static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
}
inline std::string str(std::string_view s) { return i32(static_cast<int32_t>(s.size())) + std::string(s); }
inline std::string abrec(std::string_view name, std::string_view dn, std::string_view info, int32_t group_id,
                         int32_t id, int32_t state = 0) {
  return str(name) + str(dn) + str(info) + i32(group_id) + i32(id) + i32(state);
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh work folder, registry and application folder for the life of
// the object, with a settings object on them set in PReg.
class WorkFolder {
 public:
  WorkFolder() : saved_(PReg) {
    reg_.workDir = dir_.path().string() + "\\";
    PReg = &reg_;
  }
  ~WorkFolder() { PReg = saved_; }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  std::filesystem::path data(const std::string& name) const { return dir_.path() / "data" / name; }
  const std::filesystem::path& path() const { return dir_.path(); }
  TPReg& reg() { return reg_; }

 private:
  testing_support::ScopedRegistry registry_;
  testing_support::TempDir dir_;
  testing_support::TempDir app_;
  testing_support::ScopedEnv app_env_{"PELMORA_APP_DIR", app_.path().string()};
  TPReg reg_;
  TPReg* saved_;
};

}  // namespace ab_testing
