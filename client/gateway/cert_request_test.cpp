// The request objects: subject names from texts, extensions, attributes and
// the request itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway/cert_request.h"
#include "gateway/extensions.h"
#include "gateway/pkcs_attributes.h"
#include "gateway/rd_name.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Closes the child-index path at the end of every asn1_get call here. The paths differ in length,
// so the call has no other sign of where the indexes stop.
constexpr int E = ASN1_PATH_END;

// Encode gets a bare pointer and no room, so the buffer is sized by GetSize first. EXPECT is used
// because a fatal ASSERT cannot stand in a function that returns a value.
Bytes NameDer(TRDName& name) {
  Bytes der(static_cast<std::size_t>(name.GetSize()));
  EXPECT_EQ(name.Encode(der.data()), 0);
  return der;
}

// The RDNs as "type-oid tag value" lines, in tree order.
std::vector<std::string> Rdns(TRDName& name) {
  std::vector<std::string> out;
  int count = 0;
  // An empty path addresses the root, so count becomes the number of RDNs. It starts at 0, which
  // makes an empty name give an empty list.
  asn1_get(&name, nullptr, &count, nullptr, nullptr, E);
  for (int i = 0; i < count; ++i) {
    const void* oid = nullptr;
    const void* value = nullptr;
    int tag = 0, length = 0;
    // Path i, 0, 0 is RDN i, its first attribute, the type; i, 0, 1 is the value beside it.
    // Further attributes of a multi-valued RDN would not show. The type is read as a terminated
    // string, while the value needs its length.
    asn1_get(&name, nullptr, nullptr, nullptr, &oid, i, 0, 0, E);
    asn1_get(&name, &tag, nullptr, &length, &value, i, 0, 1, E);
    out.push_back(std::string(static_cast<const char*>(oid)) + " " + std::to_string(tag) + " " +
                  std::string(static_cast<const char*>(value), static_cast<std::size_t>(length)));
  }
  return out;
}

TEST(ClientRdName, TextsBecomeNames) {
  struct Case {
    const char* text;
    int code;
    // Expected lines run against the text: the last part becomes the first RDN. Tags are 19
    // PrintableString, 22 IA5String and 12 UTF8String. A repeated OU or DC gives two RDNs, but of
    // CN=A;CN=B just the first CN stays.
    std::vector<std::string> rdns;
  } cases[] = {
      {" C=KZ;O=Org;CN=Ivanov; ", 0, {"2.5.4.3 19 Ivanov", "2.5.4.10 19 Org", "2.5.4.6 19 KZ"}},
      {"OU=A;OU=B", 0, {"2.5.4.11 19 B", "2.5.4.11 19 A"}},
      {"CN=A;CN=B", 0, {"2.5.4.3 19 A"}},
      {"S=Ivanov;G=Ivan", 0, {"2.5.4.42 19 Ivan", "2.5.4.4 19 Ivanov"}},
      {"uid=ivanov", 0, {"0.9.2342.19200300.100.1.1 19 ivanov"}},
      {"UI=ivanov", 0, {"0.9.2342.19200300.100.1.1 19 ivanov"}},
      {"E=a@b.c;C =RU;cn = x ", 0, {"2.5.4.3 19 x", "2.5.4.6 19 RU", "1.2.840.113549.1.9.1 22 a@b.c"}},
      {"DC=a;DC=b", 0, {"0.9.2342.19200300.100.1.25 22 b", "0.9.2342.19200300.100.1.25 22 a"}},
      // 7-bit values outside PrintableString's set are UTF8String.
      {"CN=a_b&c", 0, {"2.5.4.3 12 a_b&c"}},
      {"SN=12@3", 0, {"2.5.4.5 12 12@3"}},
      {"EMAIL=x", 1, {}},
      {"C=RU;=x", 1, {}},
      {"C=RU;CN=", 1, {}},
      {"C=RU;CNx", 2, {}},
      {"", 2, {}},
  };
  for (const auto& c : cases) {
    TRDName name;
    EXPECT_EQ(name.SetText(c.text), c.code) << c.text;
    // Failure is all or nothing: "C=RU;CNx" breaks at its second part, yet the good C=RU must not
    // remain either. Code 1 covers an unknown or empty type and an empty value, code 2 a part
    // without '=' and the empty text.
    EXPECT_EQ(Rdns(name), c.rdns) << c.text;
    EXPECT_EQ(name.IsEmpty(), c.code != 0) << c.text;
    if (c.code != 0) {
      // A refused text leaves a name that still encodes, as a SEQUENCE of length zero.
      EXPECT_EQ(NameDer(name), (Bytes{0x30, 0x00}));
    }
  }
}

