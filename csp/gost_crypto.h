// The provider's algorithms: Streebog-256 and HMAC-Streebog-256 from
// nettle; Kuznyechik-CFB on our own tables (csp/kuznyechik.h);
// GOST R 34.10-2012 signatures from nettle's GOST DSA, key generation on our
// own curve code and VKO key agreement on OpenSSL's EC primitives, all over
// the TC26 256-bit parameter set B. OpenSSL with the GOST provider module in
// a private library context gives random numbers and stays the oracle the
// tests compare every primitive with.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <memory>

struct streebog512_ctx;
struct hmac_streebog512_ctx;
typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;

namespace softcsp {

using Bytes = std::vector<uint8_t>;
using Scalar = std::array<uint8_t, 32>;   // private key, big-endian
using Point = std::array<uint8_t, 64>;    // public key: X then Y, each little-endian
using KeyId = std::array<uint8_t, 32>;
using Digest32 = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;  // s then r, big-endian

// False when OpenSSL or the GOST provider module cannot be loaded.
bool crypto_available();
// Path of the GOST provider module folder (overridable for tests).
std::string gost_module_dir();

bool random_bytes(std::span<uint8_t> out);

// The provider's OpenSSL library context, with the GOST provider module
// loaded (the reference the tests compare the primitives with).
OSSL_LIB_CTX* openssl_context();

// Streebog-256 in OpenSSL's byte order (the order `openssl dgst` prints).
class StreebogHash {
 public:
  StreebogHash();
  ~StreebogHash();
  StreebogHash(const StreebogHash& other);
  StreebogHash& operator=(const StreebogHash&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  bool update(std::span<const uint8_t> data);
  bool final(Digest32& out);

 private:
  std::unique_ptr<streebog512_ctx> ctx_;
};

Digest32 streebog256(std::span<const uint8_t> data);

// HMAC-Streebog-256 whose running state can be copied.
class HmacStreebog {
 public:
  explicit HmacStreebog(std::span<const uint8_t> key);
  ~HmacStreebog();
  HmacStreebog(const HmacStreebog& other);
  HmacStreebog& operator=(const HmacStreebog&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  bool update(std::span<const uint8_t> data);
  bool final(Digest32& out);

 private:
  std::unique_ptr<hmac_streebog512_ctx> ctx_;
};

Digest32 hmac_streebog(std::span<const uint8_t> key, std::span<const uint8_t> data);

class KuznyechikCfbStream;

// Kuznyechik in CFB mode as a stream: pieces of any length continue the
// same stream; restart() goes back to the starting key and IV. Decrypting
// long pieces does several blocks at once.
class KuznyechikCfb {
 public:
  KuznyechikCfb(const std::array<uint8_t, 32>& key, const std::array<uint8_t, 16>& iv, bool encrypt);
  ~KuznyechikCfb();
  KuznyechikCfb(const KuznyechikCfb&) = delete;
  KuznyechikCfb& operator=(const KuznyechikCfb&) = delete;
  bool ok() const { return ctx_ != nullptr; }
  bool process(uint8_t* data, size_t len);
  bool restart();

 private:
  std::unique_ptr<KuznyechikCfbStream> ctx_;
  std::array<uint8_t, 16> iv_;
  bool encrypt_;
};

// ---- GOST R 34.10-2012, 256 bits ----

// OID of the curve (TC26 256-bit parameter set B).
inline constexpr const char* kCurveOid = "1.2.643.7.1.2.1.1.2";

std::optional<Scalar> ec_generate_private();
// The public point of a private scalar; nullopt for a scalar outside [1, q-1].
std::optional<Point> ec_public_from_private(const Scalar& d);
// True when the point lies on the curve and is not the point at infinity.
bool ec_point_valid(const Point& p);
std::optional<Signature> ec_sign(const Scalar& d, const Digest32& digest);
bool ec_verify(const Point& q, const Digest32& digest, const Signature& sig);
// VKO GOST R 34.10-2012 (256-bit result): Streebog-256 of UKM * d * Q.
std::optional<Digest32> ec_vko(const Scalar& d, const Point& q, const std::array<uint8_t, 8>& ukm);

// The public key blob: 04 40 X Y, the subjectPublicKey bits of a certificate.
Bytes public_blob(const Point& q);
std::optional<Point> parse_public_blob(std::span<const uint8_t> blob);
// Streebog-256 of the public key blob with the first byte in 0x01..0x7F.
KeyId key_identifier(const Point& q);

std::string to_hex(std::span<const uint8_t> bytes);
std::optional<Bytes> from_hex(std::string_view text);

}  // namespace softcsp
