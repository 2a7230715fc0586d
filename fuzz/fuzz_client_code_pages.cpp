// The client's code-page conversions on arbitrary bytes: UTF-8 decoding,
// the three tables both ways and the automatic choice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/code_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Each table is one-to-one: 8-bit text comes back from UTF-8 unchanged.
  for (int type = 0; type <= 2; ++type)
    if (Utf8ToCodePage(CodePageToUtf8(text, type), type) != text) std::abort();
  if (Utf8ToAnsiAuto(Cp1251ToUtf8(text)) != text) std::abort();
  (void)Utf8ToAnsiAuto(text);
  (void)Utf8ToCodePage(text, 3);

  // Accepted UTF-8 is the one spelling of its units: it encodes back alike.
  const std::string zt = text.c_str();
  const int count = Utf8ToWide(nullptr, zt.c_str(), 0);
  if (count < -1) std::abort();
  if (count >= 0) {
    std::vector<char16_t> units(static_cast<size_t>(count) + 1);
    if (Utf8ToWide(units.data(), zt.c_str(), count + 1) != count) std::abort();
    std::vector<char> back(3 * static_cast<size_t>(count) + 1);
    if (WideToUtf8(back.data(), units.data(), static_cast<int>(back.size())) != static_cast<int>(zt.size()) + 1)
      std::abort();
    if (std::string(back.data()) != zt) std::abort();
    // A short room cuts on a character boundary and stays terminated.
    std::vector<char> small(zt.size() / 2 + 1);
    WideToUtf8(small.data(), units.data(), static_cast<int>(small.size()));
    if (small.back() != 0) std::abort();
  }
  return 0;
}
