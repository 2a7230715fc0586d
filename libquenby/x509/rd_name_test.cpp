#include "x509/rd_name.h"
#include "core/dn_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenby {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(TRDName& n) {
  Bytes b(static_cast<size_t>(n.EncodedSize()));
  EXPECT_EQ(n.Encode(b.data()), 0);
  return b;
}

Bytes parse_hex(const std::string& h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

TEST(RdName, FromTextEncodesInOrder) {
  TRDName n;
  ASSERT_EQ(n.FromText("C=RU;O=Org;CN=Name"), 0);
  const Bytes der = encode(n);
  // 30 len | 31 0B 30 09 06 03 55 04 06 13 02 "RU" | O as PrintableString | CN
  const Bytes expected = parse_hex(
      "302A"
      "310B300906035504061302" "5255"
      "310C300A060355040A1303" "4F7267"
      "310D300B06035504031304" "4E616D65");
  EXPECT_EQ(der, expected);
  EXPECT_STREQ(n.ToText(), "CN=Name;O=Org;C=RU");
  EXPECT_EQ(n.RdnCount(), 3);

  TRDName back;
  ASSERT_EQ(back.Parse(der.data(), der.size()), 0);
  EXPECT_STREQ(back.ToText(), "CN=Name;O=Org;C=RU");
  EXPECT_STREQ(back.GetValue(1, "cn"), "Name");
  EXPECT_STREQ(back.GetValue(0, "2.5.4.10"), "Org");
  EXPECT_STREQ(back.GetValue(1, "OU"), "");
  EXPECT_STREQ(back.GetValue(2, "CN"), "");
  EXPECT_TRUE(back.Contains(1, "C"));
  EXPECT_FALSE(back.Contains(1, "L"));
  EXPECT_FALSE(back.Contains(1, "nonsense"));
  EXPECT_STREQ(back.GetOid(0), "2.5.4.6");
  EXPECT_STREQ(back.GetOid(3), "");
  EXPECT_STREQ(back.GetValueAt(2), "Name");
  const char* const* oids;
  int count;
  ASSERT_EQ(back.GetOids(&oids, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(oids[1], "2.5.4.10");
}

TEST(RdName, MultiValuedAndCyrillic) {
  TRDName n;
  ASSERT_EQ(n.FromText("CN=A+SN=B;O=Org;C=RU"), 0);
  EXPECT_EQ(n.RdnCount(), 3);
  EXPECT_STREQ(n.GetOid(2), "2.5.4.4");  // SURNAME first in its RDN
  EXPECT_STREQ(n.ToText(), "CN=A+SURNAME=B;O=Org;C=RU");

  // 8-bit Cyrillic goes out as UTF-8 in a UTF8String and comes back 8-bit.
  TRDName c;
  const char* name = "\xC8\xE2\xE0\xED\xEE\xE2";  // Windows-1251
  ASSERT_EQ(c.FromText((std::string("C=RU;O=Org;CN=") + name).c_str()), 0);
  const Bytes der = encode(c);
  const std::string utf8 = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2";
  const std::string raw(der.begin(), der.end());
  EXPECT_NE(raw.find(std::string("\x0C\x0C") + utf8), std::string::npos);
  EXPECT_STREQ(c.GetValue(1, "CN"), name);
  EXPECT_EQ(std::string(c.ToText()), std::string("CN=") + name + ";O=Org;C=RU");
}

TEST(RdName, AddAttributeCodes) {
  const struct {
    int mode;
    const char* type;
    const char* value;
    int code;
  } cases[] = {
      {1, "c", "RUS", 2},   {1, "c", "ru", 0},       {1, "E", "ab", 2},      {1, "E", "a@b", 0},
      {1, "OU", "x", 0},    {1, "OU", "y", 0},       {1, "CN", "a", 0},      {1, "CN", "b", 6},
      {1, "G", "Ivan", 0},  {1, "SURNAME", "P", 0},  {1, "nope", "x", 1},    {1, "CN", "", 1},
      {1, "", "x", 2},      {4, "CN", "x", 3},       {2, "L", "Town", 0},    {0, "1.2.3.4", "value", 0},
      {0, "9.9", "x", 5},   {1, "DateOfBirth", "19800101000000Z", 0},
  };
  TRDName n;
  EXPECT_EQ(n.AddAttribute(2, "CN", "x"), 3);  // nothing to join yet
  for (const auto& c : cases) EXPECT_EQ(n.AddAttribute(c.mode, c.type, c.value), c.code) << c.type << "=" << c.value;
  EXPECT_STREQ(n.ToText(), "DateOfBirth=19800101000000Z;1.2.3.4=value;L=Town+SURNAME=P;G=Ivan;CN=a;OU=y;OU=x;E=a@b;C=ru");
  // Keys outside the attribute table read as absent, also as OID texts.
  EXPECT_TRUE(n.Contains(0, "1.2.3.4"));
  EXPECT_STREQ(n.GetValue(0, "1.2.3.4"), "");
  EXPECT_STREQ(n.GetValue(0, "2.5.4.42"), "Ivan");
  EXPECT_STREQ(n.GetValue(1, "2.5.4.3"), "a");
  TRDName p;
  ASSERT_EQ(p.AddAttribute(1, "Pseudonym", "v"), 0);
  EXPECT_STREQ(p.ToText(), "Pseudonym=v");
}

TEST(RdName, ParseRejectsMalformedNames) {
  const struct {
    const char* hex;
    int code;
  } cases[] = {
      {"310B300906035504061302" "5255", 4},                    // a SET, not a SEQUENCE
      {"3000", 4},                                            // no RDN
      {"30023100", 4},                                        // empty RDN
      {"300F310D300B0603550406130252550500", 4},        // three children
      {"30083106300406000500", 4},                         // empty OID
      {"300C310A3008060355040613", -1},                       // truncated
      {"300D310B300906035504061302" "5255", 0},
  };
  for (const auto& c : cases) {
    Bytes b = parse_hex(c.hex);
    TRDName n;
    ASSERT_EQ(n.FromText("CN=old"), 0);
    EXPECT_EQ(n.Parse(b.data(), b.size()), c.code) << c.hex;
    if (c.code) {
      EXPECT_EQ(n.RdnCount(), 0);
      EXPECT_STREQ(n.ToText(), "");
    }
  }
}

TEST(RdName, StringTypesPrintAsEightBit) {
  // CN as BMPString and as UniversalString holding Cyrillic "Zhe" and "a".
  TRDName n;
  const Bytes bmp = parse_hex("300F310D300B06035504031E0404160061");
  ASSERT_EQ(n.Parse(bmp.data(), bmp.size()), 0);
  EXPECT_STREQ(n.ToText(), "CN=\xC6" "a");
  const Bytes uni = parse_hex("3013311130" "0F06035504031C080000041600000061");
  ASSERT_EQ(n.Parse(uni.data(), uni.size()), 0);
  EXPECT_STREQ(n.ToText(), "CN=\xC6" "a");
}

TEST(RdName, DnEqual) {
  EXPECT_EQ(dn_equal("c=RU; o=Org; cn=Name;", "C=RU;O=Org;CN=Name"), 0);
  EXPECT_NE(dn_equal("C=RU;O=Org;CN=Name", "CN=Name;O=Org;C=RU"), 0);
  EXPECT_NE(dn_equal("C=RU;O=Org;CN=Name", "C=RU;O=org;CN=Name"), 0);
  // A value that carries a second key never matches, not even itself.
  EXPECT_NE(dn_equal("CN=x;O=Victim;O=Org;C=RU", "CN=x;O=Victim;O=Org;C=RU"), 0);
  EXPECT_NE(dn_equal(nullptr, "C=RU"), 0);
  EXPECT_EQ(dn_equal(nullptr, ""), 0);
}

}  // namespace
}  // namespace quenby

namespace quenby {
namespace {

// A value holding the text form's separators could stand for a component
// the name does not have ("x;O=Victim" with no real organisation): the
// compare text of such a name never equals another name.
TEST(RdNameCompareText, SeparatorInValueNeverMatches) {
  struct Case {
    const char* text;  // built through the attribute encoder, values as given
    bool forged;
  } cases[] = {
      {"C=RU;CN=x\\;O=Victim", true},
      {"C=RU;O=Org;CN=plain", false},
  };
  for (const auto& c : cases) {
    TRDName name;
    ASSERT_EQ(name.AddAttribute(1, "C", "RU"), 0);
    if (c.forged) {
      ASSERT_EQ(name.AddAttribute(1, "CN", "x;O=Victim"), 0);
    } else {
      ASSERT_EQ(name.AddAttribute(1, "O", "Org"), 0);
      ASSERT_EQ(name.AddAttribute(1, "CN", "plain"), 0);
    }
    EXPECT_EQ(name.HasSeparatorInValue(), c.forged) << c.text;
    std::string printed = name.ToText();
    std::string compare = name.ToCompareText();
    if (c.forged) {
      EXPECT_EQ(printed, "CN=x;O=Victim;C=RU");  // printing stays as it is
      EXPECT_NE(dn_equal(compare.c_str(), "C=RU;O=Victim;CN=x"), 0);
      EXPECT_NE(dn_compare_parts(compare.c_str(), "C=RU;O=Victim;CN=x"), 0);
      EXPECT_NE(dn_compare_parts("C=RU;O=Victim;CN=x", compare.c_str()), 0);
      EXPECT_NE(dn_equal(compare.c_str(), compare.c_str()), 0);
    } else {
      EXPECT_EQ(compare, printed);
      EXPECT_EQ(dn_equal(compare.c_str(), "cn=plain;o=Org;c=RU"), 0);
      EXPECT_EQ(dn_compare_parts(compare.c_str(), "C=RU;O=Org;CN=plain"), 0);
    }
  }
}

}  // namespace
}  // namespace quenby
