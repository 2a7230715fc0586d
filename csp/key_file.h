// One key pair of a container as it is stored on disk: algorithm, status,
// private and public key, identifier, attached certificate and CA
// certificate. The reader takes outside bytes and checks everything.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "csp/gost_crypto.h"

namespace softcsp {

struct KeyRecord {
  uint32_t alg = 0;     // CSP_ALG_GOST_SIGN or CSP_ALG_GOST_EXCHANGE
  uint32_t status = 0;  // CSP_KEY_STATUS_*
  int64_t created_us = 0;  // creation time, microseconds since 1970: list order
  Scalar priv{};
  Point pub{};
  KeyId id{};
  Bytes certificate;
  Bytes ca_certificate;
};

inline constexpr size_t kMaxKeyFileSize = 1u << 20;
inline constexpr size_t kMaxCertificateSize = 256u * 1024;

std::string write_key_file(const KeyRecord& key);
// Refuses anything malformed: unknown or repeated fields, bad hex, a public
// key that is not the private key's, an identifier that is not the key's.
std::optional<KeyRecord> read_key_file(std::string_view text);

}  // namespace softcsp
