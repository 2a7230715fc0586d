// TSCSP on the software provider with the containers of the test PKI
// (build/bin/test-pki: a CA and parties with Cyrillic names, made with
// csp-tool and openssl). The PKI is built once per build folder and each
// test works on its own copy of the containers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"
#include "provider/csp_loader.h"
#include "provider/testing/test_pki.h"
#include "provider/tscsp.h"

namespace quenby {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using pki_testing::shared_pki;

using pki_testing::from_hex;

// Goes through a text read and copies its chars into unsigned bytes, so a file can be compared
// directly with what a session wrote into its buffer.
Bytes file_bytes(const fs::path& p) {
  std::string s = testing_support::read_file(p);
  return Bytes(s.begin(), s.end());
}

// Gives the file stems, which in these containers are the hex key identifiers ("<hex>.key"). A set
// makes two snapshots comparable whatever order the directory iterator uses, and "current" is left
// out because it has no .key extension.
std::set<std::string> key_files(const fs::path& container) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(container))
    if (e.path().extension() == ".key") names.insert(e.path().stem().string());
  return names;
}

// Names as the library's callers give them: 8-bit (Windows-1251).
const char* const kAliceDn = "C=RU;O=Test Network;CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0";
const char* const kAliceDnUtf8 = reinterpret_cast<const char*>(u8"C=RU;O=Test Network;CN=Алиса Иванова");
const char* const kBobDn = "C=RU;O=Test Network;CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2";
const char* const kExpiredDn = "C=RU;O=Test Network;CN=\xCF\xF0\xEE\xF1\xF0\xEE\xF7\xE5\xED\xED\xFB\xE9";

// Member order matters: env_ is built from dir_.path(), so dir_ has to be declared before it, and
// it is destroyed after it. Sessions are locals of the test bodies, so they are gone before
// TearDown unloads the module.
class TscspPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    pki_ = shared_pki(root());
    ASSERT_FALSE(pki_.empty());
    std::istringstream index(testing_support::read_file(pki_ / "index.txt"));
    // A row of index.txt has five fields separated by blanks; the first two are read just to step
    // over them. The last goes into ids_ under "party/kind", for example "alice/exchange", and is
    // the hex identifier of that key.
    std::string file, kind, party, key_kind, serial;
    while (index >> file >> kind >> party >> key_kind >> serial) ids_[party + "/" + key_kind] = serial;
    // Drops a module that an earlier test left loaded, so that the first Open of this test loads
    // the provider again.
    csp_unload_module();
  }
  void TearDown() override { csp_unload_module(); }
  fs::path root() const { return dir_ / "containers"; }
  // The arguments have to be spelt as in index.txt, because operator[] adds an empty entry for an
  // unknown pair instead of failing.
  Bytes id(const std::string& party, const std::string& kind) { return from_hex(ids_[party + "/" + kind]); }

  // Opens a party's container and gives its two public key blobs.
  void open_party(TSCSP& t, const char* name, Bytes& exchange, Bytes& signature, bool session_key = false) {
    // Both buffers get the full 8192 bytes before the call and are cut to the written lengths
    // after it, so callers can pass or compare whole vectors. The results are out parameters
    // because ASSERT_EQ needs a function that returns void.
    exchange.assign(kCspBlobBufferSize, 0);
    signature.assign(kCspBlobBufferSize, 0);
    uint32_t el = exchange.size(), sl = signature.size();
    ASSERT_EQ(t.Open(name, exchange.data(), &el, signature.data(), &sl, session_key, false), 0);
    exchange.resize(el);
    signature.resize(sl);
  }

  testing_support::TempDir dir_;
  fs::path pki_;
  std::map<std::string, std::string> ids_;
  pki_testing::ProviderEnv env_{dir_.path()};
};

