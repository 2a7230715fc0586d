#include "platform/version_note.h"

#include <dlfcn.h>
#include <string.h>

#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace platform {

std::optional<VersionNote> read_version_note(const fs::path& file) {
  // A folder opens as a stream too, with a nonsense size.
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  // Read in one piece and searched with memmem: modules are tens of
  // megabytes in debug builds, and the library reads three files at load.
  const std::streamoff size = in.tellg();
  if (size <= 0) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return std::nullopt;
  static constexpr std::string_view kMagic = "\x01PELMORA-VERSION-NOTE\x01";
  auto find_magic = [&](size_t from) -> size_t {
    if (from >= bytes.size()) return std::string::npos;
    const void* hit = memmem(bytes.data() + from, bytes.size() - from, kMagic.data(), kMagic.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - bytes.data()) : std::string::npos;
  };
  size_t at = find_magic(0);
  while (at != std::string::npos) {
    size_t v = at + kMagic.size();
    size_t v_end = bytes.find('\x01', v);
    size_t d_end = v_end == std::string::npos ? v_end : bytes.find('\x01', v_end + 1);
    if (d_end != std::string::npos && v_end - v < 32 && d_end - v_end < 256 &&
        bytes.find('\0', v) > d_end) {
      return VersionNote{bytes.substr(v, v_end - v), bytes.substr(v_end + 1, d_end - v_end - 1)};
    }
    at = find_magic(at + 1);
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
