// The CMS, trust and key-container exports through the built library, with
// the test PKI's containers and Debian's slapd holding its certificates and
// CRL: signatures made, added, checked and decoded; the verifier's CA and a
// directory CRL; certificates, validity and requests of a container.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "archive/testing/archive_fixtures.h"
#include "core/base64.h"
#include "x509/certificate.h"
#include "core/time_text.h"
#include "ldap/cert_store.h"
#include "ldap/testing/slapd_server.h"
#include "platform/modules.h"
#include "platform/testing/test_support.h"
#include "provider/crt_verify.h"
#include "provider/testing/test_pki.h"
#include "provider/tscsp.h"
#include "quenby.h"

namespace fs = std::filesystem;
using pki_testing::Bytes;

namespace {

// The function-local static opens the library once, on the first call, and keeps the result, a
// null one included, so a failed load is not tried again. RTLD_LOCAL keeps its symbols out of the
// lookup for objects loaded later. The handle stays open until the process ends.
void* library() {
  static void* lib = dlopen(platform::module_path("lib\\libquenby.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  return lib;
}

// A missing library or symbol records a non-fatal failure with the export's name and yields a null
// pointer, so a test must not call through a pointer whose binding failed.
template <class F>
F bind(const char* name) {
  void* p = library() ? dlsym(library(), name) : nullptr;
  EXPECT_NE(p, nullptr) << name;
  return reinterpret_cast<F>(p);
}

// Declares a data member with the export's name and the type the header gives it. Inside the
// fixtures that member hides the global function: a plain call such as SetVerify(...) goes through
// the opened library, while ::SetVerify(...) goes to the copy linked into the test. The two must
// not be swapped, because each copy keeps its own verifier.
#define BIND(name) decltype(&::name) name = bind<decltype(&::name)>(#name)

// The PKCS #9 attribute that holds the digest of the signed content, so its value can be compared
// with the message_digest that CMSSignedInfo reports.
const char* const kMessageDigestOid = "1.2.840.113549.1.9.4";

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Fixture with two lifetimes. The static members hold the PKI path, the containers, the
// environment and the directory server for a whole suite; the rest is built anew for each test.
// OutsideSigners inherits the suite functions, so they run again for that suite on the same static
// members, which is why teardown resets the pointers and clears env_.
class CmsTrustPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves the pointers null; SetUp repeats the same check before it touches
    // them.
    if (!ldap_testing::SlapdServer::available()) return;
    // Allocated even when the path turns out empty, because SetUp tells a ready PKI by a non-null
    // pointer to a non-empty path.
    pki_ = new fs::path(pki_testing::shared_pki());
    if (pki_->empty()) return;
    work_ = new testing_support::TempDir();
    // Tests write certificates into containers, so they work on a copy and the shared PKI stays as
    // it was.
    fs::copy(*pki_ / "containers", work_->path() / "containers", fs::copy_options::recursive);
    // A copy of alice's keys for the tests that change a container.
    fs::copy(work_->path() / "containers" / "alice", work_->path() / "containers" / "changing",
             fs::copy_options::recursive);
    // The variables are set before the first fixture object exists, and it is that object's
    // bindings that open the library. It therefore finds the test registry and containers from its
    // first call on.
    env_ = {new testing_support::ScopedEnv("PELMORA_MACHINE_REGISTRY_ROOT",
                                           (testing_support::app_dir() / "registry" / "machine").string()),
            new testing_support::ScopedEnv("PELMORA_REGISTRY_ROOT", (work_->path() / "user").string()),
            new testing_support::ScopedEnv(CSP_ROOT_ENV, (work_->path() / "containers").string())};

    slapd_ = new ldap_testing::SlapdServer();
    slapd_->add_suffix("o=Test Network,c=RU");
    // A failure here is kept in error_ rather than asserted, so that the SetUp of each test
    // reports it and stops.
    if (!slapd_->start()) {
      error_ = slapd_->error();
      return;
    }
    auto b64 = [](const char* file) { return quenby::base64_encode(pki_testing::file_bytes(*pki_ / file)); };
    const std::string org = "o=Test Network,c=RU";
    // The organization entry comes first, since a directory accepts a child entry only under an
    // existing parent. In LDIF an empty line ends an entry.
    std::string ldif = "dn: " + org + "\nobjectClass: organization\no: Test Network\n\n";
    // Each party's certificates, found by the key identifiers (the
    // certificates' serials) as raw bytes.
    const auto serials = pki_testing::pki_serials(*pki_);
    // Builds one entry that carries two serialNumber and two userCertificate values, one of each
    // per key.
    auto person = [&](const char* cn_utf8, const std::string& party) {
      std::string e = "dn: cn=" + std::string(cn_utf8) + "," + org +
                      "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: " + cn_utf8 + "\n";
      for (const char* kind : {"signature", "exchange"}) {
        // The double colon tells LDIF that the value is base64, which raw bytes need.
        e += "serialNumber:: " + quenby::base64_encode(pki_testing::from_hex(serials.at(party + "/" + kind))) + "\n";
        // The first letter picks the file: for alice, "signature" gives alice-sig.der and
        // "exchange" gives alice-exch.der.
        e += "userCertificate;binary:: " + b64((party + (kind[0] == 's' ? "-sig.der" : "-exch.der")).c_str()) + "\n";
      }
      return e + "\n";
    };
    // The cast is needed where u8 literals have the type char8_t, as in C++20, because they do not
    // convert to const char*.
    ldif += person(reinterpret_cast<const char*>(u8"Алиса Иванова"), "alice");
    ldif += person(reinterpret_cast<const char*>(u8"Борис Петров"), "bob");
    ldif += "dn: cn=crl," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: crl\nCRL:: " +
            b64("crl.der") + "\nkeyOID: 1.3.6.1.4.1.32473.1.2.2\n\n";
    if (!slapd_->add(ldif)) error_ = "ldapadd: " + slapd_->error();
  }
  // Undoes the setup from the end: the server goes first, then the environment objects, then the
  // directory that two of their values point into.
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
    for (auto* e : env_) delete e;
    env_.clear();
    delete work_;
    work_ = nullptr;
    delete pki_;
    pki_ = nullptr;
  }