TEST(ClientRdName, CyrillicValuesAreUtf8) {
  TRDName name;
  // "Иванов" in Windows-1251, then the same as UTF-8.
  ASSERT_EQ(name.SetText("C=RU;CN=\xC8\xE2\xE0\xED\xEE\xE2"), 0);
  // Six Cyrillic letters take two bytes each in UTF-8, hence the end at 12. The CN is at index 0
  // because it came last in the text.
  EXPECT_EQ(Rdns(name)[0], "2.5.4.3 12 " + std::string(u8"Иванов", u8"Иванов" + 12));
  const std::string utf8(reinterpret_cast<const char*>(u8"CN=Иванов"));
  // The same call takes UTF-8 input unchanged and replaces the earlier name. substr(3) cuts off
  // "CN=".
  ASSERT_EQ(name.SetText(utf8.c_str()), 0);
  EXPECT_EQ(Rdns(name)[0], "2.5.4.3 12 " + utf8.substr(3));
  // A value beyond the conversion room is refused and leaves nothing.
  EXPECT_EQ(name.SetText(("CN=" + std::string(1025, 'a')).c_str()), kRdnValueTooLong);
  EXPECT_TRUE(name.IsEmpty());
  // The limit is inclusive: 1024 bytes pass and 1025 do not.
  EXPECT_EQ(name.SetText(("CN=" + std::string(1024, 'a')).c_str()), 0);
  // Under a first arc of 1 the second arc must be below 40, so 1.40.1 cannot be encoded.
  EXPECT_EQ(name.AddAttribute(0, "1.40.1", "x"), kAsn1BadOid);
  EXPECT_EQ(name.AddAttribute(2, "CN", "x"), 3);
  EXPECT_EQ(name.AddAttribute(1, "", "x"), 2);
  EXPECT_EQ(name.AddAttribute(1, "CN", ""), 1);
}

TEST(ClientRdName, ParseAndCheck) {
  TRDName built;
  ASSERT_EQ(built.SetText("C=RU;O=Test Network;CN=User"), 0);
  const Bytes der = NameDer(built);
  TRDName loaded;
  ASSERT_EQ(loaded.Parse(der.data(), static_cast<int>(der.size())), 0);
  EXPECT_FALSE(loaded.IsEmpty());
  // Loading and encoding again must give the same bytes.
  EXPECT_EQ(NameDer(loaded), der);
  // The text order C, O, CN is reversed in the tree, so CN is 0, O is 1 and C is 2. A type that is
  // absent gives -1.
  EXPECT_EQ(loaded.FindAttribute("2.5.4.10"), 1);
  EXPECT_EQ(loaded.FindAttribute("2.5.4.11"), -1);
  struct Case {
    Bytes der;
    int code;
  } cases[] = {
      {{0x30, 0x00}, 0},
      {{0x31, 0x00}, 4},
      {{0x30, 0x02, 0x31, 0x00}, 4},                          // an empty RDN
      {{0x30, 0x04, 0x31, 0x02, 0x30, 0x00}, 4},              // no type
      {{0x30, 0x06, 0x31, 0x04, 0x30, 0x02, 0x06, 0x00}, 4},  // one element
      {{0x30, 0x08, 0x31, 0x06, 0x30, 0x04, 0x06, 0x00, 0x0C, 0x00}, 4},
      {{0x30, 0x09, 0x31, 0x07, 0x30, 0x05, 0x06, 0x01, 0x55, 0x0C, 0x00}, 0},
  };
  // Check answers 4 for each structural fault in the table. An empty OID (06 00) fails, while the
  // last row shows that an empty value passes, although SetText refuses "CN=".
  for (const auto& c : cases) EXPECT_EQ(TRDName::Check(c.der.data(), static_cast<int>(c.der.size())), c.code);
  // Without its last byte the outer length runs past the data. Parse reports that as -1, apart
  // from the structure code 4.
  const Bytes shortDer(der.begin(), der.end() - 1);
  EXPECT_EQ(loaded.Parse(shortDer.data(), static_cast<int>(shortDer.size())), -1);
  EXPECT_EQ(NameDer(loaded), der);  // a failed load changes nothing
}

