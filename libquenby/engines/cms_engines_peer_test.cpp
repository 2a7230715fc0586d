// The envelope and signer engines with the software provider and the
// containers of the test PKI, finding certificates in Debian's slapd: an
// envelope for three recipients opens for each of them and for nobody else,
// a two-phase signature verifies and stops verifying after one changed
// byte, and a self-made certificate with a real user's serial and name does
// not make its maker that user.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/base64.h"
#include "x509/certificate.h"
#include "engines/envelope.h"
#include "engines/signer.h"
#include "core/ext_error_code.h"
#include "ldap/cert_store.h"
#include "ldap/testing/slapd_server.h"
#include "platform/csp_interface.h"
#include "platform/testing/test_support.h"
#include "provider/crt_verify.h"
#include "provider/csp_loader.h"
#include "provider/testing/test_pki.h"
#include "provider/tscsp.h"

namespace quenby {
namespace {

using pki_testing::Bytes;
namespace fs = std::filesystem;
namespace ts = testing_support;

// These names are in single-byte Cyrillic, Windows-1251, while the directory is filled with the
// same people in UTF-8. Finding them therefore needs a conversion on the way to the server, which
// plain ASCII names would not exercise.
const char* const kAlice = "CN=\xC0\xEB\xE8\xF1\xE0 \xC8\xE2\xE0\xED\xEE\xE2\xE0;O=Test Network;C=RU";
const char* const kBob = "CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2;O=Test Network;C=RU";
const char* const kStoreParty =
    "CN=\xD5\xF0\xE0\xED\xE8\xEB\xE8\xF9\xE5 \xF1\xEE\xEE\xE1\xF9\xE5\xED\xE8\xE9;O=Test Network;C=RU";
const char* const kDirectoryParty =
    "CN=\xD1\xEF\xF0\xE0\xE2\xEE\xF7\xED\xE8\xEA \xF1\xE5\xF0\xF2\xE8\xF4\xE8\xEA\xE0\xF2\xEE\xE2;O=Test Network;C=RU";

std::string b64(const Bytes& b) { return base64_encode(b); }

// Gives an empty string for a certificate that cannot be parsed, instead of failing the test.
// Callers compare the result with names the engine reports.
std::string subject_text_of(const Bytes& cert) {
  TCertificate c;
  if (c.Parse(cert.data(), static_cast<int>(cert.size())) != 0) return {};
  Bytes name(static_cast<size_t>(c.GetSubjectSize()));
  c.GetSubject(name.data());
  std::string text;
  TCmsCodec::NameText(name.data(), static_cast<int>(name.size()), text);
  return text;
}

// The PKI and the directory are made once per suite because they are costly and only read, while
// each test gets its own copy of the key containers. The provider module and the CA of the
// verifier belong to the whole process, so SetUp puts both into a known state every time.
class EnginesPeer : public ::testing::Test {
 protected:
  // Nothing is asserted here: a missing server, an empty PKI path or an error text is left in the
  // static members, and SetUp turns it into the result of each test.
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
    const std::string org = "o=Test Network,c=RU";
    std::string ldif = "dn: " + org + "\nobjectClass: organization\no: Test Network\n\n";
    // Makes one LDIF entry holding both certificates of a party, signature and exchange, so a
    // search by name finds two and the engine has to pick by purpose or serial. The double colon
    // marks a base64 value, and the closing blank line separates the entries.
    auto person = [&](const char8_t* cn, const std::string& party) {
      const std::string name = reinterpret_cast<const char*>(cn);
      std::string e = "dn: cn=" + name + "," + org + "\nobjectClass: device\nobjectClass: quenbyKeyHolder\ncn: " + name + "\n";
      for (const char* kind : {"-sig.der", "-exch.der"})
        e += "userCertificate;binary:: " + b64(pki_testing::file_bytes(*pki_ / (party + kind))) + "\n";
      return e + "\n";
    };
    // Four parties are listed. The party "twopolicies" has a container but no entry, which lets
    // the tests use it as a stranger.
    ldif += person(u8"Алиса Иванова", "alice") + person(u8"Борис Петров", "bob") +
            person(u8"Хранилище сообщений", "store") + person(u8"Справочник сертификатов", "directory");
    if (!slapd_->add(ldif)) error_ = "ldapadd: " + slapd_->error();
  }
  // OpensslSigners inherits these suite functions, so they run again for it. Setting the pointers
  // to null keeps its set-up from seeing deleted objects if it returns early.
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
    delete pki_;
    pki_ = nullptr;
  }
  void SetUp() override {
    if (!ldap_testing::SlapdServer::available()) QUENBY_PEER_MISSING() << "slapd or ldap-utils missing";
    ASSERT_TRUE(pki_ && !pki_->empty());
    ASSERT_TRUE(error_.empty()) << error_;
    // The provider works on this copy, so whatever a test does to a container does not reach the
    // shared PKI or the next test.
    fs::copy(*pki_ / "containers", dir_.path() / "containers", fs::copy_options::recursive);
    serials_ = pki_testing::pki_serials(*pki_);
    // A module left loaded by earlier code could still be tied to another environment. Unloading
    // it makes the first session of the test load it with this one.
    csp_unload_module();
    // The verifier holds the network's CA, as after SetVerify.
    const Bytes ca = file("ca.der");
    // Has to be repeated for each test, because the verifier is shared by the process and
    // OpensslSigners replaces its CA.
    ASSERT_EQ(process_crt_verify().SetCaCertificate(ca.data(), static_cast<int>(ca.size())), 0);
  }
  // Runs before the members are destroyed, so the module is gone before the temporary directory
  // with its containers.
  void TearDown() override { csp_unload_module(); }

