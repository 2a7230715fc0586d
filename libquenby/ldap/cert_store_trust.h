// The certificate store's use of the process-wide verifier.
#pragma once
#include <cstdint>

namespace quenby {

// 0 when the verifier accepts the certificate, else its code.
int trust_check_certificate(const std::uint8_t* der, int length);
// Offers a CA certificate found in the directory. It becomes the trust
// anchor only when the verifier holds none, or when it is the anchor the
// verifier already holds: a directory answer never replaces the anchor.
// 0 taken, 1 refused, or the verifier's code.
int trust_offer_ca_certificate(const std::uint8_t* der, int length);

}  // namespace quenby
