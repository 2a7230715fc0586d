// The certificate verifier over the test PKI (build/bin/test-pki): a CA,
// parties, expired, not-yet-valid and revoked variants and CRLs, signed by
// the software provider. A second PKI stands for another CA.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "x509/certificate.h"
#include "asn1/der_builder_testing.h"
#include "core/time_text.h"
#include "core/ext_error_code.h"
#include "platform/clock.h"
#include "platform/testing/test_support.h"
#include "provider/crt_verify.h"
#include "provider/csp_loader.h"
#include "provider/testing/test_pki.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPolicyA = "1.3.6.1.4.1.32473.1.7.1";
constexpr const char* kPolicyB = "1.3.6.1.4.1.32473.1.7.2";
constexpr int64_t kDay = 86400;

fs::path bin_dir() { return testing_support::app_dir().parent_path() / "bin"; }

// A PKI under the build folder, made once per build (after the csp-tool
// it was made with); concurrent test processes wait on one lock. The name
// "tscsp-pki" is shared with the key-container session tests.
fs::path shared_pki(const std::string& name) {
  const fs::path base = testing_support::binary_dir() / "testdata";
  fs::create_directories(base);
  const fs::path pki = base / name;
  const fs::path stamp = pki / ".complete";
  int fd = ::open((base / (name + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return {};
  std::error_code ec;
  const bool fresh =
      fs::exists(stamp) && fs::last_write_time(stamp, ec) > fs::last_write_time(bin_dir() / "csp-tool", ec);
  if (!fresh) {
    fs::remove_all(pki, ec);
    testing_support::ScopedEnv tool("CSP_TOOL", (bin_dir() / "csp-tool").string());
    std::string out;
    if (testing_support::run_program({(bin_dir() / "test-pki").string(), pki.string()}, &out, 300) == 0)
      testing_support::write_file(stamp, "");
    else
      ADD_FAILURE() << out;
  }
  ::close(fd);
  return fs::exists(stamp) ? pki : fs::path();
}

Bytes file_bytes(const fs::path& p) {
  std::string s = testing_support::read_file(p);
  return Bytes(s.begin(), s.end());
}

// The injected clock, in seconds.
std::atomic<int64_t> g_now{0};
int64_t injected_clock() { return g_now.load() * 1000; }

// Replaces every occurrence of `from` by `to` (same length).
Bytes patched(Bytes der, const Bytes& from, const Bytes& to) {
  for (auto it = std::search(der.begin(), der.end(), from.begin(), from.end()); it != der.end();
       it = std::search(it + 1, der.end(), from.begin(), from.end()))
    std::copy(to.begin(), to.end(), it);
  return der;
}

class CrtVerifyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = shared_pki("tscsp-pki");
    other_ = shared_pki("crt-verify-other-ca");
    ASSERT_FALSE(pki_.empty());
    ASSERT_FALSE(other_.empty());
    fs::copy(pki_ / "containers", dir_ / "containers", fs::copy_options::recursive);
    csp_unload_module();
  }
  void TearDown() override {
    platform::set_clock_for_tests(nullptr);
    csp_unload_module();
  }
  Bytes der(const std::string& file) { return file_bytes(pki_ / file); }
  static int check(TCrtVerify& v, const Bytes& d) { return v.CheckCertificate(d.data(), static_cast<int>(d.size())); }
  static int set_crl(TCrtVerify& v, const Bytes& d, int check_signature = 1) {
    return v.SetCrl(d.data(), static_cast<int>(d.size()), check_signature);
  }
  static int set_ca(TCrtVerify& v, const Bytes& d) { return v.SetCaCertificate(d.data(), static_cast<int>(d.size())); }
  static void use_clock(int64_t seconds) {
    g_now = seconds;
    platform::set_clock_for_tests(injected_clock);
  }

  // alice-sig.der with its signature algorithm changed in both places.
  Bytes other_algorithm() {
    const Bytes own = testder::oid("1.3.6.1.4.1.32473.1.2.2");
    const Bytes other = testder::oid("1.3.6.1.4.1.32473.1.2.5");
    return patched(der("alice-sig.der"), own, other);
  }

  testing_support::TempDir dir_;
  fs::path pki_, other_;
  pki_testing::ProviderEnv env_{dir_.path()};
};

TEST_F(CrtVerifyPeer, VerifierTable) {
  TCrtVerify v;
  EXPECT_EQ(v.HasCa(), 0);
  EXPECT_EQ(v.SetCaContainer(nullptr), kExtCspParams);
  EXPECT_EQ(v.SetCaContainer("no-such-container"), kExtCpAcquireContext);
  // The CA certificate kept with alice's signature key.
  ASSERT_EQ(v.SetCaContainer("alice"), 0);
  ASSERT_EQ(v.HasCa(), 1);
  EXPECT_EQ(v.CaSignatureAlgorithm(), "1.3.6.1.4.1.32473.1.2.2");
  // A CA valid for years is not read again.
  EXPECT_EQ(v.SetCaContainer("no-such-container"), 0);
  ASSERT_EQ(set_crl(v, der("crl.der")), 0);
  ASSERT_EQ(v.HasCrl(), 1);
  const char* required[] = {kPolicyA};
  v.SetPolicies(0, required, 1);

  Bytes tampered = der("bob-sig.der");
  tampered[tampered.size() - 10] ^= 0x01;
  Bytes reversed = der("bob-exch.der");
  std::reverse(reversed.end() - CSP_SIGNATURE_LEN, reversed.end());

  struct Case {
    const char* what;
    Bytes cert;
    int result;
  } cases[] = {
      {"good signature certificate", der("alice-sig.der"), 0},
      {"good exchange certificate", der("alice-exch.der"), 0},
      {"two policies", der("twopolicies-sig.der"), 0},
      {"expired", der("expired-sig.der"), kExtVrfCertValidity},
      {"not yet valid", der("notyet-exch.der"), kExtVrfCertValidity},
      {"revoked, keyCompromise", der("revoked-sig.der"), kExtVrfRevoked},
      {"revoked, removeFromCRL", der("removed-sig.der"), 0},
      {"revoked entry without extensions", der("noreason-sig.der"), kExtVrfCrlStructure},
      {"certificate without extensions", der("noext-sig.der"), kExtVrfCertStructure},
      {"another CA", file_bytes(other_ / "alice-sig.der"), kExtVrfNotCa},
      {"another signature algorithm", other_algorithm(), kExtVrfNotCa},
      {"bad signature", tampered, kExtVrfSignature},
      {"signature in reversed octet order", reversed, 0},
      {"the CA itself", der("ca.der"), 0},
      {"no data", Bytes{}, kExtVrfCertStructure},
      {"not a certificate", Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, kCertBadOuter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check(v, c.cert), c.result);
  }
  // A certificate's own signature, checked with its own key: only the
  // self-signed CA passes.
  const Bytes ca = der("ca.der"), alice = der("alice-sig.der");
  EXPECT_EQ(v.CheckCertificateSignature(ca.data(), static_cast<int>(ca.size())), 0);
  EXPECT_EQ(v.CheckCertificateSignature(alice.data(), static_cast<int>(alice.size())), kExtCpVerifySignature);
  // The CRL lists the party's signature key only.
  EXPECT_EQ(check(v, der("revoked-exch.der")), 0);

  // A CRL of another CA is refused when its signature is asked for.
  TCrtVerify fresh;
  ASSERT_EQ(fresh.SetCaContainer("bob"), 0);
  EXPECT_EQ(set_crl(fresh, file_bytes(other_ / "crl.der")), kExtVrfNotCa);
  EXPECT_EQ(fresh.HasCrl(), 0);
  EXPECT_EQ(set_crl(fresh, file_bytes(other_ / "crl.der"), 0), 0);
  // Its CRL bytes with one octet of the signature changed.
  TCrtVerify strict;
  ASSERT_EQ(set_ca(strict, der("ca.der")), 0);
  Bytes bad_crl = der("crl.der");
  bad_crl[bad_crl.size() - 5] ^= 0x40;
  EXPECT_EQ(set_crl(strict, bad_crl), kExtCpVerifySignature);
  EXPECT_EQ(strict.HasCrl(), 0);
}

TEST_F(CrtVerifyPeer, IssuerMismatchIsFoundBeforeAnySignatureWork) {
  TCrtVerify v;
  ASSERT_EQ(set_ca(v, der("ca.der")), 0);
  // No provider from here on: a signature check cannot run at all.
  testing_support::ScopedRegistry empty;
  csp_unload_module();
  EXPECT_EQ(check(v, file_bytes(other_ / "bob-sig.der")), kExtVrfNotCa);
  EXPECT_EQ(check(v, other_algorithm()), kExtVrfNotCa);
  EXPECT_EQ(check(v, der("bob-sig.der")), kExtVrfSignature);
  EXPECT_FALSE(csp_module_loaded());
}

TEST_F(CrtVerifyPeer, Policies) {
  TCrtVerify v;
  ASSERT_EQ(set_ca(v, der("ca.der")), 0);
  const Bytes one = der("alice-sig.der"), two = der("twopolicies-sig.der"), none = der("noext-exch.der");
  const char* a[] = {kPolicyA};
  const char* b[] = {kPolicyB};
  const char* ab[] = {kPolicyA, kPolicyB};
  const char* with_null[] = {nullptr, kPolicyA};
  struct Case {
    const char* const* required;
    int nr;
    const char* const* forbidden;
    int nf;
    int one, two;
  } cases[] = {
      {nullptr, 0, nullptr, 0, 0, 0},
      {a, 1, nullptr, 0, 0, 0},
      {ab, 2, nullptr, 0, kExtVrfPolicies, 0},
      {b, 1, nullptr, 0, kExtVrfPolicies, 0},
      {a, 1, b, 1, 0, kExtVrfPolicies},
      {nullptr, 0, a, 1, kExtVrfPolicies, kExtVrfPolicies},
      {with_null, 2, nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nr << " required, " << c.nf << " forbidden");
    v.SetPolicies(0, c.required, c.nr);
    v.SetPolicies(1, c.forbidden, c.nf);
    EXPECT_EQ(check(v, one), c.one);
    EXPECT_EQ(check(v, two), c.two);
    EXPECT_EQ(check(v, none), kExtVrfCertStructure);
  }
  // A count of 0 empties a list, whatever the array.
  v.SetPolicies(0, b, 1);
  EXPECT_EQ(check(v, one), kExtVrfPolicies);
  v.SetPolicies(0, b, 0);
  EXPECT_EQ(check(v, one), 0);
}

TEST_F(CrtVerifyPeer, HourlyCrlRuleAndEmptyCrl) {
  const int64_t t = platform::now_seconds();
  use_clock(t);
  TCrtVerify v;
  ASSERT_EQ(set_ca(v, der("ca.der")), 0);
  const Bytes revoked = der("revoked-sig.der");

  // An empty CRL is a CRL: it is held and revokes nothing.
  ASSERT_EQ(set_crl(v, der("crl-empty.der")), 0);
  EXPECT_EQ(v.HasCrl(), 1);
  EXPECT_EQ(check(v, revoked), 0);

  // Within the hour a current CRL stays, even against a broken one.
  g_now = t + 10;
  EXPECT_EQ(set_crl(v, der("crl.der")), 0);
  EXPECT_EQ(check(v, revoked), 0);
  g_now = t + kCrlReloadSeconds - 1;
  EXPECT_EQ(set_crl(v, Bytes{0x30, 0x00}), 0);
  EXPECT_EQ(v.HasCrl(), 1);
  g_now = t + kCrlReloadSeconds;
  EXPECT_EQ(set_crl(v, der("crl.der")), 0);
  EXPECT_EQ(check(v, revoked), kExtVrfRevoked);

  // Once the held CRL has run out it goes; a new one is read at once.
  const std::optional<int64_t> next = v.CrlNextUpdate();
  ASSERT_TRUE(next.has_value());
  g_now = t + 31 * kDay;
  EXPECT_EQ(v.HasCrl(), 0);
  EXPECT_FALSE(v.CrlNextUpdate().has_value());
  EXPECT_EQ(check(v, revoked), 0);  // no CRL, no revocation check
  ASSERT_EQ(set_crl(v, der("crl.der")), kExtVrfCrlValidity);  // read, and out of date now
  EXPECT_EQ(v.HasCrl(), 0);

  g_now = t;
  EXPECT_EQ(set_crl(v, der("crl-expired.der")), kExtVrfCrlValidity);
  EXPECT_EQ(v.HasCrl(), 0);
  // Held CRL run out while held: replaced at once, without waiting the hour.
  ASSERT_EQ(set_crl(v, der("crl.der")), 0);
  g_now = *next + 1;
  EXPECT_EQ(set_crl(v, Bytes{0x01}), kExtVrfCrlStructure);
  EXPECT_EQ(v.HasCrl(), 0);
}

TEST_F(CrtVerifyPeer, CaLifetime) {
  const int64_t t = platform::now_seconds();
  use_clock(t);
  TCrtVerify v;
  ASSERT_EQ(set_ca(v, der("ca.der")), 0);
  ASSERT_TRUE(v.CaNotAfter().has_value());
  g_now = t + 21 * 365 * kDay;  // past the CA's twenty years
  EXPECT_EQ(v.HasCa(), 0);
  EXPECT_FALSE(v.CaNotAfter().has_value());
  EXPECT_EQ(set_ca(v, der("ca.der")), kExtVrfCertValidity);
  EXPECT_EQ(v.HasCa(), 0);
  // The expired CA no longer stops the container from being read.
  EXPECT_EQ(v.SetCaContainer("no-such-container"), kExtCpAcquireContext);

  // A CA certificate without any extensions is refused.
  g_now = t;
  EXPECT_EQ(set_ca(v, der("noext-sig.der")), kExtVrfCertStructure);
  EXPECT_EQ(v.HasCa(), 0);
}

// A certificate issued before 2000 and valid past 2049, signed by the test
// CA: validity is judged on time values, not on two-digit-year texts.
TEST_F(CrtVerifyPeer, ValidityAcrossCenturies) {
  TCertificate alice;
  const Bytes alice_der = der("alice-sig.der");
  ASSERT_EQ(alice.Parse(alice_der.data(), static_cast<int>(alice_der.size())), 0);
  Bytes issuer(static_cast<size_t>(alice.GetIssuerSize())), subject(static_cast<size_t>(alice.GetSubjectSize()));
  Bytes ext(static_cast<size_t>(alice.GetExtensionsSize()));
  ASSERT_EQ(alice.GetIssuer(issuer.data()), 0);
  ASSERT_EQ(alice.GetSubject(subject.data()), 0);
  ASSERT_EQ(alice.GetExtensions(ext.data()), 0);
  const char* key_alg;
  const uint8_t* key;
  int key_len;
  ASSERT_EQ(alice.GetPublicKey(&key_alg, &key, &key_len), 0);

  TCertificate c;
  ASSERT_EQ(c.NewCertificate(), 0);
  ASSERT_EQ(c.SetSerialInt(0x1234567), 0);
  ASSERT_EQ(c.SetSignatureAlgorithm("1.3.6.1.4.1.32473.1.2.2"), 0);
  ASSERT_EQ(c.SetIssuer(issuer.data(), static_cast<int>(issuer.size())), 0);
  ASSERT_EQ(c.SetSubject(subject.data(), static_cast<int>(subject.size())), 0);
  ASSERT_EQ(c.SetValidity("19990101000000Z", "20600101000000Z"), 0);
  ASSERT_EQ(c.SetPublicKey(key_alg, key, key_len), 0);
  ASSERT_EQ(c.SetExtensions(ext.data(), static_cast<int>(ext.size())), 0);
  Bytes tbs(static_cast<size_t>(c.GetTbsSize()));
  ASSERT_EQ(c.GetTbs(tbs.data()), 0);
  const fs::path tbs_file = dir_ / "tbs.der", sig_file = dir_ / "tbs.sig";
  testing_support::write_file(tbs_file, std::string(tbs.begin(), tbs.end()));
  std::string out;
  ASSERT_EQ(testing_support::run_program({(bin_dir() / "csp-tool").string(), "sign", "test-ca", "signature", "--data",
                                          tbs_file.string(), "--out", sig_file.string()},
                                         &out),
            0)
      << out;
  const Bytes sig = file_bytes(sig_file);
  ASSERT_EQ(c.SetSignatureValue(sig.data(), static_cast<int>(sig.size())), 0);
  Bytes cert(static_cast<size_t>(c.GetSize()));
  ASSERT_EQ(c.Encode(cert.data()), 0);

  const int64_t now = platform::now_seconds();
  use_clock(now);
  TCrtVerify v;
  ASSERT_EQ(set_ca(v, der("ca.der")), 0);
  EXPECT_EQ(check(v, cert), 0);
  const int64_t y2055 = *asn1_time_to_time64("20550601000000Z");
  g_now = y2055;
  EXPECT_EQ(check(v, cert), 0);  // the CA is still held; only the certificate's dates count here
  g_now = *asn1_time_to_time64("20600102000000Z");
  EXPECT_EQ(check(v, cert), kExtVrfCertValidity);
  g_now = *asn1_time_to_time64("19981231000000Z");
  EXPECT_EQ(check(v, cert), kExtVrfCertValidity);
}

}  // namespace
}  // namespace quenby
