/*
 * Provides Streebog-256 hashing and HMAC, Kuznyechik-CFB streaming, and GOST R 34.10-2012 key
 * generation, signing, verification and key agreement on one fixed 256-bit curve. All of it
 * depends on a process-wide OpenSSL context and curve group, built on first use; the hash, cipher
 * and key operations test crypto_available() first and refuse to run without it. Private scalars
 * and signature halves are big-endian, while point coordinates and digests taken as numbers are
 * little-endian, so most helpers come in both byte orders. Signing runs through curve_sign and
 * verification through nettle, and both take the digest from digest_reduced so that they agree on
 * e.
 */
#include "csp/gost_crypto.h"

#include "csp/gost_curve.h"
#include "csp/kuznyechik.h"

#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/gostdsa.h>
#include <nettle/hmac.h>
#include <nettle/streebog.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace softcsp {
namespace {

// TC26 256-bit parameter set B (the same curve as CryptoPro A), cofactor 1.
constexpr const char* kP = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD97";
// This is p - 3 (FD97 - FD94 = 3), in other words a = -3 modulo p.
constexpr const char* kA = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94";
constexpr const char* kB = "A6";
// q lies less than 2^128 below 2^256, so a random 256-bit value is almost always below it. kQLimbs
// holds the same number and must change together with it.
constexpr const char* kQ = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893";
constexpr const char* kGx = "1";
constexpr const char* kGy = "8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14";

// Only ok says that the whole setup succeeded. After a partial failure some pointers may be set
// and others null, so group and q may be used only once ok has been seen true.
struct Library {
  OSSL_LIB_CTX* ctx = nullptr;
  OSSL_PROVIDER* gost = nullptr;
  OSSL_PROVIDER* base = nullptr;
  EC_GROUP* group = nullptr;
  BIGNUM* q = nullptr;
  bool ok = false;
};

// Built once and kept for the life of the process: provider modules are
// never unloaded while keys or hashes may still refer to them.
Library& library() {
  // The initialiser of a function-local static runs once even when threads race to it. A failed
  // setup is kept as well: later calls get the same object with ok still false and do not try
  // again.
  static Library* lib = [] {
    auto* l = new Library;
    l->ctx = OSSL_LIB_CTX_new();
    if (!l->ctx) return l;
    std::string dir = gost_module_dir();
    // The search path must be set before the loads below, because gostprov is looked up in this
    // directory.
    OSSL_PROVIDER_set_default_search_path(l->ctx, dir.c_str());
    l->gost = OSSL_PROVIDER_load(l->ctx, "gostprov");
    // Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so
    // it has to be loaded by name next to gostprov.
    l->base = OSSL_PROVIDER_load(l->ctx, "default");
    if (!l->gost || !l->base) return l;
    BN_CTX* bn = BN_CTX_new_ex(l->ctx);
    BIGNUM *p = nullptr, *a = nullptr, *b = nullptr, *gx = nullptr, *gy = nullptr;
    // BN_hex2bn allocates the number when the pointer passed in is null, so each of these must
    // start as nullptr.
    BN_hex2bn(&p, kP);
    BN_hex2bn(&a, kA);
    BN_hex2bn(&b, kB);
    BN_hex2bn(&l->q, kQ);
    BN_hex2bn(&gx, kGx);
    BN_hex2bn(&gy, kGy);
    if (bn && p && a && b && l->q && gx && gy) {
      l->group = EC_GROUP_new_curve_GFp(p, a, b, bn);
      if (l->group) {
        EC_POINT* g = EC_POINT_new(l->group);
        BIGNUM* one = BN_new();
        if (g && one && BN_one(one) && EC_POINT_set_affine_coordinates(l->group, g, gx, gy, bn) &&
            EC_GROUP_set_generator(l->group, g, l->q, one) != 0) {
          l->ok = true;
        }
        // The group keeps its own copies of the generator, order and cofactor, so the temporaries
        // can go. l->q stays, since range checks and modular products use it later.
        EC_POINT_free(g);
        BN_free(one);
      }
    }
    BN_free(p);
    BN_free(a);
    BN_free(b);
    BN_free(gx);
    BN_free(gy);
    BN_CTX_free(bn);
    return l;
  }();
  return *lib;
}

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  // Clears the number before freeing it, because these pointers also carry private scalars.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;

BnPtr bn_new() { return BnPtr(BN_new()); }

// Little-endian 32 bytes <-> BIGNUM.
BnPtr bn_from_le(const uint8_t* p, size_t n) { return BnPtr(BN_lebin2bn(p, static_cast<int>(n), nullptr)); }
BnPtr bn_from_be(const uint8_t* p, size_t n) { return BnPtr(BN_bin2bn(p, static_cast<int>(n), nullptr)); }

// Decodes x then y, 32 little-endian bytes each, and gives null unless they form a finite point on
// the curve. Callers must have checked crypto_available(), as the group is used unchecked.
PointPtr point_from(const Point& q, BN_CTX* bn) {
  Library& l = library();
  BnPtr x = bn_from_le(q.data(), 32), y = bn_from_le(q.data() + 32, 32);
  PointPtr pt(EC_POINT_new(l.group));
  if (!x || !y || !pt) return nullptr;
  if (EC_POINT_set_affine_coordinates(l.group, pt.get(), x.get(), y.get(), bn) != 1) return nullptr;
  if (EC_POINT_is_at_infinity(l.group, pt.get()) || EC_POINT_is_on_curve(l.group, pt.get(), bn) != 1) return nullptr;
  return pt;
}

std::optional<Point> point_to(const EC_POINT* pt, BN_CTX* bn) {
  Library& l = library();
  if (EC_POINT_is_at_infinity(l.group, pt)) return std::nullopt;
  BnPtr x = bn_new(), y = bn_new();
  if (!x || !y || EC_POINT_get_affine_coordinates(l.group, pt, x.get(), y.get(), bn) != 1) return std::nullopt;
  // The padded export fills small coordinates with zero bytes at the high end, so each takes
  // exactly 32 bytes and y starts at offset 32.
  Point out{};
  if (BN_bn2lebinpad(x.get(), out.data(), 32) != 32 || BN_bn2lebinpad(y.get(), out.data() + 32, 32) != 32)
    return std::nullopt;
  return out;
}

// Numbers modulo q as nettle's limbs, least significant first.
static_assert(sizeof(mp_limb_t) == 8, "64-bit limbs");
using Limbs = std::array<mp_limb_t, 4>;
constexpr Limbs kQLimbs = {0x45841B09B761B893ull, 0x6C611070995AD100ull, 0xFFFFFFFFFFFFFFFFull,
                           0xFFFFFFFFFFFFFFFFull};

Limbs limbs_from_be(const uint8_t* p) {
  Limbs out{};
  // Byte 31 is the least significant and lands in limb 0 at shift 0; byte 0 lands in limb 3 at
  // shift 56.
  for (int i = 0; i < 32; ++i) out[static_cast<size_t>(i / 8)] |= static_cast<mp_limb_t>(p[31 - i]) << (8 * (i % 8));
  return out;
}
Limbs limbs_from_le(const uint8_t* p) {
  Limbs out{};
  for (int i = 0; i < 32; ++i) out[static_cast<size_t>(i / 8)] |= static_cast<mp_limb_t>(p[i]) << (8 * (i % 8));
  return out;
}
void limbs_to_le(const Limbs& v, uint8_t* p) {
  for (int i = 0; i < 32; ++i) p[i] = static_cast<uint8_t>(v[static_cast<size_t>(i / 8)] >> (8 * (i % 8)));
}
// v - q with its borrow (1 when v < q); no branch on the value.
mp_limb_t limbs_sub_q(const Limbs& v, Limbs* out) {
  mp_limb_t borrow = 0;
  for (size_t i = 0; i < 4; ++i) {
    // A negative difference wraps in 128 bits and sets the whole upper half, so its lowest bit is
    // the borrow. For example, 0 - 1 gives all ones and a borrow of 1. A null out asks for the
    // borrow alone.
    const unsigned __int128 t = static_cast<unsigned __int128>(v[i]) - kQLimbs[i] - borrow;
    if (out) (*out)[i] = static_cast<mp_limb_t>(t);
    borrow = static_cast<mp_limb_t>(t >> 64) & 1;
  }
  return borrow;
}
bool limbs_zero(const Limbs& v) { return (v[0] | v[1] | v[2] | v[3]) == 0; }
// 1 <= v <= q - 1, without branching on the value's bits.
bool limbs_in_range(const Limbs& v) {
  const mp_limb_t below_q = limbs_sub_q(v, nullptr);
  const mp_limb_t any = v[0] | v[1] | v[2] | v[3];
  // Both conditions are needed: v = 0 gives a borrow but has no bits set, while v = q has bits set
  // but gives no borrow.
  return (below_q & static_cast<mp_limb_t>(any != 0)) != 0;
}
// The digest as the signature's number e: little-endian, reduced mod q, 0
// taken as 1, handed to nettle already reduced (2^256 < 2q: one subtraction).
Digest32 digest_reduced(const Digest32& digest) {
  Limbs e = limbs_from_le(digest.data()), reduced{};
  // No borrow means e >= q, so the difference is the residue. A digest equal to q becomes 0 here
  // and then 1 on the next line.
  if (limbs_sub_q(e, &reduced) == 0) e = reduced;
  if (limbs_zero(e)) e[0] = 1;
  Digest32 out{};
  limbs_to_le(e, out.data());
  return out;
}

// Owns a GMP integer. Copying is disabled because two objects holding the same limbs would both
// clear them.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};
struct NettlePoint {
  ecc_point p;
  explicit NettlePoint(const ecc_curve* c) { ecc_point_init(&p, c); }
  ~NettlePoint() { ecc_point_clear(&p); }
  NettlePoint(const NettlePoint&) = delete;
  NettlePoint& operator=(const NettlePoint&) = delete;
};

// Reads library().q, so the caller must have checked crypto_available() first.
bool scalar_in_range(const BIGNUM* d) { return !BN_is_zero(d) && !BN_is_negative(d) && BN_cmp(d, library().q) < 0; }

}  // namespace

