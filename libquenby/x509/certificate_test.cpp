/*
 * Checks TCertificate against certificates put together from small DER helpers, so the expected
 * octets are known independently of the class. The helpers each yield one encoded element, cert_of
 * joins them into a certificate, and load hands the result to Parse. The parsing tests read fields
 * back or expect one exact code for one defect; the building tests start from NewCertificate, fill
 * in fields, size, sign and encode, and then parse the output with a second object. Sizing comes
 * before signing there, because GetTbsSize can change the tree.
 */
#include "x509/certificate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asn1/der_builder_testing.h"
#include "x509/extensions.h"
#include "x509/rd_name.h"

namespace quenby {
namespace {

using namespace testder;

constexpr char kSigAlg[] = "1.2.643.7.1.1.3.2";
constexpr char kKeyAlg[] = "1.2.643.7.1.1.1.1";

// A Name with a single attribute: a SEQUENCE holding one SET, which holds one SEQUENCE of the
// commonName OID and a UTF8String (0x0C). Two calls with the same text give equal octets, so tests
// can compare a getter's output with a fresh call.
Bytes name(const std::string& cn) { return seq({set({seq({oid("2.5.4.3"), text(0x0C, cn)})})}); }
Bytes alg(const char* id) { return seq({oid(id), tlv(0x05, {})}); }
// The tag follows the text length: 13 characters become a UTCTime (0x17), every other length a
// GeneralizedTime (0x18). So "991231235959Z" gets 0x17, while "20501231235959Z" and the
// 19-character text with a fraction get 0x18.
Bytes validity(const char* from = "991231235959Z", const char* to = "20501231235959Z") {
  return seq({text(std::strlen(from) == 13 ? 0x17 : 0x18, from), text(std::strlen(to) == 13 ? 0x17 : 0x18, to)});
}
// The BIT STRING holds 67 octets: a leading 0 for the count of unused bits, then 66 of key data.
// GetPublicKey is expected to hand back only the 66.
Bytes spki() { return seq({seq({oid(kKeyAlg), seq({oid("1.2.643.7.1.2.1.1.1"), oid("1.2.643.7.1.1.2.2")})}),
                           tlv(0x03, cat({Bytes{0}, Bytes(66, 0x44)}))}); }
// The explicit [0] wrapper around an INTEGER. The value counts from zero, so version(2) makes a
// version 3 certificate and version(3) one past the last known version.
Bytes version(int v) { return tlv(0xA0, integer({static_cast<std::uint8_t>(v)})); }
Bytes serial5() { return integer({0x05}); }

// The TBS fields in order; the certificate around them.
Bytes cert_of(std::initializer_list<Bytes> tbs, const Bytes& outer_alg = alg(kSigAlg),
              const Bytes& sig = tlv(0x03, cat({Bytes{0}, Bytes(64, 0x51)}))) {
  // The TBS elements are joined as given, with no check of number or order, so a test can leave
  // out, repeat or swap a field and still get correct lengths around it.
  return seq({seq(tbs), outer_alg, sig});
}

// The basicConstraints value says CA true with a path length of 2. This is the bare SEQUENCE of
// extensions, which callers wrap in [3] themselves; GetExtensions returns it without that wrapper.
Bytes v3_extensions() {
  return seq({extension(kOidSubjectKeyId, octets(Bytes{1, 2, 3, 4})),
              extension(kOidBasicConstraints, seq({boolean(true), integer({2})}), 1)});
}

// The reference certificate: nothing in it varies between calls, so tests call it again to get the
// expected bytes instead of keeping a copy.
Bytes good_v3() {
  return cert_of({version(2), serial5(), alg(kSigAlg), name("CA"), validity(), name("User"), spki(),
                  tlv(0xA3, v3_extensions())});
}

// Passes Parse's code through unchanged; whatever an earlier call loaded into the same object is
// replaced or dropped.
int load(TCertificate& c, const Bytes& der) { return c.Parse(der.data(), static_cast<int>(der.size())); }

TEST(Certificate, ParseGoodV3AndGetters) {
  TCertificate c;
  ASSERT_EQ(load(c, good_v3()), 0);
  int v = -1;
  ASSERT_EQ(c.GetVersion(&v), 0);
  EXPECT_EQ(v, 2);
  const std::uint8_t* serial;
  int length;
  ASSERT_EQ(c.GetSerialNumber(&serial, &length), 0);
  // The DER holds the serial 5 in one octet, yet 4 come back: a small INTEGER is handed out as a
  // native 32-bit value, not as its encoded contents.
  EXPECT_EQ(length, 4);
  std::uint32_t native;
  // Copied rather than read through a cast pointer, since the octets need not be aligned for a
  // 32-bit integer.
  std::memcpy(&native, serial, 4);
  EXPECT_EQ(native, 5u);
  std::uint32_t si = 0;
  ASSERT_EQ(c.GetSerialInt(&si), 0);
  EXPECT_EQ(si, 5u);
  const char* oid_text;
  ASSERT_EQ(c.GetSignatureAlgorithm(&oid_text), 0);
  EXPECT_STREQ(oid_text, kSigAlg);

  // Size first, then fill: the getter receives no buffer length, so the caller has to allocate
  // exactly what the size call reported.
  Bytes issuer(static_cast<size_t>(c.GetIssuerSize()));
  ASSERT_EQ(c.GetIssuer(issuer.data()), 0);
  EXPECT_EQ(issuer, name("CA"));
  Bytes subject(static_cast<size_t>(c.GetSubjectSize()));
  ASSERT_EQ(c.GetSubject(subject.data()), 0);
  EXPECT_EQ(subject, name("User"));

  const char *from, *to;
  ASSERT_EQ(c.GetValidity(&from, &to), 0);
  EXPECT_STREQ(from, "991231235959Z");
  EXPECT_STREQ(to, "20501231235959Z");
  // GetValidity gives the text as stored, while GetValidityText widens the year to four digits: 99
  // becomes 1999, and 2050 is already wide.
  char wide_from[kValidityTextSize], wide_to[kValidityTextSize];
  ASSERT_EQ(c.GetValidityText(wide_from, wide_to), 0);
  EXPECT_STREQ(wide_from, "19991231235959Z");
  EXPECT_STREQ(wide_to, "20501231235959Z");
  // A widened time has 15 characters and needs a sixteenth byte for its terminator, so a 15-byte
  // buffer has to be refused.
  char small[15];
  EXPECT_EQ(c.GetValidityText(small, small, sizeof small), kCertBadValidity);

  const std::uint8_t* bits;
  ASSERT_EQ(c.GetPublicKey(&oid_text, &bits, &length), 0);
  EXPECT_STREQ(oid_text, kKeyAlg);
  EXPECT_EQ(Bytes(bits, bits + length), Bytes(66, 0x44));
  const char *first, *second;
  ASSERT_EQ(c.GetPublicKeyParams(&first, &second), 0);
  EXPECT_STREQ(first, "1.2.643.7.1.2.1.1.1");
  EXPECT_STREQ(second, "1.2.643.7.1.1.2.2");

  // An optional field that is missing has its own code, distinct from the one for an object with
  // nothing loaded.
  EXPECT_EQ(c.GetIssuerUniqueId(&bits, &length), kCertAbsent);
  EXPECT_EQ(c.GetSubjectUniqueId(&bits, &length), kCertAbsent);
  Bytes ext(static_cast<size_t>(c.GetExtensionsSize()));
  ASSERT_EQ(c.GetExtensions(ext.data()), 0);
  EXPECT_EQ(ext, v3_extensions());

  ASSERT_EQ(c.GetSignatureValue(&bits, &length), 0);
  EXPECT_EQ(Bytes(bits, bits + length), Bytes(64, 0x51));
  // A null buffer asks for the size only. With a buffer, size carries the room in and the needed
  // length out: 63 offered gives kCertNoMemory and sets size to 64, so the caller can resize and
  // call again.
  int size = 0;
  EXPECT_EQ(c.CopySignatureValue(nullptr, &size), 0);
  EXPECT_EQ(size, 64);
  Bytes sig(63);
  size = 63;
  EXPECT_EQ(c.CopySignatureValue(sig.data(), &size), kCertNoMemory);
  EXPECT_EQ(size, 64);
  sig.resize(64);
  ASSERT_EQ(c.CopySignatureValue(sig.data(), &size), 0);
  EXPECT_EQ(sig, Bytes(64, 0x51));

  // The whole certificate and its TBS come back as loaded.
  Bytes all(static_cast<size_t>(c.GetSize()));
  ASSERT_EQ(c.Encode(all.data()), 0);
  EXPECT_EQ(all, good_v3());
  Bytes tbs(static_cast<size_t>(c.GetTbsSize()));
  ASSERT_EQ(c.GetTbs(tbs.data()), 0);
  // The certificate's contents exceed 255 octets but fit in 16 bits, so its header takes four: the
  // tag, 0x82 and two length octets. The TBS, with its own header, starts right after them.
  EXPECT_EQ(Bytes(all.begin() + 4, all.begin() + 4 + static_cast<long>(tbs.size())), tbs);
}

// With nothing loaded, size calls answer 0 and the other getters and setters answer
// kCertNotLoaded, so a caller that allocates by size must still look at the code of the next call.
TEST(Certificate, NotLoaded) {
  TCertificate c;
  int v;
  const std::uint8_t* p;
  const char *a, *b;
  int n = 0;
  std::uint8_t buf[8];
  EXPECT_EQ(c.GetSize(), 0);
  EXPECT_EQ(c.GetTbsSize(), 0);
  EXPECT_EQ(c.GetIssuerSize(), 0);
  EXPECT_EQ(c.GetSubjectSize(), 0);
  EXPECT_EQ(c.GetExtensionsSize(), 0);
  EXPECT_EQ(c.Encode(buf), kCertNotLoaded);
  EXPECT_EQ(c.GetTbs(buf), kCertNotLoaded);
  EXPECT_EQ(c.GetVersion(&v), kCertNotLoaded);
  EXPECT_EQ(c.GetSerialNumber(&p, &n), kCertNotLoaded);
  EXPECT_EQ(c.GetSignatureAlgorithm(&a), kCertNotLoaded);
  EXPECT_EQ(c.GetValidity(&a, &b), kCertNotLoaded);
  EXPECT_EQ(c.GetPublicKey(&a, &p, &n), kCertNotLoaded);
  EXPECT_EQ(c.GetSignatureValue(&p, &n), kCertNotLoaded);
  EXPECT_EQ(c.GetExtensions(buf), kCertNotLoaded);
  EXPECT_EQ(c.SetSerialInt(1), kCertNotLoaded);
  EXPECT_EQ(c.SetValidity("991231235959Z", "991231235959Z"), kCertNotLoaded);
  // A failed parse leaves nothing loaded.
  ASSERT_EQ(load(c, good_v3()), 0);
  // An empty SEQUENCE fails the outer check, and the certificate loaded just before is gone as
  // well; a failed Parse does not fall back to the earlier contents.
  EXPECT_EQ(load(c, Bytes{0x30, 0x00}), kCertBadOuter);
  EXPECT_FALSE(c.Loaded());
  EXPECT_EQ(c.GetSize(), 0);
}

// Each case departs from a valid certificate in the one respect its label names, so the code shows
// which check caught it. Codes are written as numbers, which also pins the values behind the named
// constants.
TEST(Certificate, ParseCodes) {
  const Bytes a = alg(kSigAlg);
  const Bytes key = spki();
  // One octet too many or too few makes the outer length disagree with the buffer length, while
  // the element itself is otherwise untouched.
  Bytes trailing = good_v3();
  trailing.push_back(0);
  Bytes short_one = good_v3();
  short_one.pop_back();
  const Bytes good = good_v3();
  // The four header octets are cut off and the same contents wrapped again under 0x31, so the
  // length is right and only the tag is wrong.
  const Bytes as_set = tlv(0x31, Bytes(good.begin() + 4, good.end()));
  // The codes -6 and 4 lie outside the 200 range of the others; SetExtensions and SetSubject
  // return the same two values for bad input in the building tests.
  struct Case {
    const char* what;
    Bytes der;
    int code;
  } cases[] = {
      {"extra byte", trailing, 200},
      {"one byte short", short_one, 200},
      {"a SET", as_set, 200},
      {"two elements", seq({seq({serial5()}), a}), 200},
      {"outer algorithm not a SEQUENCE",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), key}, oid(kSigAlg)), 201},
      {"outer algorithm without an OID",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), key}, seq({tlv(0x05, {})})), 201},
      {"signature not a BIT STRING",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), key}, a, octets(Bytes{0, 1})), 201},
      {"signature without bits",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), key}, a, tlv(0x03, {0})), 201},
      {"five TBS elements", cert_of({serial5(), a, name("CA"), validity(), name("U")}), 201},
      {"eleven TBS elements",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), key, tlv(0x81, {0}), tlv(0x82, {0}),
                tlv(0xA3, v3_extensions()), tlv(0xA4, {})}),
       201},
      {"version 4", cert_of({version(3), serial5(), a, name("CA"), validity(), name("U"), key}), 209},
      {"[0] without an INTEGER", cert_of({tlv(0xA0, {}), serial5(), a, name("CA"), validity(), name("U"), key}), 209},
      {"version 1 with a unique id",
       cert_of({version(0), serial5(), a, name("CA"), validity(), name("U"), key, tlv(0x81, {0})}), 209},
      {"no [0] and seven fields", cert_of({serial5(), a, name("CA"), validity(), name("U"), key, tlv(0x81, {0})}), 209},
      {"[3] of two elements",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), key,
                tlv(0xA3, cat({v3_extensions(), v3_extensions()}))}),
       206},
      {"extension of four fields",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), key,
                tlv(0xA3, seq({seq({oid("2.5.29.14"), boolean(true), octets(Bytes{}), octets(Bytes{})})}))}),
       -6},
      {"version 2 with [3]",
       cert_of({version(1), serial5(), a, name("CA"), validity(), name("U"), key, tlv(0xA3, v3_extensions())}), 201},
      {"unique id [3] at position 8",
       cert_of({version(1), serial5(), a, name("CA"), validity(), name("U"), key, tlv(0x81, {0}), tlv(0x83, {0})}),
       201},
      {"two subject unique ids",
       cert_of({version(1), serial5(), a, name("CA"), validity(), name("U"), key, tlv(0x82, {0}), tlv(0x82, {0})}),
       201},
      {"nine fields after [0]",
       cert_of({version(1), serial5(), a, name("CA"), validity(), name("U"), key, tlv(0x81, {0}), tlv(0x82, {0}),
                tlv(0x82, {0})}),
       209},
      {"serial an OCTET STRING", cert_of({version(2), octets(Bytes{5}), a, name("CA"), validity(), name("U"), key}), 207},
      {"serial empty", cert_of({version(2), integer({}), a, name("CA"), validity(), name("U"), key}), 207},
      {"signature field empty", cert_of({version(2), serial5(), seq({}), name("CA"), validity(), name("U"), key}), 210},
      {"signature field with an empty OID",
       cert_of({version(2), serial5(), seq({tlv(0x06, {})}), name("CA"), validity(), name("U"), key}), 210},
      {"issuer empty", cert_of({version(2), serial5(), a, seq({}), validity(), name("U"), key}), 211},
      {"issuer not a Name",
       cert_of({version(2), serial5(), a, seq({octets(Bytes{1})}), validity(), name("U"), key}), 4},
      {"validity of one time",
       cert_of({version(2), serial5(), a, name("CA"), seq({text(0x17, "991231235959Z")}), name("U"), key}), 205},
      {"validity with an OCTET STRING",
       cert_of({version(2), serial5(), a, name("CA"), seq({text(0x17, "991231235959Z"), octets(Bytes{1})}), name("U"),
                key}),
       205},
      {"subject empty", cert_of({version(2), serial5(), a, name("CA"), validity(), seq({}), key}), 212},
      {"key info of one element",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), seq({alg(kKeyAlg)})}), 213},
      {"key without bits",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), seq({alg(kKeyAlg), tlv(0x03, {0})})}),
       213},
      {"key info missing", cert_of({version(2), serial5(), a, name("CA"), validity(), name("U")}), 213},
      {"outer OID one arc longer",
       cert_of({version(2), serial5(), a, name("CA"), validity(), name("U"), key}, alg("1.2.643.7.1.1.3.2.1")), 214},
      {"outer OID one arc shorter",
       cert_of({version(2), serial5(), alg("1.2.643.7.1.1.3.2.1"), name("CA"), validity(), name("U"), key}), 214},
  };
  // A fresh object per case keeps one failure from hiding behind the state of another. Besides the
  // code, each case checks that nothing stays loaded.
  for (const auto& c : cases) {
    TCertificate cert;
    EXPECT_EQ(load(cert, c.der), c.code) << c.what;
    EXPECT_FALSE(cert.Loaded()) << c.what;
    EXPECT_EQ(cert.GetSize(), 0) << c.what;
  }
  TCertificate cert;
  EXPECT_EQ(cert.Parse(nullptr, 0), kCertBadOuter);
}