TEST_F(TscspPeer, NamedContainerKeysAndCertificates) {
  TSCSP t;
  Bytes exchange, signature;
  open_party(t, "alice", exchange, signature);
  EXPECT_EQ(exchange.size(), CSP_PUBLIC_BLOB_LEN);
  EXPECT_EQ(signature.size(), CSP_PUBLIC_BLOB_LEN);
  EXPECT_NE(exchange, signature);

  uint8_t buf[4096];
  // The length goes in as room and comes back as the size written, so it has to be set again
  // before the next call; otherwise the second identifier would get just the room the first one
  // filled.
  uint32_t len = 64;
  ASSERT_EQ(t.GetKeyId(0, buf, &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), id("alice", "exchange"));
  len = 64;
  ASSERT_EQ(t.GetKeyId(1, buf, &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), id("alice", "signature"));

  const Bytes cert = file_bytes(pki_ / "alice-sig.der");
  len = 0;
  ASSERT_EQ(t.GetCertificate(1, nullptr, &len), 0);  // the length only
  EXPECT_EQ(len, cert.size());
  len = sizeof buf;
  ASSERT_EQ(t.GetCertificate(1, buf, &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), cert);
  len = sizeof buf;
  ASSERT_EQ(t.GetCaCertificate(buf, &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), file_bytes(pki_ / "ca.der"));

  // A certificate of another key is refused; the key's own is taken again.
  EXPECT_EQ(t.SetCertificate(0, file_bytes(pki_ / "bob-exch.der").data()), kCspWriteKeyParam);
  // Index 0 is the exchange key, so the accepted certificate is the one issued for Alice's
  // exchange key. Bob's is an exchange certificate too, which shows that the key itself is
  // compared and not just its kind.
  EXPECT_EQ(t.SetCertificate(0, file_bytes(pki_ / "alice-exch.der").data()), 0);

  // The same container by its full name, and as the default container.
  TSCSP full;
  Bytes exchange2, signature2;
  open_party(full, "profile://alice", exchange2, signature2);
  EXPECT_EQ(exchange2, exchange);
  // The default container is the folder named "default". As a copy of Alice's it must give her
  // exchange key, which proves which container was opened.
  fs::copy(root() / "alice", root() / "default", fs::copy_options::recursive);
  TSCSP by_default;
  Bytes blob(kCspBlobBufferSize);
  uint32_t bl = blob.size();
  // The buffer is what makes a null name mean the default container; without one the same call
  // would open a verify-only context and there would be no key to compare.
  ASSERT_EQ(by_default.Open(nullptr, blob.data(), &bl, nullptr, nullptr, false, false), 0);
  EXPECT_EQ(Bytes(blob.begin(), blob.begin() + bl), exchange);
}

TEST_F(TscspPeer, OwnerChoiceWithCyrillicNames) {
  struct Case {
    const char* container;
    const char* owner;
    int result;
  } cases[] = {
      {"alice", kAliceDn, 0},
      {"alice", kAliceDnUtf8, 0},
      {"alice", "c=RU; o=Test Network; cn=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0;", 0},
      {"alice", kBobDn, kCspOwnerKeys},
      {"bob", kBobDn, 0},
      {"expired", kExpiredDn, kCspOwnerKeys},  // its keys are no longer valid
  };
  // The third accepted spelling has lower-case attribute names, blanks after the separators and a
  // semicolon at the end, so none of these may matter to the match. The container name doubles as
  // the party name when the expected identifier is looked up.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.container) + " " + c.owner);
    TSCSP t;
    EXPECT_EQ(t.OpenForOwner(c.container, c.owner, nullptr, nullptr, nullptr, nullptr, true, true), c.result);
    if (c.result == 0) {
      uint8_t key_id[64];
      uint32_t len = sizeof key_id;
      ASSERT_EQ(t.GetKeyId(1, key_id, &len), 0);
      EXPECT_EQ(Bytes(key_id, key_id + len), id(c.container, "signature"));
    }
  }
}

TEST_F(TscspPeer, SignAndVerify) {
  TSCSP alice, bob;
  Bytes alice_exchange, alice_signature, bob_exchange, bob_signature;
  open_party(alice, "alice", alice_exchange, alice_signature);
  open_party(bob, "bob", bob_exchange, bob_signature);

  const std::string text = "the archive digest stands here";
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  uint8_t sig[kCspSignatureBufferSize];
  uint32_t sig_len = sizeof sig;
  ASSERT_EQ(alice.SignData(data, text.size(), sig, &sig_len), 0);
  EXPECT_EQ(sig_len, CSP_SIGNATURE_LEN);

  TSCSP checker;  // no container: the verify-only context is made on demand
  EXPECT_EQ(checker.VerifyData(data, text.size(), sig, sig_len, alice_signature.data(), alice_signature.size()), 0);
  EXPECT_NE(checker.verify_context(), 0u);
  EXPECT_EQ(bob.VerifyData(data, text.size(), sig, sig_len, alice_signature.data(), alice_signature.size()), 0);
  // One byte less gives another digest, while the signer's key still imports. The result is
  // therefore 167, the signature check, and not 160.
  EXPECT_EQ(checker.VerifyData(data, text.size() - 1, sig, sig_len, alice_signature.data(), alice_signature.size()),
            kCspVerifySignature);
  // Bob's blob is well formed and imports, so the mismatch shows up only at the signature check.
  // The damaged blob below fails one step earlier, at the import, and gives 160.
  EXPECT_EQ(checker.VerifyData(data, text.size(), sig, sig_len, bob_signature.data(), bob_signature.size()),
            kCspVerifySignature);
  Bytes damaged = alice_signature;
  damaged[0] ^= 0xFF;
  EXPECT_EQ(checker.VerifyData(data, text.size(), sig, sig_len, damaged.data(), damaged.size()), kCspImportKey);
}