std::string gost_module_dir() {
  // An environment variable that is set but empty counts as unset. library() reads the directory
  // once, so changing it after first use does not reload the providers.
  if (const char* env = std::getenv("PELMORA_GOST_MODULE_DIR"); env && *env) return env;
  return "/usr/lib/x86_64-linux-gnu/ossl-modules";
}

bool crypto_available() { return library().ok; }

// Can be non-null even when crypto_available() is false, since the context is created before the
// providers and the curve.
OSSL_LIB_CTX* openssl_context() { return library().ctx; }

bool random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return true;
  return RAND_bytes_ex(library().ctx, out.data(), out.size(), 256) == 1;
}

// ---- Streebog ----

StreebogHash::StreebogHash() {
  // A null ctx_ marks an unusable object, and update() and final() then return false.
  if (!crypto_available()) return;
  ctx_ = std::make_unique<streebog512_ctx>();
  streebog256_init(ctx_.get());
}

StreebogHash::~StreebogHash() {
  if (ctx_) OPENSSL_cleanse(ctx_.get(), sizeof *ctx_);
}

StreebogHash::StreebogHash(const StreebogHash& other) {
  // Copies the running state, so a shared prefix can be hashed once and then continued in separate
  // directions.
  if (other.ctx_) ctx_ = std::make_unique<streebog512_ctx>(*other.ctx_);
}

