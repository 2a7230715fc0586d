// X.501 Names from DER and from text, printed and encoded again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "x509/rd_name.h"

// Takes the same bytes as DER and, independently, as text. A name accepted either way is encoded
// into a buffer of exactly EncodedSize bytes. Text printed from DER is read back without a check
// on the result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  quenby::TRDName n;
  if (n.Parse(data, size) == 0) {
    std::string text = n.ToText();
    const int count = n.RdnCount();
    for (int i = 0; i < count; ++i) {
      n.GetOid(i);
      n.GetValueAt(i);
    }
    n.GetValue(1, "CN");
    std::vector<std::uint8_t> der(static_cast<size_t>(n.EncodedSize()));
    n.Encode(der.data());
    quenby::TRDName again;
    if (again.Parse(der.data(), der.size()) != 0) std::abort();
    quenby::TRDName from_text;
    from_text.FromText(text.c_str());
    from_text.ToText();
    quenby::dn_equal(text.c_str(), "C=RU;O=Org;CN=x");
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  quenby::TRDName t;
  // The text ends at the first zero byte, so later input reaches only the DER half.
  if (t.FromText(text.c_str()) == 0) {
    std::vector<std::uint8_t> der(static_cast<size_t>(t.EncodedSize()));
    t.Encode(der.data());
    quenby::TRDName back;
    // An empty name skips the parse, and back stays as constructed.
    if (!t.IsEmpty() && back.Parse(der.data(), der.size()) != 0) std::abort();
    back.ToText();
  }
  return 0;
}
