// TCertStore against Debian's slapd loaded with the products of the test PKI
// (certificates, CRLs with "keyOID", CA certificates), and against a local
// store folder when the directory cannot be reached.
#include "ldap/cert_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/base64.h"
#include "ldap/testing/ldap_script_server.h"
#include "ldap/testing/slapd_server.h"
#include "platform/csp_interface.h"
#include "provider/crt_verify.h"
#include "provider/csp_loader.h"
#include "platform/testing/test_support.h"
#include "provider/cert_cache.h"
#include "provider/testing/test_pki.h"
#include "store/local_store.h"

namespace quenby {
namespace {

using pki_testing::Bytes;
namespace fs = std::filesystem;

// Look-up names as callers give them (Windows-1251).
const char* const kAlice = "CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0;O=Test Network;C=RU";
// This is the same name as kAlice with the root first, the order that the names of store files
// also use.
const char* const kAliceShort = "C=RU;O=Test Network;CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0";
const char* const kBob = "CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2;O=Test Network;C=RU";
const char* const kExpired = "CN=\xCF\xF0\xEE\xF1\xF0\xEE\xF7\xE5\xED\xED\xFB\xE9;O=Test Network;C=RU";
// This party is not loaded into the directory. Its certificate exists only as a file in the local
// store folder of StoreFilesWhenTheDirectoryIsRefused.
const char* const kDirectoryParty =
    "CN=\xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xEE\xE2;O=Test Network;C=RU";
const char* const kExchangeOid = "1.3.6.1.4.1.32473.1.4.4";
const char* const kSignatureOid = "1.3.6.1.4.1.32473.1.5.8";

std::string b64(const Bytes& b) { return base64_encode(b); }


// One slapd serves the whole suite, while each test gets a fresh store_. The certificate cache is
// process-wide and is not emptied between tests, so a certificate cached by one test can answer a
// serial look-up in a later one.
class CertStorePeer : public ::testing::Test {
 protected:
  // Failures are kept in error_ instead of being asserted here, and SetUp then reports the text in
  // each test. The early returns leave slapd_ or pki_ null, which SetUp has to rule out before it
  // uses them.
  static void SetUpTestSuite() {
    if (!ldap_testing::SlapdServer::available()) return;
    pki_ = new fs::path(pki_testing::shared_pki());
    if (pki_->empty()) return;
    slapd_ = new ldap_testing::SlapdServer();
    slapd_->add_suffix("o=Test Network,c=RU");
    if (!slapd_->start()) {
      error_ = slapd_->error();
      return;
    }
    // In LDIF a double colon announces a Base64 value, which DER bytes need. The lambda uses pki_,
    // so it may run only after the check for an empty path above.
    auto cert = [](const char* file) { return "userCertificate;binary:: " + b64(pki_testing::file_bytes(*pki_ / file)) + "\n"; };
    const std::string org = "o=Test Network,c=RU";
    // The organisation comes first because a directory refuses an entry whose parent does not
    // exist yet. It is the suffix itself, so no entry for c=RU is needed above it.
    std::string ldif = "dn: " + org + "\nobjectClass: organization\no: Test Network\n\n";
    // A blank line ends an LDIF record. With `more` set it is left out, so the caller can append
    // further attributes to the same entry and must then add the blank line itself.
    auto person = [&](const char* cn_utf8, const std::vector<const char*>& files, bool more = false) {
      std::string e = "dn: cn=" + std::string(cn_utf8) + "," + org +
                      "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: " + cn_utf8 + "\n";
      for (const char* f : files) e += cert(f);
      return more ? e : e + "\n";
    };
    // The directory holds names in UTF-8 while the look-ups pass Windows-1251, so a match also
    // depends on the conversion between them. The cast is there because u8 literals have type
    // char8_t from C++20 on.
    ldif += person(reinterpret_cast<const char*>(u8"Алиса Иванова"),
                   {"alice-sig.der", "alice-exch.der", "alice-renewed-exch.der", "alice-old-exch.der"});
    ldif += person(reinterpret_cast<const char*>(u8"Борис Петров"), {"bob-sig.der", "bob-exch.der"}, true);
    // The network's directory keeps each certificate's serial number.
    for (const char* key : {"bob/signature", "bob/exchange"})
      ldif += "serialNumber:: " + b64(pki_testing::from_hex(pki_testing::pki_serials(*pki_)[key])) + "\n";
    // Closes Bob's record, which was left open for the serial numbers.
    ldif += "\n";
    ldif += person(reinterpret_cast<const char*>(u8"Просроченный"), {"expired-exch.der"});
    // Eleven entries below one name.
    ldif += "dn: cn=many," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: many\n" +
            cert("bob-exch.der") + "\n";
    // Ten children and their parent cn=many make eleven entries with a certificate, one more than
    // kStoreMaxEntries (10). The parent has to be added before the children.
    for (int i = 0; i < 10; ++i)
      ldif += "dn: cn=k" + std::to_string(i) + ",cn=many," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\n" +
              "cn: k" + std::to_string(i) + "\n" + cert("bob-exch.der") + "\n";
    // CRLs: one entry selects by "keyOID", one has none.
    const std::string crl = b64(pki_testing::file_bytes(*pki_ / "crl.der"));
    // The expired CRL is added first in each entry, so that the position of a value decides the
    // outcome. In cn=crl the second keyOID equals kCrlKeyOid and points to the second CRL, the
    // current one; cn=crl2 has no keyOID to choose by.
    const std::string expired = b64(pki_testing::file_bytes(*pki_ / "crl-expired.der"));
    ldif += "dn: cn=crl," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: crl\n" +
            "CRL:: " + expired + "\nCRL:: " + crl +
            "\nkeyOID: 1.2.3\nkeyOID: 1.3.6.1.4.1.32473.1.2.2\n\n";
    ldif += "dn: cn=crl2," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: crl2\n" +
            "CRL:: " + expired + "\nCRL:: " + crl + "\n\n";
    // The standard type travels with its ";binary" option.
    ldif += "dn: cn=crl3," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: crl3\n" +
            "certificateRevocationList;binary:: " + expired + "\ncertificateRevocationList;binary:: " + crl +
            "\nkeyOID: 1.2.3\nkeyOID: 1.3.6.1.4.1.32473.1.2.2\n\n";
    if (!slapd_->add(ldif)) error_ = "ldapadd: " + slapd_->error();
  }
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
    delete pki_;
    pki_ = nullptr;
  }
  // The order of the checks matters. When slapd is missing or the PKI is empty, slapd_ is still
  // null, and the last line dereferences it.
  void SetUp() override {
    if (!ldap_testing::SlapdServer::available()) QUENBY_PEER_MISSING() << "slapd or ldap-utils missing";
    ASSERT_TRUE(pki_ && !pki_->empty());
    ASSERT_TRUE(error_.empty()) << error_;
    serials_ = pki_testing::pki_serials(*pki_);
    store_.SetUrl(slapd_->url().c_str());
  }
  // The key has the form "party/kind", such as "bob/signature". An unknown key is not reported
  // here: operator[] inserts an empty string, and the test goes on with whatever from_hex makes of
  // that.
  Bytes serial(const std::string& party_kind) { return pki_testing::from_hex(serials_[party_kind]); }
  Bytes file(const char* name) { return pki_testing::file_bytes(*pki_ / name); }