bool StreebogHash::update(std::span<const uint8_t> data) {
  if (!ctx_) return false;
  if (!data.empty()) streebog256_update(ctx_.get(), data.size(), data.data());
  return true;
}

bool StreebogHash::final(Digest32& out) {
  if (!ctx_) return false;
  // nettle resets the context after writing the digest, so the object is ready for a new message.
  streebog256_digest(ctx_.get(), out.size(), out.data());
  return true;
}

Digest32 streebog256(std::span<const uint8_t> data) {
  Digest32 out{};
  StreebogHash h;
  h.update(data);
  h.final(out);
  return out;
}

// ---- HMAC ----

HmacStreebog::HmacStreebog(std::span<const uint8_t> key) {
  if (!crypto_available()) return;
  ctx_ = std::make_unique<hmac_streebog512_ctx>();
  hmac_streebog256_set_key(ctx_.get(), key.size(), key.data());
}

HmacStreebog::~HmacStreebog() {
  if (ctx_) OPENSSL_cleanse(ctx_.get(), sizeof *ctx_);
}

HmacStreebog::HmacStreebog(const HmacStreebog& other) {
  // The copy carries the prepared key state along with the data absorbed so far, so the key is not
  // needed again.
  if (other.ctx_) ctx_ = std::make_unique<hmac_streebog512_ctx>(*other.ctx_);
}

bool HmacStreebog::update(std::span<const uint8_t> data) {
  if (!ctx_) return false;
  if (!data.empty()) hmac_streebog256_update(ctx_.get(), data.size(), data.data());
  return true;
}

