/*
 * Drives the provider's C entry points in-process, and some crypto, key-file and attribute helpers
 * directly, checking results, error codes and stored files. CspTest gives each test an empty
 * container root and wraps the usual open, hash, sign and verify calls; SessionKeyTest adds
 * symmetric encryption. Contexts opened through the fixture collect in contexts_ and are released
 * at teardown, which ends their key and hash handles too. A failing call returns false and leaves
 * its reason in a per-thread error word, so provider_error() must be called on the same thread
 * before another call fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include <openssl/asn1.h>

#include "csp/signed_attribute.h"
#include "csp/gost_crypto.h"
#include "csp/key_blobs.h"
#include "csp/key_file.h"
#include "csp/test_der.h"
#include "platform/csp_interface.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace fs = std::filesystem;
using softcsp::Bytes;

namespace {

// Context 0 is accepted for this one query, so the reason can be read even when no context could
// be opened.
uint32_t provider_error() {
  uint32_t err = 0, len = sizeof err;
  CPGetProvParam(0, CSP_PP_LAST_ERROR, reinterpret_cast<uint8_t*>(&err), &len, 0);
  return err;
}

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A u8 literal has type char8_t and does not convert to std::string by itself; the cast only
// changes the type, leaving the UTF-8 bytes as they are.
std::string utf8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

Bytes cat_bytes(const Bytes& a, const Bytes& b, const Bytes& c) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Fixture whose root folder belongs to one test, so container names can repeat between tests.
// Helper failures are recorded with EXPECT and do not stop the test, so a helper can return 0 or
// an empty result after one.
class CspTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the root folder and its setting are still there when
  // the contexts close. A test that releases a context itself takes it out of contexts_ first.
  void TearDown() override {
    for (csp_prov_t p : contexts_) CPReleaseContext(p, 0);
  }

  // An empty name is passed as null: with CSP_VERIFY_CONTEXT that means no container, otherwise
  // the default container. The error code is streamed into the failure message, and a zero handle
  // is not tracked.
  csp_prov_t open(const std::string& name, uint32_t flags = 0) {
    csp_prov_t p = 0;
    EXPECT_TRUE(CPAcquireContext(&p, name.empty() ? nullptr : name.c_str(), flags, nullptr))
        << name << " error " << std::hex << provider_error();
    if (p) contexts_.push_back(p);
    return p;
  }
  csp_prov_t verify_context() { return open("", CSP_VERIFY_CONTEXT); }
  // A container with one key pair of each kind.
  csp_prov_t container_with_keys(const std::string& name) {
    // The order matters to callers: the exchange key is created first and the signature key
    // second, which is the order the key list reports them in. Being the first of their kinds,
    // both become current. The handle k is overwritten because tests fetch the keys again with
    // CPGetUserKey.
    csp_prov_t p = open("profile://" + name, CSP_NEW_KEYSET);
    csp_key_t k = 0;
    EXPECT_TRUE(CPGenKey(p, CSP_AT_KEYEXCHANGE, 0, &k));
    EXPECT_TRUE(CPGenKey(p, CSP_AT_SIGNATURE, 0, &k));
    return p;
  }

  Bytes digest(csp_prov_t p, const Bytes& data, size_t piece = 0) {
    csp_hash_t h = 0;
    EXPECT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
    // A piece of 0 means all at once: size + 1 is larger than the data, so the loop runs one time,
    // and it is never zero, so the step always advances. With 72 bytes and piece 7 there are 11
    // calls, the last one carrying 2 bytes.
    if (piece == 0) piece = data.size() + 1;
    for (size_t off = 0; off < data.size(); off += piece) {
      EXPECT_TRUE(CPHashData(p, h, data.data() + off, static_cast<uint32_t>(std::min(piece, data.size() - off)), 0));
    }
    // The loop does not run for empty data, so this makes the one call, which also checks that a
    // null pointer with length 0 is accepted.
    if (data.empty()) {
      EXPECT_TRUE(CPHashData(p, h, nullptr, 0, 0));
    }
    // The buffer is larger than the 32-byte result on purpose; the length that comes back is what
    // sets the size of the returned value.
    Bytes out(64);
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_TRUE(CPGetHashParam(p, h, CSP_HP_HASHVAL, out.data(), &len, 0));
    out.resize(len);
    CPDestroyHash(p, h);
    return out;
  }

  // Exports the public half of the current key of the given kind. The buffer is generous and is
  // cut to the reported length, so callers can check the blob's exact size.
  Bytes public_key(csp_prov_t p, uint32_t spec) {
    csp_key_t k = 0;
    EXPECT_TRUE(CPGetUserKey(p, spec, &k));
    Bytes blob(1280);
    uint32_t len = static_cast<uint32_t>(blob.size());
    EXPECT_TRUE(CPExportKey(p, k, 0, CSP_PUBLICKEYBLOB, 0, blob.data(), &len));
    blob.resize(len);
    return blob;
  }

  // The first zero is the key argument used for wrapped or signed blobs; a public key blob needs
  // none. The handle lasts until the context p is released.
  csp_key_t import_public(csp_prov_t p, const Bytes& blob) {
    csp_key_t k = 0;
    EXPECT_TRUE(CPImportKey(p, blob.data(), static_cast<uint32_t>(blob.size()), 0, 0, &k));
    return k;
  }

  csp_hash_t hash_of_value(csp_prov_t p, const Bytes& value) {
    csp_hash_t h = 0;
    EXPECT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
    EXPECT_TRUE(CPSetHashParam(p, h, CSP_HP_HASHVAL, value.data(), 0));
    return h;
  }

  // Hashes data and signs it with the current signature key of the container behind p, so p cannot
  // be a verify-only context.
  Bytes sign(csp_prov_t p, const Bytes& data) {
    csp_hash_t h = 0;
    EXPECT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
    EXPECT_TRUE(CPHashData(p, h, data.data(), static_cast<uint32_t>(data.size()), 0));
    Bytes sig(2048);
    uint32_t len = static_cast<uint32_t>(sig.size());
    EXPECT_TRUE(CPSignHash(p, h, CSP_AT_SIGNATURE, nullptr, 0, sig.data(), &len));
    sig.resize(len);
    CPDestroyHash(p, h);
    return sig;
  }

  // Only the signature check decides the result; a failure to create or feed the hash is a test
  // failure, so a false result is not confused with a broken setup.
  bool verify(csp_prov_t p, const Bytes& data, const Bytes& sig, csp_key_t key) {
    csp_hash_t h = 0;
    EXPECT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
    EXPECT_TRUE(CPHashData(p, h, data.data(), static_cast<uint32_t>(data.size()), 0));
    // The result is kept until the hash is destroyed. A successful CPDestroyHash leaves the error
    // word alone, which lets callers read provider_error() after this helper.
    bool ok = CPVerifySignature(p, h, sig.data(), static_cast<uint32_t>(sig.size()), key, nullptr, 0);
    CPDestroyHash(p, h);
    return ok;
  }

  testing_support::ScopedRegistry registry_;
  // root_ must be declared before env_, which is initialised from its path.
  testing_support::TempDir root_;
  testing_support::ScopedEnv env_{CSP_ROOT_ENV, root_.path().string()};
  std::vector<csp_prov_t> contexts_;
};

TEST_F(CspTest, StreebogKnownAnswers) {
  // GOST R 34.11-2012 examples, in the byte order `openssl dgst` prints.
  Bytes m2 = *softcsp::from_hex(
      "d1e520e2e5f2f0e82c20d1f2f0e8e1eee6e820e2edf3f6e82c20e2e5fef2fa20f120eceef0ff20f1f2f0e5ebe0ece820ede020f5f0e0e1f0"
      "fbff20efebfaeafb20c8e3eef0e5e2fb");
  // The lengths sit around Streebog's 64-byte block: 0 bytes, 63 bytes (one short of a block) and
  // 72 bytes (one block and 8 more), so padding is exercised with no full block and with one.
  struct Case {
    Bytes data;
    const char* hex;
  } cases[] = {
      {Bytes(), "3f539a213e97c802cc229d474c6aa32a825a360b2a933a949fd925208d9ce1bb"},
      {bytes("012345678901234567890123456789012345678901234567890123456789012"),
       "9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"},
      {m2, "9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50"},
  };
  csp_prov_t p = verify_context();
  for (const Case& c : cases) {
    EXPECT_EQ(softcsp::to_hex(digest(p, c.data)), c.hex);
    // Seven does not divide 64, so a piece of the 72-byte message straddles the block boundary:
    // bytes 63 to 69 arrive in one call and must be split between two blocks.
    EXPECT_EQ(softcsp::to_hex(digest(p, c.data, 7)), c.hex) << "in pieces";
  }
}

TEST_F(CspTest, HashValueEndsTheHashAndDuplicatesContinue) {
  csp_prov_t p = verify_context();
  csp_hash_t h = 0, copy = 0;
  ASSERT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
  Bytes a = bytes("first part "), b = bytes("second part");
  ASSERT_TRUE(CPHashData(p, h, a.data(), static_cast<uint32_t>(a.size()), 0));
  // The copy is taken with the first part already absorbed. From here the two hashes must be
  // independent: data added to copy must not reach h, and reading h's value must not finish copy.
  ASSERT_TRUE(CPDuplicateHash(p, h, nullptr, 0, &copy));
  ASSERT_TRUE(CPHashData(p, copy, b.data(), static_cast<uint32_t>(b.size()), 0));
  uint8_t v1[32], v2[32];
  uint32_t len = 32;
  ASSERT_TRUE(CPGetHashParam(p, h, CSP_HP_HASHVAL, v1, &len, 0));
  // The previous call used len as output, so it is set to the buffer size again before each read.
  len = 32;
  ASSERT_TRUE(CPGetHashParam(p, copy, CSP_HP_HASHVAL, v2, &len, 0));
  EXPECT_EQ(softcsp::to_hex(v1), softcsp::to_hex(digest(p, a)));
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(softcsp::to_hex(v2), softcsp::to_hex(digest(p, ab)));
  // A finished hash takes no more data; the reason is the thread's last error.
  EXPECT_FALSE(CPHashData(p, h, a.data(), 1, 0));
  EXPECT_EQ(provider_error(), CSP_E_BAD_HASH_STATE);
  // A short buffer reports the size.
  len = 8;
  // A short buffer fails, but len changes from 8 to the 32 bytes needed, so a caller can allocate
  // and ask again. The value is still available although the hash is finished.
  EXPECT_FALSE(CPGetHashParam(p, h, CSP_HP_HASHVAL, v1, &len, 0));
  EXPECT_EQ(len, 32u);
}

TEST_F(CspTest, SignaturesVerifyOnlyForTheirDataAndKey) {
  csp_prov_t alice = container_with_keys("alice");
  csp_prov_t bob = container_with_keys("bob");
  Bytes data = bytes("a document to sign");
  Bytes sig = sign(alice, data);
  ASSERT_EQ(sig.size(), CSP_SIGNATURE_LEN);

  // Checking happens in a context with no keys of its own, so the outcome depends just on the
  // imported public key.
  csp_prov_t v = verify_context();
  csp_key_t alice_pub = import_public(v, public_key(alice, CSP_AT_SIGNATURE));
  csp_key_t bob_pub = import_public(v, public_key(bob, CSP_AT_SIGNATURE));
  EXPECT_TRUE(verify(v, data, sig, alice_pub));
  EXPECT_FALSE(verify(v, bytes("another document"), sig, alice_pub));
  // The specific code separates a signature that does not match from a call that failed for
  // another reason, such as a bad handle.
  EXPECT_EQ(provider_error(), CSP_E_BAD_SIGNATURE);
  EXPECT_FALSE(verify(v, data, sig, bob_pub));
  // The same bytes in the opposite order must fail, so a checker that tried both byte orders would
  // be caught here.
  Bytes reversed(sig.rbegin(), sig.rend());
  EXPECT_FALSE(verify(v, data, reversed, alice_pub));
  Bytes damaged = sig;
  damaged[10] ^= 1;
  EXPECT_FALSE(verify(v, data, damaged, alice_pub));
  // One byte short: the signature length is checked as well as its value.
  EXPECT_FALSE(verify(v, data, Bytes(sig.begin(), sig.end() - 1), alice_pub));
  // The signer's own key pair checks too.
  csp_key_t own = 0;
  // A key pair handle from the container serves as the public key too, with no export and import
  // in between.
  ASSERT_TRUE(CPGetUserKey(alice, CSP_AT_SIGNATURE, &own));
  EXPECT_TRUE(verify(alice, data, sig, own));
}

TEST_F(CspTest, PublicKeyImportRefusesPointsOffTheCurve) {
  csp_prov_t p = container_with_keys("keys");
  Bytes blob = public_key(p, CSP_AT_SIGNATURE);
  ASSERT_EQ(blob.size(), CSP_PUBLIC_BLOB_LEN);
  // 04 40 is the DER header of an OCTET STRING of 64 bytes, holding two 32-byte coordinates;
  // header and content together make the 66 bytes.
  EXPECT_EQ(blob[0], 0x04);
  EXPECT_EQ(blob[1], 0x40);
  csp_prov_t v = verify_context();
  // Offset 40 is past the 2-byte header and the first coordinate (bytes 2 to 33), so one bit of
  // the second coordinate changes. The header stays valid, and the refusal has to come from the
  // check of the point itself.
  blob[40] ^= 0x01;
  csp_key_t k = 0;
  EXPECT_FALSE(CPImportKey(v, blob.data(), static_cast<uint32_t>(blob.size()), 0, 0, &k));
  // Both coordinates are zero under a correct header, which tests the degenerate point apart from
  // a randomly damaged one.
  Bytes zero(66, 0);
  zero[0] = 0x04;
  zero[1] = 0x40;
  EXPECT_FALSE(CPImportKey(v, zero.data(), static_cast<uint32_t>(zero.size()), 0, 0, &k));
}

TEST_F(CspTest, VkoGivesBothPartiesTheSameKey) {
  auto a = softcsp::ec_generate_private(), b = softcsp::ec_generate_private();
  ASSERT_TRUE(a && b);
  auto qa = softcsp::ec_public_from_private(*a), qb = softcsp::ec_public_from_private(*b);
  std::array<uint8_t, 8> ukm{1, 2, 3, 4, 5, 6, 7, 8};
  // Each side combines its own private key with the other's public key and the same ukm; the
  // agreement holds because both reach the same curve point.
  auto kab = softcsp::ec_vko(*a, *qb, ukm), kba = softcsp::ec_vko(*b, *qa, ukm);
  ASSERT_TRUE(kab && kba);
  EXPECT_EQ(*kab, *kba);
  // Changing one byte of ukm must change the key, so two exchanges between the same pair of keys
  // give different results when their ukm differs.
  ukm[0] ^= 0xFF;
  EXPECT_NE(*softcsp::ec_vko(*a, *qb, ukm), *kab);
}

// Adds one helper for symmetric encryption. Session keys need no container, so several of these
// tests run in a verify-only context.
class SessionKeyTest : public CspTest {
 protected:
  // Takes data by value because the provider works in place; the caller's copy stays as it was.
  // With final false the key keeps its stream position for the next call, with final true it
  // returns to the start. Mind the argument order: encrypt comes before final.
  Bytes crypt(csp_prov_t p, csp_key_t k, Bytes data, bool encrypt, bool final = false) {
    uint32_t len = static_cast<uint32_t>(data.size());
    if (encrypt)
      EXPECT_TRUE(CPEncrypt(p, k, 0, final, 0, data.data(), &len, len));
    else
      EXPECT_TRUE(CPDecrypt(p, k, 0, final, 0, data.data(), &len));
    // The buffer has no spare room, so the cipher must keep the length exactly; growth by padding
    // would show up here.
    EXPECT_EQ(len, data.size());
    return data;
  }
};

TEST_F(SessionKeyTest, WrappedKeyUnwrapsOnlyForItsRecipient) {
  csp_prov_t alice = container_with_keys("alice");
  csp_prov_t bob = container_with_keys("bob");
  csp_prov_t carol = container_with_keys("carol");
  Bytes alice_pub = public_key(alice, CSP_AT_KEYEXCHANGE), bob_pub = public_key(bob, CSP_AT_KEYEXCHANGE),
        carol_pub = public_key(carol, CSP_AT_KEYEXCHANGE);

  csp_key_t session = 0;
  ASSERT_TRUE(CPGenKey(alice, CSP_ALG_KUZNYECHIK, CSP_EXPORTABLE, &session));
  // Bob's public key is imported into Alice's context because key handles work only in the context
  // that made them; there it serves as the wrapping key for the export.
  csp_key_t to_bob = import_public(alice, bob_pub);
  Bytes blob(8192);
  uint32_t len = static_cast<uint32_t>(blob.size());
  ASSERT_TRUE(CPExportKey(alice, session, to_bob, CSP_SIMPLEBLOB, 0, blob.data(), &len));
  blob.resize(len);
  Bytes plain = bytes("member data encrypted with the archive's session key");
  // final is true, so Alice's key is back at its start. Bob's unwrapped key begins at the same
  // point, which is why his decryption lines up.
  Bytes cipher = crypt(alice, session, plain, true, true);
  EXPECT_NE(cipher, plain);

  // Imports the sender's public key into the recipient's context and unwraps with it; the
  // recipient's private exchange key comes from the container behind p. The result is taken before
  // the sender key is destroyed and returned afterwards, so callers can use EXPECT_FALSE.
  auto unwrap = [&](csp_prov_t p, const Bytes& sender, const Bytes& b, csp_key_t* out) {
    csp_key_t s = import_public(p, sender);
    bool ok = CPImportKey(p, b.data(), static_cast<uint32_t>(b.size()), s, 0, out);
    CPDestroyKey(p, s);
    return ok;
  };
  csp_key_t bobs = 0;
  ASSERT_TRUE(unwrap(bob, alice_pub, blob, &bobs)) << std::hex << provider_error();
  // Decrypting proves that the key and the starting IV both travelled in the blob; a matching key
  // alone would not recover the first block.
  EXPECT_EQ(crypt(bob, bobs, cipher, false), plain);

  csp_key_t k = 0;
  EXPECT_FALSE(unwrap(carol, alice_pub, blob, &k)) << "not carol's key";
  // The sender takes part in the key agreement, so the right recipient with the wrong sender key
  // fails as well.
  EXPECT_FALSE(unwrap(bob, carol_pub, blob, &k)) << "carol is not the sender";
  Bytes damaged = blob;
  // One bit inside the blob changes while its length stays the same, so the refusal must come from
  // its contents; the next case covers a wrong length.
  damaged[90] ^= 0x40;
  EXPECT_FALSE(unwrap(bob, alice_pub, damaged, &k));
  EXPECT_FALSE(unwrap(bob, alice_pub, Bytes(blob.begin(), blob.end() - 1), &k));

  // A key made without the exportable flag never leaves the provider.
  csp_key_t fixed = 0;
  ASSERT_TRUE(CPGenKey(alice, CSP_ALG_KUZNYECHIK, 0, &fixed));
  // The buffer is brought back to full size, so that the export cannot fail merely for want of
  // room.
  len = 8192;
  blob.resize(len);
  EXPECT_FALSE(CPExportKey(alice, fixed, to_bob, CSP_SIMPLEBLOB, 0, blob.data(), &len));
}

TEST_F(SessionKeyTest, EncryptingInPiecesEqualsAtOnceAndFinalResets) {
  csp_prov_t p = verify_context();
  csp_key_t k = 0, copy = 0;
  ASSERT_TRUE(CPGenKey(p, CSP_ALG_KUZNYECHIK, 0, &k));
  // The copy is made before anything is encrypted, so both handles hold the same key at the same
  // starting position. A copy taken later would not be comparable.
  ASSERT_TRUE(CPDuplicateKey(p, k, nullptr, 0, &copy));
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  Bytes at_once = crypt(p, k, data, true, true);

  Bytes pieces = data;
  // The sizes aim at the 16-byte block: 1 and 15 together end on a boundary (16), 16 is a whole
  // block (32), 17 runs one byte past (49), and the rest start and stop inside blocks.
  size_t sizes[] = {1, 15, 16, 17, 3, 200, 5, 743};  // 1000 in all
  size_t off = 0;
  for (size_t s : sizes) {
    ASSERT_LT(off, pieces.size());
    uint32_t n = static_cast<uint32_t>(std::min(s, pieces.size() - off));
    // final is 0 in each call, so the position carries over from piece to piece; a reset in
    // between would make the next piece start from the IV again.
    ASSERT_TRUE(CPEncrypt(p, copy, 0, 0, 0, pieces.data() + off, &n, n));
    off += n;
  }
  EXPECT_EQ(pieces, at_once);
  // After "final" the key starts over: the same data gives the same bytes.
  EXPECT_EQ(crypt(p, k, data, true, true), at_once);
  // Without "final" the stream goes on.
  Bytes first = crypt(p, k, data, true, false);
  EXPECT_EQ(first, at_once);
  EXPECT_NE(crypt(p, k, data, true, true), at_once);
  // Decryption starts at the beginning because the encryption before it was final; encrypting and
  // decrypting share one position in the key.
  EXPECT_EQ(crypt(p, k, at_once, false, true), data);
}

TEST_F(SessionKeyTest, KeyedHashChainsCanBeDuplicated) {
  csp_prov_t p = verify_context();
  csp_key_t k = 0;
  ASSERT_TRUE(CPGenKey(p, CSP_ALG_KUZNYECHIK, 0, &k));
  // Feeds the texts into one keyed hash and reads a tag after each. The tag is read from a
  // duplicate because reading a value finishes a hash; the original stays open for the next text.
  // The tag after the last text is returned.
  auto tag_after = [&](const std::vector<Bytes>& texts) {
    csp_hash_t h = 0;
    EXPECT_TRUE(CPCreateHash(p, CSP_ALG_HMAC_STREEBOG, k, 0, &h));
    Bytes tag;
    for (const Bytes& t : texts) {
      EXPECT_TRUE(CPHashData(p, h, t.data(), static_cast<uint32_t>(t.size()), 0));
      csp_hash_t copy = 0;
      EXPECT_TRUE(CPDuplicateHash(p, h, nullptr, 0, &copy));
      // The buffer goes back to 64 bytes each round, since the resize below cuts it to the tag's
      // real length.
      tag.assign(64, 0);
      uint32_t len = 64;
      EXPECT_TRUE(CPGetHashParam(p, copy, CSP_HP_HASHVAL, tag.data(), &len, 0));
      tag.resize(len);
      CPDestroyHash(p, copy);
    }
    CPDestroyHash(p, h);
    return tag;
  };
  Bytes a = bytes("LIST dwn"), b = bytes("RETR msg1"), c = bytes("DONE");
  Bytes chained = tag_after({a, b, c});
  EXPECT_EQ(chained.size(), 32u);
  // Taking tags along the way must not affect the chain: three texts of 8, 9 and 4 bytes give the
  // tag of the 21 bytes joined together. There are no separators, so the boundaries between texts
  // leave no trace in the tag.
  EXPECT_EQ(chained, tag_after({cat_bytes(a, b, c)}));
  // Shows that the final tag depends on the earlier texts and not just on the last one.
  EXPECT_NE(chained, tag_after({c}));
  // A keyed hash needs a session key.
  csp_hash_t h = 0;
  EXPECT_FALSE(CPCreateHash(p, CSP_ALG_HMAC_STREEBOG, 0, 0, &h));
}

// A key and a hash of one context, each used from its own thread (as the
// archive writer encrypts on one thread and digests on another), give what
// one thread gives; a third thread reads the key's parameters meanwhile.
TEST_F(SessionKeyTest, KeyAndHashOfOneContextWorkOnTwoThreads) {
  csp_prov_t p = verify_context();
  csp_key_t k = 0, copy = 0;
  ASSERT_TRUE(CPGenKey(p, CSP_ALG_KUZNYECHIK, 0, &k));
  ASSERT_TRUE(CPDuplicateKey(p, k, nullptr, 0, &copy));
  // 262144 bytes, worked through in 64 chunks of 4096, so that the threads have time to overlap.
  Bytes data(64 * 4096);
  // The i >> 9 term makes the pattern shift every 512 bytes; i * 31 alone would repeat every 256
  // and could hide chunks processed in the wrong order.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  auto digest_of = [&](csp_hash_t h) {
    Bytes value(32);
    uint32_t len = 32;
    EXPECT_TRUE(CPGetHashParam(p, h, CSP_HP_HASHVAL, value.data(), &len, 0));
    CPDestroyHash(p, h);
    return value;
  };
  // The reference uses the copy, so k is still at its starting position when the cipher thread
  // takes it over.
  const Bytes serial_cipher = crypt(p, copy, data, true, true);

  csp_hash_t h = 0;
  ASSERT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
  // Encryption works in place, so it gets its own buffer; the digest thread reads data at the same
  // time and must see it unchanged.
  Bytes encrypted = data;
  // Each flag is written by one thread and read after the joins, so plain bools are enough. EXPECT
  // is kept out of the threads and the results are checked once at the end.
  bool enc_ok = true, hash_ok = true, param_ok = true;
  std::thread cipher([&] {
    for (size_t off = 0; off < encrypted.size(); off += 4096) {
      uint32_t n = 4096;
      enc_ok &= CPEncrypt(p, k, 0, 0, 0, encrypted.data() + off, &n, n) != 0;
    }
  });
  std::thread digest([&] {
    for (size_t off = 0; off < data.size(); off += 4096) hash_ok &= CPHashData(p, h, data.data() + off, 4096, 0) != 0;
  });
  // Reads the IV of the very key that is encrypting. The reads must succeed and must leave the
  // stream undisturbed, which the comparison of the cipher text shows.
  std::thread params([&] {
    for (int i = 0; i < 200; ++i) {
      uint8_t iv[16];
      uint32_t len = sizeof iv;
      param_ok &= CPGetKeyParam(p, k, CSP_KP_IV, iv, &len, 0) != 0;
    }
  });
  // All three threads must end before the buffers, flags and h are read below, and a std::thread
  // that is destroyed unjoined ends the program.
  cipher.join();
  digest.join();
  params.join();
  EXPECT_TRUE(enc_ok && hash_ok && param_ok);
  EXPECT_EQ(encrypted, serial_cipher);
  csp_hash_t one = 0;
  ASSERT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &one));
  ASSERT_TRUE(CPHashData(p, one, data.data(), static_cast<uint32_t>(data.size()), 0));
  EXPECT_EQ(digest_of(h), digest_of(one));
}

TEST_F(CspTest, ContainerFoldersAndKeyFilesArePrivate) {
  container_with_keys("private");
  fs::path folder = root_.path() / "private";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // st_mode also holds the file type, so just the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  // The mode check applies to whatever the folder holds, not just to key files. The count that
  // follows guards against a pass on a folder without keys.
  for (const auto& e : fs::directory_iterator(folder)) {
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    // The comparison adds 1 or 0: one file for each of the two key pairs.
    files += e.path().extension() == ".key";
  }
  EXPECT_EQ(files, 2);
}

TEST_F(CspTest, BadOrMissingContainersFailToOpen) {
  container_with_keys("present");
  // The error depends on the kind of mistake. A well-formed name that does not exist gives
  // CSP_E_BAD_KEYSET. A malformed name, scheme or serial gives CSP_E_BAD_KEYSET_PARAM, even with
  // CSP_NEW_KEYSET, so creation cannot get round the name rules. Flags that are unknown, or that
  // do not go with a name, give CSP_E_BAD_FLAGS though the container exists.
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t error;
  } cases[] = {
      {"profile://missing", 0, CSP_E_BAD_KEYSET},
      {"missing", 0, CSP_E_BAD_KEYSET},
      {"profile://../present", CSP_NEW_KEYSET, CSP_E_BAD_KEYSET_PARAM},
      {"profile://a/b", CSP_NEW_KEYSET, CSP_E_BAD_KEYSET_PARAM},
      {"profile://.hidden", CSP_NEW_KEYSET, CSP_E_BAD_KEYSET_PARAM},
      {"profile://", CSP_NEW_KEYSET, CSP_E_BAD_KEYSET_PARAM},
      {"profile://with space", CSP_NEW_KEYSET, CSP_E_BAD_KEYSET_PARAM},
      {"profile://\xC8\xE2\xE0\xED", CSP_NEW_KEYSET, CSP_E_BAD_KEYSET_PARAM},
      {"hdimage://present", 0, CSP_E_BAD_KEYSET_PARAM},
      {"profile://present?sn=zz", 0, CSP_E_BAD_KEYSET_PARAM},
      {"profile://present", 0x4, CSP_E_BAD_FLAGS},
      {"profile://present", CSP_VERIFY_CONTEXT, CSP_E_BAD_FLAGS},
  };
  for (const Case& c : cases) {
    csp_prov_t p = 0;
    EXPECT_FALSE(CPAcquireContext(&p, c.name, c.flags, nullptr)) << c.name;
    EXPECT_EQ(provider_error(), c.error) << c.name;
    // A failed open must leave the handle at zero, so a caller that tests only the handle is not
    // misled.
    EXPECT_EQ(p, 0u);
  }
  // "a/b" was tried with the create flag; the name has to be refused before any folder is made.
  EXPECT_FALSE(fs::exists(root_.path() / "a"));
  // Names may have up to 64 characters, so 65 is the shortest one that is too long.
  std::string long_name(65, 'x');
  csp_prov_t p = 0;
  EXPECT_FALSE(CPAcquireContext(&p, long_name.c_str(), CSP_NEW_KEYSET, nullptr));
  // The forms that do open.
  open("profile://present");
  open("present");
  // A name using letters, digits, "_", "-" and an inner "." is accepted; the dot is refused only
  // in first place, as in ".hidden" above.
  open("profile://new_one-1.x", CSP_NEW_KEYSET | CSP_ALLOW_NEW_KEYS);
}

TEST_F(CspTest, KeyListMatchesUserKeysAndSwitchesTheCurrentKey) {
  csp_prov_t p = container_with_keys("list");
  csp_key_t second = 0;
  // A third key, given by algorithm instead of by CSP_AT_KEYEXCHANGE. Its kind already has a
  // current key, so it joins the list without becoming current.
  ASSERT_TRUE(CPGenKey(p, CSP_ALG_GOST_EXCHANGE, CSP_EXPORTABLE, &second));

  // Count with no buffer (each call advances), then read.
  uint32_t len = 0, count = 0;
  // CSP_ENUM_FIRST rewinds the context's position and 0 moves on, so the flag is dropped after the
  // first pass; leaving it set would return the first key for ever. The end of the list is a
  // failed call, told from a real error by its code on the next line.
  for (uint32_t flag = CSP_ENUM_FIRST; CPGetProvParam(p, CSP_PP_ENUMKEYS, nullptr, &len, flag); flag = 0) ++count;
  EXPECT_EQ(provider_error(), CSP_ERROR_NO_MORE_ITEMS);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(len, sizeof(csp_key_record));
  std::vector<csp_key_record> recs(count);
  for (uint32_t i = 0; i < count; ++i) {
    len = sizeof(csp_key_record);
    // The flag on index 0 rewinds the position that the counting loop left at the end.
    ASSERT_TRUE(CPGetProvParam(p, CSP_PP_ENUMKEYS, reinterpret_cast<uint8_t*>(&recs[i]), &len,
                               i == 0 ? CSP_ENUM_FIRST : 0));
  }
  len = sizeof(csp_key_record);
  csp_key_record extra{};
  // The list ends for reading calls too: a fourth request fails instead of wrapping round to the
  // first key.
  EXPECT_FALSE(CPGetProvParam(p, CSP_PP_ENUMKEYS, reinterpret_cast<uint8_t*>(&extra), &len, 0));

  EXPECT_EQ(recs[0].kind, CSP_ALG_GOST_EXCHANGE);
  EXPECT_EQ(recs[1].kind, CSP_ALG_GOST_SIGN);
  EXPECT_EQ(recs[2].kind, CSP_ALG_GOST_EXCHANGE);
  // The list returns the same handle that CPGenKey gave, so handles from the two sources can be
  // compared and used interchangeably.
  EXPECT_EQ(recs[2].key, second);
  for (const csp_key_record& r : recs) {
    EXPECT_EQ(r.status, CSP_KEY_STATUS_PENDING);
    EXPECT_EQ(r.has_certificate, 0u);
    uint8_t id[128];
    uint32_t id_len = sizeof id;
    ASSERT_TRUE(CPGetKeyParam(p, r.key, CSP_KP_KEY_ID, id, &id_len, 0));
    ASSERT_EQ(id_len, CSP_KEY_ID_LEN);
    EXPECT_EQ(std::memcmp(id, r.key_id, id_len), 0);
    // A first byte from 01 to 7F is neither zero nor has its top bit set, so the identifier read
    // as a DER INTEGER is positive and needs no leading zero byte.
    EXPECT_GE(id[0], 0x01);
    EXPECT_LE(id[0], 0x7F);
  }
  csp_key_t exch = 0, sig = 0;
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_KEYEXCHANGE, &exch));
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_SIGNATURE, &sig));
  EXPECT_EQ(exch, recs[0].key) << "the first key of a kind stays current";
  EXPECT_EQ(sig, recs[1].key);

  // Setting the identifier of the other exchange key switches to it, here
  // and for later contexts on the container.
  ASSERT_TRUE(CPSetKeyParam(p, exch, CSP_KP_KEY_ID, recs[2].key_id, 0));
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_KEYEXCHANGE, &exch));
  EXPECT_EQ(exch, second);
  // A context opened afterwards sees the switch, so it is stored in the container and not just in
  // p. Handles differ between contexts, which is why identifiers are compared here.
  csp_prov_t later = open("profile://list");
  csp_key_t k = 0;
  ASSERT_TRUE(CPGetUserKey(later, CSP_AT_KEYEXCHANGE, &k));
  uint8_t id[32];
  uint32_t id_len = sizeof id;
  ASSERT_TRUE(CPGetKeyParam(later, k, CSP_KP_KEY_ID, id, &id_len, 0));
  EXPECT_EQ(std::memcmp(id, recs[2].key_id, 32), 0);
  // 67 makes the first one current again; an identifier of the other kind is refused.
  ASSERT_TRUE(CPSetKeyParam(p, recs[0].key, CSP_KP_MAKE_CURRENT, nullptr, 0));
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_KEYEXCHANGE, &exch));
  EXPECT_EQ(exch, recs[0].key);
  // recs[1] is a signature key, so it cannot be chosen through an exchange key handle.
  EXPECT_FALSE(CPSetKeyParam(p, exch, CSP_KP_KEY_ID, recs[1].key_id, 0));
  // "sn=" opens with that key current.
  std::string sn = "profile://list?sn=" + softcsp::to_hex({recs[2].key_id, 32});
  csp_prov_t by_serial = open(sn);
  ASSERT_TRUE(CPGetUserKey(by_serial, CSP_AT_KEYEXCHANGE, &k));
  id_len = sizeof id;
  ASSERT_TRUE(CPGetKeyParam(by_serial, k, CSP_KP_KEY_ID, id, &id_len, 0));
  EXPECT_EQ(std::memcmp(id, recs[2].key_id, 32), 0);
}

TEST_F(CspTest, CertificatesAttachOnlyToTheirOwnKey) {
  csp_prov_t p = container_with_keys("certs");
  csp_key_t exch = 0, sig = 0;
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_KEYEXCHANGE, &exch));
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_SIGNATURE, &sig));
  // Two-digit years below 50 belong to the 2000s, so 20 and 49 read back as 2020 and 2049 in the
  // checks below.
  Bytes cert = csp_test::certificate(public_key(p, CSP_AT_KEYEXCHANGE), utf8(u8"Иванов Иван"), "200101000000Z",
                                     "491231235959Z");
  // Certified for the signature key and already out of date; it also serves as the CA certificate
  // further down.
  Bytes expired = csp_test::certificate(public_key(p, CSP_AT_SIGNATURE), "Old", "100101000000Z", "110101000000Z");

  EXPECT_FALSE(CPSetKeyParam(p, sig, CSP_KP_CERTIFICATE, cert.data(), 0));
  EXPECT_EQ(provider_error(), CSP_E_BAD_KEY);
  uint32_t len = 0;
  // The refused certificate must not have been stored either.
  EXPECT_FALSE(CPGetKeyParam(p, sig, CSP_KP_CERTIFICATE, nullptr, &len, 0));
  ASSERT_TRUE(CPSetKeyParam(p, exch, CSP_KP_CERTIFICATE, cert.data(), 0));
  // A CA certificate is not matched against the key: this one holds the signature key, yet the
  // exchange key accepts it. The expired certificate then goes onto its own key, so the dates do
  // not block storing.
  ASSERT_TRUE(CPSetKeyParam(p, exch, CSP_KP_CA_CERTIFICATE, expired.data(), 0));
  ASSERT_TRUE(CPSetKeyParam(p, sig, CSP_KP_CERTIFICATE, expired.data(), 0));

  // Another context sees what was stored.
  csp_prov_t q = open("profile://certs");
  csp_key_t k = 0;
  ASSERT_TRUE(CPGetUserKey(q, CSP_AT_KEYEXCHANGE, &k));
  len = 0;
  // A null buffer asks for the size alone; the second call fills a buffer of exactly that size.
  ASSERT_TRUE(CPGetKeyParam(q, k, CSP_KP_CERTIFICATE, nullptr, &len, 0));
  Bytes back(len);
  ASSERT_TRUE(CPGetKeyParam(q, k, CSP_KP_CERTIFICATE, back.data(), &len, 0));
  EXPECT_EQ(back, cert);
  len = 0;
  ASSERT_TRUE(CPGetKeyParam(q, k, CSP_KP_CA_CERTIFICATE, nullptr, &len, 0));
  EXPECT_EQ(len, expired.size());

  char text[4096];
  len = sizeof text;
  ASSERT_TRUE(CPGetKeyParam(q, k, CSP_KP_NOT_BEFORE, reinterpret_cast<uint8_t*>(text), &len, 0));
  // Dates come back with a four-digit year whatever form the certificate used: 14 digits and "Z",
  // 15 characters before the terminator.
  EXPECT_STREQ(text, "20200101000000Z");
  len = sizeof text;
  ASSERT_TRUE(CPGetKeyParam(q, k, CSP_KP_NOT_AFTER, reinterpret_cast<uint8_t*>(text), &len, 0));
  EXPECT_STREQ(text, "20491231235959Z");
  EXPECT_EQ(std::strlen(text), 15u);
  len = sizeof text;
  ASSERT_TRUE(CPGetKeyParam(q, k, CSP_KP_SUBJECT, reinterpret_cast<uint8_t*>(text), &len, 0));
  // The name went in as UTF-8 and comes back in Windows-1251, one byte for each Cyrillic letter,
  // so the 11-character name takes 11 bytes. The parts are joined with ";".
  EXPECT_STREQ(text, "C=RU;O=Test Org;CN=\xC8\xE2\xE0\xED\xEE\xE2 \xC8\xE2\xE0\xED");

  // Key list word 10 and status; certificate lists with their states.
  csp_key_record r{};
  std::vector<csp_key_record> recs;
  for (uint32_t flag = CSP_ENUM_FIRST;; flag = 0) {
    len = sizeof r;
    if (!CPGetProvParam(q, CSP_PP_ENUMKEYS, reinterpret_cast<uint8_t*>(&r), &len, flag)) break;
    recs.push_back(r);
  }
  ASSERT_EQ(recs.size(), 2u);
  for (const csp_key_record& rec : recs) {
    EXPECT_NE(rec.has_certificate, 0u);
    // Attaching a certificate moves a key from pending to ready. Expiry does not matter here; it
    // shows in the certificate's own state below.
    EXPECT_EQ(rec.status, CSP_KEY_STATUS_READY);
  }
  // Walks one certificate list to its end and collects the states. CSP_ENUM_FIRST is needed on the
  // first call so that each list starts at its beginning.
  auto states = [&](uint32_t param) {
    std::vector<uint32_t> out;
    csp_cert_record c{};
    for (uint32_t flag = CSP_ENUM_FIRST;; flag = 0) {
      uint32_t n = sizeof c;
      if (!CPGetProvParam(q, param, reinterpret_cast<uint8_t*>(&c), &n, flag)) break;
      EXPECT_EQ(n, 80u);
      out.push_back(c.state);
    }
    return out;
  };
  // Each list holds the certificate of its own key kind. The expired one on the exchange key is a
  // CA certificate and does not appear as a second entry.
  EXPECT_EQ(states(CSP_PP_ENUM_EXCHANGE), std::vector<uint32_t>{CSP_CERT_STATE_VALID});
  EXPECT_EQ(states(CSP_PP_ENUM_SIGNATURE), std::vector<uint32_t>{CSP_CERT_STATE_EXPIRED});
}

TEST_F(CspTest, ProviderParameters) {
  csp_prov_t p = verify_context();
  uint32_t version = 0, len = sizeof version;
  ASSERT_TRUE(CPGetProvParam(p, CSP_PP_VERSION, reinterpret_cast<uint8_t*>(&version), &len, 0));
  EXPECT_TRUE(version != 0x340 && version != 0x440 && version != 0x540);

  csp_alg_record rec{};
  uint32_t digest_alg = 0;
  // Finds the digest by its OID text and takes the number from the record, as a program would that
  // does not have the number built in. The first match is kept while the loop still walks, and
  // checks, the rest.
  for (uint32_t flag = CSP_ENUM_FIRST;; flag = 0) {
    len = sizeof rec;
    if (!CPGetProvParam(p, CSP_PP_ENUMALGS, reinterpret_cast<uint8_t*>(&rec), &len, flag)) break;
    EXPECT_EQ(len, 88u);
    if (!digest_alg && std::strcmp(rec.long_name, CSP_OID_DIGEST) == 0) digest_alg = rec.alg_id;
  }
  EXPECT_EQ(digest_alg, CSP_ALG_STREEBOG_256);
  csp_hash_t h = 0;
  EXPECT_TRUE(CPCreateHash(p, digest_alg, 0, 0, &h));
  // An unknown algorithm is refused; the error it leaves is also the marker for the thread check
  // below.
  EXPECT_FALSE(CPCreateHash(p, 0x8004, 0, 0, &h));
  EXPECT_EQ(provider_error(), CSP_E_BAD_ALGID);

  // The error word is per thread and readable without a context.
  std::thread([] {
    csp_prov_t none = 0;
    EXPECT_FALSE(CPAcquireContext(&none, "bad name", 0, nullptr));
  }).join();
  EXPECT_EQ(provider_error(), CSP_E_BAD_ALGID);
  uint8_t rnd[16] = {};
  EXPECT_TRUE(CPGenRandom(p, sizeof rnd, rnd));
}

TEST_F(CspTest, HandlesBelongToTheirContext) {
  csp_prov_t a = container_with_keys("owner");
  csp_prov_t b = verify_context();
  csp_key_t k = 0;
  csp_hash_t h = 0;
  ASSERT_TRUE(CPGetUserKey(a, CSP_AT_SIGNATURE, &k));
  ASSERT_TRUE(CPCreateHash(a, CSP_ALG_STREEBOG_256, 0, 0, &h));
  uint32_t len = 4;
  uint8_t buf[4];
  // The key handle is live, but in context a. Using it with b gives the bad key error, the same as
  // a handle that does not exist.
  EXPECT_FALSE(CPGetKeyParam(b, k, CSP_KP_ALGID, buf, &len, 0));
  EXPECT_EQ(provider_error(), CSP_E_BAD_KEY);
  EXPECT_FALSE(CPHashData(b, h, buf, 1, 0));
  EXPECT_FALSE(CPGetUserKey(b, CSP_AT_SIGNATURE, &k)) << "a verify-only context has no keys";

  // Releasing a context releases its keys and hashes.
  ASSERT_TRUE(CPReleaseContext(a, 0));
  // The context is already gone, so it leaves the list that TearDown releases.
  contexts_.erase(std::find(contexts_.begin(), contexts_.end(), a));
  EXPECT_FALSE(CPHashData(a, h, buf, 1, 0));
  // The error names the context, not the hash: the context handle is looked up first, and it is no
  // longer known.
  EXPECT_EQ(provider_error(), CSP_E_BAD_UID);
  // A second release, like a release of 0, fails without harm.
  EXPECT_FALSE(CPReleaseContext(a, 0));
  EXPECT_FALSE(CPReleaseContext(0, 0));
}

TEST_F(CspTest, RequestBlobCarriesTheNewKeyUnderTheSignatureKey) {
  csp_prov_t p = container_with_keys("request");
  csp_key_t sig = 0, fresh = 0;
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_SIGNATURE, &sig));
  uint32_t alg = 0, len = 4;
  // The algorithm is read from the existing key, so the new key is made with the same kind as the
  // one it is meant to follow.
  ASSERT_TRUE(CPGetKeyParam(p, sig, CSP_KP_ALGID, reinterpret_cast<uint8_t*>(&alg), &len, 0));
  ASSERT_TRUE(CPGenKey(p, alg, CSP_EXPORTABLE, &fresh));
  Bytes blob(8192);
  len = static_cast<uint32_t>(blob.size());
  // The signature key takes the place of the wrapping key here, but it signs instead of
  // encrypting: the blob carries the new public key, vouched for by the old key.
  ASSERT_TRUE(CPExportKey(p, fresh, sig, CSP_REQUESTBLOB, 0, blob.data(), &len));
  blob.resize(len);
  // The old signature key stays current.
  csp_key_t cur = 0;
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_SIGNATURE, &cur));
  EXPECT_EQ(cur, sig);

  csp_prov_t v = verify_context();
  csp_key_t signer = import_public(v, public_key(p, CSP_AT_SIGNATURE));
  csp_key_t other = import_public(v, public_key(p, CSP_AT_KEYEXCHANGE));
  csp_key_t k = 0;
  // The import checks the blob against signer and returns the new public key. len still holds the
  // size that the export reported, and no private key is needed on this side.
  ASSERT_TRUE(CPImportKey(v, blob.data(), len, signer, 0, &k));
  Bytes pub(66);
  uint32_t pub_len = 66;
  ASSERT_TRUE(CPExportKey(v, k, 0, CSP_PUBLICKEYBLOB, 0, pub.data(), &pub_len));
  Bytes fresh_pub(66);
  pub_len = 66;
  ASSERT_TRUE(CPExportKey(p, fresh, 0, CSP_PUBLICKEYBLOB, 0, fresh_pub.data(), &pub_len));
  // What arrives must be exactly the public half of the new key, compared in exported form because
  // the handles belong to different contexts.
  EXPECT_EQ(pub, fresh_pub);
  // The same blob with a valid key that did not sign it is refused.
  EXPECT_FALSE(CPImportKey(v, blob.data(), len, other, 0, &k));
}

TEST_F(CspTest, KeyFileReaderRefusesDamage) {
  softcsp::KeyRecord rec;
  rec.alg = CSP_ALG_GOST_SIGN;
  rec.priv = *softcsp::ec_generate_private();
  rec.pub = *softcsp::ec_public_from_private(rec.priv);
  rec.id = softcsp::key_identifier(rec.pub);
  // 30 00 is an empty DER SEQUENCE, the shortest element that can stand in for a certificate; the
  // key file stores the bytes and this test just needs them returned unchanged.
  rec.certificate = {0x30, 0x00};
  std::string text = softcsp::write_key_file(rec);
  auto back = softcsp::read_key_file(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pub, rec.pub);
  EXPECT_EQ(back->certificate, rec.certificate);

  std::string other_pub = text;
  // Skips the 7 characters of the label and 3 of the value, then swaps the digit for another valid
  // one. The line still parses, so the refusal must come from the public key no longer agreeing
  // with the rest of the record.
  size_t at = other_pub.find("public ") + 10;
  other_pub[at] = other_pub[at] == '0' ? '1' : '0';
  // The cases are: an empty file, a missing last character, an unknown line, a second status line,
  // the altered public key, another format number (the first 16 characters are replaced), and a
  // file that stops before the private key.
  std::string cases[] = {
      "", text.substr(0, text.size() - 1), text + "extra line\n", text + "status 0\n", other_pub,
      "velkor-csp-key 2" + text.substr(16), text.substr(0, text.find("private")),
  };
  for (const std::string& c : cases) EXPECT_FALSE(softcsp::read_key_file(c)) << c.substr(0, 40);
}

TEST_F(CspTest, DefaultContainerContainerListAndPendingKeys) {
  container_with_keys("first");
  container_with_keys("second");
  csp_prov_t p = 0;
  EXPECT_FALSE(CPAcquireContext(&p, nullptr, 0, nullptr)) << "no container named \"default\"";
  ASSERT_TRUE(platform::Registry::set_string(platform::Hive::CurrentUser, CSP_SETTINGS_KEY,
                                             CSP_SETTINGS_DEFAULT_VALUE, "second"));
  // The same null name that failed above now opens "second", so the setting is read at each open
  // and not remembered from the first try.
  csp_prov_t def = open("");
  char name[256];
  uint32_t len = sizeof name;
  ASSERT_TRUE(CPGetProvParam(def, CSP_PP_CONTAINER, reinterpret_cast<uint8_t*>(name), &len, 0));
  EXPECT_STREQ(name, "second");

  std::vector<std::string> names;
  // No CSP_ENUM_FIRST is given: in a new context the listing starts at the first name and each
  // call moves on. name is reused, so len must be restored to its full size each time.
  for (;;) {
    len = sizeof name;
    if (!CPGetProvParam(def, CSP_PP_ENUM_CONTAINERS, reinterpret_cast<uint8_t*>(name), &len, 0)) break;
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));

  // A pending key can be handed back; a key with a certificate cannot.
  csp_key_t fresh = 0, exch = 0;
  // The container already has a current exchange key, so the new one is pending and not current.
  // Its identifier is saved now because dropping a key goes by identifier, not by handle.
  ASSERT_TRUE(CPGenKey(def, CSP_AT_KEYEXCHANGE, 0, &fresh));
  uint8_t id[32];
  len = sizeof id;
  ASSERT_TRUE(CPGetKeyParam(def, fresh, CSP_KP_KEY_ID, id, &len, 0));
  ASSERT_TRUE(CPGetUserKey(def, CSP_AT_KEYEXCHANGE, &exch));
  // The certificate goes to the current exchange key, which makes it ready and so no longer
  // droppable.
  Bytes cert = csp_test::certificate(public_key(def, CSP_AT_KEYEXCHANGE), "C", "200101000000Z", "491231235959Z");
  ASSERT_TRUE(CPSetKeyParam(def, exch, CSP_KP_CERTIFICATE, cert.data(), 0));
  uint8_t certified[32];
  len = sizeof certified;
  ASSERT_TRUE(CPGetKeyParam(def, exch, CSP_KP_KEY_ID, certified, &len, 0));
  EXPECT_FALSE(CPSetProvParam(def, CSP_PP_DROP_PENDING, certified, 0));
  ASSERT_TRUE(CPSetProvParam(def, CSP_PP_DROP_PENDING, id, 0));
  // The key is already gone, so dropping it again is an error and not a silent success.
  EXPECT_FALSE(CPSetProvParam(def, CSP_PP_DROP_PENDING, id, 0));
  uint32_t count = 0;
  for (uint32_t flag = CSP_ENUM_FIRST; CPGetProvParam(def, CSP_PP_ENUMKEYS, nullptr, &len, flag); flag = 0) ++count;
  // Two keys from the setup plus one generated, minus the one dropped.
  EXPECT_EQ(count, 2u);
}

// Two processes each add keys and change the same key file at once; every
// change survives.
TEST_F(CspTest, TwoProcessesChangeOneContainerWithoutLosingAChange) {
  csp_prov_t p = container_with_keys("shared");
  csp_key_t exch = 0;
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_KEYEXCHANGE, &exch));
  Bytes cert = csp_test::certificate(public_key(p, CSP_AT_KEYEXCHANGE), "Shared", "200101000000Z", "491231235959Z");
  Bytes ca = csp_test::certificate(public_key(p, CSP_AT_SIGNATURE), "CA", "200101000000Z", "491231235959Z");
  constexpr int kRounds = 15;
  // Starts one process that repeats its changes kRounds times. The parent returns at once with the
  // process id, so both children run together; the child never returns from this lambda.
  auto child = [&](uint32_t kind, const Bytes& der, uint32_t param) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The failure count becomes the exit status. It can reach at most 15 rounds times 3 calls, 45,
    // which fits a status byte and cannot be mistaken for the 100 that means the container did not
    // open.
    int failures = 0;
    csp_prov_t c = 0;
    if (!CPAcquireContext(&c, "profile://shared", 0, nullptr)) _exit(100);
    for (int i = 0; i < kRounds; ++i) {
      csp_key_t k = 0, e = 0;
      failures += !CPGenKey(c, kind, 0, &k);
      failures += !CPGetUserKey(c, CSP_AT_KEYEXCHANGE, &e);
      failures += !CPSetKeyParam(c, e, param, der.data(), 0);
    }
    CPReleaseContext(c, 0);
    // _exit skips the destructors and gtest's own shutdown in the child; a normal return would run
    // the teardown and the rest of the test in both processes.
    _exit(failures);
  };
  // Both children write to the current exchange key but to different fields, one the certificate
  // and the other the CA certificate. A process that wrote back an old copy of the key would erase
  // the other's field.
  pid_t a = child(CSP_AT_KEYEXCHANGE, cert, CSP_KP_CERTIFICATE);
  pid_t b = child(CSP_AT_SIGNATURE, ca, CSP_KP_CA_CERTIFICATE);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status, so this is checked before WEXITSTATUS is
    // used.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  csp_prov_t q = open("profile://shared");
  uint32_t len = 0, count = 0;
  for (uint32_t flag = CSP_ENUM_FIRST; CPGetProvParam(q, CSP_PP_ENUMKEYS, nullptr, &len, flag); flag = 0) ++count;
  // 2 keys from the setup and 15 from each child make 32; a smaller number would mean that an
  // added key was lost.
  EXPECT_EQ(count, 2u + 2 * kRounds);
  csp_key_t k = 0;
  ASSERT_TRUE(CPGetUserKey(q, CSP_AT_KEYEXCHANGE, &k));
  // The expected handle is that of the first key in creation order: 15 more exchange keys were
  // added, and the original must still be the current one.
  EXPECT_EQ(k, [&] {
    csp_key_record r{};
    uint32_t n = sizeof r;
    CPGetProvParam(q, CSP_PP_ENUMKEYS, reinterpret_cast<uint8_t*>(&r), &n, CSP_ENUM_FIRST);
    return r.key;
  }());
  // Both fields must be present with their full lengths on the same key, whichever child wrote
  // last.
  len = 0;
  EXPECT_TRUE(CPGetKeyParam(q, k, CSP_KP_CERTIFICATE, nullptr, &len, 0));
  EXPECT_EQ(len, cert.size());
  len = 0;
  EXPECT_TRUE(CPGetKeyParam(q, k, CSP_KP_CA_CERTIFICATE, nullptr, &len, 0));
  EXPECT_EQ(len, ca.size());
}

}  // namespace

namespace {

// The element at a path of child indexes below a DER element (its whole
// encoding), read with the crypto library's header reader.
Bytes der_child(const Bytes& der, std::initializer_list<int> path) {
  Bytes current = der;
  for (int index : path) {
    // ASN1_get_object moves p past the header it reads, so afterwards p stands at the first child
    // and len is the length of the content.
    const unsigned char* p = current.data();
    long len = 0;
    int tag = 0, cls = 0;
    // The function reports a header it cannot read, or one that claims more than the given size,
    // with bit 0x80 in its result. The helper then returns an empty value, which fails the
    // caller's comparison.
    if (ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(current.size())) & 0x80) return {};
    const unsigned char* end = p + len;
    Bytes found;
    // Walks the children one by one. start is saved before the header is read, so a match keeps
    // tag, length and content. The walk goes on after the match, so a damaged later sibling also
    // gives an empty result.
    for (int i = 0; p < end; ++i) {
      const unsigned char* start = p;
      long inner = 0;
      if (ASN1_get_object(&p, &inner, &tag, &cls, end - p) & 0x80) return {};
      p += inner;
      if (i == index) found.assign(start, p);
    }
    // There is no child with this index. A real element is at least two bytes long, so empty
    // cannot be confused with a result.
    if (found.empty()) return {};
    current = found;
  }
  return current;
}

// Drops the tag and length and returns the content. The element must be well formed, as
// der_child() delivers it; an empty one is not expected here.
Bytes der_content(const Bytes& element) {
  const unsigned char* p = element.data();
  long len = 0;
  int tag = 0, cls = 0;
  ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(element.size()));
  return Bytes(p, p + len);
}

}  // namespace

TEST_F(CspTest, SignHashMakesASignedMessageEmbeddingTheData) {
  csp_prov_t p = container_with_keys("cms");
  const Bytes data = bytes("a certificate request");
  csp_hash_t h = 0;
  ASSERT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
  const uint32_t n = static_cast<uint32_t>(data.size());
  uint32_t len = 0;
  // The data call carries no length, so the length has to be set first; until then the data is
  // refused.
  EXPECT_FALSE(CPSetHashParam(p, h, CSP_HP_EMBED_DATA, data.data(), 0));
  EXPECT_EQ(provider_error(), CSP_E_BAD_HASH_STATE);
  EXPECT_FALSE(CPSignHash(p, h, CSP_AT_SIGNATURE, nullptr, CSP_SIGN_EMBED_DATA, nullptr, &len));
  EXPECT_EQ(provider_error(), CSP_E_BAD_HASH_STATE);
  const uint32_t too_long = CSP_EMBED_DATA_MAX + 1;
  // One byte over the limit is refused, and as the next steps show, the hash can still be given a
  // proper length afterwards.
  EXPECT_FALSE(CPSetHashParam(p, h, CSP_HP_EMBED_LENGTH, reinterpret_cast<const uint8_t*>(&too_long), 0));
  EXPECT_EQ(provider_error(), CSP_E_BAD_LEN);
  ASSERT_TRUE(CPSetHashParam(p, h, CSP_HP_EMBED_LENGTH, reinterpret_cast<const uint8_t*>(&n), 0));
  ASSERT_TRUE(CPSetHashParam(p, h, CSP_HP_EMBED_DATA, data.data(), 0));
  // No certificate on the key: nothing to name the signer by.
  EXPECT_FALSE(CPSignHash(p, h, CSP_AT_SIGNATURE, nullptr, CSP_SIGN_EMBED_DATA, nullptr, &len));
  EXPECT_EQ(provider_error(), CSP_E_NO_KEY);
  EXPECT_FALSE(CPSignHash(p, h, CSP_AT_SIGNATURE, nullptr, 0x40000, nullptr, &len));
  EXPECT_EQ(provider_error(), CSP_E_BAD_FLAGS);

  // The same hash signs twice, once with each kind of key, so the embedded data must survive a
  // signing.
  for (uint32_t spec : {CSP_AT_SIGNATURE, CSP_AT_KEYEXCHANGE}) {
    csp_key_t key = 0;
    ASSERT_TRUE(CPGetUserKey(p, spec, &key));
    const Bytes cert = csp_test::certificate(public_key(p, spec), "Signer", "200101000000Z", "491231235959Z");
    ASSERT_TRUE(CPSetKeyParam(p, key, CSP_KP_CERTIFICATE, cert.data(), 0));
    len = 0;
    ASSERT_TRUE(CPSignHash(p, h, spec, nullptr, CSP_SIGN_EMBED_DATA, nullptr, &len));
    Bytes message(len);
    // A buffer one byte short gives CSP_ERROR_MORE_DATA and puts the needed size into small, the
    // same size that the call with no buffer reported.
    uint32_t small = len - 1;
    EXPECT_FALSE(CPSignHash(p, h, spec, nullptr, CSP_SIGN_EMBED_DATA, message.data(), &small));
    EXPECT_EQ(provider_error(), CSP_ERROR_MORE_DATA);
    EXPECT_EQ(small, len);
    ASSERT_TRUE(CPSignHash(p, h, spec, nullptr, CSP_SIGN_EMBED_DATA, message.data(), &len));
    message.resize(len);

    EXPECT_EQ(der_child(message, {0}), csp_test::oid("1.2.840.113549.1.7.2"));
    // Child 1 of the message is the explicit [0] wrapper, and its child 0 is the SignedData
    // sequence. Its fields are version, digest algorithms, content, certificates and signer infos,
    // numbered 0 to 4 in the paths below.
    const Bytes signed_data = der_child(message, {1, 0});
    // Steps through the content info (2) and its [0] wrapper (1) to the OCTET STRING (0), whose
    // content is the embedded data unchanged.
    EXPECT_EQ(der_content(der_child(signed_data, {2, 1, 0})), data);
    EXPECT_EQ(der_child(signed_data, {3, 0}), cert);
    const Bytes signer = der_child(signed_data, {4, 0});
    // In the signer info, child 1 holds the issuer (0) and the serial number (1); the serial must
    // match the certificate attached to the key.
    EXPECT_EQ(der_content(der_child(signer, {1, 1})), (Bytes{0x01, 0x23}));  // the certificate's serial
    EXPECT_EQ(der_child(signer, {2, 0}), csp_test::oid("1.3.6.1.4.1.32473.1.2.1"));
    EXPECT_EQ(der_child(signer, {4, 0}), csp_test::oid("1.3.6.1.4.1.32473.1.2.2"));
    // Signed attributes: contentType, signingTime, messageDigest, transactionID.
    Bytes attrs = der_child(signer, {3});
    ASSERT_FALSE(attrs.empty());
    EXPECT_EQ(der_child(attrs, {0, 0}), csp_test::oid("1.2.840.113549.1.9.3"));
    EXPECT_EQ(der_child(attrs, {1, 0}), csp_test::oid("1.2.840.113549.1.9.5"));
    // A UTCTime is YYMMDDhhmmssZ, 13 characters. The value changes with each run, so just its
    // length is checked.
    EXPECT_EQ(der_content(der_child(attrs, {1, 1, 0})).size(), 13u);
    const Bytes digest_value = digest(p, data);
    EXPECT_EQ(der_content(der_child(attrs, {2, 1, 0})), digest_value);
    EXPECT_EQ(der_child(attrs, {3, 0}), csp_test::oid("2.16.840.1.113733.1.9.7"));
    std::string hex;
    for (uint8_t b : digest_value) {
      // Two digits and the terminator that snprintf writes. The digits are upper case, so to_hex()
      // is not used to build the expected text.
      char two[3];
      std::snprintf(two, sizeof two, "%02X", b);
      hex += two;
    }
    // Tag 0x13 is PrintableString: the transaction identifier is the data's digest again, as 64
    // hex characters.
    EXPECT_EQ(der_child(attrs, {3, 1, 0}), csp_test::text(0x13, hex));
    // The signature covers the attributes as a SET, by the key of that kind.
    attrs[0] = 0x31;
    const Bytes sig = der_content(der_child(signer, {5}));
    csp_prov_t v = verify_context();
    const csp_key_t pub = import_public(v, public_key(p, spec));
    EXPECT_TRUE(verify(v, attrs, sig, pub));
    // The signature is over the attributes and reaches the data only through the digest among
    // them, so checking it directly against the data fails.
    EXPECT_FALSE(verify(v, data, sig, pub));
  }
  CPDestroyHash(p, h);
}

namespace {

// Hash parameters 20 and 23 on a new hash, then 24 and 25: the attribute's
// value, or null with the provider's error.
std::optional<Bytes> read_attribute(csp_prov_t p, const Bytes& message, const char* oid, uint32_t* error) {
  csp_hash_t h = 0;
  if (!CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h)) return std::nullopt;
  std::optional<Bytes> out;
  uint32_t size = 0, len = sizeof size;
  // The message and the OID are set before the size is asked for. The chain stops at the first
  // failure, and the error is read at once, before the hash is destroyed. If the hash could not be
  // created, error is left as the caller set it.
  if (!CPSetHashParam(p, h, CSP_HP_SIGNED_MESSAGE, message.data(), 0) ||
      !CPSetHashParam(p, h, CSP_HP_ATTRIBUTE_OID, reinterpret_cast<const uint8_t*>(oid), 0) ||
      !CPGetHashParam(p, h, CSP_HP_ATTRIBUTE_SIZE, reinterpret_cast<uint8_t*>(&size), &len, 0)) {
    *error = provider_error();
  } else {
    // The size read first decides the buffer, so the value call has exactly the room it needs.
    Bytes value(size);
    len = size;
    if (CPGetHashParam(p, h, CSP_HP_ATTRIBUTE_VALUE, value.data(), &len, 0)) {
      value.resize(len);
      out = value;
    } else {
      *error = provider_error();
    }
  }
  CPDestroyHash(p, h);
  return out;
}

}  // namespace

TEST_F(CspTest, HashParametersReadASignedAttributeOfTheFirstSigner) {
  csp_prov_t p = container_with_keys("attr");
  csp_key_t key = 0;
  ASSERT_TRUE(CPGetUserKey(p, CSP_AT_SIGNATURE, &key));
  const Bytes cert = csp_test::certificate(public_key(p, CSP_AT_SIGNATURE), "Signer", "200101000000Z", "491231235959Z");
  ASSERT_TRUE(CPSetKeyParam(p, key, CSP_KP_CERTIFICATE, cert.data(), 0));
  const Bytes data = bytes("request");
  csp_hash_t h = 0;
  ASSERT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
  const uint32_t n = static_cast<uint32_t>(data.size());
  // The length comes first and then the data, as the data call has no length of its own.
  ASSERT_TRUE(CPSetHashParam(p, h, CSP_HP_EMBED_LENGTH, reinterpret_cast<const uint8_t*>(&n), 0));
  ASSERT_TRUE(CPSetHashParam(p, h, CSP_HP_EMBED_DATA, data.data(), 0));
  uint32_t len = 0;
  ASSERT_TRUE(CPSignHash(p, h, CSP_AT_SIGNATURE, nullptr, CSP_SIGN_EMBED_DATA, nullptr, &len));
  Bytes message(len);
  ASSERT_TRUE(CPSignHash(p, h, CSP_AT_SIGNATURE, nullptr, CSP_SIGN_EMBED_DATA, message.data(), &len));
  message.resize(len);
  CPDestroyHash(p, h);

  uint32_t error = 0;
  std::string hex;
  for (uint8_t b : digest(p, data)) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  }
  // The value comes back without tag and length, so the 64 digest characters are compared directly
  // with the content.
  EXPECT_EQ(read_attribute(p, message, "2.16.840.1.113733.1.9.7", &error), Bytes(hex.begin(), hex.end()));
  // Trailing bytes past the element are not part of it.
  Bytes padded = message;
  // The message parameter is passed without a length, so the outer DER header decides where the
  // message ends; 16 bytes of FF after it must make no difference.
  padded.insert(padded.end(), 16, 0xFF);
  EXPECT_EQ(read_attribute(p, padded, "2.16.840.1.113733.1.9.7", &error), Bytes(hex.begin(), hex.end()));

  struct Case {
    const char* what;
    Bytes message;
    const char* oid;
    uint32_t error;
  };
  // The outer header kept whole but claiming less: every inner element overruns.
  Bytes cut = message;
  // 0x82 says that the length takes the next two bytes, which makes the header 4 bytes long. The
  // rewriting below depends on that form.
  ASSERT_EQ(cut[1], 0x82);
  // Claims 40 bytes less than the real content. For a message of 1000 bytes this would be 956,
  // stored as 03 BC. The buffer keeps its full size, so the fault lies purely in the lengths.
  const size_t shorter = cut.size() - 4 - 40;
  cut[2] = static_cast<uint8_t>(shorter >> 8);
  cut[3] = static_cast<uint8_t>(shorter & 0xFF);
  Bytes not_signed_data = message;
  // Offset 14 follows the 4-byte outer header, the OID's 2-byte header and 8 of its 9 octets.
  // Flipping the low bit turns 1.2.840.113549.1.7.2 into ...7.3, a valid OID that is not signed
  // data.
  not_signed_data[14] ^= 1;  // last octet of the content type's OID
  // Two outcomes are told apart. Input that can be taken in but does not lead to the attribute
  // gives CSP_E_NOT_FOUND; OID text that does not parse, or an outer header without a definite
  // length, gives CSP_E_BAD_DATA.
  const Case cases[] = {
      {"absent attribute", message, "2.16.840.1.113733.1.9.3", CSP_E_NOT_FOUND},
      {"truncated message", cut, "2.16.840.1.113733.1.9.7", CSP_E_NOT_FOUND},
      {"another content type", not_signed_data, "2.16.840.1.113733.1.9.7", CSP_E_NOT_FOUND},
      {"OID text with a letter", message, "2.16.840.x", CSP_E_BAD_DATA},
      {"OID text of one arc", message, "2", CSP_E_BAD_DATA},
      {"empty OID text", message, "", CSP_E_BAD_DATA},
      {"indefinite length", Bytes{0x30, 0x80, 0, 0}, "2.16.840.1.113733.1.9.7", CSP_E_BAD_DATA},
  };
  for (const Case& c : cases) {
    // Cleared each time, so a code left by the case before cannot satisfy the check.
    error = 0;
    EXPECT_EQ(read_attribute(p, c.message, c.oid, &error), std::nullopt) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }

  // Parameters 24 and 25 need both 20 and 23 first.
  ASSERT_TRUE(CPCreateHash(p, CSP_ALG_STREEBOG_256, 0, 0, &h));
  uint32_t size = 0;
  len = sizeof size;
  // Asking for the size on a hash with neither message nor OID is an error of order, not a missing
  // attribute, and has its own code.
  EXPECT_FALSE(CPGetHashParam(p, h, CSP_HP_ATTRIBUTE_SIZE, reinterpret_cast<uint8_t*>(&size), &len, 0));
  EXPECT_EQ(provider_error(), CSP_E_BAD_HASH_STATE);
  CPDestroyHash(p, h);

  // Every prefix of the message, read with its own length, is refused without a read past it.
  const Bytes oid = *softcsp::encode_oid_text("2.16.840.1.113733.1.9.7");
  // Calls the reader directly because a span carries its length, which the hash parameter cannot.
  // The lengths run from 0 to one byte short of the whole message.
  for (size_t k = 0; k < message.size(); ++k) {
    EXPECT_EQ(softcsp::find_signed_attribute(std::span(message).first(k), oid), std::nullopt) << k;
  }
  // The complete message succeeds with the same OID, so the refusals above are due to the cut and
  // not to the search itself.
  EXPECT_TRUE(softcsp::find_signed_attribute(message, oid));
}
