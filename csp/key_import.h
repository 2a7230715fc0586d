// Key pairs from outside: a GOST R 34.10-2012 256-bit private key as
// `openssl genpkey` writes it (PKCS#8, PEM or DER) on our curve.
#pragma once
#include <optional>
#include <span>
#include <string>

#include "csp/gost_crypto.h"

namespace softcsp {

// The private scalar of a PKCS#8 GOST key; nullopt with a reason in *why.
std::optional<Scalar> read_gost_private_key(std::span<const uint8_t> pem_or_der, std::string* why = nullptr);

// SubjectPublicKeyInfo (DER) of a public key as the GOST engine writes it,
// so that `openssl pkeyutl -pubin` can check our signatures.
Bytes gost_spki_der(const Point& q);

}  // namespace softcsp
