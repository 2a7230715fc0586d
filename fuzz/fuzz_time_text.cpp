// The time-text reader, and the writers on whatever it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/time_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = quenby::asn1_time_to_time64(text)) {
    if (quenby::time64_to_generalized(*t).size() > 15 || quenby::time64_to_utctime(*t).size() > 13)
      __builtin_trap();
    (void)quenby::time64_dst_adjust(*t);
  }
  // Any 64-bit value as a time.
  if (size >= 8) {
    int64_t t = 0;
    for (int i = 0; i < 8; ++i) t = t << 8 | data[i];
    if (quenby::time64_to_generalized_utc(t).size() > 15) __builtin_trap();
    (void)quenby::time64_dst_adjust(t);
  }
  return 0;
}