TEST(ClientExtensions, SetReplaceAndCheck) {
  TExtensions ext;
  EXPECT_EQ(ext.FindExtension("2.5.29.15"), -1);
  // A BIT STRING with 5 unused bits: of A0 just the top three bits, 101, count.
  const Bytes first{0x03, 0x02, 0x05, 0xA0};
  const Bytes second{0x1E, 0x00};
  ASSERT_EQ(ext.SetExtensionValue("2.5.29.15", true, first.data(), 4), 0);
  ASSERT_EQ(ext.SetExtensionValue("1.3.6.1.4.1.311.20.2", false, second.data(), 2), 0);
  // Setting an OID again removes the old entry and appends the new one, so its index goes from 0
  // to 1. The critical flag goes with the old entry, which is why no BOOLEAN appears in the
  // expected bytes.
  ASSERT_EQ(ext.SetExtensionValue("2.5.29.15", false, second.data(), 2), 0);
  EXPECT_EQ(ext.FindExtension("2.5.29.15"), 1);
  EXPECT_EQ(ext.FindExtension("2.5.29.1"), -1);
  // A null value of length 0 is allowed and becomes an empty OCTET STRING, 04 00.
  ASSERT_EQ(ext.SetExtensionValue("2.5.29.19", false, nullptr, 0), 0);
  Bytes der(static_cast<std::size_t>(ext.GetSize()));
  ASSERT_EQ(ext.Encode(der.data()), 0);
  // The outer length 0x25 is 37: entries of 17, 11 and 9 bytes with their headers. Each value is
  // wrapped in an OCTET STRING.
  const Bytes expected{0x30, 0x25, 0x30, 0x0F, 0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14,
                       0x02, 0x04, 0x02, 0x1E, 0x00, 0x30, 0x09, 0x06, 0x03, 0x55, 0x1D, 0x0F, 0x04,
                       0x02, 0x1E, 0x00, 0x30, 0x07, 0x06, 0x03, 0x55, 0x1D, 0x13, 0x04, 0x00};
  EXPECT_EQ(der, expected);
  EXPECT_EQ(TExtensions::Check(der.data(), static_cast<int>(der.size())), 0);
  // The outer length fits, but the inner INTEGER claims 5 bytes that are not there. That is 100,
  // as is a null pointer with a nonzero length; 101 means the element ends before or after the
  // given length.
  const Bytes bad{0x30, 0x02, 0x02, 0x05};
  EXPECT_EQ(ext.SetExtensionValue("2.5.29.15", false, bad.data(), 4), 100);
  EXPECT_EQ(ext.SetExtensionValue("2.5.29.15", false, first.data(), 3), 101);
  EXPECT_EQ(ext.SetExtensionValue("2.5.29.15", false, nullptr, 3), 100);
  const Bytes longer{0x05, 0x00, 0x00};
  EXPECT_EQ(ext.SetExtensionValue("2.5.29.15", false, longer.data(), 3), 101);
  EXPECT_EQ(ext.SetExtensionValue("1.50", false, second.data(), 2), kAsn1BadOid);
  struct Case {
    Bytes der;
    int code;
  } cases[] = {
      {{0x31, 0x00}, -2},
      {{0x30, 0x02, 0x02, 0x00}, -5},
      {{0x30, 0x04, 0x30, 0x02, 0x06, 0x00}, -6},
      {{0x30, 0x08, 0x30, 0x06, 0x06, 0x00, 0x02, 0x00, 0x04, 0x00}, -6},
      {{0x30, 0x06, 0x30, 0x04, 0x02, 0x00, 0x04, 0x00}, -7},
      {{0x30, 0x06, 0x30, 0x04, 0x06, 0x00, 0x02, 0x00}, -7},
      {{0x30, 0x09, 0x30, 0x07, 0x06, 0x00, 0x01, 0x01, 0xFF, 0x04, 0x00}, 0},
  };
  // Code -6 is for a wrong number of elements or a middle one that is no BOOLEAN, -7 for a wrong
  // first or last tag. The last row passes with an empty OID, which TRDName::Check would refuse.
  for (const auto& c : cases) EXPECT_EQ(TExtensions::Check(c.der.data(), static_cast<int>(c.der.size())), c.code);
  TExtensions loaded;
  EXPECT_EQ(loaded.Parse(der.data(), static_cast<int>(der.size()) - 1), -1);
  ASSERT_EQ(loaded.Parse(der.data(), static_cast<int>(der.size())), 0);
  EXPECT_EQ(loaded.FindExtension("2.5.29.19"), 2);
}

