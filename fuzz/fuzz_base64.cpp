// Base64 decoding of arbitrary text, and the encoding of what it yields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  // Exactly the documented room: overruns show under ASan.
  std::vector<std::uint8_t> out(quenby::base64_bytes_size(size));
  std::size_t count = 0;
  if (quenby::base64_decode(text, size, out.data(), &count) == 0) {
    if (count + 1 > out.size()) std::abort();
    std::vector<char> enc(quenby::base64_text_size(count));
    std::size_t len = 0;
    quenby::base64_encode(out.data(), count, enc.data(), &len);
    std::vector<std::uint8_t> again(quenby::base64_bytes_size(len));
    std::size_t count2 = 0;
    if (quenby::base64_decode(enc.data(), len, again.data(), &count2) != 0 || count2 != count ||
        std::memcmp(again.data(), out.data(), count) != 0)
      std::abort();
    std::vector<char> hex(2 * count + 1);
    quenby::bytes_to_hex(out.data(), count, hex.data(), 1);
  }
  return 0;
}
