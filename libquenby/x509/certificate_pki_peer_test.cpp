// Every certificate of the test PKI (tools/test-pki, signed through the
// software provider) read by TCertificate and TExtensions and by OpenSSL's
// own X.509 decoder: both see the same fields.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "x509/certificate.h"
#include "x509/extensions.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

namespace ts = testing_support;
using Bytes = std::vector<std::uint8_t>;

// Has the test-pki program build a whole PKI once per suite, then walks its index.txt and decodes
// each certificate listed there twice, with TCertificate and TExtensions and with OpenSSL's X509
// functions. Fields are compared as octets, dotted OIDs or numbers, and the small helpers turn
// OpenSSL's objects into those forms. SetUp demands that the program succeeded before a test body
// runs. Counters kept during the walk prove at the end that the PKI held enough certificates of
// the needed kinds.
std::string oid_of(const ASN1_OBJECT* obj) {
  char text[128];
  // The last argument asks for the dotted form even where OpenSSL knows a name, since the library
  // returns dotted OIDs.
  OBJ_obj2txt(text, sizeof text, obj, 1);
  return text;
}

// Stops at one octet, so zero stays 00 and two encodings of the same number compare equal.
Bytes stripped(Bytes b) {
  while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
  return b;
}

// An INTEGER as asn1_get gives it, back to big-endian octets.
Bytes integer_octets(const std::uint8_t* p, int length) {
  Bytes out;
  // Length 4 means a native integer, which the shifts write out highest octet first: 0x0102
  // becomes 00 00 01 02 and, once stripped, 01 02. Other lengths already are big-endian octets.
  if (length == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  } else {
    out.assign(p, p + length);
  }
  return stripped(out);
}

Bytes name_der(const X509_NAME* name) {
  // With a null pointer i2d allocates the buffer itself, so it is freed here after copying. An
  // error gives a negative size, which max turns into an empty result.
  unsigned char* out = nullptr;
  const int n = i2d_X509_NAME(name, &out);
  Bytes b(out, out + std::max(n, 0));
  OPENSSL_free(out);
  return b;
}

class TestPkiCertificates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ts::TempDir>();
    const auto bin = ts::app_dir().parent_path() / "bin";
    // Sets the variable for the child process, so the object has to live until run_program
    // returns.
    ts::ScopedEnv tool("CSP_TOOL", (bin / "csp-tool").string());
    rc_ = ts::run_program({(bin / "test-pki").string(), (dir_->path() / "pki").string()}, &output_, 300);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  // rc_ starts at -1, so only a finished, successful run lets the tests begin; otherwise the
  // program's output is shown.
  void SetUp() override { ASSERT_EQ(rc_, 0) << output_; }

  static inline std::unique_ptr<ts::TempDir> dir_;
  static inline int rc_ = -1;
  static inline std::string output_;
};

