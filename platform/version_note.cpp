#include "platform/version_note.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <string_view>

namespace fs = std::filesystem;

namespace platform {

std::optional<VersionNote> read_version_note(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static constexpr std::string_view kMagic = "\x01PELMORA-VERSION-NOTE\x01";
  size_t at = bytes.find(kMagic);
  while (at != std::string::npos) {
    size_t v = at + kMagic.size();
    size_t v_end = bytes.find('\x01', v);
    size_t d_end = v_end == std::string::npos ? v_end : bytes.find('\x01', v_end + 1);
    if (d_end != std::string::npos && v_end - v < 32 && d_end - v_end < 256 &&
        bytes.find('\0', v) > d_end) {
      return VersionNote{bytes.substr(v, v_end - v), bytes.substr(v_end + 1, d_end - v_end - 1)};
    }
    at = bytes.find(kMagic, at + 1);
  }
  return std::nullopt;
}

fs::path self_executable() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

fs::path module_file_of(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  fs::path p = fs::absolute(info.dli_fname, ec);
  return p;
}

}  // namespace platform
