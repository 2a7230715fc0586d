// The text confirmation parser: the body of a confirmation package from
// another client. Whatever it accepts keeps its bounds, and the body it
// would write for the same values parses back to them.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "exchange/confirmations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kConfirmationMemberMax) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<TTextConfirmation> got = ParseConfirmationText(body);
  if (!got) return 0;
  if (got->referens.empty() || got->referens.size() > kConfirmationReferensMax || got->party.empty() ||
      got->party.size() > kConfirmationPartyMax)
    std::abort();
  if (got->party.find('\n') != std::string::npos || got->referens.find('\n') != std::string::npos) std::abort();
  // A party ending in ";" (two were given) or in CR cannot come back unchanged.
  if (got->party.back() == ';' || got->party.back() == '\r' || got->referens.back() == '\r') return 0;
  const std::optional<TTextConfirmation> again =
      ParseConfirmationText(ConfirmationBody(got->party, "2026.01.02", "03:04:05", got->referens, got->timestamp));
  if (!again || again->party != got->party || again->referens != got->referens ||
      again->timestamp != got->timestamp)
    std::abort();
  return 0;
}
