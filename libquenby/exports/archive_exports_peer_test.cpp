// Enveloped and signed archives through the built library, loaded as the
// client loads it, with the key containers of the test PKI: alice packs a
// folder for bob and herself, bob opens, extracts and verifies it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "archive/member_digest.h"
#include "archive/testing/archive_fixtures.h"
#include "core/base64.h"
#include "exports/testing/library_api.h"
#include "ldap/testing/slapd_server.h"
#include "platform/modules.h"
#include "platform/testing/test_support.h"
#include "provider/testing/test_pki.h"
#include "quenby.h"

namespace fs = std::filesystem;

namespace {

using pki_testing::Bytes;

const char* const kAlice = "CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0;O=Test Network;C=RU";
const char* const kBob = "CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2;O=Test Network;C=RU";
const char* const kStranger =
    "CN=\xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xEE\xE2;O=Test Network;C=RU";

using exports_testing::Api;

class ArchiveCryptoExports : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path so = platform::module_path("lib\\libquenby.dll");
    handle_ = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void SetUp() override {
    pki_ = pki_testing::shared_pki(dir_.path() / "containers");
    ASSERT_FALSE(pki_.empty());
    fs::create_directories(dir_.path() / "in" / "sub");
    testing_support::write_file(dir_.path() / "in" / "a.txt", std::string(30000, 'a') + "end");
    std::string big;
    uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
      x = x * 1103515245u + 12345u;
      big += static_cast<char>(x >> 24);
    }
    testing_support::write_file(dir_.path() / "in" / "sub" / "b.bin", big);
  }

  std::string archive() const { return (dir_.path() / "a.cms").string(); }

  struct PackOptions {
    uint32_t codec_flags = 0;      // parameter 10: certificates into the blocks
    int32_t flags = 3;             // enveloped and signed
    std::string container = "alice";
    std::string directory;         // a directory URL for the archive's engines
    bool one_by_one = false;       // bob by CArchAddRecipient, as the client adds names
  };

  // alice packs the folder enveloped for bob and herself (and signs it).
  int pack(const std::string& path) { return pack(path, PackOptions()); }
  int pack(const std::string& path, const PackOptions& o) {
    CArchHandle h = nullptr;
    if (int rc = CArchCreate(&h, o.flags, path.c_str(), nullptr, 0)) return 100 + rc;
    if (!o.directory.empty()) {
      EXPECT_EQ(CArchSetStore(h, o.directory.c_str(), 0, 60), 0);
    }
    const Bytes bob = pki_testing::file_bytes(pki_ / "bob-exch.der");
    EXPECT_EQ(CArchAddCertificate(h, bob.data(), uint32_t(bob.size())), 0);
    EXPECT_EQ(CArchInitCrypt(h, o.container.c_str(), kAlice), 0) << CArchLastError(h);
    if (o.codec_flags) {
      EXPECT_EQ(CArchSetParam(h, 10, &o.codec_flags, 4, nullptr), 0);
    }
    if (o.one_by_one) {
      EXPECT_EQ(CArchAddRecipient(h, kBob), 0) << CArchLastError(h);
      EXPECT_EQ(CArchEndRecipient(h), 0) << CArchLastError(h);
    } else {
      const char* names[] = {kBob, kAlice};
      EXPECT_EQ(CArchSetRecipients(h, names, 2), 0) << CArchLastError(h);
    }
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(CArchListDir(h, (dir_.path() / "in").c_str(), 1, &list, &count), 0);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(CArchAddListFile(h, &list[i]), 0) << list[i].name;
    char ref[CARCH_REFERENCE_SIZE] = {};
    EXPECT_EQ(CArchGetReferens(h, ref), 0);
    reference_ = ref;
    const int rc = CArchClose(h);
    if (rc) last_ = CArchLastError(nullptr);
    return rc;
  }

  CArchHandle open_as(const char* container, const char* name, const std::string& path) {
    CArchHandle h = nullptr;
    uint32_t flags = 0;
    EXPECT_EQ(CArchOpen(&h, &flags, path.c_str()), 0) << CArchLastError(nullptr);
    EXPECT_EQ(flags, 3u);
    // alice's signature certificate for the signer's store.
    const Bytes sig = pki_testing::file_bytes(pki_ / "alice-sig.der");
    EXPECT_EQ(CArchSetParam(h, 15, sig.data(), uint32_t(sig.size()), nullptr), 0);
    const Bytes bob = pki_testing::file_bytes(pki_ / "bob-sig.der");
    EXPECT_EQ(CArchSetParam(h, 15, bob.data(), uint32_t(bob.size()), nullptr), 0);
    if (container) {
      EXPECT_EQ(CArchInitCrypt(h, container, name), 0) << CArchLastError(h);
    }
    return h;
  }

  testing_support::TempDir dir_;
  pki_testing::ProviderEnv env_{dir_.path()};
  fs::path pki_;
  std::string reference_;
  uint32_t last_ = 0;

  static inline void* handle_ = nullptr;
  Api api{handle_};
  BIND(CArchCreate);
  BIND(CArchSetStore);
  BIND(CArchOpen);
  BIND(CArchClose);
  BIND(CArchSetParam);
  BIND(CArchInitCrypt);
  BIND(CArchSetRecipients);
  BIND(CArchAddRecipient);
  BIND(CArchEndRecipient);
  BIND(CArchAddCertificate);
  BIND(CArchListDir);
  BIND(CArchAddListFile);
  BIND(CArchGetReferens);
  BIND(CArchGetEnvelopInfo);
  BIND(CArchListArchFile);
  BIND(CArchExtrListFile);
  BIND(CArchExtrMemFile);
  BIND(CArchGetSignInfo);
  BIND(CArchGetSignInfoEx);
  BIND(CArchAddSign);
  BIND(CArchGetCert);
  BIND(CArchGetMainInfo);
  BIND(CArchLastError);

  // The identifier (hex) of a party's current key of a kind ("signature"
  // or "exchange").
  std::string current_key(const std::string& party, const std::string& which) {
    std::istringstream current(testing_support::read_file(dir_.path() / "containers" / party / "current"));
    for (std::string kind, value; current >> kind >> value;)
      if (kind == which) return value;
    return {};
  }

  // Takes the certificate kept with a party's key out of its container, as
  // when the key was made but its certificate never stored.
  void drop_certificate(const std::string& party, const std::string& which = "signature") {
    const std::string id = current_key(party, which);
    ASSERT_FALSE(id.empty());
    const fs::path file = dir_.path() / "containers" / party / (id + ".key");
    std::istringstream key(testing_support::read_file(file));
    std::string kept;
    for (std::string line; std::getline(key, line);)
      if (line.rfind("certificate ", 0) != 0) kept += line + "\n";
    testing_support::write_file(file, kept);
  }

  // The certificate kept with a party's key, as hex, or empty.
  std::string kept_certificate(const std::string& party, const std::string& which) {
    std::istringstream key(
        testing_support::read_file(dir_.path() / "containers" / party / (current_key(party, which) + ".key")));
    for (std::string line; std::getline(key, line);)
      if (line.rfind("certificate ", 0) == 0) return line.substr(12);
    return {};
  }
};

