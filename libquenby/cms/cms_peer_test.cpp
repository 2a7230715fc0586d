// CMS messages made by the openssl command line with the GOST engine, read
// by TCMS and checked against `openssl cms -cmsout -print`; and messages
// built by TCMS, printed by openssl and read back by TCMS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "x509/certificate.h"
#include "cms/cms.h"
#include "asn1/der_builder_testing.h"
#include "x509/pkcs_attributes.h"
#include "platform/testing/test_support.h"

namespace quenby {
namespace {

namespace ts = testing_support;
using namespace testder;

// One line of openssl's structure print: its indentation, key, the text
// after the colon, and the octets of a hex dump that follows it.
struct PrintLine {
  size_t indent;
  std::string key, value;
  Bytes dump;
};

// Turns each "key: value" line into an entry and appends hex dump rows to the entry before them.
// Dump rows are tried first because their text column may hold a colon, which the key pattern
// would also match. Other lines are dropped.
std::vector<PrintLine> parse_print(const std::string& text) {
  std::vector<PrintLine> out;
  static const std::regex dump(R"(^\s+[0-9a-f]{4} - (.*)$)");
  static const std::regex line(R"(^(\s*)([^:]+):\s?(.*)$)");
  static const std::regex nested(R"(^\s*\d+:d=\d+)");  // asn1parse lines of a printed parameter
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (std::regex_match(l, m, dump) && !out.empty()) {
      // Sixteen octets take 47 characters: 32 digits and 15 separators. Cutting there drops the
      // text column. The step of 3 passes over the separator whether it is a space or a dash, and
      // a blank where a digit is due ends a short last row.
      const std::string hex = m[1].str().substr(0, 47);
      for (size_t i = 0; i + 1 < hex.size(); i += 3) {
        if (hex[i] == ' ') break;
        out.back().dump.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      }
    } else if (std::regex_search(l, nested)) {
      // These lines also contain a colon, so without this branch "0:d=0 ..." would become an entry
      // with the key "0" and could upset the indentation that section relies on.
      continue;
    } else if (std::regex_match(l, m, line)) {
      out.push_back({static_cast<size_t>(m[1].length()), m[2].str(), m[3].str(), {}});
    }
  }
  return out;
}

// The dotted OID in parentheses at the end of a printed value.
std::string oid_in(const std::string& value) {
  // For "pkcs7-data (1.2.840.113549.1.7.1)" the size is 33 and the parenthesis is at 11, so 33 -
  // 11 - 2 = 20 characters are taken, leaving out the closing one. A value without a parenthesis
  // comes back whole.
  const auto open = value.rfind('(');
  return open == std::string::npos ? value : value.substr(open + 1, value.size() - open - 2);
}

// Formats a big-endian number as openssl prints a serial: 00 B1 02 gives "0xB102".
std::string hex_of(const std::uint8_t* v, int len) {
  std::string s;
  char b[3];
  bool lead = true;
  for (int i = 0; i < len; ++i) {
    // The last octet is kept even when it is zero, so the number zero gives "0x00" and not a bare
    // "0x".
    if (lead && v[i] == 0 && i + 1 < len) continue;  // openssl prints the number without leading zeros
    lead = false;
    std::snprintf(b, sizeof b, "%02X", v[i]);
    s += b;
  }
  return "0x" + s;
}

// Lines below the first line with `key`, up to the next line that is not
// indented deeper.
std::vector<PrintLine> section(const std::vector<PrintLine>& all, const std::string& key, size_t from = 0) {
  // Only the first match at or after `from` counts. A missing key and a key with nothing below it
  // both give an empty result, so callers have to check that they got what they expect.
  for (size_t i = from; i < all.size(); ++i) {
    if (all[i].key != key) continue;
    std::vector<PrintLine> out;
    for (size_t j = i + 1; j < all.size() && all[j].indent > all[i].indent; ++j) out.push_back(all[j]);
    return out;
  }
  return {};
}

// Keeps print order, which the tests use to pair entries by index. The pointers refer into
// `lines`, so that vector must outlive the result.
std::vector<const PrintLine*> all_of(const std::vector<PrintLine>& lines, const std::string& key) {
  std::vector<const PrintLine*> out;
  for (const auto& l : lines)
    if (l.key == key) out.push_back(&l);
  return out;
}

// The openssl fixtures are made once for the suite and shared by its tests through static members,
// since gtest builds a new fixture object for each test. Tests read them by file name and add
// their own built messages to the same directory.
class CmsOpenssl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaving dir_ null is how SetUp learns that openssl is absent, as opposed to present but
    // failing.
    if (!ts::have_program("openssl")) return;
    dir_ = std::make_unique<ts::TempDir>();
    ok_ = true;
    // Each certificate is self-signed with its own CN, so the issuer Names of the two differ.
    // Comparing issuers therefore tells alice from bob.
    for (const char* who : {"alice", "bob"}) {
      run({"openssl", "req", "-x509", "-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes",
           "-keyout", path(std::string(who) + ".key"), "-out", path(std::string(who) + ".pem"), "-days", "30", "-subj",
           std::string("/C=RU/O=Org/CN=") + who});
      // The library calls in these tests are given DER, while the openssl commands below take the
      // PEM files.
      run({"openssl", "x509", "-in", path(std::string(who) + ".pem"), "-outform", "DER", "-out",
           path(std::string(who) + ".der")});
    }
    ts::write_file(*dir_ / "data.txt", "The content of the message.\n");
    const std::string data = path("data.txt");
    // Two signers, so that the per-signer indexing is exercised. -nodetach embeds the content, and
    // -binary keeps openssl from translating its line ends.
    run({"openssl", "cms", "-sign", "-engine", "gost", "-md", "md_gost12_256", "-signer", path("alice.pem"), "-inkey",
         path("alice.key"), "-signer", path("bob.pem"), "-inkey", path("bob.key"), "-in", data, "-binary", "-nodetach",
         "-outform", "DER", "-out", path("signed.der")});
    // The counterpart of signed.der: -keyid names the signer by subject key identifier, and
    // without -nodetach the content is left out, so its print shows eContent as absent.
    run({"openssl", "cms", "-sign", "-engine", "gost", "-md", "md_gost12_256", "-keyid", "-signer", path("bob.pem"),
         "-inkey", path("bob.key"), "-in", data, "-binary", "-outform", "DER", "-out", path("detached.der")});
    // One recipient, identified by issuer and serial number. The next command makes two recipients
    // identified by key identifier, and EnvelopedDataFromOpenssl relies on this difference.
    run({"openssl", "cms", "-encrypt", "-engine", "gost", "-kuznyechik-ctr-acpkm", "-in", data, "-binary", "-outform",
         "DER", "-out", path("enveloped.der"), path("alice.pem")});
    run({"openssl", "cms", "-encrypt", "-engine", "gost", "-kuznyechik-ctr-acpkm", "-keyid", "-in", data, "-binary",
         "-outform", "DER", "-out", path("enveloped_keyid.der"), path("alice.pem"), path("bob.pem")});
    run({"openssl", "cms", "-data_create", "-in", data, "-binary", "-outform", "DER", "-out", path("data.der")});
    run({"openssl", "cms", "-digest_create", "-engine", "gost", "-md", "md_gost12_256", "-in", data, "-binary",
         "-outform", "DER", "-out", path("digested.der")});
    // The key only lets openssl produce a ciphertext. The tests compare encrypted octets and never
    // decrypt them.
    run({"openssl", "cms", "-EncryptedData_encrypt", "-aes-128-cbc", "-secretkey", "00CF3BA3E3CC6CC2887CA4115725F521",
         "-in", data, "-binary", "-outform", "DER", "-out", path("encrypted.der")});
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!dir_) QUENBY_PEER_MISSING() << "openssl is not installed";
    // A fatal failure here keeps the test body from running on incomplete fixtures.
    ASSERT_TRUE(ok_) << "openssl could not make the fixtures:\n" << log_;
  }

  // A failed command clears ok_ and adds its output to log_, but later commands still run, so
  // SetUp can show every failure together.
  static void run(const std::vector<std::string>& argv) {
    std::string out;
    if (ts::run_program(argv, &out, 120) != 0) {
      ok_ = false;
      log_ += out;
    }
  }
  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static Bytes file(const std::string& name) {
    const std::string s = ts::read_file(*dir_ / name);
    return Bytes(s.begin(), s.end());
  }
  // Has openssl print a message and parses the text. A nonzero exit is recorded as a test failure
  // but does not stop the caller, which still gets whatever lines were parsed.
  static std::vector<PrintLine> print(const std::string& name, int* rc = nullptr) {
    std::string out;
    const int r = ts::run_program({"openssl", "cms", "-cmsout", "-print", "-engine", "gost", "-inform", "DER", "-in",
                                   path(name)},
                                  &out, 60);
    if (rc) *rc = r;
    EXPECT_EQ(r, 0) << out;
    return parse_print(out);
  }
  static void write(const std::string& name, const Bytes& der) {
    ts::write_file(*dir_ / name, std::string(der.begin(), der.end()));
  }

  // Null until SetUpTestSuite has found openssl. The helpers that build paths dereference it, so
  // they may run only after that.
  static inline std::unique_ptr<ts::TempDir> dir_;
  static inline bool ok_ = false;
  static inline std::string log_;
};

