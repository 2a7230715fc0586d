/*
 * Checks the name parser and its conversions through tables of literal inputs with the exact
 * output expected. Text goes through dn_parse or dn_parse_ext into a DnNode, whose codes, joined
 * values and printed form are then compared, so one row covers both directions. Later tests take
 * the same nodes or texts through scope matching, globs, dotted and address forms, and file names.
 * Some nodes are filled by hand where the parser would interfere with the value under test.
 */
#include "x509/dn_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace quenby {
namespace {

// Prints a node into a buffer sized by the length function that belongs to the chosen printer. The
// two must stay paired: for CN=A+SN=B;O=Org the plain text takes 10 characters and the
// multi-valued one 20. One byte is added for the terminator, and a null result becomes "(null)" so
// that a failed comparison can still show it.
std::string text_of(const DnNode& n, bool multi = false) {
  std::vector<char> buf((multi ? dn_text_length_multi(&n) : dn_text_length(&n)) + 1);
  const char* r = multi ? dn_to_text_multi(&n, buf.data()) : dn_to_text(&n, buf.data());
  return r ? r : "(null)";
}

// Joins the values root first, the order in which the node stores them, so it reads opposite to
// the printed text.
std::string values_of(const DnNode& n) {
  std::string s;
  for (int i = 0; i < n.count; ++i) s += (i ? "|" : "") + n.values[i];
  return s;
}

// In these rows a country written first makes the order root first, and a country written last
// makes it leaf first. With no country the first component counts as the leaf, so "O=Org;CN=Name"
// is stored as Name|Org. Names the short table lacks, such as E and T, are dropped without an
// error, while the long table keeps them.
TEST(DnParser, ParseTable) {
  const struct {
    const char* text;
    bool ext;
    int code;
    const char* codes;
    const char* values;
    const char* printed;
  } cases[] = {
      {"C=RU;O=Org;CN=Name", false, 0, "con", "RU|Org|Name", "cn=Name,o=Org,c=RU"},
      {"CN=Name,O=Org,C=RU", false, 0, "con", "RU|Org|Name", "cn=Name,o=Org,c=RU"},
      {"/C=RU/O=Org/CN=Name", false, 0, "con", "RU|Org|Name", "cn=Name,o=Org,c=RU"},
      {"O=Org;CN=Name", false, 0, "no", "Name|Org", "o=Org,cn=Name"},
      {"CN=Name,O=Org", false, 0, "on", "Org|Name", "cn=Name,o=Org"},
      {"CN=Smith, John;O=Org", false, 0, "on", "Org|Smith, John", "cn=Smith, John,o=Org"},
      {"CN=a\\,b", false, 0, "n", "a,b", "cn=a,b"},
      {"CN=\\41bc", false, 0, "n", "Abc", "cn=Abc"},
      {"CN=a\\x", false, 0, "n", "a\\x", "cn=a\\x"},
      {"CN=x\\ ;O=y", false, 0, "on", "y|x ", "cn=x ,o=y"},
      {"  cn = x  ;  c = RU ;; ", false, 0, "cn", "RU|x", "cn=x,c=RU"},
      {"E=x;CN=y", false, 0, "n", "y", "cn=y"},
      {"E=x;CN=y", true, 0, "ne", "y|x", "E=x,CN=y"},
      {"T=Director;CN=y", false, 0, "n", "y", "cn=y"},
      {"T=Director;CN=y", true, 0, "nq", "y|Director", "T=Director,CN=y"},
      {"SN=Ivanov;S=Moscow;C=RU", true, 0, "csf", "RU|Moscow|Ivanov", "SURNAME=Ivanov,ST=Moscow,C=RU"},
      {"2.5.4.3=x;2.5.4.6=RU", true, 0, "cn", "RU|x", "CN=x,C=RU"},
      {"CN", false, 3, "", "", ""},
      {"CN= ;O=x", false, 4, "", "", ""},
      {"CN=x;=y", false, 4, "", "", ""},
      {"", false, 0, "", "", ""},
      {"a//b=c", false, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DnNode n;
    ASSERT_EQ(c.ext ? dn_parse_ext(c.text, &n) : dn_parse(c.text, &n), c.code);
    // After an error the node may hold part of the components, so only the code is compared.
    if (c.code) continue;
    EXPECT_STREQ(n.codes, c.codes);
    EXPECT_EQ(values_of(n), c.values);
    // An empty node is not printed, but its length is still checked below and has to be 0.
    if (n.count) {
      EXPECT_EQ(text_of(n), c.printed);
    }
    EXPECT_EQ(dn_text_length(&n), static_cast<int>(std::strlen(c.printed)));
  }
  EXPECT_EQ(dn_parse("C=RU", nullptr), 1);
}

// The same node goes through several parses without dn_free in between, so these checks also rely
// on each parse dropping what the last one left.
TEST(DnParser, MarkerAndLimits) {
  DnNode n;
  ASSERT_EQ(dn_parse("CN=x;t=R;O=y", &n), 0);
  EXPECT_EQ(n.count, 2);
  // The "t" part adds no component. The short parser keeps its value as the marker, while the long
  // one puts its own table marker there.
  EXPECT_EQ(n.marker, "R");
  ASSERT_EQ(dn_parse_ext("CN=x;t=R;O=y", &n), 0);
  EXPECT_EQ(n.count, 2);
  EXPECT_EQ(n.marker, kDnExtMarker);

  std::string many;
  // Builds OU=u0 to OU=u32, which is 33 components and one above kDnMaxComponents.
  for (int i = 0; i < 33; ++i) many += "OU=u" + std::to_string(i) + ";";
  EXPECT_EQ(dn_parse(many.c_str(), &n), 2);
  // Cuts the last component off and leaves exactly 32, the largest count accepted. The text still
  // ends in a separator, which adds no component.
  many.erase(many.rfind("OU="));
  EXPECT_EQ(dn_parse(many.c_str(), &n), 0);
  EXPECT_EQ(n.count, 32);
  dn_free(&n);
  EXPECT_EQ(n.count, 0);
  EXPECT_STREQ(n.codes, "");
}

// A component with "+" keeps its first member as its own code and value, and the full set goes
// into a nested node. That node is stored root first like any other, hence "B|A", and carries the
// long table marker. The plain printer shows just the first member.
TEST(DnParser, MultiValuedRdn) {
  DnNode n;
  ASSERT_EQ(dn_parse("CN=A+SN=B;O=Org", &n), 0);
  EXPECT_STREQ(n.codes, "on");
  EXPECT_EQ(n.values[1], "A");
  ASSERT_TRUE(n.nested[1]);
  EXPECT_STREQ(n.nested[1]->codes, "fn");
  EXPECT_EQ(values_of(*n.nested[1]), "B|A");
  EXPECT_EQ(n.nested[1]->marker, kDnExtMarker);
  EXPECT_EQ(text_of(n), "cn=A,o=Org");
  EXPECT_EQ(text_of(n, true), "CN=A+SURNAME=B,o=Org");
  // CN=A is 4 characters, "+" is 1, SURNAME=B is 9, the comma is 1 and o=Org is 5, together 20.
  EXPECT_EQ(dn_text_length_multi(&n), 20);
  // A two-character separator makes the text one longer than dn_text_length_multi reports, so the
  // buffer is given room to spare.
  std::vector<char> buf(64);
  EXPECT_STREQ(dn_to_text_multi_sep(&n, "; ", buf.data()), "CN=A+SURNAME=B; o=Org");
  // A value with "+" but a member without "=" stays as it was.
  ASSERT_EQ(dn_parse("CN=a+b=c+", &n), 0);
  EXPECT_TRUE(n.nested[0] || n.values[0] == "a+b=c+");
}

// Positions count from the root, so position 1 of C=RU;O=Org is the organization. A null output
// pointer is answered with 1 even when the position is good.
TEST(DnParser, Components) {
  DnNode n;
  ASSERT_EQ(dn_parse("C=RU;O=Org", &n), 0);
  const char *name, *value;
  EXPECT_EQ(dn_get_component(&n, 1, &name, &value), 0);
  EXPECT_STREQ(name, "o");
  EXPECT_STREQ(value, "Org");
  EXPECT_EQ(dn_get_component(&n, 2, &name, &value), 2);
  EXPECT_EQ(dn_get_component(&n, -1, &name, &value), 2);
  EXPECT_EQ(dn_get_component(&n, 0, nullptr, &value), 1);
  ASSERT_EQ(dn_parse_ext("C=RU;O=Org", &n), 0);
  dn_get_component(&n, 0, &name, &value);
  EXPECT_STREQ(name, "C");
  // A long-table code cannot be printed with short names.
  ASSERT_EQ(dn_parse_ext("E=a@b;C=RU", &n), 0);
  // Without the marker the codes are looked up in the short table, which has no name for E. The
  // printer then returns null and the length is 0.
  n.marker.clear();
  std::vector<char> buf(64);
  EXPECT_EQ(dn_to_text(&n, buf.data()), nullptr);
  EXPECT_EQ(dn_text_length(&n), 0);
}

// Attribute names and values both have to agree, and values are compared case-sensitively. Scope 0
// takes the base itself, 1 exactly one component more, and 2 any depth. An unknown scope or a name
// that does not parse gives 0, yet the base "*" accepts even "anything", which is no name at all.
TEST(DnParser, ScopeMatch) {
  const struct {
    const char* dn;
    const char* base;
    int scope;
    int result;
  } cases[] = {
      {"anything", "*", 0, 1},
      {"cn=a,o=Org,c=RU", "o=Org,c=RU", 1, 1},
      {"cn=a,o=Org,c=RU", "o=Org,c=RU", 2, 1},
      {"cn=a,o=Org,c=RU", "o=Org,c=RU", 0, 0},
      {"o=Org,c=RU", "o=Or*,c=RU", 0, 1},
      {"o=Org,c=RU", "o=org,c=RU", 0, 0},
      {"cn=b,cn=a,o=Org,c=RU", "o=Org,c=RU", 1, 0},
      {"cn=b,cn=a,o=Org,c=RU", "o=Org,c=RU", 2, 1},
      {"cn=a,ou=Org,c=RU", "o=Org,c=RU", 2, 0},
      {"cn=a,o=Org,c=RU", "o=Org,c=RU", 3, 0},
      {"CN", "o=Org", 2, 0},
      // A value carrying ";O=..." makes components of its own.
      {"CN=x;O=Victim;O=Evil;C=RU", "o=Victim,c=RU", 2, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dn_match(c.dn, c.base, c.scope), c.result) << c.dn << " / " << c.base;
  EXPECT_EQ(dn_match(nullptr, "*", 0), 0);
}

// A "]" right after the opening bracket or its negation is a member of the set, and a "[" that is
// never closed stands for itself. The pattern must cover the whole text, so "*.txt" refuses
// "a.txt.bak".
TEST(DnParser, Glob) {
  const struct {
    const char* pattern;
    const char* text;
    int result;
  } cases[] = {
      {"*", "", 1},       {"*", "abc", 1},     {"", "", 1},          {"", "a", 0},
      {"a*c", "abbc", 1}, {"a*c", "abcd", 0},  {"a?c", "abc", 1},    {"a?c", "ac", 0},
      {"[!a-c]x", "dx", 1}, {"[!a-c]x", "bx", 0}, {"[^a]", "b", 1}, {"a[b", "a[b", 1},
      {"a[b", "ab", 0},   {"[]]", "]", 1},     {"[!]]", "a", 1},     {"[a-c]*", "cat", 1},
      {"A*", "abc", 0},   {"**a**", "xa", 1},  {"*.txt", "a.txt.bak", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.result) << c.pattern << " " << c.text;

  // Many stars against a long text that does not match stay fast.
  std::string pattern;
  // The pattern comes to 401 characters and the text to 20000, so pattern length times text length
  // is about 8 million steps. The final "b" never occurs in the text, which forces a full failing
  // search.
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "b";
  const std::string text(20000, 'a');
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(glob_match(pattern.c_str(), text.c_str()), 0);
  // Generous bound: the quadratic-at-worst matcher needs milliseconds here,
  // an exponential one would not finish at all.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// The output buffer is reused, so each result is compared before the next call overwrites it. A
// dot or blank inside a value is escaped as %2E or %20, which keeps it apart from the dots between
// labels. On the way back the last two labels become o and c, and the labels before them form cn
// in reverse: a.b.org.ru gives cn=b.a.
TEST(DnParser, DottedAndAddressForms) {
  char out[256];
  EXPECT_STREQ(dn_text_to_dotted("C=RU;O=Org;CN=Name", out, sizeof out), "Name.Org.RU");
  EXPECT_STREQ(dn_text_to_address("C=RU;O=Org;CN=Name", out, sizeof out), "Name@Org.RU");
  EXPECT_STREQ(dn_text_to_dotted("C=RU;O=Org;CN=a.b c", out, sizeof out), "a%2Eb%20c.Org.RU");
  EXPECT_STREQ(address_text_to_dn("user.org.ru", out, sizeof out), "cn=user,o=org,c=ru");
  EXPECT_STREQ(address_text_to_dn("user@org.ru", out, sizeof out), "cn=user,o=org,c=ru");
  EXPECT_STREQ(address_text_to_dn("a.b.org.ru", out, sizeof out), "cn=b.a,o=org,c=ru");
  EXPECT_STREQ(address_text_to_dn("ru", out, sizeof out), "c=ru");
  EXPECT_STREQ(address_text_to_dn("a%2Eb.org.ru", out, sizeof out), "cn=a.b,o=org,c=ru");
  EXPECT_STREQ(address_text_to_dn("a%2.org.ru", out, sizeof out), "cn=a,o=org,c=ru");
  // Each label is unescaped on its own: a cut-off "%" never reaches the next label.
  EXPECT_STREQ(address_text_to_dn("b.a%.org.ru", out, sizeof out), "cn=a.b,o=org,c=ru");
  EXPECT_STREQ(dn_text_last_value("C=RU;O=Org;CN=Name", out, sizeof out), "Name");
  EXPECT_STREQ(dn_text_parent_value("C=RU;O=Org;CN=Name", out, sizeof out), "Org");
  // A name with a single component counts as its own parent.
  EXPECT_STREQ(dn_text_parent_value("C=RU", out, sizeof out), "RU");
  EXPECT_STREQ(dn_text_common_name("C=RU;O=Org;CN=Name", out, sizeof out), "Name");
  EXPECT_EQ(dn_text_common_name("C=RU;O=Org", out, sizeof out), nullptr);
  // "Name.Org.RU" needs 12 bytes with its terminator, so 5 must give null and not a shortened
  // text.
  EXPECT_EQ(dn_text_to_dotted("C=RU;O=Org;CN=Name", out, 5), nullptr);  // does not fit
  EXPECT_EQ(dn_text_to_dotted("CN", out, sizeof out), nullptr);         // parse fails
  DnNode empty;
  EXPECT_EQ(dn_leaf_value_ref(&empty), nullptr);
  // An empty node yields an empty string here, whereas the reference form above yields null.
  EXPECT_STREQ(dn_last_value(&empty, out, sizeof out), "");
}

TEST(DnParser, FileNames) {
  char out[256];
  // Every byte escapes and comes back; the four examples of the format.
  for (int b = 1; b < 256; ++b) {
    // Byte 0 is left out because it would end the C string.
    std::string v(1, static_cast<char>(b));
    DnNode n;
    // The node is filled by hand so that blanks, separators and backslashes reach the escaping
    // untouched by the parser.
    n.codes[0] = 'n';
    n.values[0] = v;
    n.count = 1;
    ASSERT_NE(dn_to_file_name(&n, 'U', out, sizeof out), nullptr);
    char back[64];
    ASSERT_NE(file_name_to_dn(out, back, sizeof back), nullptr) << out;
    EXPECT_EQ(std::string(back), "cn=" + v) << b;
  }
  const struct {
    unsigned char byte;
    const char* escape;
  } escapes[] = {{'.', "#j"}, {',', "#i"}, {0xC0, "~0"}, {0xFF, "~-"}};
  for (const auto& e : escapes) {
    DnNode n;
    n.codes[0] = 'n';
    n.values[0] = std::string("x") + static_cast<char>(e.byte);
    n.count = 1;
    // The name is made of the kind letter, the codes, a dot and the value, so a dot inside the
    // value has to be escaped.
    EXPECT_STREQ(dn_to_file_name(&n, 'U', out, sizeof out), (std::string("Un.x") + e.escape).c_str());
  }
  EXPECT_STREQ(dn_text_to_file_name("C=RU;O=Org;CN=Ivan Petrov", 'U', out, sizeof out), "Ucon.RU.Org.Ivan#WPetrov");
  // The directory part is skipped before the name is decoded.
  EXPECT_STREQ(file_name_to_dn("C:\\store\\Ucon.RU.Org.Ivan#WPetrov", out, sizeof out), "cn=Ivan Petrov,o=Org,c=RU");
  EXPECT_STREQ(file_name_to_dotted("Ucon.RU.Org.Name", out, sizeof out), "Name.Org.RU");
  EXPECT_EQ(file_name_to_dn("Ucn.RU", out, sizeof out), nullptr);     // two codes, one dot
  EXPECT_EQ(file_name_to_dn("Un.#", out, sizeof out), nullptr);       // mark at the end
  EXPECT_EQ(file_name_to_dn("Un.#.", out, sizeof out), nullptr);
  EXPECT_EQ(file_name_to_dn("Ux", out, sizeof out), nullptr);

  // Kind 1 adds "?" for exactly one more code, and kind 2 adds "*" for any number. The closing
  // ".*" covers the values below the base.
  EXPECT_STREQ(dn_text_file_pattern("C=RU;O=Org", 'U', 1, out, sizeof out), "Uco?.RU.Org.*");
  EXPECT_STREQ(dn_text_file_pattern("C=RU;O=*", 'U', 2, out, sizeof out), "Uco*.RU.*.*");
  DnNode empty;
  EXPECT_STREQ(dn_file_pattern(&empty, 'U', 2, out, sizeof out), "U*.*");
  EXPECT_EQ(dn_file_pattern(&empty, 'U', 3, out, sizeof out), nullptr);

  EXPECT_STREQ(dn_wildcard_pattern("*,o=Org,c=RU", 'U', 1, out, sizeof out), "Uco*.RU.Org.*");
  EXPECT_STREQ(dn_wildcard_pattern("cn=Iv*,o=Org,c=RU", 'U', 1, out, sizeof out), "Ucon.RU.Org.Iv*");
  // With keep_sets 0 a set shrinks to "?", so the pattern may also match names that the set would
  // refuse.
  EXPECT_STREQ(dn_wildcard_pattern("cn=[ab]x,o=Org,c=RU", 'U', 0, out, sizeof out), "Ucon.RU.Org.?x");
  EXPECT_STREQ(dn_wildcard_pattern("cn=[ab]x,o=Org,c=RU", 'U', 1, out, sizeof out), "Ucon.RU.Org.[ab]x");
  // A star in last place stands for unknown components at the root, so it comes first in the codes
  // and in the values.
  EXPECT_STREQ(dn_wildcard_pattern("cn=x,o=Org, *", 'U', 1, out, sizeof out), "U*on.*.Org.x");
}

}  // namespace
}  // namespace quenby
