// The signed message that CPSignHash makes on request (flag
// CSP_SIGN_EMBED_DATA): a DER ContentInfo of type SignedData that embeds
// the data as id-data, with one SignerInfo by a key pair (identified by the
// issuer and serial of its certificate), the signed attributes contentType,
// messageDigest, signingTime and transactionID, and the signer's
// certificate.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>

#include "csp/gost_crypto.h"
#include "csp/key_file.h"

namespace softcsp {

inline constexpr char kOidCmsDigest[] = "1.3.6.1.4.1.32473.1.2.1";
inline constexpr char kOidCmsSignature[] = "1.3.6.1.4.1.32473.1.2.2";
inline constexpr char kOidTransactionId[] = "2.16.840.1.113733.1.9.7";

// Null when the key has no certificate that can be read.
std::optional<Bytes> make_signed_message(const KeyRecord& key, std::span<const uint8_t> data, std::time_t now);

}  // namespace softcsp
