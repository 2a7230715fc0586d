// Windows-1251 <-> UTF-8 for the file-system boundary. The programs' 8-bit
// names are Windows-1251; names on disk are UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// Every byte maps; the one unassigned position (0x98) becomes U+FFFD.
std::string cp1251_to_utf8(std::string_view cp1251);
// The code point of one byte (U+FFFD for 0x98).
char16_t cp1251_code_point(unsigned char byte);
// Characters without a Windows-1251 form become '?'; invalid UTF-8 bytes too.
std::string utf8_to_cp1251(std::string_view utf8);

// Lower case of ASCII and Windows-1251 letters, for case-insensitive names.
unsigned char cp1251_fold(unsigned char c);
std::string cp1251_folded(std::string_view s);
bool cp1251_iequal(std::string_view a, std::string_view b);

}  // namespace platform
