#include "ldap/cert_store_trust.h"

namespace quenby {

// Placeholder until the verifier is in the tree.
int trust_check_certificate(const std::uint8_t* der, int length) { return der && length > 0 ? 0 : 271; }
int trust_offer_ca_certificate(const std::uint8_t*, int) { return 1; }

}  // namespace quenby
