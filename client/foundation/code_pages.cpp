/*
 * Converts between single-byte code pages, UTF-8 and 16-bit units. Bytes below 0x80 mean the same
 * in each code page; the upper half goes through a 128-entry table, read by index towards UTF-8
 * and searched by value on the way back. The functions for wide text use no table, but share
 * DecodeOne and EncodeUnit with the others. A unit is one char16_t, so characters of four UTF-8
 * bytes are refused on decoding.
 */
#include "foundation/code_pages.h"

#include <array>
#include <cstring>
#include <optional>

#include "platform/cp1251.h"

namespace {

using Table = std::array<char16_t, 128>;  // code points of bytes 0x80..0xFF

// The twenty positions that the client's code page gives to Kazakh letters.
constexpr std::pair<unsigned char, char16_t> kKazakh[] = {
    {0x80, 0x04B0}, {0x81, 0x0492}, {0x83, 0x0493}, {0x8A, 0x04E8}, {0x8C, 0x04A2},
    {0x8D, 0x049A}, {0x8E, 0x04BA}, {0x8F, 0x04AE}, {0x90, 0x04B1}, {0x9A, 0x04E9},
    {0x9C, 0x04A3}, {0x9D, 0x049B}, {0x9E, 0x04BB}, {0x9F, 0x04AF}, {0xA3, 0x0496},
    {0xA5, 0x04B2}, {0xB4, 0x04B3}, {0xBC, 0x0497}, {0xBD, 0x04D8}, {0xBE, 0x04D9},
};

// Windows-1251 as the platform has it, with the Kazakh letters in place.
Table MakeClientTable() {
  Table t{};
  for (int i = 0; i < 128; ++i) t[i] = platform::cp1251_code_point(static_cast<unsigned char>(0x80 + i));
  // Must follow the fill above, since it overwrites entries: byte 0x80 becomes 0x04B0.
  for (auto [byte, unit] : kKazakh) t[byte - 0x80] = unit;
  return t;
}

constexpr Table MakeIdentityTable() {
  Table t{};
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(0x80 + i);
  return t;
}

constexpr Table kIdentity = MakeIdentityTable();

// Made on first use, so a conversion in another unit's start-up finds it.
const Table& ClientTable() {
  static const Table table = MakeClientTable();
  return table;
}

constexpr Table kKoi8r = {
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
};

// A type other than the two named gives the client's table, so the lookup has no failure case.
const Table& TableOf(int type) {
  switch (type) {
    case kCodePageIdentity: return kIdentity;
    case kCodePageKoi8r: return kKoi8r;
    default: return ClientTable();
  }
}

// Byte of a unit in a table, or nothing when the table lacks it.
std::optional<unsigned char> ByteOf(const Table& table, char16_t unit) {
  if (unit < 0x80) return static_cast<unsigned char>(unit);
  // The index gives the byte: 0x0430 stands at index 0x41 of kKoi8r, so its byte is 0xC1. If a
  // unit stood twice, the lower byte would win.
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == unit) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

// Reads one character at p (avail bytes left): the bytes it takes, or 0 when
// the sequence is malformed or longer than three bytes. Overlong forms are
// refused in both lengths, so no other spelling of "/", "\" or NUL passes a
// check made on the UTF-8 text.
size_t DecodeOne(const unsigned char* p, size_t avail, char16_t* unit) {
  const unsigned char lead = p[0];
  // The length is tested before the byte is read, so a sequence cut off at the end of the text
  // counts as malformed.
  auto continuation = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (lead < 0x80) {
    *unit = lead;
    return 1;
  }
  // D0 90, for example, gives 0x10 << 6 | 0x10 = 0x0410.
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (!continuation(1)) return 0;
    *unit = static_cast<char16_t>(((lead & 0x1F) << 6) | (p[1] & 0x3F));
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    // After E0 a second byte below A0 would spell a value under 0x800, which fits two bytes: E0 80
    // AF would be another "/".
    if (lead == 0xE0 && !(p[1] & 0x20)) return 0;
    *unit = static_cast<char16_t>(((lead & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    return 3;
  }
  return 0;  // a continuation byte, C0/C1 or a lead byte of four bytes or more
}

std::optional<std::u16string> DecodeUtf8(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    char16_t unit = 0;
    const size_t n = DecodeOne(p + i, text.size() - i, &unit);
    // One bad sequence drops the whole result, so callers never see a half-decoded text.
    if (n == 0) return std::nullopt;
    units.push_back(unit);
    i += n;
  }
  return units;
}

// The limits must stay equal to those in EncodeUnit: callers take from here how many bytes it
// writes.
size_t Utf8Length(char16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// Writes one to three bytes without a check of its own; the caller provides the room.
void EncodeUnit(char16_t unit, char* out) {
  if (unit < 0x80) {
    out[0] = static_cast<char>(unit);
  } else if (unit < 0x800) {
    out[0] = static_cast<char>(0xC0 | (unit >> 6));
    out[1] = static_cast<char>(0x80 | (unit & 0x3F));
  } else {
    out[0] = static_cast<char>(0xE0 | (unit >> 12));
    out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (unit & 0x3F));
  }
}

bool TableHoldsAll(const Table& table, const std::u16string& units) {
  for (char16_t u : units)
    if (!ByteOf(table, u)) return false;
  return true;
}

}  // namespace

char16_t CodePageChar(unsigned char byte, int type) {
  return byte < 0x80 ? byte : TableOf(type)[byte - 0x80];
}

std::string CodePageToUtf8(std::string_view text, int type) {
  const Table& table = TableOf(type);
  std::string out;
  // Only an estimate: a KOI8-R line-drawing byte such as 0x80 becomes three bytes, and the string
  // then grows.
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const char16_t unit = byte < 0x80 ? byte : table[byte - 0x80];
    char buf[3];
    EncodeUnit(unit, buf);
    out.append(buf, Utf8Length(unit));
  }
  return out;
}