  // Prepares signing parameters and gives the same anchor and CRL to both verifiers, the library's
  // and the linked one, since signing runs in the first and checking in the second.
  void SetUp() override {
    if (!ldap_testing::SlapdServer::available()) QUENBY_PEER_MISSING() << "slapd or ldap-utils missing";
    ASSERT_NE(library(), nullptr) << dlerror();
    ASSERT_TRUE(pki_ && !pki_->empty());
    ASSERT_TRUE(error_.empty()) << error_;
    // The parameters hold only a pointer to this text, so url_ is a member and must not change
    // while params_ is in use.
    url_ = slapd_->url();
    params_.size = sizeof(CmsSignParams);
    params_.container = "alice";
    params_.directory_url = url_.c_str();
    params_.directory_lifetime = 60;
    // Form 0 asks for DER and form 1 for base64 text.
    params_.output_form = 0;
    // The trust anchor from alice's container and the directory's CRL.
    CrlHandle h = nullptr;
    // crl points to data reached through the handle, so FreeCRL comes only after the last use of
    // it, the second SetVerify.
    const uint8_t* crl = nullptr;
    int32_t length = 0, ext = -1;
    // The space in the organization's name has to be escaped as %20 in an LDAP URL.
    const std::string crl_url = url_ + "/cn=crl,o=Test%20Network,c=RU";
    ASSERT_EQ(GetCRLEx(&h, 0, crl_url.c_str(), nullptr, &crl, &length, &ext), 0) << ext;
    // Comparing the bytes shows that the CRL came back from the directory unchanged before any
    // verifier relies on it.
    ASSERT_EQ(Bytes(crl, crl + length), file("crl.der"));
    ASSERT_EQ(SetVerify("alice", crl, length, 1, &ext), 0) << ext;
    // Signature checks run in this process (see verify()): its verifier gets
    // the same anchor and CRL, its cache the parties' certificates.
    ASSERT_EQ(::SetVerify("alice", crl, length, 1, &ext), 0) << ext;
    FreeCRL(h);
    // The store object is local, but the certificates go into a cache shared by the process and
    // stay there after it is destroyed. Only the signature certificates are needed, as the
    // exchange keys sign nothing here.
    quenby::TCertStore store;
    for (const char* f : {"alice-sig.der", "bob-sig.der"}) {
      const Bytes der = file(f);
      const uint8_t* out = nullptr;
      int out_length = 0;
      ASSERT_EQ(store.SetCertificate(quenby::kStoreModeUnverified, der.data(), static_cast<int>(der.size()), &out,
                                     &out_length),
                0);
    }
  }

  Bytes file(const char* name) { return pki_testing::file_bytes(*pki_ / name); }

  // A signature over the parts by `container`, in the output form asked.
  Bytes sign(const std::vector<std::string>& parts, const char* container = "alice", int form = 0) {
    // The pointers refer straight into the strings of parts, which outlive the call.
    std::vector<const uint8_t*> pointers;
    std::vector<int32_t> lengths;
    for (const std::string& p : parts) {
      pointers.push_back(reinterpret_cast<const uint8_t*>(p.data()));
      lengths.push_back(static_cast<int32_t>(p.size()));
    }
    // Works on a copy, so the container and form of one call do not leak into the next, while
    // changes a test made to params_, such as signer_dn or directory_url, still apply.
    CmsSignParams p = params_;
    p.container = container;
    p.output_form = form;
    uint8_t* out = nullptr;
    int32_t out_length = 0;
    EXPECT_EQ(CMSMessageSign(&p, static_cast<int32_t>(parts.size()), pointers.data(), lengths.data(), &out,
                             &out_length),
              0);
    // The failure is already recorded above; callers check for an empty result before using it.
    if (!out) return {};
    // A zero byte follows the result and is not counted in its length, so base64 output can also
    // be read as a C string.
    EXPECT_EQ(out[out_length], 0);
    Bytes result(out, out + out_length);
    // The result is the library's memory: it is copied first and then released through the
    // library's own function, not with free or delete.
    EXPECT_EQ(CMSMessageFreeRes(out), 0);
    return result;
  }

  // Checks run on this process's copy of the export, whose certificate
  // cache was given the parties' certificates (unverified, so the verifier
  // still checks them) and whose verifier holds the same CA and CRL.
  int verify(const Bytes& sd, int index, const std::vector<std::string>& parts) {
    // Returns the export's code unjudged, because tests expect failures too: 0 for a good
    // signature, 12 when the content does not match the digest, -10 when index is not below the
    // number of signers.
    std::vector<const uint8_t*> pointers;
    std::vector<int32_t> lengths;
    for (const std::string& p : parts) {
      pointers.push_back(reinterpret_cast<const uint8_t*>(p.data()));
      lengths.push_back(static_cast<int32_t>(p.size()));
    }
    // The :: matters: without it the call would go to the member bound to the library, whose
    // certificate cache the tests do not fill.
    return ::CMSMessageVerifySign(&params_, index, sd.data(), static_cast<int32_t>(sd.size()),
                                static_cast<int32_t>(parts.size()), pointers.data(), lengths.data());
  }