TEST_F(TscspPeer, SessionKeyTravelsToTheRecipient) {
  TSCSP alice, bob;
  Bytes alice_exchange, alice_signature, bob_exchange, bob_signature;
  // Only Alice makes a session key. Bob opens without one, so he can decrypt below only with the
  // key he imports from her.
  open_party(alice, "alice", alice_exchange, alice_signature, true);
  open_party(bob, "bob", bob_exchange, bob_signature);

  // Three recipients, the second blob damaged: 160 after the first output.
  Bytes damaged = bob_exchange;
  damaged[0] ^= 0xFF;
  const uint8_t* blobs[] = {bob_exchange.data(), damaged.data(), bob_exchange.data()};
  const uint32_t lens[] = {static_cast<uint32_t>(bob_exchange.size()), static_cast<uint32_t>(damaged.size()),
                           static_cast<uint32_t>(bob_exchange.size())};
  std::vector<Bytes> outs(3, Bytes(kCspBlobBufferSize));
  uint8_t* out[] = {outs[0].data(), outs[1].data(), outs[2].data()};
  uint32_t out_lens[] = {kCspBlobBufferSize, kCspBlobBufferSize, kCspBlobBufferSize};
  EXPECT_EQ(alice.WrapSessionKey(blobs, lens, 3, out, out_lens), kCspImportKey);
  EXPECT_EQ(out_lens[0], CSP_SIMPLE_BLOB_LEN);
  // The length of the failed recipient keeps the room passed in, 8192, because nothing was written
  // for it. A caller can tell from this how far the loop came.
  EXPECT_EQ(out_lens[1], kCspBlobBufferSize);

  // The failed call above left the written length here, so the room has to be restored before the
  // slot is used again.
  out_lens[0] = kCspBlobBufferSize;
  ASSERT_EQ(alice.WrapSessionKey(blobs, lens, 1, out, out_lens), 0);
  ASSERT_EQ(bob.ImportSessionKey(out[0], out_lens[0], alice_exchange.data(), alice_exchange.size()), 0);
  // Another sender's key does not unwrap it.
  EXPECT_EQ(bob.ImportSessionKey(out[0], out_lens[0], bob_exchange.data(), bob_exchange.size()), kCspImportKey);
  // Imports Alice's key once more after the refused attempt, so the decryption below doesn't
  // depend on what that attempt left in the session.
  ASSERT_EQ(bob.ImportSessionKey(out[0], out_lens[0], alice_exchange.data(), alice_exchange.size()), 0);

  std::string member(40000, '\0');
  // The i / 251 term keeps the pattern from repeating each 256 bytes: i = 0 gives 0, but i = 256
  // gives 1792 + 1 = 1793, which is 1 as a byte. Blocks swapped or processed twice would then
  // show.
  for (size_t i = 0; i < member.size(); ++i) member[i] = static_cast<char>(i * 7 + i / 251);
  std::string cipher = member;
  auto* p = reinterpret_cast<uint8_t*>(cipher.data());
  ASSERT_EQ(alice.Encrypt(p, 16384, false), 0);
  ASSERT_EQ(alice.Encrypt(p + 16384, cipher.size() - 16384, false), 0);
  uint8_t scratch = 0;
  // Ends the message with one extra byte, since a call with length 0 is refused. That byte is
  // number 40001 of the message, so Bob has to decrypt it in the same place to end his side.
  ASSERT_EQ(alice.Encrypt(&scratch, 1, true), 0);
  EXPECT_NE(cipher, member);
  // Bob cuts the message at 1000 while Alice cut it at 16384; the cipher state carries over
  // between calls, so the cuts need not agree.
  ASSERT_EQ(bob.Decrypt(p, 1000, false), 0);
  ASSERT_EQ(bob.Decrypt(p + 1000, cipher.size() - 1000, false), 0);
  ASSERT_EQ(bob.Decrypt(&scratch, 1, true), 0);
  EXPECT_EQ(cipher, member);
}