  Bytes file(const std::string& name) { return pki_testing::file_bytes(*pki_ / name); }
  // The keys have the form party/kind, for example "bob/exchange".
  Bytes serial(const std::string& party_kind) { return pki_testing::from_hex(serials_[party_kind]); }

  // The provider's digest of `data` in a party's session.
  static Bytes digest(TSCSP& csp, const Bytes& data) {
    EXPECT_EQ(csp.StartHash(false), 0);
    EXPECT_EQ(csp.HashData(false, data.data(), static_cast<std::uint32_t>(data.size())), 0);
    // The buffer starts at the largest size and n goes in as its room and comes out as the real
    // length. The resize matters because the digest is later compared as a whole vector.
    Bytes value(kCspHashValueSize);
    std::uint32_t n = static_cast<std::uint32_t>(value.size());
    EXPECT_EQ(csp.GetHashValue(false, value.data(), &n), 0);
    value.resize(n);
    return value;
  }
  // The two buffers receive what Open gives back and are dropped, as the tests take public keys
  // from certificates. Only the sender of an envelope asks for a session key; for the others the
  // parameter keeps its default.
  static void open(TSCSP& csp, const char* party, bool session_key = false) {
    Bytes e(kCspBlobBufferSize), s(kCspBlobBufferSize);
    std::uint32_t el = static_cast<std::uint32_t>(e.size()), sl = static_cast<std::uint32_t>(s.size());
    ASSERT_EQ(csp.Open(party, e.data(), &el, s.data(), &sl, session_key, false), 0) << party;
  }

  // Signs `content` as the party of `container` with `certificate` (carried
  // in the message) and gives the SignedData.
  Bytes sign(const char* container, const Bytes& certificate, const Bytes& content) {
    // Follows the two-phase order: content, digest, prepared attributes, the provider's signature
    // over them, then FinishSign. The certificate is given by the caller and not checked against
    // the container, which lets a test sign with one party's key under another certificate.
    TSCSP csp;
    open(csp, container);
    TSigner s;
    s.SetCodecFlags(1);
    EXPECT_EQ(s.SetContent(content.data(), static_cast<int>(content.size())), 0);
    const Bytes d = digest(csp, content);
    const std::uint8_t* attrs = nullptr;
    int attrs_length = 0;
    EXPECT_EQ(s.BeginSignWithCertificate(certificate.data(), static_cast<int>(certificate.size()), d.data(),
                                         static_cast<int>(d.size()), &attrs, &attrs_length),
              0);
    // What is signed and what goes into the message must be the same bytes, so a copy is taken
    // once and used for both SignData and FinishSign.
    const Bytes to_sign(attrs, attrs + attrs_length);
    Bytes signature(kCspSignatureBufferSize);
    std::uint32_t n = static_cast<std::uint32_t>(signature.size());
    EXPECT_EQ(csp.SignData(to_sign.data(), static_cast<std::uint32_t>(to_sign.size()), signature.data(), &n), 0);
    EXPECT_EQ(s.FinishSign(to_sign.data(), attrs_length, signature.data(), static_cast<int>(n)), 0);
    Bytes der(static_cast<size_t>(s.GetEncodedSize()));
    EXPECT_EQ(s.GetEncoded(der.data()), 0);
    return der;
  }

