// TCmsCodec on certificates made by the certificate builder: envelopes and
// two-phase signed data written, read back and refused where they break the
// system's layout.
#include "engines/cms_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "x509/certificate.h"
#include "engines/envelope.h"
#include "x509/pkcs_attributes.h"
#include "x509/rd_name.h"
#include "engines/signer.h"
#include "core/ext_error_code.h"
#include "ldap/cert_store.h"

namespace quenby {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a certificate with filler cryptography: the public key is 66 copies of the first serial
// byte and the signature is 64 bytes of 7. Serial 11 12 13 14 15 gives a key of 66 bytes 0x11, so
// certificates whose serials start differently also differ in their keys. The serial must not be
// empty, because its first byte is read.
Bytes make_certificate(const char* subject, Bytes serial, const char* issuer = "C=RU;O=Org;CN=CA") {
  TCertificate c;
  EXPECT_EQ(c.NewCertificate(), 0);
  EXPECT_EQ(c.SetSerial(serial.data(), static_cast<int>(serial.size())), 0);
  EXPECT_EQ(c.SetSignatureAlgorithm(kOidSignerSignatureAlg), 0);
  EXPECT_EQ(c.SetIssuerText(issuer), 0);
  EXPECT_EQ(c.SetSubjectText(subject), 0);
  EXPECT_EQ(c.SetValidity("20200101000000Z", "20991231235959Z"), 0);
  EXPECT_EQ(c.SetPublicKey(kOidKeyEncryptionAlg, Bytes(66, serial[0]).data(), 66), 0);
  // The returned size is unused here. The fields are filled in first, then the signature value,
  // and only then does GetSize measure the whole for the buffer that Encode fills.
  c.GetTbsSize();
  EXPECT_EQ(c.SetSignatureValue(Bytes(64, 7).data(), 64), 0);
  Bytes der(static_cast<size_t>(c.GetSize()));
  EXPECT_EQ(c.Encode(der.data()), 0);
  return der;
}

// Expected names go through NameText as well, so the comparisons do not depend on how a subject
// was typed. The constants below start with C=RU, while the text form starts with CN, as the
// issuer checks of the round trip show.
std::string subject_text(const Bytes& cert) {
  TCertificate c;
  EXPECT_EQ(c.Parse(cert.data(), static_cast<int>(cert.size())), 0);
  Bytes name(static_cast<size_t>(c.GetSubjectSize()));
  c.GetSubject(name.data());
  std::string text;
  EXPECT_EQ(TCmsCodec::NameText(name.data(), static_cast<int>(name.size()), text), 0);
  return text;
}

Bytes encoded(TCmsCodec& codec) {
  const int size = codec.EncodedSize();
  EXPECT_GT(size, 0);
  // EncodedSize may give a state code instead of a size, and a failed EXPECT_GT does not leave the
  // function. The clamp to 0 keeps a negative result from becoming a huge size_t.
  Bytes der(static_cast<size_t>(std::max(size, 0)));
  EXPECT_EQ(codec.Encode(der.data()), 0);
  return der;
}

Bytes encoded(TPkcsAttributes& a) {
  Bytes der(static_cast<size_t>(a.GetSize()));
  a.Encode(der.data());
  return der;
}

const char* const kSender = "C=RU;O=Org;CN=Sender";
const char* const kFirst = "C=RU;O=Org;CN=First";
const char* const kSecond = "C=RU;O=Org;CN=Second";

// The three parties have distinct serials of five bytes. The first recipient has an issuer of its
// own while the other two share one, so a record filled from the wrong certificate shows up in its
// issuer name.
class CmsCodecTest : public ::testing::Test {
 protected:
  Bytes sender_ = make_certificate(kSender, {0x11, 0x12, 0x13, 0x14, 0x15});
  Bytes first_ = make_certificate(kFirst, {0x21, 0x22, 0x23, 0x24, 0x25}, "C=RU;O=Org;CN=Other CA");
  Bytes second_ = make_certificate(kSecond, {0x31, 0x32, 0x33, 0x34, 0x35});

