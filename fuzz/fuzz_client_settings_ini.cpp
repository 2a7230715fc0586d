// The settings import's INI file on arbitrary text: its sections go into a
// registry hive of the run's own. A section the import admits must name the
// settings key or a key below it, and no key may be made outside it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/settings_keys.h"
#include "exchange/settings_transfer.h"
#include "fuzz_temp_dir.h"
#include "platform/ini_file.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

// p is folder or lies below it, part by part.
bool Below(const fs::path& p, const fs::path& folder) {
  const fs::path a = p.lexically_normal(), b = folder.lexically_normal();
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) break;  // the trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& base = fuzz_support::temp_dir();
  if (base.empty()) return 0;
  static const bool hive_set = [&] { return ::setenv("PELMORA_REGISTRY_ROOT", (base + "/hive").c_str(), 1) == 0; }();
  if (!hive_set) return 0;
  const fs::path hive = platform::Registry::hive_root(platform::Hive::CurrentUser);
  const fs::path settings = platform::Registry::key_folder(platform::Hive::CurrentUser, common::kSettingsKey);
  std::error_code ec;
  fs::remove_all(hive, ec);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& section : platform::IniDocument::parse(text).sections())
    if (SettingsSectionAllowed(section) &&
        !Below(platform::Registry::key_folder(platform::Hive::CurrentUser, section), settings))
      std::abort();
  (void)WriteIniToRegistry(text);

  // Every key folder made is the settings key's, one of its parents' or one
  // below it.
  for (fs::recursive_directory_iterator it(hive, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory() && !Below(it->path(), settings) && !Below(settings, it->path())) std::abort();
  return 0;
}
