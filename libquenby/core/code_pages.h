// The library's 8-bit code pages: five built-in tables for the bytes
// 0x80..0xFF, conversions between 8-bit text, UTF-16 (BMP) and UTF-8, and
// the UTF-8 checks used to tell the two kinds of text apart.
//
// The C-style functions take zero-terminated texts and write into buffers of
// the caller; the sizes they need are stated at each one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quenby {

// Table types.
enum CodePageType : int {
  kCodePageLatin1 = 0,    // ISO-8859-1
  kCodePageDefault = 1,   // Windows-1251 with the Kazakh letters of KZ-1048
  kCodePageKoi8r = 2,     // KOI8-R
  kCodePageWin1251 = 3,   // Windows-1251
  kCodePageKz1048 = 4,    // KZ-1048
  kCodePageAuto = -1,     // 8-bit output: the first table that holds the text
};

struct CodePageTable {
  char16_t high[128];  // UTF-16 units of the bytes 0x80..0xFF
};

// The table of a type; any type outside 0..4 gives type 1.
const CodePageTable& code_page_table(int type);

// UTF-8 -> UTF-16. Returns the number of units (without the closing zero),
// or -1 when the text is not acceptable UTF-8 (only the BMP is accepted;
// overlong forms below U+0800 and 4-byte forms are refused). Decoding stops
// at the zero byte or when `capacity` units are written; a zero unit follows
// when there is room. With a null `out` the units are only counted.
int utf8_to_utf16(const char* in, char16_t* out, int capacity);

// UTF-16 -> UTF-8 into `room` bytes: at most room - 1 bytes of text, always
// zero-terminated; a unit that no longer fits ends the text and the rest of
// the room is zero-filled. Returns the number of text bytes written.
int utf16_to_utf8(const char16_t* in, char* out, int room);

// 8-bit -> UTF-16 with table `type` (other types: type 1). `out` holds
// strlen(in) + 1 units. Returns out.
char16_t* ansi_to_utf16(const char* in, char16_t* out, int type);

// UTF-16 -> 8-bit. `count` units, or -1 for up to the zero unit. A type
// outside 0..4 chooses the table automatically (types 1, 3, 4, 2 in that
// order, else 0). A character the table lacks becomes '?'. `out` holds one
// byte per unit plus one. Returns out (a constant empty text when out is null).
const char* utf16_to_ansi(const char16_t* in, int count, char* out, int type);

// 8-bit -> UTF-8 with table type 1 (`_cp`: the given type). `out` must hold
// 3 * strlen(in) + 1 bytes, the most any input can need.
// Returns out, or a constant empty text when out is null.
const char* ansi_to_utf8(const char* in, char* out);
const char* ansi_to_utf8_cp(const char* in, char* out, int type);

// UTF-8 -> 8-bit with the automatic table choice (`_cp`: the given type; a
// type outside 0..4 chooses automatically). Text that is not acceptable
// UTF-8 is copied unchanged, so 8-bit text may be passed in. `out` must hold
// strlen(in) + 1 bytes. Returns out, or a constant empty text when out is null.
const char* utf8_to_ansi(const char* in, char* out);
const char* utf8_to_ansi_cp(const char* in, char* out, int type);

// The same conversions on strings (no size contract for the caller).
std::string to_utf8(std::string_view ansi, int type = kCodePageDefault);
std::string to_ansi(std::string_view utf8, int type = kCodePageAuto);
// UTF-16 units to 8-bit text, table chosen as by utf16_to_ansi.
std::string utf16_to_ansi_string(std::u16string_view units, int type = kCodePageAuto);

// 1 when every lead byte is 0x00..0x7F, 0xC2..0xDF, 0xE0..0xEF or 0xF0..0xF4
// followed by its continuation bytes (a sequence cut off by the end counts
// as valid), else 0. `_n`: the first n bytes only.
int utf8_is_valid(const char* text);
int utf8_is_valid_n(const char* text, int n);

// In place: UTF-8 to 8-bit when utf8_is_valid says so. Returns text.
char* utf8_to_ansi_if_utf8(char* text);
// In place: 8-bit to UTF-8 unless it already is UTF-8. The buffer must hold
// 3 * strlen(text) + 1 bytes. Returns text.
char* ansi_to_utf8_unless_utf8(char* text);

// Pairs of bytes, low byte first, to units; a unit 0x0D00 (a byte-swapped
// carriage return) becomes 0x000D. Writes nbytes / 2 units and a zero unit
// (out holds nbytes / 2 + 1 units); returns the number of units.
int utf16le_bytes_to_units(const std::uint8_t* bytes, int nbytes, char16_t* out);

}  // namespace quenby