// Passes on the result of Parse, which the tests compare with a kCms type on success or with a
// negative code on refusal.
int parse(TCMS& c, const Bytes& der) { return c.Parse(der.data(), static_cast<int>(der.size())); }

// Signers, content and certificates of a SignedData against openssl's print.
void expect_signed_data_matches(TCMS& c, const std::vector<PrintLine>& p) {
  // Certificates and signers print versions of their own further down; the first one belongs to
  // the SignedData itself.
  EXPECT_EQ(c.GetVersion(), std::stoi(all_of(p, "version")[0]->value));
  EXPECT_EQ(c.GetContentType(), oid_in(all_of(p, "eContentType")[0]->value));
  const std::uint8_t* v;
  int len;
  const auto econtent = all_of(p, "eContent")[0];
  if (econtent->value == "<ABSENT>") {
    // Absent content is reported by the return value 1, distinct from the 0 of a successful read,
    // so v and len are not used on this path.
    EXPECT_EQ(c.GetContent(&v, &len), 1);
  } else {
    ASSERT_EQ(c.GetContent(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), econtent->dump);
  }
  // Certificates: one per "d.certificate", in order, with the printed serials.
  const auto certs = section(p, "certificates");
  // Taken from the certificates section only, because signers identified by issuer and serial
  // print a serialNumber as well.
  const auto cert_serials = all_of(certs, "serialNumber");
  ASSERT_EQ(c.GetCertificateCount(0), static_cast<int>(all_of(certs, "d.certificate").size()));
  for (int j = 0; j < c.GetCertificateCount(0); ++j) {
    Bytes der(static_cast<size_t>(c.GetCertificateSize(0, j)));
    ASSERT_EQ(c.GetCertificate(0, j, der.data()), 0);
    TCertificate cert;
    ASSERT_EQ(cert.Parse(der.data(), static_cast<int>(der.size())), 0);
    ASSERT_EQ(cert.GetSerialNumber(&v, &len), 0);
    EXPECT_EQ(hex_of(v, len), cert_serials[j]->value);
  }
  EXPECT_FALSE(c.HasCertificates(1));

  const auto signers = section(p, "signerInfos");
  const auto versions = all_of(signers, "version");
  ASSERT_EQ(c.GetSignerCount(), static_cast<int>(versions.size()));
  const auto serials = all_of(signers, "serialNumber");
  const auto key_ids = all_of(signers, "d.subjectKeyIdentifier");
  // Each signer contributes two entries, so signer i owns entries 2i and 2i + 1: signer 1 reads
  // entries 2 and 3.
  const auto algorithms = all_of(signers, "algorithm");  // digest, signature per signer
  const auto signatures = all_of(signers, "signature");
  // Each list holds only the signers identified that way, so i cannot index them. In the built
  // message signer 0 uses a serial and signer 1 a key identifier, and signer 1 must read key_ids
  // entry 0. Hence a separate cursor for each kind.
  size_t serial_at = 0, key_id_at = 0;
  for (int i = 0; i < c.GetSignerCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c.GetSignerVersion(i), std::stoi(versions[i]->value));
    if (c.GetSignerIdKind(i) == 0) {
      ASSERT_EQ(c.GetSignerSerial(i, &v, &len), 0);
      EXPECT_EQ(hex_of(v, len), serials.at(serial_at++)->value);
      // The issuer is the certificate's own issuer Name.
      Bytes issuer(static_cast<size_t>(c.GetSignerIssuerSize(i)));
      ASSERT_EQ(c.GetSignerIssuer(i, issuer.data()), 0);
      // The order of signers need not follow that of the certificates, so a match with any
      // certificate in the message is enough.
      bool found = false;
      for (int j = 0; j < c.GetCertificateCount(0); ++j) {
        Bytes der(static_cast<size_t>(c.GetCertificateSize(0, j)));
        c.GetCertificate(0, j, der.data());
        TCertificate cert;
        cert.Parse(der.data(), static_cast<int>(der.size()));
        Bytes cert_issuer(static_cast<size_t>(cert.GetIssuerSize()));
        cert.GetIssuer(cert_issuer.data());
        found = found || cert_issuer == issuer;
      }
      EXPECT_TRUE(found);
    } else {
      ASSERT_EQ(c.GetSignerIdKind(i), 1);
      ASSERT_EQ(c.GetSignerKeyId(i, &v, &len), 0);
      EXPECT_EQ(Bytes(v, v + len), key_ids.at(key_id_at++)->dump);
    }
    const char *digest, *sig;
    ASSERT_EQ(c.GetSignerAlgorithms(i, &digest, &sig, &v, &len), 0);
    EXPECT_EQ(digest, oid_in(algorithms.at(2 * i)->value));
    EXPECT_EQ(sig, oid_in(algorithms.at(2 * i + 1)->value));
    EXPECT_EQ(Bytes(v, v + len), signatures.at(i)->dump);
    // The signed attributes carry the printed types.
    ASSERT_TRUE(c.HasSignerAttributes(i, 0));
    EXPECT_FALSE(c.HasSignerAttributes(i, 1));
    Bytes attrs(static_cast<size_t>(c.GetSignerAttributesSize(i, 0)));
    ASSERT_EQ(c.GetSignerAttributes(i, 0, attrs.data()), 0);
    TPkcsAttributes a;
    ASSERT_EQ(a.Parse(attrs.data(), static_cast<int>(attrs.size())), 0);
    // Finds the signedAttrs heading of signer i. `seen` advances only on a heading, thanks to the
    // short-circuit: for i = 1 the first compares 0 with 1, the second compares 1 with 1 and
    // breaks with `from` on it.
    size_t from = 0;
    for (int seen = 0; from < signers.size(); ++from)
      if (signers[from].key == "signedAttrs" && seen++ == i) break;
    const auto attr_lines = section(signers, "signedAttrs", from);
    const auto objects = all_of(attr_lines, "object");
    // Without this check a missing section would leave the loop below with nothing to do, and the
    // test would pass unnoticed.
    EXPECT_FALSE(objects.empty());
    for (const auto* object : objects) EXPECT_TRUE(a.HasAttribute(oid_in(object->value).c_str())) << object->value;
  }
}