  // The whole check a reader makes: every signer's key attached by the
  // engine, the content's digest in the signed attributes, the signature
  // over them good. Gives the signer names that passed.
  std::vector<std::string> valid_signers(const Bytes& der, std::uint8_t flag = 1) {
    // Flag 1 lets the codec use the certificates carried in the message; the caller can pass 0 to
    // do without it. An empty result means either that Verify refused the message or that no
    // signer passed, so a test that expects emptiness covers both.
    TSigner v;
    v.SetStoreUrl(slapd_->url().c_str());
    v.SetCodecFlags(flag);
    CmsSignInfo* info = nullptr;
    std::vector<std::string> names;
    if (v.Verify(kVerifyAllSigners, der.data(), static_cast<int>(der.size()), &info) != 0) return names;
    // Bob's session only hashes and verifies here. The signer's public key is passed in, so the
    // choice of party does not affect the result.
    TSCSP csp;
    open(csp, "bob");
    const Bytes content(info->content, info->content + info->content_length);
    const Bytes d = digest(csp, content);
    for (int i = 0; i < info->signer_count; ++i)
      if (signer_valid(csp, *info->signers[i], d)) names.push_back(info->signers[i]->signer_name);
    return names;
  }

  // A signer with an attached key, the content's digest in its signed
  // attributes and a good signature over them.
  static bool signer_valid(TSCSP& csp, const CmsSignerEntry& e, const Bytes& content_digest) {
    // The order matters: a signer without a key stops at the first test, before the pointer is
    // used. The digest and the signature cover different things. Changed content leaves the
    // signature over the attributes good and is caught by the digest alone, while changed
    // attributes or a changed signature are caught by VerifyData.
    return e.public_key && Bytes(e.message_digest, e.message_digest + e.message_digest_length) == content_digest &&
           csp.VerifyData(e.signed_attributes, static_cast<std::uint32_t>(e.signed_attributes_length), e.signature,
                          static_cast<std::uint32_t>(e.signature_length), e.public_key,
                          static_cast<std::uint32_t>(e.public_key_length)) == 0;
  }

  static inline fs::path* pki_ = nullptr;
  static inline ldap_testing::SlapdServer* slapd_ = nullptr;
  static inline std::string error_;
  ts::TempDir dir_;
  std::map<std::string, std::string> serials_;
  // Must stay below dir_: members are built in the order of declaration, and this one takes the
  // path of that directory.
  pki_testing::ProviderEnv env_{dir_.path()};
};