  // The signers' message digests.
  std::vector<Bytes> digests(const Bytes& sd) {
    // The handle is also an input: with no data given, CMSSignedInfo takes it as an open archive.
    // It starts as null here because the message itself is passed.
    void* h = nullptr;
    CmsSignInfo* info = nullptr;
    EXPECT_EQ(CMSSignedInfo(&h, sd.data(), static_cast<int32_t>(sd.size()), &info), 0);
    std::vector<Bytes> out;
    if (!info) return out;
    for (int i = 0; i < info->signer_count; ++i) {
      const CmsSignerEntry* e = info->signers[i];
      // Copied out because the entries belong to the result that is freed below.
      out.emplace_back(e->message_digest, e->message_digest + e->message_digest_length);
    }
    EXPECT_EQ(FreeCMSSignedInfo(h), 0);
    // Freeing the same handle twice is deliberate: the second call has to answer 21 instead of
    // touching released memory.
    EXPECT_EQ(FreeCMSSignedInfo(h), 21);
    return out;
  }

  // These initializers run for each test object, so an export missing from the library fails every
  // test of the fixture, also those that do not use it.
  BIND(CMSMessageSign);
  BIND(CMSMessageAddSign);
  BIND(CMSMessageVerifySign);
  BIND(CMSMessageFreeRes);
  BIND(CMSSignedInfo);
  BIND(FreeCMSSignedInfo);
  BIND(GetCRLEx);
  BIND(FreeCRL);
  BIND(SetVerify);
  BIND(ChkVerify);
  BIND(qGetCrtValidity);
  BIND(qGetCrtRequest);
  BIND(qSetCrtToCont);
  BIND(qGetCmsAttribute);
  BIND(qGetRequestTransID);
  BIND(CArchOpen);
  BIND(CArchClose);

  // Plain pointers tie these objects to the suite rather than the program: they are created in
  // SetUpTestSuite and deleted in TearDownTestSuite.
  static inline fs::path* pki_ = nullptr;
  static inline testing_support::TempDir* work_ = nullptr;
  static inline std::vector<testing_support::ScopedEnv*> env_;
  static inline ldap_testing::SlapdServer* slapd_ = nullptr;
  // The first setup problem as text; empty means the directory was started and filled.
  static inline std::string error_;
  std::string url_;
  // Zeroed, so fields that SetUp does not fill start empty.
  CmsSignParams params_{};
  testing_support::TempDir dir_;
};

TEST_F(CmsTrustPeer, TrustAnchorAndDirectoryCrl) {
  // 1 means that both a CA and a CRL are held; SetUp gave the library both.
  EXPECT_EQ(ChkVerify(), 1);
  // A container whose CA step fails: 17 and no CRL step.
  int32_t ext = -1;
  const Bytes crl = file("crl.der");
  // The unknown container does no harm here because SetUp already set a CA that is still valid.
  // The code 17 appears only when no CA is held, as in SetVerifySteps below.
  EXPECT_EQ(SetVerify("no-such-container", crl.data(), static_cast<int32_t>(crl.size()), 1, &ext), 0)
      << "a CA valid for years is kept";
  // A current CRL is kept for an hour: another one changes nothing.
  Bytes other = crl;
  // A CRL ends with its signature value, so flipping a bit five bytes from the end damages the
  // signature and leaves the structure readable.
  other[other.size() - 5] ^= 0x01;
  EXPECT_EQ(SetVerify(nullptr, other.data(), static_cast<int32_t>(other.size()), 1, &ext), 0);
  EXPECT_EQ(ChkVerify(), 1);
  // A directory CRL that is not there.
  CrlHandle h = nullptr;
  const uint8_t* data = nullptr;
  int32_t length = 0;
  const std::string missing = url_ + "/cn=nothing,o=Test%20Network,c=RU";
  // A failed fetch gives 16, puts a non-zero detail in ext and leaves the handle null, so there is
  // nothing to free.
  EXPECT_EQ(GetCRLEx(&h, 0, missing.c_str(), nullptr, &data, &length, &ext), 16);
  EXPECT_NE(ext, 0);
  EXPECT_EQ(h, nullptr);
}

TEST_F(CmsTrustPeer, SignInPartsEqualsWholeAndChecks) {
  // The middle part is longer than 65535 bytes, so its length does not fit in 16 bits. The whole
  // content is 12 + 70000 + 4 = 70016 bytes.
  const std::string a = "first part, ", b(70000, 'b'), c = "last";
  const Bytes parts = sign({a, b, c});
  const Bytes whole = sign({a + b + c});
  ASSERT_FALSE(parts.empty());
  ASSERT_FALSE(whole.empty());
  // The digests are compared rather than the messages, since two signatures over the same content
  // can differ in their signature values.
  const auto d1 = digests(parts), d2 = digests(whole);
  ASSERT_EQ(d1.size(), 1u);
  ASSERT_EQ(d2.size(), 1u);
  EXPECT_EQ(d1[0], d2[0]);

  // Checked crosswise: the message signed in parts against the whole text and the other way round,
  // so where the content is split must not matter.
  EXPECT_EQ(verify(parts, 0, {a + b + c}), 0);
  EXPECT_EQ(verify(whole, 0, {a, b, c}), 0);
  // There is one signer, so index 0 is the only valid one.
  EXPECT_EQ(verify(parts, 1, {a, b, c}), -10);
  std::string changed = b;
  // One flipped bit in the middle part changes the digest, which is reported as 12.
  changed[1234] ^= 0x01;
  EXPECT_EQ(verify(parts, 0, {a, changed, c}), 12);
  // A changed signature value fails in the provider.
  Bytes tampered = parts;
  tampered[tampered.size() - 3] ^= 0x01;
  // The content is intact here, so the digest still matches and only the signature check can fail;
  // the exact code is left open.
  EXPECT_NE(verify(tampered, 0, {a, b, c}), 0);
}

