// Signed attributes of outside SignedData: the SCEP transaction id, the
// message digest and the signing time into buffers of the stated size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "quenby.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  const auto n = static_cast<int32_t>(size);
  char buffer[QUENBY_CMS_ATTRIBUTE_SIZE];
  if (qGetRequestTransID(data, n, buffer) == 0 && std::strlen(buffer) > QUENBY_CMS_ATTRIBUTE_MAX) std::abort();
  for (const char* oid : {"1.2.840.113549.1.9.4", "1.2.840.113549.1.9.5", "1.3.6.1.4.1.32473.2.8"}) {
    int32_t length = -1;
    const int rc = qGetCmsAttribute(data, n, oid, buffer, &length);
    if (rc == 0 && (length < 0 || length > QUENBY_CMS_ATTRIBUTE_MAX || buffer[length] != 0)) std::abort();
    if (rc != 0 && buffer[0] != 0) std::abort();
  }
  return 0;
}
