// Inside the settings object: the values of one key as read at once, and
// the registry text forms. Not for other parts of the client.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/settings.h"
#include "platform/registry.h"

struct TPReg::KeyValues {
  std::string key;     // the full key path, ending with "\"
  std::string prefix;  // "" or the subkey ("MainForm\") for the names in known_
  std::vector<std::pair<std::string, platform::RegValue>> values;

  // Reads the key, creating it when missing.
  static KeyValues Open(std::string_view subkey);
  // A string value that fits the 1024-byte read buffer; null otherwise.
  const std::string* Text(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Mark(std::string_view name);
};

namespace settings_text {

// Today's date as "yyyy.mm.dd" (the date filter's start value).
std::string Today();

// The leading decimal number of a text (optional sign), 0 without one.
int LeadingInt(std::string_view text);
inline std::string Flag(bool b) { return b ? "1" : "0"; }
// "subkey\name" folded to lower case.
std::string KnownName(std::string_view prefix, std::string_view name);
// The Windows error code of the last failed registry call, else 300.
unsigned LastRegistryError();

}  // namespace settings_text
