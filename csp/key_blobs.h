// The provider's key blobs besides the bare public key: the session-key
// blob (type 1), wrapped by VKO key agreement between the originator's
// and the recipient's key pairs, and the request blob (type 53), a new
// public key signed by the container's signature key.
#pragma once
#include <array>
#include <optional>
#include <span>

#include "csp/gost_crypto.h"

namespace softcsp {

struct SessionSecret {
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 16> iv{};
};

// Simple blob, 160 bytes:
//   0  type 1, version 0x20, two zero bytes, algorithm 0x681F (LE)
//   8  UKM, 8 random bytes
//  16  originator public point (X, Y little-endian)
//  80  key and IV, Kuznyechik-CFB under K_enc
// 128  HMAC-Streebog-256 under K_mac over bytes 0..127 and the recipient point
// with Z = VKO(originator, recipient, UKM), K_enc = HMAC(Z, "enc"), K_mac = HMAC(Z, "mac").
std::optional<Bytes> wrap_session_key(const SessionSecret& secret, const Scalar& originator_priv,
                                      const Point& originator_pub, const Point& recipient_pub);

struct Unwrapped {
  SessionSecret secret;
  Point originator{};
};
// Fails for a malformed blob and for any recipient but the one it was made for.
std::optional<Unwrapped> unwrap_session_key(std::span<const uint8_t> blob, const Scalar& recipient_priv,
                                            const Point& recipient_pub);

// Request blob, 170 bytes:
//   0  type 53, version 0x20, two zero bytes, algorithm of the new key (LE)
//   8  public key blob of the new key (66 bytes)
//  74  identifier of the new key (32 bytes)
// 106  signature of the wrapping key over the Streebog-256 of bytes 0..105
std::optional<Bytes> make_request_blob(uint32_t alg, const Point& new_pub, const Scalar& signer_priv);

struct RequestInfo {
  uint32_t alg = 0;
  Point pub{};
};
// With a signer, the signature must hold.
std::optional<RequestInfo> read_request_blob(std::span<const uint8_t> blob, const Point* signer);

}  // namespace softcsp
