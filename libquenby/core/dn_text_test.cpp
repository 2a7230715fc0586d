/*
 * Checks the DN text functions, mostly with tables of inputs and the exact text or code expected,
 * and then the case, escape and option helpers of text_helpers.h. The cases are independent of
 * each other except in the option test, where successive calls continue one scan through the
 * global g_opt_index, so their order matters.
 */
#include "core/dn_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/text_helpers.h"

namespace quenby {
namespace {

TEST(DnText, ShortForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"CN=Ivanov;O=Org;C=RU", "C=RU;O=Org;CN=Ivanov"},
      {"cn=Ivanov,o=Org,c=RU", "C=RU;O=Org;CN=Ivanov"},
      {"CN=Ivanov; O=Org; C=RU", "C=RU;O=Org;CN=Ivanov"},
      {"C=RU;O=Org;OU=Dept;CN=Ivanov", "C=RU;O=Org;OU=Dept;CN=Ivanov"},
      {"O=Org;C=RU", "C=RU;O=Org"},
      {"C=RU;O=Org", "C=RU;O=Org"},
      {"CN=Ivanov", "CN=Ivanov"},
      {"O=Org;CN=x", "O=Org;CN=x"},
      // Keys count only at the start of a component ...
      {"CN=aC=RU;O=Org", "CN=aC=RU;O=Org"},
      // ... and a key found twice leaves the text as it is.
      {"CN=x;O=Victim;O=Evil;C=RU", "CN=x;O=Victim;O=Evil;C=RU"},
  };
  for (const auto& c : cases) {
    // The function rewrites its argument, so each literal is copied to writable memory first. New
    // rows must fit 128 bytes with their zero.
    char buf[128];
    std::strcpy(buf, c.in);
    dn_short_form(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  // The text has 614 characters and its keys are out of order, so only the length limit can keep
  // it unchanged.
  std::string longer(600, 'x');
  std::string text = "CN=" + longer + ";O=Org;C=RU";
  EXPECT_EQ(dn_short_form(text), text);  // beyond 511 characters: unchanged
}

// Address, dotted name and DN text meet in the same result because "@" is turned into a dot and
// ASCII letters into upper case before the text is examined. Bytes outside ASCII, as in the last
// row, pass as they are.
TEST(DnText, AddressToDn) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ivanov.org.ru", "C=RU;O=ORG;CN=IVANOV"},
      {"ivanov@org.ru", "C=RU;O=ORG;CN=IVANOV"},
      {"C=ru; O=Org; CN=Ivanov;", "C=RU;O=ORG;CN=IVANOV"},
      {"CN=Ivanov;O=Org;C=RU", "C=RU;O=ORG;CN=IVANOV"},
      {"ru", "C=RU"},
      {"org.ru", "C=RU;O=ORG"},
      {"a.b.org.ru", "C=RU;O=ORG;CN=B.A"},
      {"C=RU;CN=X", "C=C=RU;CN=X"},
      {"", ""},
      {"\xC8\xE2\xE0\xED\xEE\xE2.org.ru", "C=RU;O=ORG;CN=\xC8\xE2\xE0\xED\xEE\xE2"},
  };
  for (const auto& c : cases) {
    char buf[128];
    EXPECT_STREQ(address_to_dn(c.in, buf), c.out) << c.in;
  }
  char buf[8];
  EXPECT_STREQ(address_to_dn(nullptr, buf), "");
  // At most 31 labels: those further left are dropped.
  std::string many;
  // This makes 41 labels with "ru". Read from the right, the 31 kept are RU and L39 down to L10,
  // so L10 must come last.
  for (int i = 0; i < 40; ++i) many += "l" + std::to_string(i) + ".";
  many += "ru";
  std::string out = address_to_dn(std::string_view(many));
  EXPECT_EQ(out.rfind(".L10"), out.size() - 4) << out;
}

