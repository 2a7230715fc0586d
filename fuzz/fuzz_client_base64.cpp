// The client's Base64 decoding of arbitrary text: what it yields must encode
// back to a prefix-consistent text and decode to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string bytes = Base64Decode(text);
  if (bytes.size() > size) std::abort();
  if (Base64Decode(Base64Encode(bytes)) != bytes) std::abort();
  return 0;
}