TEST_F(ArchiveCryptoExports, BobOpensListsExtractsAndVerifies) {
  ASSERT_EQ(pack(archive()), 0) << last_;
  const std::string plain = testing_support::read_file(dir_.path() / "in" / "a.txt");
  EXPECT_EQ(testing_support::read_file(archive()).find(plain.substr(0, 64)), std::string::npos);

  CArchHandle h = open_as("bob", kBob, archive());
  const char* sender = nullptr;
  const char* const* recipients = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(CArchGetEnvelopInfo(h, &sender, &recipients, &count), 0) << CArchLastError(h);
  EXPECT_NE(std::string(sender).find("\xC0\xEB\xE8\xF1\xE0"), std::string::npos) << sender;
  EXPECT_EQ(count, 2u);
  const CArchFileEntry* list = nullptr;
  ASSERT_EQ(CArchListArchFile(h, &list, &count), 0);
  int files = 0;
  for (uint32_t i = 0; i < count; ++i) {
    files += list[i].is_file;
    ASSERT_EQ(CArchExtrListFile(h, &list[i], (dir_.path() / "out").c_str(), 1), 0)
        << list[i].name << " " << CArchLastError(h);
  }
  EXPECT_EQ(files, 2);
  EXPECT_EQ(testing_support::read_file(dir_.path() / "out" / "a.txt"), plain);
  EXPECT_EQ(testing_support::read_file(dir_.path() / "out" / "sub" / "b.bin"),
            testing_support::read_file(dir_.path() / "in" / "sub" / "b.bin"));

  const CArchSignerInfo* signers = nullptr;
  ASSERT_EQ(CArchGetSignInfo(h, &signers, &count), 0) << CArchLastError(h);
  ASSERT_EQ(count, 1u);
  EXPECT_NE(std::string(signers[0].name).find("\xC0\xEB\xE8\xF1\xE0"), std::string::npos) << signers[0].name;
  EXPECT_EQ(signers[0].valid, 1);
  EXPECT_EQ(signers[1].name, nullptr);

  char subject[CARCH_CERT_NAME_MAX], tag[CARCH_OID_MAX];
  Bytes der = pki_testing::file_bytes(pki_ / "alice-sig.der");
  uint32_t der_len = uint32_t(der.size());
  ASSERT_EQ(CArchGetCert(h, 7, nullptr, der.data(), &der_len, subject, nullptr, nullptr, nullptr, nullptr, nullptr, tag),
            0);
  EXPECT_EQ(CArchGetCert(h, 5, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            2);
  EXPECT_NE(std::string(subject).find("\xC0\xEB\xE8\xF1\xE0"), std::string::npos);
  EXPECT_EQ(CArchClose(h), 0);

  // alice reads her own archive too.
  h = open_as("alice", kAlice, archive());
  std::vector<uint8_t> buffer(30003);
  CArchFileEntry a{1, "a.txt", 0, 30003, 0, 0, 0, 0};
  ASSERT_EQ(CArchExtrMemFile(h, &a, buffer.data()), 0) << CArchLastError(h);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), plain);
  EXPECT_EQ(CArchClose(h), 0);
}

