/*
 * Converts text between UTF-8, UTF-16 units and five single-byte code pages, and checks whether
 * bytes look like UTF-8. UTF-16 is the common middle form: UTF-8 is decoded into units, which are
 * then looked up in a code page table, and single bytes go through the same table to units before
 * they are encoded. The functions on plain pointers mostly wrap the string ones and rely on the
 * caller for large enough buffers. The tables are constant, so the functions share no changing
 * state.
 */
#include "core/code_pages.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quenby {
namespace {

// In Latin-1 the byte and the code point are the same number, so 0xE9 maps to U+00E9.
constexpr CodePageTable kLatin1 = [] {
  CodePageTable t{};
  for (int i = 0; i < 128; ++i) t.high[i] = static_cast<char16_t>(0x80 + i);
  return t;
}();

// Entry i belongs to byte 0x80 + i; lower bytes are ASCII and bypass the tables. Byte 0x98 has no
// character and holds U+FFFD, so in the other direction a unit U+FFFD becomes byte 0x98.
constexpr CodePageTable kWin1251 = {{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
}};

// Windows-1251 with the Kazakh letters placed where the 1251 layout keeps
// its rarely used Serbian and Macedonian letters.
constexpr CodePageTable kDefault = [] {
  CodePageTable t = kWin1251;
  constexpr struct { unsigned char byte; char16_t unit; } kChanges[] = {
      {0x80, 0x04B0}, {0x81, 0x0492}, {0x83, 0x0493}, {0x8A, 0x04E8}, {0x8C, 0x04A2},
      {0x8D, 0x049A}, {0x8E, 0x04BA}, {0x8F, 0x04AE}, {0x90, 0x04B1}, {0x98, 0xFFFD},
      {0x9A, 0x04E9}, {0x9C, 0x04A3}, {0x9D, 0x049B}, {0x9E, 0x04BB}, {0x9F, 0x04AF},
      {0xA3, 0x0496}, {0xA5, 0x04B2}, {0xB4, 0x04B3}, {0xBC, 0x0497}, {0xBD, 0x04D8},
      {0xBE, 0x04D9},
  };
  // This runs during compilation, so a byte below 0x80 in the list would be an index out of range
  // and stop the build. Byte 0x81, for example, sets entry 1 to U+0492.
  for (const auto& c : kChanges) t.high[c.byte - 0x80] = c.unit;
  return t;
}();

// The letters here are not in code point order: byte 0xC0 is U+044E, and the lower case letters
// come before the upper case ones.
constexpr CodePageTable kKoi8r = {{
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
}};

constexpr CodePageTable kKz1048 = {{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x049A, 0x04BA, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x049B, 0x04BB, 0x045F,
    0x00A0, 0x04B0, 0x04B1, 0x04D8, 0x00A4, 0x04E8, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0492, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x04AE,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x04E9, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0493, 0x00BB, 0x04D9, 0x04A2, 0x04A3, 0x04AF,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
}};

// Returned in place of a null output buffer, so that the caller still gets a readable string.
const char kEmpty[1] = {0};

// Byte of `unit` in table `t`, or -1. The first occurrence wins.
int find_in_table(const CodePageTable& t, char16_t unit) {
  // The tables are not sorted by code point, so the search has to go through the entries one by
  // one.
  for (int i = 0; i < 128; ++i)
    if (t.high[i] == unit) return 0x80 + i;
  return -1;
}

// The table that holds every non-ASCII unit, in the fixed order of trial.
int choose_table(std::u16string_view units) {
  // The order decides between tables that both fit. U+0402 is missing from table 1 but present in
  // 3 and 4, so it selects 3, while a text of ASCII alone, or an empty one, selects 1.
  static constexpr int kOrder[] = {1, 3, 4, 2};
  for (int type : kOrder) {
    const CodePageTable& t = code_page_table(type);
    bool all = true;
    for (char16_t u : units) {
      if (u >= 0x80 && find_in_table(t, u) < 0) {
        all = false;
        break;
      }
    }
    if (all) return type;
  }
  // No table tried holds the whole text, so Latin-1 is used. It suits a text such as U+00E9 alone,
  // but Cyrillic letters next to it will turn into question marks.
  return 0;
}

// UTF-8 decoding of the BMP by the library's rules; nullopt-like false when
// the text is not acceptable.
bool decode_utf8(std::string_view in, std::u16string& out) {
  out.clear();
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int extra;
    char16_t unit;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII. Leads from 0xF0 up stand for
    // characters beyond the BMP, which do not fit one unit, so they are refused further down.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      unit = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      unit = b & 0x0F;
    } else {
      return false;
    }
    // Checked before the continuation bytes are read, so that a sequence cut off at the end is
    // refused and not read past.
    if (n - i - 1 < static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char c = static_cast<unsigned char>(in[i + k]);
      if (c < 0x80 || c > 0xBF) return false;
      // After 0xE0 a second byte below 0xA0 would encode a value under 0x800, which belongs in two
      // bytes.
      if (k == 1 && b == 0xE0 && c < 0xA0) return false;
      // Each continuation byte adds six bits: D0 96 starts with 0x10 and gives (0x10 << 6) | 0x16,
      // which is U+0416.
      unit = static_cast<char16_t>((unit << 6) | (c & 0x3F));
    }
    out.push_back(unit);
    i += extra + 1;
  }
  return true;
}

