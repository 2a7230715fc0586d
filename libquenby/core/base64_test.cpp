/*
 * Tests the Base64 encoder and decoder and the hexadecimal writer with fixed cases and random
 * round trips. The fixed Base64 cases call the pointer functions on outputs filled with junk
 * beforehand, so that a missing or unwanted write shows. The round trip goes through the string
 * and vector overloads.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quenby {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, Encoding) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
               {"\xFF\xFE\xFD", "//79"}};
  for (const auto& c : cases) {
    Bytes in = of(c.in);
    // Both outputs start with stale values, so the empty input passes only if the encoder writes
    // the zero byte and the length 0.
    char text[16] = "junk";
    std::size_t len = 99;
    base64_encode(in.data(), in.size(), text, &len);
    EXPECT_STREQ(text, c.out);
    EXPECT_EQ(len, std::strlen(c.out));
  }
}

TEST(Base64, DecodingCases) {
  const struct {
    const char* text;
    int code;
    const char* bytes;
  } cases[] = {
      {"", 0, ""},
      {"YWJjZA==", 0, "abcd"},
      {" Y W\tJj\r\nZA = = ", 0, "abcd"},
      {"YQ==YWJj", 0, "a"},          // text after a padded group is ignored
      {"YWI=", 0, "ab"},
      {"YWJjZA", 0, "abcd"},         // unpadded tail decodes as if padded
      {"YWJjZGU", 0, "abcde"},
      {"YWJjZ", 4, nullptr},         // a lone character cannot form a byte
      {"YW=j", 2, nullptr},          // complete group, "=" in the third place
      {"Y!Jj", 2, nullptr},
      {"YWJjA===", 3, nullptr},      // "=" in the second place
      {"====", 3, nullptr},
      {"YWJj=", 3, nullptr},
      {"Y!==", 4, nullptr},
  };
  for (const auto& c : cases) {
    const std::size_t len = std::strlen(c.text);
    // The 0xEE filling makes sure that the zero found at out[count] was written by the decoder.
    Bytes out(base64_bytes_size(len), 0xEE);
    std::size_t count = 12345;
    EXPECT_EQ(base64_decode(c.text, len, out.data(), &count), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(std::string(out.begin(), out.begin() + count), c.bytes) << c.text;
      EXPECT_EQ(out[count], 0);
    } else {
      EXPECT_EQ(count, 12345u);  // untouched on failure
    }
  }
  std::size_t count;
  std::uint8_t b[4];
  // One argument is null at a time; a null text is refused even with length 0.
  EXPECT_EQ(base64_decode(nullptr, 0, b, &count), 1);
  EXPECT_EQ(base64_decode("YQ==", 4, nullptr, &count), 1);
  EXPECT_EQ(base64_decode("YQ==", 4, b, nullptr), 1);
}

TEST(Base64, RoundTripWithBlanksAnywhere) {
  std::mt19937 rng(7);
  // Lengths 0 to 199 cover each remainder modulo 3, so texts with no, one and two padding signs
  // occur.
  for (int n = 0; n < 200; ++n) {
    Bytes in(n);
    for (auto& b : in) b = static_cast<std::uint8_t>(rng());
    std::string text = base64_encode(in);
    std::string spaced;
    for (char c : text) {
      spaced += c;
      // About one character in three is followed by a blank, padding signs included, so groups are
      // split at varying places.
      if (rng() % 3 == 0) spaced += " \t\r\n"[rng() % 4];
    }
    Bytes out;
    ASSERT_TRUE(base64_decode(spaced, out)) << spaced;
    EXPECT_EQ(out, in);
  }
}

TEST(Hex, BothCases) {
  const std::uint8_t b[] = {0x0A, 0xFF};
  char text[5];
  EXPECT_STREQ(bytes_to_hex(b, 2, text, 1), "0aff");
  EXPECT_STREQ(bytes_to_hex(b, 2, text, 0), "0AFF");
  EXPECT_STREQ(bytes_to_hex(b, 2, text, 0x100), "0AFF");  // only the low byte counts
  // The buffer still holds the previous digits, so this passes only if a zero byte is written at
  // its start.
  EXPECT_STREQ(bytes_to_hex(b, 0, text, 1), "");
}

}  // namespace
}  // namespace quenby