TEST_F(ArchiveCryptoExports, RecipientsAddedOneByOneStartWithTheSender) {
  PackOptions o;
  o.one_by_one = true;
  ASSERT_EQ(pack(archive(), o), 0) << last_;
  const std::string plain = testing_support::read_file(dir_.path() / "in" / "a.txt");
  for (const auto& [container, name] : {std::pair{"alice", kAlice}, std::pair{"bob", kBob}}) {
    CArchHandle h = open_as(container, name, archive());
    const char* sender = nullptr;
    const char* const* recipients = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(CArchGetEnvelopInfo(h, &sender, &recipients, &count), 0) << CArchLastError(h);
    ASSERT_EQ(count, 2u);
    EXPECT_NE(std::string(recipients[0]).find("\xC0\xEB\xE8\xF1\xE0"), std::string::npos) << recipients[0];
    std::vector<uint8_t> buffer(30003);
    CArchFileEntry a{1, "a.txt", 0, 30003, 0, 0, 0, 0};
    ASSERT_EQ(CArchExtrMemFile(h, &a, buffer.data()), 0) << container << " " << CArchLastError(h);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), plain);
    EXPECT_EQ(CArchClose(h), 0);
  }
}

TEST_F(ArchiveCryptoExports, StrangerAndChangedByteAreRefused) {
  ASSERT_EQ(pack(archive()), 0) << last_;
  CArchHandle h = open_as("directory", kStranger, archive());
  CArchFileEntry a{1, "a.txt", 0, 30003, 0, 0, 0, 0};
  std::vector<uint8_t> buffer(30003);
  EXPECT_EQ(CArchExtrMemFile(h, &a, buffer.data()), 12);
  EXPECT_EQ(CArchLastError(h), 44u);
  const char* sender = nullptr;
  const char* const* recipients = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(CArchGetEnvelopInfo(h, &sender, &recipients, &count), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(CArchClose(h), 0);

  // One byte in the middle of the large member.
  std::string bytes = testing_support::read_file(archive());
  bytes[bytes.size() / 2] ^= 0x01;
  const std::string changed = (dir_.path() / "changed.cms").string();
  testing_support::write_file(changed, bytes);
  h = open_as("bob", kBob, changed);
  const CArchSignerInfo* signers = nullptr;
  EXPECT_EQ(CArchGetSignInfo(h, &signers, &count), 11);
  EXPECT_EQ(CArchLastError(h), 107u);  // invalid message hash
  EXPECT_EQ(signers, nullptr);
  EXPECT_EQ(CArchClose(h), 0);
}

TEST_F(ArchiveCryptoExports, SecondSignerAndDecodeWithoutInitCrypt) {
  ASSERT_EQ(pack(archive()), 0) << last_;
  CArchHandle h = open_as(nullptr, nullptr, archive());
  const CArchSignerInfo* signers = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(CArchGetSignInfoEx(h, &signers, &count), 0) << CArchLastError(h);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(signers[0].valid, 0);
  EXPECT_EQ(CArchAddSign(h), 13);
  EXPECT_EQ(CArchClose(h), 0);

  h = open_as("bob", kBob, archive());
  ASSERT_EQ(CArchAddSign(h), 0) << CArchLastError(h);
  ASSERT_EQ(CArchGetSignInfo(h, &signers, &count), 0) << CArchLastError(h);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(signers[0].valid, 1);
  EXPECT_EQ(signers[1].valid, 1);
  EXPECT_NE(std::string(signers[1].name).find("\xC1\xEE\xF0\xE8\xF1"), std::string::npos) << signers[1].name;
  char ref[CARCH_REFERENCE_SIZE] = {};
  EXPECT_EQ(CArchGetReferens(h, ref), 0);
  EXPECT_EQ(reference_, ref);
  EXPECT_EQ(CArchClose(h), 0);

  // Read again from the file: both signers, members unchanged.
  h = open_as("bob", kBob, archive());
  ASSERT_EQ(CArchGetSignInfo(h, &signers, &count), 0) << CArchLastError(h);
  EXPECT_EQ(count, 2u);
  CArchFileEntry a{1, "a.txt", 0, 30003, 0, 0, 0, 0};
  std::vector<uint8_t> buffer(30003);
  EXPECT_EQ(CArchExtrMemFile(h, &a, buffer.data()), 0) << CArchLastError(h);
  EXPECT_EQ(CArchClose(h), 0);
}

}  // namespace