// Appends to out without clearing it. Units are encoded one at a time, so a surrogate pair comes
// out as two sequences of three bytes. U+20AC gives E2 82 AC.
void encode_utf8(char16_t u, std::string& out) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// Looser than decode_utf8: it takes leads of four-byte sequences and checks only the range of the
// continuation bytes. Text that passes here can therefore still be refused by the decoder.
int utf8_valid_span(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i++];
    int extra;
    if (b < 0x80) continue;
    if (b >= 0xC2 && b <= 0xDF) extra = 1;
    else if (b >= 0xE0 && b <= 0xEF) extra = 2;
    else if (b >= 0xF0 && b <= 0xF4) extra = 3;
    else return 0;
    // The loop also ends with the text, so a sequence cut off at the end counts as valid: the
    // single byte D0 gives 1.
    for (int k = 0; k < extra && i < n; ++k, ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return 1;
}

}  // namespace

const CodePageTable& code_page_table(int type) {
  switch (type) {
    case 0: return kLatin1;
    case 2: return kKoi8r;
    case 3: return kWin1251;
    case 4: return kKz1048;
    // Type 1 and types outside 0 to 4 share the default table. An automatic choice is made only in
    // utf16_to_ansi_string.
    default: return kDefault;
  }
}

int utf8_to_utf16(const char* in, char16_t* out, int capacity) {
  if (!in) return -1;
  const size_t len = std::strlen(in);
  std::u16string units;
  if (!decode_utf8(std::string_view(in, len), units)) return -1;
  // A null out asks for the size: the result is the number of units, without room for a closing
  // zero.
  if (!out) return static_cast<int>(units.size());
  if (capacity <= 0) return 0;
  const int n = static_cast<int>(std::min<size_t>(units.size(), static_cast<size_t>(capacity)));
  std::memcpy(out, units.data(), n * sizeof(char16_t));
  // When the text fills the whole capacity there is no closing zero, so the caller has to go by
  // the returned count.
  if (n < capacity) out[n] = 0;
  return n;
}

int utf16_to_utf8(const char16_t* in, char* out, int room) {
  if (!out || room <= 0) return 0;
  // The whole room is cleared and the text stops at room - 1 bytes, so the result ends in a zero
  // byte even when it is cut.
  std::memset(out, 0, static_cast<size_t>(room));
  if (!in) return 0;
  int pos = 0;
  std::string enc;
  for (const char16_t* p = in; *p; ++p) {
    enc.clear();
    encode_utf8(*p, enc);
    // A character that does not fit whole is left out, so the output never ends in half a
    // sequence.
    if (pos + static_cast<int>(enc.size()) > room - 1) break;
    std::memcpy(out + pos, enc.data(), enc.size());
    pos += static_cast<int>(enc.size());
  }
  return pos;
}

// Writes one unit per byte and a closing zero, so out must hold the length of in plus one units. A
// null in gives an empty text.
char16_t* ansi_to_utf16(const char* in, char16_t* out, int type) {
  if (!out) return out;
  const CodePageTable& t = code_page_table(type);
  size_t i = 0;
  if (in) {
    for (; in[i]; ++i) {
      unsigned char b = static_cast<unsigned char>(in[i]);
      out[i] = b < 0x80 ? b : t.high[b - 0x80];
    }
  }
  out[i] = 0;
  return out;
}

std::string utf16_to_ansi_string(std::u16string_view units, int type) {
  // A type outside 0 to 4 asks for a table chosen by the text itself.
  if (type < 0 || type > 4) type = choose_table(units);
  const CodePageTable& t = code_page_table(type);
  std::string out;
  out.reserve(units.size());
  for (char16_t u : units) {
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else {
      int b = find_in_table(t, u);
      // A unit missing from the table becomes "?", so the result has exactly one byte per unit.
      out += b < 0 ? '?' : static_cast<char>(b);
    }
  }
  return out;
}

