/*
 * Builds and parses two fixed-length key blobs: a session key wrapped for one recipient, and a
 * public key signed as a request. Each writer fills a zeroed buffer at fixed offsets and adds the
 * tag or signature last, because it covers every byte before it. Each reader compares length and
 * header first, which keeps the later fixed offsets in bounds. Wrapping and unwrapping share
 * derive and blob_mac, so a change to either helper changes the blob format.
 */
#include "csp/key_blobs.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "platform/csp_interface.h"

namespace softcsp {
namespace {

// Different labels turn one agreed secret into two different keys; changing either text leaves
// existing blobs unreadable.
constexpr std::string_view kEncLabel = "velkor key wrap: encryption";
constexpr std::string_view kMacLabel = "velkor key wrap: integrity";

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void put_header(uint8_t* out, uint8_t type, uint32_t alg) {
  out[0] = type;
  out[1] = CSP_BLOB_VERSION;
  out[2] = out[3] = 0;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(alg >> (8 * i));
}

uint32_t header_alg(const uint8_t* in) {
  return uint32_t(in[4]) | uint32_t(in[5]) << 8 | uint32_t(in[6]) << 16 | uint32_t(in[7]) << 24;
}

// The destructor wipes both keys on each return path of the callers. The IV is left alone because
// it is only the UKM twice, and the UKM travels in the blob unencrypted.
struct WrapKeys {
  std::array<uint8_t, 32> enc{};
  Digest32 mac{};
  std::array<uint8_t, 16> iv{};
  ~WrapKeys() {
    OPENSSL_cleanse(enc.data(), enc.size());
    OPENSSL_cleanse(mac.data(), mac.size());
  }
};

bool derive(const Digest32& z, const std::array<uint8_t, 8>& ukm, WrapKeys& keys) {
  keys.enc = hmac_streebog(z, bytes_of(kEncLabel));
  keys.mac = hmac_streebog(z, bytes_of(kMacLabel));
  std::copy(ukm.begin(), ukm.end(), keys.iv.begin());
  std::copy(ukm.begin(), ukm.end(), keys.iv.begin() + 8);
  return true;
}

// The tag covers the encrypted secret, so blob must already hold its final first 128 bytes. The
// recipient point is not stored in the blob; both sides pass it in, and a different point gives a
// different tag.
Digest32 blob_mac(const WrapKeys& keys, const uint8_t* blob, const Point& recipient) {
  HmacStreebog mac(keys.mac);
  mac.update({blob, 128});
  mac.update(recipient);
  Digest32 out{};
  mac.final(out);
  return out;
}

}  // namespace

std::optional<Bytes> wrap_session_key(const SessionSecret& secret, const Scalar& originator_priv,
                                      const Point& originator_pub, const Point& recipient_pub) {
  Bytes blob(CSP_SIMPLE_BLOB_LEN, 0);
  put_header(blob.data(), CSP_SIMPLEBLOB, CSP_ALG_KUZNYECHIK);
  std::array<uint8_t, 8> ukm{};
  if (!random_bytes(ukm)) return std::nullopt;
  // unwrap_session_key reaches the same Z from the opposite halves, the recipient's private key
  // and the originator's public point, with the UKM read back from the blob.
  std::optional<Digest32> z = ec_vko(originator_priv, recipient_pub, ukm);
  if (!z) return std::nullopt;
  WrapKeys keys;
  derive(*z, ukm, keys);
  OPENSSL_cleanse(z->data(), z->size());
  std::copy(ukm.begin(), ukm.end(), blob.begin() + 8);
  std::copy(originator_pub.begin(), originator_pub.end(), blob.begin() + 16);
  std::copy(secret.key.begin(), secret.key.end(), blob.begin() + 80);
  std::copy(secret.iv.begin(), secret.iv.end(), blob.begin() + 112);
  // Key and IV lie side by side at 80 and 112, so one 48-byte pass encrypts both and ends at 128,
  // where the tag starts.
  KuznyechikCfb cfb(keys.enc, keys.iv, true);
  if (!cfb.process(blob.data() + 80, 48)) return std::nullopt;
  Digest32 tag = blob_mac(keys, blob.data(), recipient_pub);
  std::copy(tag.begin(), tag.end(), blob.begin() + 128);
  return blob;
}

std::optional<Unwrapped> unwrap_session_key(std::span<const uint8_t> blob, const Scalar& recipient_priv,
                                            const Point& recipient_pub) {
  if (blob.size() != CSP_SIMPLE_BLOB_LEN || blob[0] != CSP_SIMPLEBLOB || blob[1] != CSP_BLOB_VERSION ||
      blob[2] != 0 || blob[3] != 0 || header_alg(blob.data()) != CSP_ALG_KUZNYECHIK)
    return std::nullopt;
  Unwrapped out;
  std::array<uint8_t, 8> ukm{};
  std::copy(blob.begin() + 8, blob.begin() + 16, ukm.begin());
  std::copy(blob.begin() + 16, blob.begin() + 80, out.originator.begin());
  std::optional<Digest32> z = ec_vko(recipient_priv, out.originator, ukm);  // checks the point
  if (!z) return std::nullopt;
  WrapKeys keys;
  derive(*z, ukm, keys);
  OPENSSL_cleanse(z->data(), z->size());
  // The tag is compared before anything is decrypted, and CRYPTO_memcmp takes the same time
  // wherever the first difference lies.
  Digest32 tag = blob_mac(keys, blob.data(), recipient_pub);
  if (CRYPTO_memcmp(tag.data(), blob.data() + 128, 32) != 0) return std::nullopt;
  uint8_t plain[48];
  std::memcpy(plain, blob.data() + 80, 48);
  KuznyechikCfb cfb(keys.enc, keys.iv, false);
  if (!cfb.process(plain, 48)) return std::nullopt;
  std::memcpy(out.secret.key.data(), plain, 32);
  std::memcpy(out.secret.iv.data(), plain + 32, 16);
  OPENSSL_cleanse(plain, sizeof plain);
  return out;
}

// alg must be one of the two values read_request_blob accepts, or the result cannot be read back.
// The offsets add up: 8 + 66 = 74 for the identifier, 74 + 32 = 106 for the signature.
std::optional<Bytes> make_request_blob(uint32_t alg, const Point& new_pub, const Scalar& signer_priv) {
  Bytes blob(CSP_REQUEST_BLOB_LEN, 0);
  put_header(blob.data(), CSP_REQUESTBLOB, alg);
  Bytes pub = public_blob(new_pub);
  std::copy(pub.begin(), pub.end(), blob.begin() + 8);
  KeyId id = key_identifier(new_pub);
  std::copy(id.begin(), id.end(), blob.begin() + 74);
  std::optional<Signature> sig = ec_sign(signer_priv, streebog256({blob.data(), 106}));
  if (!sig) return std::nullopt;
  std::copy(sig->begin(), sig->end(), blob.begin() + 106);
  return blob;
}

std::optional<RequestInfo> read_request_blob(std::span<const uint8_t> blob, const Point* signer) {
  if (blob.size() != CSP_REQUEST_BLOB_LEN || blob[0] != CSP_REQUESTBLOB || blob[1] != CSP_BLOB_VERSION ||
      blob[2] != 0 || blob[3] != 0)
    return std::nullopt;
  RequestInfo info;
  info.alg = header_alg(blob.data());
  if (info.alg != CSP_ALG_GOST_SIGN && info.alg != CSP_ALG_GOST_EXCHANGE) return std::nullopt;
  std::optional<Point> pub = parse_public_blob(blob.subspan(8, 66));
  if (!pub) return std::nullopt;
  KeyId id = key_identifier(*pub);
  if (!std::equal(id.begin(), id.end(), blob.begin() + 74)) return std::nullopt;
  // With a null signer the signature bytes are not looked at, and the result shows only that the
  // identifier belongs to the public key.
  if (signer) {
    Signature sig{};
    std::copy(blob.begin() + 106, blob.end(), sig.begin());
    if (!ec_verify(*signer, streebog256(blob.first(106)), sig)) return std::nullopt;
  }
  info.pub = *pub;
  return info;
}

}  // namespace softcsp
