// Attribute sets from outside: parse, read every attribute and value, encode
// and parse the encoding again; the same bytes as one whole attribute.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "x509/pkcs_attributes.h"

// Walks a parsed set by type and value index, then requires its encoding to parse. A second set
// takes the same bytes through the adding calls, even when the parse failed. Refused input ends
// quietly; an abort means that a set contradicts itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int n = static_cast<int>(size);
  quenby::TPkcsAttributes a;
  if (a.Parse(data, n) == 0) {
    const char* const* types;
    int count = 0;
    std::vector<std::string> names;
    if (a.GetAttributeTypes(&types, &count) == 0) {
      // Copies of the names outlive this block, for RemoveValue after the encoding.
      names.assign(types, types + count);
      for (const std::string& t : names) {
        const int values = a.GetValueCount(t.c_str());
        if (values < 1) std::abort();
        for (int i = 0; i < values; ++i) {
          const uint8_t* v;
          int len;
          if (a.GetValue(t.c_str(), i, &v, &len) != 0) std::abort();
          if (v && len > 0) {
            // The volatile read stays in the build, so a length past the value's end touches
            // memory outside it.
            volatile uint8_t sink = v[len - 1];
            (void)sink;
          }
          // The buffer has exactly the announced size, so a longer write runs over its end.
          std::vector<uint8_t> der(static_cast<size_t>(a.GetValueSize(t.c_str(), i)));
          a.GetValueDer(t.c_str(), i, der.data());
        }
        std::vector<uint8_t> whole(static_cast<size_t>(a.GetAttributeSize(t.c_str())));
        a.GetAttributeDer(t.c_str(), whole.data());
      }
    }
    std::vector<uint8_t> out(static_cast<size_t>(a.GetSize()));
    a.Encode(out.data());
    quenby::TPkcsAttributes again;
    if (again.Parse(out.data(), static_cast<int>(out.size())) != 0) std::abort();
    if (!names.empty()) a.RemoveValue(names[0].c_str(), 0);
  }
  quenby::TPkcsAttributes b;
  b.AddAttributeDer(data, n);
  b.AddAttribute("1.2.3.4", 1, data, n, false);
  b.AddAttribute(quenby::kOidExtensionRequest, 1, data, n, true);
  return 0;
}
