#include "csp/gost_crypto.h"

#include "csp/gost_curve.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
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
constexpr const char* kA = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFD94";
constexpr const char* kB = "A6";
constexpr const char* kQ = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF6C611070995AD10045841B09B761B893";
constexpr const char* kGx = "1";
constexpr const char* kGy = "8D91E471E0989CDA27DF505A453F2B7635294F2DDF23E3B122ACC99C9E9F1E14";

struct Library {
  OSSL_LIB_CTX* ctx = nullptr;
  OSSL_PROVIDER* gost = nullptr;
  OSSL_PROVIDER* base = nullptr;
  EVP_MD* streebog = nullptr;
  EVP_MAC* hmac = nullptr;
  EVP_CIPHER* cfb = nullptr;
  EC_GROUP* group = nullptr;
  BIGNUM* q = nullptr;
  bool ok = false;
};

// Built once and kept for the life of the process: provider modules are
// never unloaded while keys or hashes may still refer to them.
Library& library() {
  static Library* lib = [] {
    auto* l = new Library;
    l->ctx = OSSL_LIB_CTX_new();
    if (!l->ctx) return l;
    std::string dir = gost_module_dir();
    OSSL_PROVIDER_set_default_search_path(l->ctx, dir.c_str());
    l->gost = OSSL_PROVIDER_load(l->ctx, "gostprov");
    l->base = OSSL_PROVIDER_load(l->ctx, "default");
    if (!l->gost || !l->base) return l;
    l->streebog = EVP_MD_fetch(l->ctx, "md_gost12_256", nullptr);
    l->hmac = EVP_MAC_fetch(l->ctx, "HMAC", nullptr);
    l->cfb = EVP_CIPHER_fetch(l->ctx, "kuznyechik-cfb", nullptr);
    BN_CTX* bn = BN_CTX_new_ex(l->ctx);
    BIGNUM *p = nullptr, *a = nullptr, *b = nullptr, *gx = nullptr, *gy = nullptr;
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
          l->ok = l->streebog && l->hmac && l->cfb;
        }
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
  Point out{};
  if (BN_bn2lebinpad(x.get(), out.data(), 32) != 32 || BN_bn2lebinpad(y.get(), out.data() + 32, 32) != 32)
    return std::nullopt;
  return out;
}

// The digest as the signature's number e: little-endian, reduced mod q,
// 0 taken as 1 (as the GOST engine reads it).
BnPtr digest_number(const Digest32& digest, BN_CTX* bn) {
  BnPtr e = bn_from_le(digest.data(), digest.size());
  if (!e || BN_nnmod(e.get(), e.get(), library().q, bn) != 1) return nullptr;
  if (BN_is_zero(e.get())) BN_one(e.get());
  return e;
}

bool scalar_in_range(const BIGNUM* d) { return !BN_is_zero(d) && !BN_is_negative(d) && BN_cmp(d, library().q) < 0; }

}  // namespace

std::string gost_module_dir() {
  if (const char* env = std::getenv("PELMORA_GOST_MODULE_DIR"); env && *env) return env;
  return "/usr/lib/x86_64-linux-gnu/ossl-modules";
}

bool crypto_available() { return library().ok; }

bool random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return true;
  return RAND_bytes_ex(library().ctx, out.data(), out.size(), 256) == 1;
}

// ---- Streebog ----

