// TCspSession on the software provider with the test PKI's containers: a
// client and a server session in one process exchange their session keys
// as at a store login, then tag and check lines both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/base64.h"
#include "x509/certificate.h"
#include "core/dn_text.h"
#include "x509/rd_name.h"
#include "ldap/cert_store.h"
#include "provider/crt_verify.h"
#include "provider/csp_loader.h"
#include "session/csp_session.h"
#include "provider/testing/test_pki.h"
#include "store/tarnels.h"
#include "session/testing/teststore_process.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;
using store_testing::kAliceDn;
using store_testing::kStoreDn;
using Bytes = std::vector<uint8_t>;

// The PKI's certificates under their store names, read-only.
class CertificateFolder : public TTarnels {
 public:
  explicit CertificateFolder(const fs::path& pki) {
    for (const auto& e : fs::directory_iterator(pki)) {
      if (e.path().extension() != ".der") continue;
      std::string s = testing_support::read_file(e.path());
      Bytes der(s.begin(), s.end());
      TCertificate cert;
      const uint8_t* serial = nullptr;
      int n = 0;
      if (cert.Parse(der.data(), static_cast<int>(der.size())) || cert.GetSerialNumber(&serial, &n) || n <= 4) continue;
      Bytes subject(static_cast<size_t>(cert.GetSubjectSize()));
      TRDName name;
      if (cert.GetSubject(subject.data()) || name.Parse(subject.data(), subject.size())) continue;
      files_["$$Certificate$$" + dn_short_form(name.ToText()) + "$SER$" + base64_encode(Bytes(serial, serial + n))] =
          der;
    }
  }
  int Connect(const TarnelConnectParams&) override { return 0; }
  int OpenDir(const std::string&) override { return -1; }
  int Disconnect() override { return 0; }
  int ReadList(int) override { return 127; }
  int SortList(const std::string&) override { return 0; }
  int OpenFile(const std::string& name, uint32_t& size, uint32_t) override {
    ++opened;
    auto it = files_.find(name);
    if (it == files_.end()) return 132;
    current_ = &it->second;
    size = static_cast<uint32_t>(current_->size());
    return 0;
  }
  int CloseFile() override { return 0; }
  int Delete(const std::string&) override { return 127; }
  int Rename(const std::string&, const std::string&) override { return 127; }
  int Seek(int64_t) override { return 127; }
  int Read(void* b, uint32_t n) override {
    if (!current_ || n > current_->size()) return 124;
    std::copy_n(current_->data(), n, static_cast<uint8_t*>(b));
    return 0;
  }
  int Write(const void*, uint32_t) override { return 127; }
  int SetAttributes(const std::string&, uint32_t, int64_t) override { return 0; }
  bool IsAlive() override { return true; }
  int GetProvParam() override { return 0; }
  int opened = 0;

 private:
  std::map<std::string, Bytes> files_;
  const Bytes* current_ = nullptr;
};

class CspSessionPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    pki_ = store_testing::shared_pki(dir_ / "containers", &error);
    ASSERT_FALSE(pki_.empty()) << error;
    certs_ = std::make_unique<CertificateFolder>(pki_);
    // The parties' certificates are in the process's cache, verified, as a
    // directory look-up or a store read leaves them: the look-ups of the
    // login then need neither.
    ASSERT_EQ(process_crt_verify().SetCaCertificate(ca().data(), static_cast<int>(ca().size())), 0);
    TCertStore cache;
    for (const char* f : {"alice-exch.der", "alice-sig.der", "store-exch.der", "store-sig.der", "bob-sig.der"}) {
      const Bytes der = file(f);
      ASSERT_EQ(cache.SetCertificate(kStoreModeVerify, der.data(), static_cast<int>(der.size()), nullptr, nullptr), 0)
          << f;
    }
  }

  Bytes file(const std::string& name) {
    std::string s = testing_support::read_file(pki_ / name);
    return Bytes(s.begin(), s.end());
  }
  Bytes ca() { return file("ca.der"); }

  // The login's key exchange between a client of alice and the store.
  void Login(TCspSession& client, TCspSession& server) {
    ASSERT_EQ(client.OpenForLogin("alice", kAliceDn), 0);
    ASSERT_EQ(server.Open("store"), 0);
    client.AttachRemoteStore(certs_.get());
    server.AttachRemoteStore(certs_.get());
    std::string client_tag, server_tag, answer, back;
    ASSERT_EQ(client.GetKeyTag(0, client_tag), 0);
    ASSERT_EQ(server.GetKeyTag(0, server_tag), 0);
    ASSERT_EQ(client.ExportSessionKey(kStoreDn, server_tag, answer), 0);
    ASSERT_EQ(server.ImportSessionKey(kAliceDn, client_tag, answer), 0);
    ASSERT_EQ(server.ExportSessionKey(kAliceDn, client_tag, back), 0);
    ASSERT_EQ(client.ImportSessionKey(kStoreDn, server_tag, back), 0);
  }

  testing_support::TempDir dir_;
  fs::path pki_;
  std::unique_ptr<CertificateFolder> certs_;
  pki_testing::ProviderEnv env_{dir_.path()};
};