// A container whose signature key keeps no certificate: the first signature
// finds it in the directory by the signer's name and key identifier and
// keeps it with the key; the next one needs no directory.
TEST_F(CmsTrustPeer, CertificateFromTheDirectoryIsKeptInTheContainer) {
  // Works on its own copy, because the key file is edited below and other tests need alice's
  // certificate in place.
  const fs::path container = work_->path() / "containers" / "uncertified";
  fs::copy(work_->path() / "containers" / "alice", container,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string id;
  std::istringstream current(testing_support::read_file(container / "current"));
  // The file is a list of pairs, a kind and a key identifier separated by white space; the
  // identifier is also the name of the key file.
  for (std::string kind, value; current >> kind >> value;)
    if (kind == "signature") id = value;
  ASSERT_FALSE(id.empty());
  const fs::path key = container / (id + ".key");
  // Reads the key file anew on each call, so it sees what a signature has just written. The prefix
  // with its space is 12 characters, hence substr(12). No such line gives an empty string.
  auto kept = [&] {
    std::istringstream lines(testing_support::read_file(key));
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("certificate ", 0) == 0) return line.substr(12);
    return std::string();
  };
  // Must be read before the line is removed: it is the value that has to come back from the
  // directory.
  const std::string expected = kept();
  ASSERT_FALSE(expected.empty());
  {
    std::istringstream lines(testing_support::read_file(key));
    std::string rest;
    // Rewrites the file with every line except the certificate's, so the key itself stays usable.
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("certificate ", 0) != 0) rest += line + "\n";
    testing_support::write_file(key, rest);
  }
  ASSERT_TRUE(kept().empty());

  // The name is written with semicolons between its parts, and its letters are bytes that are not
  // valid UTF-8, while the directory entry is UTF-8 with commas. The lookup therefore has to match
  // the two forms. sign() passes the field on through its copy of params_.
  params_.signer_dn = "CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0;O=Test Network;C=RU";
  const std::string data = "signed before the certificate was stored";
  const Bytes first = sign({data}, "uncertified");
  ASSERT_FALSE(first.empty());
  // The same certificate is back in the key file, which shows that signing stored it there.
  EXPECT_EQ(kept(), expected);
  EXPECT_EQ(verify(first, 0, {data}), 0);

  // No directory any more: the kept certificate serves.
  const std::string nowhere = "ldap://127.0.0.1:" + std::to_string(testing_support::free_port());
  params_.directory_url = nowhere.c_str();
  const Bytes second = sign({data}, "uncertified");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(verify(second, 0, {data}), 0);
}

TEST_F(CmsTrustPeer, Base64AndDerAgree) {
  const std::string data = "a request body";
  const Bytes text = sign({data}, "alice", 1);
  ASSERT_FALSE(text.empty());
  // DER starts with the SEQUENCE tag 0x30. Base64 takes its upper six bits first: 0x30 >> 2 is 12,
  // and letter 12 counted from A = 0 is M.
  EXPECT_EQ(text[0], 'M');
  for (uint8_t ch : text) ASSERT_TRUE(ch != '\n' && ch != '\r');
  std::vector<uint8_t> der;
  ASSERT_TRUE(quenby::base64_decode(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), der));
  EXPECT_EQ(der[0], 0x30);
  // CMSSignedInfo takes either form and must find the same digests in both.
  EXPECT_EQ(digests(text), digests(der));
  EXPECT_EQ(verify(text, 0, {data}), 0);
  EXPECT_EQ(verify(der, 0, {data}), 0);
  // One extra character has to give the same code in both forms, so a caller need not know which
  // form was sent.
  EXPECT_EQ(verify(text, 0, {data + "x"}), 12);
  EXPECT_EQ(verify(der, 0, {data + "x"}), 12);
  EXPECT_EQ(verify(text, 3, {data}), -10);
  EXPECT_EQ(verify(der, 3, {data}), -10);
}

TEST_F(CmsTrustPeer, AddSignGivesTwoSigners) {
  const std::string data = "signed by two";
  for (int form : {0, 1}) {
    const Bytes first = sign({data}, "alice", form);
    CmsSignParams p = params_;
    p.container = "bob";
    p.output_form = form;
    uint8_t* out = nullptr;
    int32_t out_length = 0;
    // Only the signed message is passed, not the content. The second signature must therefore rest
    // on the digest already in the message, which is why the two digests are equal below.
    ASSERT_EQ(CMSMessageAddSign(&p, first.data(), static_cast<int32_t>(first.size()), &out, &out_length), 0);
    const Bytes both(out, out + out_length);
    CMSMessageFreeRes(out);
    // The form of the output follows output_form; in this loop the input has that form too.
    EXPECT_EQ(both[0], form == 1 ? 'M' : 0x30);
    const auto d = digests(both);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], d[1]);
    EXPECT_EQ(verify(both, 0, {data}), 0);
    EXPECT_EQ(verify(both, 1, {data}), 0);
    // With two signers the valid indexes are 0 and 1.
    EXPECT_EQ(verify(both, 2, {data}), -10);
  }
}

TEST_F(CmsTrustPeer, AddSignRefusesAttachedContent) {
  if (!testing_support::have_program("openssl")) QUENBY_PEER_MISSING() << "openssl missing";
  const fs::path key = dir_.path() / "k.pem", cert = dir_.path() / "c.pem", in = dir_.path() / "in.txt",
                 out = dir_.path() / "s.der";
  testing_support::write_file(in, "attached content");
  std::string log;
  ASSERT_EQ(testing_support::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                          "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                          cert.string(), "-subj", "/CN=attached", "-days", "1"},
                                         &log),
            0)
      << log;
  // The -nodetach option puts the content inside the message, and -binary keeps openssl from
  // changing line ends.
  ASSERT_EQ(testing_support::run_program({"openssl", "cms", "-sign", "-nodetach", "-binary", "-in", in.string(),
                                          "-signer", cert.string(), "-inkey", key.string(), "-outform", "DER", "-out",
                                          out.string()},
                                         &log),
            0)
      << log;
  const Bytes sd = bytes_of(testing_support::read_file(out));
  uint8_t* blob = nullptr;
  int32_t length = 0;
  EXPECT_EQ(CMSMessageAddSign(&params_, sd.data(), static_cast<int32_t>(sd.size()), &blob, &length), 12);
  // On refusal the output pointer is left null, so nothing has to be released.
  EXPECT_EQ(blob, nullptr);
}

