#include "foundation/code_pages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <string>

namespace {

std::string U8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

// One byte through glibc's iconv into UTF-8; empty when iconv has no mapping.
std::string IconvToUtf8(const char* charset, unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", charset);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  char* pin = in;
  char* pout = out;
  size_t inleft = 1, outleft = sizeof out;
  const size_t r = iconv(cd, &pin, &inleft, &pout, &outleft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return {};
  return std::string(out, sizeof out - outleft);
}

// The client's table departs from Windows-1251 at these bytes.
const std::set<int> kKazakhBytes = {0x80, 0x81, 0x83, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x9A,
                                    0x9C, 0x9D, 0x9E, 0x9F, 0xA3, 0xA5, 0xB4, 0xBC, 0xBD, 0xBE};

TEST(CodePages, ClientTableIsWindows1251ExceptKazakhLettersAnd0x98) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Cp1251ToUtf8(byte);
    SCOPED_TRACE(b);
    if (kKazakhBytes.count(b) || b == 0x98) {
      // Kazakh letters (U+0492..U+04E9) and U+FFFD, each back to its byte.
      const char16_t unit = CodePageChar(static_cast<unsigned char>(b), kCodePageClient);
      EXPECT_TRUE((unit >= 0x0492 && unit <= 0x04E9) || (b == 0x98 && unit == 0xFFFD));
      EXPECT_NE(utf8, IconvToUtf8("CP1251", static_cast<unsigned char>(b)));
    } else {
      EXPECT_EQ(utf8, IconvToUtf8("CP1251", static_cast<unsigned char>(b)));
      EXPECT_EQ(Utf8ToCodePage(utf8, kCodePageClient), byte);
    }
    EXPECT_EQ(Utf8ToCodePage(utf8, kCodePageAuto), byte);
  }
}

TEST(CodePages, Koi8rTableMatchesIconv) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = CodePageToUtf8(byte, kCodePageKoi8r);
    SCOPED_TRACE(b);
    EXPECT_EQ(utf8, IconvToUtf8("KOI8-R", static_cast<unsigned char>(b)));
    EXPECT_EQ(Utf8ToCodePage(utf8, kCodePageKoi8r), byte);
  }
}

TEST(CodePages, IdentityTableIsLatin1) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(CodePageToUtf8(byte, kCodePageIdentity), IconvToUtf8("ISO-8859-1", static_cast<unsigned char>(b)));
    EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8(byte, kCodePageIdentity), kCodePageIdentity), byte);
  }
}

TEST(CodePages, KazakhTableEntries) {
  EXPECT_EQ(Cp1251ToUtf8("\xBD"), "\xD3\x98");  // U+04D8
  EXPECT_EQ(Cp1251ToUtf8("\x80\x9C"), U8(u8"\u04B0\u04A3"));
  EXPECT_EQ(Utf8ToAnsiAuto("\xD3\x98"), "\xBD");
  EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");
}

