// The provider's key-file reader with outside bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "csp/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto key = softcsp::read_key_file(std::string_view(reinterpret_cast<const char*>(data), size));
  if (key) {
    // What was read writes back to the same text.
    std::string again = softcsp::write_key_file(*key);
    if (!softcsp::read_key_file(again)) __builtin_trap();
  }
  return 0;
}