TEST_F(CmsTrustPeer, OpensslPrintsOurSignedData) {
  if (!testing_support::have_program("openssl")) QUENBY_PEER_MISSING() << "openssl missing";
  const Bytes sd = sign({"printed"});
  const fs::path f = dir_.path() / "sd.der";
  testing_support::write_file(f, std::string(sd.begin(), sd.end()));
  std::string out;
  // With -cmsout openssl parses and prints the structure without checking the signature, so it
  // needs neither the content nor a CA.
  ASSERT_EQ(testing_support::run_program({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", f.string()},
                                         &out),
            0)
      << out;
  EXPECT_NE(out.find("signerInfos"), std::string::npos) << out;
  EXPECT_NE(out.find("pkcs7-signedData"), std::string::npos) << out;
}

TEST_F(CmsTrustPeer, SignedInfoOfAnArchive) {
  // The signed text is not the archive's content. That is enough here, because CMSSignedInfo
  // decodes the signature block and does not check it.
  const Bytes sd = sign({"archive members"});
  const fs::path signed_path = dir_.path() / "s.cms", plain_path = dir_.path() / "p.cms";
  quenby::archive_testing::ArchiveSpec spec;
  spec.members = {{"a.txt", "hello"}};
  spec.signature_block = std::string(sd.begin(), sd.end());
  ASSERT_EQ(quenby::archive_testing::write_archive(signed_path, spec), 0);
  // Marked signed in the main header; the block is the signature.
  std::string bytes = testing_support::read_file(signed_path);
  bytes[15] = 0x02;
  // The header was changed after it was written, so its checksum has to be computed again before
  // the archive is opened.
  quenby::archive_testing::fix_main_crc(bytes);
  testing_support::write_file(signed_path, bytes);
  spec.signature_block.clear();
  ASSERT_EQ(quenby::archive_testing::write_archive(plain_path, spec), 0);

  CArchHandle arch = nullptr;
  uint32_t flags = 0;
  ASSERT_EQ(CArchOpen(&arch, &flags, quenby::archive_testing::prog(signed_path).c_str()), 0);
  // CMSSignedInfo reads the archive handle from this word and writes its own result handle over
  // it. A separate variable keeps arch for closing.
  void* word = arch;
  CmsSignInfo* info = nullptr;
  ASSERT_EQ(CMSSignedInfo(&word, nullptr, 0, &info), 0);
  EXPECT_NE(word, arch);  // the word now holds the result
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->signer_count, 1);
  EXPECT_EQ(info->content, nullptr);
  // Freeing the result leaves the archive open; it still needs its own CArchClose.
  EXPECT_EQ(FreeCMSSignedInfo(word), 0);
  EXPECT_EQ(CArchClose(arch), 0);

  CArchHandle plain = nullptr;
  ASSERT_EQ(CArchOpen(&plain, &flags, quenby::archive_testing::prog(plain_path).c_str()), 0);
  word = plain;
  // An archive without a signature gives 3 and leaves the word as it was, so there is no result to
  // free and the handle is still the archive's.
  EXPECT_EQ(CMSSignedInfo(&word, nullptr, 0, &info), 3);
  EXPECT_EQ(word, plain);
  EXPECT_EQ(CArchClose(plain), 0);
}

TEST_F(CmsTrustPeer, CmsAttributes) {
  const Bytes sd = sign({"attributes"});
  const auto d = digests(sd);
  ASSERT_EQ(d.size(), 1u);
  char buffer[QUENBY_CMS_ATTRIBUTE_SIZE];
  int32_t n = -1;
  ASSERT_EQ(qGetCmsAttribute(sd.data(), static_cast<int32_t>(sd.size()), kMessageDigestOid, buffer, &n), 0);
  // The length counts the attribute's raw bytes only; the zero byte after them is extra and needs
  // room in the buffer.
  ASSERT_EQ(n, static_cast<int32_t>(d[0].size()));
  EXPECT_EQ(Bytes(buffer, buffer + n), d[0]);
  EXPECT_EQ(buffer[n], 0);
  // Filled first so that the zero found in buffer[0] can only come from the call: an attribute
  // that is not there gives 3 and an empty string.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(qGetCmsAttribute(sd.data(), static_cast<int32_t>(sd.size()), "1.2.3.4", buffer, &n), 3);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(qGetRequestTransID(sd.data(), static_cast<int32_t>(sd.size()), buffer), 3);
  // Only DER.
  const std::string text = quenby::base64_encode(sd);
  EXPECT_EQ(qGetCmsAttribute(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                             kMessageDigestOid, buffer, &n),
            2);
}

