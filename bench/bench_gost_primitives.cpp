// The provider's GOST primitives beside their alternatives on the same random
// data (random, not constant bytes, which flatter table lookups):
//   Streebog-256 and Kuznyechik-CFB: the provider (nettle's Streebog, our own
//     Kuznyechik tables) against OpenSSL's GOST provider module;
//   signing and checking: the provider (nettle's GOST DSA) against the
//     provider's earlier arithmetic (our curve code for the point products,
//     OpenSSL's big numbers for the rest), against nettle's own GOST DSA
//     entry points, and against OpenSSL's GOST engine, all on TC26 256-bit B.
// Run with --benchmark_enable_random_interleaving=true and repetitions so the
// pairs alternate in one run (bench/compare_csp.sh does).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <nettle/bignum.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gostdsa.h>
#include <openssl/bn.h>
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <random>
#include <vector>

#include "csp/gost_crypto.h"
#include "csp/gost_curve.h"

namespace {

using softcsp::Bytes;

// Seeded with the length, so a given size has the same bytes in every run and for every
// implementation. Each output byte is the low 8 bits of one 64-bit draw.
Bytes random_data(size_t n) {
  Bytes out(n);
  std::mt19937_64 rng(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Makes the data for a size once and hands the same bytes to every benchmark that asks for it. The
// reference is good only until a call with a new size, which can move the cached entries; each
// benchmark here asks for just one size.
const Bytes& data_of(int64_t n) {
  static std::vector<std::pair<int64_t, Bytes>> cache;
  for (auto& [size, bytes] : cache)
    if (size == n) return bytes;
  cache.emplace_back(n, random_data(static_cast<size_t>(n)));
  return cache.back().second;
}

// Fetched once and kept for the life of the process. A failed fetch is remembered as null too,
// which the benchmarks test before their loops, and that test also keeps the first fetch out of
// the timing.
EVP_MD* module_md() {
  static EVP_MD* md = EVP_MD_fetch(softcsp::openssl_context(), "md_gost12_256", nullptr);
  return md;
}
EVP_CIPHER* module_cfb() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(softcsp::openssl_context(), "kuznyechik-cfb", nullptr);
  return c;
}

// ---- Streebog-256 ----

void BM_Streebog_Provider(benchmark::State& state) {
  const Bytes& data = data_of(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(softcsp::streebog256(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Streebog_GostModule(benchmark::State& state) {
  const Bytes& data = data_of(state.range(0));
  if (!module_md()) return state.SkipWithError("the GOST module did not load");
  uint8_t out[32];
  unsigned n = 0;
  for (auto _ : state) {
    // The one-shot call sets up and frees a digest context each time, so that cost is in the
    // figure, most visibly at 64 bytes.
    EVP_Digest(data.data(), data.size(), out, &n, module_md(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Streebog_Provider)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Streebog_GostModule)->Arg(64)->Arg(1 << 20);

// ---- Kuznyechik-CFB ----

const std::array<uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                      17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Key and IV are shared by the provider and the module, so both do the same work. The IV is one
// full 16-byte Kuznyechik block.
const std::array<uint8_t, 16> kIv = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Works on a private copy, because processing is in place and the cached data must stay as it was
// for the other benchmarks. The cipher object is built once, and restart() begins a new message on
// each pass.
void cfb_provider(benchmark::State& state, bool encrypt) {
  Bytes data = data_of(state.range(0));
  softcsp::KuznyechikCfb c(kKey, kIv, encrypt);
  for (auto _ : state) {
    c.restart();
    c.process(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void cfb_module(benchmark::State& state, bool encrypt) {
  Bytes data = data_of(state.range(0));
  if (!module_cfb()) return state.SkipWithError("the GOST module did not load");
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    // Key and IV are both given on every pass, so the module's key setup is part of its time,
    // while the provider's object gets its key before the loop.
    EVP_CipherInit_ex2(c, module_cfb(), kKey.data(), kIv.data(), encrypt ? 1 : 0, nullptr);
    // Input and output are the same buffer. CFB needs no padding, so the output is as long as the
    // input and no final call is made.
    EVP_CipherUpdate(c, data.data(), &n, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(data.data());
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_CfbEncrypt_Provider(benchmark::State& state) { cfb_provider(state, true); }
void BM_CfbEncrypt_GostModule(benchmark::State& state) { cfb_module(state, true); }
void BM_CfbDecrypt_Provider(benchmark::State& state) { cfb_provider(state, false); }
void BM_CfbDecrypt_GostModule(benchmark::State& state) { cfb_module(state, false); }
BENCHMARK(BM_CfbEncrypt_Provider)->Arg(1 << 20);
BENCHMARK(BM_CfbEncrypt_GostModule)->Arg(1 << 20);
BENCHMARK(BM_CfbDecrypt_Provider)->Arg(1 << 20);
BENCHMARK(BM_CfbDecrypt_GostModule)->Arg(1 << 20);

// ---- GOST R 34.10-2012 ----

struct Keys {
  // Private key, 32 bytes, most significant byte first, as the conversions in Earlier and
  // NettleKeys read it.
  softcsp::Scalar d{};
  // Public point: 32 bytes of x, then 32 of y, each least significant byte first, the opposite of
  // the private key.
  softcsp::Point q{};
  softcsp::Digest32 digest{};
  // 32 bytes of s, then 32 of r, each most significant byte first.
  softcsp::Signature sig{};
  Keys() {
    d = *softcsp::ec_generate_private();
    q = *softcsp::ec_public_from_private(d);
    // Random bytes stand in for a message digest; the signature code never sees a message.
    RAND_bytes(digest.data(), 32);
    sig = *softcsp::ec_sign(d, digest);
  }
};
// Generated on first use and then constant, so the provider, the earlier code and nettle all use
// one key, digest and signature. The engine makes a key of its own and shares only the digest.
const Keys& keys() {
  static const Keys k;
  return k;
}

void BM_Sign_Provider(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) benchmark::DoNotOptimize(softcsp::ec_sign(k.d, k.digest));
  state.SetItemsProcessed(state.iterations());
}

void BM_Verify_Provider(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state)
    if (!softcsp::ec_verify(k.q, k.digest, k.sig)) state.SkipWithError("check failed");
  state.SetItemsProcessed(state.iterations());
}

// The provider's earlier code: our curve code for k*G and z1*G + z2*Q,
// OpenSSL's big numbers for the scalar arithmetic and the point check.
struct Earlier {
  // The order of the base point, the modulus for all the scalar arithmetic below; not to be
  // confused with the public key, which is called pq here.
  BIGNUM* q = nullptr;
  // Used only to check that a public key lies on the curve; the point products go through softcsp.
  EC_GROUP* group = nullptr;
  Earlier() {
    BN_CTX* bn = BN_CTX_new();
    BIGNUM *p = nullptr, *a = nullptr, *b = nullptr, *gx = nullptr, *gy = nullptr;
    // The curve in short Weierstrass form, y^2 = x^3 + ax + b mod p. Here a is p - 3 (the last
    // digits go from 97 to 94), and the base point has x = 1.
    BN_hex2bn(&p, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97");
    BN_hex2bn(&a, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94");
    BN_hex2bn(&b, "A6");
    BN_hex2bn(&q, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893");
    BN_hex2bn(&gx, "1");
    BN_hex2bn(&gy, "8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14");
    group = EC_GROUP_new_curve_GFp(p, a, b, bn);
    EC_POINT* g = EC_POINT_new(group);
    EC_POINT_set_affine_coordinates(group, g, gx, gy, bn);
    // The last argument is the cofactor, 1: the base point generates the whole group.
    EC_GROUP_set_generator(group, g, q, BN_value_one());
    EC_POINT_free(g);
    // The group holds its own copies of these numbers. q is left out because e_of, sign and verify
    // go on using it.
    for (BIGNUM* x : {p, a, b, gx, gy}) BN_free(x);
    BN_CTX_free(bn);
  }
  // Reads the digest least significant byte first and reduces it mod q, replacing 0 by 1 as GOST R
  // 34.10-2012 requires, since verify has to invert the result. A digest with first byte 5 and the
  // rest zero gives 5; one equal to q reduces to 0 and so gives 1. The caller frees the number.
  BIGNUM* e_of(const softcsp::Digest32& digest, BN_CTX* bn) const {
    BIGNUM* e = BN_lebin2bn(digest.data(), 32, nullptr);
    BN_nnmod(e, e, q, bn);
    if (BN_is_zero(e)) BN_one(e);
    return e;
  }
  // Takes a random k, sets r to the x coordinate of k*G mod q, and s = r*d + k*e mod q. A zero r
  // or s would make the signature unusable, so either one starts again with a new k.
  bool sign(const softcsp::Scalar& d_bytes, const softcsp::Digest32& digest, softcsp::Signature* out) const {
    BN_CTX* bn = BN_CTX_new();
    BIGNUM *d = BN_bin2bn(d_bytes.data(), 32, nullptr), *e = e_of(digest, bn), *k = BN_new(), *r = BN_new(),
           *s = BN_new(), *t = BN_new();
    // Asks OpenSSL for its constant-time code paths where it has them, for the two secret numbers:
    // the private key and the one-time k.
    BN_set_flags(d, BN_FLG_CONSTTIME);
    BN_set_flags(k, BN_FLG_CONSTTIME);
    softcsp::Scalar kb{};
    bool ok = false;
    do {
      BN_priv_rand_range(k, q);
      // Padded to the full 32 bytes, since the curve code takes a fixed-size scalar and a small k
      // would otherwise come out shorter.
      BN_bn2binpad(k, kb.data(), 32);
      const std::optional<softcsp::Point> c = softcsp::curve_base_mul(kb);
      // In a do-while loop, continue goes to the condition; ok is still false at this point, so
      // another k is drawn.
      if (!c) continue;
      // Point coordinates are least significant byte first, unlike scalars and signatures.
      BIGNUM* x = BN_lebin2bn(c->data(), 32, nullptr);
      BN_nnmod(r, x, q, bn);
      BN_free(x);
      BN_mod_mul(s, r, d, q, bn);
      BN_mod_mul(t, k, e, q, bn);
      BN_mod_add(s, s, t, q, bn);
      ok = !BN_is_zero(r) && !BN_is_zero(s);
    } while (!ok);
    BN_bn2binpad(s, out->data(), 32);
    BN_bn2binpad(r, out->data() + 32, 32);
    // Wiped as they are freed, because d and k are secret, and either k or the intermediate values
    // would give d away to whoever holds the signature.
    for (BIGNUM* v : {d, e, k, r, s, t}) BN_clear_free(v);
    BN_CTX_free(bn);
    return ok;
  }
  // Computes v = 1/e, z1 = s*v and z2 = -r*v mod q, then accepts when the x coordinate of z1*G +
  // z2*Q mod q equals r. This works because z1 + z2*d = (s - r*d)/e = k. With small numbers, q =
  // 11, d = 3, e = 2, k = 5, r = 2: s = 6 + 10 = 5, v = 6, z1 = 8, z2 = 9*6 = 10, and 8 + 10*3 =
  // 38 = 5, which is k again.
  bool verify(const softcsp::Point& pq, const softcsp::Digest32& digest, const softcsp::Signature& sig) const {
    BN_CTX* bn = BN_CTX_new();
    BIGNUM *x = BN_lebin2bn(pq.data(), 32, nullptr), *y = BN_lebin2bn(pq.data() + 32, 32, nullptr);
    EC_POINT* pt = EC_POINT_new(group);
    // The point is checked before any multiplication; if it is not on the curve, the block below
    // is skipped and the result is false.
    bool ok = EC_POINT_set_affine_coordinates(group, pt, x, y, bn) == 1 && EC_POINT_is_on_curve(group, pt, bn) == 1;
    BIGNUM *s = BN_bin2bn(sig.data(), 32, nullptr), *r = BN_bin2bn(sig.data() + 32, 32, nullptr), *e = e_of(digest, bn),
           *v = BN_new(), *z1 = BN_new(), *z2 = BN_new(), *rr = BN_new();
    if (ok) {
      BN_mod_inverse(v, e, q, bn);
      BN_mod_mul(z1, s, v, q, bn);
      // q - r is -r mod q, kept non-negative so that it can be written out as plain bytes later.
      BN_sub(z2, q, r);
      BN_mod_mul(z2, z2, v, q, bn);
      softcsp::Scalar z1b{}, z2b{};
      BN_bn2binpad(z1, z1b.data(), 32);
      BN_bn2binpad(z2, z2b.data(), 32);
      const std::optional<softcsp::Point> c = softcsp::curve_double_mul(z1b, z2b, pq);
      // No value means the product gave no usable point, which counts as a failed check.
      ok = c.has_value();
      if (ok) {
        BIGNUM* cx = BN_lebin2bn(c->data(), 32, nullptr);
        BN_nnmod(rr, cx, q, bn);
        BN_free(cx);
        ok = BN_cmp(rr, r) == 0;
      }
    }
    for (BIGNUM* w : {x, y, s, r, e, v, z1, z2, rr}) BN_free(w);
    EC_POINT_free(pt);
    BN_CTX_free(bn);
    return ok;
  }
};
const Earlier& earlier() {
  static const Earlier e;
  return e;
}

void BM_Sign_Earlier(benchmark::State& state) {
  const Keys& k = keys();
  softcsp::Signature sig{};
  for (auto _ : state) earlier().sign(k.d, k.digest, &sig);
  // Checks only the last signature, after the loop, so that a broken sign is noticed without its
  // check being timed.
  if (!earlier().verify(k.q, k.digest, sig)) state.SkipWithError("the earlier code signed wrongly");
  state.SetItemsProcessed(state.iterations());
}

void BM_Verify_Earlier(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state)
    if (!earlier().verify(k.q, k.digest, k.sig)) state.SkipWithError("check failed");
  state.SetItemsProcessed(state.iterations());
}

// nettle's own entry points (GMP numbers in and out).
void nettle_random(void*, size_t n, uint8_t* out) { RAND_priv_bytes(out, static_cast<int>(n)); }

// The shared key pair from keys() converted to nettle's own types, once per benchmark that holds a
// static copy.
struct NettleKeys {
  ecc_scalar d;
  ecc_point q;
  NettleKeys() {
    const Keys& k = keys();
    ecc_scalar_init(&d, nettle_get_gost_gc256b());
    ecc_point_init(&q, nettle_get_gost_gc256b());
    mpz_t z, x, y;
    mpz_inits(z, x, y, nullptr);
    // The third argument of mpz_import is the byte order: 1 for the most significant byte first,
    // as in the private key, and -1 for the least significant first, as in the coordinates.
    mpz_import(z, 32, 1, 1, 0, 0, k.d.data());
    mpz_import(x, 32, -1, 1, 0, 0, k.q.data());
    mpz_import(y, 32, -1, 1, 0, 0, k.q.data() + 32);
    ecc_scalar_set(&d, z);
    ecc_point_set(&q, x, y);
    mpz_clears(z, x, y, nullptr);
  }
};

void BM_Sign_NettleEntryPoints(benchmark::State& state) {
  static NettleKeys nk;
  dsa_signature sig;
  dsa_signature_init(&sig);
  // The callback supplies the randomness for each signature. The result stays as GMP numbers in
  // sig, so no conversion to bytes is timed.
  for (auto _ : state) gostdsa_sign(&nk.d, nullptr, nettle_random, 32, keys().digest.data(), &sig);
  dsa_signature_clear(&sig);
  state.SetItemsProcessed(state.iterations());
}

void BM_Verify_NettleEntryPoints(benchmark::State& state) {
  static NettleKeys nk;
  const Keys& k = keys();
  dsa_signature sig;
  dsa_signature_init(&sig);
  // s is the first half of the stored signature and r the second. Both are converted before the
  // loop, leaving only the check itself in the time.
  mpz_import(sig.s, 32, 1, 1, 0, 0, k.sig.data());
  mpz_import(sig.r, 32, 1, 1, 0, 0, k.sig.data() + 32);
  for (auto _ : state)
    if (!gostdsa_verify(&nk.q, 32, k.digest.data(), &sig)) state.SkipWithError("check failed");
  dsa_signature_clear(&sig);
  state.SetItemsProcessed(state.iterations());
}

// OpenSSL's GOST engine on a key of the same curve (parameter set B).
struct EngineKey {
  ENGINE* engine = nullptr;
  // Remains null if the engine is missing or any step of key generation fails; both engine
  // benchmarks test it first.
  EVP_PKEY* key = nullptr;
  EngineKey() {
    ENGINE_load_builtin_engines();
    engine = ENGINE_by_id("gost");
    // The engine is also made the process default, because the key's methods are looked up through
    // the defaults.
    if (!engine || !ENGINE_init(engine) || !ENGINE_set_default(engine, ENGINE_METHOD_ALL)) return;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(NID_id_GostR3410_2012_256, engine);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "B") > 0)
      EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
};
EngineKey& engine_key() {
  // Allocated and never freed, so one engine and key serve both benchmarks and no destructor runs
  // at process exit, when OpenSSL does its own cleanup.
  static EngineKey* k = new EngineKey;
  return *k;
}

void BM_Sign_GostEngine(benchmark::State& state) {
  EngineKey& k = engine_key();
  if (!k.key) return state.SkipWithError("the GOST engine did not load");
  uint8_t sig[64];
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, k.engine);
  if (!ctx || EVP_PKEY_sign_init(ctx) != 1) return state.SkipWithError("engine signing failed");
  for (auto _ : state) {
    // On entry the room in sig, on return the length written, so it is set again for each
    // signature.
    size_t len = sizeof sig;
    if (EVP_PKEY_sign(ctx, sig, &len, keys().digest.data(), 32) != 1) state.SkipWithError("engine signing failed");
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}

void BM_Verify_GostEngine(benchmark::State& state) {
  EngineKey& k = engine_key();
  if (!k.key) return state.SkipWithError("the GOST engine did not load");
  uint8_t sig[64];
  size_t len = sizeof sig;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.key, k.engine);
  // Signs once with the engine's own key, since the signature in keys() belongs to another one,
  // then turns the same context over to checking.
  if (!ctx || EVP_PKEY_sign_init(ctx) != 1 || EVP_PKEY_sign(ctx, sig, &len, keys().digest.data(), 32) != 1 ||
      EVP_PKEY_verify_init(ctx) != 1)
    return state.SkipWithError("engine signing failed");
  for (auto _ : state)
    if (EVP_PKEY_verify(ctx, sig, len, keys().digest.data(), 32) != 1) state.SkipWithError("engine check failed");
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}

// Without random interleaving the benchmarks run in this order, which puts the four signers side
// by side and then the four checkers.
BENCHMARK(BM_Sign_Provider);
BENCHMARK(BM_Sign_Earlier);
BENCHMARK(BM_Sign_NettleEntryPoints);
BENCHMARK(BM_Sign_GostEngine);
BENCHMARK(BM_Verify_Provider);
BENCHMARK(BM_Verify_Earlier);
BENCHMARK(BM_Verify_NettleEntryPoints);
BENCHMARK(BM_Verify_GostEngine);

}  // namespace

BENCHMARK_MAIN();
