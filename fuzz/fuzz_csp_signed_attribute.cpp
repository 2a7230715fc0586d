// The provider's signed-attribute reader (hash parameters 20 and 23 to 25).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "csp/signed_attribute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the OID text, the rest is the message.
  static constexpr std::string_view kOids[] = {"2.16.840.1.113733.1.9.3", "2.16.840.1.113733.1.9.4",
                                               "2.16.840.1.113733.1.9.7", "1.2.840.113549.1.9.3"};
  const auto oid = softcsp::encode_oid_text(kOids[data[0] % 4]);
  std::span<const uint8_t> message(data + 1, size - 1);
  if (message.size() >= 6) {
    // Parameter 20 reads the header only; its size must lie within the input to be used.
    if (auto n = softcsp::der_element_size(message.data()); n && *n <= message.size()) message = message.first(*n);
  }
  if (oid) (void)softcsp::find_signed_attribute(message, *oid);
  (void)softcsp::encode_oid_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
