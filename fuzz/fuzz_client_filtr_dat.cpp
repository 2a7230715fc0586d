// data\filtr.dat as found on disk, either form: the load stays inside the
// bytes and what it keeps survives a save and a second load unchanged.
#include <cstdlib>
#include <string_view>

#include "rules/filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TfiltrList lists;
  rule_file::Reader in(bytes);
  if (size > 11 && bytes.substr(0, 11).find("Version:") != std::string_view::npos) {
    in.skip(11);
    TFiltrRules::LoadFiltersV0(in, lists);
  } else {
    TFiltrRules::LoadFiltersOld(in, lists);
  }
  const std::string saved = TFiltrRules::FiltersBytes(lists);
  rule_file::Reader again(saved);
  again.skip(11);
  TfiltrList reloaded;
  TFiltrRules::LoadFiltersV0(again, reloaded);
  if (reloaded != lists) std::abort();
  return 0;
}