TEST_F(EnginesPeer, EnvelopeForThreeRecipients) {
  const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'm', 'e', 's', 's', 'a', 'g', 'e'};
  // Encrypt works in place, so the cipher text starts as a copy of the plain one.
  Bytes envelope, cipher = plain;
  {
    TEnvelope env;
    env.SetStoreUrl(slapd_->url().c_str());
    const Bytes sender = file("alice-exch.der");
    // Entry 0 is the sender and entries 1 to 3 are the recipients, so four names make an envelope
    // for three. The same numbering holds for GetRecipientKey, where 4 is the first number out of
    // range.
    const char* names[] = {kAlice, kBob, kStoreParty, kDirectoryParty};
    ASSERT_EQ(env.SetRecipients(0, names, 4, sender.data(), static_cast<int>(sender.size())), 0);
    ASSERT_EQ(env.RecipientCount(), 4);
    EXPECT_EQ(env.KeyAlgorithm(), "1.3.6.1.4.1.32473.1.4.4");
    const std::uint8_t* key = nullptr;
    int key_length = 0;
    EXPECT_EQ(env.GetRecipientKey(4, &key, &key_length), kExtCmsKeyByNumber);
    // Spaces and lower-case attribute types do not matter for the search, but the whole name
    // counts: the same CN in another organisation finds nothing.
    EXPECT_EQ(env.FindRecipient(" cn=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2 ; o=Test Network;c=RU", &key, &key_length), 0);
    EXPECT_EQ(env.FindRecipient("CN=\xC1\xEE\xF0\xE8\xF1 \xCF\xE5\xF2\xF0\xEE\xE2;O=Other;C=RU", &key, &key_length),
              kExtCmsKeyByName);
    EXPECT_EQ(env.GetEncodedSize(), kExtCmsMessageNotLoaded);

    TSCSP alice;
    // The session key created here is used twice below, for wrapping and for encrypting, so both
    // must happen in this one session.
    open(alice, "alice", true);
    std::vector<Bytes> wrapped(3, Bytes(kCspBlobBufferSize));
    std::vector<const std::uint8_t*> blobs;
    std::vector<std::uint32_t> blob_lengths, out_lengths(3, kCspBlobBufferSize);
    std::vector<std::uint8_t*> outs;
    // Starts at 1 to leave out the sender, so recipient i uses slot i - 1. The key pointers are
    // collected and used after the loop, which relies on env keeping all of them valid at once.
    for (int i = 1; i <= 3; ++i) {
      ASSERT_EQ(env.GetRecipientKey(i, &key, &key_length), 0);
      blobs.push_back(key);
      blob_lengths.push_back(static_cast<std::uint32_t>(key_length));
      outs.push_back(wrapped[static_cast<size_t>(i - 1)].data());
    }
    // out_lengths holds the room of each buffer on entry and the length of each wrapped key on
    // return; Encode needs the second.
    ASSERT_EQ(alice.WrapSessionKey(blobs.data(), blob_lengths.data(), 3, outs.data(), out_lengths.data()), 0);
    ASSERT_EQ(alice.Encrypt(cipher.data(), static_cast<std::uint32_t>(cipher.size()), true), 0);
    std::vector<int> lengths(out_lengths.begin(), out_lengths.end());
    const std::uint8_t* keys[] = {outs[0], outs[1], outs[2]};
    // Two keys for three recipients are refused, since a recipient would be left without one. The
    // correct call that follows succeeds, so the refusal does not spoil the collected recipients.
    EXPECT_EQ(env.Encode(keys, lengths.data(), 2), kExtCmsKeyCountMismatch);
    ASSERT_EQ(env.Encode(keys, lengths.data(), 3), 0);
    envelope.resize(static_cast<size_t>(env.GetEncodedSize()));
    ASSERT_EQ(env.GetEncoded(envelope.data()), 0);
  }
  ASSERT_NE(cipher, plain);

  // Each recipient finds its key by its certificate's serial and opens the
  // session key with the sender's key, found by the originator's serial.
  auto open_as = [&](const char* container, const Bytes& own_serial) -> Bytes {
    // Acts as a reader who has just the envelope, the cipher text and its own container. An empty
    // own_serial means trying every entry, which is how the stranger is tested.
    TEnvelope env;
    env.SetStoreUrl(slapd_->url().c_str());
    CmsEnvelopInfo* info = nullptr;
    EXPECT_EQ(env.Decode(envelope.data(), static_cast<int>(envelope.size()), &info), 0);
    // A failed EXPECT does not leave the lambda, so the null check keeps the loop from reading a
    // missing record.
    if (!info) return {};
    EXPECT_EQ(info->recipient_count, 3);
    Bytes sender(kEnvelopeKeyBuffer);
    int sender_length = static_cast<int>(sender.size());
    // The sender's key comes from the directory in verifying mode, chosen by both name and serial,
    // because the name alone also matches the sender's signature certificate.
    EXPECT_EQ(env.FindPublicKey(kStoreModeVerify, info->sender_name, info->originator_serial,
                                info->originator_serial_length, sender.data(), &sender_length),
              0);
    TSCSP csp;
    open(csp, container);
    for (int i = 0; i < info->recipient_count; ++i) {
      const CmsRecipientEntry& r = info->recipients[i];
      const bool mine = Bytes(r.serial, r.serial + r.serial_length) == own_serial;
      if (!own_serial.empty() && !mine) continue;
      if (csp.ImportSessionKey(r.encrypted_key, static_cast<std::uint32_t>(r.encrypted_key_length), sender.data(),
                               static_cast<std::uint32_t>(sender_length)) != 0)
        continue;
      // Decrypt changes its buffer, so each attempt starts from the untouched cipher text and a
      // failed one cannot harm the next.
      Bytes data = cipher;
      if (csp.Decrypt(data.data(), static_cast<std::uint32_t>(data.size()), true) == 0) return data;
    }
    return {};
  };
  EXPECT_EQ(open_as("bob", serial("bob/exchange")), plain);
  EXPECT_EQ(open_as("store", serial("store/exchange")), plain);
  EXPECT_EQ(open_as("directory", serial("directory/exchange")), plain);
  // A stranger tries every encrypted key and opens none.
  EXPECT_NE(open_as("twopolicies", Bytes()), plain);
}

