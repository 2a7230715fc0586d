// DN texts through both parsers, the printers, the scope match, the glob
// matcher and the file-name conversions.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "x509/dn_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string all(reinterpret_cast<const char*>(data), size);
  // Two texts: before and after the first zero byte.
  const std::string first = all.c_str();
  const std::string second = first.size() < all.size() ? std::string(all.c_str() + first.size() + 1) : "o=Org,c=RU";
  for (int ext = 0; ext < 2; ++ext) {
    quenby::DnNode n;
    const int r = ext ? quenby::dn_parse_ext(first.c_str(), &n) : quenby::dn_parse(first.c_str(), &n);
    if (r == 0) {
      for (int multi = 0; multi < 2; ++multi) {
        const int len = multi ? quenby::dn_text_length_multi(&n) : quenby::dn_text_length(&n);
        std::vector<char> out(static_cast<size_t>(len) + 1);
        const char* t = multi ? quenby::dn_to_text_multi(&n, out.data()) : quenby::dn_to_text(&n, out.data());
        // "\00" in a value stores a zero byte, which ends the C text early.
        if (t && std::string(t).size() > static_cast<size_t>(len)) std::abort();
      }
      for (int i = 0; i < n.count; ++i) {
        const char *name, *value;
        quenby::dn_get_component(&n, i, &name, &value);
      }
      char buf[4096];
      quenby::dn_to_file_name(&n, 'U', buf, sizeof buf);
      quenby::dn_to_dotted(&n, buf, sizeof buf);
      quenby::dn_file_pattern(&n, 'U', 2, buf, sizeof buf);
    }
    quenby::dn_free(&n);
  }
  char buf[4096];
  quenby::file_name_to_dn(first.c_str(), buf, sizeof buf);
  quenby::address_text_to_dn(first.c_str(), buf, sizeof buf);
  quenby::dn_wildcard_pattern(first.c_str(), 'U', 0, buf, sizeof buf);
  quenby::dn_match(first.c_str(), second.c_str(), 2);
  if (first.size() < 256 && second.size() < 256) quenby::glob_match(second.c_str(), first.c_str());
  return 0;
}
