#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/testing/test_support.h"

namespace {

TEST(Base64, KnownTexts) {
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode(std::string("\0\xff", 2)), "AP8=");
}

TEST(Base64, DecodeCases) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"YWJj", "abc"},
      {"YQ==", "a"},
      {"YQ", "a"},
      {"YQ=", "a"},
      {"YWI=", "ab"},
      {"YWI", "ab"},
      {"YWJjZA", "abcd"},
      {"", ""},
      {"Y", ""},           // a single character gives nothing
      {"YWJjY", "abc"},    // ... also after complete groups
      {"YW\nJ", ""},       // line break inside the first group
      {"YWJjY WJ", "abc"}, // blank inside the second group
      {"=WJj", ""},
      {"YWJj=Q==", "abc"}, // "=" first in the final group
      {"YWJjY===", "abc"}, // "=" second
      {"YWJjYQ=A", "abc"}, // "=" third, but no "=" after it
      {"YWJjYQ=", "abca"},
      {"YQ==YWJj", ""},    // padding inside a complete group
      {"YR==", "a"},       // low bits that do not fill a byte are ignored
      {"AA==", std::string("\0", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
}

TEST(Base64, ByteToStrTakesTheLowByte) {
  EXPECT_EQ(ByteToStr(1), "1");
  EXPECT_EQ(ByteToStr(256), "0");
  EXPECT_EQ(ByteToStr(255), "255");
  EXPECT_EQ(ByteToStr(-1), "255");
  EXPECT_EQ(ByteToStr(0), "0");
}

TEST(Base64, RoundTripsAgreeWithCoreutils) {
  ASSERT_TRUE(testing_support::have_program("base64"));
  std::mt19937 rng(26);
  for (size_t len : {0u, 1u, 2u, 3u, 4u, 5u, 57u, 58u, 1000u, 4099u}) {
    std::string data(len, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::string reference;
    ASSERT_EQ(testing_support::run_program({"base64", "-w0"}, &reference, 30, data), 0);
    EXPECT_EQ(Base64Encode(data), reference) << len;
    EXPECT_EQ(Base64Decode(reference), data) << len;
  }
}

}  // namespace
