// The test PKI as its users see it: every product parses with openssl,
// is signed by the CA key through the provider, and sits in its party's
// container with the CA certificate.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "csp/gost_crypto.h"
#include "platform/csp_interface.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using softcsp::Bytes;

namespace {

// One line of index.txt: five fields split at white space, in this order. SetUp reads them by
// position, so a field that is empty or holds a space would shift the ones after it.
struct Product {
  std::string file, kind, party, key_kind, serial;
};

class TestPki : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing_support::TempDir;
    fs::path bin = testing_support::app_dir().parent_path() / "bin";
    testing_support::ScopedEnv tool("CSP_TOOL", (bin / "csp-tool").string());
    std::string out;
    rc_ = testing_support::run_program({(bin / "test-pki").string(), (dir_->path() / "pki").string()}, &out, 800);
    output_ = out;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // The result of the suite set-up is asserted here, so each test fails with the script's own
  // output instead of on a file it cannot find.
  void SetUp() override {
    ASSERT_EQ(rc_, 0) << output_;
    std::istringstream index(testing_support::read_file(pki() / "index.txt"));
    // The loop ends at the first line that does not give all five fields.
    for (Product p; index >> p.file >> p.kind >> p.party >> p.key_kind >> p.serial;) products_.push_back(p);
    ASSERT_FALSE(products_.empty());
  }
  static fs::path pki() { return dir_->path() / "pki"; }
  static Bytes der(const std::string& file) {
    std::string s = testing_support::read_file(pki() / file);
    return Bytes(s.begin(), s.end());
  }
  // The first element inside the outer SEQUENCE (the TBS), and the signature bits.
  static bool split(const Bytes& d, Bytes& tbs, Bytes& sig) {
    // Reads the tag and length at `at`; returns the header size and puts the content size in
    // `len`. Zero means fewer than two bytes are left. In the long form 30 82 01 2C, k is 2, so
    // the length is 0x012C = 300 and the header takes 4 bytes.
    auto element = [&](size_t at, size_t& len) -> size_t {
      if (at + 2 > d.size()) return 0;
      size_t n = d[at + 1], head = 2;
      if (n & 0x80) {
        size_t k = n & 0x7F;
        n = 0;
        for (size_t i = 0; i < k; ++i) n = n << 8 | d[at + 2 + i];
        head += k;
      }
      len = n;
      return head;
    };
    size_t outer_len = 0, outer_head = element(0, outer_len);
    size_t tbs_len = 0, tbs_head = element(outer_head, tbs_len);
    if (!outer_head || !tbs_head) return false;
    // The TBS keeps its own tag and length, because the signature is made over the whole encoded
    // element.
    tbs.assign(d.begin() + outer_head, d.begin() + outer_head + tbs_head + tbs_len);
    // The signature is the last field of both a certificate and a CRL, so its 64 bytes end the
    // file.
    sig.assign(d.end() - 64, d.end());
    return true;
  }

  static testing_support::TempDir* dir_;
  static int rc_;
  static std::string output_;
  std::vector<Product> products_;
  // Initialised with each fixture object, which is after SetUpTestSuite has set dir_; pki()
  // dereferences that pointer.
  testing_support::ScopedEnv root_{CSP_ROOT_ENV, (pki() / "containers").string()};
};

testing_support::TempDir* TestPki::dir_ = nullptr;
int TestPki::rc_ = -1;
std::string TestPki::output_;

TEST_F(TestPki, EveryProductParsesWithOpenSsl) {
  for (const Product& p : products_) {
    std::string out;
    std::string cmd = p.kind == "crl" ? "crl" : "x509";
    EXPECT_EQ(testing_support::run_program(
                  {"openssl", cmd, "-inform", "DER", "-in", (pki() / p.file).string(), "-text", "-noout"}, &out),
              0)
        << p.file << ": " << out;
  }
}

TEST_F(TestPki, ProductsAreSignedByTheCaKeyAndCarryItsKeyIdentifiers) {
  Bytes ca = der("ca.der");
  // d2i_X509 moves the pointer it is given, so it gets a copy and the buffer's start stays known.
  const unsigned char* q = ca.data();
  std::unique_ptr<X509, decltype(&X509_free)> ca_cert(d2i_X509(nullptr, &q, static_cast<long>(ca.size())), X509_free);
  ASSERT_TRUE(ca_cert);
  const unsigned char* bits = nullptr;
  int bits_len = 0;
  // The key bits point into ca_cert and are not freed here; the certificate must outlive their
  // use.
  ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, &bits, &bits_len, nullptr, X509_get_X509_PUBKEY(ca_cert.get())), 1);
  std::optional<softcsp::Point> ca_key = softcsp::parse_public_blob({bits, static_cast<size_t>(bits_len)});
  ASSERT_TRUE(ca_key);
  const ASN1_OCTET_STRING* ca_ski = X509_get0_subject_key_id(ca_cert.get());
  ASSERT_TRUE(ca_ski);

  for (const Product& p : products_) {
    Bytes d = der(p.file), tbs, sig;
    ASSERT_TRUE(split(d, tbs, sig)) << p.file;
    softcsp::Signature s{};
    std::copy(sig.begin(), sig.end(), s.begin());
    EXPECT_TRUE(softcsp::ec_verify(*ca_key, softcsp::streebog256(tbs), s)) << p.file;
    // A CRL has no more to check; what follows reads certificate fields.
    if (p.kind != "certificate") continue;
    const unsigned char* c = d.data();
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &c, static_cast<long>(d.size())), X509_free);
    ASSERT_TRUE(cert) << p.file;
    // The serial goes through a BIGNUM to hex and is compared as bytes, since BN_bn2hex writes
    // upper-case digits.
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
    char* hex = BN_bn2hex(bn);
    EXPECT_EQ(softcsp::from_hex(hex), softcsp::from_hex(p.serial)) << "serial = key identifier: " << p.file;
    OPENSSL_free(hex);
    BN_free(bn);
    // This party's certificates must have no extensions at all, so there are no identifiers to
    // compare.
    if (p.party == "noext") {
      EXPECT_EQ(X509_get_ext_count(cert.get()), 0) << p.file;
      continue;
    }
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert.get());
    const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(cert.get());
    ASSERT_TRUE(ski && aki) << p.file;
    EXPECT_EQ(softcsp::to_hex({ASN1_STRING_get0_data(ski), static_cast<size_t>(ASN1_STRING_length(ski))}), p.serial);
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(aki, ca_ski), 0) << p.file;
  }
}