TEST_F(TscspPeer, KeyRepairAndSerialNames) {
  // Alice's container gets the expired party's exchange key as its current one.
  const std::string expired_hex = ids_["expired/exchange"];
  // Two steps plant the expired key: its file goes into Alice's folder under its identifier, then
  // "current" is rewritten to name it as the exchange key. The signature line keeps Alice's own
  // key, so just the exchange key needs repair.
  fs::copy_file(root() / "expired" / (expired_hex + ".key"), root() / "alice" / (expired_hex + ".key"));
  testing_support::write_file(root() / "alice" / "current",
                              "exchange " + expired_hex + "\nsignature " + ids_["alice/signature"] + "\n");

  {  // "sn=" keeps exactly the key it names.
    TSCSP t;
    std::string name = "alice?sn=" + expired_hex;
    ASSERT_EQ(t.Open(name.c_str(), nullptr, nullptr, nullptr, nullptr, false, false), 0);
    uint8_t key_id[64];
    uint32_t len = sizeof key_id;
    ASSERT_EQ(t.GetKeyId(0, key_id, &len), 0);
    EXPECT_EQ(Bytes(key_id, key_id + len), from_hex(expired_hex));
  }
  {  // Naming the signature key by serial leaves the expired exchange key current.
    TSCSP t;
    std::string name = "alice?sn=" + ids_["alice/signature"];
    ASSERT_EQ(t.Open(name.c_str(), nullptr, nullptr, nullptr, nullptr, false, false), 0);
    uint8_t key_id[64];
    uint32_t len = sizeof key_id;
    ASSERT_EQ(t.GetKeyId(0, key_id, &len), 0);
    EXPECT_EQ(Bytes(key_id, key_id + len), from_hex(expired_hex));
  }
  {  // Key repair makes the usable exchange key current again.
    TSCSP t;
    // This block has to come last. Repair changes which exchange key is current, and the block
    // before it expects to find the expired one.
    ASSERT_EQ(t.Open("alice", nullptr, nullptr, nullptr, nullptr, false, false), 0);
    uint8_t key_id[64];
    uint32_t len = sizeof key_id;
    ASSERT_EQ(t.GetKeyId(0, key_id, &len), 0);
    EXPECT_EQ(Bytes(key_id, key_id + len), id("alice", "exchange"));
  }
}

TEST_F(TscspPeer, RequestBlobsAndExchangeKeySelection) {
  TSCSP t;
  Bytes exchange, signature;
  open_party(t, "alice", exchange, signature);
  const std::set<std::string> before = key_files(root() / "alice");

  uint8_t blob[kCspBlobBufferSize];
  uint32_t len = sizeof blob;
  ASSERT_EQ(t.MakeRequestBlob(0, blob, &len), 0);
  EXPECT_EQ(len, CSP_REQUEST_BLOB_LEN);
  len = sizeof blob;
  ASSERT_EQ(t.MakeRequestBlob(1, blob, &len), 0);  // the signature kind: the session's key stays usable
  const std::set<std::string> after = key_files(root() / "alice");
  // Both requests leave their new key in the container, one of each kind, hence two more files.
  EXPECT_EQ(after.size(), before.size() + 2);

  uint8_t sig[kCspSignatureBufferSize];
  uint32_t sig_len = sizeof sig;
  EXPECT_EQ(t.SignData(blob, 10, sig, &sig_len), 0);

  // The identifier that is current already: nothing is written.
  const fs::path current = root() / "alice" / "current";
  const std::string current_text = testing_support::read_file(current);
  // The text alone could not show a rewrite with the same content, so the modification time is
  // compared as well.
  const auto stamp = fs::last_write_time(current);
  const Bytes alice_exchange = id("alice", "exchange");
  EXPECT_EQ(t.SelectExchangeKey(alice_exchange.data(), alice_exchange.size()), 0);
  EXPECT_EQ(fs::last_write_time(current), stamp);
  EXPECT_EQ(testing_support::read_file(current), current_text);

  // Another exchange key of the container becomes current.
  int selected = 0;
  // Of the two new names one is an exchange key and one a signature key, and the file names don't
  // tell which. A probe session opened with "sn=" finds out: if its exchange key has another
  // identifier, the name belongs to the signature key.
  for (const std::string& name : after) {
    if (before.count(name)) continue;
    const Bytes other = from_hex(name);
    TSCSP probe;
    std::string sn = "alice?sn=" + name;
    Bytes e(kCspBlobBufferSize), s(kCspBlobBufferSize);
    uint32_t el = e.size(), sl = s.size();
    if (probe.Open(sn.c_str(), e.data(), &el, s.data(), &sl, false, false) != 0) continue;
    uint8_t key_id[64];
    uint32_t n = sizeof key_id;
    if (probe.GetKeyId(0, key_id, &n) != 0 || Bytes(key_id, key_id + n) != other) continue;  // a signature key
    // The selection is made on the long-lived session t, not on the probe, so it also shows that
    // an open session takes up the newly chosen key.
    ASSERT_EQ(t.SelectExchangeKey(other.data(), other.size()), 0);
    n = sizeof key_id;
    ASSERT_EQ(t.GetKeyId(0, key_id, &n), 0);
    EXPECT_EQ(Bytes(key_id, key_id + n), other);
    ++selected;
  }
  // Guards the loop against passing by skipping both names: exactly one of them must have been an
  // exchange key.
  EXPECT_EQ(selected, 1);
}

}  // namespace
}  // namespace quenby
