// The client's certificate and CRL reading: names, serial texts, policies
// and reason codes of outside DER.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gateway/cert_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (auto cert = ReadCertificate(in)) {
    (void)LocalTimeText(cert->not_before);
    (void)NormalizeSerialText(cert->serial_hex);
  }
  if (auto entries = ReadCrlEntries(in))
    for (const CrlEntry& e : *entries) (void)NormalizeSerialText(e.serial_hex);
  (void)CrlSerialToHex(in.first(size < 64 ? size : 64));
  return 0;
}
