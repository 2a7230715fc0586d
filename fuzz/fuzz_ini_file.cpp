// The INI reader on arbitrary text: look-ups, a write and the rewritten text,
// which must parse back to the same entries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::IniDocument doc = platform::IniDocument::parse(text);
  for (const auto& section : doc.sections())
    for (const auto& key : doc.keys(section)) (void)doc.get(section, key);
  doc.set("Fuzz", "Key", "Value");
  platform::IniDocument again = platform::IniDocument::parse(doc.text());
  if (again.get("fuzz", "key") != "Value") std::abort();
  for (const auto& section : doc.sections())
    if (again.entries(section) != doc.entries(section)) std::abort();
  return 0;
}