bool HmacStreebog::final(Digest32& out) {
  if (!ctx_) return false;
  // The reset done here by nettle keeps the key, so the next update() starts a new message under
  // the same key.
  hmac_streebog256_digest(ctx_.get(), out.size(), out.data());
  return true;
}

Digest32 hmac_streebog(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Digest32 out{};
  HmacStreebog h(key);
  h.update(data);
  h.final(out);
  return out;
}

// ---- Kuznyechik-CFB ----

KuznyechikCfb::KuznyechikCfb(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& iv, bool encrypt)
    : iv_(iv), encrypt_(encrypt) {
  if (!crypto_available()) return;
  // The IV is also kept in iv_, because restart() needs the starting value after the stream has
  // moved on.
  ctx_ = std::make_unique<KuznyechikCfbStream>(key, iv);
}

KuznyechikCfb::~KuznyechikCfb() = default;

bool KuznyechikCfb::restart() {
  if (!ctx_) return false;
  ctx_->reset(iv_);
  return true;
}

bool KuznyechikCfb::process(uint8_t* data, size_t len) {
  if (!ctx_) return false;
  // The data is transformed in place, and the direction is fixed at construction.
  if (encrypt_)
    ctx_->encrypt(data, len);
  else
    ctx_->decrypt(data, len);
  return true;
}

// ---- GOST R 34.10-2012 ----

std::optional<Scalar> ec_generate_private() {
  if (!crypto_available()) return std::nullopt;
  BnCtxPtr bn(BN_CTX_new_ex(library().ctx));
  BnPtr d = bn_new();
  if (!bn || !d) return std::nullopt;
  do {
    // The range call yields 0 to q - 1, so the loop only has to reject zero.
    if (BN_priv_rand_range_ex(d.get(), library().q, 256, bn.get()) != 1) return std::nullopt;
  } while (BN_is_zero(d.get()));
  Scalar out{};
  // Pads with leading zeros to 32 bytes; without that, a small d would shift its digits within the
  // scalar.
  if (BN_bn2binpad(d.get(), out.data(), 32) != 32) return std::nullopt;
  return out;
}

std::optional<Point> ec_public_from_private(const Scalar& d_bytes) {
  if (!crypto_available()) return std::nullopt;
  BnPtr d = bn_from_be(d_bytes.data(), d_bytes.size());
  if (!d || !scalar_in_range(d.get())) return std::nullopt;
  return curve_base_mul(d_bytes);
}

bool ec_point_valid(const Point& p) {
  if (!crypto_available()) return false;
  BnCtxPtr bn(BN_CTX_new_ex(library().ctx));
  return bn && point_from(p, bn.get()) != nullptr;
}

std::optional<Signature> ec_sign(const Scalar& d_bytes, const Digest32& digest) {
  if (!crypto_available()) return std::nullopt;
  // Uses the limb check instead of scalar_in_range so that the private key is tested without
  // branching on its bits.
  if (!limbs_in_range(limbs_from_be(d_bytes.data()))) return std::nullopt;
  // e as a big-endian number below q (never 0).
  const Digest32 e_le = digest_reduced(digest);
  Scalar e{};
  std::reverse_copy(e_le.begin(), e_le.end(), e.begin());
  Scalar k{};
  // The destructor wipes the nonce on every way out of the function. Anyone who learns k for a
  // signature can compute the private key from it.
  struct Wipe {
    Scalar& k;
    ~Wipe() { OPENSSL_cleanse(k.data(), k.size()); }
  } wipe{k};
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The nonce k, uniform in [1, q-1] by rejection.
    if (RAND_priv_bytes_ex(library().ctx, k.data(), k.size(), 256) != 1) return std::nullopt;
    // A draw falls outside the range with a chance below one in 2^128. The attempt limit also
    // covers curve_sign returning no signature, which leads to a fresh nonce.
    if (!limbs_in_range(limbs_from_be(k.data()))) continue;
    // Our own constant-time code (nettle's GOST DSA gives the same bytes for
    // the same nonce and is its test oracle; ours signs about 1.4x faster).
    if (std::optional<Signature> sig = curve_sign(d_bytes, k, e)) return sig;
  }
  return std::nullopt;
}