// Alice and Bob are in the directory, but one unknown name makes the whole call fail. State and
// count go back to 0, so no envelope can be written for only part of the requested recipients, and
// AddRecipient is refused because there is nothing to add to.
TEST_F(EnginesPeer, EnvelopeRecipientMissingFromTheDirectory) {
  TEnvelope env;
  env.SetStoreUrl(slapd_->url().c_str());
  const Bytes sender = file("alice-exch.der");
  const char* names[] = {kAlice, kBob, "CN=Nobody;O=Test Network;C=RU"};
  EXPECT_EQ(env.SetRecipients(0, names, 3, sender.data(), static_cast<int>(sender.size())), kStoreNotFound);
  EXPECT_EQ(env.State(), 0);
  EXPECT_EQ(env.RecipientCount(), 0);
  EXPECT_EQ(env.AddRecipient(kBob), kExtCmsMessageNotLoaded);
}

TEST_F(EnginesPeer, TwoPhaseSignature) {
  const Bytes content(300, 'c');
  const Bytes der = sign("alice", file("alice-sig.der"), content);
  EXPECT_EQ(valid_signers(der), std::vector<std::string>{subject_text_of(file("alice-sig.der"))});

  // One changed byte of the content, then of the signature.
  Bytes changed = der;
  // The first run of sixteen 'c' bytes marks the start of the content. Offset 100 lies well inside
  // its 300 bytes, so the flip turns one 'c' into 'b' and leaves all DER lengths intact: the
  // message still decodes and has to fail on the digest.
  const auto at = std::search(changed.begin(), changed.end(), content.begin(), content.begin() + 16);
  ASSERT_NE(at, changed.end());
  at[100] ^= 0x01;
  EXPECT_TRUE(valid_signers(changed).empty());
  changed = der;
  // The signature value stands at the end of the encoding, so the fifth byte from the end belongs
  // to it. The change starts again from the original message, so this failure has one cause.
  changed[changed.size() - 5] ^= 0x01;
  EXPECT_TRUE(valid_signers(changed).empty());
}

