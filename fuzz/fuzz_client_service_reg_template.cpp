// The registry template of the centre's update reply: its conversion to
// settings-file text, the sections read from it and the settings-key check
// of each section's path.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/settings_keys.h"
#include "exchange/service_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> ini = RegTemplateToIni(bytes);
  if (ini && ini->find('"') != std::string::npos) std::abort();
  for (const TRegSection& s : ReadRegSections(ini ? std::string_view(*ini) : bytes)) {
    if (!InsideSettingsKey(s.path)) continue;
    // Inside: the key itself, then nothing that could climb out of it.
    const std::string_view key(common::kSettingsKey);
    if (s.path.size() + 1 < key.size()) std::abort();
    for (size_t at = 0; at <= s.path.size();) {
      const size_t end = std::min(s.path.find('\\', at), s.path.size());
      if (std::string_view(s.path).substr(at, end - at) == "..") std::abort();
      at = end + 1;
    }
    for (const auto& [name, value] : s.values) (void)SecretRegValue(name), (void)SealedRegValue(name), (void)value;
  }
  return 0;
}