TEST(ClientPkcsAttributes, RulesByOid) {
  const Bytes ext{0x30, 0x00};
  // The rows cut pieces of various lengths from this text. "0123456789abc" is no date and still
  // passes as signingTime, so the length decides there, not the content.
  const std::uint8_t octets[] = "0123456789abcdef";
  struct Case {
    const char* oid;
    // 1 marks the value as a complete DER element, 0 as bare content that still needs a tag; 2 is
    // refused.
    int isDer;
    Bytes value;
    // signingTime holds a single value, so adding to it without replacing gives -3. The same code
    // answers a form, DER or bare, that the OID does not take.
    int replace;
    int code;
  } cases[] = {
      {"1.2.840.113549.1.9.5", 0, Bytes(octets, octets + 13), 1, 0},
      {"1.2.840.113549.1.9.5", 0, Bytes(octets, octets + 15), 1, 0},
      {"1.2.840.113549.1.9.5", 0, Bytes(octets, octets + 14), 1, -4},
      {"1.2.840.113549.1.9.5", 0, Bytes(octets, octets + 13), 0, -3},
      {"1.2.840.113549.1.9.4", 1, ext, 1, -3},
      {"1.2.840.113549.1.9.25.3", 0, Bytes(octets, octets + 3), 1, -4},
      {"1.2.840.113549.1.9.20", 0, Bytes(octets, octets + 4), 1, 0},
      {"1.2.840.113549.1.9.14", 0, ext, 1, -3},
      {"1.2.840.113549.1.9.14", 1, ext, 1, 0},
      {"1.2.840.113549.1.9.14", 1, {0x31, 0x00}, 1, -2},
      {"1.2.840.113549.1.9.14", 1, {0x30, 0x05}, 1, -1},
      {"1.2.3.4", 1, {0x30, 0x00, 0x00}, 0, -15},
      {"1.2.3.4", 1, {0x30, 0x02, 0x02, 0x05}, 0, -16},
      {"1.2.3.4", 2, ext, 0, -2},
      {"1.2.3.4", 0, {}, 0, -1},
      {"1.2.840.113549.1.9.3", 0, {'1', '.', '5', '0'}, 1, kAsn1BadOid},
      {"1.2.840.113549.1.9.3", 0, {'1', '.', '2', '.', '3'}, 1, 0},
      {"1.50.3", 0, {1}, 0, kAsn1BadOid},
  };
  for (const auto& c : cases) {
    TPkcsAttributes attributes;
    // An empty row is passed as a null pointer with length 0, since data() of an empty vector need
    // not be null.
    EXPECT_EQ(attributes.SetAttributeValue(c.oid, c.isDer, c.value.empty() ? nullptr : c.value.data(),
                                           static_cast<int>(c.value.size()), c.replace),
              c.code)
        << c.oid << " " << c.value.size();
    // The object is new for each row, so a refused value must leave it empty.
    EXPECT_EQ(attributes.IsEmpty(), c.code != 0);
    if (c.code != 0) continue;
    Bytes der(static_cast<std::size_t>(attributes.GetSize()));
    ASSERT_EQ(attributes.Encode(der.data()), 0);
    EXPECT_EQ(TPkcsAttributes::Check(der.data(), static_cast<int>(der.size())), 0) << c.oid;
  }
  // Values add up unless replaced; signingTime's tag follows its length.
  TPkcsAttributes a;
  ASSERT_EQ(a.SetAttributeValue("1.2.3.4", 0, octets, 2, 0), 0);
  ASSERT_EQ(a.SetAttributeValue("1.2.3.4", 0, octets, 3, 0), 0);
  ASSERT_EQ(a.SetAttributeValue("1.2.840.113549.1.9.5", 0, octets, 15, 1), 0);
  int values = 0, tag = 0;
  // Path 0, 1 is the value set of the first attribute. Both calls passed replace 0, so it has two
  // members.
  asn1_get(&a, nullptr, &values, nullptr, nullptr, 0, 1, E);
  EXPECT_EQ(values, 2);
  asn1_get(&a, &tag, nullptr, nullptr, nullptr, 1, 1, 0, E);
  // Fifteen octets give GeneralizedTime, 0x18; thirteen would fit UTCTime.
  EXPECT_EQ(tag, 0x18);
  EXPECT_EQ(a.FindAttribute("1.2.840.113549.1.9.5"), 1);
  EXPECT_EQ(a.FindAttribute("1.2.840.113549.1.9.6"), -1);
}

