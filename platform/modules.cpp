/*
 * Turns the Windows module names used by the programs into Linux files below the application
 * folder, loads them with dlopen and binds their symbols by name. A Module owns one dlopen handle:
 * loading and move assignment drop the old handle first, and a failed bind drops the current one.
 * Pointers taken from a module are valid only while it stays loaded.
 */
#include "platform/modules.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>

#include "platform/paths.h"

namespace platform {
namespace {

struct NameMap {
  const char* windows;
  const char* linux_name;
};

// Windows module names the programs use, and the files that stand for them.
constexpr NameMap kModuleNames[] = {
    {"libquenby.dll", "libquenby.so"}, {"sqlite3.dll", "libsqlite3.so.0"},
    {"zlib1.dll", "libz.so.1"},        {"libeay32.dll", "libcrypto.so.3"},
    {"ssleay32.dll", "libssl.so.3"},   {"libcrypto.dll", "libcrypto.so.3"},
    {"libssl.dll", "libssl.so.3"},     {"sasl.dll", "libsasl2.so.2"},
    {"libsasl.dll", "libsasl2.so.2"},  {"wlogger.srv", "wlogger.srv"},
};

bool iequals(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal takes no end for b and would read past a shorter
  // one. The casts keep bytes from 0x80 up from reaching tolower as negative numbers.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// dlopen gives only a text; the loaders' callers expect the Windows codes.
int load_error_code(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return 126;
  // The file itself exists by now, so this text means that a library it depends on was not found.
  if (text.find("cannot open shared object file") != std::string::npos) return 126;
  if (text.find("undefined symbol") != std::string::npos) return 127;
  return 193;
}

}  // namespace

std::string linux_module_name(std::string_view windows_name) {
  for (const NameMap& m : kModuleNames)
    if (iequals(windows_name, m.windows)) return m.linux_name;
  return std::string(windows_name);
}

// Only the part after the last separator is mapped: "lib\libquenby.dll" splits into "lib" and
// "libquenby.dll" and gives lib/libquenby.so below app_dir(). Without a separator the folder is
// empty and join_path returns the base unchanged.
std::filesystem::path module_path(std::string_view program_path) {
  std::string p(program_path);
  size_t slash = p.find_last_of("\\/");
  std::string dir = slash == std::string::npos ? "" : p.substr(0, slash);
  std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
  return join_path(join_path(app_dir(), dir), linux_module_name(file));
}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    unload();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool Module::load(const std::filesystem::path& path) {
  unload();
  // dlopen searches the library folders for a name without a slash and takes other relative paths
  // from the current folder; this test rules out both.
  if (!path.is_absolute()) {
    error_ = "module path is not absolute: " + path.string();
    error_code_ = 126;
    return false;
  }
  // RTLD_NOW makes an unresolved function fail here, where it can become code 127, and not at its
  // first call. RTLD_LOCAL keeps the module's symbols out of the lookups of modules loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  error_code_ = 0;
  if (!handle_) {
    // dlerror clears its text when read, so it is read once and the stored copy is used for the
    // code.
    error_ = dlerror();
    error_code_ = load_error_code(path, error_);
  }
  return handle_ != nullptr;
}

bool Module::load_system(const std::string& soname) {
  unload();
  if (soname.find('/') != std::string::npos) return load(soname);
  handle_ = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = dlerror();
  return handle_ != nullptr;
}

void Module::unload() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* Module::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

int Module::bind(std::span<const char* const> names, std::span<void**> slots) {
  size_t n = std::min(names.size(), slots.size());
  for (size_t i = 0; i < n; ++i) {
    *slots[i] = symbol(names[i]);
    if (!*slots[i]) {
      error_ = std::string("missing name: ") + names[i];
      // Slots filled before the missing name would point into an unloaded module, so they are
      // cleared along with the rest.
      for (size_t k = 0; k < n; ++k) *slots[k] = nullptr;
      unload();
      return static_cast<int>(i + 1);
    }
  }
  return 0;
}

}  // namespace platform
