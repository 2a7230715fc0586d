// data\sort.dat as found on disk, either form: the read stays inside the
// bytes and what it keeps survives a save and a second read unchanged.
#include <cstdlib>
#include <string_view>

#include "rules/sort_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const TSortList rules = sort_file::Read(bytes);
  if (sort_file::Read(sort_file::Bytes(rules)) != rules) std::abort();
  return 0;
}