const char* utf16_to_ansi(const char16_t* in, int count, char* out, int type) {
  if (!out) return kEmpty;
  out[0] = 0;
  if (!in || count == 0) return out;
  size_t n = 0;
  // A negative count means that the text ends at a zero unit; a positive one takes that many
  // units, zeros included. Out needs one byte more than there are units.
  if (count < 0) {
    while (in[n]) ++n;
  } else {
    n = static_cast<size_t>(count);
  }
  std::string s = utf16_to_ansi_string(std::u16string_view(in, n), type);
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return out;
}

std::string to_utf8(std::string_view ansi, int type) {
  const CodePageTable& t = code_page_table(type);
  std::string out;
  out.reserve(ansi.size() * 2);
  for (char c : ansi) {
    unsigned char b = static_cast<unsigned char>(c);
    encode_utf8(b < 0x80 ? b : t.high[b - 0x80], out);
  }
  return out;
}

std::string to_ansi(std::string_view utf8, int type) {
  std::u16string units;
  // Text that is not acceptable UTF-8 is returned unchanged, as if it were in a single-byte code
  // page already.
  if (!decode_utf8(utf8, units)) return std::string(utf8);
  return utf16_to_ansi_string(units, type);
}

const char* ansi_to_utf8_cp(const char* in, char* out, int type) {
  if (!out) return kEmpty;
  // This clears the output before the input is read, so in and out must not be the same buffer.
  out[0] = 0;
  if (!in || !*in) return out;
  const size_t len = std::strlen(in);
  // Room for three bytes per character plus one: every table entry is in
  // the BMP, so no character needs more.
  std::vector<char16_t> units(len + 1);
  ansi_to_utf16(in, units.data(), type);
  // utf16_to_utf8 clears all the room it is given, so out must really hold 3 * len + 1 bytes even
  // when the text comes out shorter.
  utf16_to_utf8(units.data(), out, static_cast<int>(3 * len + 1));
  return out;
}

const char* ansi_to_utf8(const char* in, char* out) { return ansi_to_utf8_cp(in, out, kCodePageDefault); }

const char* utf8_to_ansi_cp(const char* in, char* out, int type) {
  if (!out) return kEmpty;
  // Out is not cleared up front as in ansi_to_utf8_cp, because in and out may be the same buffer
  // here.
  if (!in || !*in) {
    out[0] = 0;
    return out;
  }
  const size_t len = std::strlen(in);
  std::string s = to_ansi(std::string_view(in, len), type);
  // The result is complete in s before out is touched, and it is never longer than the input,
  // since each unit comes from at least one byte. A conversion in place therefore fits.
  std::memmove(out, s.data(), s.size());
  out[s.size()] = 0;
  return out;
}

const char* utf8_to_ansi(const char* in, char* out) { return utf8_to_ansi_cp(in, out, kCodePageAuto); }

int utf8_is_valid(const char* text) {
  if (!text) return 0;
  return utf8_valid_span(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

int utf8_is_valid_n(const char* text, int n) {
  if (!text || n < 0) return 0;
  // The text ends at n bytes or at the first zero byte, whichever comes first.
  size_t len = 0;
  while (len < static_cast<size_t>(n) && text[len]) ++len;
  return utf8_valid_span(reinterpret_cast<const unsigned char*>(text), len);
}

char* utf8_to_ansi_if_utf8(char* text) {
  if (text && utf8_is_valid(text)) utf8_to_ansi(text, text);
  return text;
}

char* ansi_to_utf8_unless_utf8(char* text) {
  // Pure ASCII counts as valid UTF-8 and is left alone, as it would not change anyway.
  if (!text || utf8_is_valid(text)) return text;
  std::string s = to_utf8(text, kCodePageDefault);
  // The text can grow to three times its length, so the caller's buffer needs that room and one
  // byte for the closing zero.
  std::memcpy(text, s.c_str(), s.size() + 1);
  return text;
}

int utf16le_bytes_to_units(const std::uint8_t* bytes, int nbytes, char16_t* out) {
  if (!out) return 0;
  // An odd last byte is ignored, and null bytes or a negative size give an empty text. Out needs n
  // + 1 units.
  int n = (bytes && nbytes > 0) ? nbytes / 2 : 0;
  for (int i = 0; i < n; ++i) {
    char16_t u = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    // A carriage return stored with its two bytes swapped, 00 0D, reads as 0x0D00 and is turned
    // back into 0x000D.
    out[i] = u == 0x0D00 ? 0x000D : u;
  }
  out[n] = 0;
  return n;
}

}  // namespace quenby