TEST(ClientPkcsAttributes, CheckCodes) {
  struct Case {
    Bytes der;
    int code;
  } cases[] = {
      {{0x31, 0x00}, -3},
      {{0x30, 0x00}, -3},
      {{0x31, 0x04, 0x30, 0x02, 0x06, 0x00}, -4},
      {{0x31, 0x07, 0x30, 0x05, 0x06, 0x01, 0x2A, 0x31, 0x00}, -5},
      // contentType with two values, then with an empty OID.
      {{0x31, 0x11, 0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03, 0x31, 0x02, 0x06,
        0x00},
       -7},
      {{0x31, 0x14, 0x30, 0x12, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03, 0x31, 0x05, 0x06,
        0x01, 0x2A, 0x06, 0x00},
       -6},
      // signingTime that is an OCTET STRING.
      {{0x31, 0x11, 0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05, 0x31, 0x02, 0x04,
        0x00},
       -11},
      // extensionRequest whose value is no Extensions.
      {{0x31, 0x11, 0x30, 0x0F, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x0E, 0x31, 0x02, 0x31,
        0x00},
       -15},
      // an unknown type is taken as it is.
      {{0x31, 0x09, 0x30, 0x07, 0x06, 0x01, 0x2A, 0x31, 0x02, 0x05, 0x00}, 0},
  };
  // An empty SET and a wrong outer tag share -3. For contentType, one empty OID gives -7 and two
  // values give -6, even though the second of them is empty too: the count is checked first.
  for (const auto& c : cases)
    EXPECT_EQ(TPkcsAttributes::Check(c.der.data(), static_cast<int>(c.der.size())), c.code);
  TPkcsAttributes loaded;
  EXPECT_EQ(loaded.Parse(cases[0].der.data(), 1), -1);
  // Index 8 is the last row, the unknown type; rows put in before it shift this index. Its OID
  // byte 2A is 42, that is 1 * 40 + 2, or "1.2".
  EXPECT_EQ(loaded.Parse(cases[8].der.data(), static_cast<int>(cases[8].der.size())), 0);
  EXPECT_EQ(loaded.FindAttribute("1.2"), 0);
}

