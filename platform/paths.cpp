/*
 * Converts between the programs' Windows-1251 paths with "\" and UTF-8 disk paths, and finds the
 * application and runtime folders. An environment variable that is set but empty counts as unset.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/cp1251.h"

namespace fs = std::filesystem;

namespace platform {

fs::path disk_path(std::string_view cp1251) { return fs::path(cp1251_to_utf8(cp1251)); }

std::string program_name(const fs::path& disk) { return utf8_to_cp1251(disk.string()); }

fs::path store_disk_path(std::string_view cp1251) {
  std::string s = cp1251_to_utf8(cp1251);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string program_folder(const fs::path& disk) {
  std::string s = utf8_to_cp1251(disk.string());
  std::replace(s.begin(), s.end(), '/', '\\');
  // The "\" is added only if missing, so "/a" and "/a/" both give "\a\".
  if (s.empty() || s.back() != '\\') s += '\\';
  return s;
}

fs::path join_path(const fs::path& base, std::string_view rel) {
  std::string r = cp1251_to_utf8(rel);
  for (char& c : r)
    if (c == '\\') c = '/';
  // Leading slashes are cut because the path operator "/" drops the base when its right side is
  // absolute.
  size_t start = r.find_first_not_of('/');
  if (start == std::string::npos) return base;
  return base / r.substr(start);
}

bool is_single_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // As unsigned values, Cyrillic bytes such as 0xCF lie above 0x20 and pass; as signed char they
  // would count as control bytes.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

fs::path app_dir() {
  if (const char* env = std::getenv("PELMORA_APP_DIR"); env && *env) return fs::path(env);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

fs::path runtime_dir() {
  if (const char* env = std::getenv("PELMORA_RUNTIME_DIR"); env && *env) return fs::path(env);
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return fs::path(xdg) / "pelmora";
  return fs::path("/tmp") / ("pelmora-" + std::to_string(getuid()));
}

bool make_private_dirs(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  // Parents are made first, going up until a folder exists. The root is its own parent, which ends
  // the climb.
  if (dir.has_parent_path() && dir.parent_path() != dir && !make_private_dirs(dir.parent_path(), mode))
    return false;
  // EEXIST may come from another process or from a plain file of that name; the last check tells
  // them apart.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
  return fs::is_directory(dir, ec);
}

}  // namespace platform
