// The certificate attached to a key, read by the provider: public key,
// validity and the subject in short form.
#include <cstddef>
#include <cstdint>
#include <span>

#include "csp/cert_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 18)) return 0;  // the provider's own bound on attached certificates
  auto info = softcsp::read_certificate(std::span<const uint8_t>(data, size));
  if (info) {
    volatile size_t sum = info->public_key_bits.size() + info->subject.size() + info->not_before.size();
    (void)sum;
  }
  return 0;
}