TEST(Certificate, VersionsAndUniqueIds) {
  // Version 1 without [0]: every field one place earlier.
  TCertificate v1;
  // The two serial octets 0x01 0x02 are big-endian in DER, so the value is 1 * 256 + 2 = 258. With
  // octets that differ, a swapped order would show up as 513.
  ASSERT_EQ(load(v1, cert_of({integer({0x01, 0x02}), alg(kSigAlg), name("CA"), validity(), name("U"), spki()})), 0);
  int v = -1;
  ASSERT_EQ(v1.GetVersion(&v), 0);
  EXPECT_EQ(v, 0);
  std::uint32_t serial = 0;
  ASSERT_EQ(v1.GetSerialInt(&serial), 0);
  EXPECT_EQ(serial, 258u);
  int as_int = 0;
  ASSERT_EQ(v1.GetSerialInt(&as_int), 0);
  EXPECT_EQ(as_int, 258);
  EXPECT_EQ(v1.GetExtensionsSize(), 0);
  std::uint8_t buf[4];
  // The size call reports a missing [3] as 0, the copying call as a code of its own, so neither is
  // mistaken for an empty certificate object.
  EXPECT_EQ(v1.GetExtensions(buf), kCertNoExtensions);
  Bytes subject(static_cast<size_t>(v1.GetSubjectSize()));
  ASSERT_EQ(v1.GetSubject(subject.data()), 0);
  EXPECT_EQ(subject, name("U"));

  // Version 2 with both unique identifiers.
  TCertificate v2;
  // Both ids are BIT STRING contents under a context tag, so their first octet counts unused bits.
  // It is left out of the result whatever its value: 00 AA BB gives AA BB, and 04 C0 gives C0.
  ASSERT_EQ(load(v2, cert_of({version(1), serial5(), alg(kSigAlg), name("CA"), validity(), name("U"), spki(),
                              tlv(0x81, {0x00, 0xAA, 0xBB}), tlv(0x82, {0x04, 0xC0})})),
            0);
  const std::uint8_t* bits;
  int length;
  ASSERT_EQ(v2.GetIssuerUniqueId(&bits, &length), 0);
  EXPECT_EQ(Bytes(bits, bits + length), (Bytes{0xAA, 0xBB}));
  ASSERT_EQ(v2.GetSubjectUniqueId(&bits, &length), 0);
  EXPECT_EQ(Bytes(bits, bits + length), (Bytes{0xC0}));

  // Version 3 with only a subject unique id, then extensions.
  TCertificate v3;
  // With [1] missing, [2] moves up into the place right after the key. The ids therefore have to
  // be told apart by tag and not by position.
  ASSERT_EQ(load(v3, cert_of({version(2), serial5(), alg(kSigAlg), name("CA"), validity(), name("U"), spki(),
                              tlv(0x82, {0x00, 0x01}), tlv(0xA3, v3_extensions())})),
            0);
  EXPECT_EQ(v3.GetIssuerUniqueId(&bits, &length), kCertAbsent);
  ASSERT_EQ(v3.GetSubjectUniqueId(&bits, &length), 0);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(v3.GetExtensionsSize(), static_cast<int>(v3_extensions().size()));

  // Long serials come as their octets.
  TCertificate big;
  // Sixteen octets are too many for a native integer, so they come back in the order they were
  // encoded. The leading 0x7F keeps the number positive without an extra zero octet.
  const Bytes sixteen = {0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  ASSERT_EQ(load(big, cert_of({version(2), integer(sixteen), alg(kSigAlg), name("CA"), validity(), name("U"), spki()})),
            0);
  const std::uint8_t* s;
  ASSERT_EQ(big.GetSerialNumber(&s, &length), 0);
  EXPECT_EQ(Bytes(s, s + length), sixteen);
}

// Covers both sides of the two-digit year boundary: 49 reads as 2049 and 50 as 1950. Texts with a
// four-digit year pass unchanged, fraction of a second included, so kValidityTextSize must hold at
// least 19 characters and a terminator.
TEST(Certificate, ValidityTexts) {
  struct Case {
    const char* stored;
    const char* wide;
  } cases[] = {
      {"991231235959Z", "19991231235959Z"},
      {"491231235959Z", "20491231235959Z"},
      {"500101000000Z", "19500101000000Z"},
      {"20501231235959Z", "20501231235959Z"},
      {"19991231235959.123Z", "19991231235959.123Z"},
  };
  for (const auto& c : cases) {
    TCertificate cert;
    ASSERT_EQ(load(cert, cert_of({version(2), serial5(), alg(kSigAlg), name("CA"), validity(c.stored, c.stored),
                                  name("U"), spki()})),
              0)
        << c.stored;
    char from[kValidityTextSize], to[kValidityTextSize];
    ASSERT_EQ(cert.GetValidityText(from, to), 0);
    EXPECT_STREQ(from, c.wide);
    EXPECT_STREQ(to, c.wide);
  }
}

// Runs the whole building path and its refusals, then parses the result. The steps depend on each
// other: the signature algorithm precedes the signature value, and the TBS is final before it is
// signed.
TEST(Certificate, BuildSignAndReadBack) {
  TCertificate c;
  ASSERT_EQ(c.NewCertificate(), 0);
  EXPECT_TRUE(c.Loaded());
  const std::uint8_t* p;
  int length;
  // A new certificate counts as loaded although its fields are unset, so each getter reports the
  // missing field by its own code instead of kCertNotLoaded.
  EXPECT_EQ(c.GetSerialNumber(&p, &length), kCertBadSerial);
  const char* text;
  EXPECT_EQ(c.GetSignatureAlgorithm(&text), kCertNoSignatureField);
  EXPECT_EQ(c.GetSignatureValue(&p, &length), kCertAbsent);
  EXPECT_EQ(c.SetSignatureValue(Bytes(64, 1).data(), 64), kCertBadSignatureAlgorithm);

  // 0x80 has its top bit set, so DER needs a zero octet in front to keep it positive. Reading 0x80
  // back after the round trip shows that this octet is added and removed again.
  ASSERT_EQ(c.SetSerialInt(0x80), 0);
  ASSERT_EQ(c.SetSignatureAlgorithm(kSigAlg), 0);
  ASSERT_EQ(c.SetIssuerText("C=RU;O=Org;CN=CA"), 0);
  // The two name calls create separate temporaries; both live until the end of the full
  // expression, so the pointer stays valid during the call.
  ASSERT_EQ(c.SetSubject(name("User").data(), static_cast<int>(name("User").size())), 0);
  const Bytes bad_name = seq({octets(Bytes{1})});
  EXPECT_EQ(c.SetSubject(bad_name.data(), static_cast<int>(bad_name.size())), 4);

  // Validity: the year decides the time type; a bad text changes nothing.
  ASSERT_EQ(c.SetValidity("20491231235959Z", "20500101000000Z"), 0);
  const char *from, *to;
  ASSERT_EQ(c.GetValidity(&from, &to), 0);
  EXPECT_STREQ(from, "491231235959Z");
  EXPECT_STREQ(to, "20500101000000Z");
  // The first text has 14 characters, which fits neither time form. In the next call only the
  // second text is bad, and the first must still not be stored, so both have to be checked before
  // either is written.
  EXPECT_EQ(c.SetValidity("2049123123595Z", "20500101000000Z"), kCertBadValidity);
  EXPECT_EQ(c.SetValidity("991231235959Z", "2050"), kCertBadValidity);
  ASSERT_EQ(c.GetValidity(&from, &to), 0);
  EXPECT_STREQ(from, "491231235959Z");

  const Bytes key(64, 0x33);
  // The second parameter OID may be null; the reader then reports null for it instead of failing.
  ASSERT_EQ(c.SetPublicKeyWithParams(kKeyAlg, "1.2.643.7.1.2.1.1.1", nullptr, key.data(), 64), 0);
  const char *first, *second;
  ASSERT_EQ(c.GetPublicKeyParams(&first, &second), 0);
  EXPECT_STREQ(first, "1.2.643.7.1.2.1.1.1");
  EXPECT_EQ(second, nullptr);
  // Setting the key without parameters replaces the whole key info, so the parameter OID from the
  // previous call must not survive.
  ASSERT_EQ(c.SetPublicKey(kKeyAlg, key.data(), 64), 0);
  ASSERT_EQ(c.GetPublicKeyParams(&first, &second), 0);
  EXPECT_EQ(first, nullptr);

  // Without unique ids and extensions the placeholders go when sizing.
  const int size = c.GetTbsSize();
  EXPECT_EQ(c.GetTbsSize(), size);
  // The place for the issuer id was removed by sizing, so setting it now is refused. Ids have to
  // be set before the first GetTbsSize.
  EXPECT_EQ(c.SetIssuerUniqueId(Bytes{1}.data(), 1), kCertBadSignatureAlgorithm);
  Bytes tbs(static_cast<size_t>(size));
  // This is the octet string a signer would sign. It is taken before the signature is set and
  // compared at the end with the TBS of the parsed copy, so setting a signature must not alter it.
  ASSERT_EQ(c.GetTbs(tbs.data()), 0);
  ASSERT_EQ(c.SetSignatureValue(Bytes(64, 0x77).data(), 64), 0);
  ASSERT_EQ(c.SetSignatureValue(Bytes(64, 0x78).data(), 64), 0);  // replaces

  Bytes der(static_cast<size_t>(c.GetSize()));
  ASSERT_EQ(c.Encode(der.data()), 0);
  TCertificate back;
  ASSERT_EQ(load(back, der), 0);
  int v = -1;
  ASSERT_EQ(back.GetVersion(&v), 0);
  EXPECT_EQ(v, 2);
  std::uint32_t serial;
  ASSERT_EQ(back.GetSerialInt(&serial), 0);
  EXPECT_EQ(serial, 0x80u);
  EXPECT_EQ(back.GetExtensionsSize(), 0);
  Bytes issuer(static_cast<size_t>(back.GetIssuerSize()));
  ASSERT_EQ(back.GetIssuer(issuer.data()), 0);
  TRDName n;
  ASSERT_EQ(n.Parse(issuer.data(), issuer.size()), 0);
  // The text form lists the attributes in the reverse of the order in which SetIssuerText received
  // them.
  EXPECT_STREQ(n.ToText(), "CN=CA;O=Org;C=RU");
  ASSERT_EQ(back.GetSignatureValue(&p, &length), 0);
  EXPECT_EQ(Bytes(p, p + length), Bytes(64, 0x78));
  Bytes back_tbs(static_cast<size_t>(back.GetTbsSize()));
  ASSERT_EQ(back.GetTbs(back_tbs.data()), 0);
  EXPECT_EQ(back_tbs, tbs);
}

TEST(Certificate, BuildWithUniqueIdsAndExtensions) {
  TCertificate c;
  ASSERT_EQ(c.NewCertificate(), 0);
  ASSERT_EQ(c.SetSerial(Bytes{0x01, 0x02, 0x03}.data(), 3), 0);
  ASSERT_EQ(c.SetSignatureAlgorithm(kSigAlg), 0);
  ASSERT_EQ(c.SetIssuerText("C=RU;O=Org;CN=CA"), 0);
  // The subject has octets above 0x7F, which must come out of GetValue exactly as they went in,
  // whatever string type the Name stores them in.
  ASSERT_EQ(c.SetSubjectText("C=RU;O=Org;CN=\xC8\xE2\xE0\xED"), 0);
  ASSERT_EQ(c.SetValidity("991231235959Z", "20991231235959Z"), 0);
  ASSERT_EQ(c.SetPublicKey(kKeyAlg, Bytes(64, 1).data(), 64), 0);
  // Set before sizing, so its place is filled and survives GetTbsSize, while the unset issuer id
  // is dropped and later reads as absent.
  ASSERT_EQ(c.SetSubjectUniqueId(Bytes{0xF0}.data(), 1), 0);
  // An extension of only an OID has no value and is refused with the extension reader's code. The
  // valid call that follows shows that the refusal leaves the builder usable.
  const Bytes bad_ext = seq({seq({oid("2.5.29.14")})});
  EXPECT_EQ(c.SetExtensions(bad_ext.data(), static_cast<int>(bad_ext.size())), -6);
  ASSERT_EQ(c.SetExtensions(v3_extensions().data(), static_cast<int>(v3_extensions().size())), 0);
  c.GetTbsSize();  // drops the issuer id placeholder only
  ASSERT_EQ(c.SetSignatureValue(Bytes(64, 2).data(), 64), 0);

  Bytes der(static_cast<size_t>(c.GetSize()));
  ASSERT_EQ(c.Encode(der.data()), 0);
  TCertificate back;
  ASSERT_EQ(load(back, der), 0);
  const std::uint8_t* bits;
  int length;
  ASSERT_EQ(back.GetSubjectUniqueId(&bits, &length), 0);
  EXPECT_EQ(Bytes(bits, bits + length), Bytes{0xF0});
  EXPECT_EQ(back.GetIssuerUniqueId(&bits, &length), kCertAbsent);
  Bytes ext(static_cast<size_t>(back.GetExtensionsSize()));
  ASSERT_EQ(back.GetExtensions(ext.data()), 0);
  EXPECT_EQ(ext, v3_extensions());
  Bytes subject(static_cast<size_t>(back.GetSubjectSize()));
  ASSERT_EQ(back.GetSubject(subject.data()), 0);
  TRDName n;
  ASSERT_EQ(n.Parse(subject.data(), subject.size()), 0);
  EXPECT_STREQ(n.GetValue(1, "CN"), "\xC8\xE2\xE0\xED");

  // Extensions added to a parsed certificate without [3] go at the end.
  TCertificate plain;
  ASSERT_EQ(load(plain, cert_of({version(2), serial5(), alg(kSigAlg), name("CA"), validity(), name("User"), spki()})),
            0);
  EXPECT_EQ(plain.GetExtensionsSize(), 0);
  ASSERT_EQ(plain.SetExtensions(v3_extensions().data(), static_cast<int>(v3_extensions().size())), 0);
  Bytes again(static_cast<size_t>(plain.GetSize()));
  ASSERT_EQ(plain.Encode(again.data()), 0);
  // The expected bytes are those of a certificate built with extensions from the start. That also
  // shows the old signature value is left in place, so a real caller has to sign again.
  EXPECT_EQ(again, good_v3());
}

}  // namespace
}  // namespace quenby