TEST_F(CmsOpenssl, SignedDataAgreesWithOpensslPrint) {
  for (const char* name : {"signed.der", "detached.der"}) {
    SCOPED_TRACE(name);
    TCMS c;
    ASSERT_EQ(parse(c, file(name)), kCmsSignedData);
    expect_signed_data_matches(c, print(name));
  }
}

// Runs the comparison for plain data, digested data and encrypted data, each with a fresh TCMS.
TEST_F(CmsOpenssl, OtherTypesAgreeWithOpensslPrint) {
  const std::uint8_t* v;
  int len;
  {
    TCMS c;
    ASSERT_EQ(parse(c, file("data.der")), kCmsData);
    ASSERT_EQ(c.GetContent(&v, &len), 0);
    // The printed lines are a temporary that lives to the end of the full expression, so the
    // pointer from all_of is still valid while the dump is compared.
    EXPECT_EQ(Bytes(v, v + len), all_of(print("data.der"), "d.data")[0]->dump);
  }
  {
    TCMS c;
    ASSERT_EQ(parse(c, file("digested.der")), kCmsDigestedData);
    const auto p = print("digested.der");
    EXPECT_EQ(c.GetVersion(), std::stoi(all_of(p, "version")[0]->value));
    EXPECT_EQ(c.GetDigestAlgorithm(), oid_in(all_of(p, "algorithm")[0]->value));
    EXPECT_EQ(c.GetContentType(), oid_in(all_of(p, "eContentType")[0]->value));
    ASSERT_EQ(c.GetContent(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), all_of(p, "eContent")[0]->dump);
    ASSERT_EQ(c.GetDigest(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), all_of(p, "digest")[0]->dump);
  }
  {
    TCMS c;
    ASSERT_EQ(parse(c, file("encrypted.der")), kCmsEncryptedData);
    const auto p = print("encrypted.der");
    EXPECT_EQ(c.GetVersion(), std::stoi(all_of(p, "version")[0]->value));
    // Entry 0 is the type of the outer message; entry 1 is the type of the content that was
    // encrypted.
    EXPECT_EQ(c.GetContentType(), oid_in(all_of(p, "contentType")[1]->value));
    EXPECT_EQ(c.GetContentEncryptionAlgorithm(), oid_in(all_of(p, "algorithm")[0]->value));
    ASSERT_EQ(c.GetContent(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), all_of(p, "encryptedContent")[0]->dump);
    EXPECT_FALSE(c.HasUnprotectedAttributes());
  }
}