TEST_F(CspSessionPeer, OpenedWithoutContainerHoldsNoKeys) {
  TCspSession s;
  ASSERT_EQ(s.Open(nullptr), 0);
  std::string tag;
  EXPECT_EQ(s.GetKeyTag(0, tag), 158);
  std::string command = "NOOP";
  EXPECT_EQ(s.AppendMac(command), 90);
  EXPECT_EQ(command, "NOOP");
  std::string reply = "+OK [AAAAAAAAAAAAAAAA]";
  EXPECT_EQ(s.CheckMac(reply), 95);
  uint8_t digest[64];
  uint32_t n = sizeof digest;
  EXPECT_EQ(s.Digest(reinterpret_cast<const uint8_t*>("abc"), 3, digest, &n), 0);
  EXPECT_EQ(n, 32u);
}

TEST_F(CspSessionPeer, OpenForLoginNeedsKeysOfTheName) {
  TCspSession s;
  EXPECT_EQ(s.OpenForLogin("alice", store_testing::kBobDn), 110);
  TCspSession t;
  EXPECT_EQ(t.OpenForLogin("nosuchcontainer", kAliceDn), 84);
  TCspSession u;
  ASSERT_EQ(u.OpenForLogin("alice", kAliceDn), 0);
  EXPECT_EQ(u.exchange_public().size(), CSP_PUBLIC_BLOB_LEN);
  EXPECT_EQ(u.signature_public().size(), CSP_PUBLIC_BLOB_LEN);
  std::string tag;
  ASSERT_EQ(u.GetKeyTag(1, tag), 0);
  EXPECT_EQ(tag.size(), 44u);
}