  static inline fs::path* pki_ = nullptr;
  static inline ldap_testing::SlapdServer* slapd_ = nullptr;
  static inline std::string error_;
  std::map<std::string, std::string> serials_;
  TCertStore store_;
};

// Alice's entry holds three exchange certificates (current, renewed and old) and one for
// signatures. The OID first narrows them to one kind, and the validity period then decides in
// favour of the renewed one.
TEST_F(CertStorePeer, FindByOidChoosesTheLaterValidCertificate) {
  const std::uint8_t* der = nullptr;
  int length = 0;
  ASSERT_EQ(store_.FindByOid(0, kAlice, kExchangeOid, &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), file("alice-renewed-exch.der"));
  // key_algorithm is a const char*, so the std::string on the other side makes this a comparison
  // of text and not of pointers.
  EXPECT_EQ(store_.details().key_algorithm, std::string(kExchangeOid));
  ASSERT_EQ(store_.FindByOid(0, kAlice, kSignatureOid, &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), file("alice-sig.der"));

  // A certificate that matches but has expired gives kStoreNoneValid, not kStoreNotFound, so a
  // caller can tell the two cases apart. The failure also clears the current certificate, which
  // was Alice's from the look-up before.
  EXPECT_EQ(store_.FindByOid(0, kExpired, kExchangeOid, &der, &length), kStoreNoneValid);
  EXPECT_EQ(store_.current(), nullptr);
  // A known name without a certificate for the OID and a name that the directory does not have
  // give the same code.
  EXPECT_EQ(store_.FindByOid(0, kBob, "1.2.3.4", &der, &length), kStoreNotFound);
  EXPECT_EQ(store_.FindByOid(0, "CN=Nobody;O=Test Network;C=RU", kExchangeOid, &der, &length), kStoreNotFound);
}

// Names are written with ";" in either order (the system's own is root
// first); the directory is searched below the name in its leaf-first form.
// Serial look-ups send the serial's raw bytes.
TEST_F(CertStorePeer, NamesInBothOrdersFindTheirCertificates) {
  const char* const forms[] = {
      kBob,
      "C=RU;O=Test Network;CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2",
  };
  const Bytes sig_serial = serial("bob/signature");
  for (const char* dn : forms) {
    SCOPED_TRACE(dn);
    const std::uint8_t* der = nullptr;
    int length = 0;
    ASSERT_EQ(store_.FindByOid(0, dn, kExchangeOid, &der, &length), 0);
    EXPECT_EQ(Bytes(der, der + length), file("bob-exch.der"));
    ASSERT_EQ(store_.FindBySerial(0, dn, sig_serial.data(), int(sig_serial.size()), &der, &length), 0);
    EXPECT_EQ(Bytes(der, der + length), file("bob-sig.der"));
  }
  // A serial the directory does not hold.
  Bytes other = sig_serial;
  // Flipping the lowest bit keeps the length and changes only the last byte, for example 0x2A to
  // 0x2B. A comparison by length or by leading bytes would wrongly accept it.
  other.back() ^= 1;
  const std::uint8_t* der = nullptr;
  int length = 0;
  EXPECT_EQ(store_.FindBySerial(0, kBob, other.data(), int(other.size()), &der, &length), kStoreNotFound);
}

TEST_F(CertStorePeer, ElevenEntriesFailAndTheNextLookUpWorks) {
  const std::uint8_t* der = nullptr;
  int length = 0;
  // Too many entries make the whole look-up fail, although the first ten already hold a suitable
  // certificate. The next look-up uses the same store_, so nothing left over from the broken-off
  // answer may disturb it.
  EXPECT_EQ(store_.FindByOid(0, "CN=many;O=Test Network;C=RU", kExchangeOid, &der, &length), kStoreSearchFailed);
  ASSERT_EQ(store_.FindByOid(0, kBob, kExchangeOid, &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), file("bob-exch.der"));
}

TEST_F(CertStorePeer, CachedCertificates) {
  const std::uint8_t* der = nullptr;
  int length = 0;
  // Mode 0 caches nothing, 7000 caches without verification.
  const Bytes bob_sig = file("bob-sig.der");
  // The cache is keyed by the raw serial bytes. They are turned into a string by iterators and not
  // as a C string, because a serial may contain zero bytes.
  const Bytes bob_serial = serial("bob/signature");
  CertCacheEntry entry;
  ASSERT_EQ(store_.SetCertificate(kStoreModePlain, bob_sig.data(), static_cast<int>(bob_sig.size()), &der, &length), 0);
  // This holds only while nothing earlier in the process has cached Bob's signature certificate. A
  // test placed before this one that caches it would break the check.
  EXPECT_NE(process_cert_cache().FindByKey(std::string(bob_serial.begin(), bob_serial.end()), entry), 0);
  ASSERT_EQ(store_.SetCertificate(kStoreModeUnverified, bob_sig.data(), static_cast<int>(bob_sig.size()), &der,
                                  &length),
            0);
  ASSERT_EQ(process_cert_cache().FindByKey(std::string(bob_serial.begin(), bob_serial.end()), entry), 0);
  EXPECT_FALSE(entry.verified);
  // A cached certificate asked for under another name.
  EXPECT_EQ(store_.FindBySerial(0, kAlice, bob_serial.data(), static_cast<int>(bob_serial.size()), &der, &length),
            kStoreCachedDnDiffers);
  // Bob's certificate was current after SetCertificate, and the failed look-up has released it.
  EXPECT_EQ(store_.current(), nullptr);
  // Under its own name it comes from the cache, even with the directory gone.
  TCertStore offline;
  // Nothing listens on a free port, so the connection is refused and a success can only come from
  // the cache. The new store shares nothing with store_ except the process-wide objects.
  offline.SetUrl(("ldap://127.0.0.1:" + std::to_string(testing_support::free_port())).c_str());
  ASSERT_EQ(offline.FindBySerial(0, kBob, bob_serial.data(), static_cast<int>(bob_serial.size()), &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), bob_sig);
}

TEST_F(CertStorePeer, PrefetchFillsTheCache) {
  const std::uint8_t* der = nullptr;
  int length = 0;
  const Bytes old_serial = serial("alice-old/exchange");
  // The prefetch name is given root first and the look-up below uses the leaf-first form; both
  // have to be recognised as the same name. Alice's directory entry, unlike Bob's, carries no
  // serialNumber values that a search could filter on.
  store_.SetPrefetchDn(kAliceShort);
  // Without a serial filter every certificate of the name is read and cached.
  ASSERT_EQ(store_.FindBySerial(0, kAlice, old_serial.data(), static_cast<int>(old_serial.size()), &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), file("alice-old-exch.der"));
  TCertStore offline;
  offline.SetUrl(("ldap://127.0.0.1:" + std::to_string(testing_support::free_port())).c_str());
  const Bytes exch = serial("alice/exchange");
  // This certificate was never asked for by its serial. It can be found offline only because the
  // prefetching look-up cached the other certificates of the name as well.
  ASSERT_EQ(offline.FindBySerial(0, kAlice, exch.data(), static_cast<int>(exch.size()), &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), file("alice-exch.der"));
}

TEST_F(CertStorePeer, GetCrlSelectsByKeyOid) {
  const std::uint8_t* der = nullptr;
  int length = 0;
  // The path of the URL is the DN of the CRL's entry, leaf first, with the space written as %20.
  const std::string base = slapd_->url() + "/cn=crl,o=Test%20Network,c=RU";
  ASSERT_EQ(store_.GetCrl(base.c_str(), &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), file("crl.der"));
  const std::string plain = slapd_->url() + "/cn=crl2,o=Test%20Network,c=RU";
  ASSERT_EQ(store_.GetCrl(plain.c_str(), &der, &length), 0);
  // Without a keyOID there is nothing to select by and the first value is taken, here the expired
  // CRL. GetCrl returns 0 for it all the same, so a result of 0 does not mean that the CRL is
  // still in force.
  EXPECT_EQ(Bytes(der, der + length), file("crl-expired.der"));
  const std::string binary = slapd_->url() + "/cn=crl3,o=Test%20Network,c=RU";
  ASSERT_EQ(store_.GetCrl(binary.c_str(), &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), file("crl.der"));
  // A failed CRL look-up leaves the current certificate as it was.
  const Bytes alice = file("alice-sig.der");
  // Null output pointers are accepted; the certificate is then read through current() and
  // current_length().
  ASSERT_EQ(store_.LoadCertificate(alice.data(), static_cast<int>(alice.size()), nullptr, nullptr), 0);
  EXPECT_EQ(store_.GetCrl("", &der, &length), kStoreArgument);
  const std::string missing = slapd_->url() + "/cn=nothing,o=Test%20Network,c=RU";
  EXPECT_EQ(store_.GetCrl(missing.c_str(), &der, &length), kStoreCrlNotFound);
  // The output pointer still held the CRL of the last successful call, so a failure has to reset
  // it.
  EXPECT_EQ(der, nullptr);
  ASSERT_NE(store_.current(), nullptr);
  EXPECT_EQ(Bytes(store_.current(), store_.current() + store_.current_length()), alice);
}

TEST_F(CertStorePeer, LdapsToThePlainPortIsAConnectErrorNotASignal) {
  // SIGPIPE at its default: a TLS write to the connection the directory
  // dropped would end this program.
  void (*old)(int) = std::signal(SIGPIPE, SIG_DFL);
  const std::string url = "ldaps://127.0.0.1:" + std::to_string(slapd_->port()) + "/cn=crl,o=Test%20Network,c=RU";
  // Whether a write meets a connection that is already closed is a matter of timing, so a single
  // round could pass by luck. The code 2 expected below is kStoreUnreachable.
  for (int round = 0; round < 3; ++round) {
    const std::uint8_t* der = nullptr;
    int length = 0;
    EXPECT_EQ(store_.GetCrl(url.c_str(), &der, &length), 2);  // GetCRLEx: 16, detail 2
    EXPECT_EQ(der, nullptr);
  }
  // The loop uses only EXPECT, which does not leave the function, so the old handler is restored
  // even after a failed round.
  std::signal(SIGPIPE, old);
}

TEST_F(CertStorePeer, StoreFilesWhenTheDirectoryIsRefused) {
  testing_support::TempDir dir;
  TFTarnels files;
  ASSERT_EQ(files.OpenDir(dir.path().string()), 0);
  const Bytes party = file("directory-exch.der");
  // An ASSERT inside a lambda leaves only the lambda. After a failed write the test goes on and
  // fails again at the look-up.
  auto put = [&](const std::string& name, const Bytes& bytes) {
    std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    ASSERT_EQ(files.OpenFile(name, size, kOpenCreateNew), 0) << name;
    ASSERT_EQ(files.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    ASSERT_EQ(files.CloseFile(), 0);
  };
  // For kind 2 the key is the text of the OID without its terminating zero; for kind 3 it is the
  // raw serial.
  const Bytes key(reinterpret_cast<const std::uint8_t*>(kExchangeOid),
                  reinterpret_cast<const std::uint8_t*>(kExchangeOid) + std::strlen(kExchangeOid));
  // The 2 here and the 3 further down are kKindOid and kKindSerial, which are private to
  // TCertStore.
  put(cert_store_file_name(kDirectoryParty, 2, key.data(), static_cast<int>(key.size())), party);

  TCertStore store;
  store.SetUrl(("ldap://127.0.0.1:" + std::to_string(testing_support::free_port())).c_str());
  const std::uint8_t* der = nullptr;
  int length = 0;
  EXPECT_EQ(store.FindByOid(0, kDirectoryParty, kExchangeOid, &der, &length), kStoreUnreachable);
  // The store keeps only the raw pointer, so `files` must outlive its use. It is declared before
  // `store` and is therefore destroyed after it.
  store.SetRemoteStore(&files);
  ASSERT_EQ(store.FindByOid(0, kDirectoryParty, kExchangeOid, &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), party);
  // By serial: "$SER$" and the Base64 serial, "/" included: that is the
  // name the store server knows. A local store takes no "/" in a name, so
  // such a certificate is not found there.
  const Bytes s = serial("bob/exchange");
  const std::string name = cert_store_file_name(kBob, 3, s.data(), static_cast<int>(s.size()));
  // kBob is written leaf first, yet the file name holds C, O, CN. The name is put into its short
  // form first, so both spellings of a DN lead to the same file.
  EXPECT_EQ(name, "$$Certificate$$C=RU;O=Test Network;CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2$SER$" + b64(s));
  // The serial comes from the test PKI, and "/" belongs to the Base64 alphabet, so which branch
  // runs depends on the PKI in use.
  if (b64(s).find('/') == std::string::npos) {
    put(name, file("bob-exch.der"));
    EXPECT_EQ(store.FindBySerial(0, kBob, s.data(), static_cast<int>(s.size()), &der, &length), 0);
    EXPECT_EQ(Bytes(der, der + length), file("bob-exch.der"));
  } else {
    std::uint32_t size = 0;
    EXPECT_NE(files.OpenFile(name, size, kOpenCreateNew), 0);
    // The result stays kStoreUnreachable and does not become kStoreNotFound: when the store has no
    // file either, the directory's failure is what the caller sees.
    EXPECT_EQ(store.FindBySerial(0, kBob, s.data(), static_cast<int>(s.size()), &der, &length), kStoreUnreachable);
  }
}

// A directory that answers every search for CA certificates with `ca`.
ldap_testing::ScriptServer::Responder ca_directory(const Bytes& ca) {
  using namespace ldap_testing;
  const std::string value(ca.begin(), ca.end());
  // The responder holds its own copy of the certificate, so it may outlive `ca`. It ignores the
  // base and the filter of a search.
  return [value](const std::string& req, int) -> std::string {
    const int id = request_id(req);
    // These are LDAP protocol tags. A bind request (0x60) gets a bind response (0x61), and a
    // search request (0x63) gets one entry followed by the closing result (0x65). Each reply
    // repeats the request's message id, by which the client matches them.
    switch (request_op(req)) {
      case 0x60:
        return message(id, result(0x61, 0));
      case 0x63:
        return message(id, entry("cn=ca", {{"cACertificate", {value}}})) + message(id, result(0x65, 0));
      default:
        return "";
    }
  };
}

// A name of C and O only (the network's centre) is searched from the
// organisation down, so the answer holds every entry of the organisation,
// the CA's and the CRL's (no certificate of a user) after the centre's.
// The centre's certificates are found all the same; a search whose entries
// hold no certificate at all finds nothing.
TEST(CertStoreCentre, NameWithoutCommonNameFindsItsCertificatesAmongTheOrganisation) {
  if (!ldap_testing::SlapdServer::available()) QUENBY_PEER_MISSING() << "slapd or ldap-utils missing";
  const fs::path pki = pki_testing::shared_pki();
  ASSERT_FALSE(pki.empty());
  ldap_testing::SlapdServer slapd;
  slapd.add_suffix("o=Test Network,c=RU");
  ASSERT_TRUE(slapd.start()) << slapd.error();
  auto serials = pki_testing::pki_serials(pki);
  const std::string org = "o=Test Network,c=RU";
  std::string ldif = "dn: " + org + "\nobjectClass: organization\no: Test Network\n\n";
  ldif += "dn: cn=centre," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: centre\n";
  for (const char* kind : {"signature", "exchange"})
    ldif += "serialNumber:: " + b64(pki_testing::from_hex(serials[std::string("centre/") + kind])) + "\n";
  for (const char* f : {"centre-sig.der", "centre-exch.der"})
    ldif += "userCertificate;binary:: " + b64(pki_testing::file_bytes(pki / f)) + "\n";
  // The leading line break ends the centre's record, which the loops above left open.
  ldif += "\ndn: cn=ca," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: ca\n" +
          "cACertificate;binary:: " + b64(pki_testing::file_bytes(pki / "ca.der")) + "\n\n";
  ldif += "dn: cn=crl," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: crl\n" +
          "CRL:: " + b64(pki_testing::file_bytes(pki / "crl.der")) + "\n\n";
  ASSERT_TRUE(slapd.add(ldif)) << slapd.error();

  // The name ends in a separator and has no CN, so the organisation's entry becomes the search
  // base. The certificates themselves sit one level lower, in cn=centre.
  const char* const centre = "C=RU;O=Test Network;";
  TCertStore store;
  store.SetUrl(slapd.url().c_str());
  const std::uint8_t* der = nullptr;
  int length = 0;
  ASSERT_EQ(store.FindByOid(0, centre, kExchangeOid, &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), pki_testing::file_bytes(pki / "centre-exch.der"));
  const Bytes sig_serial = pki_testing::from_hex(serials["centre/signature"]);
  ASSERT_EQ(store.FindBySerial(0, centre, sig_serial.data(), int(sig_serial.size()), &der, &length), 0);
  EXPECT_EQ(Bytes(der, der + length), pki_testing::file_bytes(pki / "centre-sig.der"));
  // Entries without a certificate only.
  EXPECT_EQ(store.FindByOid(0, "CN=crl;O=Test Network;C=RU", kExchangeOid, &der, &length), kStoreNotFound);
  EXPECT_EQ(store.current(), nullptr);
}

// A CA certificate that a directory hands out is taken only while the
// verifier holds no trust anchor; it never replaces the one it holds.
TEST(CertStoreTrust, DirectoryCaNeverReplacesTheAnchor) {
  const fs::path pki = pki_testing::shared_pki();
  ASSERT_FALSE(pki.empty());
  testing_support::TempDir dir;
  // The test works on a copy of the key containers, so the PKI shared with other tests stays
  // unchanged.
  fs::copy(pki / "containers", dir.path() / "containers", fs::copy_options::recursive);
  testing_support::ScopedEnv machine("PELMORA_MACHINE_REGISTRY_ROOT",
                                     (testing_support::app_dir() / "registry" / "machine").string());
  testing_support::ScopedEnv user("PELMORA_REGISTRY_ROOT", (dir.path() / "user").string());
  testing_support::ScopedEnv root(CSP_ROOT_ENV, (dir.path() / "containers").string());
  // Unloading makes the next use load the provider again under the environment set above. The call
  // at the end of the test does the same for whatever runs next, once the variables are restored.
  csp_unload_module();

  const Bytes ca = pki_testing::file_bytes(pki / "ca.der");
  const Bytes alice = pki_testing::file_bytes(pki / "alice-sig.der");
  // Mallory's CA: the real CA's name, serial and key identifier, his key.
  TSCSP mallory;
  const Bytes key = pki_testing::open_party(mallory, "twopolicies");
  const Bytes rogue_ca = pki_testing::reissued(ca, mallory, key);
  // The forged certificate keeps Alice's name and serial, and only the signing key differs.
  // Look-ups by her serial can therefore return it, and only the verifier tells the two apart.
  const Bytes forged = pki_testing::reissued(alice, mallory, key);
  ASSERT_FALSE(rogue_ca.empty());
  ASSERT_FALSE(forged.empty());

  TCrtVerify& verifier = process_crt_verify();
  // The verifier is process-wide, so this anchor stays in force through all the blocks below until
  // it is removed explicitly.
  ASSERT_EQ(verifier.SetCaCertificate(ca.data(), static_cast<int>(ca.size())), 0);
  {
    ldap_testing::ScriptServer directory(ca_directory(rogue_ca));
    TCertStore store;
    store.SetUrl(directory.url().c_str());
    EXPECT_NE(store.SetCertificate(kStoreModeVerify, forged.data(), static_cast<int>(forged.size()), nullptr, nullptr),
              0);
    EXPECT_EQ(store.current(), nullptr);
    // A bind and a search make two requests. Without this check the test would also pass if the
    // store had never asked the directory and the rogue CA had never been offered.
    ASSERT_GE(directory.requests().size(), 2u);  // the CA was fetched and offered
  }
  // Had the rogue CA replaced the anchor, these two results would be swapped.
  EXPECT_EQ(verifier.CheckCertificate(alice.data(), static_cast<int>(alice.size())), 0);
  EXPECT_NE(verifier.CheckCertificate(forged.data(), static_cast<int>(forged.size())), 0);
  EXPECT_EQ(verifier.OfferCaCertificate(ca.data(), static_cast<int>(ca.size())), 0);  // the same CA
  // Offering the CA already held gives 0, while a different one is refused with 1.
  EXPECT_EQ(verifier.OfferCaCertificate(rogue_ca.data(), static_cast<int>(rogue_ca.size())), 1);

  // A certificate cached without verification stands for nobody in a
  // verifying look-up; a plain look-up still gets what was cached.
  {
    TCertStore store;
    store.SetUrl(("ldap://127.0.0.1:" + std::to_string(testing_support::free_port())).c_str());
    // Mode 7000 returns 0 even for a forged certificate, because the signature is not checked. The
    // entry is cached as unverified under Alice's serial.
    ASSERT_EQ(store.SetCertificate(kStoreModeUnverified, forged.data(), static_cast<int>(forged.size()), nullptr,
                                   nullptr),
              0);
    TCertificate parsed;
    ASSERT_EQ(parsed.Parse(alice.data(), static_cast<int>(alice.size())), 0);
    const std::uint8_t* serial = nullptr;
    int serial_length = 0;
    ASSERT_EQ(parsed.GetSerialNumber(&serial, &serial_length), 0);
    const Bytes alice_serial(serial, serial + serial_length);
    // The directory is out of reach, so the answer can only come from the cache. With `verify` set
    // the unverified entry is checked now, fails and does not become current.
    EXPECT_NE(store.FindBySerial(1, kAlice, alice_serial.data(), serial_length, nullptr, nullptr), 0);
    EXPECT_EQ(store.current(), nullptr);
    ASSERT_EQ(store.FindBySerial(0, kAlice, alice_serial.data(), serial_length, nullptr, nullptr), 0);
    EXPECT_EQ(Bytes(store.current(), store.current() + store.current_length()), forged);

    // By issuer and serial (signers that name no subject) the same holds;
    // the serial alone, under another issuer, finds nothing.
    Bytes issuer(static_cast<size_t>(parsed.GetIssuerSize())), subject(static_cast<size_t>(parsed.GetSubjectSize()));
    ASSERT_EQ(parsed.GetIssuer(issuer.data()), 0);
    ASSERT_EQ(parsed.GetSubject(subject.data()), 0);
    const auto by_issuer = [&](int verify, const Bytes& name) {
      return store.FindByIssuerSerial(verify, name.data(), static_cast<int>(name.size()), alice_serial.data(),
                                      serial_length);
    };
    EXPECT_NE(by_issuer(1, issuer), 0);
    EXPECT_EQ(store.current(), nullptr);
    ASSERT_EQ(by_issuer(0, issuer), 0);
    EXPECT_EQ(Bytes(store.current(), store.current() + store.current_length()), forged);
    // The serial is the right one, but Alice's subject stands in the issuer's place. Serials are
    // unique only within one issuer, so a match on the serial alone must not count.
    EXPECT_EQ(by_issuer(0, subject), kStoreNotFound);
    EXPECT_EQ(store.current(), nullptr);
    const Bytes other_serial = {0x01, 0x02};
    EXPECT_EQ(store.FindByIssuerSerial(0, issuer.data(), static_cast<int>(issuer.size()), other_serial.data(), 2),
              kStoreNotFound);
    // The real certificate in its place passes the verifier now.
    ASSERT_EQ(store.SetCertificate(kStoreModeUnverified, alice.data(), static_cast<int>(alice.size()), nullptr,
                                   nullptr),
              0);
    ASSERT_EQ(by_issuer(1, issuer), 0);
    EXPECT_EQ(Bytes(store.current(), store.current() + store.current_length()), alice);
  }

  // Without an anchor, the directory's CA is the one taken.
  verifier.SetCaCertificate(nullptr, 0);
  ASSERT_EQ(verifier.HasCa(), 0);
  {
    ldap_testing::ScriptServer directory(ca_directory(ca));
    TCertStore store;
    store.SetUrl(directory.url().c_str());
    // The verifier starts without a CA here. The store fetches it from the directory and offers
    // it, and only then can Alice's certificate be verified.
    EXPECT_EQ(store.SetCertificate(kStoreModeVerify, alice.data(), static_cast<int>(alice.size()), nullptr, nullptr), 0);
  }
  // The CA taken from the directory remains the anchor after the store and the directory are gone,
  // and the forged certificate still fails against it.
  EXPECT_EQ(verifier.HasCa(), 1);
  EXPECT_NE(verifier.CheckCertificate(forged.data(), static_cast<int>(forged.size())), 0);
  csp_unload_module();
}

}  // namespace
}  // namespace quenby