TEST_F(EnginesPeer, SignersAddedInTurn) {
  const Bytes content = {'t', 'w', 'o'};
  Bytes der = sign("alice", file("alice-sig.der"), content);
  // A second signer joins the decoded message.
  TSigner s;
  s.SetCodecFlags(1);
  CmsSignInfo* info = nullptr;
  // Loads the message without attaching keys, which needs no store URL. The signer already in it
  // stays in place, and BeginSignForDn then works on the decoded message as it would after
  // SetContent.
  ASSERT_EQ(s.Verify(kVerifyNoSigner, der.data(), static_cast<int>(der.size()), &info), 0);
  EXPECT_EQ(info->signers[0]->public_key, nullptr);
  EXPECT_EQ(s.Verify(2, der.data(), static_cast<int>(der.size()), &info), kExtSignerIndex);
  // The refused index is followed by a new load, so the second signature starts from a message
  // that was decoded with success.
  ASSERT_EQ(s.Verify(kVerifyNoSigner, der.data(), static_cast<int>(der.size()), &info), 0);
  TSCSP bob;
  open(bob, "bob");
  const Bytes d = digest(bob, content);
  const Bytes bob_sig = file("bob-sig.der");
  const std::uint8_t* attrs = nullptr;
  int n = 0;
  // Bob's certificate under Alice's name is refused before anything is signed. Prepared() is false
  // afterwards and FinishSign has no attributes to complete, so the mismatch cannot slip into the
  // message.
  EXPECT_EQ(s.BeginSignForDn(kAlice, bob_sig.data(), static_cast<int>(bob_sig.size()), d.data(), 32, &attrs, &n),
            kExtCmsSenderNotSigner);
  EXPECT_FALSE(s.Prepared());
  EXPECT_EQ(s.FinishSign(d.data(), 32, d.data(), 32), kExtCmsSignAttrsNotSet);
  ASSERT_EQ(s.BeginSignForDn(kBob, bob_sig.data(), static_cast<int>(bob_sig.size()), d.data(), 32, &attrs, &n), 0);
  const Bytes to_sign(attrs, attrs + n);
  Bytes signature(kCspSignatureBufferSize);
  std::uint32_t sl = static_cast<std::uint32_t>(signature.size());
  ASSERT_EQ(bob.SignData(to_sign.data(), static_cast<std::uint32_t>(to_sign.size()), signature.data(), &sl), 0);
  ASSERT_EQ(s.FinishSign(to_sign.data(), n, signature.data(), static_cast<int>(sl)), 0);
  Bytes both(static_cast<size_t>(s.GetEncodedSize()));
  ASSERT_EQ(s.GetEncoded(both.data()), 0);
  const auto names = valid_signers(both);
  ASSERT_EQ(names.size(), 2u);
  // The new signer is appended, so Bob is at index 1 and Alice's earlier signature still verifies
  // at index 0.
  EXPECT_EQ(names[1], subject_text_of(bob_sig));
}

TEST_F(EnginesPeer, ForgedSignerIsNotValid) {
  // Mallory reissues Alice's signature certificate for his own key: her
  // name, her serial, her issuer, his signature over it.
  TSCSP mallory;
  // The key returned is the public one of the container; it is what the forged certificate carries
  // and what must not end up attached to the signer.
  const Bytes mallory_key = pki_testing::open_party(mallory, "twopolicies");
  ASSERT_FALSE(mallory_key.empty());
  const Bytes forged = pki_testing::reissued(file("alice-sig.der"), mallory, mallory_key);
  ASSERT_FALSE(forged.empty());
  // Confirms the premise of the test: the network's CA did not sign this certificate, so the
  // verifier refuses it.
  EXPECT_NE(process_crt_verify().CheckCertificate(forged.data(), static_cast<int>(forged.size())), 0);

  const Bytes content = {'p', 'a', 'y', ' ', '1', '0', '0'};
  // The message is consistent in itself, as the carried certificate matches the key that signed. A
  // check that trusted the carried certificate would therefore accept it.
  const Bytes der = sign("twopolicies", forged, content);
  TSigner v;
  v.SetStoreUrl(slapd_->url().c_str());
  v.SetCodecFlags(1);
  CmsSignInfo* info = nullptr;
  // Two outcomes are allowed: Verify fails, or it succeeds with a different key attached, and then
  // the signature does not match. Either way no valid signer may remain, with the carried
  // certificates in use or not.
  const int r = v.Verify(kVerifyAllSigners, der.data(), static_cast<int>(der.size()), &info);
  if (r == 0) {
    // Alice's real key is attached, never the one the message carried.
    ASSERT_NE(info->signers[0]->public_key, nullptr);
    EXPECT_NE(Bytes(info->signers[0]->public_key,
                    info->signers[0]->public_key + info->signers[0]->public_key_length),
              mallory_key);
  }
  EXPECT_TRUE(valid_signers(der).empty());
  EXPECT_TRUE(valid_signers(der, 0).empty());
}

