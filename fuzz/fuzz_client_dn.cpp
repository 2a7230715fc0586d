// The client's DN helpers on arbitrary text: the parser, the canonical
// form, the name helpers and the dotted address forms.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/dn_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TDnParts parts;
  const int r = ParseDnText(text, &parts);
  if (r < 0 || r > 5) std::abort();
  // Codes and values are parallel lists, and their bounds are checked for every result code, not
  // only for 0. This comes before FreeDnText is given the parts.
  if (parts.codes.size() != parts.values.size() || parts.count != parts.codes.size() ||
      parts.count > kDnMaxParts)
    std::abort();
  FreeDnText(&parts);

  (void)OrderDN(text);
  (void)DNCommonName(text);
  (void)DNShortName(text);
  (void)DottedToDN(text);
  // Reversing twice must restore any text, so even empty parts and stray separators may not be
  // lost.
  if (ReverseDottedName(ReverseDottedName(text)) != text) std::abort();

  std::string out;
  const int a = ParseDNToAddress(text, out);
  // A failure code lies between 10 and 16 and must leave no partial address in out.
  if (a != 0 && (a < 10 || a > 16 || !out.empty())) std::abort();
  const int s = SkipFirstAddressPart(text, out);
  if (s != 0 && s != 1) std::abort();
  const int o = DNToOrgAddress(text, out);
  // out may still hold text from SkipFirstAddressPart, so a failure here has to clear it.
  if (o != 0 && !out.empty()) std::abort();
  return 0;
}