TEST_F(ArchiveCryptoExports, ReadingEdgeCases) {
  ASSERT_EQ(pack(archive()), 0) << last_;
  CArchHandle h = open_as("bob", kBob, archive());
  // The second file member first: every member starts from the key's
  // starting cipher state, so it reads back plain on its own.
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(CArchListArchFile(h, &list, &count), 0);
  const CArchFileEntry* b = nullptr;
  for (uint32_t i = 0; i < count; ++i)
    if (std::string(list[i].name).find("b.bin") != std::string::npos) b = &list[i];
  ASSERT_NE(b, nullptr);
  std::vector<uint8_t> data(b->size);
  ASSERT_EQ(CArchExtrMemFile(h, b, data.data()), 0) << CArchLastError(h);
  EXPECT_EQ(std::string(data.begin(), data.end()), testing_support::read_file(dir_.path() / "in" / "sub" / "b.bin"));

  // The envelope block as a member, exactly as long as the main header says.
  CArchMainInfo info{};
  ASSERT_EQ(CArchGetMainInfo(h, &info), 0);
  ASSERT_GT(info.envelope_length, 0u);
  std::vector<uint8_t> envelope(info.envelope_length);
  CArchFileEntry env{1, "$$CMSEnvp$$.cms", 0, info.envelope_length, 0, 0, 0, 0};
  ASSERT_EQ(CArchExtrMemFile(h, &env, envelope.data()), 0) << CArchLastError(h);
  EXPECT_EQ(envelope[0], 0x30);
  EXPECT_EQ(CArchClose(h), 0);

  // One byte of the envelope block changed after writing: the open fails.
  std::string bytes = testing_support::read_file(archive());
  const size_t at = bytes.find(std::string(envelope.begin(), envelope.end()));
  ASSERT_NE(at, std::string::npos);
  bytes[at + envelope.size() / 2] ^= 0x01;
  const std::string changed = (dir_.path() / "envelope.cms").string();
  testing_support::write_file(changed, bytes);
  uint32_t flags = 0;
  h = nullptr;
  EXPECT_EQ(CArchOpen(&h, &flags, changed.c_str()), 8);
  EXPECT_EQ(CArchLastError(nullptr), 237u);
  EXPECT_EQ(h, nullptr);

  // A key that could not be imported is tried again by the next extraction.
  h = open_as("directory", kStranger, archive());
  CArchFileEntry a{1, "a.txt", 0, 30003, 0, 0, 0, 0};
  std::vector<uint8_t> buffer(30003);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(CArchExtrMemFile(h, &a, buffer.data()), 12) << attempt;
    EXPECT_EQ(CArchLastError(h), 44u) << attempt;
  }
  EXPECT_EQ(CArchClose(h), 0);
}