bool ec_verify(const Point& q_bytes, const Digest32& digest, const Signature& sig) {
  if (!crypto_available()) return false;
  const ecc_curve* curve = nettle_get_gost_gc256b();
  // The signature holds s in its first 32 bytes and r in the last 32, both big-endian.
  const Limbs s = limbs_from_be(sig.data()), r = limbs_from_be(sig.data() + 32);
  if (!limbs_in_range(r) || !limbs_in_range(s)) return false;
  // The key must be a point of the curve: nettle checks it when it is set.
  Mpz x, y;
  // Order -1 with one-byte words reads the 32 bytes as least significant first, matching the Point
  // layout.
  mpz_import(x.v, 32, -1, 1, 0, 0, q_bytes.data());
  mpz_import(y.v, 32, -1, 1, 0, 0, q_bytes.data() + 32);
  NettlePoint pub(curve);
  if (!ecc_point_set(&pub.p, x.v, y.v)) return false;
  const Digest32 e = digest_reduced(digest);
  // nettle states its scratch need in limbs, not bytes, hence the element type.
  std::vector<mp_limb_t> scratch(static_cast<size_t>(ecc_gostdsa_verify_itch(curve)));
  return ecc_gostdsa_verify(curve, pub.p.p, e.size(), e.data(), r.data(), s.data(), scratch.data()) == 1;
}

std::optional<Digest32> ec_vko(const Scalar& d_bytes, const Point& q_bytes, const std::array<uint8_t, 8>& ukm) {
  if (!crypto_available()) return std::nullopt;
  Library& l = library();
  BnCtxPtr bn(BN_CTX_new_ex(l.ctx));
  if (!bn) return std::nullopt;
  PointPtr q = point_from(q_bytes, bn.get());
  BnPtr d = bn_from_be(d_bytes.data(), d_bytes.size());
  BnPtr u = bn_from_le(ukm.data(), ukm.size());
  BnPtr m = bn_new();
  PointPtr k(EC_POINT_new(l.group));
  // The null tests come first because scalar_in_range dereferences d.
  if (!q || !d || !u || !m || !k || !scalar_in_range(d.get())) return std::nullopt;
  // A zero UKM would make m zero and K the point at infinity, so it is taken as 1. The UKM is
  // little-endian: bytes 02 00 00 00 00 00 00 00 mean 2.
  if (BN_is_zero(u.get())) BN_one(u.get());
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  // K = (UKM * d mod q) * Q; the cofactor of this curve is 1.
  if (BN_mod_mul(m.get(), d.get(), u.get(), l.q, bn.get()) != 1) return std::nullopt;
  // m needs the same care as d: whoever knows m and the UKM can divide modulo q and get d.
  BN_set_flags(m.get(), BN_FLG_CONSTTIME);
  if (EC_POINT_mul(l.group, k.get(), nullptr, q.get(), m.get(), bn.get()) != 1) return std::nullopt;
  std::optional<Point> kp = point_to(k.get(), bn.get());
  if (!kp) return std::nullopt;
  // The shared key is the hash of K's x and y, 64 little-endian bytes. The raw point is wiped
  // straight after.
  Digest32 out = streebog256(*kp);
  OPENSSL_cleanse(kp->data(), kp->size());
  return out;
}

Bytes public_blob(const Point& q) {
  Bytes out(2 + q.size());
  out[0] = 0x04;
  // 0x40 is 64, the number of coordinate bytes that follow, which makes the blob 66 bytes long.
  out[1] = 0x40;
  std::copy(q.begin(), q.end(), out.begin() + 2);
  return out;
}

std::optional<Point> parse_public_blob(std::span<const uint8_t> blob) {
  // The size is tested first, so the two header bytes are read only when they exist.
  if (blob.size() != 66 || blob[0] != 0x04 || blob[1] != 0x40) return std::nullopt;
  Point q{};
  std::copy(blob.begin() + 2, blob.end(), q.begin());
  if (!ec_point_valid(q)) return std::nullopt;
  return q;
}

KeyId key_identifier(const Point& q) {
  Bytes blob = public_blob(q);
  KeyId id = streebog256(blob);
  // Clearing the top bit and avoiding a zero first byte keeps the id positive, with no leading
  // zero byte, when read as a signed big-endian integer. A first byte of 0xFF becomes 0x7F, and
  // 0x80 becomes 0x00 and then 0x01.
  id[0] &= 0x7F;
  if (id[0] == 0) id[0] = 0x01;
  return id;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<Bytes> from_hex(std::string_view text) {
  // Odd lengths are refused, which also makes text[i + 1] below valid. Empty text gives an empty
  // result, not a failure.
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The shift binds tighter than the or: "3F" gives 3 << 4 | 15 = 63.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace softcsp
