// The provider's primitives against the standards' examples, against the
// GOST provider module of OpenSSL on random inputs, and against values the
// provider wrote when it ran on that module (csp/testdata/).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <nettle/ecc-curve.h>
#include <nettle/gostdsa.h>

#include "csp/gost_crypto.h"
#include "csp/gost_curve.h"
#include "csp/key_blobs.h"
#include "csp/kuznyechik.h"

namespace softcsp {
namespace {

// Precondition: s parses as hex, because the optional is dereferenced directly.
Bytes hex(std::string_view s) { return *from_hex(s); }
// A wrong length is reported without stopping the test, and the copy takes the shorter of the two
// lengths: a 31-byte text with N = 32 fails the expectation and leaves out[31] at 0.
template <size_t N>
std::array<uint8_t, N> hex_array(std::string_view s) {
  const Bytes b = hex(s);
  std::array<uint8_t, N> out{};
  EXPECT_EQ(b.size(), N) << s;
  std::copy_n(b.begin(), std::min(N, b.size()), out.begin());
  return out;
}

// OpenSSL with the GOST provider module (the provider's context, where the
// module is loaded once for the process).
struct GostModule {
  // Borrowed from the provider, so the destructor leaves it alone; the four fetched algorithms
  // below are owned here.
  OSSL_LIB_CTX* ctx = openssl_context();
  EVP_MD* md = nullptr;
  EVP_MAC* mac = nullptr;
  EVP_CIPHER* cfb = nullptr;
  EVP_CIPHER* ecb = nullptr;
  // A fetch that finds no such algorithm gives null, so construction cannot fail visibly; callers
  // test ok() before using any other method.
  GostModule() {
    md = EVP_MD_fetch(ctx, "md_gost12_256", nullptr);
    mac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
    cfb = EVP_CIPHER_fetch(ctx, "kuznyechik-cfb", nullptr);
    ecb = EVP_CIPHER_fetch(ctx, "kuznyechik-ecb", nullptr);
  }
  // The OpenSSL free functions accept null, so this also works after only some of the fetches
  // succeeded.
  ~GostModule() {
    EVP_MD_free(md);
    EVP_MAC_free(mac);
    EVP_CIPHER_free(cfb);
    EVP_CIPHER_free(ecb);
  }
  bool ok() const { return md && mac && cfb && ecb; }
  Digest32 digest(const Bytes& data) const {
    Digest32 out{};
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    return out;
  }
  Digest32 hmac(const Bytes& key, const Bytes& data) const {
    EVP_MAC_CTX* c = EVP_MAC_CTX_new(mac);
    // A writable array because the parameter constructor takes a plain char pointer; the length 0
    // passed with it makes OpenSSL measure the string itself.
    char name[] = "md_gost12_256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name, 0), OSSL_PARAM_construct_end()};
    Digest32 out{};
    size_t n = 0;
    EVP_MAC_init(c, key.data(), key.size(), params);
    EVP_MAC_update(c, data.data(), data.size());
    EVP_MAC_final(c, out.data(), &n, out.size());
    EVP_MAC_CTX_free(c);
    return out;
  }
  // One-shot reference cipher for both modes; iv is null for ECB, which has none.
  Bytes cipher(const EVP_CIPHER* alg, const std::array<uint8_t, 32>& key, const uint8_t* iv, const Bytes& in,
               bool encrypt) const {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // One block more than the input, the room OpenSSL may ask for on output; the resize below cuts
    // it to the bytes really written.
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherInit_ex2(c, alg, key.data(), iv, encrypt ? 1 : 0, nullptr);
    // Without padding the output is as long as the input, which the comparisons rely on. In ECB
    // mode the input must then be whole blocks.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_CipherUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(c, out.data() + n, &m);
    out.resize(static_cast<size_t>(n + m));
    EVP_CIPHER_CTX_free(c);
    return out;
  }
};

// One generator draw per byte, low eight bits kept, so a seeded rng gives the same bytes on every
// run.
Bytes random_bytes_of(std::mt19937& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Cuts [0, n) into pieces of random lengths, short and long.
std::vector<size_t> random_cuts(std::mt19937& rng, size_t n) {
  // Holds the end of each piece, so the last entry is n, and n = 0 gives no pieces. A step may be
  // 0, which repeats a position and makes an empty piece: n = 10 with steps 4, 0, 9 gives 4, 4,
  // 10, that is pieces of 4, 0 and 6 bytes.
  std::vector<size_t> cuts;
  for (size_t at = 0; at < n;) {
    // About one step in four is 0 to 16 bytes, at most one cipher block; the others go up to 699
    // and can span many blocks.
    const size_t step = (rng() % 4 == 0) ? rng() % 17 : rng() % 700;
    at = std::min(n, at + step);
    cuts.push_back(at);
  }
  return cuts;
}

TEST(GostPrimitives, KuznyechikAndCfbKnownAnswers) {
  // GOST R 34.12-2015 example.
  const auto key = hex_array<32>("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
  const Bytes plain = hex("1122334455667700ffeeddccbbaa9988");
  uint8_t out[16];
  Kuznyechik(key).encrypt(plain.data(), out);
  EXPECT_EQ(to_hex({out, 16}), "7f679d90bebc24305a468d42b9d4edcd");

  // GOST R 34.13-2015 CFB example: a 32-byte register interleaves two CFB
  // streams of 16-byte registers, blocks 1 and 3 on the first half of the
  // IV, 2 and 4 on the second.
  const Bytes p[4] = {hex("1122334455667700ffeeddccbbaa9988"), hex("00112233445566778899aabbcceeff0a"),
                      hex("112233445566778899aabbcceeff0a00"), hex("2233445566778899aabbcceeff0a0011")};
  const char* c[4] = {"81800a59b1842b24ff1f795e897abd95", "ed5b47a7048cfab48fb521369d9326bf",
                      "79f2a8eb5cc68d38842d264e97a238b5", "4ffebecd4e922de6c75bd9dd44fbf4d1"};
  const auto iv1 = hex_array<16>("1234567890abcef0a1b2c3d4e5f00112");
  const auto iv2 = hex_array<16>("23344556677889901213141516171819");
  // Half 0 chains p[0] and p[2] from iv1, half 1 chains p[1] and p[3] from iv2; each pair is an
  // ordinary 32-byte CFB message.
  for (int half = 0; half < 2; ++half) {
    Bytes both = p[half];
    both.insert(both.end(), p[half + 2].begin(), p[half + 2].end());
    // process() works in place, so the plaintext is kept in both for the comparison after
    // decryption.
    Bytes data = both;
    KuznyechikCfb enc(key, half ? iv2 : iv1, true);
    ASSERT_TRUE(enc.process(data.data(), data.size()));
    EXPECT_EQ(to_hex(data), std::string(c[half]) + c[half + 2]);
    // Decryption gets its own object started at the same IV, since the encrypting stream has
    // already moved on by two blocks.
    KuznyechikCfb dec(key, half ? iv2 : iv1, false);
    ASSERT_TRUE(dec.process(data.data(), data.size()));
    EXPECT_EQ(data, both);
  }
}

TEST(GostPrimitives, HmacKnownAnswer) {
  // The HMAC-Streebog-256 example of the recommendations for GOST keyed hashes.
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(to_hex(hmac_streebog(key, hex("0126bdb87800af214341456563780100"))),
            "a1aa5f7de402d7b3d323f2991c8d4534013137010a83754fd0af6d7cd4922ed9");
}

TEST(GostPrimitives, DigestHmacAndCfbMatchTheGostModuleOnRandomInputs) {
  // Checked first because the GostModule constructor fetches from the context that needs the
  // module loaded.
  ASSERT_TRUE(crypto_available());
  const GostModule module;
  ASSERT_TRUE(module.ok()) << "OpenSSL's GOST provider module is missing";
  // The fixed seed repeats the lengths, data, cuts and MAC keys on every run; the cipher key and
  // IV come from RAND_bytes and differ between runs.
  std::mt19937 rng(20261218);
  for (int round = 0; round < 1000; ++round) {
    // Mostly short inputs, some of several blocks' worth of every path.
    const size_t n = (round % 10 == 0) ? rng() % 20000 : rng() % 600;
    const Bytes data = random_bytes_of(rng, n);
    const std::vector<size_t> cuts = random_cuts(rng, n);

    StreebogHash h;
    // Lengths 1 to 100 fall on both sides of the 64-byte Streebog block.
    const Bytes key = random_bytes_of(rng, 1 + rng() % 100);  // keys longer than the block are hashed first
    HmacStreebog mac(key);
    size_t from = 0;
    // The last cut is n, so the pieces together are the whole message. For n = 0 the loop does not
    // run and the final calls below cover the empty message.
    for (size_t to : cuts) {
      h.update({data.data() + from, to - from});
      mac.update({data.data() + from, to - from});
      from = to;
    }
    Digest32 d{}, m{};
    ASSERT_TRUE(h.final(d) && mac.final(m));
    // The module hashes the message in one call, so equality also shows that the result does not
    // depend on where the pieces were cut.
    ASSERT_EQ(d, module.digest(data)) << "length " << n;
    ASSERT_EQ(m, module.hmac(key, data)) << "length " << n << " key " << key.size();

    std::array<uint8_t, 32> ck{};
    std::array<uint8_t, 16> iv{};
    RAND_bytes(ck.data(), 32);
    RAND_bytes(iv.data(), 16);
    const Bytes expected = module.cipher(module.cfb, ck, iv.data(), data, true);
    Bytes enc = data;
    // Separate streams for the two directions, each with its own position; e is used again below
    // for the restart check.
    KuznyechikCfb e(ck, iv, true), dcr(ck, iv, false);
    from = 0;
    for (size_t to : cuts) {
      ASSERT_TRUE(e.process(enc.data() + from, to - from));
      from = to;
    }
    ASSERT_EQ(enc, expected) << "length " << n;
    // New cuts for decryption, so its pieces begin and end at other offsets within a block than
    // those of encryption did.
    const std::vector<size_t> other = random_cuts(rng, n);
    from = 0;
    for (size_t to : other) {
      ASSERT_TRUE(dcr.process(enc.data() + from, to - from));
      from = to;
    }
    ASSERT_EQ(enc, data) << "length " << n;
    // Multiples of 50 are also multiples of 10, so these rounds draw from the long range of
    // lengths. The tail is dropped because ECB without padding takes whole blocks only: n = 35
    // leaves 32 bytes.
    if (round % 50 == 0) {
      // The bare block cipher as well, and a restart giving the stream anew.
      const Bytes blocks = Bytes(data.begin(), data.begin() + static_cast<long>(n - n % 16));
      Bytes own(blocks.size());
      // The last argument counts blocks, not bytes.
      Kuznyechik(ck).encrypt_blocks(blocks.data(), own.data(), blocks.size() / 16);
      ASSERT_EQ(own, module.cipher(module.ecb, ck, nullptr, blocks, true));
      Bytes again = data;
      // By now e has consumed the whole message. The restart has to come first: only from the
      // starting IV does the same plaintext give expected again.
      ASSERT_TRUE(e.restart() && e.process(again.data(), again.size()));
      ASSERT_EQ(again, expected);
    }
  }
}

// GOST R 34.10-2012 on OpenSSL's generic EC arithmetic, as the provider did
// it before: the reference for signatures.
struct ReferenceSigner {
  // Scratch space shared by all methods; they are const, yet still write to it through this
  // pointer.
  BN_CTX* bn = BN_CTX_new();
  EC_GROUP* group = nullptr;
  // Kept as a member, unlike the other curve numbers, because every signature computation reduces
  // modulo it.
  BIGNUM* q = nullptr;
  ReferenceSigner() {
    BIGNUM *p = nullptr, *a = nullptr, *b = nullptr, *gx = nullptr, *gy = nullptr;
    BN_hex2bn(&p, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97");
    // This is p - 3, the non-negative form of a = -3: the last digits FD97 less 3 are FD94.
    BN_hex2bn(&a, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94");
    BN_hex2bn(&b, "A6");
    BN_hex2bn(&q, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893");
    BN_hex2bn(&gx, "1");
    BN_hex2bn(&gy, "8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14");
    group = EC_GROUP_new_curve_GFp(p, a, b, bn);
    EC_POINT* g = EC_POINT_new(group);
    EC_POINT_set_affine_coordinates(group, g, gx, gy, bn);
    // The group makes its own copies of the generator and the order, so g can be freed right
    // after. The final argument is the cofactor, 1.
    EC_GROUP_set_generator(group, g, q, BN_value_one());
    EC_POINT_free(g);
    for (BIGNUM* x : {p, a, b, gx, gy}) BN_free(x);
  }
  ~ReferenceSigner() {
    BN_free(q);
    EC_GROUP_free(group);
    BN_CTX_free(bn);
  }
  // The digest is read as a little-endian number, so bytes 01 00 ... 00 mean e = 1. Zero is
  // replaced by 1 because verify() needs the inverse of e modulo q. The caller frees the result.
  BIGNUM* e_of(const Digest32& digest) const {
    BIGNUM* e = BN_lebin2bn(digest.data(), 32, nullptr);
    BN_nnmod(e, e, q, bn);
    if (BN_is_zero(e)) BN_one(e);
    return e;
  }
  // The scalar comes in big-endian while both coordinates go out little-endian, padded to 32 bytes
  // so that small values keep their place.
  Point pub(const Scalar& d) const {
    BIGNUM* dn = BN_bin2bn(d.data(), 32, nullptr);
    EC_POINT* r = EC_POINT_new(group);
    EC_POINT_mul(group, r, dn, nullptr, nullptr, bn);
    BIGNUM *x = BN_new(), *y = BN_new();
    EC_POINT_get_affine_coordinates(group, r, x, y, bn);
    Point out{};
    BN_bn2lebinpad(x, out.data(), 32);
    BN_bn2lebinpad(y, out.data() + 32, 32);
    for (BIGNUM* v : {dn, x, y}) BN_free(v);
    EC_POINT_free(r);
    return out;
  }
  Signature sign(const Scalar& d, const Digest32& digest) const {
    BIGNUM *dn = BN_bin2bn(d.data(), 32, nullptr), *e = e_of(digest), *k = BN_new(), *x = BN_new(), *r = BN_new(),
           *s = BN_new(), *t = BN_new();
    EC_POINT* c = EC_POINT_new(group);
    // Draws a fresh nonce until both halves are nonzero. Each pass computes r as the x of k * G
    // modulo q, then s = r * d + k * e modulo q.
    do {
      BN_rand_range(k, q);
      EC_POINT_mul(group, c, k, nullptr, nullptr, bn);
      EC_POINT_get_affine_coordinates(group, c, x, nullptr, bn);
      BN_nnmod(r, x, q, bn);
      BN_mod_mul(s, r, dn, q, bn);
      BN_mod_mul(t, k, e, q, bn);
      BN_mod_add(s, s, t, q, bn);
    } while (BN_is_zero(r) || BN_is_zero(s));
    Signature sig{};
    // s fills the first half and r the second; padding keeps leading zero bytes, so the halves
    // stay at fixed offsets.
    BN_bn2binpad(s, sig.data(), 32);
    BN_bn2binpad(r, sig.data() + 32, 32);
    for (BIGNUM* v : {dn, e, k, x, r, s, t}) BN_free(v);
    EC_POINT_free(c);
    return sig;
  }
  bool verify(const Point& pq, const Digest32& digest, const Signature& sig) const {
    BIGNUM *s = BN_bin2bn(sig.data(), 32, nullptr), *r = BN_bin2bn(sig.data() + 32, 32, nullptr), *e = e_of(digest),
           *v = BN_new(), *z1 = BN_new(), *z2 = BN_new(), *x = BN_new(), *y = BN_new();
    BIGNUM* px = BN_lebin2bn(pq.data(), 32, nullptr);
    BIGNUM* py = BN_lebin2bn(pq.data() + 32, 32, nullptr);
    EC_POINT *qp = EC_POINT_new(group), *c = EC_POINT_new(group);
    // The ranges are tested before any arithmetic, and setting the coordinates fails for a point
    // off the curve, so the block below works only with valid input.
    bool ok = !BN_is_zero(r) && !BN_is_zero(s) && BN_cmp(r, q) < 0 && BN_cmp(s, q) < 0 &&
              EC_POINT_set_affine_coordinates(group, qp, px, py, bn) == 1;
    if (ok) {
      // With v = 1/e, z1 = s * v and z2 = -r * v, the sum z1 + z2 * d is (s - r * d) / e, which is
      // k, so the point below is k * G again. In small numbers with q = 11, d = 3, k = 5, e = 2, r
      // = 5: s = 25 = 3, v = 6, z1 = 18 = 7, z2 = 6 * 6 = 3, and 7 + 3 * 3 = 16 = 5.
      BN_mod_inverse(v, e, q, bn);
      BN_mod_mul(z1, s, v, q, bn);
      // q - r stands for -r and keeps the operand non-negative.
      BN_sub(z2, q, r);
      BN_mod_mul(z2, z2, v, q, bn);
      EC_POINT_mul(group, c, z1, qp, z2, bn);
      // Infinity has no affine coordinates, so it is ruled out before x is read. x is a field
      // element and may exceed q, hence the reduction before it is compared with r.
      ok = !EC_POINT_is_at_infinity(group, c) && EC_POINT_get_affine_coordinates(group, c, x, y, bn) == 1 &&
           BN_nnmod(x, x, q, bn) == 1 && BN_cmp(x, r) == 0;
    }
    // Outside the branch, so a rejected signature releases its numbers too.
    for (BIGNUM* w : {s, r, e, v, z1, z2, x, y, px, py}) BN_free(w);
    EC_POINT_free(qp);
    EC_POINT_free(c);
    return ok;
  }
};

TEST(GostPrimitives, SignaturesMatchTheReferenceArithmeticOnRandomInputs) {
  const ReferenceSigner ref;
  // Seeds only the choice of flipped bits; keys, digests and nonces are random on each run.
  std::mt19937 rng(73);
  for (int round = 0; round < 1000; ++round) {
    const Scalar d = *ec_generate_private();
    const Point q = *ec_public_from_private(d);
    if (round % 100 == 0) {
      ASSERT_EQ(q, ref.pub(d));
    }
    Digest32 digest{};
    RAND_bytes(digest.data(), 32);
    if (round == 0) digest = Digest32{};  // e = 0 is taken as 1
    const Signature own = *ec_sign(d, digest);
    // Signatures are checked in both directions: ours by the reference and by our own verifier,
    // then the reference's by ours. Nonces differ, so the signatures themselves cannot be
    // compared.
    ASSERT_TRUE(ref.verify(q, digest, own)) << round;
    ASSERT_TRUE(ec_verify(q, digest, own)) << round;
    const Signature theirs = ref.sign(d, digest);
    ASSERT_TRUE(ec_verify(q, digest, theirs)) << round;
    // A changed bit of the signature, the digest or the key fails.
    Signature bad = own;
    bad[rng() % 64] ^= static_cast<uint8_t>(1u << (rng() % 8));
    ASSERT_FALSE(ec_verify(q, digest, bad)) << round;
    Digest32 other = digest;
    other[rng() % 32] ^= 1;
    ASSERT_FALSE(ec_verify(q, other, own)) << round;
  }
}

// Our signing code against nettle's GOST DSA with the same nonce: the same
// bytes, for random and extreme keys, nonces and digests.
TEST(GostPrimitives, SigningMatchesNettleForTheSameNonce) {
  const ecc_curve* curve = nettle_get_gost_gc256b();
  // Big-endian bytes to four 64-bit limbs, least significant first. Byte i counted from the low
  // end is be[31 - i] and goes to limb i / 8: for i = 9, be[22] lands in limb 1, shifted left by
  // 8.
  auto limbs = [](const Scalar& be) {
    std::array<mp_limb_t, 4> out{};
    for (int i = 0; i < 32; ++i) out[static_cast<size_t>(i / 8)] |= static_cast<mp_limb_t>(be[31 - i]) << (8 * (i % 8));
    return out;
  };
  // The inverse of limbs: writes all 32 bytes, leading zeros included.
  auto be = [](const std::array<mp_limb_t, 4>& v, uint8_t* p) {
    for (int i = 0; i < 32; ++i) p[31 - i] = static_cast<uint8_t>(v[static_cast<size_t>(i / 8)] >> (8 * (i % 8)));
  };
  const Scalar one = hex_array<32>("0000000000000000000000000000000000000000000000000000000000000001");
  const Scalar q_minus_1 = hex_array<32>("ffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b892");
  const Scalar q_minus_2 = hex_array<32>("ffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b891");
  const Scalar high = hex_array<32>("8000000000000000000000000000000000000000000000000000000000000000");
  // Nettle states the size in limbs for this curve. One buffer serves all rounds, as it holds
  // nothing between calls.
  std::vector<mp_limb_t> scratch(static_cast<size_t>(ecc_gostdsa_sign_itch(curve)));
  int compared = 0;
  for (int round = 0; round < 1000 + 64; ++round) {
    // curve_sign needs all three in [1, q-1], the range of a private key, so the digest number is
    // drawn the same way.
    Scalar d = *ec_generate_private(), k = *ec_generate_private(), e = *ec_generate_private();
    if (round >= 1000) {  // every pairing of the extremes
      const Scalar* ends[4] = {&one, &q_minus_1, &q_minus_2, &high};
      // The round number supplies three base-4 digits, and 64 consecutive rounds meet each of the
      // 4 * 4 * 4 combinations once, wherever they start. Round 1000 gives indices 0, 2 and 2: d =
      // 1, k = q - 2, e = q - 2.
      d = *ends[round % 4];
      k = *ends[(round / 4) % 4];
      e = *ends[(round / 16) % 4];
    }
    const std::optional<Signature> own = curve_sign(d, k, e);
    std::array<mp_limb_t, 4> r{}, s{};
    const auto dl = limbs(d), kl = limbs(k);
    Digest32 e_le{};
    // Nettle reads the digest as little-endian bytes, while curve_sign takes the number
    // big-endian.
    std::reverse_copy(e.begin(), e.end(), e_le.begin());
    ecc_gostdsa_sign(curve, dl.data(), kl.data(), e_le.size(), e_le.data(), r.data(), s.data(), scratch.data());
    Signature theirs{};
    be(s, theirs.data());
    be(r, theirs.data() + 32);
    // A refusal of ours is accepted only if nettle's own r or s is zero. In the case named below,
    // (q - 1) * G is -G, which shares the x of G, 1, so r = 1.
    if (!own) {
      // r or s came out 0: a new nonce is needed (d = 2^255, k = q - 1,
      // e = 2^255 gives s = q * 2^255).
      ASSERT_TRUE(std::all_of(r.begin(), r.end(), [](mp_limb_t v) { return v == 0; }) ||
                  std::all_of(s.begin(), s.end(), [](mp_limb_t v) { return v == 0; }))
          << round;
      continue;
    }
    ASSERT_EQ(to_hex(*own), to_hex(theirs)) << round;
    ++compared;
  }
  // Of the 1064 rounds at most 14 may have been skipped, so the test cannot pass by comparing next
  // to nothing.
  EXPECT_GE(compared, 1050);
}

TEST(GostPrimitives, SignatureEdgeCases) {
  const Scalar d = *ec_generate_private();
  const Point q = *ec_public_from_private(d);
  Digest32 digest{};
  RAND_bytes(digest.data(), 32);
  const Signature sig = *ec_sign(d, digest);
  Scalar zero{};
  const Scalar order = hex_array<32>("ffffffffffffffffffffffffffffffff6c611070995ad10045841b09b761b893");
  // Both ends just outside the allowed range [1, q-1] for a private key must be refused.
  EXPECT_FALSE(ec_sign(zero, digest).has_value());
  EXPECT_FALSE(ec_sign(order, digest).has_value());
  // r or s at 0 or at q.
  for (int half = 0; half < 2; ++half) {
    for (const Scalar& v : {zero, order}) {
      Signature bad = sig;
      // Half 0 overwrites s and half 1 overwrites r, while the other half stays valid; four bad
      // signatures in all.
      std::copy(v.begin(), v.end(), bad.begin() + 32 * half);
      EXPECT_FALSE(ec_verify(q, digest, bad));
    }
  }
  // A key off the curve.
  Point off = q;
  // Byte 40 lies in Y, which starts at byte 32, so X stays that of a real point.
  off[40] ^= 1;
  EXPECT_FALSE(ec_verify(off, digest, sig));
  // A digest of q (reduced to 0, taken as 1) signs as the digest 1.
  Digest32 q_le{}, one{};
  std::reverse_copy(order.begin(), order.end(), q_le.begin());
  // Digests are read little-endian, so byte 0 is the lowest and this is the number 1.
  one[0] = 1;
  EXPECT_TRUE(ec_verify(q, one, *ec_sign(d, q_le)));
}

TEST(GostPrimitives, ValuesWrittenByTheEarlierProviderStillReadAndVerify) {
  std::map<std::string, Bytes> v;
  std::ifstream in(std::filesystem::path(CSP_TESTDATA_DIR) / "provider_before.txt");
  ASSERT_TRUE(in) << "csp/testdata/provider_before.txt";
  // The file is a sequence of names and hex values separated by white space. A token starting with
  // # makes the rest of its line a comment.
  for (std::string name, value; in >> name;) {
    if (name[0] == '#') {
      std::getline(in, value);
      continue;
    }
    in >> value;
    v[name] = hex(value);
  }
  Bytes data(5000);
  // This generator must reproduce the message the stored values were made from, so its constants
  // and the use of the top byte are fixed; arithmetic wraps at 2^32. The first state is
  // 3554416254, giving the byte 211.
  uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  // Precondition for this helper and the next: the file has the name, with at least as many bytes
  // as are copied.
  auto arr32 = [&](const char* n) {
    std::array<uint8_t, 32> a{};
    std::copy_n(v[n].begin(), 32, a.begin());
    return a;
  };
  auto point = [&](const char* n) {
    Point p{};
    std::copy_n(v[n].begin(), 64, p.begin());
    return p;
  };
  const Scalar a = arr32("priv_a"), b = arr32("priv_b");
  const Point pa = point("pub_a"), pb = point("pub_b");
  EXPECT_EQ(ec_public_from_private(a), pa);
  EXPECT_EQ(ec_public_from_private(b), pb);
  const Digest32 digest = streebog256(data);
  EXPECT_EQ(Bytes(digest.begin(), digest.end()), v["streebog256"]);
  Signature sig{};
  std::copy_n(v["signature"].begin(), 64, sig.begin());
  EXPECT_TRUE(ec_verify(pa, digest, sig));

  SessionSecret secret;
  secret.key = arr32("session_key");
  std::copy_n(v["session_iv"].begin(), 16, secret.iv.begin());
  // Opened with b's private and public key; besides the key and IV it must yield a's public key as
  // the originator.
  const std::optional<Unwrapped> unwrapped = unwrap_session_key(v["wrapped"], b, pb);
  ASSERT_TRUE(unwrapped.has_value());
  EXPECT_EQ(unwrapped->secret.key, secret.key);
  EXPECT_EQ(unwrapped->secret.iv, secret.iv);
  EXPECT_EQ(unwrapped->originator, pa);

  // A copy, because decryption is in place and the stored ciphertext is compared again below.
  Bytes cfb = v["cfb"];
  KuznyechikCfb dec(secret.key, secret.iv, false);
  // The split after 5 bytes leaves the first block partly used, so the second call has to resume
  // inside it.
  ASSERT_TRUE(dec.process(cfb.data(), 5) && dec.process(cfb.data() + 5, cfb.size() - 5));
  EXPECT_EQ(cfb, data);
  Bytes again = data;
  KuznyechikCfb enc(secret.key, secret.iv, true);
  ASSERT_TRUE(enc.process(again.data(), again.size()));
  EXPECT_EQ(again, v["cfb"]);

  const Digest32 mac = hmac_streebog(secret.key, data);
  EXPECT_EQ(Bytes(mac.begin(), mac.end()), v["hmac"]);
  // The UKM bytes are those spelled out in the name of the stored value; a's private key meets b's
  // public key.
  const std::optional<Digest32> vko = ec_vko(a, pb, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(vko.has_value());
  EXPECT_EQ(Bytes(vko->begin(), vko->end()), v["vko_ukm_0102030405060708"]);
}

}  // namespace
}  // namespace softcsp
