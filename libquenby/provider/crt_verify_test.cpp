// The verifier without a provider: hand-made certificates and CRLs, the
// digest table, and concurrent checks and changes (also run under
// ThreadSanitizer by scripts/run-tsan.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "x509/certificate.h"
#include "x509/crl.h"
#include "asn1/der_builder_testing.h"
#include "core/ext_error_code.h"
#include "platform/testing/test_support.h"
#include "provider/crt_verify.h"
#include "provider/csp_loader.h"

namespace quenby {
namespace {

using namespace testder;

// Hand-built certificates and revocation lists go into TCrtVerify as DER bytes, and each result
// code is compared with the expected one. The builders put filler where key and signature belong,
// and the fixture unloads the provider around each test, so a check that reaches the signature
// ends in an error. Key identifiers decide the issuer match: kCaId stands for the held CA,
// kOtherId for a foreign one. Tests build up state on one verifier, so the order of their calls
// matters; the last one shares a verifier between threads.
constexpr const char* kSigAlg = "1.3.6.1.4.1.32473.1.2.2";
constexpr const char* kPolicyA = "1.3.6.1.4.1.32473.1.7.1";
constexpr const char* kPolicyB = "1.3.6.1.4.1.32473.1.7.2";
const Bytes kCaId(32, 0x11);
const Bytes kOtherId(32, 0x22);

// A certificate of the builder; `extensions` empty leaves them out.
Bytes make_cert(uint32_t serial, const char* from, const char* to, const Bytes& extensions) {
  TCertificate c;
  // EXPECT_ is used in the builders because ASSERT_ returns without a value, which a function
  // returning Bytes does not allow.
  EXPECT_EQ(c.NewCertificate(), 0);
  EXPECT_EQ(c.SetSerialInt(serial), 0);
  EXPECT_EQ(c.SetSignatureAlgorithm(kSigAlg), 0);
  EXPECT_EQ(c.SetIssuerText("C=RU;O=Org;CN=CA"), 0);
  EXPECT_EQ(c.SetSubjectText("C=RU;O=Org;CN=User"), 0);
  EXPECT_EQ(c.SetValidity(from, to), 0);
  const Bytes key(66, 0x04);
  EXPECT_EQ(c.SetPublicKey("1.3.6.1.4.1.32473.1.5.8", key.data(), static_cast<int>(key.size())), 0);
  // Skipping the call gives a certificate with no extensions at all, which the tests expect to be
  // refused with kExtVrfCertStructure.
  if (!extensions.empty()) {
    EXPECT_EQ(c.SetExtensions(extensions.data(), static_cast<int>(extensions.size())), 0);
  }
  c.GetTbsSize();
  const Bytes sig(64, 0x5A);
  EXPECT_EQ(c.SetSignatureValue(sig.data(), 64), 0);
  // The buffer is sized only after the signature is set, so that the size covers the finished
  // certificate.
  Bytes der(static_cast<size_t>(c.GetSize()));
  EXPECT_EQ(c.Encode(der.data()), 0);
  return der;
}

Bytes ski(const Bytes& id) { return extension("2.5.29.14", octets(id)); }
// The key identifier sits under context tag 0 (0x80), which replaces the octet string tag that
// ski() writes.
Bytes aki(const Bytes& id) { return extension("2.5.29.35", seq({tlv(0x80, id)})); }
// Each policy gets a SEQUENCE of its own, and these are joined inside one outer SEQUENCE (0x30).
Bytes policies(std::initializer_list<const char*> oids) {
  Bytes list;
  for (const char* o : oids) list = cat({list, seq({oid(o)})});
  return extension("2.5.29.32", tlv(0x30, list));
}

// Each entry is a serial number and a reason code; a negative reason makes an entry without a
// reason extension.
Bytes make_crl(std::initializer_list<std::pair<uint32_t, int>> entries, const char* next = "20900101000000Z") {
  TCrl crl;
  EXPECT_EQ(crl.NewCrl(), 0);
  EXPECT_EQ(crl.SetSignatureAlgorithm(kSigAlg), 0);
  EXPECT_EQ(crl.SetIssuerText("C=RU;O=Org;CN=CA"), 0);
  EXPECT_EQ(crl.SetUpdateTimes("20200101000000Z", next), 0);
  for (auto [serial, reason] : entries) {
    // The reason is a one-byte ENUMERATED (0x0A), so {77, 1} carries the byte 0x01. For a negative
    // reason this value is built but not used.
    const Bytes ext = seq({extension("2.5.29.21", tlv(0x0A, Bytes{static_cast<uint8_t>(reason)}))});
    if (reason < 0)
      EXPECT_EQ(crl.AddRevokedInt(serial, "20200101000000Z", nullptr, 0), 0);
    else
      EXPECT_EQ(crl.AddRevokedInt(serial, "20200101000000Z", ext.data(), static_cast<int>(ext.size())), 0);
  }
  const Bytes crl_ext = seq({aki(kCaId)});
  EXPECT_EQ(crl.SetExtensions(crl_ext.data(), static_cast<int>(crl_ext.size())), 0);
  const Bytes sig(64, 0x5A);
  EXPECT_EQ(crl.SetSignatureValue(sig.data(), 64), 0);
  crl.GetTbsSize();
  Bytes der(static_cast<size_t>(crl.GetSize()));
  EXPECT_EQ(crl.Encode(der.data()), 0);
  return der;
}

// Empty Bytes go through as length 0, which the concurrent test uses to make set_ca fail.
int check(TCrtVerify& v, const Bytes& d) { return v.CheckCertificate(d.data(), static_cast<int>(d.size())); }
int set_ca(TCrtVerify& v, const Bytes& d) { return v.SetCaCertificate(d.data(), static_cast<int>(d.size())); }
int set_crl(TCrtVerify& v, const Bytes& d, int flag = 0) {
  return v.SetCrl(d.data(), static_cast<int>(d.size()), flag);
}

// No provider can be found: any signature check fails with 151 inside.
class CrtVerify : public ::testing::Test {
 protected:
  // The loaded module is shared by the whole process, so it is dropped before the test, in case an
  // earlier one left it loaded, and again afterwards.
  void SetUp() override { csp_unload_module(); }
  void TearDown() override { csp_unload_module(); }
  testing_support::ScopedRegistry registry_;
};

TEST_F(CrtVerify, DigestForSignature) {
  // Several signature identifiers may share a digest, as the first two rows do, and a digest
  // identifier can map to itself.
  struct Case {
    const char* signature;
    const char* digest;
  } cases[] = {
      {"1.2.840.113549.1.1.5", "1.3.14.3.2.26"},
      {"1.3.14.3.2.29", "1.3.14.3.2.26"},
      {"1.2.840.113549.1.1.2", "1.2.840.113549.2.2"},
      {"1.3.14.3.2.4", "1.2.840.113549.2.4"},
      {"1.2.840.113549.1.1.4", "1.2.840.113549.2.5"},
      {"1.3.6.1.4.1.32473.1.3.2", "1.2.643.2.2.9"},
      {"1.3.6.1.4.1.32473.1.1.2", "1.3.6.1.4.1.32473.1.1.1"},
      {"2.16.840.1.101.3.4.2.1", "2.16.840.1.101.3.4.2.1"},
      {"1.3.6.1.4.1.32473.1.5.2", "2.16.840.1.101.3.4.2.2"},
      {"1.3.6.1.4.1.32473.1.2.5", "2.16.840.1.101.3.4.2.3"},
      {kSigAlg, "1.3.6.1.4.1.32473.1.2.1"},
      {"1.2.643.7.1.1.3.2", "1.3.6.1.4.1.32473.1.2.1"},
      {"1.3.14.3.2.2", "1.2.840.113549.2.4"},
      {"", "1.3.6.1.4.1.32473.1.2.1"},
  };
  for (const Case& c : cases) EXPECT_STREQ(digest_oid_for_signature(c.signature, 0), c.digest) << c.signature;
  // Null gives the same default digest as the empty string in the last row.
  EXPECT_STREQ(digest_oid_for_signature(nullptr, 0), "1.3.6.1.4.1.32473.1.2.1");
  // The direct call reports the load failure itself, while CheckCertificate turns it into
  // kExtVrfSignature.
  EXPECT_EQ(TCrtVerify::VerifySignature(kSigAlg, kCaId.data(), 32, kCaId.data(), 32, kCaId.data(), 32), kExtCspLoad);
}

TEST_F(CrtVerify, WithoutCaOrCrlOnlyDatesAndPoliciesCount) {
  TCrtVerify v;
  // The foreign issuer identifier does no harm while no CA is held; the same bytes give
  // kExtVrfNotCa once one is.
  const Bytes user = make_cert(77, "20200101000000Z", "20800101000000Z", seq({aki(kOtherId), policies({kPolicyA})}));
  EXPECT_EQ(v.HasCa(), 0);
  EXPECT_EQ(v.HasCrl(), 0);
  EXPECT_EQ(check(v, user), 0);
  EXPECT_EQ(check(v, make_cert(1, "20200101000000Z", "20800101000000Z", {})), kExtVrfCertStructure);
  // Its validity ended in 2021, and that is the error expected although it has no policies either.
  EXPECT_EQ(check(v, make_cert(1, "20200101000000Z", "20210101000000Z", seq({ski(kCaId)}))), kExtVrfCertValidity);
  EXPECT_EQ(v.CheckCertificate(nullptr, 10), kExtVrfCertStructure);
  EXPECT_EQ(v.SetCrl(nullptr, 0, 0), kExtVrfCrlStructure);

  // With the CA held, an issuer mismatch comes first; a match needs the
  // provider, which is missing here.
  const Bytes ca = make_cert(1, "20200101000000Z", "20900101000000Z", seq({ski(kCaId), policies({kPolicyA})}));
  ASSERT_EQ(set_ca(v, ca), 0);
  EXPECT_EQ(v.HasCa(), 1);
  EXPECT_EQ(check(v, user), kExtVrfNotCa);
  const Bytes from_ca = make_cert(77, "20200101000000Z", "20800101000000Z", seq({aki(kCaId)}));
  EXPECT_EQ(check(v, from_ca), kExtVrfSignature);
  const Bytes no_aki = make_cert(77, "20200101000000Z", "20800101000000Z", seq({policies({kPolicyA})}));
  // A certificate that names no issuer key counts as a mismatch when a CA is held.
  EXPECT_EQ(check(v, no_aki), kExtVrfNotCa);
  // A CA without a subject key identifier is accepted and not held; a
  // failed set leaves no CA behind.
  EXPECT_EQ(set_ca(v, make_cert(1, "20200101000000Z", "20900101000000Z", seq({aki(kCaId)}))), 0);
  EXPECT_EQ(v.HasCa(), 0);
  // The CA is set again so that the failing call below has something to clear.
  ASSERT_EQ(set_ca(v, ca), 0);
  EXPECT_EQ(set_ca(v, Bytes{0x30, 0x00}), kCertBadOuter);
  EXPECT_EQ(v.HasCa(), 0);
  EXPECT_FALSE(v.CaNotAfter().has_value());
}

TEST_F(CrtVerify, RevocationReasons) {
  TCrtVerify v;
  ASSERT_EQ(set_crl(v, make_crl({{77, 1}, {78, 8}, {79, -1}, {80, 0}})), 0);
  EXPECT_EQ(v.HasCrl(), 1);
  // All certificates here share these extensions, so only the serial number decides the result.
  const Bytes ext = seq({policies({kPolicyA})});
  EXPECT_EQ(check(v, make_cert(77, "20200101000000Z", "20800101000000Z", ext)), kExtVrfRevoked);
  // Reason 8 is removeFromCRL, which lifts a revocation, so the listed serial passes.
  EXPECT_EQ(check(v, make_cert(78, "20200101000000Z", "20800101000000Z", ext)), 0);
  // An entry without a reason is reported as a structure error, not as a revocation.
  EXPECT_EQ(check(v, make_cert(79, "20200101000000Z", "20800101000000Z", ext)), kExtVrfCrlStructure);
  // Reason 0, unspecified, is still a revocation and differs from having no reason.
  EXPECT_EQ(check(v, make_cert(80, "20200101000000Z", "20800101000000Z", ext)), kExtVrfRevoked);
  EXPECT_EQ(check(v, make_cert(81, "20200101000000Z", "20800101000000Z", ext)), 0);
  // A CRL without nextUpdate never counts as current.
  TCrtVerify w;
  TCrl crl;
  ASSERT_EQ(crl.NewCrl(), 0);
  ASSERT_EQ(crl.SetSignatureAlgorithm(kSigAlg), 0);
  ASSERT_EQ(crl.SetIssuerText("C=RU;O=Org;CN=CA"), 0);
  ASSERT_EQ(crl.SetUpdateTimes("20200101000000Z", nullptr), 0);
  const Bytes sig(64, 1);
  ASSERT_EQ(crl.SetSignatureValue(sig.data(), 64), 0);
  crl.GetTbsSize();
  Bytes der(static_cast<size_t>(crl.GetSize()));
  ASSERT_EQ(crl.Encode(der.data()), 0);
  EXPECT_EQ(set_crl(w, der), kExtVrfCrlValidity);
  EXPECT_EQ(w.HasCrl(), 0);
}

TEST_F(CrtVerify, ConcurrentChecksAndChanges) {
  TCrtVerify v;
  const Bytes ca = make_cert(1, "20200101000000Z", "20900101000000Z", seq({ski(kCaId)}));
  const Bytes user = make_cert(77, "20200101000000Z", "20800101000000Z", seq({aki(kCaId), policies({kPolicyA})}));
  const Bytes other = make_cert(78, "20200101000000Z", "20800101000000Z", seq({aki(kOtherId), policies({kPolicyA})}));
  const Bytes crl = make_crl({{77, 1}});
  const char* a[] = {kPolicyA};
  const char* b[] = {kPolicyB};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      // With the CA: 280 (no provider) or 279; without: the CRL's 278, or
      // the policies' 284, or 0.
      const std::set<int> for_user{0, kExtVrfSignature, kExtVrfRevoked, kExtVrfPolicies};
      // Serial 78 is not in the CRL, so kExtVrfRevoked would be wrong here.
      const std::set<int> for_other{0, kExtVrfNotCa, kExtVrfPolicies};
      // Readers are admitted while a writer waits, so they stop on their
      // own rather than wait for the writer.
      for (int i = 0; i < 300; ++i) {
        if (!for_user.count(check(v, user))) ++unexpected;
        if (!for_other.count(check(v, other))) ++unexpected;
        // The answers change with the writer and are ignored; the calls only add reads that
        // overlap its changes.
        v.HasCa();
        v.HasCrl();
      }
    });
  for (int i = 0; i < 100; ++i) {
    // Odd rounds set the CA; even rounds pass empty data, which fails and leaves none held, so
    // readers meet both states.
    EXPECT_EQ(set_ca(v, i % 2 ? ca : Bytes{}), i % 2 ? 0 : static_cast<int>(kExtVrfCertStructure));
    // Rounds 0, 3, 6 and so on ask for kPolicyB, which neither certificate has; the others ask for
    // kPolicyA, which both have.
    v.SetPolicies(0, i % 3 ? a : b, 1);
    set_crl(v, crl);
  }
  // The threads use the locals by reference, so they must end before the count is read and the
  // locals go away.
  for (auto& t : readers) t.join();
  EXPECT_EQ(unexpected, 0);
}

}  // namespace
}  // namespace quenby