  // Writes an envelope from the sender to both recipients and gives its DER. The count of 3 covers
  // the sender, so there are three certificates but two keys: key 0 belongs to certificate 1, key
  // 1 to certificate 2. The fills 0xA1 and 0xA2 tell the keys apart after decoding. The flag
  // decides whether the sender's certificate travels in the message.
  Bytes envelope(std::uint8_t flag) {
    TCmsCodec codec;
    codec.SetFlag(flag);
    const std::uint8_t* certs[] = {sender_.data(), first_.data(), second_.data()};
    const int lengths[] = {static_cast<int>(sender_.size()), static_cast<int>(first_.size()),
                           static_cast<int>(second_.size())};
    const Bytes k1(40, 0xA1), k2(40, 0xA2);
    const std::uint8_t* keys[] = {k1.data(), k2.data()};
    const int key_lengths[] = {40, 40};
    EXPECT_EQ(codec.EncodeEnveloped(certs, lengths, keys, key_lengths, 3), 0);
    EXPECT_EQ(codec.State(), 2);
    return encoded(codec);
  }
};

TEST_F(CmsCodecTest, EnvelopeRoundTrip) {
  const Bytes der = envelope(1);
  TCmsCodec codec;
  CmsEnvelopInfo* info = nullptr;
  ASSERT_EQ(codec.DecodeEnveloped(der.data(), static_cast<int>(der.size()), &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->content_type, kOidCmsEnvelopedData);
  EXPECT_STREQ(info->encryption_algorithm, kOidEnvelopeContentAlg);
  EXPECT_EQ(info->sender_name, subject_text(sender_));
  EXPECT_STREQ(info->originator_issuer, "CN=CA;O=Org;C=RU");
  ASSERT_EQ(info->originator_serial_length, 5);
  EXPECT_EQ(Bytes(info->originator_serial, info->originator_serial + 5), (Bytes{0x11, 0x12, 0x13, 0x14, 0x15}));
  // The writer takes the current time, so the test allows two days either way, 172800 seconds,
  // instead of an exact value.
  EXPECT_NEAR(static_cast<double>(info->signing_time), static_cast<double>(std::time(nullptr)), 2 * 86400.0);
  // An ASSERT, because the lines below index the recipient array and must not run on a shorter
  // one.
  ASSERT_EQ(info->recipient_count, 2);
  EXPECT_EQ(info->recipients[0].subject_name, subject_text(first_));
  EXPECT_EQ(info->recipients[1].subject_name, subject_text(second_));
  EXPECT_STREQ(info->recipients[0].issuer_name, "CN=Other CA;O=Org;C=RU");
  EXPECT_EQ(Bytes(info->recipients[1].serial, info->recipients[1].serial + info->recipients[1].serial_length),
            (Bytes{0x31, 0x32, 0x33, 0x34, 0x35}));
  EXPECT_EQ(Bytes(info->recipients[0].encrypted_key, info->recipients[0].encrypted_key + 40), Bytes(40, 0xA1));
  // The sender's certificate travels once, and only with the flag.
  EXPECT_EQ(codec.Tree().GetCertificateCount(0), 1);
  TCmsCodec plain;
  const Bytes without = envelope(0);
  ASSERT_EQ(plain.DecodeEnveloped(without.data(), static_cast<int>(without.size()), &info), 0);
  // The count is asked for only when the certificates field exists, so both an absent field and an
  // empty one pass.
  EXPECT_FALSE(plain.Tree().HasCertificates(0) && plain.Tree().GetCertificateCount(0) > 0);
}

// Envelopes written by hand around the codec's checks.
class HandEnvelope {
 public:
  // Builds the message directly on TCMS, since TCmsCodec writes the attributes itself and could
  // not leave one out. Every RecipientInfo pass adds a key for each recipient: two recipients with
  // recipient_infos 2 make four AddRecipientEncryptedKey calls. The keys are eight filler bytes,
  // enough for tests that look at names and counts.
  HandEnvelope(const Bytes& sender, const std::vector<Bytes>& recipients, int recipient_infos = 1) {
    EXPECT_EQ(cms_.Create(kCmsEnvelopedData), 0);
    EXPECT_EQ(cms_.SetEncryptedContentInfo(kOidCmsEnvelopedData, kOidEnvelopeContentAlg, nullptr, 0), 0);
    for (int n = 0; n < recipient_infos; ++n) {
      EXPECT_EQ(cms_.AddRecipientInfo(0, sender.data(), static_cast<int>(sender.size()), kOidKeyEncryptionAlg), 0);
      for (const Bytes& r : recipients)
        EXPECT_EQ(cms_.AddRecipientEncryptedKey(0, r.data(), static_cast<int>(r.size()), Bytes(8, 1).data(), 8), 0);
    }
  }
  // Has to come before der(), which finishes the message. A test that skips this call gets an
  // envelope with no unprotected attributes at all.
  void attributes(TPkcsAttributes& a) {
    const Bytes der = encoded(a);
    EXPECT_EQ(cms_.SetUnprotectedAttributes(der.data(), static_cast<int>(der.size())), 0);
  }
  Bytes der() {
    // Finish comes first because its result is the size of the buffer that Encode writes into.
    Bytes out(static_cast<size_t>(cms_.Finish()));
    cms_.Encode(out.data());
    return out;
  }

 private:
  TCMS cms_;
};

// The attribute value is the subject's DER Name taken from the certificate, not its text. The
// ASSERT needs a void function and leaves only this helper, so after a failure the calling test
// still runs on.
void add_name(TPkcsAttributes& a, const char* oid, const Bytes& cert) {
  TCertificate c;
  c.Parse(cert.data(), static_cast<int>(cert.size()));
  Bytes name(static_cast<size_t>(c.GetSubjectSize()));
  c.GetSubject(name.data());
  ASSERT_EQ(a.AddAttribute(oid, 1, name.data(), static_cast<int>(name.size()), false), 0);
}

// The length 15 counts fourteen digits and the Z.
void add_time(TPkcsAttributes& a) { ASSERT_EQ(a.AddAttribute(kOidSigningTime, 0, "20240102030405Z", 15, true), 0); }

// Each block removes or shortens one part of the layout and decodes with a fresh codec, so no
// result depends on an earlier message. The cases go from no attributes, through a missing
// recipients attribute, to a recipients attribute with fewer names than keys, which is accepted.
TEST_F(CmsCodecTest, EnvelopeAttributeRules) {
  CmsEnvelopInfo* info = nullptr;
  {
    HandEnvelope e(sender_, {first_});
    const Bytes der = e.der();
    TCmsCodec codec;
    EXPECT_EQ(codec.DecodeEnveloped(der.data(), static_cast<int>(der.size()), &info), kExtCmsNoUnprotectedAttrs);
  }
  {
    HandEnvelope e(sender_, {first_});
    TPkcsAttributes a;
    add_name(a, kOidSenderNameAttr, sender_);
    add_time(a);
    e.attributes(a);
    const Bytes der = e.der();
    TCmsCodec codec;
    EXPECT_EQ(codec.DecodeEnveloped(der.data(), static_cast<int>(der.size()), &info), kExtCmsNoRecipientsAttr);
  }
  {
    // Two keys, one recipient name, and a second RecipientInfo that is not
    // read: the second entry has no name rather than a borrowed one.
    HandEnvelope e(sender_, {first_, second_}, 2);
    TPkcsAttributes a;
    add_name(a, kOidSenderNameAttr, sender_);
    add_name(a, kOidRecipientNamesAttr, first_);
    add_time(a);
    e.attributes(a);
    const Bytes der = e.der();
    TCmsCodec codec;
    ASSERT_EQ(codec.DecodeEnveloped(der.data(), static_cast<int>(der.size()), &info), 0);
    // The second pass of the builder adds two more keys, yet the count stays 2, which shows that
    // just the first RecipientInfo is turned into entries.
    ASSERT_EQ(info->recipient_count, 2);
    EXPECT_EQ(info->recipients[0].subject_name, subject_text(first_));
    EXPECT_EQ(info->recipients[1].subject_name, nullptr);
  }
  TCmsCodec codec;
  // Well-formed DER, a SEQUENCE with one INTEGER, that is no CMS message. It gets a code of its
  // own kind instead of passing as an empty envelope.
  const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
  EXPECT_EQ(codec.DecodeEnveloped(garbage.data(), static_cast<int>(garbage.size()), &info), kExtCmsLoadedBadType);
}

TEST_F(CmsCodecTest, SignedDataTwoSigners) {
  TCmsCodec codec;
  const Bytes content = {'d', 'a', 't', 'a'};
  // Any 32 bytes will do: the codec puts the caller's digest into the attributes and does not
  // compare it with the content.
  const Bytes digest(32, 0x5D);
  // Before SetContent each step is refused, and the codes differ: preparing attributes reports a
  // bad type, while asking for the size or adding a signer reports that nothing is loaded.
  EXPECT_EQ(codec.EncodedSize(), kExtCmsNotLoaded);
  const std::uint8_t* attrs = nullptr;
  int attrs_length = 0;
  EXPECT_EQ(codec.PrepareSignedAttributes(sender_.data(), static_cast<int>(sender_.size()), digest.data(), 32, &attrs,
                                          &attrs_length),
            kExtCmsLoadedBadType);
  EXPECT_EQ(codec.AddSignerInfo(sender_.data(), static_cast<int>(sender_.size()), digest.data(), 32, digest.data(), 32),
            kExtCmsNotLoaded);

  ASSERT_EQ(codec.SetContent(content.data(), 4), 0);
  for (const Bytes* cert : {&sender_, &first_}) {
    ASSERT_EQ(codec.PrepareSignedAttributes(cert->data(), static_cast<int>(cert->size()), digest.data(), 32, &attrs,
                                            &attrs_length),
              0);
    // The prepared attributes belong to the codec and last until its next operation of the same
    // kind, so they are copied before the next call. AddSignerInfo must get the very bytes that
    // were signed, or the signature would not match what the message carries.
    const Bytes signed_bytes(attrs, attrs + attrs_length);
    ASSERT_EQ(codec.AddSignerInfo(cert->data(), static_cast<int>(cert->size()), signed_bytes.data(), attrs_length,
                                  Bytes(64, 0x51).data(), 64),
              0);
  }
  const Bytes der = encoded(codec);

  TCmsCodec reader;
  CmsSignInfo* info = nullptr;
  ASSERT_EQ(reader.DecodeSigned(der.data(), static_cast<int>(der.size()), &info), 0);
  EXPECT_EQ(reader.State(), 1);
  EXPECT_STREQ(info->content_type, kOidCmsData);
  ASSERT_EQ(info->content_length, 4);
  EXPECT_EQ(Bytes(info->content, info->content + 4), content);
  ASSERT_EQ(info->signer_count, 2);
  // Index 1 is the signer added second, first_, whose issuer differs from that of sender_. An
  // entry filled from the wrong signer would fail the issuer check.
  const CmsSignerEntry& s = *info->signers[1];
  EXPECT_EQ(s.version, 1);
  EXPECT_EQ(s.signer_name, subject_text(first_));
  EXPECT_STREQ(s.issuer_name, "CN=Other CA;O=Org;C=RU");
  EXPECT_STREQ(s.digest_algorithm, kOidSignerDigestAlg);
  EXPECT_STREQ(s.signature_algorithm, kOidSignerSignatureAlg);
  EXPECT_EQ(Bytes(s.message_digest, s.message_digest + s.message_digest_length), digest);
  EXPECT_EQ(Bytes(s.signature, s.signature + s.signature_length), Bytes(64, 0x51));
  ASSERT_NE(s.signing_time_text, nullptr);
  EXPECT_EQ(std::strlen(s.signing_time_text), 15u);
  EXPECT_NE(s.signing_time, 0);
  // Decoding looks up no keys, so the field stays null here. A caller must test it before using
  // it.
  EXPECT_EQ(s.public_key, nullptr);
  // The signed attributes are exactly a SET OF that carries the digest.
  ASSERT_GT(s.signed_attributes_length, 2);
  // 0x31 is the DER tag of a SET. Inside the message the field has a context tag instead, but the
  // signature is made over the SET OF form, so the record has to give the bytes back with this
  // tag.
  EXPECT_EQ(s.signed_attributes[0], 0x31);
  // The digest algorithm is listed once for both signers.
  TCMS tree;
  ASSERT_EQ(tree.Parse(der.data(), static_cast<int>(der.size())), kCmsSignedData);
  int tag = 0, count = 0, length = 0;
  const std::uint8_t* value = nullptr;
  // The path counts from 0: element 1 of the outer SEQUENCE is the content wrapper, its element 0
  // is the SignedData, and element 1 of that, after the version, is the set of digest algorithms.
  // Two signers with the same algorithm must leave one entry in it.
  const int algorithms[] = {1, 0, 1};
  ASSERT_EQ(asn1_get_at(tree, &tag, &count, &length, &value, algorithms), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(CmsCodecTest, DetachedAndUnusualSigners) {
  CmsSignInfo* info = nullptr;
  {
    TCmsCodec codec;
    // Null content with length 0 starts a detached message. The signers are added as usual, and
    // the reader then reports a null pointer and length 0, so a caller has to supply the content
    // itself.
    ASSERT_EQ(codec.SetContent(nullptr, 0), 0);
    const std::uint8_t* attrs;
    int n;
    ASSERT_EQ(codec.PrepareSignedAttributes(sender_.data(), static_cast<int>(sender_.size()), Bytes(32, 1).data(), 32,
                                            &attrs, &n),
              0);
    const Bytes copy(attrs, attrs + n);
    // Sixty-four zero bytes pass as a signature because the codec carries the value without
    // checking it.
    ASSERT_EQ(codec.AddSignerInfo(sender_.data(), static_cast<int>(sender_.size()), copy.data(), n, Bytes(64).data(), 64),
              0);
    const Bytes der = encoded(codec);
    TCmsCodec reader;
    ASSERT_EQ(reader.DecodeSigned(der.data(), static_cast<int>(der.size()), &info), 0);
    EXPECT_EQ(info->content, nullptr);
    EXPECT_EQ(info->content_length, 0);
  }
  // These attributes hold the content type, digest and time but no signer name, which
  // PrepareSignedAttributes would have added. Both messages of the loop use them, so the outcome
  // turns on how the signer is identified.
  TPkcsAttributes a;
  ASSERT_EQ(a.AddAttribute(kOidContentType, 0, kOidCmsData, static_cast<int>(std::strlen(kOidCmsData)), true), 0);
  ASSERT_EQ(a.AddAttribute(kOidMessageDigest, 0, Bytes(32, 2).data(), 32, true), 0);
  add_time(a);
  const Bytes attrs = encoded(a);
  for (int kind : {0, 1}) {
    TCMS cms;
    ASSERT_EQ(cms.Create(kCmsSignedData), 0);
    ASSERT_EQ(cms.SetContent(kOidCmsData, Bytes(3, 'x').data(), 3), 0);
    const Bytes key_id = {1, 2, 3, 4};
    // Kind 0 identifies the signer by its certificate, kind 1 by a bare key identifier of four
    // bytes. The first is read with an empty name, not a null one; the second is refused as a
    // whole, with no partial record to use.
    const Bytes& id = kind == 0 ? sender_ : key_id;
    ASSERT_EQ(cms.AddSigner(kind == 0 ? 0 : 3, id.data(), static_cast<int>(id.size()), kOidSignerDigestAlg, attrs.data(),
                            static_cast<int>(attrs.size()), kOidSignerSignatureAlg, Bytes(64, 3).data(), 64, nullptr, 0),
              0);
    Bytes der(static_cast<size_t>(cms.Finish()));
    cms.Encode(der.data());
    TCmsCodec reader;
    const int r = reader.DecodeSigned(der.data(), static_cast<int>(der.size()), &info);
    if (kind == 0) {
      ASSERT_EQ(r, 0);  // no signing-name attribute: an empty name
      EXPECT_STREQ(info->signers[0]->signer_name, "");
    } else {
      EXPECT_EQ(r, kExtCmsSignerVersion);  // a key-identifier signer is version 3
    }
  }
}

TEST_F(CmsCodecTest, PrepareForName) {
  TCmsCodec codec;
  ASSERT_EQ(codec.SetContent(Bytes(1, 'x').data(), 1), 0);
  const std::uint8_t* attrs;
  int n;
  const Bytes digest(32, 9);
  // The name matches despite lower-case attribute types and extra spaces, so it is compared as a
  // name and not as a string. A different organisation is refused even though the CN is the same,
  // and a missing digest has its own code.
  EXPECT_EQ(codec.PrepareSignedAttributesForName(" c = RU ; o=Org;cn=Sender", sender_.data(),
                                                 static_cast<int>(sender_.size()), digest.data(), 32, &attrs, &n),
            0);
  EXPECT_EQ(codec.PrepareSignedAttributesForName("C=RU;O=Another;CN=Sender", sender_.data(),
                                                 static_cast<int>(sender_.size()), digest.data(), 32, &attrs, &n),
            kExtCmsSenderNotSigner);
  EXPECT_EQ(codec.PrepareSignedAttributes(sender_.data(), static_cast<int>(sender_.size()), nullptr, 0, &attrs, &n),
            kExtCmsAttrRandom);
}

TEST_F(CmsCodecTest, FindSignerCertificate) {
  const Bytes der = envelope(1);
  TCmsCodec codec;
  codec.SetFlag(1);
  CmsEnvelopInfo* info;
  ASSERT_EQ(codec.DecodeEnveloped(der.data(), static_cast<int>(der.size()), &info), 0);
  ASSERT_EQ(codec.IncludeCertificate(first_.data(), static_cast<int>(first_.size())), 0);
  ASSERT_EQ(codec.IncludeCertificate(first_.data(), static_cast<int>(first_.size())), 0);
  // The sender's certificate came with the envelope and the first recipient's was included twice,
  // which makes 2 and not 3.
  EXPECT_EQ(codec.Tree().GetCertificateCount(0), 2);  // the same bytes only once

  TCertStore store;
  const Bytes serial = {0x21, 0x22, 0x23, 0x24, 0x25};
  // The plain mode is needed because these certificates carry a filler signature that a verifying
  // mode would not accept. On success the store's current certificate is the one found, which is
  // how the caller gets it.
  ASSERT_EQ(codec.FindSignerCertificate(kStoreModePlain, nullptr, serial.data(), 5, &store), 0);
  EXPECT_EQ(Bytes(store.current(), store.current() + store.current_length()), first_);
  // Four of the five serial bytes: the lengths must agree too, or a shorter serial would select
  // somebody else's certificate.
  const Bytes prefix = {0x21, 0x22, 0x23, 0x24};
  EXPECT_EQ(codec.FindSignerCertificate(kStoreModePlain, nullptr, prefix.data(), 4, &store), kExtCmsCertNotIncluded);
  // A serial with another party's name is not that party's certificate.
  EXPECT_EQ(codec.FindSignerCertificate(kStoreModePlain, kSender, serial.data(), 5, &store), kExtCmsCertNotIncluded);
  // With no criterion the first certificate of the message wins, here the sender's. A caller that
  // needs a particular party has to pass a serial, issuer or name.
  ASSERT_EQ(codec.FindSignerCertificate(kStoreModePlain, nullptr, nullptr, 0, &store), 0);
  EXPECT_EQ(Bytes(store.current(), store.current() + store.current_length()), sender_);
  ASSERT_EQ(codec.FindSignerCertificate(kStoreModePlain, "C=RU;O=Org;CN=First", nullptr, 0, &store), 0);
  EXPECT_EQ(Bytes(store.current(), store.current() + store.current_length()), first_);

  TCmsCodec empty;
  EXPECT_EQ(empty.FindSignerCertificate(kStoreModePlain, nullptr, nullptr, 0, &store), kExtCmsCertNotIncluded);
}

// The engines' own state codes, reached without asking the directory.
TEST_F(CmsCodecTest, EngineStateCodes) {
  const Bytes digest(32, 5);
  const std::uint8_t* attrs = nullptr;
  int n = 0;
  TSigner s;
  // No store URL is set in this test, so these results must come from the state checks before any
  // lookup starts.
  EXPECT_EQ(s.BeginSign(kSender, digest.data(), 4, digest.data(), 32, &attrs, &n), kExtCmsMessageNotLoaded);
  EXPECT_EQ(s.BeginSignWithCertificate(sender_.data(), static_cast<int>(sender_.size()), digest.data(), 32, &attrs, &n),
            kExtCmsMessageNotLoaded);
  EXPECT_EQ(s.FinishSign(digest.data(), 32, digest.data(), 32), kExtCmsMessageNotLoaded);
  EXPECT_EQ(s.GetEncodedSize(), kExtCmsMessageNotLoaded);
  ASSERT_EQ(s.SetContent(Bytes(5, 'c').data(), 5), 0);
  // Content alone is not enough for either call: finishing needs prepared attributes, and there is
  // no encoded size until a signer has been added.
  EXPECT_EQ(s.FinishSign(digest.data(), 32, digest.data(), 32), kExtCmsSignAttrsNotSet);
  EXPECT_EQ(s.GetEncodedSize(), kExtCmsMessageNotLoaded);
  EXPECT_EQ(s.BeginSignForDn("C=RU;O=Else;CN=Sender", sender_.data(), static_cast<int>(sender_.size()), digest.data(),
                             32, &attrs, &n),
            kExtCmsSenderNotSigner);
  // A refused Begin must leave nothing behind, or FinishSign could go on with a certificate that
  // does not belong to the requested name.
  EXPECT_FALSE(s.Prepared());
  EXPECT_TRUE(s.Certificate().empty());
  ASSERT_EQ(s.BeginSignWithCertificate(sender_.data(), static_cast<int>(sender_.size()), digest.data(), 32, &attrs, &n),
            0);
  EXPECT_TRUE(s.Prepared());
  const Bytes signed_attrs(attrs, attrs + n);
  ASSERT_EQ(s.FinishSign(signed_attrs.data(), n, Bytes(64, 1).data(), 64), 0);
  EXPECT_EQ(s.State(), 2);
  Bytes der(static_cast<size_t>(s.GetEncodedSize()));
  ASSERT_EQ(s.GetEncoded(der.data()), 0);

  TSigner v;
  CmsSignInfo* info = nullptr;
  EXPECT_EQ(v.Verify(kVerifyNoSigner, der.data(), 3, &info), kExtCmsLoadedBadType);
  // Signer indexes start at 0, so 1 is already out of range for a message with one signer.
  // kVerifyNoSigner decodes without attaching keys and therefore works without a directory.
  EXPECT_EQ(v.Verify(1, der.data(), static_cast<int>(der.size()), &info), kExtSignerIndex);
  ASSERT_EQ(v.Verify(kVerifyNoSigner, der.data(), static_cast<int>(der.size()), &info), 0);
  ASSERT_EQ(info->signer_count, 1);
  EXPECT_EQ(info->signers[0]->public_key, nullptr);
  EXPECT_EQ(v.State(), 2);

  TEnvelope e;
  EXPECT_EQ(e.AddRecipient(kFirst), kExtCmsMessageNotLoaded);
  EXPECT_EQ(e.Encode(nullptr, nullptr, 0), kExtCmsMessageNotLoaded);
  EXPECT_EQ(e.GetEncodedSize(), kExtCmsMessageNotLoaded);
  // With no recipients even number 0 is out of range. The two lookups have their own codes for a
  // missing number and a missing name, unlike the calls above, which report the missing message.
  EXPECT_EQ(e.GetRecipientKey(0, &attrs, &n), kExtCmsKeyByNumber);
  EXPECT_EQ(e.FindRecipient(kFirst, &attrs, &n), kExtCmsKeyByName);
  const Bytes env = envelope(1);
  CmsEnvelopInfo* env_info = nullptr;
  ASSERT_EQ(e.Decode(env.data(), static_cast<int>(env.size()), &env_info), 0);
  EXPECT_EQ(e.State(), 2);
  EXPECT_EQ(env_info->recipient_count, 2);
}

}  // namespace
}  // namespace quenby
