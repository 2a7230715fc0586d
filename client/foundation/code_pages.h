// Conversions between the client's 8-bit texts and UTF-8. The client keeps
// its texts in its own Cyrillic code page (Windows-1251 with Kazakh letters)
// and converts where a boundary needs UTF-8. Only characters of the Basic
// Multilingual Plane (UTF-8 of up to three bytes) are handled.
#pragma once
#include <string>
#include <string_view>

// Code-page types.
inline constexpr int kCodePageIdentity = 0;  // byte 0x80 + i is U+0080 + i
inline constexpr int kCodePageClient = 1;    // Windows-1251 with Kazakh letters
inline constexpr int kCodePageKoi8r = 2;     // KOI8-R
inline constexpr int kCodePageAuto = -1;     // chosen from the text (UTF-8 to 8-bit only)

// Every byte of the text (zeros included) through the type's table (0..2),
// as UTF-8. Another type reads as the client's table.
std::string CodePageToUtf8(std::string_view text, int type);
std::string Cp1251ToUtf8(std::string_view text);

// UTF-8 to one byte per character in the type's table (0..2, or -1 for the
// automatic choice: the client's table when it holds every character, else
// KOI8-R when that does, else the identity table). A character that the
// table lacks becomes "?". A text that is not UTF-8 of up to three bytes per
// character is returned unchanged.
std::string Utf8ToCodePage(std::string_view utf8, int type);
std::string Utf8ToAnsiAuto(std::string_view utf8);

// The character of a byte in a table (type 0..2; another type reads as 1).
char16_t CodePageChar(unsigned char byte, int type);

// Lower-level forms on zero-terminated texts and 16-bit units.
//
// Decodes UTF-8 (null counts as empty). Without out it only counts; with out
// it stops after room units and writes a terminating 0 when there is room.
// Returns the units decoded, or -1 on a malformed or unsupported sequence
// (bytes 0x80..0xBF or 0xF0.. as a lead byte, overlong forms, a bad
// continuation byte).
int Utf8ToWide(char16_t* out, const char* utf8, int room);
// One unit as UTF-8: bytes written (1..3), 0 when room is too small.
int WideCharToUtf8(char* out, char16_t unit, int room);
// Zero-terminated units as UTF-8 into room bytes, always terminated within
// the room; a character that no longer fits ends the text and the rest of
// the room is zeroed. Returns the bytes written including the terminating
// zero (room when the text was cut), or -1 without out or room.
int WideToUtf8(char* out, const char16_t* units, int room);
