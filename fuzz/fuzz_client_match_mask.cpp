// MatchMask on any mask and text (run with -timeout to catch blow-ups): the
// first byte splits the input; "!" inversion must negate exactly.
#include <cstdlib>
#include <string>
#include <string_view>

#include "rules/filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = std::min<size_t>(data[0], rest.size());
  const std::string_view mask = rest.substr(0, split);
  const std::string_view text = rest.substr(split);
  const bool plain = TFiltrRules::MatchMask(text, mask);
  if (mask.empty() || mask.front() != '!') {
    if (TFiltrRules::MatchMask(text, "!" + std::string(mask)) == plain) std::abort();
  }
  return 0;
}
