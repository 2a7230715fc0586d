// TCMS: loading rules on hand-made messages, the accessors, and the
// building half with certificates and CRLs made by our own builders.
#include "cms/cms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "x509/certificate.h"
#include "x509/crl.h"
#include "asn1/der_builder_testing.h"

namespace quenby {
namespace {

using namespace testder;

// Object identifiers are kept as dotted text: the builders below encode them with oid(), and the
// accessor tests compare them as C strings with what TCMS hands back.
const char kGostDigest[] = "1.2.643.7.1.1.2.2";
const char kGostSign[] = "1.2.643.7.1.1.3.2";
const char kGostKey[] = "1.2.643.7.1.1.1.1";
const char kKeyTransport[] = "1.2.643.7.1.1.6.1";
const char kKuznyechik[] = "1.2.643.7.1.1.5.2.2";

Bytes name_cn(const std::string& cn) { return seq({set({seq({oid("2.5.4.3"), text(0x0C, cn)})})}); }
// The parameters are an explicit NULL (05 00), not left out, so an algorithm built here has two
// elements.
Bytes alg(const char* o) { return seq({oid(o), tlv(0x05, {})}); }
// The serial is passed as INTEGER contents, so leading zero octets are the caller's business: 00
// 80 00 00 00 stays positive, 80 00 00 00 would be negative.
Bytes issuer_serial(const Bytes& serial) { return seq({name_cn("CA"), integer(serial)}); }
// The two attributes take 26 and 49 octets, so the SET has 75 octets of contents and a header of
// exactly two (31 4B). Callers cut the header with begin() + 2; growing the contents past 127
// octets would need a longer length field and break each such cut.
Bytes content_type_attrs() {
  return set({seq({oid("1.2.840.113549.1.9.3"), set({oid("1.2.840.113549.1.7.1")})}),
              seq({oid("1.2.840.113549.1.9.4"), set({octets(Bytes(32, 0x11))})})});
}
// The bare attributes without the SET header, for wrapping under an implicit context tag.
Bytes attrs_body() {
  const Bytes a = content_type_attrs();
  return Bytes(a.begin() + 2, a.end());
}
// Five elements without attributes, six with one kind, seven with both. Empty Bytes leaves an
// attribute field out, but set({}) is two octets long (31 00) and so yields a present, empty A0
// 00. The version stays 1 whatever the sid is.
Bytes signer_info(const Bytes& sid, const Bytes& signed_attrs, const Bytes& unsigned_attrs) {
  Bytes body = cat({integer({1}), sid, alg(kGostDigest)});
  // Implicit tagging: A0 replaces the SET tag instead of wrapping it, hence the two header octets
  // are dropped first.
  if (!signed_attrs.empty()) body = cat({body, tlv(0xA0, Bytes(signed_attrs.begin() + 2, signed_attrs.end()))});
  body = cat({body, alg(kGostSign), octets(Bytes(64, 0x55))});
  if (!unsigned_attrs.empty()) body = cat({body, tlv(0xA1, Bytes(unsigned_attrs.begin() + 2, unsigned_attrs.end()))});
  return tlv(0x30, body);
}
Bytes content_info(const char* type, const Bytes& content) { return seq({oid(type), tlv(0xA0, content)}); }
// `extra` lands between the content and the signerInfos, where certificates and CRLs belong, and
// adds nothing when empty. `signers` is a plain concatenation of SignerInfos, so empty input gives
// an empty SET (31 00).
Bytes signed_data(const Bytes& eci, const Bytes& extra, const Bytes& signers) {
  return content_info(kOidCmsSignedData,
                      seq({integer({1}), set({alg(kGostDigest)}), eci, extra, tlv(0x31, signers)}));
}
Bytes data_eci() { return seq({oid(kOidCmsData), tlv(0xA0, octets(std::string("hello")))}); }
// A key agreement recipient as a plain SEQUENCE with version 3; StructureRulesPerType expects the
// same contents under [1] to be refused. The optional ukm sits before the algorithm, so it makes
// five elements out of four and moves the keys from index 3 to 4.
Bytes recipient_info(const Bytes& originator, bool ukm, const Bytes& keys) {
  Bytes body = cat({integer({3}), tlv(0xA0, originator)});
  if (ukm) body = cat({body, tlv(0xA1, octets(Bytes(8, 1)))});
  return tlv(0x30, cat({body, alg(kKeyTransport), tlv(0x30, keys)}));
}
Bytes key_entry(const Bytes& rid) { return seq({rid, octets(Bytes(40, 0x66))}); }
// `encrypted` is a complete element with its own tag, which lets a case choose primitive 80 or
// constructed A0; empty input leaves encryptedContent out.
Bytes enc_eci(const Bytes& encrypted) {
  return seq({oid(kOidCmsData), alg(kKuznyechik), encrypted});
}
// `tail` follows the encrypted content, the position of the unprotected attributes.
Bytes enveloped(const Bytes& ris, const Bytes& eci, const Bytes& tail = {}) {
  return content_info(kOidCmsEnvelopedData, seq({integer({2}), tlv(0x31, ris), eci, tail}));
}

// The whole vector is handed over, so an octet behind the message reaches the parser and is not
// cut off here.
int parse(TCMS& c, const Bytes& der) { return c.Parse(der.data(), static_cast<int>(der.size())); }
// A root SEQUENCE without children encodes as 30 00, which is how the tests recognise that a
// failed load left nothing behind.
bool tree_empty(TCMS& c) { return c.Encoded() == Bytes{0x30, 0x00}; }

// Certificates from our own builder: a serial, a subject, an optional
// subjectKeyIdentifier.
Bytes make_cert(const Bytes& serial, const std::string& cn, const Bytes& ski = {}) {
  TCertificate c;
  // EXPECT is used throughout these helpers because gtest's ASSERT macros return without a value
  // and do not compile in a function that returns Bytes.
  EXPECT_EQ(c.NewCertificate(), 0);
  EXPECT_EQ(c.SetSerial(serial.data(), static_cast<int>(serial.size())), 0);
  EXPECT_EQ(c.SetSignatureAlgorithm(kGostSign), 0);
  // The issuer is given as text with three attributes, while the subject below is an encoded Name.
  // The issuer of these certificates therefore differs from name_cn("CA").
  EXPECT_EQ(c.SetIssuerText("C=RU;O=Org;CN=CA"), 0);
  const Bytes subject = name_cn(cn);
  EXPECT_EQ(c.SetSubject(subject.data(), static_cast<int>(subject.size())), 0);
  EXPECT_EQ(c.SetValidity("20240101000000Z", "20350101000000Z"), 0);
  // OriginatorInfoPlaceholders looks for these 64 octets of 0x42 again when an originator is
  // written as a public key.
  const Bytes key(64, 0x42);
  EXPECT_EQ(c.SetPublicKey(kGostKey, key.data(), 64), 0);
  // Without an identifier no extensions are set at all. That is the certificate the build tests
  // use to make identification by subjectKeyIdentifier fail.
  if (!ski.empty()) {
    const Bytes ext = seq({extension("2.5.29.14", octets(ski))});
    EXPECT_EQ(c.SetExtensions(ext.data(), static_cast<int>(ext.size())), 0);
  }
  c.GetTbsSize();
  // Filler octets stand in the signature field; no key signs anything here, so the result is meant
  // to be loaded, not verified.
  const Bytes sig(64, 0x77);
  EXPECT_EQ(c.SetSignatureValue(sig.data(), 64), 0);
  // Encode takes no buffer length, so the buffer must be sized from GetSize first.
  Bytes der(static_cast<size_t>(c.GetSize()));
  EXPECT_EQ(c.Encode(der.data()), 0);
  return der;
}

// A CRL with one revoked serial, 7. Besides filling the CRL set, it serves as well-formed DER that
// is not a certificate.
Bytes make_crl() {
  TCrl crl;
  EXPECT_EQ(crl.NewCrl(), 0);
  EXPECT_EQ(crl.SetSignatureAlgorithm(kGostSign), 0);
  const Bytes issuer = name_cn("CA");
  EXPECT_EQ(crl.SetIssuer(issuer.data(), static_cast<int>(issuer.size())), 0);
  EXPECT_EQ(crl.SetUpdateTimes("20240101000000Z", "20350101000000Z"), 0);
  EXPECT_EQ(crl.AddRevokedInt(7, "20240102000000Z", nullptr, 0), 0);
  const Bytes sig{0xAA, 0xBB};
  EXPECT_EQ(crl.SetSignatureValue(sig.data(), 2), 0);
  crl.GetTbsSize();
  Bytes der(static_cast<size_t>(crl.GetSize()));
  EXPECT_EQ(crl.Encode(der.data()), 0);
  return der;
}

// Finish drops the optional places that stayed empty and returns the size of the encoding; only
// then does Encode write into a buffer of that size. Calling it changes the tree, which some tests
// rely on: a place removed here may no longer accept data.
Bytes finish(TCMS& c) {
  const int size = c.Finish();
  EXPECT_GT(size, 0);
  Bytes der(static_cast<size_t>(size));
  EXPECT_EQ(c.Encode(der.data()), 0);
  return der;
}

// Tag and element count of the node at a path of the finished message.
struct Shape {
  // The tag is the full identifier octet, for example 0xA0 for a constructed [0], and the count is
  // the number of direct children.
  int tag, count;
};
// Paths are child indexes from the outer SEQUENCE. In {1, 0, 3, 0}, 1 is the [0] wrapper, 0 the
// SignedData, 3 the signerInfos when neither certificates nor CRLs are present, and 0 the first
// signer. With one of those sets present the signerInfos move to index 4.
Shape shape(const Bytes& der, std::vector<int> path) {
  // The bytes are read again with the plain ASN.1 tree, so what is seen here does not depend on
  // the loading rules of TCMS.
  TASN1 t(0x30);
  EXPECT_EQ(asn1_parse(&t, der.data(), static_cast<int>(der.size()), ASN1_PATH_END), 0);
  // Starting at -1 keeps a lookup that writes nothing from matching an expected tag or count.
  int tag = -1, count = -1;
  asn1_get_at(t, &tag, &count, nullptr, nullptr, path);
  return {tag, count};
}

// ------------------------------------------------------------------ loading

TEST(CmsParse, RejectsWhatIsNotAContentInfoOfTheSixTypes) {
  // The smallest accepted message; the first two failing cases are copies of it with one change
  // each.
  const Bytes ok = content_info(kOidCmsData, octets(std::string("x")));
  Bytes trailing = ok;
  trailing.push_back(0);
  Bytes set_outer = ok;
  // The first octet is the outer tag, so this turns SEQUENCE into SET and leaves length and
  // contents intact.
  set_outer[0] = 0x31;
  // The codes follow the depth reached: -1 for the bytes or the outer tag, -2 for the two
  // children, -3 for the type, -4 for the wrapper or content. Arc 10 is there because its dotted
  // text begins with that of data (arc 1), so a comparison by prefix would accept it.
  struct Case {
    const char* what;
    Bytes der;
    int result;
  } cases[] = {
      {"one byte behind", trailing, -1},
      {"outer SET", set_outer, -1},
      {"three children", seq({oid(kOidCmsData), tlv(0xA0, octets(std::string("x"))), tlv(0x05, {})}), -2},
      {"first not an OID", seq({integer({1}), tlv(0xA0, octets(std::string("x")))}), -2},
      {"signedAndEnvelopedData", content_info("1.2.840.113549.1.7.4", octets(std::string("x"))), -3},
      {"OID with a longer last arc", content_info("1.2.840.113549.1.7.10", octets(std::string("x"))), -3},
      {"OID one arc longer", content_info("1.2.840.113549.1.7.2.1", octets(std::string("x"))), -3},
      {"wrapper not [0]", seq({oid(kOidCmsData), tlv(0xA1, octets(std::string("x")))}), -4},
      {"data empty", content_info(kOidCmsData, octets(Bytes{})), -4},
      {"data two strings", content_info(kOidCmsData, cat({octets(std::string("a")), octets(std::string("b"))})), -4},
      {"data", ok, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TCMS cms;
    EXPECT_EQ(parse(cms, c.der), c.result);
    // Plain data is type 0, so success is zero or more; testing for a positive result would count
    // it as a failure.
    EXPECT_EQ(cms.Loaded(), c.result >= 0);
    // The empty tree is checked from -2 downwards only; for -1 this test makes no statement about
    // the tree.
    if (c.result <= -2) {
      EXPECT_TRUE(tree_empty(cms));
    }
  }
  TCMS cms;
  // A null pointer with a length and a valid pointer with length zero both end in the same code as
  // undecodable bytes.
  EXPECT_EQ(cms.Parse(nullptr, 5), -1);
  EXPECT_EQ(cms.Parse(ok.data(), 0), -1);
}

// Accepted messages return their type number, 1 to 5, and must encode back to the input; each
// refusal in this table is -4 and must leave the tree empty.
TEST(CmsParse, StructureRulesPerType) {
  const Bytes ias = issuer_serial({0x05});
  const Bytes signer = signer_info(ias, content_type_attrs(), {});
  const Bytes ri = recipient_info(ias, false, key_entry(ias));
  // As a recipient identifier, a key identifier has two levels: a constructed [0] around a
  // primitive [0] with the octets. A signer carries the inner element alone, as SignerAccessors
  // builds it.
  const Bytes key_id_rid = tlv(0xA0, tlv(0x80, Bytes(20, 9)));
  // The BIT STRING starts with its count of unused bits, here 0, so 65 octets of contents carry a
  // key of 64.
  const Bytes originator_key = tlv(0xA1, cat({alg(kGostKey), tlv(0x03, cat({Bytes{0}, Bytes(64, 1)}))}));
  // Tagged [1] inside the certificate set, so it is one of the other certificate choices and not a
  // plain certificate SEQUENCE.
  const Bytes attribute_cert = tlv(0xA1, seq({integer({1})}));
  // Absent and empty are different things in these cases. A missing eContent is a detached message
  // and loads, but an empty string in it is refused; missing signed attributes are fine, A0 00 is
  // not. An empty signerInfos set loads, an empty recipient set does not.
  struct Case {
    const char* what;
    Bytes der;
    int result;
  } cases[] = {
      {"signed", signed_data(data_eci(), {}, signer), 1},
      {"signed, empty signerInfos", signed_data(data_eci(), {}, {}), 1},
      {"signed, detached", signed_data(seq({oid(kOidCmsData)}), {}, signer), 1},
      {"signed, eContent [0] empty string", signed_data(seq({oid(kOidCmsData), tlv(0xA0, octets(Bytes{}))}), {}, signer), -4},
      {"signed, attribute certificate in [0]", signed_data(data_eci(), tlv(0xA0, attribute_cert), signer), -4},
      {"signed, signer of 4 elements", signed_data(data_eci(), {}, seq({integer({1}), ias, alg(kGostDigest), octets(Bytes{1})})), -4},
      {"signed, originatorKey as sid", signed_data(data_eci(), {}, signer_info(originator_key, {}, {})), -4},
      {"signed, empty signed attributes", signed_data(data_eci(), {}, signer_info(ias, set({}), {})), -4},
      {"enveloped", enveloped(ri, enc_eci(tlv(0x80, Bytes(5, 3)))), 2},
      {"enveloped, key identifier rid and originatorKey",
       enveloped(recipient_info(originator_key, false, key_entry(key_id_rid)), enc_eci({})), 2},
      {"enveloped, two recipients, the first with ukm",
       enveloped(cat({recipient_info(ias, true, key_entry(ias)), ri}), enc_eci({})), 2},
      {"enveloped, constructed encryptedContent", enveloped(ri, enc_eci(tlv(0xA0, octets(Bytes(5, 3))))), -4},
      {"enveloped, RecipientInfo tagged [1]", enveloped(tlv(0xA1, Bytes(ri.begin() + 2, ri.end())), enc_eci({})), -4},
      {"enveloped, key transport RecipientInfo",
       enveloped(seq({integer({0}), ias, alg(kKeyTransport), octets(Bytes(40, 1))}), enc_eci({})), -4},
      {"enveloped, no recipients", enveloped({}, enc_eci({})), -4},
      {"enveloped, unprotected attributes", enveloped(ri, enc_eci({}), tlv(0xA1, attrs_body())), 2},
      {"enveloped, empty [1] behind", enveloped(ri, enc_eci({}), tlv(0xA1, {})), -4},
      {"digested", content_info(kOidCmsDigestedData, seq({integer({0}), alg(kGostDigest), data_eci(), octets(Bytes(32, 2))})), 3},
      {"digested, no digest", content_info(kOidCmsDigestedData, seq({integer({0}), alg(kGostDigest), data_eci()})), -4},
      {"encrypted", content_info(kOidCmsEncryptedData, seq({integer({0}), enc_eci(tlv(0x80, Bytes(3, 1)))})), 4},
      {"encrypted, algorithm without OID", content_info(kOidCmsEncryptedData, seq({integer({0}), seq({oid(kOidCmsData), seq({tlv(0x05, {})})})})), -4},
      {"authenticated",
       content_info(kOidCmsAuthenticatedData, seq({integer({0}), tlv(0x31, ri), alg("1.2.643.7.1.1.4.1"),
                                                   tlv(0xA1, cat({oid(kGostDigest), tlv(0x05, {})})), data_eci(),
                                                   octets(Bytes(32, 4))})), 5},
      {"authenticated, no mac",
       content_info(kOidCmsAuthenticatedData, seq({integer({0}), tlv(0x31, ri), alg("1.2.643.7.1.1.4.1"),
                                                   data_eci(), tlv(0x05, {})})), -4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TCMS cms;
    EXPECT_EQ(parse(cms, c.der), c.result);
    // Comparing whole encodings also shows that loading neither reorders sets nor drops optional
    // elements.
    if (c.result > 0) {
      EXPECT_EQ(cms.Encoded(), c.der);  // the parsed tree encodes to the same bytes
    }
    if (c.result < 0) {
      EXPECT_TRUE(tree_empty(cms));
    }
  }
}

TEST(CmsAccess, SignerAccessors) {
  // The four signers are addressed by index below: 0 has unsigned attributes only, 1 has both
  // kinds, 2 is named by key identifier, 3 has a nine-octet serial and no attributes.
  const Bytes unsigned_only = signer_info(issuer_serial({0x01, 0x02}), {}, content_type_attrs());
  const Bytes with_both = signer_info(issuer_serial({0x00, 0x80, 0x00, 0x00, 0x00}), content_type_attrs(), content_type_attrs());
  const Bytes nine(9, 0x71);
  const Bytes key_id = signer_info(tlv(0x80, Bytes{1, 2, 3}), content_type_attrs(), {});
  const Bytes long_serial = signer_info(issuer_serial(nine), {}, {});
  TCMS c;
  ASSERT_EQ(parse(c, signed_data(seq({oid(kOidCmsData)}), {}, cat({unsigned_only, with_both, key_id, long_serial}))), 1);
  EXPECT_EQ(c.GetVersion(), 1);
  EXPECT_EQ(c.GetSignerCount(), 4);
  const std::uint8_t* v;
  int len;
  // GetContent has two good results: 0 when content is present and 1 when the message is detached,
  // with the length set to 0.
  EXPECT_EQ(c.GetContent(&v, &len), 1);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(c.GetContentType(), kOidCmsData);

  // Signer 0: six elements with only unsigned attributes.
  EXPECT_FALSE(c.HasSignerAttributes(0, 0));
  // The second argument selects signed (0) or unsigned (1) attributes. Six elements can mean
  // either kind, so the count alone cannot decide; the tag has to be looked at.
  EXPECT_TRUE(c.HasSignerAttributes(0, 1));
  EXPECT_EQ(c.GetSignerAttributesSize(0, 0), -4);
  const int size = c.GetSignerAttributesSize(0, 1);
  ASSERT_EQ(size, static_cast<int>(content_type_attrs().size()));
  Bytes attrs(static_cast<size_t>(size));
  ASSERT_EQ(c.GetSignerAttributes(0, 1, attrs.data()), 0);
  // The tree holds these attributes under A1, yet the getter returns them with the SET tag 31. For
  // signed attributes that is the form CMS hashes for the signature.
  EXPECT_EQ(attrs, content_type_attrs());
  // A wrong attribute kind gives -2 and a wrong signer -3 here, while GetSignerVersion answers -2
  // for a wrong signer. The codes belong to each method and cannot be compared across methods.
  EXPECT_EQ(c.GetSignerAttributesSize(0, 2), -2);
  EXPECT_EQ(c.GetSignerAttributesSize(9, 0), -3);

  // The whole tree still carries the attributes under their own tags.
  const Bytes whole = c.Encoded();
  // The search skips the first octet, because only the tag differs between the tree and the
  // returned copy; length and contents are the same.
  EXPECT_NE(std::search(whole.begin(), whole.end(), attrs.begin() + 1, attrs.end()), whole.end());
  // Signer 0 has no signed attributes, so its unsigned ones are the sixth element, index 5. Signer
  // 1 has signed ones at index 3, right behind the digest algorithm.
  EXPECT_EQ(shape(whole, {1, 0, 3, 0, 5}).tag, 0xA1);
  EXPECT_EQ(shape(whole, {1, 0, 3, 1, 3}).tag, 0xA0);

  // Serial forms: 01 02 native 258; 00 80 00 00 00 native 0x80000000; nine octets as they are.
  std::uint32_t n = 0;
  ASSERT_EQ(c.GetSignerSerial(0, &v, &len), 0);
  // Two octets of contents come back as four, since short serials are returned as a 32-bit native
  // value.
  EXPECT_EQ(len, 4);
  ASSERT_EQ(c.GetSignerSerialInt(0, &n), 0);
  EXPECT_EQ(n, 258u);
  ASSERT_EQ(c.GetSignerSerialInt(1, &n), 0);
  // Five octets of contents still fit: the leading 00 is only the sign octet.
  EXPECT_EQ(n, 0x80000000u);
  ASSERT_EQ(c.GetSignerSerial(3, &v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), nine);

  EXPECT_TRUE(c.HasSignerAttributes(1, 0));
  EXPECT_TRUE(c.HasSignerAttributes(1, 1));
  EXPECT_EQ(c.GetSignerIdKind(1), 0);
  EXPECT_EQ(c.GetSignerIdKind(2), 1);
  ASSERT_EQ(c.GetSignerKeyId(2, &v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), (Bytes{1, 2, 3}));
  // Asking for the other kind of identifier is an error in both directions: no key identifier for
  // signer 1, no issuer for signer 2.
  EXPECT_EQ(c.GetSignerKeyId(1, &v, &len), -3);
  EXPECT_EQ(c.GetSignerIssuerSize(2), -3);
  ASSERT_EQ(c.GetSignerIssuerSize(1), static_cast<int>(name_cn("CA").size()));
  Bytes issuer(name_cn("CA").size());
  ASSERT_EQ(c.GetSignerIssuer(1, issuer.data()), 0);
  EXPECT_EQ(issuer, name_cn("CA"));
  const char *digest, *sig;
  ASSERT_EQ(c.GetSignerAlgorithms(2, &digest, &sig, &v, &len), 0);
  EXPECT_STREQ(digest, kGostDigest);
  EXPECT_STREQ(sig, kGostSign);
  EXPECT_EQ(len, 64);
  EXPECT_EQ(c.GetSignerVersion(0), 1);
  // One below the first index and one past the last, as there are four signers.
  for (int bad : {-1, 4}) {
    EXPECT_EQ(c.GetSignerVersion(bad), -2);
    EXPECT_EQ(c.GetSignerIdKind(bad), -2);
    EXPECT_EQ(c.GetSignerAlgorithms(bad, &digest, &sig, &v, &len), -2);
  }
  // Other families answer "wrong type".
  EXPECT_EQ(c.GetRecipientCount(), -1);
  EXPECT_EQ(c.GetDigest(&v, &len), -2);
  EXPECT_STREQ(c.GetContentEncryptionAlgorithm(), "");
  // SignedData may carry certificates, so this is not a wrong type: -3 says the set is absent, and
  // -2 below says that 2 is neither certificates (0) nor CRLs (1).
  EXPECT_EQ(c.GetCertificateCount(0), -3);
  EXPECT_EQ(c.GetCertificateCount(2), -2);
}

// The first recipient has a ukm and two keys, the second neither ukm nor a second key. The
// algorithm and keys thus sit at different indexes in the two, and the accessors must find them in
// both.
TEST(CmsAccess, RecipientAccessors) {
  const Bytes ias = issuer_serial({0x12, 0x34, 0x56, 0x78});
  const Bytes key_id_rid = tlv(0xA0, tlv(0x80, Bytes(20, 9)));
  const Bytes originator_key = tlv(0xA1, cat({alg(kGostKey), tlv(0x03, cat({Bytes{0}, Bytes(64, 1)}))}));
  const Bytes attrs = content_type_attrs();
  TCMS c;
  ASSERT_EQ(parse(c, enveloped(cat({recipient_info(ias, true, cat({key_entry(ias), key_entry(key_id_rid)})),
                                    recipient_info(originator_key, false, key_entry(ias))}),
                               enc_eci(tlv(0x80, Bytes(5, 3))), tlv(0xA1, Bytes(attrs.begin() + 2, attrs.end())))),
            2);
  EXPECT_EQ(c.GetVersion(), 2);
  EXPECT_STREQ(c.GetContentType(), kOidCmsData);
  EXPECT_STREQ(c.GetContentEncryptionAlgorithm(), kKuznyechik);
  const std::uint8_t* v;
  int len;
  ASSERT_EQ(c.GetContent(&v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), Bytes(5, 3));
  EXPECT_EQ(c.GetRecipientCount(), 2);
  // Originator kinds are 0 for issuer and serial, 1 for a key identifier and 2 for a public key;
  // kind 1 appears in OriginatorInfoPlaceholders.
  EXPECT_EQ(c.GetOriginatorKind(0), 0);
  EXPECT_EQ(c.GetOriginatorKind(1), 2);
  std::uint32_t n;
  ASSERT_EQ(c.GetOriginatorSerialInt(0, &n), 0);
  EXPECT_EQ(n, 0x12345678u);  // native form of contents 12 34 56 78
  EXPECT_EQ(c.GetOriginatorPublicKey(0, nullptr, &v, &len), -3);
  const char* algorithm;
  ASSERT_EQ(c.GetOriginatorPublicKey(1, &algorithm, &v, &len), 0);
  EXPECT_STREQ(algorithm, kGostKey);
  // The leading unused-bits octet of the BIT STRING is not part of the returned key, so 65 octets
  // of contents give 64.
  EXPECT_EQ(len, 64);
  EXPECT_EQ(c.GetOriginatorIssuerSize(1), -3);
  EXPECT_EQ(c.GetEncryptedKeyCount(0), 2);
  EXPECT_EQ(c.GetRecipientIdKind(0, 0), 0);
  EXPECT_EQ(c.GetRecipientIdKind(0, 1), 1);
  // The recipient methods separate three mistakes: -2 for the recipient index, -3 for the key
  // index, -4 for asking an identifier of the other kind.
  EXPECT_EQ(c.GetRecipientIdKind(0, 2), -3);
  EXPECT_EQ(c.GetRecipientIdKind(2, 0), -2);
  ASSERT_EQ(c.GetRecipientKeyId(0, 1, &v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), Bytes(20, 9));
  EXPECT_EQ(c.GetRecipientKeyId(0, 0, &v, &len), -4);
  EXPECT_EQ(c.GetRecipientIssuerSize(0, 1), -4);
  ASSERT_EQ(c.GetRecipientIssuerSize(0, 0), static_cast<int>(name_cn("CA").size()));
  ASSERT_EQ(c.GetEncryptedKey(1, 0, &v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), Bytes(40, 0x66));
  ASSERT_TRUE(c.HasUnprotectedAttributes());
  // As with signers, the attributes stored under [1] are returned as a SET, so size and bytes
  // equal the original.
  ASSERT_EQ(c.GetUnprotectedAttributesSize(), static_cast<int>(attrs.size()));
  Bytes out(attrs.size());
  ASSERT_EQ(c.GetUnprotectedAttributes(out.data()), 0);
  EXPECT_EQ(out, attrs);
  EXPECT_EQ(c.GetSignerCount(), -1);
  EXPECT_EQ(c.GetCertificateCount(0), -3);
}

// ----------------------------------------------------------------- building

class CmsBuild : public ::testing::Test {
 protected:
  // Four octets go to SetSerial as a native value: contents 12 34 56 78.
  const Bytes alice = make_cert({0x78, 0x56, 0x34, 0x12}, "Alice", Bytes(20, 0xA1));
  // Nine octets are too long for a native value, so this serial takes the other path through
  // SetSerial than Alice's.
  const Bytes bob = make_cert(Bytes(9, 0x71), "Bob", Bytes(20, 0xB0));
  // Loads as a certificate but has no subjectKeyIdentifier, so it is good for kind 0 and must fail
  // for kind 1.
  const Bytes plain = make_cert({0x05}, "Plain");
  const Bytes crl = make_crl();
  const Bytes attrs = content_type_attrs();

  // Kind 0 takes a certificate and writes its issuer and serial, kind 1 takes a certificate and
  // writes its subjectKeyIdentifier, kind 3 takes the key identifier octets themselves. Without
  // signed attributes the pointer is null while the length stays 77; the null pointer alone marks
  // them as absent.
  int add_signer(TCMS& c, int kind, const Bytes& id, const char* digest = kGostDigest, bool signed_attrs = true) {
    const Bytes sig(64, 0x99);
    return c.AddSigner(kind, id.data(), static_cast<int>(id.size()), digest, signed_attrs ? attrs.data() : nullptr,
                       static_cast<int>(attrs.size()), kGostSign, sig.data(), 64, nullptr, 0);
  }
};

TEST_F(CmsBuild, DetachedSignedDataWithOneSigner) {
  TCMS c;
  ASSERT_EQ(c.Create(kCmsSignedData), 0);
  // A null content pointer makes the message detached: the type is written and eContent left out.
  ASSERT_EQ(c.SetContent(kOidCmsData, nullptr, 0), 0);
  ASSERT_EQ(add_signer(c, 0, alice), 0);
  const Bytes der = finish(c);
  EXPECT_EQ(shape(der, {1, 0}).count, 4);               // no [0] certificates, no [1] crls
  EXPECT_EQ(shape(der, {1, 0, 1}).count, 1);            // one digest algorithm
  EXPECT_EQ(shape(der, {1, 0, 3, 0}).count, 6);         // SignerInfo of 6 elements
  EXPECT_EQ(shape(der, {1, 0, 3, 0, 3}).tag, 0xA0);     // signed attributes at 3
  // The 4-octet serial is written as it stands in the certificate.
  const Bytes ias = Bytes(der.begin(), der.end());
  // The complete INTEGER, tag and length included. Alice's serial went into SetSerial as 78 56 34
  // 12, so finding 12 34 56 78 shows that the octets are not swapped a second time on the way into
  // the SignerInfo.
  const Bytes serial{0x02, 0x04, 0x12, 0x34, 0x56, 0x78};
  EXPECT_NE(std::search(ias.begin(), ias.end(), serial.begin(), serial.end()), ias.end());

  TCMS back;
  ASSERT_EQ(parse(back, der), kCmsSignedData);
  // The version of SignedData and that of each SignerInfo are separate numbers: 3 outside, 1 for
  // this signer.
  EXPECT_EQ(back.GetVersion(), 3);
  EXPECT_EQ(back.GetSignerVersion(0), 1);
  std::uint32_t n;
  ASSERT_EQ(back.GetSignerSerialInt(0, &n), 0);
  EXPECT_EQ(n, 0x12345678u);
  const std::uint8_t* v;
  int len;
  EXPECT_EQ(back.GetContent(&v, &len), 1);
  ASSERT_EQ(back.GetSignerAttributesSize(0, 0), static_cast<int>(attrs.size()));
}

// Three signers are added, then a row of calls that must fail, each with the code of its argument:
// -2 kind, -3 identifier, -4 signed attributes, -5 unsigned attributes, -9 an unusable digest
// identifier. None of them may leave a trace in the tree.
TEST_F(CmsBuild, SignersVersionsDigestsAndFailedIdentifier) {
  TCMS c;
  ASSERT_EQ(c.Create(kCmsSignedData), 0);
  const Bytes content{'a', 'b', 'c'};
  ASSERT_EQ(c.SetContent(kOidCmsData, content.data(), 3), 0);
  ASSERT_EQ(add_signer(c, 0, alice), 0);
  ASSERT_EQ(add_signer(c, 1, bob, kGostDigest, false), 0);
  ASSERT_EQ(add_signer(c, 3, Bytes{7, 7, 7}, "1.2.643.7.1.1.2.3"), 0);
  const Bytes before = c.Encoded();
  EXPECT_EQ(add_signer(c, 0, Bytes{0x30, 0x00}), -3);   // does not load as a certificate
  EXPECT_EQ(add_signer(c, 1, plain), -3);               // no subjectKeyIdentifier
  EXPECT_EQ(add_signer(c, 2, alice), -2);
  // An attribute with its type but no set of values, so it is valid DER and still not a valid
  // attribute.
  const Bytes bad_attrs = set({seq({oid("1.2.840.113549.1.9.3")})});
  const Bytes sig(4, 1);
  EXPECT_EQ(c.AddSigner(0, alice.data(), static_cast<int>(alice.size()), kGostDigest, bad_attrs.data(),
                        static_cast<int>(bad_attrs.size()), kGostSign, sig.data(), 4, nullptr, 0),
            -4);
  EXPECT_EQ(c.AddSigner(0, alice.data(), static_cast<int>(alice.size()), kGostDigest, nullptr, 0, kGostSign,
                        sig.data(), 4, bad_attrs.data(), static_cast<int>(bad_attrs.size())),
            -5);
  // The identifier is added before the attributes are checked.
  const Bytes broken{0x30, 0x00};
  EXPECT_EQ(c.AddSigner(0, broken.data(), 2, kGostDigest, bad_attrs.data(), static_cast<int>(bad_attrs.size()),
                        kGostSign, sig.data(), 4, nullptr, 0),
            -3);
  EXPECT_EQ(c.AddSigner(0, alice.data(), static_cast<int>(alice.size()), "not an oid", nullptr, 0, kGostSign,
                        sig.data(), 4, nullptr, 0),
            -9);
  // Since the identifier goes in before the later arguments are checked, a failing call has to
  // take back what it already added. Equality with the snapshot shows that no half-built signer
  // stays.
  EXPECT_EQ(c.Encoded(), before);

  TCMS back;
  ASSERT_EQ(parse(back, finish(c)), kCmsSignedData);
  EXPECT_EQ(back.GetSignerCount(), 3);
  // Signers named by issuer and serial get version 1, those named by a key identifier version 3,
  // whether it came from a certificate or as raw octets.
  EXPECT_EQ(back.GetSignerVersion(0), 1);
  EXPECT_EQ(back.GetSignerVersion(1), 3);
  EXPECT_EQ(back.GetSignerVersion(2), 3);
  EXPECT_EQ(back.GetSignerIdKind(1), 1);
  const std::uint8_t* v;
  int len;
  ASSERT_EQ(back.GetSignerKeyId(1, &v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), Bytes(20, 0xB0));
  ASSERT_EQ(back.GetSignerKeyId(2, &v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), (Bytes{7, 7, 7}));
  ASSERT_EQ(back.GetSignerSerial(0, &v, &len), 0);
  ASSERT_EQ(back.GetContent(&v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), content);
  // Same digest twice is one element; a new one is appended in order.
  const Bytes der = back.Encoded();
  EXPECT_EQ(shape(der, {1, 0, 1}).count, 2);
  // The path leads to digestAlgorithms, its second element, and there the identifier: the digest
  // that only the third signer uses.
  EXPECT_EQ(back.Encoded(std::vector<int>{1, 0, 1, 1, 0}), oid("1.2.643.7.1.1.2.3"));
}

TEST_F(CmsBuild, CertificatesAndCrlsInSignedData) {
  TCMS c;
  ASSERT_EQ(c.Create(kCmsSignedData), 0);
  ASSERT_EQ(c.SetContent(kOidCmsData, nullptr, 0), 0);
  ASSERT_EQ(add_signer(c, 0, alice), 0);
  EXPECT_EQ(c.AddCertificate(0, alice.data(), static_cast<int>(alice.size())), 0);
  // The CRL is well-formed DER but does not load as a certificate, so the certificate set refuses
  // it.
  EXPECT_EQ(c.AddCertificate(0, crl.data(), static_cast<int>(crl.size())), -4);
  EXPECT_EQ(c.AddCertificate(2, alice.data(), static_cast<int>(alice.size())), -3);
  const Bytes der = finish(c);
  EXPECT_EQ(shape(der, {1, 0}).count, 5);   // [0] stays, the empty [1] went
  // The CRL itself is fine, but finish() has already removed the empty [1] and SignedData does not
  // create it again. Certificates and CRLs must therefore be added before Finish.
  EXPECT_EQ(c.AddCertificate(1, crl.data(), static_cast<int>(crl.size())), -5);

  TCMS back;
  ASSERT_EQ(parse(back, der), kCmsSignedData);
  EXPECT_TRUE(back.HasCertificates(0));
  EXPECT_FALSE(back.HasCertificates(1));
  EXPECT_EQ(back.GetCertificateCount(0), 1);
  EXPECT_EQ(back.GetCertificateCount(1), -3);
  ASSERT_EQ(back.GetCertificateSize(0, 0), static_cast<int>(alice.size()));
  Bytes out(alice.size());
  ASSERT_EQ(back.GetCertificate(0, 0, out.data()), 0);
  EXPECT_EQ(out, alice);
  EXPECT_EQ(back.GetCertificateSize(0, 1), -4);

  // Pruned before any certificate came: no place left.
  TCMS bare;
  ASSERT_EQ(bare.Create(kCmsSignedData), 0);
  ASSERT_EQ(bare.SetContent(kOidCmsData, nullptr, 0), 0);
  finish(bare);
  EXPECT_EQ(bare.AddCertificate(0, alice.data(), static_cast<int>(alice.size())), -5);
}

// AddRecipientInfo opens a recipient, and AddRecipientEncryptedKey takes no recipient index, so it
// has to come after; FillerCodesByType shows the error when it comes first.
TEST_F(CmsBuild, EnvelopedDataInTheCodecOrder) {
  TCMS c;
  ASSERT_EQ(c.Create(kCmsEnvelopedData), 0);
  // The inner type is deliberately not data, to show that it is stored as given; the null pointer
  // leaves encryptedContent out.
  ASSERT_EQ(c.SetEncryptedContentInfo(kOidCmsEnvelopedData, kKuznyechik, nullptr, 0), 0);
  ASSERT_EQ(c.AddRecipientInfo(0, alice.data(), static_cast<int>(alice.size()), kKeyTransport), 0);
  // The temporary buffer lives until the end of the statement, so its pointer is valid only during
  // the call. The keys read back later show that the octets were copied.
  ASSERT_EQ(c.AddRecipientEncryptedKey(0, alice.data(), static_cast<int>(alice.size()), Bytes(40, 1).data(), 40), 0);
  ASSERT_EQ(c.AddRecipientEncryptedKey(1, bob.data(), static_cast<int>(bob.size()), Bytes(40, 2).data(), 40), 0);
  EXPECT_EQ(c.AddRecipientEncryptedKey(1, plain.data(), static_cast<int>(plain.size()), Bytes(40, 3).data(), 40), -5);
  EXPECT_EQ(c.AddRecipientEncryptedKey(2, bob.data(), static_cast<int>(bob.size()), Bytes(40, 2).data(), 40), -3);
  ASSERT_EQ(c.SetUnprotectedAttributes(attrs.data(), static_cast<int>(attrs.size())), 0);
  ASSERT_EQ(c.SetUnprotectedAttributes(attrs.data(), static_cast<int>(attrs.size())), 0);  // replaces
  const Bytes der = finish(c);
  EXPECT_EQ(shape(der, {1, 0}).count, 4);            // version, recipients, eci, [1]
  EXPECT_EQ(shape(der, {1, 0, 1, 0}).count, 4);      // the empty ukm went
  // Four calls were made and two were refused, for a missing key identifier and for kind 2, so two
  // entries also means that the refused ones left nothing.
  EXPECT_EQ(shape(der, {1, 0, 1, 0, 3}).count, 2);   // one key per recipient
  EXPECT_EQ(shape(der, {1, 0, 2}).count, 2);         // no encryptedContent

  TCMS back;
  ASSERT_EQ(parse(back, der), kCmsEnvelopedData);
  EXPECT_EQ(back.GetVersion(), 2);
  EXPECT_STREQ(back.GetContentType(), kOidCmsEnvelopedData);
  EXPECT_STREQ(back.GetContentEncryptionAlgorithm(), kKuznyechik);
  EXPECT_EQ(back.GetOriginatorKind(0), 0);
  std::uint32_t n;
  ASSERT_EQ(back.GetOriginatorSerialInt(0, &n), 0);
  EXPECT_EQ(n, 0x12345678u);
  EXPECT_EQ(back.GetRecipientIdKind(0, 0), 0);
  EXPECT_EQ(back.GetRecipientIdKind(0, 1), 1);
  const std::uint8_t* v;
  int len;
  ASSERT_EQ(back.GetRecipientKeyId(0, 1, &v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), Bytes(20, 0xB0));
  ASSERT_EQ(back.GetEncryptedKey(0, 1, &v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), Bytes(40, 2));
  EXPECT_EQ(back.GetContent(&v, &len), 1);
  EXPECT_TRUE(back.HasUnprotectedAttributes());
  // No certificate or CRL was added, so the place for them is gone as well.
  EXPECT_FALSE(back.HasCertificates(0));
}

TEST_F(CmsBuild, OriginatorInfoPlaceholders) {
  // Certificates only, then a CRL: [1] is created behind [0].
  TCMS a;
  ASSERT_EQ(a.Create(kCmsEnvelopedData), 0);
  ASSERT_EQ(a.SetEncryptedContentInfo(kOidCmsData, kKuznyechik, nullptr, 0), 0);
  // Kind 3 writes the two octets as a key identifier, which reads back as originator kind 1 below.
  ASSERT_EQ(a.AddRecipientInfo(3, Bytes{1, 2}.data(), 2, kKeyTransport), 0);
  ASSERT_EQ(a.AddRecipientEncryptedKey(0, bob.data(), static_cast<int>(bob.size()), Bytes(8, 1).data(), 8), 0);
  ASSERT_EQ(a.AddCertificate(0, alice.data(), static_cast<int>(alice.size())), 0);
  // This first Finish removes the empty CRL set and keeps the certificates, so the next
  // AddCertificate has to create its set anew. Unlike in SignedData, that works here, and a second
  // Finish follows.
  a.Finish();
  EXPECT_EQ(shape(a.Encoded(), {1, 0, 1}).count, 1);
  ASSERT_EQ(a.AddCertificate(1, crl.data(), static_cast<int>(crl.size())), 0);
  Bytes der = finish(a);
  // The order is checked by tag, because [0] must stand before [1] whichever was added first.
  EXPECT_EQ(shape(der, {1, 0, 1, 0}).tag, 0xA0);
  EXPECT_EQ(shape(der, {1, 0, 1, 1}).tag, 0xA1);
  TCMS back;
  ASSERT_EQ(parse(back, der), kCmsEnvelopedData);
  EXPECT_EQ(back.GetCertificateCount(0), 1);
  EXPECT_EQ(back.GetCertificateCount(1), 1);
  ASSERT_EQ(back.GetCertificateSize(1, 0), static_cast<int>(crl.size()));
  EXPECT_EQ(back.GetOriginatorKind(0), 1);

  // CRLs only, then a certificate: [0] is created in front of [1].
  TCMS b;
  ASSERT_EQ(b.Create(kCmsEnvelopedData), 0);
  ASSERT_EQ(b.SetEncryptedContentInfo(kOidCmsData, kKuznyechik, Bytes(3, 9).data(), 3), 0);
  // Kind 2 takes a certificate and writes its public key, algorithm included, as the originator;
  // the reader then finds the 64 octets of 0x42 from make_cert.
  ASSERT_EQ(b.AddRecipientInfo(2, alice.data(), static_cast<int>(alice.size()), kKeyTransport), 0);
  ASSERT_EQ(b.AddRecipientEncryptedKey(0, bob.data(), static_cast<int>(bob.size()), Bytes(8, 1).data(), 8), 0);
  ASSERT_EQ(b.AddCertificate(1, crl.data(), static_cast<int>(crl.size())), 0);
  // The mirror case: the empty certificate set is dropped, and creating it again must insert in
  // front of the CRLs; appending would give the wrong order.
  b.Finish();
  ASSERT_EQ(b.AddCertificate(0, alice.data(), static_cast<int>(alice.size())), 0);
  der = finish(b);
  EXPECT_EQ(shape(der, {1, 0, 1, 0}).tag, 0xA0);
  EXPECT_EQ(shape(der, {1, 0, 1, 1}).tag, 0xA1);
  TCMS back2;
  ASSERT_EQ(parse(back2, der), kCmsEnvelopedData);
  EXPECT_EQ(back2.GetOriginatorKind(0), 2);
  const char* algorithm;
  const std::uint8_t* v;
  int len;
  ASSERT_EQ(back2.GetOriginatorPublicKey(0, &algorithm, &v, &len), 0);
  EXPECT_STREQ(algorithm, kGostKey);
  EXPECT_EQ(Bytes(v, v + len), Bytes(64, 0x42));
  ASSERT_EQ(back2.GetContent(&v, &len), 0);
  EXPECT_EQ(Bytes(v, v + len), Bytes(3, 9));
}

TEST_F(CmsBuild, OtherTypesRoundTrip) {
  const Bytes content{'x', 'y'};
  {
    TCMS c;
    // Before Create the object has no type, so there is no place to put content.
    EXPECT_EQ(c.SetContent(kOidCmsData, content.data(), 2), -1);
    ASSERT_EQ(c.Create(kCmsData), 0);
    // Plain data has no detached form: without content the call fails, where the types with an
    // inner content type accept a null pointer.
    EXPECT_EQ(c.SetContent(nullptr, nullptr, 0), -3);
    ASSERT_EQ(c.SetContent(nullptr, content.data(), 2), 0);
    ASSERT_EQ(c.SetContent(nullptr, content.data(), 1), 0);  // replaces
    TCMS back;
    ASSERT_EQ(parse(back, finish(c)), kCmsData);
    const std::uint8_t* v;
    int len;
    ASSERT_EQ(back.GetContent(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), Bytes{'x'});
    // Plain data is a bare OCTET STRING without a version field.
    EXPECT_EQ(back.GetVersion(), -1);
  }
  {
    TCMS c;
    ASSERT_EQ(c.Create(kCmsDigestedData), 0);
    ASSERT_EQ(c.SetContent(kOidCmsData, content.data(), 2), 0);
    ASSERT_EQ(c.SetDigestedContent(kGostDigest, Bytes(32, 1).data(), 32), 0);
    // The second call replaces algorithm and digest together; the reader must find the 32 octets
    // of 2, not of 1.
    ASSERT_EQ(c.SetDigestedContent(kGostDigest, Bytes(32, 2).data(), 32), 0);
    TCMS back;
    ASSERT_EQ(parse(back, finish(c)), kCmsDigestedData);
    EXPECT_STREQ(back.GetDigestAlgorithm(), kGostDigest);
    const std::uint8_t* v;
    int len;
    ASSERT_EQ(back.GetDigest(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), Bytes(32, 2));
  }
  {
    TCMS c;
    ASSERT_EQ(c.Create(kCmsEncryptedData), 0);
    ASSERT_EQ(c.SetEncryptedContentInfo(kOidCmsData, kKuznyechik, Bytes(16, 5).data(), 16), 0);
    ASSERT_EQ(c.SetUnprotectedAttributes(attrs.data(), static_cast<int>(attrs.size())), 0);
    TCMS back;
    ASSERT_EQ(parse(back, finish(c)), kCmsEncryptedData);
    EXPECT_TRUE(back.HasUnprotectedAttributes());
    EXPECT_STREQ(back.GetContentEncryptionAlgorithm(), kKuznyechik);
  }
  {
    TCMS c;
    ASSERT_EQ(c.Create(kCmsAuthenticatedData), 0);
    ASSERT_EQ(c.AddRecipientInfo(0, alice.data(), static_cast<int>(alice.size()), kKeyTransport), 0);
    ASSERT_EQ(c.AddRecipientEncryptedKey(0, bob.data(), static_cast<int>(bob.size()), Bytes(8, 1).data(), 8), 0);
    ASSERT_EQ(c.SetContent(kOidCmsData, content.data(), 2), 0);
    // The first attribute pair is authenticated, the second unauthenticated; the getters below
    // address them as 0 and 1, and 2 is refused.
    ASSERT_EQ(c.SetMac("1.2.643.7.1.1.4.1", kGostDigest, Bytes(32, 6).data(), 32, attrs.data(),
                       static_cast<int>(attrs.size()), attrs.data(), static_cast<int>(attrs.size())),
              0);
    TCMS back;
    ASSERT_EQ(parse(back, finish(c)), kCmsAuthenticatedData);
    const char *mac_oid, *digest_oid;
    const std::uint8_t* v;
    int len;
    ASSERT_EQ(back.GetMacInfo(&mac_oid, &digest_oid, &v, &len), 0);
    EXPECT_STREQ(mac_oid, "1.2.643.7.1.1.4.1");
    EXPECT_STREQ(digest_oid, kGostDigest);
    EXPECT_EQ(Bytes(v, v + len), Bytes(32, 6));
    EXPECT_TRUE(back.HasAuthAttributes(0));
    EXPECT_TRUE(back.HasAuthAttributes(1));
    EXPECT_EQ(back.GetAuthAttributesSize(0), static_cast<int>(attrs.size()));
    EXPECT_EQ(back.GetAuthAttributesSize(2), -3);
    ASSERT_EQ(back.GetContent(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), content);
  }
  {
    // Without a digest algorithm and authAttrs, both placeholders go.
    TCMS c;
    ASSERT_EQ(c.Create(kCmsAuthenticatedData), 0);
    ASSERT_EQ(c.AddRecipientInfo(3, Bytes{1}.data(), 1, kKeyTransport), 0);
    ASSERT_EQ(c.AddRecipientEncryptedKey(0, bob.data(), static_cast<int>(bob.size()), Bytes(8, 1).data(), 8), 0);
    ASSERT_EQ(c.SetContent(kOidCmsData, nullptr, 0), 0);
    // The octets 01 02 are not a set of attributes. The valid call right after shows that the
    // failed one does not block another attempt.
    EXPECT_EQ(c.SetMac("1.2.643.7.1.1.4.1", nullptr, Bytes(32, 6).data(), 32, Bytes{1, 2}.data(), 2, nullptr, 0), -3);
    ASSERT_EQ(c.SetMac("1.2.643.7.1.1.4.1", nullptr, Bytes(32, 6).data(), 32, nullptr, 0, nullptr, 0), 0);
    const Bytes der = finish(c);
    // Five elements are left: version, recipients, MAC algorithm, content and MAC.
    EXPECT_EQ(shape(der, {1, 0}).count, 5);
    TCMS back;
    ASSERT_EQ(parse(back, der), kCmsAuthenticatedData);
    const char *mac_oid, *digest_oid;
    const std::uint8_t* v;
    int len;
    ASSERT_EQ(back.GetMacInfo(&mac_oid, &digest_oid, &v, &len), 0);
    // A missing digest algorithm reads as an empty string, not as a null pointer, so callers can
    // compare it directly.
    EXPECT_STREQ(digest_oid, "");
    EXPECT_FALSE(back.HasAuthAttributes(0));
    EXPECT_EQ(back.GetContent(&v, &len), 1);
  }
}

// Calls each building method on each type and pins the code for a method that does not fit. The
// valid types are 0 to 5, so 6 is the first number refused, and it leaves the object unloaded.
TEST_F(CmsBuild, FillerCodesByType) {
  TCMS c;
  EXPECT_EQ(c.Create(6), -2);
  EXPECT_FALSE(c.Loaded());
  EXPECT_EQ(c.Encoded(), (Bytes{0x30, 0x00}));
  EXPECT_EQ(c.Finish(), -1);
  const Bytes k(8, 1);
  for (int type = 0; type < 6; ++type) {
    SCOPED_TRACE(type);
    TCMS m;
    ASSERT_EQ(m.Create(type), 0);
    // The types fall into groups by their parts: 1, 3 and 5 hold plain inner content, 2 and 4
    // encrypted content, 2 and 5 recipients.
    const bool encap = type == 1 || type == 3 || type == 5;
    const bool enc = type == 2 || type == 4;
    const bool ri = type == 2 || type == 5;
    // The conditional operator binds more loosely than ||, so this reads as (type == 0 || encap) ?
    // 0 : -2.
    EXPECT_EQ(m.SetContent(kOidCmsData, k.data(), 8), type == 0 || encap ? 0 : -2);
    EXPECT_EQ(m.SetEncryptedContentInfo(kOidCmsData, kKuznyechik, nullptr, 0), enc ? 0 : -2);
    EXPECT_EQ(m.SetDigestedContent(kGostDigest, k.data(), 8), type == 3 ? 0 : -2);
    // AddSigner and SetMac answer a wrong type with -1, where the neighbouring methods use -2 and
    // AddCertificate -6.
    EXPECT_EQ(add_signer(m, 0, alice), type == 1 ? 0 : -1);
    // No recipient has been opened yet, so even the types with recipients refuse the key.
    EXPECT_EQ(m.AddRecipientEncryptedKey(0, bob.data(), static_cast<int>(bob.size()), k.data(), 8), ri ? -4 : -2);
    EXPECT_EQ(m.AddRecipientInfo(4, k.data(), 8, kKeyTransport), ri ? -3 : -2);
    // Eight filler octets do not load as a certificate. The failure differs from the line above,
    // where the kind itself is out of range.
    EXPECT_EQ(m.AddRecipientInfo(0, k.data(), 8, kKeyTransport), ri ? -4 : -2);
    EXPECT_EQ(m.SetUnprotectedAttributes(attrs.data(), static_cast<int>(attrs.size())), enc ? 0 : -2);
    EXPECT_EQ(m.SetMac(kGostDigest, nullptr, k.data(), 8, nullptr, 0, nullptr, 0), type == 5 ? 0 : -1);
    EXPECT_EQ(m.AddCertificate(0, alice.data(), static_cast<int>(alice.size())),
              type == 1 || ri ? 0 : -6);
    // A new Create resets the type; the tree is the caller's to empty.
    asn1_delete(&m, 0, ASN1_PATH_END);
    // The modulo lets each type follow another one, with type 5 going round to 0, so no value left
    // from the first Create can pass unnoticed.
    ASSERT_EQ(m.Create((type + 1) % 6), 0);
    EXPECT_EQ(m.ContentTypeValue(), (type + 1) % 6);
  }
  // AddIdentifier is called directly on an object that was never created, which shows its own
  // codes before AddSigner and the recipient methods turn them into theirs.
  TCMS ident;
  EXPECT_EQ(ident.AddIdentifier(3, nullptr, 0), -14);
  EXPECT_EQ(ident.AddIdentifier(1, plain.data(), static_cast<int>(plain.size())), -6);
  EXPECT_EQ(ident.AddIdentifier(0, Bytes{1}.data(), 1), -2);
  EXPECT_EQ(ident.AddIdentifier(7, nullptr, 0), -2);
  // Kind 7 fails with a null certificate but succeeds with a loadable one and adds nothing, as the
  // empty tree below shows. A return of 0 is thus no proof that an identifier was written; callers
  // have to check the kind themselves.
  EXPECT_EQ(ident.AddIdentifier(7, alice.data(), static_cast<int>(alice.size())), 0);
  EXPECT_EQ(ident.Encoded(), (Bytes{0x30, 0x00}));
}

}  // namespace
}  // namespace quenby
