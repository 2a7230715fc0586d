// data\as.dat as found on disk, any version: the load stays inside the
// bytes, and the rules it keeps survive a save and a second load unchanged.
#include <cstdlib>

#include "fuzz_client_ab_work.h"
#include "rules/distribution_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto dir = FuzzAbWorkFolder();
  PReg->LastClientDN = "C=KZ;O=ORG;CN=USER";
  const auto file = dir / "data" / "as.dat";
  FuzzAbWrite(file, data, size);
  TasList rules;
  if (!TAsRules::LoadRules(file, rules, [](const std::string&) {})) std::abort();
  for (const auto& r : rules)
    if (!r.directory.empty() && r.directory.back() != '\\') std::abort();
  if (!TAsRules::SaveRules(file, rules)) return 0;  // incomplete rules are refused
  TasList again;
  if (!TAsRules::LoadRules(file, again) || again != rules) std::abort();
  return 0;
}