TEST_F(CspSessionPeer, KeyExchangeAndChainsBothWays) {
  TCspSession client, server;
  Login(client, server);

  // Three commands: each tag covers every command before it.
  std::vector<std::string> sent;
  for (const char* c : {"SITE IDLE 60", "CDIR dwn", "NOOP"}) {
    std::string line = c;
    ASSERT_EQ(client.AppendMac(line), 0);
    EXPECT_EQ(line.rfind(std::string(c) + " [", 0), 0u);
    EXPECT_EQ(line.back(), ']');
    sent.push_back(line);
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    std::string line = sent[i];
    ASSERT_EQ(server.CheckMac(line), 0) << i;
    EXPECT_EQ(line, std::string(i == 0 ? "SITE IDLE 60" : i == 1 ? "CDIR dwn" : "NOOP"));
  }
  // The same text a second time carries another tag.
  std::string again = "NOOP";
  ASSERT_EQ(client.AppendMac(again), 0);
  EXPECT_NE(again, sent[2]);

  // Replies: a wrong tag fails, and the chain still takes the text in, so
  // the next correct reply is accepted.
  std::string r1 = "+OK", r2 = "+OK 2";
  ASSERT_EQ(server.AppendMac(r1), 0);
  ASSERT_EQ(server.AppendMac(r2), 0);
  r1[r1.size() - 2] = r1[r1.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(client.CheckMac(r1), 102);
  EXPECT_EQ(r1, "+OK");
  EXPECT_EQ(client.CheckMac(r2), 0);
  EXPECT_EQ(r2, "+OK 2");
}

TEST_F(CspSessionPeer, CommandsCheckedOutOfOrderFail) {
  TCspSession client, server;
  Login(client, server);
  std::string first = "CDIR dwn", second = "NOOP";
  ASSERT_EQ(client.AppendMac(first), 0);
  ASSERT_EQ(client.AppendMac(second), 0);
  EXPECT_EQ(server.CheckMac(second), 102);
}

TEST_F(CspSessionPeer, ReplyLineForms) {
  TCspSession client, server;
  Login(client, server);
  std::string s18(18, 'x');
  s18.back() = ']';
  EXPECT_EQ(client.CheckMac(s18), 97);
  std::string s19(19, 'x');
  EXPECT_EQ(client.CheckMac(s19), 98);
  std::string untagged = "+OK without any tag]";
  EXPECT_EQ(client.CheckMac(untagged), 4);
  std::string long_line(600, 'x');
  long_line += " [abc]";
  EXPECT_EQ(client.CheckMac(long_line), 97);
  EXPECT_EQ(s19, std::string(19, 'x'));  // a refused form leaves the line as it was

  // None of those touched the chain; a tag too long to match fails the
  // check but its text goes in, so the server's next reply is accepted.
  std::string r1 = "+OK one", r2 = "+OK two";
  ASSERT_EQ(server.AppendMac(r1), 0);
  ASSERT_EQ(server.AppendMac(r2), 0);
  r1 = "+OK one [" + std::string(70, 'A') + "]";
  EXPECT_EQ(client.CheckMac(r1), 102);
  EXPECT_EQ(r1, "+OK one");
  EXPECT_EQ(client.CheckMac(r2), 0);
}

TEST_F(CspSessionPeer, ChallengeChecks) {
  TCspSession client, server;
  ASSERT_EQ(client.OpenForLogin("alice", kAliceDn), 0);
  client.AttachRemoteStore(certs_.get());
  std::string out;
  // 129 bytes after decoding, and text that is no Base64.
  EXPECT_EQ(client.ExportSessionKey(kStoreDn, base64_encode(Bytes(129, 1)), out), 89);
  EXPECT_EQ(client.ExportSessionKey(kStoreDn, "***", out), 89);
  EXPECT_EQ(client.ImportSessionKey(kStoreDn, "", "AAAA"), 89);
  // A serial that names no certificate of that DN.
  EXPECT_NE(client.ExportSessionKey(kStoreDn, base64_encode(Bytes(32, 7)), out), 0);
  EXPECT_FALSE(client.has_peer_session_key());
}

TEST_F(CspSessionPeer, SignedConfirmationTexts) {
  TCspSession alice;
  ASSERT_EQ(alice.Open("alice"), 0);
  const std::string text = "message.cms\r\nOK";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::vector<uint8_t> block(8192);
  uint32_t len = static_cast<uint32_t>(block.size());
  ASSERT_EQ(alice.SignText(kAliceDn, bytes, static_cast<uint32_t>(text.size()), block.data(), &len), 0);
  block.resize(len);

  // A small output takes nothing and keeps its length.
  uint32_t small = 10;
  uint8_t tiny[10];
  EXPECT_EQ(alice.SignText(kAliceDn, bytes, static_cast<uint32_t>(text.size()), tiny, &small), 125);
  EXPECT_EQ(small, 10u);

  // Checked by a session without a container, as a confirmation is.
  TCspSession checker;
  ASSERT_EQ(checker.Open(nullptr), 0);
  CmsSignInfo* info = nullptr;
  ASSERT_EQ(checker.VerifySignedText(kAliceDn, block.data(), len, &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->content), static_cast<size_t>(info->content_length)), text);
  EXPECT_EQ(checker.VerifySignedText(store_testing::kBobDn, block.data(), len, &info), 7);
  EXPECT_EQ(info, nullptr);

  // The content changed after signing: its digest no longer matches.
  std::vector<uint8_t> forged = block;
  auto at = std::search(forged.begin(), forged.end(), text.begin(), text.end());
  ASSERT_NE(at, forged.end());
  at[text.size() - 1] = 'X';
  EXPECT_EQ(checker.VerifySignedText(kAliceDn, forged.data(), static_cast<uint32_t>(forged.size()), &info), 107);

  // Bob's signature over the same text is no confirmation of alice.
  TCspSession bob;
  ASSERT_EQ(bob.Open("bob"), 0);
  std::vector<uint8_t> other(8192);
  uint32_t other_len = static_cast<uint32_t>(other.size());
  ASSERT_EQ(bob.SignText(store_testing::kBobDn, bytes, static_cast<uint32_t>(text.size()), other.data(), &other_len), 0);
  EXPECT_EQ(checker.VerifySignedText(kAliceDn, other.data(), other_len, &info), 7);
  EXPECT_EQ(checker.VerifySignedText(store_testing::kBobDn, other.data(), other_len, &info), 0);
}

TEST_F(CspSessionPeer, CaAndCrlFeeding) {
  TCspSession s;
  ASSERT_EQ(s.Open("alice"), 0);
  // The verifier holds the CA from SetUp: nothing is replaced.
  EXPECT_EQ(s.LoadCaFromContainer(), 0);
  EXPECT_EQ(s.SetCaCertificate(nullptr, 0), 0);
  EXPECT_EQ(s.SetCrl(nullptr, 0), 109);
  EXPECT_EQ(s.LoadCrlFromStore(nullptr), 109);
  const Bytes crl = file("crl.der");
  ASSERT_EQ(s.SetCrl(crl.data(), static_cast<uint32_t>(crl.size())), 0);
  EXPECT_EQ(process_crt_verify().HasCrl(), 1);
  // While a current CRL is held a new one is not even read.
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_EQ(s.SetCrl(junk, sizeof junk), 0);
  // The CA kept in the container, once the verifier holds none.
  process_crt_verify().SetCaCertificate(nullptr, 0);
  EXPECT_EQ(process_crt_verify().HasCa(), 0);
  EXPECT_EQ(s.SetCaCertificate(nullptr, 0), 109);
  EXPECT_EQ(s.LoadCaFromContainer(), 0);
  EXPECT_EQ(process_crt_verify().HasCa(), 1);
}

}  // namespace
}  // namespace quenby