TEST(ClientCertRequest, BuildsInOrder) {
  TCertRequest req;
  const std::uint8_t key[] = {0x04, 0x40, 1, 2, 3};
  // Before Init there is no tree to fill, so the setter and GetSize both answer -1.
  EXPECT_EQ(req.SetPublicKey("1.2.3", key, 5), -1);
  EXPECT_EQ(req.GetSize(), -1);
  ASSERT_EQ(req.Init(), 0);
  ASSERT_EQ(req.Init(), 0);  // starts afresh
  // The bare info holds version 0, an empty subject, an empty key and empty attributes: 3 + 2 + 2
  // + 2 = 9 bytes, and 11 with its header. Algorithm and signature are not there yet.
  EXPECT_EQ(req.Encoded(), (Bytes{0x30, 0x0B, 0x30, 0x09, 0x02, 0x01, 0x00, 0x30, 0x00, 0x30, 0x00, 0xA0, 0x00}));
  TRDName name;
  ASSERT_EQ(name.SetText("CN=A"), 0);
  const Bytes subject = name.Encoded();
  ASSERT_EQ(req.SetSubject(subject.data(), static_cast<int>(subject.size())), 0);
  const Bytes notName{0x31, 0x00};
  // The code is the one TRDName::Check gives for a SET in place of a SEQUENCE.
  EXPECT_EQ(req.SetSubject(notName.data(), 2), 4);
  EXPECT_EQ(req.SetPublicKey("", key, 5), -2);
  EXPECT_EQ(req.SetPublicKey("1.2.3", nullptr, 5), -3);
  EXPECT_EQ(req.SetPublicKey("1.2.3", key, 0), -3);
  ASSERT_EQ(req.SetPublicKey("1.2.3", key, 5), 0);
  ASSERT_EQ(req.SetPublicKey("1.2.4", key, 5), 0);  // replaces
  const std::uint8_t sig[] = {9, 9};
  // The signature comes after its algorithm in the request, so it is refused until the algorithm
  // is set.
  EXPECT_EQ(req.SetSignature(sig, 2), -2);
  ASSERT_EQ(req.SetSignatureAlgorithm("1.2.5"), 0);
  ASSERT_EQ(req.SetSignatureAlgorithm("1.2.6"), 0);
  TExtensions ext;
  const Bytes bmp{0x1E, 0x02, 0x00, 0x41};
  ASSERT_EQ(ext.SetExtensionValue("1.3.6.1.4.1.311.20.2", false, bmp.data(), 4), 0);
  const Bytes extDer = ext.Encoded();
  ASSERT_EQ(req.SetExtensions(extDer.data(), static_cast<int>(extDer.size())), 0);
  ASSERT_EQ(req.SetExtensions(extDer.data(), static_cast<int>(extDer.size())), 0);  // one attribute still
  ASSERT_EQ(req.SetSignature(sig, 1), 0);
  ASSERT_EQ(req.SetSignature(sig, 2), 0);  // replaces
  const Bytes der = req.Encoded();
  ASSERT_EQ(req.GetSize(), static_cast<int>(der.size()));
  Bytes out(der.size());
  ASSERT_EQ(req.Encode(out.data()), 0);
  EXPECT_EQ(out, der);
  EXPECT_EQ(req.CheckDer(der.data(), static_cast<int>(der.size())), 0);
  // The info is the first element; one extensionRequest; the last signature.
  Bytes info(static_cast<std::size_t>(req.GetInfoSize()));
  ASSERT_EQ(req.EncodeInfo(info.data()), 0);
  // Skipping 2 bytes passes over the outer header. This holds while the contents stay below 128
  // bytes; beyond that the length takes more bytes.
  EXPECT_TRUE(std::equal(info.begin(), info.end(), der.begin() + 2));
  int attributes = 0, tag = 0, values = 0;
  asn1_get(&req, &tag, &attributes, nullptr, nullptr, 0, 3, E);
  EXPECT_EQ(tag, 0xA0);
  EXPECT_EQ(attributes, 1);
  // The second SetExtensions replaced the value; had it been added, this set would have two
  // members.
  asn1_get(&req, nullptr, &values, nullptr, nullptr, 0, 3, 0, 1, E);
  EXPECT_EQ(values, 1);
  const void* text = nullptr;
  // Info, key, algorithm, OID: the second SetPublicKey must have won.
  asn1_get(&req, nullptr, nullptr, nullptr, &text, 0, 2, 0, 0, E);
  EXPECT_STREQ(static_cast<const char*>(text), "1.2.4");
  asn1_get(&req, nullptr, nullptr, nullptr, &text, 1, 0, E);
  EXPECT_STREQ(static_cast<const char*>(text), "1.2.6");
  // A BIT STRING of length 3: no unused bits, then the two signature bytes. The earlier one-byte
  // signature is gone.
  EXPECT_EQ(Bytes(der.end() - 5, der.end()), (Bytes{0x03, 0x03, 0x00, 0x09, 0x09}));
}

}  // namespace