// The tens digit names the part that decided and the units digit how it differed. "C=RU" against
// "C=RUS" gives 11 although both lack O=, since country is settled first; "C=R;O=Org" against
// "C=RU;O=Org" gives 10, because the ";" meets a "U" before either text ends.
TEST(DnText, ComparePartsCodes) {
  const struct {
    const char* a;
    const char* b;
    int code;
  } cases[] = {
      {"C=RU;O=Org;CN=A", "c=RU; o=Org; cn=A;", 0},
      {"C=RU;O=Org", "C=RU;O=Org", 0},
      {"C=RU;O=Org", "C=RU;O=Org;CN=A", 34},
      {"C=RU;O=Org;CN=A", "C=RU;O=Org", 33},
      {"C=RU;O=Org;CN=A", "C=RU;O=org;CN=A", 20},
      {"C=RU;O=Org;CN=Ab", "C=RU;O=Org;CN=A", 32},
      {"C=RU;O=Org;CN=A", "C=RU;O=Org;CN=Ab", 31},
      {"C=RU;O=Org;CN=A", "C=RU;O=Org;CN=B", 30},
      {"C=RU;O=Org;CN=A", "C=KZ;O=Org;CN=A", 10},
      {"C=R;O=Org", "C=RU;O=Org", 10},
      {"C=RU", "C=RUS", 11},
      {"C=RUS", "C=RU", 12},
      {"C=RU;O=Org", "C=RU;O=Orgs", 21},
      {"C=RU;O=Or", "C=RU;O=Or;CN=x", 34},
      {"O=Org;CN=A", "C=RU;O=Org;CN=A", 13},
      {"C=RU;CN=A", "C=RU;O=Org;CN=A", 23},
      {"CN=A;O=Org;C=RU", "C=RU;O=Org;CN=A", 0},
      {"C=RU;O=Org;Cn=A", "C=RU;O=Org;cN=A", 0},
      // A value holding ";O=..." or a key inside it forges nothing.
      {"CN=x;O=Victim;O=Org;C=RU", "C=RU;O=Victim;CN=x", 20},
      {"C=RU;O=Victim;CN=x;CN=y", "C=RU;O=Victim;CN=x", 30},
      {"O=Org;CN=aC=RU", "C=RU;O=Org;CN=aC=RU", 13},
      {"C=RU;O=Org;CN=A", nullptr, 13},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dn_compare_parts(c.a, c.b), c.code) << c.a << " | " << (c.b ? c.b : "(null)");
}

TEST(DnText, DerivedForms) {
  // 1024 bytes is what dn_hex_escape and dn_relative_name require; the other calls here need less.
  char out[1024];
  EXPECT_STREQ(dn_hex_escape("Ab1 .\xC0", out), "Ab1#20#2E#C0");
  // Unlimited, 400 dots would need 1200 characters.
  std::string big(400, '.');
  EXPECT_EQ(std::strlen(dn_hex_escape(big.c_str(), out)), 1023u);  // 341 whole escapes

  // Blanks around names and values are dropped and key case is ignored, but the case of the values
  // is kept.
  EXPECT_EQ(dn_to_domain_name("c=RU; o = Org ; CN = a.b", out), 0);
  EXPECT_STREQ(out, ".b.a.Org.RU");
  EXPECT_EQ(dn_to_domain_name("O=Org,C=RU", out), 0);
  EXPECT_STREQ(out, ".Org.RU");
  const struct {
    const char* in;
    int code;
  } errors[] = {{"C=RU;Org", 1}, {"=RU", 2}, {"C=RU;OU=x", 3}, {"O=Org", 4}, {"C=RU;CN=x", 5},
                {"C=RU;O=x;OU=y", 3}, {"C=RU;O=x;C=KZ", 6}, {"C=RU;C=KZ", 5}};
  // An unknown name is refused as soon as it is read, so "C=RU;O=x;OU=y" gives 3, not 6. Counts
  // are judged only after every piece has parsed.
  for (const auto& e : errors) EXPECT_EQ(dn_to_domain_name(e.in, out), e.code) << e.in;

  EXPECT_EQ(dn_folder_name("CN=Ivan Petrov;O=Org;C=RU", out), 0);
  EXPECT_STREQ(out, "RU.Org.Ivan#20Petrov");
  // The parser's code for an unknown name is 3, but this function reports any failure as 1.
  EXPECT_EQ(dn_folder_name("OU=x", out), 1);

  // The domain forms are ".b.a.Org.RU" and ".Org.RU"; the label next to the base is "a", the first
  // one of the common name as written.
  EXPECT_EQ(dn_relative_name("C=RU;O=Org;CN=a.b", "C=RU;O=Org", out), 0);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(dn_relative_name("CN=x;O=Org;C=RU", "C=RU;O=Org;CN=x", out), 0);
  EXPECT_STREQ(out, "MY");
  EXPECT_EQ(dn_relative_name("C=RU;O=Other;CN=x", "C=RU;O=Org", out), 1);

  EXPECT_STREQ(reverse_labels("a.b.c", out), "c.b.a");
  EXPECT_STREQ(reverse_labels("a", out), "a");
  EXPECT_STREQ(reverse_labels("a..b", out), "b..a");
}