TEST_F(CmsTrustPeer, CertificateValidityOfBothKeys) {
  struct Case {
    // Type 1 is the exchange key and type 2 the signature key.
    int type;
    const char* file;
  } cases[] = {{1, "alice-exch.der"}, {2, "alice-sig.der"}};
  for (const Case& c : cases) {
    const Bytes der = file(c.file);
    quenby::TCertificate cert;
    ASSERT_EQ(cert.Parse(der.data(), static_cast<int>(der.size())), 0);
    char from[quenby::kValidityTextSize], to[quenby::kValidityTextSize];
    // The expected times come from parsing the certificate file directly, independently of the
    // container the export reads.
    ASSERT_EQ(cert.GetValidityText(from, to), 0);
    int64_t nb = 0, na = 0;
    int32_t ext = -1;
    ASSERT_EQ(qGetCrtValidity("profile://alice", c.type, &nb, &na, nullptr, &ext), 0) << c.file;
    EXPECT_EQ(ext, 0);
    EXPECT_EQ(nb, *quenby::asn1_time_to_time64(from)) << c.file;
    EXPECT_EQ(na, *quenby::asn1_time_to_time64(to)) << c.file;
    EXPECT_LT(nb, na);
  }
  int64_t nb = 0;
  int32_t ext = -1;
  EXPECT_EQ(qGetCrtValidity("alice", 3, &nb, nullptr, nullptr, &ext), 152);
  // A wrong key type is refused with ext at 0. The variable starts at -1, so the 0 shows that the
  // call wrote it.
  EXPECT_EQ(ext, 0);
  EXPECT_EQ(qGetCrtValidity("no-such-container", 2, &nb, nullptr, nullptr, &ext), quenby::kCspAcquireContext);
}

TEST_F(CmsTrustPeer, CertificateToContainerFallsBackToTheSignatureKey) {
  const Bytes sig = file("alice-sig.der"), exch = file("alice-exch.der");
  {
    // The exchange key refuses a certificate of another key.
    quenby::TSCSP s;
    // Key 0 is the exchange key and key 1 the signature key. The block ends the object's life
    // before the exports open the same container.
    ASSERT_EQ(s.Open("changing", nullptr, nullptr, nullptr, nullptr, false, false), 0);
    EXPECT_NE(s.SetCertificate(0, sig.data()), 0);
  }
  int32_t ext = -1;
  // The export is not told which key to use: this certificate is refused by the exchange key, as
  // shown above, and so ends up with the signature key.
  EXPECT_EQ(qSetCrtToCont("profile://changing", sig.data(), static_cast<int32_t>(sig.size()), &ext), 0);
  EXPECT_EQ(ext, 0);
  EXPECT_EQ(qSetCrtToCont("changing", exch.data(), static_cast<int32_t>(exch.size()), &ext), 0);
  quenby::TSCSP s;
  ASSERT_EQ(s.Open("changing", nullptr, nullptr, nullptr, nullptr, false, false), 0);
  for (int which : {0, 1}) {
    Bytes kept(4096);
    // On input the length is the buffer's capacity and on output the certificate's size, so kept
    // is cut to it before comparing.
    uint32_t n = static_cast<uint32_t>(kept.size());
    ASSERT_EQ(s.GetCertificate(which, kept.data(), &n), 0);
    kept.resize(n);
    EXPECT_EQ(kept, which ? sig : exch);
  }
  // Bob's certificate fits neither key.
  const Bytes bob = file("bob-sig.der");
  EXPECT_NE(qSetCrtToCont("changing", bob.data(), static_cast<int32_t>(bob.size()), &ext), 0);
  EXPECT_NE(ext, 0);
}

TEST_F(CmsTrustPeer, CertificateRequestBlob) {
  std::vector<uint8_t> buffer(8192);
  // The length works both ways: capacity going in, size of the blob coming out.
  int32_t length = static_cast<int32_t>(buffer.size()), ext = -1;
  ASSERT_EQ(qGetCrtRequest("changing", 1, nullptr, buffer.data(), &length, &ext), 0) << ext;
  EXPECT_GT(length, 0);
  EXPECT_LE(length, 8192);
  EXPECT_EQ(qGetCrtRequest("changing", 3, nullptr, buffer.data(), &length, &ext), 152);
  EXPECT_EQ(ext, 0);
  // A buffer too small for the blob is refused, nothing written past it.
  std::vector<uint8_t> small(24, 0xEE);
  length = 8;
  EXPECT_NE(qGetCrtRequest("changing", 2, nullptr, small.data(), &length, &ext), 0);
  for (size_t i = 8; i < small.size(); ++i) EXPECT_EQ(small[i], 0xEE);
}

// Detached SignedData of another CMS producer: `openssl cms -sign` with the
// GOST engine, for keys openssl made, certified under the test CA. Such
// signers carry no signing-name attribute; the check finds them by issuer
// and serial, in the certificate cache or among the message's certificates,
// and only once the verifier accepts the certificate.
class OutsideSigners : public CmsTrustPeer {
 protected:
  void SetUp() override {
    // The base setup comes first, since the helpers need its containers and verifiers. Its
    // assertions return only from the base function, so the result has to be tested here before
    // going on.
    CmsTrustPeer::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    if (!testing_support::have_program("openssl")) QUENBY_PEER_MISSING() << "openssl missing";
    // openssl req wants a configuration with a name section; the section is empty because -subj
    // supplies the name.
    testing_support::write_file(dir_.path() / "req.cnf", "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\n");
    testing_support::write_file(dir_.path() / "content.bin", kData);
  }

  std::string path(const std::string& name) { return (dir_.path() / name).string(); }
  bool run(const std::vector<std::string>& argv) {
    std::string out;
    const bool ok = testing_support::run_program(argv, &out, 120) == 0;
    // argv[1] names the subcommand in the message, so each command needs at least two elements.
    if (!ok) ADD_FAILURE() << argv[1] << ": " << out;
    return ok;
  }

