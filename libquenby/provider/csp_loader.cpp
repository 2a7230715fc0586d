#include "provider/csp_loader.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/registry.h"
#include "core/unload_list.h"

namespace quenby {
namespace {

// ProviderLoadLock and what it guards. The entry points are read without
// the lock once loaded: they never change while the module stays loaded.
struct ProviderModule {
  std::mutex lock;
  platform::Module module;
  CspEntryPoints fn;
  bool loaded = false;
};

ProviderModule& provider() {
  static ProviderModule* p = freed_at_unload(new ProviderModule);  // unloads the provider with the library
  return *p;
}

}  // namespace

// A path from the registry is absolute in every installation we make; a
// relative one is taken below the application folder, never the current
// directory.
std::filesystem::path csp_module_file(const char* path) {
  std::filesystem::path p(path);
  if (p.is_absolute()) return p;
  return platform::module_path(path);
}

int csp_read_image_path(char* buffer) {
  if (!buffer) return 1;
  std::memset(buffer, 0, kCspImagePathSize);
  // Windows keeps a plain, a 32-bit and a 64-bit view of this key; the
  // registry here has one.
  std::optional<platform::RegValue> v =
      platform::Registry::get(platform::Hive::LocalMachine, CSP_REGISTRY_KEY, CSP_REGISTRY_PATH_VALUE);
  if (!v) return 1;
  std::string data = v->data;
  while (!data.empty() && data.back() == '\0') data.pop_back();
  // The value is read into 255 bytes with its terminator; a longer one
  // cannot be read at all.
  if (data.size() >= kCspImagePathSize) return 1;
  std::memcpy(buffer, data.data(), data.size());
  return buffer[0] != '\0' ? 0 : 1;
}

int csp_load_module(const char* path) {
  ProviderModule& p = provider();
  std::lock_guard guard(p.lock);
  if (p.loaded) return 0;
  char registry_path[kCspImagePathSize];
  const char* chosen = path && *path ? path : nullptr;
  if (!chosen) {
    if (csp_read_image_path(registry_path) != 0) return kCspNoPath;
    chosen = registry_path;
  }
  if (!p.module.load(csp_module_file(chosen))) return kCspLoadFailed;

  static const char* const names[] = {
#define QUENBY_CSP_NAME(pos, name) #name,
      CSP_ENTRY_POINTS(QUENBY_CSP_NAME)
#undef QUENBY_CSP_NAME
  };
  CspEntryPoints fn;
  void** slots[] = {
#define QUENBY_CSP_ADDR(pos, name) reinterpret_cast<void**>(&fn.name),
      CSP_ENTRY_POINTS(QUENBY_CSP_ADDR)
#undef QUENBY_CSP_ADDR
  };
  static_assert(std::size(names) == 25 && std::size(slots) == 25);
  // bind() frees the module again when a name is missing.
  if (int missing = p.module.bind(names, slots)) return missing;
  p.fn = fn;
  p.loaded = true;
  return 0;
}

const CspEntryPoints& csp_entry_points() { return provider().fn; }

bool csp_module_loaded() {
  ProviderModule& p = provider();
  std::lock_guard guard(p.lock);
  return p.loaded;
}

void csp_unload_module() {
  ProviderModule& p = provider();
  std::lock_guard guard(p.lock);
  p.fn = CspEntryPoints{};
  p.loaded = false;
  p.module.unload();
}

unsigned csp_provider_error(csp_prov_t context) {
  // Read the platform's word first: a failing call below may change it.
  const unsigned platform_error = platform::last_error();
  const CspEntryPoints& fn = csp_entry_points();
  uint32_t word = 0;
  uint32_t len = sizeof word;
  if (fn.CPGetProvParam && fn.CPGetProvParam(context, CSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&word), &len, 0) &&
      len == sizeof word)
    return word;
  return platform_error;
}

int64_t csp_provider_error_word() {
  const CspEntryPoints& fn = csp_entry_points();
  uint32_t word = 0;
  uint32_t len = sizeof word;
  if (!fn.CPGetProvParam || !fn.CPGetProvParam(0, CSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&word), &len, 0) ||
      len != sizeof word)
    return -1;
  return word;
}

}  // namespace quenby