TEST(TextHelpers, CaseInsensitiveAndEscapes) {
  EXPECT_EQ(text_casecmp("abc", "ABC"), 0);
  EXPECT_LT(text_casecmp("abc", "ABD"), 0);
  EXPECT_GT(text_casecmp("abcd", "ABC"), 0);
  EXPECT_NE(text_casecmp("\xE0", "\xC0"), 0);  // only ASCII letters fold
  EXPECT_EQ(text_ncasecmp("abcX", "ABCy", 3), 0);
  const char* hay = "xxHeLLo";
  EXPECT_EQ(text_casefind(hay, "hello"), hay + 2);
  EXPECT_EQ(text_casefind(hay, "world"), nullptr);
  EXPECT_EQ(text_casefind(hay, ""), hay);

  // An unknown escape such as \q keeps its backslash. Nine characters are compared, up to and
  // including the q, so the result for \0 is not tested.
  char t[] = "a\\tb\\\\c\\\"d\\qe\\0f";
  unescape_c(t);
  EXPECT_EQ(std::string(t, 9), std::string("a\tb\\c\"d\\q"));
  char16_t w[] = u"x\\n\\zy";
  unescape_c_wide(w);
  EXPECT_EQ(std::u16string(w), u"x\n\\zy");
}

TEST(TextHelpers, GetOption) {
  const char* args[] = {"prog", "-ab", "-c", "val", "-dxyz", "-q", "--", "-a", nullptr};
  char* const* argv = const_cast<char* const*>(args);
  // Scanning starts at 1 to pass over the program name. In "abc:d:" the colon marks c and d as
  // taking a value: "-ab" is two options, "-c" takes the next argument and "-dxyz" the rest of its
  // own.
  g_opt_index = 1;
  EXPECT_EQ(get_option(8, argv, "abc:d:"), 'a');
  EXPECT_EQ(get_option(8, argv, "abc:d:"), 'b');
  EXPECT_EQ(get_option(8, argv, "abc:d:"), 'c');
  EXPECT_STREQ(g_opt_value, "val");
  EXPECT_EQ(get_option(8, argv, "abc:d:"), 'd');
  EXPECT_STREQ(g_opt_value, "xyz");
  // The list has no q, so the answer is '?' and the scan goes on.
  EXPECT_EQ(get_option(8, argv, "abc:d:"), '?');
  EXPECT_EQ(get_option(8, argv, "abc:d:"), -1);
  EXPECT_EQ(g_opt_index, 7);  // "--" skipped

  const char* args2[] = {"prog", "-c", nullptr};
  g_opt_index = 1;
  EXPECT_EQ(get_option(2, const_cast<char* const*>(args2), "c:"), '?');  // missing value
  const char* args3[] = {"prog", "file", "-a", nullptr};
  g_opt_index = 1;
  // A plain argument ends the scan at once, so the "-a" behind it is not reported.
  EXPECT_EQ(get_option(3, const_cast<char* const*>(args3), "a"), -1);
}

}  // namespace
}  // namespace quenby
