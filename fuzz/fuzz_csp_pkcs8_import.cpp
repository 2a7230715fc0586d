// PKCS#8 GOST private keys from outside (PEM or DER), as `csp-tool import`
// reads them; a key that reads has a public point on the curve.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "csp/key_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string why;
  auto d = softcsp::read_gost_private_key(std::span<const uint8_t>(data, size), &why);
  if (d) {
    const auto q = softcsp::ec_public_from_private(*d);
    if (!q || !softcsp::ec_point_valid(*q)) __builtin_trap();
  }
  return 0;
}
