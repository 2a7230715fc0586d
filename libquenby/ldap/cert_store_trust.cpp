#include "ldap/cert_store_trust.h"

#include "provider/crt_verify.h"

namespace quenby {

int trust_check_certificate(const std::uint8_t* der, int length) {
  return process_crt_verify().CheckCertificate(der, length);
}

int trust_offer_ca_certificate(const std::uint8_t* der, int length) {
  return process_crt_verify().OfferCaCertificate(der, length);
}

}  // namespace quenby