TEST_F(TestPkiCertificates, FieldsAgreeWithOpenssl) {
  std::istringstream index(ts::read_file(dir_->path() / "pki" / "index.txt"));
  int certificates = 0, with_policies = 0, without_extensions = 0;
  // Reads five words per entry and ends at the first incomplete one. Entries of another kind are
  // skipped before anything is counted.
  for (std::string file, kind, party, key_kind, serial; index >> file >> kind >> party >> key_kind >> serial;) {
    if (kind != "certificate") continue;
    SCOPED_TRACE(file);
    ++certificates;
    const std::string s = ts::read_file(dir_->path() / "pki" / file);
    const Bytes der(s.begin(), s.end());
    // d2i_X509 moves the pointer it is given past the certificate, hence a separate variable.
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> x(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    ASSERT_TRUE(x);
    TCertificate c;
    ASSERT_EQ(c.Parse(der.data(), static_cast<int>(der.size())), 0);

    int version = -1;
    ASSERT_EQ(c.GetVersion(&version), 0);
    // Both sides count from zero: version 3 is 2.
    EXPECT_EQ(version, X509_get_version(x.get()));

    const std::uint8_t* value;
    int length;
    ASSERT_EQ(c.GetSerialNumber(&value, &length), 0);
    // The get0 functions here return pointers owned by x, so nothing is freed and x must outlive
    // their use.
    const ASN1_INTEGER* sn = X509_get0_serialNumber(x.get());
    EXPECT_EQ(integer_octets(value, length), stripped(Bytes(sn->data, sn->data + sn->length)));

    const char* oid_text;
    ASSERT_EQ(c.GetSignatureAlgorithm(&oid_text), 0);
    const ASN1_OBJECT* tbs_alg;
    X509_ALGOR_get0(&tbs_alg, nullptr, nullptr, X509_get0_tbs_sigalg(x.get()));
    EXPECT_EQ(oid_text, oid_of(tbs_alg));

    Bytes issuer(static_cast<size_t>(c.GetIssuerSize())), subject(static_cast<size_t>(c.GetSubjectSize()));
    ASSERT_EQ(c.GetIssuer(issuer.data()), 0);
    ASSERT_EQ(c.GetSubject(subject.data()), 0);
    EXPECT_EQ(issuer, name_der(X509_get_issuer_name(x.get())));
    EXPECT_EQ(subject, name_der(X509_get_subject_name(x.get())));

    const char *from, *to;
    ASSERT_EQ(c.GetValidity(&from, &to), 0);
    // GetValidity returns the time as stored in the certificate, not the four-digit-year text of
    // GetValidityText, so it can be held against OpenSSL's raw string.
    EXPECT_STREQ(from, reinterpret_cast<const char*>(ASN1_STRING_get0_data(X509_get0_notBefore(x.get()))));
    EXPECT_STREQ(to, reinterpret_cast<const char*>(ASN1_STRING_get0_data(X509_get0_notAfter(x.get()))));

    ASSERT_EQ(c.GetPublicKey(&oid_text, &value, &length), 0);
    const ASN1_OBJECT* key_alg;
    X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&key_alg), nullptr, nullptr, nullptr,
                           X509_get_X509_PUBKEY(x.get()));
    EXPECT_EQ(oid_text, oid_of(key_alg));
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x.get());
    EXPECT_EQ(Bytes(value, value + length), Bytes(key->data, key->data + key->length));

    const ASN1_BIT_STRING* sig;
    X509_get0_signature(&sig, nullptr, x.get());
    ASSERT_EQ(c.GetSignatureValue(&value, &length), 0);
    EXPECT_EQ(Bytes(value, value + length), Bytes(sig->data, sig->data + sig->length));

    EXPECT_EQ(c.GetExtensionsSize() > 0, X509_get_ext_count(x.get()) > 0);
    // A certificate without extensions is done here; everything below needs a parsed TExtensions.
    if (c.GetExtensionsSize() == 0) {
      ++without_extensions;
      continue;
    }
    Bytes ext_der(static_cast<size_t>(c.GetExtensionsSize()));
    ASSERT_EQ(c.GetExtensions(ext_der.data()), 0);
    TExtensions e;
    ASSERT_EQ(e.Parse(ext_der.data(), static_cast<int>(ext_der.size())), 0);
    const char* const* list;
    int count;
    ASSERT_EQ(e.GetExtensionOids(&list, &count), 0);
    // Must stop the test on a mismatch, because the loop uses count to index both lists. It also
    // requires the library to keep the extensions in certificate order.
    ASSERT_EQ(count, X509_get_ext_count(x.get()));
    for (int i = 0; i < count; ++i) {
      X509_EXTENSION* ext = X509_get_ext(x.get(), i);
      EXPECT_EQ(list[i], oid_of(X509_EXTENSION_get_object(ext)));
      EXPECT_EQ(e.IsCritical(list[i]), X509_EXTENSION_get_critical(ext) != 0) << list[i];
    }

    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x.get())) {
      Bytes ours(static_cast<size_t>(e.GetSubjectKeyIdSize()));
      ASSERT_EQ(e.GetSubjectKeyId(ours.data()), 0);
      EXPECT_EQ(ours, Bytes(ski->data, ski->data + ski->length));
    } else {
      // -2 is the reader's answer for an absent extension, again for the policies below.
      EXPECT_EQ(e.GetSubjectKeyIdSize(), -2);
    }
    if (const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(x.get())) {
      Bytes ours(static_cast<size_t>(e.GetAuthorityKeyIdSize(0)));
      ASSERT_EQ(e.GetAuthorityKeyId(0, ours.data()), 0);
      EXPECT_EQ(ours, Bytes(aki->data, aki->data + aki->length));
    }
    // Tested apart from the key identifier, as an authority key identifier may carry either one
    // without the other.
    if (const ASN1_INTEGER* aki_serial = X509_get0_authority_serial(x.get())) {
      const int n = e.GetAuthorityKeyIdSize(2);
      ASSERT_GT(n, 0);
      Bytes ours(static_cast<size_t>(n));
      ASSERT_EQ(e.GetAuthorityKeyId(2, ours.data()), 0);
      EXPECT_EQ(integer_octets(ours.data(), n), stripped(Bytes(aki_serial->data, aki_serial->data + aki_serial->length)));
    }

    const std::uint32_t flags = X509_get_extension_flags(x.get());
    if (flags & EXFLAG_KUSAGE) {
      std::uint8_t usage[4];
      ASSERT_EQ(e.GetKeyUsage(usage), 0);
      const std::uint32_t ku = X509_get_key_usage(x.get());
      // OpenSSL packs both octets of the BIT STRING into one number, the first in the low eight
      // bits: digitalSignature is 0x80 and lands in usage[0], decipherOnly is 0x8000 and makes
      // usage[1] 0x80.
      EXPECT_EQ(usage[0], ku & 0xFF);
      EXPECT_EQ(usage[1], (ku >> 8) & 0xFF);
    }
    if (flags & EXFLAG_BCONS) {
      int ca = -1, path_length = -7;
      const int r = e.GetBasicConstraints(&ca, &path_length);
      EXPECT_TRUE(r == 0 || r == -3) << r;  // -3: the empty SEQUENCE of CA:FALSE
      EXPECT_EQ(ca == 1, (flags & EXFLAG_CA) != 0);
      // Both sides give -1 when no path length is present.
      EXPECT_EQ(path_length, X509_get_pathlen(x.get()));
    }
    // X509_get_ext_d2i returns a new object, unlike the get0 calls above, so it needs an owner. It
    // is null when the extension is absent.
    std::unique_ptr<CERTIFICATEPOLICIES, decltype(&CERTIFICATEPOLICIES_free)> policies(
        static_cast<CERTIFICATEPOLICIES*>(X509_get_ext_d2i(x.get(), NID_certificate_policies, nullptr, nullptr)),
        CERTIFICATEPOLICIES_free);
    if (policies) {
      ++with_policies;
      ASSERT_EQ(e.GetCertificatePolicies(&list, &count), 0);
      ASSERT_EQ(count, sk_POLICYINFO_num(policies.get()));
      for (int i = 0; i < count; ++i) EXPECT_EQ(list[i], oid_of(sk_POLICYINFO_value(policies.get(), i)->policyid));
    } else {
      EXPECT_EQ(e.GetCertificatePolicies(&list, &count), -2);
    }
    std::unique_ptr<EXTENDED_KEY_USAGE, decltype(&EXTENDED_KEY_USAGE_free)> eku(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x.get(), NID_ext_key_usage, nullptr, nullptr)),
        EXTENDED_KEY_USAGE_free);
    if (eku) {
      ASSERT_EQ(e.GetExtKeyUsage(&list, &count), 0);
      ASSERT_EQ(count, sk_ASN1_OBJECT_num(eku.get()));
      for (int i = 0; i < count; ++i) EXPECT_EQ(list[i], oid_of(sk_ASN1_OBJECT_value(eku.get(), i)));
    }
  }
  // Without these counts an empty index, or one lacking certificates with policies or without
  // extensions, would pass with those branches never run.
  EXPECT_GT(certificates, 10);
  EXPECT_GT(with_policies, 0);
  EXPECT_GT(without_extensions, 0);
}

}  // namespace
}  // namespace quenby