// SignedData from another CMS producer: `openssl cms -sign` with the GOST
// engine, under a CA made by openssl, whose signers carry no signing-name
// attribute.
class OpensslSigners : public EnginesPeer {
 protected:
  void SetUp() override {
    EnginesPeer::SetUp();
    // An ASSERT or a skip in the base SetUp returns only from that function, so it has to be
    // tested for here before openssl is run.
    if (HasFatalFailure() || IsSkipped()) return;
    ts::write_file(dir_ / "user.ext",
                   "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nsubjectKeyIdentifier=hash\n"
                   "authorityKeyIdentifier=keyid\n");
    // Both CAs have the same subject but keys of their own, so certificates from either show the
    // same issuer name. Only the CA signature tells them apart.
    ASSERT_TRUE(ca("ca", "/C=RU/O=Test Network/CN=Outside CA"));
    ASSERT_TRUE(ca("rogue", "/C=RU/O=Test Network/CN=Outside CA"));
    ASSERT_TRUE(user("ca", "u1", "/C=RU/O=Test Network/CN=First", "0x1234567890"));
    ASSERT_TRUE(user("ca", "u2", "/C=RU/O=Test Network/CN=Second", "0x0A0B0C"));
    // The forger's: u1's name and serial, under the look-alike CA.
    ASSERT_TRUE(user("rogue", "forged", "/C=RU/O=Test Network/CN=First", "0x1234567890"));
    const Bytes ca_der = der("ca");
    // Replaces the CA set by the base class. The rogue CA is not given to the verifier, so
    // whatever it issued must fail there.
    ASSERT_EQ(process_crt_verify().SetCaCertificate(ca_der.data(), static_cast<int>(ca_der.size())), 0);
    ts::write_file(dir_ / "content.txt", "contract text");
  }

