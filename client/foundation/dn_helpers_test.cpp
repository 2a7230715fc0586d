/*
 * Checks the name helpers mostly through tables of input and expected text, with the failing input
 * printed on a mismatch. The cases fix results at the edges as well as plain ones: missing and
 * repeated attributes, escaped characters, both orders of a name, the limits on length and parts,
 * and the error codes. Stored names are compared as text, so a changed expectation here means a
 * changed stored form.
 */
#include "foundation/dn_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DnHelpers, OrderDnCanonicalForm) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"CN=User, O=Org, C=KZ", "C=KZ;O=Org;CN=User"},
      {"C=KZ;O=Org;CN=User", "C=KZ;O=Org;CN=User"},
      {"/C=KZ/O=Org/CN=User", "C=KZ;O=Org;CN=User"},
      {"c = KZ ; o= Org;cn=User;;, \r\n", "C=KZ;O=Org;CN=User"},
      {"C=KZ;O=Org", "C=KZ;O=Org"},
      {"C=KZ;CN=User", "C=KZ;"},                       // two kept: country and the empty organisation
      {"CN=User", ";;CN=User"},                        // a missing kind leaves its part empty
      {"C=KZ;X=1;O=Org;CN=User", "C=KZ;O=Org;CN=User"},  // unknown names dropped
      {"C=KZ;O=Org;OU=Dep;CN=User", "C=KZ;O=Org;CN=User"},
      {"C=KZ;O=Org;CN=A\\;B", "C=KZ;O=Org;CN=A\\;B"},  // escaped separator
      {"C=KZ;O=First;O=Second;CN=U", "C=KZ;O=First;CN=U"},
      {"", ""},
      {"no equals sign", ""},
      {"C=KZ;O=;CN=U", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(OrderDN(c.in), c.out) << c.in;
}

TEST(DnHelpers, ParseDnTextResults) {
  TDnParts parts;
  EXPECT_EQ(ParseDnText("C=KZ", nullptr), 1);
  // 512 characters is the first length refused; the text has no "=" either, so the result also
  // shows that length is checked first.
  EXPECT_EQ(ParseDnText(std::string(512, 'a'), &parts), 2);
  EXPECT_EQ(ParseDnText("C=KZ;O=Org;abc", &parts), 3);
  // The two good parts before "abc" must not remain in the record.
  EXPECT_TRUE(parts.codes.empty() && parts.values.empty() && parts.count == 0);
  EXPECT_EQ(ParseDnText("C=KZ; =Org", &parts), 4);
  // The blanks at the end of the text are trimmed before it is split, so the value is already
  // empty when the part is read.
  EXPECT_EQ(ParseDnText("C=KZ;O=  ", &parts), 4);
  EXPECT_EQ(ParseDnText("C= \t;O=Org", &parts), 4);
  EXPECT_EQ(ParseDnText("", &parts), 0);
  EXPECT_EQ(parts.count, 0u);

  ASSERT_EQ(ParseDnText("CN=A\\;B;OU=X; C=KZ;t=type;ST=S", &parts), 0);
  // The codes are collected as "nucs", with "t" left out. There is no "o", so DnNeedsReversal is
  // true and they are turned round.
  EXPECT_EQ(parts.codes, "scun");  // reversed: the country did not come before an organisation
  EXPECT_EQ(parts.values, (std::vector<std::string>{"S", "KZ", "X", "A\\;B"}));
  ASSERT_TRUE(parts.type);
  EXPECT_EQ(*parts.type, "type");
  // An escaped blank ends the value's trim; at the end of the text it goes
  // with the other trailing blanks.
  ASSERT_EQ(ParseDnText("CN=A\\ ;C=KZ", &parts), 0);
  // Index 1, because this name has no organisation either and is reversed, which puts the country
  // first.
  EXPECT_EQ(parts.values[1], "A\\ ");
  ASSERT_EQ(ParseDnText("CN=A\\ ", &parts), 0);
  EXPECT_EQ(parts.values[0], "A\\");
  FreeDnText(&parts);
  EXPECT_EQ(parts.count, 0u);
  EXPECT_FALSE(parts.type);
}

