/*
 * Checks that an attribute SET can be built by adds, encoded, parsed back, queried and trimmed,
 * and that refused input gives the expected code. Expected bytes are put together with the testder
 * helpers, so they do not come from the class under test. The two table-driven tests start each
 * case from a set that already holds one good attribute and encode it again after a refusal, which
 * shows that the failed call changed nothing. Pointers from GetValue lead into the object's tree,
 * so they are read before the next change and fetched again after it.
 */
#include "x509/pkcs_attributes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asn1/der_builder_testing.h"
#include "x509/extensions.h"

namespace quenby {
namespace {

using namespace testder;

int load(TPkcsAttributes& a, const Bytes& der) { return a.Parse(der.data(), static_cast<int>(der.size())); }

// The buffer is sized by GetSize() before Encode() fills it, so a wrong size shows up as differing
// bytes in the comparisons. It also works on an object with nothing loaded.
Bytes encoded(TPkcsAttributes& a) {
  Bytes out(static_cast<size_t>(a.GetSize()));
  a.Encode(out.data());
  return out;
}

// The list may hold no value or several, which lets the tests build sets that break the one-value
// rule as well as good ones.
Bytes attr(const char* type, std::initializer_list<Bytes> values) { return seq({oid(type), set(values)}); }

int add_text(TPkcsAttributes& a, const char* type, const std::string& v, bool replace, int mode = 0) {
  return a.AddAttribute(type, mode, v.data(), static_cast<int>(v.size()), replace);
}

// The length comes from the container and not from a terminator, so values with zero octets, such
// as BMPString text, arrive whole.
int add_bytes(TPkcsAttributes& a, const char* type, const Bytes& v, bool replace, int mode = 0) {
  return a.AddAttribute(type, mode, v.data(), static_cast<int>(v.size()), replace);
}

TEST(PkcsAttributes, FreshSetAndFirstAdd) {
  TPkcsAttributes a;
  // A fresh object encodes as an empty SET although Loaded() is still false; only the readers tell
  // the two states apart.
  EXPECT_EQ(encoded(a), (Bytes{0x31, 0x00}));
  EXPECT_FALSE(a.HasAttribute(kOidContentType));
  // Before the first add the answer is -1 for not loaded; once something is loaded an absent type
  // gives -2, as the messageDigest lookup below shows.
  EXPECT_EQ(a.GetValueCount(kOidContentType), -1);
  EXPECT_EQ(a.FindAttribute(kOidContentType), -1);
  const char* const* list;
  int count;
  EXPECT_EQ(a.GetAttributeTypes(&list, &count), -1);

  ASSERT_EQ(add_text(a, kOidContentType, "1.2.840.113549.1.7.1", true), 0);
  EXPECT_TRUE(a.Loaded());
  ASSERT_EQ(a.GetValueCount(kOidContentType), 1);
  const std::uint8_t* value;
  int length;
  ASSERT_EQ(a.GetValue(kOidContentType, 0, &value, &length), 0);
  // An OID value is handed out as its dotted text, so the length is the 20 characters of the text
  // and not the 9 octets of the DER content.
  EXPECT_EQ(length, 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "1.2.840.113549.1.7.1");
  // With one value the only good index is 0; one past the end and a negative index both give -3.
  EXPECT_EQ(a.GetValue(kOidContentType, 1, &value, &length), -3);
  EXPECT_EQ(a.GetValue(kOidContentType, -1, &value, &length), -3);
  EXPECT_EQ(a.GetValue(kOidMessageDigest, 0, &value, &length), -2);
  EXPECT_EQ(encoded(a), set({attr(kOidContentType, {oid("1.2.840.113549.1.7.1")})}));
}

TEST(PkcsAttributes, AddRules) {
  const Bytes digest(32, 0xAB);
  struct Case {
    const char* what;
    const char* type;
    int mode;
    Bytes value;
    bool replace;
    int code;
  } cases[] = {
      {"contentType, replace clear", kOidContentType, 0, Bytes{'1', '.', '2'}, false, -3},
      {"contentType, mode 1", kOidContentType, 1, oid("1.2.3"), true, -3},
      {"contentType, not an OID text", kOidContentType, 0, Bytes{'x'}, true, -4},
      {"senderNonce, replace set", kOidScepSenderNonce, 0, Bytes{1, 2, 3, 4}, true, -3},
      {"transactionID, replace set", kOidScepTransactionId, 0, Bytes{'1'}, true, -3},
      {"signingTime, 14 characters", kOidSigningTime, 0, Bytes(14, '0'), true, -4},
      {"friendlyName, 3 octets", kOidFriendlyName, 0, Bytes{0, 'a', 0}, true, -4},
      {"localKeyId, 3 octets", kOidLocalKeyId, 0, Bytes{1, 2, 3}, true, -4},
      {"randomNonce, 3 octets", kOidRandomNonce, 0, Bytes{1, 2, 3}, true, -4},
      {"311.17.1, 2 octets", "1.3.6.1.4.1.311.17.1", 0, Bytes{0, 'a'}, true, -4},
      {"extensionRequest, mode 0", kOidExtensionRequest, 0, seq({}), true, -3},
      {"extensionRequest, not Extensions", kOidExtensionRequest, 1, set({}), true, -2},
      {"other type, element shorter than length", "1.2.3.4", 1, cat({octets(Bytes{1}), Bytes{0}}), false, -15},
      {"other type, element not well formed", "1.2.3.4", 1, seq({tlv(0x04, {1}), Bytes{0x04}}), false, -16},
      {"empty value", kOidMessageDigest, 0, Bytes{}, true, -1},
      {"mode 2", "1.2.3.4", 2, Bytes{1}, true, -2},
  };
  // A new object for every case keeps one result from affecting the next. The "empty value" row
  // asks to replace the very digest that is already there, so the unchanged bytes also show that
  // the old attribute is not dropped before the new value has been accepted.
  for (const auto& c : cases) {
    TPkcsAttributes a;
    ASSERT_EQ(add_bytes(a, kOidMessageDigest, digest, true), 0);
    const Bytes before = encoded(a);
    EXPECT_EQ(add_bytes(a, c.type, c.value, c.replace, c.mode), c.code) << c.what;
    EXPECT_EQ(encoded(a), before) << c.what;
  }
  TPkcsAttributes a;
  // A null value is refused whatever length comes with it, and the refused first add does not turn
  // the object into a loaded one.
  EXPECT_EQ(a.AddAttribute(kOidMessageDigest, 0, nullptr, 4, true), -1);
  EXPECT_FALSE(a.Loaded());
}

TEST(PkcsAttributes, ReplaceAndCollect) {
  TPkcsAttributes a;
  ASSERT_EQ(add_text(a, kOidSigningTime, "20991231235959Z", true), 0);
  ASSERT_EQ(add_text(a, kOidMessageDigest, "first", true), 0);
  ASSERT_EQ(add_text(a, kOidMessageDigest, "second", true), 0);
  // With replace clear, a second add of the same type goes into the value SET of the existing
  // attribute, so the type then has two values and still one attribute.
  ASSERT_EQ(add_text(a, kOidScepSenderNonce, "nonce-1", false), 0);
  ASSERT_EQ(add_text(a, kOidScepSenderNonce, "nonce-2", false), 0);
  ASSERT_EQ(add_text(a, "1.2.3.4", "x", false), 0);
  ASSERT_EQ(add_bytes(a, "1.2.3.4", octets(std::string("y")), false, 1), 0);

  EXPECT_EQ(a.GetValueCount(kOidMessageDigest), 1);
  const std::uint8_t* value;
  int length;
  ASSERT_EQ(a.GetValue(kOidMessageDigest, 0, &value, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "second");
  EXPECT_EQ(a.GetValueCount(kOidScepSenderNonce), 2);
  EXPECT_EQ(a.GetValueCount("1.2.3.4"), 2);
  // Tag and length take 2 octets and the time text 15, together 17. A 15-character time becomes a
  // GeneralizedTime, tag 0x18.
  EXPECT_EQ(a.GetValueSize(kOidSigningTime, 0), 17);
  Bytes der(17);
  ASSERT_EQ(a.GetValueDer(kOidSigningTime, 0, der.data()), 0);
  EXPECT_EQ(der, text(0x18, "20991231235959Z"));
  // The 13-character form with a two-digit year becomes a UTCTime, so the replacement changes the
  // tag as well as the text, and the size falls to 2 + 13 = 15.
  ASSERT_EQ(add_text(a, kOidSigningTime, "991231235959Z", true), 0);
  ASSERT_EQ(a.GetValue(kOidSigningTime, 0, &value, &length), 0);
  EXPECT_EQ(a.GetValueSize(kOidSigningTime, 0), 15);  // UTCTime 17 0D ...

  // Two senderNonce values break the one-value rule of a loaded set.
  const Bytes bytes = encoded(a);
  TPkcsAttributes back;
  EXPECT_EQ(load(back, bytes), -22);
  ASSERT_EQ(a.RemoveValue(kOidScepSenderNonce, 0), 0);
  ASSERT_EQ(load(back, encoded(a)), 0);
  EXPECT_EQ(encoded(back), encoded(a));
}

TEST(PkcsAttributes, RemoveAndTypes) {
  TPkcsAttributes a;
  ASSERT_EQ(add_text(a, kOidContentType, "1.2.840.113549.1.7.1", true), 0);
  ASSERT_EQ(add_text(a, "1.2.3.4", "a", false), 0);
  ASSERT_EQ(add_text(a, "1.2.3.4", "b", false), 0);
  ASSERT_EQ(add_text(a, kOidMessageDigest, "d", true), 0);
  const char* const* list;
  int count;
  ASSERT_EQ(a.GetAttributeTypes(&list, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(list[1], "1.2.3.4");
  EXPECT_EQ(a.FindAttribute(kOidMessageDigest), 2);

  EXPECT_EQ(a.RemoveValue("1.2.3.4", 2), -3);
  // Removing value 0 moves the later ones down, so "b" is found at index 0 afterwards. A loop that
  // removes several values has to allow for this.
  ASSERT_EQ(a.RemoveValue("1.2.3.4", 0), 0);
  const std::uint8_t* value;
  int length;
  ASSERT_EQ(a.GetValue("1.2.3.4", 0, &value, &length), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "b");
  ASSERT_EQ(a.RemoveValue("1.2.3.4", 0), 0);  // the only value: the attribute goes
  EXPECT_EQ(a.GetValueCount("1.2.3.4"), -2);
  // The OID takes 2 + 9 = 11 octets, the SET around the one-octet OCTET STRING 2 + 3 = 5, and the
  // outer header 2, which makes 18.
  EXPECT_EQ(a.GetAttributeSize(kOidMessageDigest), 18);
  ASSERT_EQ(a.RemoveAttribute(kOidContentType), 0);
  EXPECT_EQ(a.RemoveAttribute(kOidContentType), -2);
  Bytes whole(static_cast<size_t>(a.GetAttributeSize(kOidMessageDigest)));
  ASSERT_EQ(a.GetAttributeDer(kOidMessageDigest, whole.data()), 0);
  EXPECT_EQ(whole, attr(kOidMessageDigest, {octets(std::string("d"))}));
  ASSERT_EQ(a.RemoveAttribute(kOidMessageDigest), 0);
  // Removing the last attribute leaves the object loaded but empty, so the answer is -2 here and
  // not the -1 of a fresh object.
  EXPECT_EQ(a.GetAttributeTypes(&list, &count), -2);
  EXPECT_EQ(a.FindAttribute(kOidMessageDigest), -2);
  EXPECT_EQ(encoded(a), (Bytes{0x31, 0x00}));
}

// Some rows need a closer look. 31 05 30 promises five content octets and brings one, and 31 81 00
// spends two octets on a zero length where one is enough. In "last failure reported first" both
// attributes are bad: the nonce alone would give -9, but the one-element attribute after it
// decides the result, -4.
TEST(PkcsAttributes, ParseStructure) {
  const Bytes ct = attr(kOidContentType, {oid("1.2.840.113549.1.7.1")});
  const Bytes ext_ok = seq({extension(kOidSubjectKeyId, octets(Bytes{1, 2}))});
  struct Case {
    const char* what;
    Bytes der;
    int code;
  } cases[] = {
      {"not an element", {0x31, 0x05, 0x30}, -1},
      {"long-form length", {0x31, 0x81, 0x00}, -2},
      {"empty SET", {0x31, 0x00}, -3},
      {"a SEQUENCE", seq({ct}), -3},
      {"attribute of one element", set({seq({oid("1.2.3")})}), -4},
      {"attribute a SET", set({tlv(0x31, cat({oid("1.2.3"), set({octets(Bytes{1})})}))}), -4},
      {"type not an OID", set({seq({octets(Bytes{1}), set({octets(Bytes{1})})})}), -5},
      {"empty type", set({seq({tlv(0x06, {}), set({octets(Bytes{1})})})}), -5},
      {"values empty", set({seq({oid("1.2.3"), set({})})}), -6},
      {"values a SEQUENCE", set({seq({oid("1.2.3"), seq({octets(Bytes{1})})})}), -6},
      {"contentType twice valued", set({attr(kOidContentType, {oid("1.2"), oid("1.3")})}), -22},
      {"contentType an OCTET STRING", set({attr(kOidContentType, {octets(Bytes{1})})}), -7},
      {"messageDigest empty", set({attr(kOidMessageDigest, {octets(Bytes{})})}), -8},
      {"senderNonce", set({attr(kOidScepSenderNonce, {text(0x13, "x")})}), -9},
      {"recipientNonce", set({attr(kOidScepRecipientNonce, {text(0x13, "x")})}), -10},
      {"signingTime", set({attr(kOidSigningTime, {octets(std::string("991231235959Z"))})}), -11},
      {"challengePassword", set({attr(kOidChallengePassword, {text(0x0C, "x")})}), -12},
      {"transactionID", set({attr(kOidScepTransactionId, {text(0x0C, "x")})}), -13},
      {"messageType", set({attr(kOidScepMessageType, {text(0x13, "")})}), -14},
      {"pkiStatus", set({attr(kOidScepPkiStatus, {octets(Bytes{1})})}), -15},
      {"failInfo", set({attr(kOidScepFailInfo, {octets(Bytes{1})})}), -16},
      {"signingDescription", set({attr(kOidSigningDescription, {text(0x0C, "x")})}), -17},
      {"randomNonce short", set({attr(kOidRandomNonce, {octets(Bytes{1, 2, 3})})}), -18},
      {"friendlyName", set({attr(kOidFriendlyName, {octets(Bytes{0, 'a'})})}), -19},
      {"localKeyId", set({attr(kOidLocalKeyId, {text(0x1E, std::string("\0a", 2))})}), -20},
      {"311.17.1", set({attr("1.3.6.1.4.1.311.17.1", {octets(Bytes{0, 'a'})})}), -21},
      {"extensionRequest", set({attr(kOidExtensionRequest, {set({})})}), -25},
      {"last failure reported first", set({attr(kOidScepSenderNonce, {text(0x13, "x")}), seq({oid("1.2")})}), -4},
      {"listed types, good values",
       set({ct, attr(kOidSigningTime, {text(0x17, "991231235959Z")}), attr(kOidRandomNonce, {octets(Bytes{1, 2, 3, 4})}),
            attr(kOidExtensionRequest, {ext_ok}), attr("1.2.3", {octets(Bytes{}), seq({})})}),
       0},
  };
  // The good contentType is loaded first, so each refused Parse has something it could have
  // damaged.
  for (const auto& c : cases) {
    TPkcsAttributes a;
    ASSERT_EQ(load(a, set({ct})), 0);
    EXPECT_EQ(load(a, c.der), c.code) << c.what;
    if (c.code) {
      EXPECT_EQ(encoded(a), set({ct})) << c.what;  // a refused set changes nothing
    }
  }
  TPkcsAttributes a;
  Bytes trailing = set({ct});
  trailing.push_back(0);
  // The SET carries its own length, so the extra octet behind it is not an error even though it is
  // within the length passed in.
  EXPECT_EQ(load(a, trailing), 0);
  EXPECT_EQ(a.Parse(nullptr, 4), -1);
}

TEST(PkcsAttributes, ExtensionRequestAndWholeAttributes) {
  TPkcsAttributes a;
  // The BIT STRING content 06 C0 means six unused bits and the two top bits set. The last argument
  // marks the extension critical, which is what TExtensions must still report after the round
  // trip.
  const Bytes exts = seq({extension(kOidKeyUsage, tlv(0x03, {0x06, 0xC0}), 1)});
  ASSERT_EQ(add_bytes(a, kOidExtensionRequest, exts, true, 1), 0);
  Bytes der(static_cast<size_t>(a.GetValueSize(kOidExtensionRequest, 0)));
  ASSERT_EQ(a.GetValueDer(kOidExtensionRequest, 0, der.data()), 0);
  EXPECT_EQ(der, exts);
  TExtensions e;
  ASSERT_EQ(e.Parse(der.data(), static_cast<int>(der.size())), 0);
  EXPECT_TRUE(e.IsCritical(kOidKeyUsage));

  // Whole attributes are appended without looking for the same type.
  const Bytes name_attr = attr("1.3.6.1.4.1.32473.2.8", {seq({set({seq({oid("2.5.4.3"), text(0x0C, "x")})})})});
  ASSERT_EQ(a.AddAttributeDer(name_attr.data(), static_cast<int>(name_attr.size())), 0);
  ASSERT_EQ(a.AddAttributeDer(name_attr.data(), static_cast<int>(name_attr.size())), 0);
  const char* const* list;
  int count;
  ASSERT_EQ(a.GetAttributeTypes(&list, &count), 0);
  EXPECT_EQ(count, 3);
  // Two attributes of the same type now stand at positions 1 and 2, and the later one is found.
  EXPECT_EQ(a.FindAttribute("1.3.6.1.4.1.32473.2.8"), 2);

  const Bytes bad_ct = attr(kOidContentType, {octets(Bytes{1})});
  // A whole attribute goes through the same value rules as a parsed set: an OCTET STRING as
  // contentType gives -7 in both.
  EXPECT_EQ(a.AddAttributeDer(bad_ct.data(), static_cast<int>(bad_ct.size())), -7);
  // One octet short, the outer length reaches past the end of the input, so the element is not
  // well formed.
  EXPECT_EQ(a.AddAttributeDer(name_attr.data(), static_cast<int>(name_attr.size()) - 1), -1);
  EXPECT_EQ(a.AddAttributeDer(nullptr, 0), -1);
  EXPECT_EQ(a.FindAttribute(kOidContentType), -1);
}

TEST(PkcsAttributes, SigningCertificate) {
  TPkcsAttributes a;
  const Bytes hash(32, 0x5A);
  EXPECT_EQ(a.AddSigningCertificate(nullptr, 32), -1);
  EXPECT_EQ(a.AddSigningCertificate(hash.data(), 0), -1);
  EXPECT_FALSE(a.Loaded());
  // The temporary vector lives until the end of the full expression, which is long enough for the
  // call. The next add takes the place of this hash instead of joining it, as the single value
  // below shows.
  ASSERT_EQ(a.AddSigningCertificate(Bytes(20, 1).data(), 20), 0);
  ASSERT_EQ(a.AddSigningCertificate(hash.data(), 32), 0);
  // From the outside in, the three SEQUENCEs are SigningCertificate, its list of certificates and
  // one ESSCertID with the hash.
  EXPECT_EQ(encoded(a), set({attr(kOidSigningCertificate, {seq({seq({seq({octets(hash)})})})})}));
  TPkcsAttributes back;
  const Bytes bytes = encoded(a);
  EXPECT_EQ(load(back, bytes), 0);
}

}  // namespace
}  // namespace quenby