  // The output is kept only when a program fails, and log_ gathers it so that a later message can
  // show why.
  bool run(std::vector<std::string> argv) {
    std::string out;
    const bool ok = ts::run_program(argv, &out, 120) == 0;
    if (!ok) log_ += out;
    return ok;
  }
  std::string path(const std::string& name) { return (dir_ / name).string(); }
  bool ca(const std::string& name, const std::string& subject) {
    // The -nodes option leaves the key file unencrypted, so openssl does not stop to ask for a
    // password.
    return run({"openssl", "req", "-x509", "-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:TCB",
                "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-days", "30", "-subj", subject,
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign,cRLSign"});
  }
  bool user(const std::string& issuer, const std::string& name, const std::string& subject,
            const std::string& serial) {
    // A request with a new key is made first and then signed by the chosen CA; && keeps the second
    // step from running on a missing request. The serial is set by hand, so two CAs can issue the
    // same one.
    return run({"openssl", "req", "-new", "-engine", "gost", "-newkey", "gost2012_256", "-pkeyopt", "paramset:TCB",
                "-nodes", "-keyout", path(name + ".key"), "-out", path(name + ".csr"), "-subj", subject}) &&
           run({"openssl", "x509", "-req", "-engine", "gost", "-in", path(name + ".csr"), "-CA", path(issuer + ".pem"),
                "-CAkey", path(issuer + ".key"), "-set_serial", serial, "-days", "10", "-extfile", path("user.ext"),
                "-out", path(name + ".pem")});
  }
  Bytes der(const std::string& name) {
    run({"openssl", "x509", "-in", path(name + ".pem"), "-outform", "DER", "-out", path(name + ".der")});
    return pki_testing::file_bytes(dir_ / (name + ".der"));
  }
  Bytes cms_sign(const std::vector<std::string>& signers, bool attached) {
    // With -binary openssl hashes the file as it is, without changing line ends, so the provider's
    // digest of the same file can match. Without -nodetach the content stays out of the message.
    std::vector<std::string> argv = {"openssl", "cms", "-sign", "-engine", "gost", "-md", "md_gost12_256", "-binary",
                                     "-in", path("content.txt"), "-outform", "DER", "-out", path("sd.der")};
    if (attached) argv.push_back("-nodetach");
    for (const std::string& s : signers)
      argv.insert(argv.end(), {"-signer", path(s + ".pem"), "-inkey", path(s + ".key")});
    EXPECT_TRUE(run(argv)) << log_;
    return pki_testing::file_bytes(dir_ / "sd.der");
  }
  static Bytes key_of(const Bytes& certificate) {
    TCertificate c;
    const char* algorithm = nullptr;
    const std::uint8_t* bits = nullptr;
    int length = 0;
    // The key bits belong to the certificate object, so they are copied out before it is
    // destroyed. A certificate that cannot be read gives an empty key.
    if (c.Parse(certificate.data(), static_cast<int>(certificate.size())) != 0 ||
        c.GetPublicKey(&algorithm, &bits, &length) != 0)
      return {};
    return Bytes(bits, bits + length);
  }
  // The signers whose key the engine attached and whose signature over the
  // signed attributes (with the content's digest) the provider accepts.
  std::vector<Bytes> valid_keys(const Bytes& sd) {
    // Gives keys instead of names, because these signers carry no name to compare. The digest is
    // made from the file and not from the decoded content, so the same check works for detached
    // messages.
    std::vector<Bytes> keys;
    TSigner v;
    v.SetStoreUrl(slapd_->url().c_str());
    v.SetCodecFlags(1);
    CmsSignInfo* info = nullptr;
    if (v.Verify(kVerifyAllSigners, sd.data(), static_cast<int>(sd.size()), &info) != 0) return keys;
    TSCSP csp;
    open(csp, "bob");
    const std::string text = ts::read_file(dir_ / "content.txt");
    const Bytes d = digest(csp, Bytes(text.begin(), text.end()));
    for (int i = 0; i < info->signer_count; ++i) {
      const CmsSignerEntry& e = *info->signers[i];
      if (signer_valid(csp, e, d)) keys.emplace_back(e.public_key, e.public_key + e.public_key_length);
    }
    std::sort(keys.begin(), keys.end());  // a SET OF: openssl sorts the signers
    return keys;
  }

  std::string log_;
};

TEST_F(OpensslSigners, SignersWithoutTheNameAttributeAreFoundByIssuerAndSerial) {
  const Bytes k1 = key_of(der("u1")), k2 = key_of(der("u2"));
  ASSERT_FALSE(k1.empty());
  // The users are not in the directory, so their keys can come only from the certificates in the
  // message, once the verifier has accepted them under the CA.
  for (const bool attached : {true, false}) {
    SCOPED_TRACE(attached ? "attached" : "detached");
    EXPECT_EQ(valid_keys(cms_sign({"u1"}, attached)), std::vector<Bytes>{k1});
  }
  std::vector<Bytes> both = {k1, k2};
  // valid_keys sorts by key bytes, so the expected keys are sorted the same way and the order of
  // the signers in the message does not matter.
  std::sort(both.begin(), both.end());
  EXPECT_EQ(valid_keys(cms_sign({"u1", "u2"}, true)), both);
}

TEST_F(OpensslSigners, AForgedCertificateWithARealSerialAndNameIsRefused) {
  const Bytes sd = cms_sign({"forged"}, true);
  EXPECT_TRUE(valid_keys(sd).empty());
  // Beside a real signer, the forged one still finds no key.
  const Bytes mixed = cms_sign({"u2", "forged"}, true);
  const Bytes k2 = key_of(der("u2"));
  int valid = 0;
  // Each index is verified on its own, because openssl decides the order of the signers and the
  // forged one may be at either place. A refused index is skipped; one that passes must hold u2's
  // key, and exactly one of the two may pass.
  for (int i = 0; i < 2; ++i) {
    TSigner v;
    v.SetStoreUrl(slapd_->url().c_str());
    v.SetCodecFlags(1);
    CmsSignInfo* info = nullptr;
    if (v.Verify(i, mixed.data(), static_cast<int>(mixed.size()), &info) != 0) continue;
    const CmsSignerEntry& e = *info->signers[i];
    ASSERT_NE(e.public_key, nullptr);
    EXPECT_EQ(Bytes(e.public_key, e.public_key + e.public_key_length), k2);
    ++valid;
  }
  EXPECT_EQ(valid, 1);
}

}  // namespace
}  // namespace quenby
