// The registry stand-in's values file of a key, as another process (or a
// damaged disk) may have left it: read, enumerated, and changed once, which
// reads it again under the lock and writes it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_temp_dir.h"
#include "platform/registry.h"

namespace {

constexpr const char kKey[] = "Software\\Fuzz";
std::filesystem::path g_values;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& dir = fuzz_support::temp_dir();
  if (dir.empty()) std::abort();
  setenv("PELMORA_REGISTRY_ROOT", dir.c_str(), 1);
  if (!platform::Registry::set_dword(platform::Hive::CurrentUser, kKey, "made", 1)) std::abort();
  g_values = platform::Registry::key_folder(platform::Hive::CurrentUser, kKey) / "values";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  {
    std::ofstream out(g_values, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  using platform::Hive;
  using platform::Registry;
  for (const auto& [name, value] : Registry::values(Hive::CurrentUser, kKey)) {
    (void)Registry::get_dword(Hive::CurrentUser, kKey, name);
    (void)Registry::get_string(Hive::CurrentUser, kKey, name);
    (void)value;
  }
  (void)Registry::subkeys(Hive::CurrentUser, kKey);
  // A change keeps every other value: what reads back is what was there.
  const auto before = Registry::values(Hive::CurrentUser, kKey);
  if (Registry::set_dword(Hive::CurrentUser, kKey, "fuzz-written", 7)) {
    const auto after = Registry::values(Hive::CurrentUser, kKey);
    for (const auto& [name, value] : before) {
      if (name == "fuzz-written") continue;
      bool kept = false;
      for (const auto& [n, v] : after) kept = kept || (n == name && v.data == value.data && v.type == value.type);
      if (!kept) __builtin_trap();
    }
  }
  return 0;
}