TEST_F(TestPki, ContainersHoldTheCertificatesAndTheCa) {
  csp_prov_t prov = 0;
  ASSERT_TRUE(CPAcquireContext(&prov, "profile://alice", 0, nullptr));
  Bytes ca = der("ca.der");
  for (uint32_t spec : {CSP_AT_SIGNATURE, CSP_AT_KEYEXCHANGE}) {
    csp_key_t key = 0;
    ASSERT_TRUE(CPGetUserKey(prov, spec, &key));
    Bytes cert(8192), ca_back(8192);
    // Each length is the buffer's capacity going in and the size of the value coming out, hence
    // the resize before comparing.
    uint32_t len = 8192, ca_len = 8192;
    ASSERT_TRUE(CPGetKeyParam(prov, key, CSP_KP_CERTIFICATE, cert.data(), &len, 0));
    cert.resize(len);
    EXPECT_EQ(cert, der(spec == CSP_AT_SIGNATURE ? "alice-sig.der" : "alice-exch.der"));
    ASSERT_TRUE(CPGetKeyParam(prov, key, CSP_KP_CA_CERTIFICATE, ca_back.data(), &ca_len, 0));
    ca_back.resize(ca_len);
    EXPECT_EQ(ca_back, ca);
    char subject[4096];
    // Set again because the certificate call left its own length here.
    len = sizeof subject;
    ASSERT_TRUE(CPGetKeyParam(prov, key, CSP_KP_SUBJECT, reinterpret_cast<uint8_t*>(subject), &len, 0));
    // The name is in Windows-1251, one byte for each Cyrillic letter.
    EXPECT_STREQ(subject, "C=RU;O=Test Network;CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0");
  }
  CPReleaseContext(prov, 0);
}

TEST_F(TestPki, CrlsHoldTheirVariants) {
  std::map<std::string, std::string> serial;
  // A party can have a certificate for each of its two keys; the CRL entries are looked up by the
  // signature one.
  for (const Product& p : products_)
    if (p.key_kind == "signature") serial[p.party] = p.serial;
  // Null when the file does not parse. The CRL owns its data, so the local buffer may go at the
  // return.
  auto load = [&](const std::string& file) {
    Bytes d = der(file);
    const unsigned char* c = d.data();
    return std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)>(d2i_X509_CRL(nullptr, &c, static_cast<long>(d.size())),
                                                               X509_CRL_free);
  };
  auto crl = load("crl.der");
  ASSERT_TRUE(crl);
  STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
  ASSERT_EQ(sk_X509_REVOKED_num(revoked), 3);
  std::map<std::string, int> reasons;
  for (int i = 0; i < 3; ++i) {
    X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_REVOKED_get0_serialNumber(r), nullptr);
    char* hex = BN_bn2hex(bn);
    // Decoding and encoding again gives the digits the same form as the index, so the text can
    // serve as a map key.
    std::string s = softcsp::to_hex(*softcsp::from_hex(hex));
    OPENSSL_free(hex);
    BN_free(bn);
    int crit = 0;
    ASN1_ENUMERATED* reason =
        static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(r, NID_crl_reason, &crit, nullptr));
    // -1 stands for "no reason extension"; 0 would not do, as it is a real reason code.
    reasons[s] = reason ? static_cast<int>(ASN1_ENUMERATED_get(reason)) : -1;
    EXPECT_EQ(X509_REVOKED_get_ext_count(r), reason ? 1 : 0);
    ASN1_ENUMERATED_free(reason);
  }
  // In RFC 5280, 1 is keyCompromise and 8 removeFromCRL. A party or serial that is absent yields 0
  // from the map, which matches none of the three expected values.
  EXPECT_EQ(reasons[serial["revoked"]], 1);
  EXPECT_EQ(reasons[serial["removed"]], 8);
  EXPECT_EQ(reasons[serial["noreason"]], -1);
  // X509_cmp_current_time is positive for a later time, negative for an earlier one and 0 on
  // error, so an unreadable date fails here and below.
  EXPECT_GT(X509_cmp_current_time(X509_CRL_get0_nextUpdate(crl.get())), 0);

  auto empty = load("crl-empty.der");
  ASSERT_TRUE(empty);
  // Null means the optional list is left out of the CRL, not present with no entries.
  EXPECT_EQ(X509_CRL_get_REVOKED(empty.get()), nullptr);
  auto expired = load("crl-expired.der");
  ASSERT_TRUE(expired);
  EXPECT_LT(X509_cmp_current_time(X509_CRL_get0_nextUpdate(expired.get())), 0);
}

}  // namespace