// A close that fails leaves neither the archive nor a temporary file.
TEST_F(ArchiveCryptoExports, FailedCloseLeavesNothing) {
  struct Case {
    const char* what;
    int32_t flags;
    bool recipients;
    bool drop_certificate;
    int32_t result;
  } cases[] = {
      {"enveloped, no recipients", 1, false, false, 4},
      {"enveloped and signed, no recipients", 3, false, false, 4},
      {"signed, no signature certificate anywhere", 2, false, true, 12},
      {"enveloped and signed, no signature certificate anywhere", 3, true, true, 12},
  };
  const fs::path alice = dir_.path() / "containers" / "alice";
  const fs::path saved = dir_.path() / "alice-saved";
  fs::copy(alice, saved, fs::copy_options::recursive);
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const fs::path folder = dir_.path() / ("case" + std::to_string(n++));
    fs::create_directory(folder);
    CArchHandle h = nullptr;
    ASSERT_EQ(CArchCreate(&h, k.flags, (folder / "a.cms").c_str(), nullptr, 0), 0);
    if (k.flags & 1) {
      const Bytes bob = pki_testing::file_bytes(pki_ / "bob-exch.der");
      EXPECT_EQ(CArchAddCertificate(h, bob.data(), uint32_t(bob.size())), 0);
    }
    ASSERT_EQ(CArchInitCrypt(h, "alice", kAlice), 0) << CArchLastError(h);
    if (k.recipients) {
      const char* names[] = {kBob, kAlice};
      ASSERT_EQ(CArchSetRecipients(h, names, 2), 0) << CArchLastError(h);
    }
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(CArchListDir(h, (dir_.path() / "in").c_str(), 1, &list, &count), 0);
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(CArchAddListFile(h, &list[i]), 0) << list[i].name;
    // The certificate gone by the time of signing, and no directory to ask.
    if (k.drop_certificate) drop_certificate("alice");
    EXPECT_EQ(CArchClose(h), k.result);
    EXPECT_EQ(CArchClose(h), 1);
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(alice);
    fs::copy(saved, alice, fs::copy_options::recursive);
  }
}