TEST(DnHelpers, ThirtyTwoAttributesKept) {
  std::string text = "C=KZ;O=Org";
  // Adds 30 names to the two attributes above, which makes exactly 32, in a text that stays well
  // below the length limit.
  for (int i = 2; i < 32; ++i) text += ";CN=u" + std::to_string(i);
  TDnParts parts;
  // The extra part is the 33rd; it is ignored without an error.
  ASSERT_EQ(ParseDnText(text + ";CN=extra", &parts), 0);
  EXPECT_EQ(parts.count, 32u);
  EXPECT_EQ(parts.codes.size(), 32u);
  // u31 is the 32nd attribute, so the one left out is the extra one and not an earlier one.
  EXPECT_EQ(parts.values.back(), "u31");
}

TEST(DnHelpers, NeedsReversal) {
  EXPECT_FALSE(DnNeedsReversal("con"));
  EXPECT_FALSE(DnNeedsReversal("sco"));
  EXPECT_TRUE(DnNeedsReversal("noc"));
  // With no organisation there is nothing for the country to precede, so the answer is true even
  // though it comes first.
  EXPECT_TRUE(DnNeedsReversal("cn"));
  EXPECT_TRUE(DnNeedsReversal(""));
}

TEST(DnHelpers, CommonAndShortNames) {
  EXPECT_EQ(DNCommonName("C=KZ;O=Org;CN=ivanov.ab"), "ivanov.ab");
  EXPECT_EQ(DNShortName("C=KZ;O=Org;CN=ivanov.ab"), "ab");
  EXPECT_EQ(DNShortName("cn=User,o=Org,c=KZ"), "User");
  // Without a common name the whole canonical text comes back, not an empty string.
  EXPECT_EQ(DNCommonName("C=KZ;O=Org"), "C=KZ;O=Org");
  EXPECT_EQ(DNCommonName(""), "");
}

TEST(DnHelpers, DottedNames) {
  EXPECT_EQ(ReverseDottedName("a.b.c"), "c.b.a");
  EXPECT_EQ(ReverseDottedName("name"), "name");
  EXPECT_EQ(ReverseDottedName(""), "");
  // The rows end at different returns of DottedToDN, which is why some results close with ";" and
  // "user.org.kz" does not.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"org.kz", "C=kz;O=org;"},
      {"user.org.kz", "C=kz;O=org;CN=user"},
      {"a.b.org.kz", "C=kz;O=org;CN=b.a;"},
      {"x.a.b.org.kz", "C=kz;O=org;CN=b.a.x;"},
      {"kz", "O=kz;"},
      {".kz", "C=kz;"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DottedToDN(c.in), c.out) << c.in;
}

// Each row gives the result of both address functions for one name; they share the error code, and
// on an error both outputs are empty.
TEST(DnHelpers, AddressForms) {
  const struct {
    const char* dn;
    int code;
    const char* address;
    const char* org;
  } cases[] = {
      {"C=KZ;O=Org;CN=User", 0, ".User.Org.KZ", "Org.KZ"},
      {"cn = User , o=Org ; c=KZ;", 0, ".User.Org.KZ", "Org.KZ"},
      {"C=kz;O=org;CN=a.b", 0, ".b.a.org.kz", "a.org.kz"},
      {"C=KZ", 0, "...KZ", ".KZ"},
      {"C=KZ;O=Org", 0, "..Org.KZ", "Org.KZ"},
      {"", 0, "...", "."},
      {"C=KZ;Org", 10, "", ""},
      {"=x;C=KZ", 11, "", ""},
      {"C=KZ;OU=Dep", 12, "", ""},
      {"O=Org", 13, "", ""},
      {"C=KZ;CN=User", 14, "", ""},
      {"C=KZ;C=KZ", 14, "", ""},
      {"C=KZ;O=Org;O=Org", 15, "", ""},
      {"C=KZ;O=Org;CN=User;CN=x", 16, "", ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so a function that returns an error without clearing its output is
    // noticed.
    std::string out = "stale";
    EXPECT_EQ(ParseDNToAddress(c.dn, out), c.code) << c.dn;
    EXPECT_EQ(out, c.address) << c.dn;
    out = "stale";
    EXPECT_EQ(DNToOrgAddress(c.dn, out), c.code) << c.dn;
    EXPECT_EQ(out, c.org) << c.dn;
  }
  std::string out;
  // Without a leading dot the search from index 1 still finds the first separator, so only "a" is
  // removed.
  EXPECT_EQ(SkipFirstAddressPart("a.b.c", out), 0);
  EXPECT_EQ(out, ".b.c");
  // The only dot is the leading one, which does not count, so there is nothing to cut at.
  EXPECT_EQ(SkipFirstAddressPart(".b", out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(SkipFirstAddressPart("", out), 1);
}

}  // namespace
