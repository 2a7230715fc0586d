// Code-page and UTF-8/UTF-16 converters on arbitrary bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_pages.h"
#include "core/dn_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int type = data[0] % 7 - 1;  // -1..5: automatic, the five tables, a bad type
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // n is taken after this cut, so the buffer sizes below follow the text the converters see: the
  // bytes 41 00 42 leave n = 1.
  text = text.c_str();  // up to the first zero byte, as the C-style API reads
  const size_t n = text.size();

  // The converters get no buffer size, so this allows three output bytes for each input byte, plus
  // the terminator.
  std::vector<char> out(3 * n + 1);
  quenby::ansi_to_utf8_cp(text.c_str(), out.data(), type);
  // Sized to the UTF-8 text itself: converting back may not yield more bytes than it was given.
  std::vector<char> back(std::strlen(out.data()) + 1);
  quenby::utf8_to_ansi_cp(out.data(), back.data(), type);
  quenby::utf8_to_ansi_cp(text.c_str(), out.data(), type);

  std::vector<char16_t> units(n + 1);
  int count = quenby::utf8_to_utf16(text.c_str(), units.data(), static_cast<int>(units.size()));
  if (count >= 0) {
    // The last valid index is n, so the count is clamped to it: for n = 4 a count of 5 still puts
    // the zero at units[4]. The conversions below need that terminator, since they get no length.
    units[std::min<size_t>(count, n)] = 0;
    std::vector<char> ansi(n + 1);
    quenby::utf16_to_ansi(units.data(), -1, ansi.data(), type);
    std::vector<char> u8(3 * n + 1);
    quenby::utf16_to_utf8(units.data(), u8.data(), static_cast<int>(u8.size()));
  }
  quenby::ansi_to_utf16(text.c_str(), units.data(), type);
  quenby::utf8_is_valid(text.c_str());

  // The in-place conversion may lengthen the text, so the buffer has room for growth beyond the n
  // + 1 bytes copied in.
  std::vector<char> inplace(3 * n + 1);
  std::memcpy(inplace.data(), text.c_str(), n + 1);
  quenby::ansi_to_utf8_unless_utf8(inplace.data());
  quenby::utf8_to_ansi_if_utf8(inplace.data());

  std::vector<char> dn(n + 10);
  quenby::address_to_dn(text.c_str(), dn.data());
  // Replaces the converted address with the raw text, so that the short form is also made from
  // arbitrary input.
  std::memcpy(dn.data(), text.c_str(), n + 1);
  quenby::dn_short_form(dn.data());
  quenby::dn_compare_parts(text.c_str(), dn.data());
  return 0;
}
