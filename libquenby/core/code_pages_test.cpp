#include "core/code_pages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace quenby {
namespace {

// UTF-8 literals as plain narrow texts.
#define U8(s) reinterpret_cast<const char*>(u8##s)

// The byte's character according to glibc's iconv, or -1 when iconv has none.
int iconv_unit(const char* charset, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-16LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return -2;
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || sizeof out - ol != 2) return -1;
  return static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8);
}

// Every byte of each standard table agrees with iconv except the positions
// listed: 0x98 is unassigned in Windows-1251 and KZ-1048 and reads as U+FFFD.
TEST(CodePages, StandardTablesAgreeWithIconv) {
  struct Case {
    int type;
    const char* charset;
    std::set<int> differing;
  };
  const Case cases[] = {
      {kCodePageLatin1, "ISO-8859-1", {}},
      {kCodePageKoi8r, "KOI8-R", {}},
      {kCodePageWin1251, "CP1251", {0x98}},
      {kCodePageKz1048, "RK1048", {0x98}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    ASSERT_NE(iconv_unit(c.charset, 'A'), -2) << "iconv lacks " << c.charset;
    std::set<int> differing;
    for (int b = 0; b < 256; ++b) {
      char in[2] = {static_cast<char>(b), 0};
      char16_t out[2] = {};
      ansi_to_utf16(in, out, c.type);
      if (b == 0) continue;  // the terminator
      if (iconv_unit(c.charset, static_cast<unsigned char>(b)) != out[0]) differing.insert(b);
    }
    EXPECT_EQ(differing, c.differing);
    if (c.differing.count(0x98)) {
      EXPECT_EQ(code_page_table(c.type).high[0x18], 0xFFFD);
    }
  }
}

// Type 1 is Windows-1251 with exactly these 21 positions changed.
TEST(CodePages, DefaultTableIsWin1251WithKazakhLetters) {
  const std::map<int, char16_t> changed = {
      {0x80, 0x04B0}, {0x81, 0x0492}, {0x83, 0x0493}, {0x8A, 0x04E8}, {0x8C, 0x04A2}, {0x8D, 0x049A},
      {0x8E, 0x04BA}, {0x8F, 0x04AE}, {0x90, 0x04B1}, {0x98, 0xFFFD}, {0x9A, 0x04E9}, {0x9C, 0x04A3},
      {0x9D, 0x049B}, {0x9E, 0x04BB}, {0x9F, 0x04AF}, {0xA3, 0x0496}, {0xA5, 0x04B2}, {0xB4, 0x04B3},
      {0xBC, 0x0497}, {0xBD, 0x04D8}, {0xBE, 0x04D9}};
  const CodePageTable& t1 = code_page_table(1);
  const CodePageTable& t3 = code_page_table(3);
  for (int b = 0x80; b < 0x100; ++b) {
    auto it = changed.find(b);
    EXPECT_EQ(t1.high[b - 0x80], it == changed.end() ? t3.high[b - 0x80] : it->second) << std::hex << b;
  }
  EXPECT_EQ(&code_page_table(7), &t1);  // other types fall back to type 1
}

struct Utf8ToAnsiCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(CodePages, EdgeCases) {
  const Utf8ToAnsiCase to_ansi_cases[] = {
      {"russian", U8("\u041F\u0440\u0438\u0432\u0435\u0442"), "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"schwa in type 1", U8("\u04D8"), "\xBD"},
      {"dje only in 1251", U8("\u0402"), "\x80"},
      {"8-bit passes", "\xCF\xF0\xE8", "\xCF\xF0\xE8"},
      {"ascii", "abc", "abc"},
      {"koi8 box drawing", U8("\u2500"), "\x80"},
      {"latin1 fallback", U8("\u00E9"), "\xE9"},
  };
  for (const auto& c : to_ansi_cases) {
    SCOPED_TRACE(c.name);
    char out[64];
    EXPECT_STREQ(utf8_to_ansi(c.in.c_str(), out), c.out.c_str());
    EXPECT_EQ(to_ansi(c.in), c.out);
  }

  // "№" and typographic quotes take three bytes each: the output has room
  // for them, a lone "№" included.
  const struct {
    const char* in;
    const char* out;
  } to_utf8_cases[] = {
      {"\xB9\x31", "\xE2\x84\x96\x31"},
      {"\x98\x31", "\xEF\xBF\xBD\x31"},
      {"\xB9", "\xE2\x84\x96"},
      {"\x93\xB9\x94", "\xE2\x80\x9C\xE2\x84\x96\xE2\x80\x9D"},
      {"", ""},
  };
  for (const auto& c : to_utf8_cases) {
    char out[64];
    std::memset(out, 0x55, sizeof out);
    EXPECT_STREQ(ansi_to_utf8(c.in, out), c.out);
    EXPECT_EQ(to_utf8(c.in), c.out);
  }

  const struct {
    const char* in;
    int units;
  } utf16_cases[] = {
      {"\xC0\x80", -1},         {"\xE0\x80\x80", -1}, {"\xF0\x90\x80\x80", -1},
      {"\xED\xA0\x80", 1},      {"\xC2", -1},          {"\x80", -1},
      {"a\xD0\x96\xE2\x84\x96", 3},
  };
  for (const auto& c : utf16_cases) {
    char16_t out[8];
    EXPECT_EQ(utf8_to_utf16(c.in, out, 8), c.units) << c.in;
    EXPECT_EQ(utf8_to_utf16(c.in, nullptr, 0), c.units);
  }
}

TEST(CodePages, NullAndSizeContracts) {
  EXPECT_STREQ(ansi_to_utf8("x", nullptr), "");
  EXPECT_STREQ(utf8_to_ansi("x", nullptr), "");
  char out[8] = "junk";
  EXPECT_STREQ(ansi_to_utf8(nullptr, out), "");
  EXPECT_STREQ(utf8_to_ansi("", out), "");

  // utf16_to_utf8: a unit that no longer fits ends the text.
  const char16_t units[] = {u'a', 0x2116, u'b', 0};
  char buf[4];
  EXPECT_EQ(utf16_to_utf8(units, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "a");
  char big[8];
  EXPECT_EQ(utf16_to_utf8(units, big, sizeof big), 5);
  EXPECT_STREQ(big, "a\xE2\x84\x96" "b");

  // utf8_to_utf16 stops at the capacity and terminates only with room.
  char16_t u16[3] = {9, 9, 9};
  EXPECT_EQ(utf8_to_utf16("abcd", u16, 3), 3);
  EXPECT_EQ(u16[2], u'c');

  // Counted and zero-terminated UTF-16 input; explicit table types.
  const char16_t ru[] = {0x0410, 0x0451, 0};
  char a8[8];
  EXPECT_STREQ(utf16_to_ansi(ru, -1, a8, kCodePageAuto), "\xC0\xB8");
  EXPECT_STREQ(utf16_to_ansi(ru, 1, a8, kCodePageKoi8r), "\xE1");
  EXPECT_STREQ(utf16_to_ansi(ru, 2, a8, kCodePageLatin1), "??");
  EXPECT_STREQ(utf16_to_ansi(ru, 0, a8, 1), "");
}

TEST(CodePages, Utf8ChecksAndInPlaceConversions) {
  EXPECT_EQ(utf8_is_valid(U8("\u0416\u2116")), 1);
  EXPECT_EQ(utf8_is_valid("\xF0\x9F\x98\x80"), 1);
  EXPECT_EQ(utf8_is_valid("\xD0"), 1);  // cut off by the end: counts as valid
  EXPECT_EQ(utf8_is_valid("\xC0\x80"), 0);
  EXPECT_EQ(utf8_is_valid("\xCF\xF0\xE8"), 0);
  EXPECT_EQ(utf8_is_valid_n("ab\xFF", 2), 1);
  EXPECT_EQ(utf8_is_valid_n("ab\xFF", 3), 0);

  char text[32] = "\xCF\xF0\xE8";
  ansi_to_utf8_unless_utf8(text);
  EXPECT_STREQ(text, U8("\u041F\u0440\u0438"));
  ansi_to_utf8_unless_utf8(text);  // already UTF-8: unchanged
  EXPECT_STREQ(text, U8("\u041F\u0440\u0438"));
  utf8_to_ansi_if_utf8(text);
  EXPECT_STREQ(text, "\xCF\xF0\xE8");

  const std::uint8_t le[] = {'A', 0, 0, 0x0D, 0x16, 0x04};
  char16_t units[4];
  EXPECT_EQ(utf16le_bytes_to_units(le, 6, units), 3);
  EXPECT_EQ(units[0], u'A');
  EXPECT_EQ(units[1], 0x000D);
  EXPECT_EQ(units[2], 0x0416);
  EXPECT_EQ(units[3], 0);
}

// Every byte survives 8-bit -> UTF-8 -> 8-bit with its own table, except
// the bytes whose character also appears earlier in that table.
TEST(CodePages, RoundTripOfEveryByte) {
  for (int type = 0; type <= 4; ++type) {
    for (int b = 1; b < 256; ++b) {
      std::string in(1, static_cast<char>(b));
      std::string back = to_ansi(to_utf8(in, type), type);
      if (b == 0x98 && type != 0 && type != 2) continue;  // U+FFFD
      EXPECT_EQ(back, in) << "type " << type << " byte " << b;
    }
  }
}

}  // namespace
}  // namespace quenby