  // A key made by openssl and its certificate with the test CA's name as
  // issuer, signed (csp-tool) with the signature key of `issuer_container`:
  // the test CA's for a real certificate, another party's for a forgery. Leaves
  // NAME.key and NAME.pem for openssl.
  Bytes party(const std::string& name, const std::string& cn, const std::string& serial,
              const char* issuer_container) {
    // The self-signed certificate only supplies the key, subject, serial and validity; issuer,
    // algorithm, extensions and signature are replaced below. The || stops at the first command
    // that fails, and the empty result makes the caller's assertion fail.
    if (!run({"openssl", "genpkey", "-engine", "gost", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:TCB",
              "-out", path(name + ".key")}) ||
        !run({"openssl", "req", "-new", "-x509", "-engine", "gost", "-config", path("req.cnf"), "-key",
              path(name + ".key"), "-subj", "/C=RU/O=Test Network/CN=" + cn, "-set_serial", "0x" + serial, "-days",
              "10", "-addext", "keyUsage=critical,digitalSignature", "-outform", "DER", "-out",
              path(name + ".self.der")}))
      return {};
    const Bytes own = pki_testing::file_bytes(path(name + ".self.der"));
    const Bytes ca = file("ca.der");
    quenby::TCertificate authority, c;
    EXPECT_EQ(authority.Parse(ca.data(), static_cast<int>(ca.size())), 0);
    EXPECT_EQ(c.Parse(own.data(), static_cast<int>(own.size())), 0) << "openssl's certificate";
    // The size is asked first and the buffer made to fit, because GetSubject takes no length.
    Bytes issuer(static_cast<size_t>(authority.GetSubjectSize()));
    const char* algorithm = nullptr;
    EXPECT_EQ(authority.GetSubject(issuer.data()), 0);
    // The certificate must name the algorithm of the key that signs it, so it is taken from the
    // CA's certificate and not from openssl's.
    EXPECT_EQ(authority.GetSignatureAlgorithm(&algorithm), 0);
    const std::string signature_algorithm = algorithm ? algorithm : "";
    EXPECT_EQ(c.SetIssuer(issuer.data(), static_cast<int>(issuer.size())), 0);
    EXPECT_EQ(c.SetSignatureAlgorithm(signature_algorithm.c_str()), 0);
    // The extensions the test CA gives its users (bob's): the CA's key
    // identifier, key usage and policy, as the verifier asks.
    quenby::TCertificate user;
    const Bytes bob = file("bob-sig.der");
    EXPECT_EQ(user.Parse(bob.data(), static_cast<int>(bob.size())), 0);
    Bytes extensions(static_cast<size_t>(user.GetExtensionsSize()));
    EXPECT_EQ(user.GetExtensions(extensions.data()), 0);
    EXPECT_EQ(c.SetExtensions(extensions.data(), static_cast<int>(extensions.size())), 0);
    // Taken only after issuer, algorithm and extensions are set, since the signature covers these
    // bytes; a later change to any of them would break it.
    Bytes tbs(static_cast<size_t>(c.GetTbsSize()));
    EXPECT_EQ(c.GetTbs(tbs.data()), 0);
    testing_support::write_file(path(name + ".tbs"), std::string(tbs.begin(), tbs.end()));
    if (!run({(pki_testing::bin_dir() / "csp-tool").string(), "sign", issuer_container, "signature", "--data",
              path(name + ".tbs"), "--out", path(name + ".sig")}))
      return {};
    const Bytes signature = pki_testing::file_bytes(path(name + ".sig"));
    EXPECT_EQ(c.SetSignatureValue(signature.data(), static_cast<int>(signature.size())), 0);
    Bytes der(static_cast<size_t>(c.GetSize()));
    if (c.Encode(der.data()) != 0) return {};
    testing_support::write_file(path(name + ".der"), std::string(der.begin(), der.end()));
    // openssl cms reads the signer's certificate as PEM, so the DER result is converted.
    if (!run({"openssl", "x509", "-inform", "DER", "-in", path(name + ".der"), "-out", path(name + ".pem")}))
      return {};
    return der;
  }

  // openssl's detached SignedData over kData; with_certificate carries the
  // signer's certificate in it.
  Bytes openssl_sign(const std::string& name, bool with_certificate) {
    // openssl leaves the content out of the message unless told otherwise. Each call overwrites
    // sd.der, and the bytes are read back at once.
    std::vector<std::string> argv = {"openssl", "cms", "-sign", "-engine", "gost", "-md", "md_gost12_256",
                                     "-binary", "-in", path("content.bin"), "-signer", path(name + ".pem"),
                                     "-inkey", path(name + ".key"), "-outform", "DER", "-out", path("sd.der")};
    // By default openssl puts the signer's certificate in the message; this option leaves only
    // issuer and serial to find it by.
    if (!with_certificate) argv.push_back("-nocerts");
    if (!run(argv)) return {};
    return pki_testing::file_bytes(path("sd.der"));
  }

  // What CArchAddCertificate does: the certificate into the process's
  // cache, unverified.
  static void cache(const Bytes& der) {
    quenby::TCertStore store;
    ASSERT_EQ(store.SetCertificate(quenby::kStoreModeUnverified, der.data(), static_cast<int>(der.size()), nullptr,
                                   nullptr),
              0);
  }

  // Written to content.bin without a line end, so it equals, byte for byte, what openssl signs.
  static inline const std::string kData = "a service request signed elsewhere";
};