StreebogHash::StreebogHash() {
  if (!crypto_available()) return;
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ && EVP_DigestInit_ex2(ctx_, library().streebog, nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

StreebogHash::~StreebogHash() { EVP_MD_CTX_free(ctx_); }

StreebogHash::StreebogHash(const StreebogHash& other) {
  if (!other.ctx_) return;
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ && EVP_MD_CTX_copy_ex(ctx_, other.ctx_) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

bool StreebogHash::update(std::span<const uint8_t> data) {
  return ctx_ && (data.empty() || EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1);
}

bool StreebogHash::final(Digest32& out) {
  unsigned n = 0;
  return ctx_ && EVP_DigestFinal_ex(ctx_, out.data(), &n) == 1 && n == out.size();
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
  ctx_ = EVP_MAC_CTX_new(library().hmac);
  if (!ctx_) return;
  char digest_name[] = "md_gost12_256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx_, key.data(), key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

HmacStreebog::~HmacStreebog() { EVP_MAC_CTX_free(ctx_); }

HmacStreebog::HmacStreebog(const HmacStreebog& other) {
  if (other.ctx_) ctx_ = EVP_MAC_CTX_dup(other.ctx_);
}

bool HmacStreebog::update(std::span<const uint8_t> data) {
  return ctx_ && (data.empty() || EVP_MAC_update(ctx_, data.data(), data.size()) == 1);
}

bool HmacStreebog::final(Digest32& out) {
  size_t n = 0;
  return ctx_ && EVP_MAC_final(ctx_, out.data(), &n, out.size()) == 1 && n == out.size();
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
    : key_(key), iv_(iv), encrypt_(encrypt) {
  if (!crypto_available()) return;
  ctx_ = EVP_CIPHER_CTX_new();
  if (ctx_ && !restart()) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

KuznyechikCfb::~KuznyechikCfb() {
  EVP_CIPHER_CTX_free(ctx_);
  OPENSSL_cleanse(key_.data(), key_.size());
}

bool KuznyechikCfb::restart() {
  return ctx_ && EVP_CipherInit_ex2(ctx_, library().cfb, key_.data(), iv_.data(), encrypt_ ? 1 : 0, nullptr) == 1;
}

bool KuznyechikCfb::process(uint8_t* data, size_t len) {
  if (!ctx_) return false;
  // EVP takes int lengths: feed large buffers in slices.
  while (len > 0) {
    int piece = static_cast<int>(std::min<size_t>(len, 1u << 30));
    int out = 0;
    if (EVP_CipherUpdate(ctx_, data, &out, data, piece) != 1 || out != piece) return false;
    data += piece;
    len -= static_cast<size_t>(piece);
  }
  return true;
}

// ---- GOST R 34.10-2012 ----

std::optional<Scalar> ec_generate_private() {
  if (!crypto_available()) return std::nullopt;
  BnCtxPtr bn(BN_CTX_new_ex(library().ctx));
  BnPtr d = bn_new();
  if (!bn || !d) return std::nullopt;
  do {
    if (BN_priv_rand_range_ex(d.get(), library().q, 256, bn.get()) != 1) return std::nullopt;
  } while (BN_is_zero(d.get()));
  Scalar out{};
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
  Library& l = library();
  BnCtxPtr bn(BN_CTX_new_ex(l.ctx));
  if (!bn) return std::nullopt;
  BnPtr d = bn_from_be(d_bytes.data(), d_bytes.size());
  BnPtr e = digest_number(digest, bn.get());
  if (!d || !e || !scalar_in_range(d.get())) return std::nullopt;
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  BnPtr k = bn_new(), r = bn_new(), s = bn_new(), t = bn_new();
  if (!k || !r || !s || !t) return std::nullopt;
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  Scalar k_bytes{};
  struct Wipe {
    Scalar& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{k_bytes};
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (BN_priv_rand_range_ex(k.get(), l.q, 256, bn.get()) != 1) return std::nullopt;
    if (BN_is_zero(k.get())) continue;
    // C = k * G on the curve's own code (fixed-base table, constant access).
    if (BN_bn2binpad(k.get(), k_bytes.data(), 32) != 32) return std::nullopt;
    const std::optional<Point> c = curve_base_mul(k_bytes);
    if (!c) continue;
    BnPtr x = bn_from_le(c->data(), 32);
    if (!x || BN_nnmod(r.get(), x.get(), l.q, bn.get()) != 1) return std::nullopt;
    if (BN_is_zero(r.get())) continue;
    // s = (r*d + k*e) mod q
    if (BN_mod_mul(s.get(), r.get(), d.get(), l.q, bn.get()) != 1 ||
        BN_mod_mul(t.get(), k.get(), e.get(), l.q, bn.get()) != 1 ||
        BN_mod_add(s.get(), s.get(), t.get(), l.q, bn.get()) != 1)
      return std::nullopt;
    if (BN_is_zero(s.get())) continue;
    Signature sig{};
    if (BN_bn2binpad(s.get(), sig.data(), 32) != 32 || BN_bn2binpad(r.get(), sig.data() + 32, 32) != 32)
      return std::nullopt;
    return sig;
  }
  return std::nullopt;
}

bool ec_verify(const Point& q_bytes, const Digest32& digest, const Signature& sig) {
  if (!crypto_available()) return false;
  Library& l = library();
  BnCtxPtr bn(BN_CTX_new_ex(l.ctx));
  if (!bn) return false;
  PointPtr q = point_from(q_bytes, bn.get());
  BnPtr s = bn_from_be(sig.data(), 32), r = bn_from_be(sig.data() + 32, 32);
  BnPtr e = digest_number(digest, bn.get());
  if (!q || !s || !r || !e) return false;
  if (!scalar_in_range(r.get()) || !scalar_in_range(s.get())) return false;
  BnPtr v = bn_new(), z1 = bn_new(), z2 = bn_new(), rr = bn_new();
  if (!v || !z1 || !z2 || !rr) return false;
  if (!BN_mod_inverse(v.get(), e.get(), l.q, bn.get())) return false;
  // z1 = s*v, z2 = -r*v (mod q); C = z1*G + z2*Q
  if (BN_mod_mul(z1.get(), s.get(), v.get(), l.q, bn.get()) != 1 ||
      BN_sub(z2.get(), l.q, r.get()) != 1 || BN_mod_mul(z2.get(), z2.get(), v.get(), l.q, bn.get()) != 1)
    return false;
  Scalar z1_bytes{}, z2_bytes{};
  if (BN_bn2binpad(z1.get(), z1_bytes.data(), 32) != 32 || BN_bn2binpad(z2.get(), z2_bytes.data(), 32) != 32)
    return false;
  const std::optional<Point> c = curve_double_mul(z1_bytes, z2_bytes, q_bytes);
  if (!c) return false;
  BnPtr x = bn_from_le(c->data(), 32);
  if (!x || BN_nnmod(rr.get(), x.get(), l.q, bn.get()) != 1) return false;
  return BN_cmp(rr.get(), r.get()) == 0;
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
  if (!q || !d || !u || !m || !k || !scalar_in_range(d.get())) return std::nullopt;
  if (BN_is_zero(u.get())) BN_one(u.get());
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  // K = (UKM * d mod q) * Q; the cofactor of this curve is 1.
  if (BN_mod_mul(m.get(), d.get(), u.get(), l.q, bn.get()) != 1) return std::nullopt;
  BN_set_flags(m.get(), BN_FLG_CONSTTIME);
  if (EC_POINT_mul(l.group, k.get(), nullptr, q.get(), m.get(), bn.get()) != 1) return std::nullopt;
  std::optional<Point> kp = point_to(k.get(), bn.get());
  if (!kp) return std::nullopt;
  Digest32 out = streebog256(*kp);
  OPENSSL_cleanse(kp->data(), kp->size());
  return out;
}

Bytes public_blob(const Point& q) {
  Bytes out(2 + q.size());
  out[0] = 0x04;
  out[1] = 0x40;
  std::copy(q.begin(), q.end(), out.begin() + 2);
  return out;
}

std::optional<Point> parse_public_blob(std::span<const uint8_t> blob) {
  if (blob.size() != 66 || blob[0] != 0x04 || blob[1] != 0x40) return std::nullopt;
  Point q{};
  std::copy(blob.begin() + 2, blob.end(), q.begin());
  if (!ec_point_valid(q)) return std::nullopt;
  return q;
}

KeyId key_identifier(const Point& q) {
  Bytes blob = public_blob(q);
  KeyId id = streebog256(blob);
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
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace softcsp
