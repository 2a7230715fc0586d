// A detached signature check of outside SignedData (DER or Base64) over a
// fixed data part. The directory is an unused local port, so a signer that
// decodes ends in a refused look-up, never a wait.
#include <cstdint>
#include <string>

#include "quenby.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  static const std::string url = "ldap://127.0.0.1:9";
  CmsSignParams p{};
  p.size = sizeof p;
  p.directory_url = url.c_str();
  const uint8_t part[] = "the signed data";
  const uint8_t* parts[] = {part};
  const int32_t lengths[] = {static_cast<int32_t>(sizeof part - 1)};
  CMSMessageVerifySign(&p, 0, data, static_cast<int32_t>(size), 1, parts, lengths);
  CMSMessageVerifySign(&p, 1, data, static_cast<int32_t>(size), 1, parts, lengths);
  return 0;
}