// openssl carries GOST keys in key-transport RecipientInfos, which this
// library's messages never use: such a message is refused as a whole. The
// same message with each RecipientInfo in the library's own shape (the
// recipient identifier also standing for the originator) loads, and every
// value agrees with openssl's print of the original.
Bytes library_shape(const Bytes& openssl_der) {
  TASN1 t(0x30);
  EXPECT_EQ(asn1_parse(&t, openssl_der.data(), static_cast<int>(openssl_der.size()), ASN1_PATH_END), 0);
  int count = 0, ri_count = 0, tag = 0;
  // Path 1, 0 goes through the [0] wrapper to the EnvelopedData sequence. There element 0 is the
  // version and element 1 the set of RecipientInfos, since these messages carry no originator
  // information ahead of it.
  asn1_get(&t, nullptr, &count, nullptr, nullptr, 1, 0, ASN1_PATH_END);
  asn1_get(&t, nullptr, &ri_count, nullptr, nullptr, 1, 0, 1, ASN1_PATH_END);
  Bytes ris;
  for (int i = 0; i < ri_count; ++i) {
    // In a key-transport RecipientInfo, element 1 is the recipient identifier, 2 the key
    // encryption algorithm and 3 the encrypted key.
    const Bytes rid = t.Encoded(std::vector<int>{1, 0, 1, i, 1});
    asn1_get(&t, &tag, nullptr, nullptr, nullptr, 1, 0, 1, i, 1, ASN1_PATH_END);
    // A key identifier has tag 0x80 and gets an extra [0] wrapper here: 80 14 followed by 20
    // octets becomes A0 16 80 14 and the same octets. An issuer and serial number is a plain
    // sequence and goes in as it is.
    const Bytes our_rid = tag == 0x80 ? tlv(0xA0, rid) : rid;
    // The result is version 3, the identifier under [0] as originator, the algorithm, and a list
    // holding one pair of recipient identifier and encrypted key.
    const Bytes entry = seq({integer({3}), tlv(0xA0, rid), t.Encoded(std::vector<int>{1, 0, 1, i, 2}),
                             seq({seq({our_rid, t.Encoded(std::vector<int>{1, 0, 1, i, 3})})})});
    ris = cat({ris, entry});
  }
  Bytes content = cat({t.Encoded(std::vector<int>{1, 0, 0}), tlv(0x31, ris)});
  // Everything after the recipients is copied unchanged, so content type, algorithm and ciphertext
  // can still be compared with the print of the original.
  for (int k = 2; k < count; ++k) content = cat({content, t.Encoded(std::vector<int>{1, 0, k})});
  // The outer layers are built anew because the larger RecipientInfos change the enclosing
  // lengths.
  return seq({t.Encoded(std::vector<int>{0}), tlv(0xA0, tlv(0x30, content))});
}