TEST_F(OutsideSigners, FoundByIssuerAndSerialInTheCacheOrTheMessage) {
  // Cached, and not in the message.
  const Bytes first = party("first", "Outside First", "7A0101", "test-ca");
  ASSERT_FALSE(first.empty());
  cache(first);
  // Without the certificate in the message, a good result can only come from the cached copy.
  const Bytes sd = openssl_sign("first", false);
  ASSERT_FALSE(sd.empty());
  EXPECT_EQ(verify(sd, 0, {kData}), 0);
  EXPECT_EQ(verify(sd, 0, {"a service", " request signed elsewhere"}), 0);
  EXPECT_EQ(verify(sd, 0, {kData + "!"}), 12);
  EXPECT_EQ(verify(sd, 1, {kData}), -10);

  // In the message only: taken once the verifier accepts it.
  ASSERT_FALSE(party("second", "Outside Second", "7A0202", "test-ca").empty());
  const Bytes carried = openssl_sign("second", true);
  ASSERT_FALSE(carried.empty());
  EXPECT_EQ(verify(carried, 0, {kData}), 0);

  // Neither cached nor carried: no key to check with.
  ASSERT_FALSE(party("third", "Outside Third", "7A0303", "test-ca").empty());
  const Bytes bare = openssl_sign("third", false);
  ASSERT_FALSE(bare.empty());
  EXPECT_NE(verify(bare, 0, {kData}), 0);
}

TEST_F(OutsideSigners, OpensslSignerBesideALibrarySigner) {
  const Bytes first = party("first", "Outside First", "7A0101", "test-ca");
  ASSERT_FALSE(first.empty());
  cache(first);
  const Bytes outside = openssl_sign("first", false);
  ASSERT_FALSE(outside.empty());
  uint8_t* out = nullptr;
  int32_t out_length = 0;
  // Alice signs beside a signer made by openssl. The digest is taken over from the openssl signer,
  // so its attributes have to be readable and its digest usable by the library.
  ASSERT_EQ(CMSMessageAddSign(&params_, outside.data(), static_cast<int32_t>(outside.size()), &out, &out_length), 0);
  const Bytes both(out, out + out_length);
  CMSMessageFreeRes(out);
  const auto d = digests(both);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0], d[1]);
  // Both indexes are checked with right and wrong content, so it does not matter in which order
  // the two signers are stored.
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(verify(both, index, {kData}), 0);
    EXPECT_EQ(verify(both, index, {kData + "!"}), 12);
  }
}

TEST_F(OutsideSigners, AForgedCertificateWithARealIssuerAndSerialIsRefused) {
  // The real party is cached; the forger's certificate has its name, issuer
  // and serial, the forger's key and bob's signature instead of the CA's.
  const Bytes real = party("real", "Outside Real", "7A0404", "test-ca");
  ASSERT_FALSE(real.empty());
  cache(real);
  // Same name and serial as the real party but a new key, with bob's container signing in place of
  // the CA's.
  const Bytes forged = party("forger", "Outside Real", "7A0404", "bob");
  ASSERT_FALSE(forged.empty());
  const Bytes carried = openssl_sign("forger", true);
  ASSERT_FALSE(carried.empty());
  // Neither certificate can serve: the cached one has another key, and the carried one is not
  // signed by the CA.
  EXPECT_NE(verify(carried, 0, {kData}), 0);

  // A party never cached: the forged certificate in the message does not
  // pass the verifier, nor does it once cached unverified.
  ASSERT_FALSE(party("absent", "Outside Absent", "7A0505", "test-ca").empty());
  ASSERT_FALSE(party("forger2", "Outside Absent", "7A0505", "bob").empty());
  const Bytes second = openssl_sign("forger2", true);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(verify(second, 0, {kData}), 0);
  // Caching as unverified only makes a certificate findable; it must still pass the verifier
  // before its key is used.
  cache(pki_testing::file_bytes(path("forger2.der")));
  EXPECT_NE(verify(second, 0, {kData}), 0);
  // With nothing carried in the message, the lookup can only reach the cached forgery, which must
  // be refused as well.
  const Bytes without = openssl_sign("forger2", false);
  ASSERT_FALSE(without.empty());
  EXPECT_NE(verify(without, 0, {kData}), 0);
}

}  // namespace

namespace {

// A CA step that fails ends the call before the CRL step: with the
// container unknown the verifier stays without a CRL, which the same call
// without a container then gives it.
TEST(SetVerifySteps, FailedCaStepLeavesTheCrlOut) {
  // Needs a process in which nothing has set the verifier yet. The fixtures above set the same one
  // in SetUp, so this test cannot follow them within one process.
  const fs::path pki = pki_testing::shared_pki();
  ASSERT_FALSE(pki.empty());
  testing_support::TempDir work;
  testing_support::ScopedEnv registry("PELMORA_MACHINE_REGISTRY_ROOT",
                                      (testing_support::app_dir() / "registry" / "machine").string());
  testing_support::ScopedEnv user("PELMORA_REGISTRY_ROOT", (work.path() / "user").string());
  testing_support::ScopedEnv root(CSP_ROOT_ENV, (work.path() / "containers").string());
  // The container root exists but is empty, so the failure comes from the missing container and
  // not from a missing root.
  fs::create_directories(work.path() / "containers");
  Bytes crl = pki_testing::file_bytes(pki / "crl.der");
  // The verifier behind the linked ::SetVerify, so its state can be looked at directly after each
  // call.
  quenby::TCrtVerify& verifier = quenby::process_crt_verify();
  ASSERT_EQ(verifier.HasCrl(), 0);
  int32_t ext = -1;
  EXPECT_EQ(::SetVerify("no-such-container", crl.data(), static_cast<int32_t>(crl.size()), 0, &ext), 17);
  EXPECT_NE(ext, 0);
  // The CRL passed in was good, so its absence shows that the call ended at the CA step.
  EXPECT_EQ(verifier.HasCrl(), 0);
  EXPECT_EQ(verifier.HasCa(), 0);
  EXPECT_EQ(::SetVerify("", crl.data(), static_cast<int32_t>(crl.size()), 0, &ext), 0);
  // A successful call clears the detail that the failed one left in ext.
  EXPECT_EQ(ext, 0);
  EXPECT_EQ(verifier.HasCrl(), 1);
  EXPECT_EQ(::ChkVerify(), 0);  // a CRL but no CA
}

}  // namespace