TEST(CodePages, WholeTextsAndRoundTrips) {
  EXPECT_EQ(Cp1251ToUtf8("\xC0\xE0"), "\xD0\x90\xD0\xB0");
  EXPECT_EQ(Utf8ToAnsiAuto("\xD0\x90\xD0\xB0"), "\xC0\xE0");
  // Three-byte characters are never cut: the numero sign, ellipsis and euro.
  EXPECT_EQ(Cp1251ToUtf8("\xB9\x85\x88"), U8(u8"\u2116\u2026\u20AC"));
  // Zero bytes are converted like any other byte.
  EXPECT_EQ(Cp1251ToUtf8(std::string_view("a\0\xC0", 3)), std::string("a\0\xD0\x90", 4));
  EXPECT_EQ(Utf8ToAnsiAuto(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(Cp1251ToUtf8(""), "");
  EXPECT_EQ(Utf8ToCodePage("", kCodePageAuto), "");
  EXPECT_EQ(Utf8ToAnsiAuto("plain ASCII"), "plain ASCII");
}

TEST(CodePages, AutomaticChoiceOfTable) {
  // Every letter is in KOI8-R, but the box-drawing line is not in the
  // client's table: the whole text goes to KOI8-R.
  EXPECT_EQ(Utf8ToAnsiAuto(U8(u8"\u0410\u2500")), "\xE1\x80");
  // The client's table wins when it holds everything.
  EXPECT_EQ(Utf8ToAnsiAuto(U8(u8"\u0410\u04D8")), "\xC0\xBD");
  // Neither holds Latin-1's e-acute together with a Cyrillic letter: the
  // identity table, and "?" for what it lacks.
  EXPECT_EQ(Utf8ToAnsiAuto(U8(u8"\u00E9\u0410")), "\xE9?");
  // A fixed table writes "?" for what it lacks.
  EXPECT_EQ(Utf8ToCodePage(U8(u8"a\u4E2Db"), kCodePageClient), "a?b");
}

TEST(CodePages, TextsThatAreNotThreeByteUtf8AreCopied) {
  const std::string cases[] = {
      "\xF0\x9F\x98\x80 smile",     // four bytes
      "\xE0\x80\xAF",               // overlong three bytes
      "\xC0\xAF",                   // overlong "/"
      "\xC1\xBF",                   // overlong two bytes
      "ab\x80",                     // stray continuation byte
      "\xD0",                       // cut sequence
      "\xE2\x82",                   // cut three-byte sequence
      "\xD0\x41",                   // bad continuation
      "\xC0\xE0 in Windows-1251",   // 8-bit text
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Utf8ToAnsiAuto(text), text);
    EXPECT_EQ(Utf8ToWide(nullptr, text.c_str(), 0), -1);
  }
  // The smallest three-byte form after E0 is accepted, surrogate halves too.
  EXPECT_EQ(Utf8ToCodePage("\xE0\xA0\x80", kCodePageIdentity), "?");
  EXPECT_EQ(Utf8ToWide(nullptr, "\xED\xA0\x80", 0), 1);
}

TEST(CodePages, WideForms) {
  char16_t units[4] = {1, 1, 1, 1};
  EXPECT_EQ(Utf8ToWide(nullptr, nullptr, 0), 0);
  EXPECT_EQ(Utf8ToWide(nullptr, "a\xD0\x90\xE2\x84\x96", 0), 3);
  EXPECT_EQ(Utf8ToWide(units, "a\xD0\x90\xE2\x84\x96", 4), 3);
  EXPECT_EQ(units[0], u'a');
  EXPECT_EQ(units[1], 0x0410);
  EXPECT_EQ(units[2], 0x2116);
  EXPECT_EQ(units[3], 0);
  // Stops after room units, without a terminator.
  char16_t two[2] = {9, 9};
  EXPECT_EQ(Utf8ToWide(two, "abc", 2), 2);
  EXPECT_EQ(two[1], u'b');

  char buf[8];
  EXPECT_EQ(WideCharToUtf8(buf, 0x2116, 3), 3);
  EXPECT_EQ(WideCharToUtf8(buf, 0x2116, 2), 0);
  EXPECT_EQ(WideCharToUtf8(buf, 0x0410, 2), 2);

  const char16_t text[] = {u'a', 0x0410, 0x2116, 0};
  char out[16];
  EXPECT_EQ(WideToUtf8(out, text, sizeof out), 7);
  EXPECT_STREQ(out, "a\xD0\x90\xE2\x84\x96");
  // The numero sign no longer fits: cut after the whole letter, rest zeroed.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(WideToUtf8(out, text, 5), 5);
  EXPECT_EQ(std::string(out, 5), std::string("a\xD0\x90\0\0", 5));
  EXPECT_EQ(WideToUtf8(nullptr, text, 5), -1);
  EXPECT_EQ(WideToUtf8(out, text, 0), -1);
}

}  // namespace