TEST_F(CmsOpenssl, EnvelopedDataFromOpenssl) {
  for (const char* name : {"enveloped.der", "enveloped_keyid.der"}) {
    SCOPED_TRACE(name);
    TCMS refused;
    EXPECT_EQ(parse(refused, file(name)), -4);
    TCMS c;
    ASSERT_EQ(parse(c, library_shape(file(name))), kCmsEnvelopedData);
    const auto p = print(name);
    const std::uint8_t* v;
    int len;
    EXPECT_EQ(c.GetVersion(), std::stoi(all_of(p, "version")[0]->value));
    EXPECT_EQ(c.GetContentType(), oid_in(all_of(p, "contentType")[1]->value));
    // The key encryption algorithms of the recipients are printed earlier, so the last entry is
    // the one for the content.
    EXPECT_EQ(c.GetContentEncryptionAlgorithm(), oid_in(all_of(p, "algorithm").back()->value));
    ASSERT_EQ(c.GetContent(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), all_of(p, "encryptedContent")[0]->dump);
    EXPECT_FALSE(c.HasUnprotectedAttributes());
    EXPECT_FALSE(c.HasCertificates(0));

    const auto ktris = all_of(p, "d.ktri");
    ASSERT_EQ(c.GetRecipientCount(), static_cast<int>(ktris.size()));
    const auto keys = all_of(p, "encryptedKey");
    const auto serials = all_of(p, "serialNumber");
    const auto key_ids = all_of(p, "d.subjectKeyIdentifier");
    for (int i = 0; i < c.GetRecipientCount(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(c.GetEncryptedKeyCount(i), 1);
      ASSERT_EQ(c.GetEncryptedKey(i, 0, &v, &len), 0);
      EXPECT_EQ(Bytes(v, v + len), keys.at(i)->dump);
      // No printed key identifier means this is enveloped.der, whose only recipient is alice. That
      // is why her certificate supplies the expected issuer below.
      if (key_ids.empty()) {
        EXPECT_EQ(c.GetRecipientIdKind(i, 0), 0);
        EXPECT_EQ(c.GetOriginatorKind(i), 0);
        ASSERT_EQ(c.GetRecipientSerial(i, 0, &v, &len), 0);
        EXPECT_EQ(hex_of(v, len), serials.at(i)->value);
        ASSERT_EQ(c.GetOriginatorSerial(i, &v, &len), 0);
        EXPECT_EQ(hex_of(v, len), serials.at(i)->value);
        const Bytes cert = file("alice.der");
        TCertificate alice;
        ASSERT_EQ(alice.Parse(cert.data(), static_cast<int>(cert.size())), 0);
        Bytes issuer(static_cast<size_t>(alice.GetIssuerSize())), ours(static_cast<size_t>(c.GetRecipientIssuerSize(i, 0)));
        alice.GetIssuer(issuer.data());
        ASSERT_EQ(c.GetRecipientIssuer(i, 0, ours.data()), 0);
        EXPECT_EQ(ours, issuer);
      } else {
        EXPECT_EQ(c.GetRecipientIdKind(i, 0), 1);
        // The originator matches the recipient because library_shape wrote the same identifier in
        // both places.
        EXPECT_EQ(c.GetOriginatorKind(i), 1);
        ASSERT_EQ(c.GetRecipientKeyId(i, 0, &v, &len), 0);
        EXPECT_EQ(Bytes(v, v + len), key_ids.at(i)->dump);
        ASSERT_EQ(c.GetOriginatorKeyId(i, &v, &len), 0);
        EXPECT_EQ(Bytes(v, v + len), key_ids.at(i)->dump);
      }
    }
  }
}

// ---------------------------------------------------- messages we build

Bytes finish(TCMS& c) {
  // Finish returns the encoded length, so it has to come before Encode, which fills a buffer of
  // that size.
  Bytes der(static_cast<size_t>(c.Finish()));
  EXPECT_EQ(c.Encode(der.data()), 0);
  return der;
}

TEST_F(CmsOpenssl, BuiltSignedDataPrintsAndReadsBack) {
  const Bytes alice = file("alice.der"), bob = file("bob.der");
  TCMS c;
  ASSERT_EQ(c.Create(kCmsSignedData), 0);
  const std::string content = "built content";
  ASSERT_EQ(c.SetContent(kOidCmsData, reinterpret_cast<const std::uint8_t*>(content.data()),
                         static_cast<int>(content.size())),
            0);
  TPkcsAttributes attrs;
  ASSERT_EQ(attrs.AddAttribute(kOidContentType, 0, kOidCmsData, static_cast<int>(std::strlen(kOidCmsData)), true), 0);
  // The digest and the signature are filler octets. Nothing here verifies them: openssl only
  // prints the structure and TCMS only reads it back.
  const Bytes digest(32, 0x3C);
  ASSERT_EQ(attrs.AddAttribute(kOidMessageDigest, 0, digest.data(), 32, true), 0);
  Bytes attrs_der(static_cast<size_t>(attrs.GetSize()));
  attrs.Encode(attrs_der.data());
  const Bytes sig(64, 0x5A);
  // The loop value is also the identifier kind: alice is added by issuer and serial number, bob by
  // key identifier, so one message mixes both.
  for (int kind : {0, 1}) {
    const Bytes& cert = kind == 0 ? alice : bob;
    ASSERT_EQ(c.AddSigner(kind, cert.data(), static_cast<int>(cert.size()), "1.2.643.7.1.1.2.2", attrs_der.data(),
                          static_cast<int>(attrs_der.size()), "1.2.643.7.1.1.3.2", sig.data(), 64, nullptr, 0),
              0);
    // expect_signed_data_matches looks for the issuer of a signer among the embedded certificates,
    // so the certificates have to be in the message.
    ASSERT_EQ(c.AddCertificate(0, cert.data(), static_cast<int>(cert.size())), 0);
  }
  const Bytes der = finish(c);
  write("built_signed.der", der);
  TCMS back;
  ASSERT_EQ(parse(back, der), kCmsSignedData);
  expect_signed_data_matches(back, print("built_signed.der"));
  EXPECT_EQ(back.GetSignerIdKind(1), 1);
}

TEST_F(CmsOpenssl, BuiltDataDigestedAndEncryptedPrintAndReadBack) {
  const Bytes content{'a', 'b', 'c'};
  const std::uint8_t* v;
  int len;
  {
    TCMS c;
    ASSERT_EQ(c.Create(kCmsData), 0);
    // Plain data has no inner content type field, hence the null type.
    ASSERT_EQ(c.SetContent(nullptr, content.data(), 3), 0);
    write("built_data.der", finish(c));
    EXPECT_EQ(all_of(print("built_data.der"), "d.data")[0]->dump, content);
  }
  {
    TCMS c;
    ASSERT_EQ(c.Create(kCmsDigestedData), 0);
    ASSERT_EQ(c.SetContent(kOidCmsData, content.data(), 3), 0);
    // With parentheses this is 32 octets of value 7; braces would give the two octets 32 and 7.
    ASSERT_EQ(c.SetDigestedContent("1.2.643.7.1.1.2.2", Bytes(32, 7).data(), 32), 0);
    const Bytes der = finish(c);
    write("built_digested.der", der);
    const auto p = print("built_digested.der");
    EXPECT_EQ(oid_in(all_of(p, "algorithm")[0]->value), "1.2.643.7.1.1.2.2");
    EXPECT_EQ(all_of(p, "digest")[0]->dump, Bytes(32, 7));
    TCMS back;
    ASSERT_EQ(parse(back, der), kCmsDigestedData);
    ASSERT_EQ(back.GetDigest(&v, &len), 0);
    EXPECT_EQ(Bytes(v, v + len), Bytes(32, 7));
  }
  {
    TCMS c;
    ASSERT_EQ(c.Create(kCmsEncryptedData), 0);
    // The 16 octets stand as ciphertext and are stored as given, which the dump comparison below
    // confirms.
    ASSERT_EQ(c.SetEncryptedContentInfo(kOidCmsData, "1.2.643.7.1.1.5.2.2", Bytes(16, 9).data(), 16), 0);
    const Bytes der = finish(c);
    write("built_encrypted.der", der);
    const auto p = print("built_encrypted.der");
    EXPECT_EQ(oid_in(all_of(p, "algorithm")[0]->value), "1.2.643.7.1.1.5.2.2");
    EXPECT_EQ(all_of(p, "encryptedContent")[0]->dump, Bytes(16, 9));
    TCMS back;
    ASSERT_EQ(parse(back, der), kCmsEncryptedData);
    EXPECT_STREQ(back.GetContentEncryptionAlgorithm(), "1.2.643.7.1.1.5.2.2");
  }
}

// Enveloped and authenticated data carry the library's own RecipientInfo,
// which openssl's CMS reader does not know; asn1parse reads them cleanly.
TEST_F(CmsOpenssl, BuiltEnvelopedAndAuthenticatedDataParseCleanly) {
  const Bytes alice = file("alice.der"), bob = file("bob.der");
  for (int type : {kCmsEnvelopedData, kCmsAuthenticatedData}) {
    SCOPED_TRACE(type);
    TCMS c;
    ASSERT_EQ(c.Create(type), 0);
    if (type == kCmsEnvelopedData) {
      ASSERT_EQ(c.SetEncryptedContentInfo(kOidCmsData, "1.2.643.7.1.1.5.2.2", Bytes(16, 9).data(), 16), 0);
    } else {
      ASSERT_EQ(c.SetContent(kOidCmsData, Bytes(5, 1).data(), 5), 0);
      ASSERT_EQ(c.SetMac("1.2.643.7.1.1.4.1", "1.2.643.7.1.1.2.2", Bytes(32, 4).data(), 32, nullptr, 0, nullptr, 0), 0);
    }
    ASSERT_EQ(c.AddRecipientInfo(0, alice.data(), static_cast<int>(alice.size()), "1.2.643.7.1.1.6.1"), 0);
    // Both keys go into the one RecipientInfo added above, alice by issuer and serial number and
    // bob by key identifier. Their different filler, 1 and 2, shows below which key was read back.
    ASSERT_EQ(c.AddRecipientEncryptedKey(0, alice.data(), static_cast<int>(alice.size()), Bytes(40, 1).data(), 40), 0);
    ASSERT_EQ(c.AddRecipientEncryptedKey(1, bob.data(), static_cast<int>(bob.size()), Bytes(40, 2).data(), 40), 0);
    ASSERT_EQ(c.AddCertificate(0, alice.data(), static_cast<int>(alice.size())), 0);
    const Bytes der = finish(c);
    write("built.der", der);
    std::string out;
    ASSERT_EQ(ts::run_program({"openssl", "asn1parse", "-inform", "DER", "-in", path("built.der")}, &out, 60), 0)
        << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    // The name openssl gives the content type differs between the two, so this also checks that
    // the outer type was written correctly.
    EXPECT_NE(out.find(type == kCmsEnvelopedData ? "pkcs7-envelopedData" : "id-smime-ct-authData"), std::string::npos)
        << out;

    TCMS back;
    ASSERT_EQ(parse(back, der), type);
    const std::uint8_t* v;
    int len;
    TCertificate cert;
    ASSERT_EQ(cert.Parse(alice.data(), static_cast<int>(alice.size())), 0);
    const std::uint8_t* serial;
    int serial_len;
    ASSERT_EQ(cert.GetSerialNumber(&serial, &serial_len), 0);
    ASSERT_EQ(back.GetOriginatorSerial(0, &v, &len), 0);
    // Both serials are raw octets from the library, so they are compared directly, without the
    // formatting that hex_of does for the print.
    EXPECT_EQ(Bytes(v, v + len), Bytes(serial, serial + serial_len));
    ASSERT_EQ(back.GetEncryptedKeyCount(0), 2);
    ASSERT_EQ(back.GetEncryptedKey(0, 1, &v, &len), 0);
    // Index 1 must be the key of bob, filled with 2, which shows that the keys kept the order in
    // which they were added.
    EXPECT_EQ(Bytes(v, v + len), Bytes(40, 2));
    EXPECT_EQ(back.GetRecipientIdKind(0, 1), 1);
    ASSERT_EQ(back.GetCertificateSize(0, 0), static_cast<int>(alice.size()));
  }
}

}  // namespace
}  // namespace quenby