std::string Cp1251ToUtf8(std::string_view text) { return CodePageToUtf8(text, kCodePageClient); }

std::string Utf8ToCodePage(std::string_view utf8, int type) {
  const std::optional<std::u16string> units = DecodeUtf8(utf8);
  // Text that is not valid UTF-8 comes back byte for byte, with no sign to the caller that nothing
  // was converted.
  if (!units) return std::string(utf8);
  const Table* table = &TableOf(type);
  // One table serves the whole text, so the result never mixes code pages. The first that holds
  // every unit wins: U+2500 is not in the client's table and selects KOI8-R, while U+00E9 is in
  // neither and falls to the identity table.
  if (type == kCodePageAuto) {
    if (TableHoldsAll(ClientTable(), *units)) table = &ClientTable();
    else if (TableHoldsAll(kKoi8r, *units)) table = &kKoi8r;
    else table = &kIdentity;
  }
  std::string out;
  out.reserve(units->size());
  // One byte comes out for each unit; a unit the table lacks becomes "?".
  for (char16_t u : *units) out += static_cast<char>(ByteOf(*table, u).value_or('?'));
  return out;
}

std::string Utf8ToAnsiAuto(std::string_view utf8) { return Utf8ToCodePage(utf8, kCodePageAuto); }

// Returns the number of units without the terminating zero, or -1 at a malformed sequence. With a
// null out it only counts, and room is ignored.
int Utf8ToWide(char16_t* out, const char* utf8, int room) {
  if (!utf8) utf8 = "";
  const size_t len = std::strlen(utf8);
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  int count = 0;
  size_t i = 0;
  while (i < len) {
    // A full buffer ends the work before the rest is read, so a malformed tail goes unnoticed.
    if (out && count >= room) return count;
    char16_t unit = 0;
    const size_t n = DecodeOne(p + i, len - i, &unit);
    if (n == 0) return -1;
    if (out) out[count] = unit;
    ++count;
    i += n;
  }
  // The zero is written only if a place is left: "abc" with room 3 returns 3 and has no
  // terminator.
  if (out && count < room) out[count] = 0;
  return count;
}

int WideCharToUtf8(char* out, char16_t unit, int room) {
  const size_t n = Utf8Length(unit);
  // A character is written whole or not at all. The sign of room is tested first, because a
  // negative value cast to size_t would look like a huge buffer.
  if (!out || room < 0 || static_cast<size_t>(room) < n) return 0;
  EncodeUnit(unit, out);
  return static_cast<int>(n);
}

// The result counts the terminating zero, so empty or null units give 1.
int WideToUtf8(char* out, const char16_t* units, int room) {
  if (!out || room < 1) return -1;
  int pos = 0;
  for (const char16_t* u = units; u && *u; ++u) {
    // Room for the character and the terminating zero.
    const int n = WideCharToUtf8(out + pos, *u, room - pos - 1);
    // The characters that fitted stay and the rest is zeroed, which terminates the text, as pos
    // stays below room. Two U+0410 with room 4 keep the first and return 4; with room 5 both fit
    // and 5 is returned, so a result equal to room does not by itself mean a cut.
    if (n == 0) {
      std::memset(out + pos, 0, static_cast<size_t>(room - pos));
      return room;
    }
    pos += n;
  }
  out[pos] = 0;
  return pos + 1;
}