// With the codec flags set on both sides the blocks carry alice's
// certificates: bob verifies her without being handed her certificate, and
// both certificates can be read back from the archive.
TEST_F(ArchiveCryptoExports, CertificatesCarriedInTheBlocks) {
  PackOptions with_certificates;
  with_certificates.codec_flags = 3;
  ASSERT_EQ(pack(archive(), with_certificates), 0) << last_;
  CArchHandle h = nullptr;
  uint32_t flags = 0;
  ASSERT_EQ(CArchOpen(&h, &flags, archive().c_str()), 0) << CArchLastError(nullptr);
  uint32_t codec_flags = 3;
  ASSERT_EQ(CArchSetParam(h, 10, &codec_flags, 4, nullptr), 0);
  ASSERT_EQ(CArchInitCrypt(h, "bob", kBob), 0) << CArchLastError(h);
  const CArchSignerInfo* signers = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(CArchGetSignInfo(h, &signers, &count), 0) << CArchLastError(h);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(signers[0].valid, 1);

  struct Case {
    int32_t kind;
    const char* file;
  } cases[] = {{3, "alice-sig.der"}, {2, "alice-exch.der"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    std::vector<uint8_t> cert(CARCH_CERT_MAX);
    uint32_t cert_length = 0, serial_length = 0;
    uint32_t not_before[2] = {}, not_after[2] = {};
    uint8_t serial[CARCH_SERIAL_MAX];
    char subject[CARCH_CERT_NAME_MAX] = {}, issuer[CARCH_CERT_NAME_MAX] = {}, tag[CARCH_OID_MAX] = {};
    ASSERT_EQ(CArchGetCert(h, k.kind, kAlice, cert.data(), &cert_length, subject, issuer, not_before, not_after, serial,
                           &serial_length, tag),
              0)
        << CArchLastError(h);
    EXPECT_EQ(Bytes(cert.begin(), cert.begin() + cert_length), pki_testing::file_bytes(pki_ / k.file));
    EXPECT_NE(std::string(subject).find("\xC0\xEB\xE8\xF1\xE0"), std::string::npos) << subject;
    EXPECT_GT(serial_length, 0u);
    EXPECT_LT(not_before[0], not_after[0]);
  }
  EXPECT_EQ(CArchClose(h), 0);

  // Without the flags the blocks carry no certificate, and the reader needs
  // the signer's certificate handed over (or the directory).
  ASSERT_EQ(pack((dir_.path() / "plain.cms").string()), 0) << last_;
  EXPECT_LT(fs::file_size(dir_.path() / "plain.cms"), fs::file_size(archive()));
}

// alice's certificates missing from her container: packing asks the
// directory for each by its key's identifier (the certificate's serial) and
// keeps it with the key, the exchange one for the envelope and the
// signature one when the archive is signed at close.
TEST_F(ArchiveCryptoExports, OwnCertificateFetchedFromTheDirectoryAndStored) {
  if (!ldap_testing::SlapdServer::available()) QUENBY_PEER_MISSING() << "slapd or ldap-utils missing";
  ldap_testing::SlapdServer slapd;
  slapd.add_suffix("o=Test Network,c=RU");
  ASSERT_TRUE(slapd.start()) << slapd.error();
  const std::string id = current_key("alice", "exchange");
  ASSERT_EQ(id.size(), 64u);
  auto serial_of = [](const std::string& hex) {
    Bytes serial;
    for (size_t i = 0; i < hex.size(); i += 2) serial.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return serial;
  };
  const std::string org = "o=Test Network,c=RU";
  const std::string cn = reinterpret_cast<const char*>(u8"Алиса Иванова");
  ASSERT_TRUE(slapd.add("dn: " + org + "\nobjectClass: organization\no: Test Network\n\n" + "dn: cn=" + cn + "," +
                        org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: " + cn +
                        "\nserialNumber:: " + quenby::base64_encode(serial_of(id)) +
                        "\nserialNumber:: " + quenby::base64_encode(serial_of(current_key("alice", "signature"))) +
                        "\nuserCertificate;binary:: " +
                        quenby::base64_encode(pki_testing::file_bytes(pki_ / "alice-exch.der")) +
                        "\nuserCertificate;binary:: " +
                        quenby::base64_encode(pki_testing::file_bytes(pki_ / "alice-sig.der")) + "\n\n"))
      << slapd.error();

  const std::string exchange = kept_certificate("alice", "exchange");
  const std::string signature = kept_certificate("alice", "signature");
  ASSERT_FALSE(exchange.empty());
  ASSERT_FALSE(signature.empty());
  drop_certificate("alice", "exchange");
  drop_certificate("alice", "signature");
  ASSERT_TRUE(kept_certificate("alice", "exchange").empty());
  ASSERT_TRUE(kept_certificate("alice", "signature").empty());

  // The owner's key choice needs certificates: the container is named with
  // its key, which opens it as it is.
  PackOptions by_key;
  by_key.container = "alice?sn=" + id;
  by_key.directory = slapd.url();
  ASSERT_EQ(pack(archive(), by_key), 0) << last_;
  EXPECT_EQ(kept_certificate("alice", "exchange"), exchange);
  EXPECT_EQ(kept_certificate("alice", "signature"), signature);

  // bob reads what alice packed and finds her signature valid.
  CArchHandle h = open_as("bob", kBob, archive());
  const CArchFileEntry* list = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(CArchListArchFile(h, &list, &count), 0) << CArchLastError(h);
  EXPECT_GT(count, 0u);
  const CArchSignerInfo* signers = nullptr;
  ASSERT_EQ(CArchGetSignInfo(h, &signers, &count), 0) << CArchLastError(h);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(signers[0].valid, 1);
  EXPECT_EQ(CArchClose(h), 0);
}

namespace {

using namespace quenby::archive_testing;

// A file member of an archive's bytes by name (its stored form, "/").
std::optional<quenby::ContainerMember> file_member(const std::string& b, const std::string& name) {
  for (const auto& m : index_of(b).members)
    if (!m.header.is_dir() && m.name == name) return m;
  return std::nullopt;
}
// Gives a file member's header the digest of its data as it is now (or
// another one) and a matching header CRC.
void set_member_digest(std::string& b, const quenby::ContainerMember& m, bool wrong) {
  auto digest = quenby::MemberDigest::of(span_of(b, m.data_offset, m.header.stored_length));
  if (wrong) digest[3] ^= 0x10;
  std::memcpy(b.data() + m.header_offset + 40, digest.data(), digest.size());
  fix_member_crc(b, m.header_offset);
}

}  // namespace

// Damage found while extracting and verifying gives the same codes whether
// the archive was written and is read on one thread or on several (the
// provider's work beside the streams, the archive digest fed by the
// extractions): a wrong member digest stops that member's extraction before
// its data, changed data fails its extraction and the archive digest, and a
// changed signature fails the signer. Where several checks fail, the member
// digest wins, as on one thread.
TEST_F(ArchiveCryptoExports, DamageGivesTheSameCodesOnOneThreadAndOnMany) {
  // A member of several bzip2 blocks beside the two small ones.
  std::string big;
  for (int i = 0; big.size() < 1700000; ++i) big += "line " + std::to_string(i * 7919 % 100003) + " of the report\n";
  testing_support::write_file(dir_.path() / "in" / "c.txt", big);

  struct Damage {
    const char* what;
    std::function<void(std::string&)> apply;
  };
  auto in_data = [](const char* member, bool keep_digest) {
    return [member, keep_digest](std::string& b) {
      auto m = file_member(b, member);
      ASSERT_TRUE(m);
      b[m->data_offset + m->header.stored_length / 2] ^= 0x04;
      if (keep_digest) set_member_digest(b, *m, false);
    };
  };
  const std::vector<Damage> damages = {
      {"intact", [](std::string&) {}},
      {"member digest", [](std::string& b) {
         auto m = file_member(b, "c.txt");
         ASSERT_TRUE(m);
         set_member_digest(b, *m, true);
       }},
      {"data with its digest", in_data("c.txt", true)},
      {"data, digest stale", in_data("c.txt", false)},
      {"data of the small member", in_data("sub/b.bin", true)},
      {"signature", [](std::string& b) {
         auto m = file_member(b, "$$CMSSign$$.cms");
         ASSERT_TRUE(m);
         b[m->data_offset + m->header.stored_length - 9] ^= 0x20;  // inside the signature value
         set_member_digest(b, *m, false);
       }},
  };

  // Per damage: every member's extraction code and detail, then the
  // verification's code, detail and the signer's valid flag.
  auto outcome = [&](const char* threads, const Damage& d, size_t index) {
    ::setenv("PELMORA_ARCHIVE_THREADS", threads, 1);
    const std::string packed = (dir_.path() / ("p" + std::string(threads) + ".cms")).string();
    std::vector<std::string> got;
    if (!fs::exists(packed)) {
      EXPECT_EQ(pack(packed), 0) << last_;
    }
    std::string bytes = testing_support::read_file(packed);
    d.apply(bytes);
    const std::string damaged = (dir_.path() / ("d" + std::to_string(index) + "-" + threads + ".cms")).string();
    testing_support::write_file(damaged, bytes);
    CArchHandle h = open_as("bob", kBob, damaged);
    const CArchFileEntry* list = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(CArchListArchFile(h, &list, &count), 0);
    const fs::path out = dir_.path() / ("out" + std::to_string(index) + "-" + threads);
    for (uint32_t i = 0; i < count; ++i) {
      const int rc = CArchExtrListFile(h, &list[i], out.c_str(), 1);
      got.push_back(std::string(list[i].name) + " " + std::to_string(rc) + "/" +
                    std::to_string(rc ? CArchLastError(h) : 0));
    }
    const CArchSignerInfo* signers = nullptr;
    const int rc = CArchGetSignInfo(h, &signers, &count);
    got.push_back("sign " + std::to_string(rc) + "/" + std::to_string(CArchLastError(h)) + " valid " +
                  std::to_string(rc == 0 && signers && count ? signers[0].valid : -1));
    EXPECT_EQ(CArchClose(h), 0);
    if (rc == 0 && d.what == std::string("intact")) {
      EXPECT_EQ(testing_support::read_file(out / "c.txt"), big);
    }
    return got;
  };
  std::vector<std::vector<std::string>> one, many;
  for (size_t i = 0; i < damages.size(); ++i) {
    one.push_back(outcome("1", damages[i], i));
    many.push_back(outcome("64", damages[i], i));
    EXPECT_EQ(one[i], many[i]) << damages[i].what;
  }
  ::unsetenv("PELMORA_ARCHIVE_THREADS");

  auto code_of = [](const std::vector<std::string>& rows, const std::string& prefix) {
    for (const auto& r : rows)
      if (r.rfind(prefix + " ", 0) == 0) return r.substr(prefix.size() + 1);
    return std::string("missing");
  };
  for (const auto& rows : one) ASSERT_EQ(rows.size(), 5u);  // sub, b.bin, c.txt, a.txt, and the signers
  struct Want {
    size_t damage;
    const char* row;
    const char* outcome;
  };
  const Want wants[] = {
      {0, "c.txt", "0/0"},
      {0, "sign", "0/0 valid 1"},
      // A wrong member digest (234): that member only; the archive digest
      // is intact.
      {1, "c.txt", "10/234"},
      {1, "a.txt", "0/0"},
      {1, "sign", "0/0 valid 1"},
      // Changed data behind a matching member digest: the stream fails
      // (240), and so does the archive digest (107).
      {2, "c.txt", "10/240"},
      {2, "sign", "11/107 valid -1"},
      // Both: the member digest is checked first.
      {3, "c.txt", "10/234"},
      {3, "sign", "11/107 valid -1"},
      {4, "sub\\b.bin", "10/240"},
      {4, "sign", "11/107 valid -1"},
      // A changed signature value: the signer is listed and not valid.
      {5, "c.txt", "0/0"},
      {5, "sign", "0/0 valid 0"},
  };
  for (const Want& w : wants) EXPECT_EQ(code_of(one[w.damage], w.row), w.outcome) << damages[w.damage].what;
}
